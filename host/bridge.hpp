#pragma once
// The host side of the host–page bridge: a registry of commands the page may call, handlers for
// events the page emits, and the coalesced delivery of host events and command replies.
//
// Wire protocol (JSON both ways, built and parsed with nlohmann::json):
//   page → host  {"kind":"invoke","doc":"D","id":N,"cmd":"name","args":<json>}
//                {"kind":"emit","event":"name","payload":<json>}
//   host → page  one evaluate of  __veyraHost.__deliver([item, ...])  per main-loop turn, items
//                {"kind":"event","event":"name","payload":<json>}
//                {"kind":"reply","doc":"D","id":N,"ok":true,"value":<json>}
//                | {...,"ok":false,"error":"text"}
//   Items are delivered in the order they were queued; every event is its own item. "doc" is a
//   random token of the page document that made the call: call ids restart in every document,
//   so the page drops a reply whose token is not its own (a late answer to a reloaded page).
//
// Threads: `register_command`, `on_event` and `emit` may be called from any thread.
// `handle_message` and the delivery sink run on the UI thread. Command handlers run on the
// runtime's worker threads and may reply from any thread.

#include <asio/any_io_executor.hpp>
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyra::bridge {

/// A command's answer: a JSON value (members keep the order they were built in), or an error
/// text shown to the page as the rejection.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

class Outbox;

/// The reply slot of one command call. Call it exactly once, from any thread; later calls are
/// ignored. A Reply destroyed without being called answers with the error
/// "command ended without a reply", so the page's promise never hangs.
class Reply {
 public:
  Reply(std::weak_ptr<Outbox> outbox, std::uint64_t id, std::string document);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void operator()(CommandResult result);

 private:
  friend class Bridge;
  struct State;
  std::shared_ptr<State> state_;
  int exceptions_ = 0;  // uncaught exceptions at construction; see ~Reply
};

/// An asynchronous command handler. It is called on a runtime worker thread with the call's
/// arguments (null when the page passed none) and must eventually call `reply` once, from any
/// thread. Blocking work belongs on Runtime::blocking(), not on the worker thread:
///
///   bridge.register_command("auth_sign_out", [&rt](const nlohmann::json&, Reply reply) {
///     asio::post(rt.blocking(), [reply = std::move(reply)]() mutable {
///       reply(nlohmann::json(nullptr));
///     });
///   });
///
/// An exception escaping the handler answers with its message as the error text.
using CommandHandler = std::function<void(const nlohmann::json& args, Reply reply)>;

/// A handler of an event emitted by the page; runs on the UI thread and must not block.
using EventHandler = std::function<void(const nlohmann::json& payload)>;

/// Runs a function on the UI thread (ui::post in the application).
using PostToUi = std::function<void(std::move_only_function<void()>)>;

/// Evaluates one batch (a JSON array text) in the page and calls `done` on the UI thread when the
/// page has run it (or the evaluation failed). Set by the shell once its web view exists.
using DeliverBatch = std::function<void(std::string batch, std::move_only_function<void()> done)>;

/// Bytes of host events and replies in flight to the page (queued, or handed to the page and
/// not yet run there) beyond which the oldest droppable events are dropped. A datagram of 8 KiB
/// makes an item of about 11 KiB, so this holds about 1,500 of the largest datagrams (under a
/// second of what the page digests) or some 60,000 NMEA-sized ones, while the host's share of
/// the backlog stays in the tens of megabytes.
inline constexpr std::size_t kMaxBytesInFlight = 16 * 1024 * 1024;

/// Queue of items for the page. At most one batch is pending or in flight at a time, so items
/// that arrive meanwhile are delivered together by the next flush; a batch takes at most a
/// quarter of the budget (and at least one item), so fresh items still find room while the
/// page runs it.
///
/// Bytes in flight = queued items plus the batch the page has not yet run. When a push takes
/// them over the budget, droppable items are dropped, oldest first, from the share (the UDP
/// port) that holds the most queued droppable bytes: a port that floods loses its own backlog
/// before a quiet port loses anything. Items pushed with `push` are never dropped.
class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  explicit Outbox(PostToUi post, std::size_t max_bytes_in_flight = kMaxBytesInFlight)
      : post_(std::move(post)), max_bytes_(max_bytes_in_flight) {}
  /// Queues an item that is never dropped (replies, sign-in events). Any thread.
  void push(std::string item);
  /// Queues an item that may be dropped as described above. Any thread.
  void push_droppable(std::string item, std::uint32_t share);
  void set_delivery(DeliverBatch deliver);  // UI thread

  /// Accounted size of an item: its text plus the bookkeeping the queue keeps for it.
  static std::size_t cost(const std::string& item);

 private:
  struct Item {
    std::string text;
    std::optional<std::uint32_t> share;  // set for droppable items
    bool dropped = false;
  };
  struct Share {
    std::deque<std::uint64_t> queued;  // sequence numbers of its items in pending_, oldest first
    std::size_t bytes = 0;
  };

  void append_locked(Item item);
  void drop_over_budget_locked();
  void schedule_locked();
  void flush();       // UI thread
  void batch_done();  // UI thread: the page ran the batch (or there was none)

  PostToUi post_;
  const std::size_t max_bytes_;
  DeliverBatch deliver_;  // UI thread only
  std::mutex mutex_;      // guards every member below
  std::deque<Item> pending_;
  std::uint64_t front_sequence_ = 0;  // sequence number of pending_.front()
  std::map<std::uint32_t, Share> shares_;
  std::size_t queued_bytes_ = 0;     // cost of the items in pending_ not dropped
  std::size_t in_flight_bytes_ = 0;  // cost of the batch handed to the page, not yet run
  std::size_t dropped_ = 0;          // items dropped since the backlog last drained
  bool scheduled_ = false;           // a flush is posted or its batch is still running in the page
};

class Bridge {
 public:
  /// `commands` runs command handlers (the runtime's io_context executor).
  Bridge(asio::any_io_executor commands, PostToUi post_to_ui,
         std::size_t max_bytes_in_flight = kMaxBytesInFlight);

  /// Registers the handler of a page command. A later registration of the same name replaces
  /// the earlier one. Names the registry does not hold are answered with the error
  /// "command <name> not found".
  void register_command(std::string name, CommandHandler handler);

  /// Registers a handler for an event that the page emits; several handlers per name run in
  /// registration order.
  void on_event(std::string name, EventHandler handler);

  /// Emits a host event to the page (every listener of the application); it is never dropped.
  /// Any thread.
  void emit(std::string_view event, const nlohmann::json& payload);
  void emit(std::string_view event, const nlohmann::ordered_json& payload);
  /// Emits an event that may be dropped while the page falls behind (see Outbox); `share`
  /// groups the events that share the budget fairly (the local UDP port). Any thread.
  void emit_droppable(std::string_view event, const nlohmann::ordered_json& payload,
                      std::uint32_t share);
  /// As above with the payload already serialized: `payload` must be one compact JSON value
  /// (the UDP listener writes its payloads directly, see udp::packet_payload).
  void emit_droppable_text(std::string_view event, std::string_view payload, std::uint32_t share);

  /// Handles one message posted by the page (its JSON text). UI thread. Malformed messages are
  /// dropped with one error line.
  void handle_message(std::string_view message_json);

  /// Connects the page: see DeliverBatch. UI thread.
  void set_delivery(DeliverBatch deliver) { outbox_->set_delivery(std::move(deliver)); }

  /// The user script that defines the page's bridge object `window.__veyraHost`.
  /// `handler_name` is the script message handler the shell registered.
  static std::string page_script(std::string_view handler_name);

 private:
  asio::any_io_executor commands_;
  std::shared_ptr<Outbox> outbox_;
  std::mutex mutex_;  // guards commands_by_name_, events_by_name_
  std::map<std::string, std::shared_ptr<const CommandHandler>, std::less<>> commands_by_name_;
  std::map<std::string, std::vector<std::shared_ptr<const EventHandler>>, std::less<>>
      events_by_name_;
};

/// Serializes JSON for the page: compact, invalid UTF-8 replaced instead of throwing.
std::string dump(const nlohmann::json& value);
std::string dump(const nlohmann::ordered_json& value);

}  // namespace veyra::bridge
