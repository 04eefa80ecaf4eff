/*
 * Tests the bridge between host and page: messages enter through handle_message, commands run on
 * the runtime's workers, and replies and events reach the page through the delivery callback as
 * JSON-array batches on a UI io_context the test polls by hand. The fixtures keep each batch's
 * completion, so a test decides when the page has run a batch, and the bridge hands over the next
 * batch only after that. BridgeBudget adds a byte budget for droppable datagram events to check
 * which ones are dropped when the page falls behind, and a final test feeds thousands of mutated
 * messages.
 */
#include "bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <thread>

#include "runtime.hpp"

namespace veyra::bridge {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A bridge whose "UI thread" is an io_context the test runs by hand, and whose page records
// every batch it is given.
class BridgeTest : public testing::Test {
 protected:
  // The second argument is how the bridge reaches the UI thread: posting to ui_ means nothing is
  // delivered until the test polls ui_.
  BridgeTest()
      : bridge_(runtime_.executor(),
                [this](std::move_only_function<void()> fn) { asio::post(ui_, std::move(fn)); }) {
    // Runs on a UI turn; it keeps the raw text, the parsed batch and the completion, which the
    // bridge waits for before delivering another batch.
    bridge_.set_delivery([this](std::string batch, std::move_only_function<void()> done) {
      std::lock_guard lock(mutex_);
      texts_.push_back(batch);
      batches_.push_back(json::parse(batch));
      done_.push_back(std::move(done));
    });
  }

  // Runs UI turns until `count` items were delivered (completing each batch at once).
  std::vector<json> delivered(std::size_t count) {
    // Replies come from worker threads, so items may need several turns; after 5 seconds it
    // returns what arrived, letting the assertion show the shortfall.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::vector<json> items;
    while (std::chrono::steady_clock::now() < deadline) {
      ui_.restart();
      ui_.poll();
      std::vector<std::move_only_function<void()>> done;
      {
        std::lock_guard lock(mutex_);
        // Items are rebuilt from all batches each turn, so the result counts everything delivered
        // so far, not just this turn.
        items.clear();
        for (const auto& batch : batches_) {
          for (const auto& item : batch) items.push_back(item);
        }
        // Completions are swapped out under the lock and run outside it; running them tells the
        // bridge the page ran those batches so the next may be sent.
        done.swap(done_);
      }
      for (auto& fn : done) fn();
      if (items.size() >= count) return items;
      std::this_thread::sleep_for(2ms);
    }
    return items;
  }

  // Builds an invoke message for document "d1"; args default to null.
  void invoke(std::uint64_t id, const std::string& cmd, json args = nullptr) {
    bridge_.handle_message(
        json{{"kind", "invoke"}, {"doc", "d1"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  }

  // Declared first, so the runtime is destroyed after the bridge that uses its executor.
  Runtime runtime_{2, 1};
  asio::io_context ui_;
  Bridge bridge_;
  std::mutex mutex_;
  std::vector<json> batches_;
  std::vector<std::string> texts_;  // the batches as the page got them
  std::vector<std::move_only_function<void()>> done_;
};

TEST_F(BridgeTest, UnknownCommandIsAnsweredWithNotFound) {
  invoke(7, "auth_sign_in");
  const auto items = delivered(1);
  ASSERT_EQ(items.size(), 1u);
  // A missing command is still answered with the caller's id and doc, ok false and an error naming
  // the command.
  EXPECT_EQ(items[0], (json{{"kind", "reply"},
                            {"doc", "d1"},
                            {"id", 7},
                            {"ok", false},
                            {"error", "command auth_sign_in not found"}}));
}

TEST_F(BridgeTest, RegisteredCommandRunsOffTheCallerAndRepliesWithItsValue) {
  const auto caller = std::this_thread::get_id();
  bridge_.register_command("echo", [caller](const json& args, Reply reply) {
    EXPECT_NE(std::this_thread::get_id(), caller);
    reply(nlohmann::ordered_json{{"got", args}});
  });
  invoke(1, "echo", json{{"x", 1}});
  const auto items = delivered(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], (json{{"kind", "reply"},
                            {"doc", "d1"},
                            {"id", 1},
                            {"ok", true},
                            {"value", {{"got", {{"x", 1}}}}}}));
}

TEST_F(BridgeTest, RepliesKeepTheMemberOrderTheirValueWasBuiltIn) {
  bridge_.register_command("ordered", [](const json&, Reply reply) {
    reply(nlohmann::ordered_json{{"status", "signedIn"}, {"email", "a@b"}, {"accessToken", 1}});
  });
  invoke(4, "ordered");
  ASSERT_EQ(delivered(1).size(), 1u);
  std::lock_guard lock(mutex_);
  // Searching the raw text shows the member order the bridge wrote; comparing parsed json, whose
  // keys are sorted, could not.
  EXPECT_NE(texts_[0].find(R"("value":{"status":"signedIn","email":"a@b","accessToken":1})"),
            std::string::npos)
      << texts_[0];
}

TEST_F(BridgeTest, RepliesCarryTheDocumentTokenOfTheirCall) {
  bridge_.register_command("echo", [](const json&, Reply reply) { reply(json(nullptr)); });
  // Both calls use id 1, so only the doc token tells the replies apart; a multiset is used because
  // reply order across workers is not fixed.
  bridge_.handle_message(R"({"kind":"invoke","doc":"first","id":1,"cmd":"echo"})");
  bridge_.handle_message(R"({"kind":"invoke","doc":"second","id":1,"cmd":"echo"})");
  const auto items = delivered(2);
  ASSERT_EQ(items.size(), 2u);
  std::multiset<std::string> documents;
  for (const auto& item : items) documents.insert(item["doc"].get<std::string>());
  EXPECT_EQ(documents, (std::multiset<std::string>{"first", "second"}));
}

TEST_F(BridgeTest, FailingHandlersStillAnswerTheirCall) {
  bridge_.register_command("throws", [](const json&, Reply) { throw std::runtime_error("boom"); });
  bridge_.register_command("drops", [](const json&, Reply) {});
  bridge_.register_command("errors", [](const json&, Reply reply) {
    reply(std::unexpected(std::string("refused")));
    reply(json(1));  // a second answer is ignored
  });
  invoke(1, "throws");
  invoke(2, "drops");
  invoke(3, "errors");
  auto items = delivered(3);
  ASSERT_EQ(items.size(), 3u);
  std::map<int, std::string> errors;
  for (const auto& item : items) {
    EXPECT_FALSE(item["ok"].get<bool>());
    errors[item["id"].get<int>()] = item["error"].get<std::string>();
  }
  // A thrown exception's what() becomes the error, and a handler that drops its Reply uncalled
  // gets a fixed error, so every call is answered.
  EXPECT_EQ(errors[1], "boom");
  EXPECT_EQ(errors[2], "command ended without a reply");
  EXPECT_EQ(errors[3], "refused");
}

TEST_F(BridgeTest, EventsQueuedBeforeATurnArriveInOneBatchInOrder) {
  // All 100 emits happen before any UI turn, so they coalesce into a single batch in emission
  // order.
  for (int i = 0; i < 100; ++i) bridge_.emit("received", json{{"n", i}});
  const auto items = delivered(100);
  ASSERT_EQ(items.size(), 100u);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(batches_.size(), 1u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(items[i], (json{{"kind", "event"}, {"event", "received"}, {"payload", {{"n", i}}}}));
  }
}

TEST_F(BridgeTest, PayloadGivenAsTextMakesTheSameItemAsItsJsonValue) {
  // The quote in the event name checks escaping; the ordered_json payload keeps b before a, so it
  // must match the text payload character for character, both in one batch.
  bridge_.emit_droppable("we\"ird", nlohmann::ordered_json{{"b", {1, "x"}}, {"a", nullptr}}, 1);
  bridge_.emit_droppable_text("we\"ird", R"({"b":[1,"x"],"a":null})", 1);
  ASSERT_EQ(delivered(2).size(), 2u);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(texts_.size(), 1u);
  const std::string item = R"({"kind":"event","event":"we\"ird","payload":{"b":[1,"x"],"a":null}})";
  EXPECT_EQ(texts_[0], "[" + item + "," + item + "]");
}

TEST_F(BridgeTest, NextBatchWaitsUntilThePageRanThePreviousOne) {
  bridge_.emit("a", json(1));
  ui_.poll();  // first batch handed to the page, not yet completed
  // Emitted while the first batch is in flight: no turn may deliver them until its completion
  // runs, then they go together as the second batch.
  bridge_.emit("b", json(2));
  bridge_.emit("c", json(3));
  ui_.restart();
  ui_.poll();
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(batches_.size(), 1u);
  }
  const auto items = delivered(3);
  ASSERT_EQ(items.size(), 3u);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(batches_.size(), 2u);
  EXPECT_EQ(batches_[1].size(), 2u);
}

// A bridge with a budget of `items` datagram events of equal size, whose page is driven by hand:
// `turn` runs the UI queue; `finish` completes the batches the page was given.
class BridgeBudget {
 public:
  // The budget is in the bridge's own cost units: `items` times the cost of one datagram event's
  // text, so that many such events fit.
  explicit BridgeBudget(std::size_t items)
      : bridge_(
            runtime_.executor(),
            [this](std::move_only_function<void()> fn) { asio::post(ui_, std::move(fn)); },
            items * Outbox::cost(datagram_item(100))) {
    bridge_.set_delivery([this](std::string batch, std::move_only_function<void()> done) {
      for (auto& item : json::parse(batch)) items_.push_back(std::move(item));
      done_.push_back(std::move(done));
    });
  }

  // The text the bridge makes of a datagram event numbered n (100–999: all the same size).
  static std::string datagram_item(int n) {
    return dump(
        nlohmann::ordered_json{{"kind", "event"}, {"event", "received"}, {"payload", {{"n", n}}}});
  }

  void datagram(int n, std::uint32_t port) {
    bridge_.emit_droppable("received", nlohmann::ordered_json{{"n", n}}, port);
  }

  void turn() {
    ui_.restart();
    ui_.poll();
  }

  // Lets the page run every batch, and the next ones, until nothing is left.
  std::vector<json> drain() {
    // Bounded at 1000 rounds so a bridge that kept delivering cannot hang the test; it stops once
    // a turn hands over no batch.
    for (int i = 0; i < 1000; ++i) {
      turn();
      if (done_.empty()) break;
      auto done = std::move(done_);
      done_.clear();
      for (auto& fn : done) fn();
    }
    return items_;
  }

  static std::vector<int> numbers(const std::vector<json>& items, const std::string& event) {
    std::vector<int> result;
    for (const auto& item : items) {
      if (item.value("event", "") == event) result.push_back(item["payload"]["n"].get<int>());
    }
    return result;
  }

  Runtime runtime_{2, 1};
  asio::io_context ui_;
  Bridge bridge_;
  std::vector<json> items_;
  std::vector<std::move_only_function<void()>> done_;
};

TEST(BridgeBudget, TheBatchThePageHasNotRunCountsAndTheOldestDatagramsGoFirst) {
  BridgeBudget page(8);
  page.datagram(100, 1);
  page.turn();  // handed to the page, not yet run: one item of the budget in flight
  // With 100 in flight holding one of 8 slots, only 7 of the 20 new datagrams fit; the oldest are
  // dropped, leaving 114 to 120.
  for (int n = 101; n <= 120; ++n) page.datagram(n, 1);
  EXPECT_EQ(BridgeBudget::numbers(page.drain(), "received"),
            (std::vector<int>{100, 114, 115, 116, 117, 118, 119, 120}));
}

TEST(BridgeBudget, AFloodingPortLosesItsOwnBacklogBeforeAQuietPortLosesAny) {
  BridgeBudget page(8);
  for (int n = 100; n < 110; ++n) page.datagram(n, 10110);
  for (int n = 500; n < 503; ++n) page.datagram(n, 2000);
  // 23 datagrams for 8 slots: the drops come from the busy port, oldest first, so the quiet port
  // keeps all 3 and port 10110 keeps 115 to 119.
  for (int n = 110; n < 120; ++n) page.datagram(n, 10110);
  const auto items = page.drain();
  const auto delivered = BridgeBudget::numbers(items, "received");
  std::vector<int> quiet;
  std::vector<int> flooding;
  for (int n : delivered) (n >= 500 ? quiet : flooding).push_back(n);
  EXPECT_EQ(quiet, (std::vector<int>{500, 501, 502}));
  EXPECT_EQ(flooding, (std::vector<int>{115, 116, 117, 118, 119}));
}

TEST(BridgeBudget, RepliesAndOtherEventsAreNeverDropped) {
  BridgeBudget page(4);
  // Each round adds a droppable datagram, a plain event and an invoke of a missing command; only
  // the datagrams may be dropped.
  for (int n = 100; n < 110; ++n) {
    page.datagram(n, 1);
    page.bridge_.emit("auth:onChange", nlohmann::ordered_json{{"n", n}});
    page.bridge_.handle_message(R"({"kind":"invoke","doc":"d","id":)" + std::to_string(n) +
                                R"(,"cmd":"missing"})");
  }
  const auto items = page.drain();
  std::vector<int> replies;
  for (const auto& item : items) {
    if (item["kind"] == "reply") replies.push_back(item["id"].get<int>());
  }
  std::vector<int> all(10);
  std::iota(all.begin(), all.end(), 100);
  EXPECT_EQ(BridgeBudget::numbers(items, "auth:onChange"), all);
  EXPECT_EQ(replies, all);
  // The datagrams had to make room, oldest first: what is left of them is the newest.
  const auto datagrams = BridgeBudget::numbers(items, "received");
  EXPECT_LT(datagrams.size(), 10u);
  EXPECT_TRUE(std::is_sorted(datagrams.begin(), datagrams.end()));
}

TEST(BridgeBudget, DatagramsFlowAgainOnceThePageHasCaughtUp) {
  BridgeBudget page(4);
  // Twenty datagrams against four slots force drops; once drained, a new datagram must still
  // arrive, so dropping does not persist.
  for (int n = 100; n < 120; ++n) page.datagram(n, 1);
  page.drain();
  page.datagram(200, 1);
  EXPECT_EQ(BridgeBudget::numbers(page.drain(), "received").back(), 200);
}

TEST_F(BridgeTest, PageEventsReachTheirHandlersInRegistrationOrder) {
  std::vector<std::string> seen;
  // Both handlers for one event run in registration order and the other name's handler does not;
  // seen is checked right after handle_message, so page events are dispatched synchronously.
  bridge_.on_event("set_ports", [&](const json& p) { seen.push_back("first " + p.dump()); });
  bridge_.on_event("set_ports", [&](const json& p) { seen.push_back("second " + p.dump()); });
  bridge_.on_event("other", [&](const json&) { seen.push_back("other"); });
  bridge_.handle_message(R"({"kind":"emit","event":"set_ports","payload":{"ports":[1]}})");
  EXPECT_EQ(seen, (std::vector<std::string>{"first {\"ports\":[1]}", "second {\"ports\":[1]}"}));
}

TEST_F(BridgeTest, MalformedMessagesAreDropped) {
  bool called = false;
  bridge_.on_event("x", [&](const json&) { called = true; });
  bridge_.register_command("x", [&](const json&, Reply reply) {
    called = true;
    reply(json(nullptr));
  });
  const std::string long_token(65, 'a');
  // Each message breaks one rule: empty, not JSON, not an object, a non-string kind, a missing or
  // negative id, a non-string cmd, a missing, non-string or 65-character doc, a null event, an
  // unknown kind, or invalid UTF-8 in the event name.
  for (const std::string& message : std::initializer_list<std::string>{
           "", "not json", "[]", "null", R"({"kind":1})",
           R"({"kind":"invoke","doc":"d","cmd":"x"})",
           R"({"kind":"invoke","doc":"d","id":-1,"cmd":"x"})",
           R"({"kind":"invoke","doc":"d","id":1,"cmd":5})", R"({"kind":"invoke","id":1,"cmd":"x"})",
           R"({"kind":"invoke","doc":7,"id":1,"cmd":"x"})",
           R"({"kind":"invoke","doc":")" + std::string(65, 'a') + R"(","id":1,"cmd":"x"})",
           R"({"kind":"emit","event":null})", R"({"kind":"what"})",
           "{\"kind\":\"emit\",\"event\":\"\xff\"}"}) {
    bridge_.handle_message(message);
  }
  // Nothing is answered, not even with a not-found reply, and no handler runs.
  EXPECT_TRUE(delivered(1).empty());
  EXPECT_FALSE(called);
}

TEST_F(BridgeTest, InvalidUtf8InPayloadsIsReplacedNotThrown) {
  bridge_.emit("received", json("bad \xff text"));
  const auto items = delivered(1);
  ASSERT_EQ(items.size(), 1u);
  // The invalid byte becomes U+FFFD (EF BF BD in UTF-8) instead of making serialisation throw.
  EXPECT_EQ(items[0]["payload"], "bad \xEF\xBF\xBD text");
}

TEST(BridgeScript, HandlerNameEntersTheScriptAsAStringLiteral) {
  // The name must appear in the script's final call as a quoted string literal, with its quote
  // escaped.
  const auto script = Bridge::page_script("veyra\"Host</script>");
  EXPECT_TRUE(script.ends_with(R"(("veyra\"Host</script>");)"
                               "\n"))
      << script;
}

}  // namespace
}  // namespace veyra::bridge

namespace veyra::bridge {
namespace {

// Garbage from the page never crashes the bridge: random bytes and random mutations of valid
// messages are either handled as messages or dropped.
TEST(BridgeGarbage, RandomMessagesAreHandledOrDroppedWithoutCrashing) {
  // Its own runtime and UI context; the delivery callback checks that every batch is valid JSON
  // and completes it at once.
  Runtime runtime{2, 1};
  asio::io_context ui;
  Bridge bridge(runtime.executor(),
                [&ui](std::move_only_function<void()> fn) { asio::post(ui, std::move(fn)); });
  std::size_t events = 0;
  bridge.on_event("set_ports", [&events](const json&) { ++events; });
  bridge.set_delivery([](std::string batch, std::move_only_function<void()> done) {
    EXPECT_FALSE(json::parse(batch, nullptr, false).is_discarded());
    done();
  });
  const std::string seeds[] = {
      R"({"kind":"emit","event":"set_ports","payload":{"ports":[10110,2000]}})",
      R"({"kind":"invoke","doc":"d","id":1,"cmd":"auth_get_snapshot","args":null})",
  };
  // A fixed seed makes the 4000 rounds repeat the same mutations on every run.
  std::mt19937 random(20261215);
  for (int round = 0; round < 4000; ++round) {
    std::string message = seeds[round % 2];
    // 1 to 6 edits per message, on the event and invoke seeds in turn: overwrite a byte with any
    // value, erase up to 8 bytes, or insert one JSON punctuation character.
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits && !message.empty(); ++e) {
      const std::size_t at = random() % message.size();
      switch (random() % 3) {
        case 0:
          message[at] = static_cast<char>(random() % 256);
          break;
        case 1:
          message.erase(at, 1 + random() % 8);
          break;
        default:
          message.insert(at, 1, "{}[]\",:0-e\\"[random() % 12]);
          break;
      }
    }
    bridge.handle_message(message);
  }
  // Delivers whatever replies have been posted so far, so their batches go through the JSON check.
  ui.poll();

  // The garbage left the bridge working: a well-formed event and command still get through.
  const std::size_t before = events;
  // Events are dispatched synchronously, so the count must rise at once.
  bridge.handle_message(R"({"kind":"emit","event":"set_ports","payload":{"ports":[1]}})");
  EXPECT_EQ(events, before + 1);
  std::vector<json> replies;
  bridge.set_delivery([&replies](std::string batch, std::move_only_function<void()> done) {
    for (auto& item : json::parse(batch)) {
      if (item["kind"] == "reply") replies.push_back(std::move(item));
    }
    done();
  });
  bridge.handle_message(R"({"kind":"invoke","doc":"d","id":77,"cmd":"nothing"})");
  // The reply comes from a worker, so the UI is polled for about a second at most.
  for (int i = 0; i < 500 && replies.empty(); ++i) {
    ui.restart();
    ui.poll();
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["id"], 77);
}

}  // namespace
}  // namespace veyra::bridge
