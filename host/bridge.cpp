#include "bridge.hpp"

#include <asio/post.hpp>
#include <cstdio>
#include <exception>

namespace veyra::bridge {

using nlohmann::json;
using nlohmann::ordered_json;

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dump(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

std::string reply_item(std::uint64_t id, CommandResult result) {
  ordered_json item{{"kind", "reply"}, {"id", id}, {"ok", result.has_value()}};
  if (result) {
    item["value"] = std::move(*result);
  } else {
    item["error"] = std::move(result.error());
  }
  return dump(item);
}

}  // namespace

// --- Reply ---

struct Reply::State {
  std::weak_ptr<Outbox> outbox;
  std::uint64_t id = 0;
  std::atomic<bool> done{false};

  void answer(CommandResult result) {
    if (done.exchange(true)) return;
    if (auto box = outbox.lock()) box->push(reply_item(id, std::move(result)));
  }
};

Reply::Reply(std::weak_ptr<Outbox> outbox, std::uint64_t id)
    : state_(std::make_shared<State>()), exceptions_(std::uncaught_exceptions()) {
  state_->outbox = std::move(outbox);
  state_->id = id;
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (state_) state_->answer(std::unexpected(std::string("command ended without a reply")));
    state_ = std::move(other.state_);
    exceptions_ = other.exceptions_;
  }
  return *this;
}

Reply::~Reply() {
  // Destroyed by an exception leaving the handler: the bridge answers with its message.
  if (!state_ || std::uncaught_exceptions() > exceptions_) return;
  state_->answer(std::unexpected(std::string("command ended without a reply")));
}

void Reply::operator()(CommandResult result) {
  if (state_) state_->answer(std::move(result));
}

// --- Outbox ---

void Outbox::push(std::string item, bool droppable) {
  bool first_drop = false;
  {
    std::lock_guard lock(mutex_);
    if (droppable && queued_events_ >= max_queued_events_) {
      first_drop = !overflowing_;
      overflowing_ = true;
    } else {
      pending_.push_back(std::move(item));
      if (droppable) ++queued_events_;
      schedule_locked();
    }
  }
  if (first_drop) {
    std::fprintf(stderr, "bridge: the page is not keeping up; dropping host events\n");
  }
}

void Outbox::schedule_locked() {
  if (scheduled_ || pending_.empty()) return;
  scheduled_ = true;
  post_([self = weak_from_this()] {
    if (auto outbox = self.lock()) outbox->flush();
  });
}

void Outbox::set_delivery(DeliverBatch deliver) { deliver_ = std::move(deliver); }

void Outbox::flush() {
  std::vector<std::string> items;
  {
    std::lock_guard lock(mutex_);
    items.swap(pending_);
    queued_events_ = 0;
    overflowing_ = false;
  }
  // Nothing listens before the page exists: events emitted then are lost, as on the page.
  if (!deliver_ || items.empty()) {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    schedule_locked();
    return;
  }
  std::size_t size = 2;
  for (const auto& item : items) size += item.size() + 1;
  std::string batch;
  batch.reserve(size);
  batch += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) batch += ',';
    batch += items[i];
  }
  batch += ']';
  // The next flush waits until the page has run this batch; what arrives meanwhile is
  // delivered together then.
  deliver_(std::move(batch), [self = weak_from_this()] {
    auto outbox = self.lock();
    if (!outbox) return;
    std::lock_guard lock(outbox->mutex_);
    outbox->scheduled_ = false;
    outbox->schedule_locked();
  });
}

// --- Bridge ---

Bridge::Bridge(asio::any_io_executor commands, PostToUi post_to_ui, std::size_t max_queued_events)
    : commands_(std::move(commands)),
      outbox_(std::make_shared<Outbox>(std::move(post_to_ui), max_queued_events)) {}

void Bridge::register_command(std::string name, CommandHandler handler) {
  auto shared = std::make_shared<const CommandHandler>(std::move(handler));
  std::lock_guard lock(mutex_);
  commands_by_name_.insert_or_assign(std::move(name), std::move(shared));
}

void Bridge::on_event(std::string name, EventHandler handler) {
  auto shared = std::make_shared<const EventHandler>(std::move(handler));
  std::lock_guard lock(mutex_);
  events_by_name_[std::move(name)].push_back(std::move(shared));
}

void Bridge::emit(std::string_view event, const json& payload) {
  json item{{"kind", "event"}, {"event", event}, {"payload", payload}};
  outbox_->push(dump(item), true);
}

void Bridge::emit(std::string_view event, const ordered_json& payload) {
  ordered_json item{{"kind", "event"}, {"event", event}, {"payload", payload}};
  outbox_->push(dump(item), true);
}

void Bridge::handle_message(std::string_view message_json) {
  const json message = json::parse(message_json, nullptr, false);
  const auto kind = message.is_object() ? message.find("kind") : message.end();
  if (!message.is_object() || kind == message.end() || !kind->is_string()) {
    std::fprintf(stderr, "bridge: ignoring a malformed message from the page\n");
    return;
  }

  if (*kind == "invoke") {
    const auto id = message.find("id");
    const auto cmd = message.find("cmd");
    if (id == message.end() || !id->is_number_unsigned() || cmd == message.end() ||
        !cmd->is_string()) {
      std::fprintf(stderr, "bridge: ignoring a malformed command from the page\n");
      return;
    }
    const auto args_it = message.find("args");
    json args = args_it == message.end() ? json(nullptr) : *args_it;
    const auto& name = cmd->get_ref<const std::string&>();
    Reply reply(outbox_, id->get<std::uint64_t>());
    std::shared_ptr<const CommandHandler> handler;
    {
      std::lock_guard lock(mutex_);
      if (auto it = commands_by_name_.find(name); it != commands_by_name_.end()) {
        handler = it->second;
      }
    }
    if (!handler) {
      reply(std::unexpected("command " + name + " not found"));
      return;
    }
    asio::post(commands_, [handler = std::move(handler), args = std::move(args),
                           reply = std::move(reply)]() mutable {
      // If the handler throws, its message answers the call (unless it already replied).
      const auto state = reply.state_;
      try {
        (*handler)(args, std::move(reply));
      } catch (const std::exception& e) {
        state->answer(std::unexpected(std::string(e.what())));
      } catch (...) {
        state->answer(std::unexpected(std::string("command failed")));
      }
    });
    return;
  }

  if (*kind == "emit") {
    const auto event = message.find("event");
    if (event == message.end() || !event->is_string()) {
      std::fprintf(stderr, "bridge: ignoring a malformed event from the page\n");
      return;
    }
    const auto payload_it = message.find("payload");
    const json payload = payload_it == message.end() ? json(nullptr) : *payload_it;
    std::vector<std::shared_ptr<const EventHandler>> handlers;
    {
      std::lock_guard lock(mutex_);
      if (auto it = events_by_name_.find(event->get_ref<const std::string&>());
          it != events_by_name_.end()) {
        handlers = it->second;
      }
    }
    for (const auto& handler : handlers) {
      try {
        (*handler)(payload);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "bridge: handler of event %s failed: %s\n",
                     event->get_ref<const std::string&>().c_str(), e.what());
      } catch (...) {
        std::fprintf(stderr, "bridge: handler of event %s failed\n",
                     event->get_ref<const std::string&>().c_str());
      }
    }
    return;
  }

  std::fprintf(stderr, "bridge: ignoring a message of unknown kind from the page\n");
}

std::string Bridge::page_script(std::string_view handler_name) {
  // The handler name enters the script as a JSON string literal, never as raw text.
  const std::string name = dump(json(handler_name));
  return R"JS((() => {
  'use strict';
  if (window.__veyraHost) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[)JS" +
         name + R"JS(];
  if (!channel) return;
  const post = (message) => channel.postMessage(message);
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      try {
        post({ kind: 'invoke', id, cmd: String(cmd), args: args === undefined ? null : args });
      } catch (error) {
        pending.delete(id);
        reject(error);
      }
    });
  }
  function emit(event, payload) {
    post({ kind: 'emit', event: String(event), payload: payload === undefined ? null : payload });
  }
  // Resolves, asynchronously, to the function that stops this listening.
  function listen(event, handler) {
    const key = nextListener++;
    return Promise.resolve().then(() => {
      let forEvent = listeners.get(event);
      if (!forEvent) {
        forEvent = new Map();
        listeners.set(event, forEvent);
      }
      forEvent.set(key, handler);
      return () => {
        const current = listeners.get(event);
        if (current) current.delete(key);
      };
    });
  }
  function deliver(batch) {
    for (const item of batch) {
      if (item.kind === 'event') {
        const forEvent = listeners.get(item.event);
        if (!forEvent) continue;
        for (const handler of Array.from(forEvent.values())) {
          try {
            handler(item.payload);
          } catch (error) {
            console.error(error);
          }
        }
      } else if (item.kind === 'reply') {
        const call = pending.get(item.id);
        if (!call) continue;
        pending.delete(item.id);
        if (item.ok) call.resolve(item.value);
        else call.reject(item.error);
      }
    }
  }
  Object.defineProperty(window, '__veyraHost', {
    value: Object.freeze({ invoke, emit, listen, __deliver: deliver }),
    writable: false,
    configurable: false,
  });
})();
)JS";
}

}  // namespace veyra::bridge
