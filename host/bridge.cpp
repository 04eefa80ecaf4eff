/*
 * Carries commands and events between the page and the host. handle_message parses each page
 * message: an "invoke" is answered through a Reply whose handler runs on the commands executor,
 * and an "emit" runs its handlers on the calling thread. Host events and replies become JSON item
 * texts that go into the shared Outbox. The Outbox queues them under a mutex, drops the oldest
 * droppable items of the largest share when over its byte budget, and posts one flush at a time to
 * the UI thread. Each flush joins the queued items into one JSON array for the delivery sink, and
 * only the sink's done callback lets the next flush be scheduled.
 */
#include "bridge.hpp"

#include <asio/post.hpp>
#include <cstdio>
#include <exception>

#include "bridge_page_script.hpp"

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

// Longest document token the host accepts (the page makes 32 hex digits).
constexpr std::size_t kMaxDocumentToken = 64;

// {"kind":"event","event":<event>,"payload":<payload>}, with the payload already JSON text.
std::string event_item(std::string_view event, std::string_view payload) {
  // Serializes the event name as a JSON string, so quotes or control characters in it cannot break
  // the item. The 40 extra bytes cover the fixed text around the name and payload.
  const std::string name = dump(json(event));
  std::string item;
  item.reserve(name.size() + payload.size() + 40);
  item += R"({"kind":"event","event":)";
  item += name;
  item += R"(,"payload":)";
  item += payload;
  item += '}';
  return item;
}

std::string reply_item(const std::string& document, std::uint64_t id, CommandResult result) {
  // ordered_json keeps the members in this order, and "value" or "error" is appended last.
  ordered_json item{{"kind", "reply"}, {"doc", document}, {"id", id}, {"ok", result.has_value()}};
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
  std::string document;
  std::atomic<bool> done{false};

  void answer(CommandResult result) {
    // exchange lets only the first answer through, even when two threads answer at once. An answer
    // given after the outbox is gone is discarded.
    if (done.exchange(true)) return;
    if (auto box = outbox.lock()) box->push(reply_item(document, id, std::move(result)));
  }
};

Reply::Reply(std::weak_ptr<Outbox> outbox, std::uint64_t id, std::string document)
    : state_(std::make_shared<State>()), exceptions_(std::uncaught_exceptions()) {
  state_->outbox = std::move(outbox);
  state_->id = id;
  state_->document = std::move(document);
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The slot being overwritten still owes its call an answer, so it answers with the error
    // before taking the other's state.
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

std::size_t Outbox::cost(const std::string& item) {
  // Also counts the item's own struct and the eight-byte sequence number a share's deque may keep,
  // so a 100-byte item costs 100 + sizeof(Item) + 8 bytes.
  return item.size() + sizeof(Item) + sizeof(std::uint64_t);
}

void Outbox::push(std::string item) {
  std::lock_guard lock(mutex_);
  append_locked(Item{std::move(item), std::nullopt});
  drop_over_budget_locked();
  schedule_locked();
}

void Outbox::push_droppable(std::string item, std::uint32_t share) {
  bool first_drop = false;
  {
    std::lock_guard lock(mutex_);
    const std::size_t dropped_before = dropped_;
    append_locked(Item{std::move(item), share});
    drop_over_budget_locked();
    // Logs only when drops first start, so a sustained flood prints one line until batch_done
    // reports the total. The print happens after the lock is released.
    first_drop = dropped_before == 0 && dropped_ > 0;
    schedule_locked();
  }
  if (first_drop) {
    std::fprintf(stderr, "bridge: the page is not keeping up; dropping the oldest datagrams\n");
  }
}

void Outbox::append_locked(Item item) {
  const std::size_t bytes = cost(item.text);
  queued_bytes_ += bytes;
  if (item.share) {
    Share& share = shares_[*item.share];
    // Stores the sequence number this item will have once appended. Because it is offset by
    // front_sequence_, it stays valid as flush pops items from the front.
    share.queued.push_back(front_sequence_ + pending_.size());
    share.bytes += bytes;
  }
  pending_.push_back(std::move(item));
}

void Outbox::drop_over_budget_locked() {
  // Only droppable items can be dropped, so items pushed with push may leave the total above the
  // budget once no share remains. Ties between shares go to the lowest share key, the first met in
  // map order.
  while (queued_bytes_ + in_flight_bytes_ > max_bytes_ && !shares_.empty()) {
    auto largest = shares_.begin();
    for (auto it = shares_.begin(); it != shares_.end(); ++it) {
      if (it->second.bytes > largest->second.bytes) largest = it;
    }
    Share& share = largest->second;
    Item& item = pending_[share.queued.front() - front_sequence_];
    const std::size_t bytes = cost(item.text);
    share.queued.pop_front();
    share.bytes -= bytes;
    if (share.queued.empty()) shares_.erase(largest);
    queued_bytes_ -= bytes;
    item.dropped = true;
    // A dropped item stays in pending_ as an empty placeholder, so later sequence numbers still
    // index correctly; flush skips it.
    std::string().swap(item.text);
    ++dropped_;
  }
}

void Outbox::schedule_locked() {
  // scheduled_ stays set until batch_done, so at most one flush is posted or in flight at a time.
  if (scheduled_ || pending_.empty()) return;
  scheduled_ = true;
  // The posted task holds only a weak pointer, so a flush that runs after the outbox is destroyed
  // does nothing.
  post_([self = weak_from_this()] {
    if (auto outbox = self.lock()) outbox->flush();
  });
}

void Outbox::set_delivery(DeliverBatch deliver) { deliver_ = std::move(deliver); }

void Outbox::flush() {
  std::vector<std::string> items;
  std::size_t batch_bytes = 0;
  {
    std::lock_guard lock(mutex_);
    // A batch stops before an item that would take it past a quarter of the budget, but it always
    // takes at least one item. With 16 MiB that is 4 MiB per batch, unless a single item is
    // larger.
    const std::size_t limit = max_bytes_ / 4;
    while (!pending_.empty()) {
      Item& item = pending_.front();
      if (!item.dropped) {
        const std::size_t bytes = cost(item.text);
        if (!items.empty() && batch_bytes + bytes > limit) break;
        batch_bytes += bytes;
        queued_bytes_ -= bytes;
        if (item.share) {
          auto share = shares_.find(*item.share);
          share->second.queued.pop_front();
          share->second.bytes -= bytes;
          if (share->second.queued.empty()) shares_.erase(share);
        }
        items.push_back(std::move(item.text));
      }
      pending_.pop_front();
      ++front_sequence_;
    }
    // The batch's bytes stay counted in the budget until the page has run it, so drops account for
    // what the page has not yet digested.
    in_flight_bytes_ = batch_bytes;
  }
  // Nothing listens before the page exists (or after it is gone): items then are lost, as on
  // the page.
  if (!deliver_ || items.empty()) {
    // With no sink, or with only dropped items, the round ends at once so later items can still be
    // scheduled.
    batch_done();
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
  items.clear();
  // Frees the item texts before handing the batch over, so the data is not held twice while the
  // page runs it.
  items.shrink_to_fit();
  // The next flush waits until the page has run this batch; what arrives meanwhile is
  // delivered together then.
  deliver_(std::move(batch), [self = weak_from_this()] {
    if (auto outbox = self.lock()) outbox->batch_done();
  });
}

void Outbox::batch_done() {
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    in_flight_bytes_ = 0;
    scheduled_ = false;
    // The dropped count is taken and reported only once the backlog has drained. Until then it
    // keeps growing across rounds.
    if (pending_.empty()) std::swap(dropped, dropped_);
    schedule_locked();
  }
  if (dropped > 0) {
    std::fprintf(stderr, "bridge: the page caught up; %zu datagrams were dropped\n", dropped);
  }
}

// --- Bridge ---

Bridge::Bridge(asio::any_io_executor commands, PostToUi post_to_ui, std::size_t max_bytes_in_flight)
    : commands_(std::move(commands)),
      outbox_(std::make_shared<Outbox>(std::move(post_to_ui), max_bytes_in_flight)) {}

void Bridge::register_command(std::string name, CommandHandler handler) {
  // Stores each handler behind a shared pointer, so a running call keeps its handler after the
  // lock is released or the name is registered again.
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
  outbox_->push(event_item(event, dump(payload)));
}

void Bridge::emit(std::string_view event, const ordered_json& payload) {
  outbox_->push(event_item(event, dump(payload)));
}

void Bridge::emit_droppable(std::string_view event, const ordered_json& payload,
                            std::uint32_t share) {
  emit_droppable_text(event, dump(payload), share);
}

void Bridge::emit_droppable_text(std::string_view event, std::string_view payload,
                                 std::uint32_t share) {
  outbox_->push_droppable(event_item(event, payload), share);
}

void Bridge::handle_message(std::string_view message_json) {
  // Parsing without exceptions yields a discarded value for bad text, which fails is_object and is
  // reported as malformed.
  const json message = json::parse(message_json, nullptr, false);
  const auto kind = message.is_object() ? message.find("kind") : message.end();
  if (!message.is_object() || kind == message.end() || !kind->is_string()) {
    std::fprintf(stderr, "bridge: ignoring a malformed message from the page\n");
    return;
  }

  if (*kind == "invoke") {
    const auto document = message.find("doc");
    const auto id = message.find("id");
    const auto cmd = message.find("cmd");
    // The document token must be a string of at most 64 characters and the id an unsigned integer;
    // a negative or fractional id rejects the whole message.
    if (document == message.end() || !document->is_string() ||
        document->get_ref<const std::string&>().size() > kMaxDocumentToken || id == message.end() ||
        !id->is_number_unsigned() || cmd == message.end() || !cmd->is_string()) {
      std::fprintf(stderr, "bridge: ignoring a malformed command from the page\n");
      return;
    }
    const auto args_it = message.find("args");
    json args = args_it == message.end() ? json(nullptr) : *args_it;
    const auto& name = cmd->get_ref<const std::string&>();
    // Builds the Reply before the lookup, so an unknown command is answered through the same path
    // and the page's call still settles.
    Reply reply(outbox_, id->get<std::uint64_t>(), document->get<std::string>());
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
    // If the posted task is destroyed without running, the Reply inside it answers with "command
    // ended without a reply".
    asio::post(commands_, [handler = std::move(handler), args = std::move(args),
                           reply = std::move(reply)]() mutable {
      // If the handler throws, its message answers the call (unless it already replied).
      const auto state = reply.state_;
      // The state was copied before the Reply moved into the handler, so a throw can still answer.
      // If the handler already replied, the done flag makes this answer a no-op.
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
    // Copies the handlers so they run without the lock held, which lets a handler register further
    // handlers.
    std::vector<std::shared_ptr<const EventHandler>> handlers;
    {
      std::lock_guard lock(mutex_);
      if (auto it = events_by_name_.find(event->get_ref<const std::string&>());
          it != events_by_name_.end()) {
        handlers = it->second;
      }
    }
    for (const auto& handler : handlers) {
      // Catches and logs each handler's exception, so the remaining handlers for the event still
      // run.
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
  return std::string(kPageScriptFunction) + "(" + dump(json(handler_name)) + ");\n";
}

}  // namespace veyra::bridge
