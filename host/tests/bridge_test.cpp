#include "bridge.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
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
  BridgeTest()
      : bridge_(runtime_.executor(),
                [this](std::move_only_function<void()> fn) { asio::post(ui_, std::move(fn)); }) {
    bridge_.set_delivery([this](std::string batch, std::move_only_function<void()> done) {
      std::lock_guard lock(mutex_);
      batches_.push_back(json::parse(batch));
      done_.push_back(std::move(done));
    });
  }

  // Runs UI turns until `count` items were delivered (completing each batch at once).
  std::vector<json> delivered(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::vector<json> items;
    while (std::chrono::steady_clock::now() < deadline) {
      ui_.restart();
      ui_.poll();
      std::vector<std::move_only_function<void()>> done;
      {
        std::lock_guard lock(mutex_);
        items.clear();
        for (const auto& batch : batches_) {
          for (const auto& item : batch) items.push_back(item);
        }
        done.swap(done_);
      }
      for (auto& fn : done) fn();
      if (items.size() >= count) return items;
      std::this_thread::sleep_for(2ms);
    }
    return items;
  }

  void invoke(std::uint64_t id, const std::string& cmd, json args = nullptr) {
    bridge_.handle_message(
        json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  }

  Runtime runtime_{2, 1};
  asio::io_context ui_;
  Bridge bridge_;
  std::mutex mutex_;
  std::vector<json> batches_;
  std::vector<std::move_only_function<void()>> done_;
};

TEST_F(BridgeTest, UnknownCommandIsAnsweredWithNotFound) {
  invoke(7, "auth_sign_in");
  const auto items = delivered(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], (json{{"kind", "reply"},
                            {"id", 7},
                            {"ok", false},
                            {"error", "command auth_sign_in not found"}}));
}

TEST_F(BridgeTest, RegisteredCommandRunsOffTheCallerAndRepliesWithItsValue) {
  const auto caller = std::this_thread::get_id();
  bridge_.register_command("echo", [caller](const json& args, Reply reply) {
    EXPECT_NE(std::this_thread::get_id(), caller);
    reply(json{{"got", args}});
  });
  invoke(1, "echo", json{{"x", 1}});
  const auto items = delivered(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0],
            (json{{"kind", "reply"}, {"id", 1}, {"ok", true}, {"value", {{"got", {{"x", 1}}}}}}));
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
  EXPECT_EQ(errors[1], "boom");
  EXPECT_EQ(errors[2], "command ended without a reply");
  EXPECT_EQ(errors[3], "refused");
}

TEST_F(BridgeTest, EventsQueuedBeforeATurnArriveInOneBatchInOrder) {
  for (int i = 0; i < 100; ++i) bridge_.emit("received", json{{"n", i}});
  const auto items = delivered(100);
  ASSERT_EQ(items.size(), 100u);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(batches_.size(), 1u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(items[i], (json{{"kind", "event"}, {"event", "received"}, {"payload", {{"n", i}}}}));
  }
}

TEST_F(BridgeTest, NextBatchWaitsUntilThePageRanThePreviousOne) {
  bridge_.emit("a", json(1));
  ui_.poll();  // first batch handed to the page, not yet completed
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

TEST(BridgeLimit, EventsBeyondTheQueueLimitAreDroppedButRepliesNeverAre) {
  Runtime runtime{2, 1};
  asio::io_context ui;
  Bridge bridge(
      runtime.executor(),
      [&ui](std::move_only_function<void()> fn) { asio::post(ui, std::move(fn)); }, 3);
  std::vector<json> items;
  bridge.set_delivery([&items](std::string batch, std::move_only_function<void()> done) {
    for (auto& item : json::parse(batch)) items.push_back(std::move(item));
    done();
  });
  for (int i = 0; i < 5; ++i) bridge.emit("received", json(i));
  bridge.handle_message(R"({"kind":"invoke","id":9,"cmd":"missing"})");
  ui.poll();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[2]["payload"], 2);
  EXPECT_EQ(items[3]["id"], 9);

  // Once the page has caught up, events flow again.
  bridge.emit("received", json(5));
  ui.restart();
  ui.poll();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[4]["payload"], 5);
}

TEST_F(BridgeTest, PageEventsReachTheirHandlersInRegistrationOrder) {
  std::vector<std::string> seen;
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
  for (const char* message :
       {"", "not json", "[]", "null", R"({"kind":1})", R"({"kind":"invoke","cmd":"x"})",
        R"({"kind":"invoke","id":-1,"cmd":"x"})", R"({"kind":"invoke","id":1,"cmd":5})",
        R"({"kind":"emit","event":null})", R"({"kind":"what"})",
        "{\"kind\":\"emit\",\"event\":\"\xff\"}"}) {
    bridge_.handle_message(message);
  }
  EXPECT_TRUE(delivered(1).empty());
  EXPECT_FALSE(called);
}

TEST_F(BridgeTest, InvalidUtf8InPayloadsIsReplacedNotThrown) {
  bridge_.emit("received", json("bad \xff text"));
  const auto items = delivered(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["payload"], "bad \xEF\xBF\xBD text");
}

TEST(BridgeScript, HandlerNameEntersTheScriptAsAStringLiteral) {
  const auto script = Bridge::page_script("veyra\"Host");
  EXPECT_NE(script.find(R"(handlers["veyra\"Host"])"), std::string::npos);
  EXPECT_NE(script.find("__veyraHost"), std::string::npos);
}

}  // namespace
}  // namespace veyra::bridge

namespace veyra::bridge {
namespace {

// Garbage from the page never crashes the bridge: random bytes and random mutations of valid
// messages are either handled as messages or dropped.
TEST(BridgeGarbage, RandomMessagesAreHandledOrDroppedWithoutCrashing) {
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
      R"({"kind":"invoke","id":1,"cmd":"auth_get_snapshot","args":null})",
  };
  std::mt19937 random(20261215);
  for (int round = 0; round < 4000; ++round) {
    std::string message = seeds[round % 2];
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
  ui.poll();
  EXPECT_LE(events, 4000u);
}

}  // namespace
}  // namespace veyra::bridge
