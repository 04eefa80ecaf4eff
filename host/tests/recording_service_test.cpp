/*
 * Drives RecordingService through the message bridge the page uses. Commands go in as JSON invoke
 * messages, and replies and events come back as batches that the fixture collects on a test-owned
 * io_context standing in for the UI thread. DialogShell answers file dialogs with a path set
 * beforehand, or with nothing to model a cancel. Calls that need a reply pump that context until
 * the reply with the matching id arrives, so the test thread alone touches items_.
 */
#include "recording_service.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "base64.hpp"
#include "bridge.hpp"
#include "recording/recording_writer.hpp"
#include "runtime.hpp"
#include "shell.hpp"
#include "udp_listener.hpp"

namespace veyra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;
using asio::ip::udp;

// The platform shell as far as recordings use it: file dialogs answer with the path the test
// put in front of them (nothing = the user cancelled).
class DialogShell final : public Shell {
 public:
  explicit DialogShell(asio::io_context& ui) : ui_(ui) {}
  std::expected<void, std::string> set_menu_bar(const menu::MenuBar&) override { return {}; }
  void present_main_window() override {}
  void choose_file_to_open(FileDialog dialog, FileChosen done) override { answer(dialog, std::move(done)); }
  void choose_file_to_save(FileDialog dialog, FileChosen done) override { answer(dialog, std::move(done)); }

  std::optional<std::string> next_answer;
  std::vector<FileDialog> shown;

 private:
  // Records the dialog for later checks and answers asynchronously on the UI context. The answer
  // is a copy of next_answer as it stood at the call, as a real dialog that returns later would
  // give.
  void answer(FileDialog dialog, FileChosen done) {
    shown.push_back(std::move(dialog));
    asio::post(ui_, [done = std::move(done), path = next_answer]() mutable { done(path); });
  }
  asio::io_context& ui_;
};

class RecordingServiceTest : public testing::Test {
 protected:
  // The bridge runs its work on the runtime and posts UI-bound functions to ui_, which only the
  // test thread polls. The delivery hook parses each batch into items_ and acknowledges it by
  // calling done().
  RecordingServiceTest()
      : bridge_(runtime_.executor(),
                [this](std::move_only_function<void()> fn) { asio::post(ui_, std::move(fn)); }),
        shell_(ui_) {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("veyra-recording-service-" + std::to_string(random()));
    fs::create_directories(dir_);
    bridge_.set_delivery([this](std::string batch, std::move_only_function<void()> done) {
      for (auto& item : json::parse(batch)) items_.push_back(std::move(item));
      done();
    });
  }
  // Resetting the service first ends its use of the recording files before remove_all deletes the
  // tree.
  ~RecordingServiceTest() override {
    service_.reset();
    fs::remove_all(dir_);
  }

  // Recordings and the settings file both live under the test directory, so a service restarted in
  // the same test sees the saved settings.
  RecordingPaths paths() const { return {dir_ / "recordings", dir_ / "config" / "recording.json"}; }
  void start() {
    service_ = std::make_unique<RecordingService>(paths(), bridge_, shell_,
                                                  runtime_.blocking().get_executor());
  }

  // Runs the "UI thread" until `pred` holds on the delivered items.
  template <class Pred>
  bool pump_until(Pred pred, std::chrono::milliseconds timeout = 10s) {
    // restart() is needed because poll() leaves the context stopped once it runs out of work. The
    // 1 ms sleep gives the runtime threads time to post more.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      ui_.restart();
      ui_.poll();
      if (pred()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // Calls a command as the page does and returns its reply item.
  json call(const std::string& cmd, json args = nullptr) {
    // Ids are unique within the fixture, so a reply is found by its id among all the items
    // delivered so far.
    const std::uint64_t id = next_id_++;
    bridge_.handle_message(
        json{{"kind", "invoke"}, {"doc", "d"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    json reply;
    const bool answered = pump_until([&] {
      for (const auto& item : items_) {
        if (item["kind"] == "reply" && item["id"] == id) {
          reply = item;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(answered) << cmd;
    return reply;
  }
  json value(const std::string& cmd, json args = nullptr) {
    const json reply = call(cmd, std::move(args));
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["value"];
  }
  std::string error(const std::string& cmd, json args = nullptr) {
    const json reply = call(cmd, std::move(args));
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    // Yields an empty string when the failing reply carries no error field.
    return reply.value("error", "");
  }
  void emit(const std::string& event, const json& payload) {
    bridge_.handle_message(json{{"kind", "emit"}, {"event", event}, {"payload", payload}}.dump());
  }
  std::vector<json> events(const std::string& name) {
    std::vector<json> out;
    for (const auto& item : items_) {
      if (item["kind"] == "event" && item["event"] == name) out.push_back(item["payload"]);
    }
    return out;
  }

  // Reads a whole open recording in chunks of about `max_bytes`.
  std::vector<json> read_all(const json& handle, std::size_t max_bytes, std::size_t* calls) {
    std::vector<json> records;
    // Starts at index 0 and follows each chunk's next until it is null. The 1000-call cap ends a
    // loop that would otherwise never finish, and each chunk must begin at the index requested.
    json next = 0;
    *calls = 0;
    while (!next.is_null() && *calls < 1000) {
      const json chunk = value("recording_read", {{"handle", handle}, {"index", next}, {"maxBytes", max_bytes}});
      EXPECT_EQ(chunk["index"], next);
      for (const auto& r : chunk["records"]) records.push_back(r);
      next = chunk["next"];
      ++*calls;
    }
    return records;
  }

  Runtime runtime_{2, 2};
  asio::io_context ui_;
  bridge::Bridge bridge_;
  DialogShell shell_;
  fs::path dir_;
  std::vector<json> items_;  // UI thread (the test's own)
  std::uint64_t next_id_ = 1;
  std::unique_ptr<RecordingService> service_;
};

// Binds port 0 so the system chooses a free port, then closes the socket and returns that port for
// the listener.
std::uint16_t free_port() {
  asio::io_context io;
  udp::socket probe(io, udp::endpoint(udp::v4(), 0));
  return probe.local_endpoint().port();
}

TEST_F(RecordingServiceTest, ARealUdpStreamAndThePagesRecordsReadBackInChunks) {
  start();
  // The listeners of the application, tapped by the service.
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t received = 0;
  // The first two callbacks ignore their text. The third counts each datagram handled and wakes
  // the waiting test.
  auto io = veyra::udp::ListenerIo{[](std::string_view) {}, [](std::string_view) {},
                            [&](const ordered_json&) -> std::expected<void, std::string> {
                              std::lock_guard lock(mutex);
                              ++received;
                              arrived.notify_all();
                              return {};
                            }};
  // The tap hands every raw datagram to the service with its sender, the local port and the
  // receive time.
  io.tap = [this](std::span<const std::uint8_t> bytes, const udp::endpoint& sender,
                  std::uint16_t port, std::chrono::system_clock::time_point at) {
    service_->record_datagram(bytes, sender, port, at);
  };
  veyra::udp::PortSetHandler ports(runtime_.io(), std::move(io));
  const std::uint16_t port = free_port();
  ports.set_ports(json{{"ports", {port}}});

  asio::io_context sender_io;
  udp::socket sender(sender_io, udp::endpoint(udp::v4(), 0));
  const udp::endpoint target(asio::ip::make_address_v4("127.0.0.1"), port);
  // The listener binds on a worker: send a first datagram until it is taken.
  const std::vector<std::uint8_t> first = {'$', 0, 0xff};
  // Up to 100 tries, 50 ms apart. `before` counts every datagram taken, the probes included, so
  // later counts are relative to it.
  for (int i = 0; i < 100; ++i) {
    sender.send_to(asio::buffer(first), target);
    std::unique_lock lock(mutex);
    if (arrived.wait_for(lock, 50ms, [&] { return received > 0; })) break;
  }
  std::size_t before;
  {
    std::lock_guard lock(mutex);
    before = received;
  }
  std::vector<std::vector<std::uint8_t>> sent;
  for (int i = 0; i < 400; ++i) {
    std::string text = "$IIVHW,,T,,M," + std::to_string(i) + ",N,,K*00\r\n";
    sent.emplace_back(text.begin(), text.end());
    sender.send_to(asio::buffer(sent.back()), target);
    if (i % 50 == 0) std::this_thread::sleep_for(2ms);  // stay within the socket's buffer
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return received >= before + sent.size(); }));
  }
  // Page times come after every datagram (the page stamps its own).
  const std::int64_t later = RecordingService::system_now_us() / 1000 + 1000;
  // Three page records of different kinds. The gateway time carries a fractional millisecond,
  // which must survive the round trip unchanged.
  const json page_records = {
      {{"kind", "gateway"}, {"t", later + 0.5}, {"boat_key", "Boat_vesper"}, {"text", "{\"datas\":[]}"}},
      {{"kind", "online"}, {"t", later + 100}, {"boat_key", "Boat_halcyon"},
       {"records", {{{"receivedTimestamp", 1}, {"records", {{"BSP", 6.5}}}}}}},
      {{"kind", "config"}, {"t", later + 200}, {"boats", {{{"name", "Vesper"}}}},
       {"default_preferred_source", "udp"}},
  };
  emit("recording_append", {{"records", page_records}});
  // sync() lets the recorder catch up, so the list and the reads below include the page records.
  service_->sync();

  const json list = value("recording_list");
  ASSERT_EQ(list["recordings"].size(), 1u);
  const json recent = list["recordings"][0];
  EXPECT_EQ(recent["current"], true);
  const json info = value("recording_open", {{"id", recent["id"]}});
  EXPECT_EQ(info["id"], recent["id"]);
  // The count is every datagram, the probes included, plus the three page records.
  EXPECT_EQ(info["records"], before + sent.size() + 3);
  EXPECT_FALSE(info.contains("damage"));

  std::size_t calls = 0;
  const auto records = read_all(info["handle"], 4096, &calls);
  // A 4096-byte limit forces the roughly 400 records into several chunks.
  EXPECT_GT(calls, 3u);  // chunked by bytes
  ASSERT_EQ(records.size(), before + sent.size() + 3);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const json& r = records[before + i];
    EXPECT_EQ(r["kind"], "udp");
    EXPECT_EQ(r["dst_port"], port);
    EXPECT_EQ(r["src_address"], "127.0.0.1");
    EXPECT_EQ(r["src_port"], sender.local_endpoint().port());
    EXPECT_EQ(base64_decode(r["bytes_base64"].get<std::string>()), sent[i]) << i;
    EXPECT_GE(r["t"].get<double>(), records[before]["t"].get<double>());
  }
  // The page's records come back as they were handed in.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(records[before + sent.size() + i], page_records[i]) << i;
  }
  // Reading from a time starts at the first record at or after it.
  const json from_time = value("recording_read", {{"handle", info["handle"]}, {"time", later + 100}});
  EXPECT_EQ(from_time["index"], before + sent.size() + 1);
  EXPECT_EQ(from_time["records"][0]["kind"], "online");

  EXPECT_EQ(value("recording_close", {{"handle", info["handle"]}}), nullptr);
  EXPECT_EQ(error("recording_read", {{"handle", info["handle"]}}), "The recording is not open.");
  // An empty port list stops the listener before the test ends.
  ports.set_ports(json{{"ports", json::array()}});
}

// Of seven page records only the first is valid. The others are dropped and counted: a udp record
// without fields, a non-numeric time, an online record without its fields, a 300-character boat
// key, text over 1 MiB, and a bare string.
TEST_F(RecordingServiceTest, StatusAndBadPageRecordsAreReported) {
  start();
  emit("recording_append", {{"records",
                             {{{"kind", "gateway"}, {"t", 1}, {"boat_key", "B"}, {"text", "x"}},
                              {{"kind", "udp"}, {"t", 1}},
                              {{"kind", "gateway"}, {"t", "soon"}, {"boat_key", "B"}, {"text", "x"}},
                              {{"kind", "online"}, {"t", 1}},
                              {{"kind", "gateway"}, {"t", 1}, {"boat_key", std::string(300, 'k')}, {"text", "x"}},
                              {{"kind", "gateway"}, {"t", 1}, {"boat_key", "B"}, {"text", std::string(1024 * 1024 + 1, 'x')}},
                              "text"}}});
  service_->sync();
  const json status = value("recording_get_status");
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["recording"], true);
  EXPECT_EQ(status["dropped"], 6);
  EXPECT_TRUE(status["id"].is_string());
  EXPECT_TRUE(status["startedAt"].is_number());
  EXPECT_FALSE(status.contains("error"));
  // The status event reaches the page through the bridge, so the UI context is pumped until it is
  // delivered.
  ASSERT_TRUE(pump_until([&] { return !events("recording:status").empty(); }));
  EXPECT_EQ(events("recording:status").front()["recording"], true);
}

TEST_F(RecordingServiceTest, SettingsTurnRecordingOffAndStayOffAtTheNextStart) {
  start();
  EXPECT_EQ(value("recording_get_settings"),
            (json{{"enabled", true}, {"budgetBytes", kDefaultRecordingBudget}}));
  EXPECT_EQ(error("recording_set_settings", {{"enabled", "no"}}), "enabled must be true or false");
  EXPECT_EQ(error("recording_set_settings", {{"budgetBytes", "big"}}),
            "budgetBytes must be a number of bytes");
  // A budget of 1 is raised to kMinRecordingBudget, and the reply shows the stored values after
  // clamping.
  EXPECT_EQ(value("recording_set_settings", {{"enabled", false}, {"budgetBytes", 1}}),
            (json{{"enabled", false}, {"budgetBytes", kMinRecordingBudget}}));
  service_->sync();
  EXPECT_EQ(value("recording_get_status")["recording"], false);
  ASSERT_TRUE(pump_until([&] {
    const auto seen = events("recording:status");
    return !seen.empty() && seen.back()["enabled"] == false;
  }));

  // Restarting on the same paths shows that the off setting was persisted in the config file and
  // that starting while off creates no recording.
  service_.reset();
  fs::remove_all(dir_ / "recordings");
  start();
  service_->sync();
  EXPECT_EQ(value("recording_get_settings")["enabled"], false);
  EXPECT_EQ(value("recording_list")["recordings"], json::array());
  // 1e300 is clamped down to kMaxRecordingBudget.
  EXPECT_EQ(value("recording_set_settings", {{"budgetBytes", 1e300}})["budgetBytes"],
            kMaxRecordingBudget);
}

TEST_F(RecordingServiceTest, OpeningTakesIdsOrTheDialogsChoiceAndSaysWhyAFileCannotBeRead) {
  start();
  // Path-like, absolute, non-string and unknown ids are all refused, either as unknown or with a
  // "Cannot open" message.
  for (const json& id : {json("../config/recording.json"), json("/etc/passwd"), json(7),
                         json("missing.vdrec")}) {
    const std::string text = error("recording_open", {{"id", id}});
    EXPECT_TRUE(text == "There is no such recording." || text.starts_with("Cannot open"))
        << text;
  }
  // Cancelled.
  shell_.next_answer.reset();
  // A cancelled dialog replies null, and the dialog that was shown offered a *.vdrec filter.
  EXPECT_EQ(value("recording_choose"), nullptr);
  ASSERT_EQ(shell_.shown.size(), 1u);
  EXPECT_EQ(shell_.shown[0].filter_pattern, "*.vdrec");

  // A file of a newer version.
  {
    std::ofstream out(dir_ / "newer.vdrec", std::ios::binary);
    // A default header with byte 8 set to 9 is reported as format 9, as in the file test where the
    // same byte gives version 2.
    auto header = recording::encode_header({});
    header[8] = 9;
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
  }
  shell_.next_answer = (dir_ / "newer.vdrec").string();
  EXPECT_EQ(error("recording_choose"),
            "This recording was made by a newer version of Veyra Duvu (format 9); this version "
            "reads format 1 and older. Update to open it.");

  // A file cut short after a crash: opened, with the place where it stops.
  const fs::path torn = dir_ / "torn.vdrec";
  {
    auto writer = recording::RecordingWriter::create(torn, 1'765'846'329'000'000);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->add({recording::RecordKind::Udp, 1'765'846'330'000'000, 1, 2, "127.0.0.1", "a"}));
    ASSERT_TRUE(writer->flush());
    ASSERT_TRUE(writer->add({recording::RecordKind::Udp, 1'765'846'331'000'000, 1, 2, "127.0.0.1", "b"}));
    ASSERT_TRUE(writer->flush());
  }
  // Cutting three bytes tears the second frame, so only the first record remains. The message
  // gives the last good time in UTC and the damage offset.
  fs::resize_file(torn, fs::file_size(torn) - 3);
  shell_.next_answer = torn.string();
  const json info = value("recording_choose");
  EXPECT_EQ(info["name"], "torn.vdrec");
  EXPECT_FALSE(info.contains("id"));  // not one of the recent recordings
  EXPECT_EQ(info["records"], 1);
  // Times are reported in milliseconds: 1'765'846'329'000'000 µs becomes 1765846329000.
  EXPECT_EQ(info["startedAt"], 1765846329000);
  EXPECT_EQ(info["firstAt"], 1765846330000);
  EXPECT_EQ(info["damage"],
            "The recording is damaged after 2025-12-16 00:52:10 UTC (byte 105): the file ends "
            "within a frame; it replays up to there.");

  // File → "Open Recording…" answers with events.
  service_->open_from_menu();
  // Opens from the menu have no reply to match, so they report through recording:opened or
  // recording:openFailed events. next_answer still names the torn file at this point.
  ASSERT_TRUE(pump_until([&] { return !events("recording:opened").empty(); }));
  EXPECT_EQ(events("recording:opened")[0]["records"], 1);
  shell_.next_answer = (dir_ / "newer.vdrec").string();
  service_->open_from_menu();
  ASSERT_TRUE(pump_until([&] { return !events("recording:openFailed").empty(); }));
  EXPECT_EQ(events("recording:openFailed")[0]["name"], "newer.vdrec");
}

TEST_F(RecordingServiceTest, ExportsAreSavedWhereTheUserChose) {
  start();
  shell_.next_answer = (dir_ / "test.csv").string();
  const std::string csv = "time,BSP\n2025-12-16T00:52:09.000Z,6.5\n";
  // The suggested name is reduced to its last component, so "../../Start 1.csv" is offered as
  // "Start 1.csv". The file is written at the path the dialog returned.
  const json saved = value("export_save_file", {{"suggested_name", "../../Start 1.csv"}, {"text", csv}});
  EXPECT_EQ(saved, (json{{"saved", true}, {"path", (dir_ / "test.csv").string()}}));
  std::ifstream in(dir_ / "test.csv");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), csv);
  EXPECT_EQ(shell_.shown.back().suggested_name, "Start 1.csv");

  // Cancelling replies with saved false, not an error. A path in a missing directory fails with
  // the file name and the system's message.
  shell_.next_answer.reset();
  EXPECT_EQ(value("export_save_file", {{"suggested_name", "x.csv"}, {"text", "y"}}),
            (json{{"saved", false}}));
  shell_.next_answer = (dir_ / "no-such-dir" / "x.csv").string();
  EXPECT_EQ(error("export_save_file", {{"suggested_name", "x.csv"}, {"text", "y"}}),
            "Cannot save x.csv: No such file or directory");
}

}  // namespace
}  // namespace veyra
