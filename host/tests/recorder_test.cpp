/*
 * Runs Recorder end to end against a private temporary directory. Records pass through a bounded
 * queue to a writer, land in a session file named after the injected clock, and are read back with
 * RecordingReader. The fixture freezes the clock at kStart and collects every status the listener
 * receives under a mutex, so the test thread and the recorder can both reach that list. Nearly
 * every test calls sync() before it looks at the file or the status, so the writer has caught up
 * with everything passed to record().
 */
#include "recording/recorder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "recording/recording_reader.hpp"
#include "small_disk.hpp"

namespace veyra::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kStart = 1'765'846'329'000'000;  // 2025-12-16T00-52-09Z
constexpr std::uint64_t kMiB = 1024 * 1024;

// Builds the i-th test datagram. Times step by 1000 µs from kStart, and the payload repeats one
// letter that cycles from a to z, so neighbouring records differ. Example: i = 27 gives time
// kStart + 27000 and a payload of 'b' characters.
Record datagram(int i, std::size_t size = 40) {
  return Record{RecordKind::Udp, kStart + i * 1000, 10101, 50000, "127.0.0.1",
                std::string(size, static_cast<char>('a' + i % 26))};
}

// Reads every record from index 0, and the callback returns true to keep going. A file that fails
// to open is reported as a test failure and yields an empty vector.
std::vector<Record> read_file(const fs::path& path) {
  auto reader = RecordingReader::open(path);
  EXPECT_TRUE(reader) << reader.error();
  std::vector<Record> records;
  if (reader) {
    reader->read(0, [&](const Record& r) {
      records.push_back(r);
      return true;
    });
  }
  return records;
}

class RecorderTest : public testing::Test {
 protected:
  // A random suffix keeps runs from sharing a directory. Only put_file creates the directory ahead
  // of the Recorder.
  RecorderTest() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("veyra-recorder-test-" + std::to_string(random()));
  }
  ~RecorderTest() override { fs::remove_all(dir_); }

  // Default options: a 2 GiB budget, the library's queue limit, 50 ms frames and a clock frozen at
  // kStart, so every new session takes its name from that one second.
  RecorderOptions options(std::uint64_t budget = 2048 * kMiB) const {
    return RecorderOptions{.dir = dir_ / "recordings",
                           .enabled = true,
                           .budget_bytes = budget,
                           .max_queued_bytes = kMaxQueuedBytes,
                           .frame_interval = 50ms,
                           .now_us = [] { return kStart; }};
  }

  // Plants a file of `bytes` 'x' characters in the recordings directory, standing in for a file
  // left by an earlier session.
  void put_file(const std::string& name, std::size_t bytes) const {
    fs::create_directories(dir_ / "recordings");
    std::ofstream(dir_ / "recordings" / name) << std::string(bytes, 'x');
  }

  // Every status the listener was given, in order.
  std::vector<RecorderStatus> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  // Each recorder is a local inside the test body, so it is destroyed before the fixture whose
  // mutex and vector this lambda captures.
  Recorder::StatusListener listener() {
    return [this](const RecorderStatus& status) {
      std::lock_guard lock(mutex_);
      statuses_.push_back(status);
    };
  }

  fs::path dir_;
  std::mutex mutex_;
  std::vector<RecorderStatus> statuses_;
};

// 2000 datagrams of 10 to 309 bytes are followed by a page record stamped kStart, older than
// datagram 1999. latest_us must still equal datagram 1999's time, so it tracks the newest time
// seen, not the last record appended.
TEST_F(RecorderTest, RecordsReachTheSessionFileInOrder) {
  Recorder recorder(options(), listener());
  std::vector<Record> records;
  for (int i = 0; i < 2000; ++i) records.push_back(datagram(i, 10 + i % 300));
  records.push_back(Record{RecordKind::Online, kStart, 0, 0, "Boat_vesper", "[{\"a\":1}]"});
  for (const auto& r : records) recorder.record(r);
  recorder.sync();

  const auto status = recorder.status();
  EXPECT_TRUE(status.enabled);
  EXPECT_TRUE(status.recording);
  EXPECT_EQ(status.id, "2025-12-16T00-52-09Z.vdrec");
  EXPECT_EQ(recorder.current_id(), status.id);
  EXPECT_EQ(status.started_us, kStart);
  EXPECT_EQ(status.latest_us, records[1999].time_us);
  EXPECT_EQ(status.dropped, 0u);
  const fs::path file = dir_ / "recordings" / status.id;
  EXPECT_EQ(status.bytes, fs::file_size(file));
  EXPECT_EQ(read_file(file), records);
  // The recordings directory is created with full permissions for the owner and none for group or
  // others.
  EXPECT_EQ(fs::status(dir_ / "recordings").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(statuses().empty());
  EXPECT_TRUE(statuses().front().recording);
}

// An 8 KiB queue holds only tens of 200-byte records at once. Every record is either written or
// counted as dropped, so the two add up to exactly 5000.
TEST_F(RecorderTest, AFullQueueDropsAndCountsInsteadOfWaiting) {
  auto small = options();
  small.max_queued_bytes = 8 * 1024;
  Recorder recorder(small, listener());
  // Far more than the queue holds, faster than the writer (which polls every 100 ms) drains it.
  for (int i = 0; i < 5000; ++i) recorder.record(datagram(i, 200));
  recorder.sync();
  const auto status = recorder.status();
  const auto written = read_file(dir_ / "recordings" / status.id);
  EXPECT_GT(status.dropped, 0u);
  EXPECT_GT(written.size(), 0u);
  EXPECT_EQ(status.dropped + written.size(), 5000u);
}

// The budget is 700 KiB against three old 300 KiB recordings. Removing the oldest, 2025-01-01,
// leaves 600 KiB plus the new session. The symlink sorts first by name but is neither removed nor
// followed, and notes.txt is never counted.
TEST_F(RecorderTest, OldRecordingsGoOldestFirstBeyondTheBudget) {
  put_file("2025-01-01T00-00-00Z.vdrec", 300 * 1024);
  put_file("2025-02-01T00-00-00Z.vdrec", 300 * 1024);
  put_file("2025-03-01T00-00-00Z.vdrec", 300 * 1024);
  put_file("notes.txt", 900 * 1024);  // not a recording: never counted or removed
  fs::create_directory_symlink(dir_, dir_ / "recordings" / "2024-link.vdrec");
  {
    Recorder recorder(options(700 * 1024), listener());
    recorder.record(datagram(1));
    recorder.sync();
    EXPECT_TRUE(recorder.status().recording);
  }
  std::vector<std::string> left;
  for (const auto& file : list_recordings(dir_ / "recordings")) left.push_back(file.id);
  EXPECT_EQ(left, (std::vector<std::string>{"2025-02-01T00-00-00Z.vdrec",
                                            "2025-03-01T00-00-00Z.vdrec",
                                            "2025-12-16T00-52-09Z.vdrec"}));
  EXPECT_TRUE(fs::exists(dir_ / "recordings" / "notes.txt"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "recordings" / "2024-link.vdrec"));
}

// The 64 KiB budget is smaller than the 100 KiB old file, which is removed. The session then grows
// past the budget itself, so recording stops while staying enabled, and the error gives the budget
// in KiB.
TEST_F(RecorderTest, ASessionBeyondTheWholeBudgetStopsWithANotice) {
  put_file("2025-01-01T00-00-00Z.vdrec", 100 * 1024);
  Recorder recorder(options(64 * 1024), listener());
  std::mt19937 random(3);
  // Random data does not compress: 20 MiB written trigger a budget check.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 1200; ++i) {
      std::string data(8000, '\0');
      for (auto& c : data) c = static_cast<char>(random());
      recorder.record(Record{RecordKind::Udp, kStart + i, 1, 2, "127.0.0.1", std::move(data)});
    }
    recorder.sync();
  }
  const auto status = recorder.status();
  EXPECT_FALSE(status.recording);
  EXPECT_TRUE(status.enabled);
  EXPECT_EQ(status.error, "The recording reached the size budget (64 KiB); recording stopped.");
  EXPECT_FALSE(fs::exists(dir_ / "recordings" / "2025-01-01T00-00-00Z.vdrec"));
  EXPECT_EQ(statuses().back().error, status.error);
}

// Turning recording off closes the session: current_id becomes empty, but status.id still names
// the closed file, which is how the test finds it. Records that arrive while off are ignored.
TEST_F(RecorderTest, TurningOffClosesTheFileAndOnStartsANewOne) {
  Recorder recorder(options(), listener());
  recorder.record(datagram(1));
  recorder.set_enabled(false);
  recorder.sync();
  recorder.record(datagram(2));  // not recorded
  recorder.sync();
  auto status = recorder.status();
  EXPECT_FALSE(status.enabled);
  EXPECT_FALSE(status.recording);
  EXPECT_FALSE(recorder.current_id());
  EXPECT_EQ(read_file(dir_ / "recordings" / status.id), std::vector<Record>{datagram(1)});

  recorder.set_enabled(true);
  recorder.sync();
  recorder.record(datagram(3));
  recorder.sync();
  status = recorder.status();
  EXPECT_TRUE(status.recording);
  // The same second (the clock stands still here): the next free name.
  EXPECT_EQ(status.id, "2025-12-16T00-52-09Z-2.vdrec");
  EXPECT_EQ(read_file(dir_ / "recordings" / status.id), std::vector<Record>{datagram(3)});
}

// The empty session's file exists while the recorder runs and is gone after the recorder's
// destructor, so list_recordings finds nothing.
TEST_F(RecorderTest, ASessionThatRecordedNothingLeavesNoFile) {
  {
    Recorder recorder(options(), listener());
    recorder.sync();
    EXPECT_TRUE(fs::exists(dir_ / "recordings" / recorder.status().id));
  }
  EXPECT_TRUE(list_recordings(dir_ / "recordings").empty());
}

TEST_F(RecorderTest, StartingOffRecordsNothing) {
  auto off = options();
  off.enabled = false;
  Recorder recorder(off, listener());
  recorder.record(datagram(1));
  recorder.sync();
  EXPECT_FALSE(recorder.status().recording);
  EXPECT_TRUE(list_recordings(dir_ / "recordings").empty());
}

// Runs on a 256 KiB filesystem from run_on_small_disk. The lambda reports through its return value
// instead of gtest assertions, with a distinct code for each failed check.
TEST(Recorder, AFullDiskStopsRecordingWithANoticeAndNothingElse) {
  const int status = testing_support::run_on_small_disk(256 * 1024, [](const fs::path& dir) {
    std::mutex mutex;
    std::vector<RecorderStatus> seen;
    Recorder recorder(RecorderOptions{.dir = dir / "recordings",
                                      .enabled = true,
                                      .budget_bytes = 2048 * kMiB,
                                      .max_queued_bytes = kMaxQueuedBytes,
                                      .frame_interval = 10ms,
                                      .now_us = [] { return kStart; }},
                      [&](const RecorderStatus& s) {
                        std::lock_guard lock(mutex);
                        seen.push_back(s);
                      });
    std::mt19937 random(5);
    // Each record carries 8000 random bytes and is followed by sync(), so the disk fills after
    // about thirty records.
    for (int i = 0; i < 100; ++i) {
      std::string data(8000, '\0');
      for (auto& c : data) c = static_cast<char>(random());
      recorder.record(Record{RecordKind::Udp, kStart + i, 1, 2, "127.0.0.1", std::move(data)});
      recorder.sync();
    }
    const auto final = recorder.status();
    if (final.recording || final.error != "The disk is full; recording stopped.") return 1;
    {
      std::lock_guard lock(mutex);
      if (seen.empty() || seen.back().error != final.error) return 2;
    }
    // Later records are ignored at once; the file holds whole frames.
    recorder.record(Record{RecordKind::Udp, kStart, 1, 2, "127.0.0.1", "x"});
    recorder.sync();
    auto reader = RecordingReader::open(dir / "recordings" / final.id);
    // The file must open without damage and hold at least one record, which means only whole
    // frames reached the disk.
    if (!reader || reader->damage() || reader->record_count() == 0) return 3;
    return 0;
  });
  // kSmallDiskUnavailable means no small disk could be provided here, so the test is skipped
  // instead of failed.
  if (status == testing_support::kSmallDiskUnavailable) GTEST_SKIP() << "no mount namespace";
  EXPECT_EQ(status, 0);
}

// Ids are bare file names ending in .vdrec, with a non-empty stem of characters such as letters,
// digits, '-' and '_'. Paths, a leading dot or tilde, whitespace, trailing newlines and other
// extensions are refused.
TEST(RecordingId, OnlyPlainRecordingFileNamesAreIds) {
  for (const char* good : {"2025-12-16T00-52-09Z.vdrec", "a.vdrec", "x_y-2.vdrec"}) {
    EXPECT_TRUE(is_recording_id(good)) << good;
  }
  for (const char* bad : {"", ".vdrec", "..vdrec", "../x.vdrec", "a/b.vdrec", "x.vdrec/",
                          "x.txt", "x.vdrec\n", "~x.vdrec", "x y.vdrec"}) {
    EXPECT_FALSE(is_recording_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace veyra::recording
