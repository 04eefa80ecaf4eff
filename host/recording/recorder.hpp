#pragma once
// Records the session's inputs into one file per session in the recordings folder, off the
// threads that receive them: `record` only queues (bounded by bytes; when full, the record is
// dropped and counted, the caller never waits), and a writer thread of its own compresses and
// writes. A failed write (a full disk) stops the recording with a status error while the
// application goes on. Older recordings are removed, oldest first, beyond the size budget.
//
// Threads: `record`, `set_enabled`, `set_budget`, `status` and `current_id` may be called from
// any thread. The status listener runs on the writer thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recording/recording_format.hpp"

namespace veyra::recording {

/// Bytes of records waiting for the writer beyond which new records are dropped: some seconds
/// of a flood of large datagrams.
inline constexpr std::size_t kMaxQueuedBytes = 32 * 1024 * 1024;

struct RecorderStatus {
  bool enabled = false;
  bool recording = false;  // a file is open and records are written to it
  std::string id;          // file name of the current (or last) recording; empty before any
  std::uint64_t bytes = 0;
  std::int64_t started_us = 0;
  std::int64_t latest_us = 0;  // time of the latest record written
  std::uint64_t dropped = 0;   // records dropped because the writer fell behind
  std::string error;           // why recording stopped; empty while all is well

  bool operator==(const RecorderStatus&) const = default;
};

struct RecorderOptions {
  std::filesystem::path dir;  // the recordings folder (created 0700 if missing)
  bool enabled = true;
  std::uint64_t budget_bytes = 0;
  std::size_t max_queued_bytes = kMaxQueuedBytes;
  /// How long records may wait in the open frame before it is written.
  std::chrono::milliseconds frame_interval{1000};
  /// The wall clock in microseconds since the epoch (file names and start times).
  std::function<std::int64_t()> now_us;
};

/// One recording in the folder.
struct RecordingFile {
  std::string id;  // its file name
  std::uint64_t bytes = 0;
};

/// Whether `id` can name a recording in the folder: a plain file name ending in kExtension, of
/// letters, digits, '-', '_' and '.', not starting with '.'. Ids from outside are checked with
/// this before they are joined to the folder.
bool is_recording_id(std::string_view id);

/// The recordings in `dir`, oldest first (names start with their UTC start time). Regular
/// files only; anything else in the folder is left alone.
std::vector<RecordingFile> list_recordings(const std::filesystem::path& dir);

class Recorder {
 public:
  using StatusListener = std::function<void(const RecorderStatus&)>;

  Recorder(RecorderOptions options, StatusListener on_status);
  /// Writes what is queued and the open frame, closes the file and joins the writer thread.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  /// Queues a record for the current recording; does nothing while not recording.
  void record(Record record);
  /// Turning recording on starts a new file (also after an error); off closes the current one.
  void set_enabled(bool enabled);
  /// Counts records that were refused before reaching `record` (shown as dropped).
  void count_dropped(std::uint64_t records);
  void set_budget(std::uint64_t budget_bytes);
  RecorderStatus status() const;
  /// Id of the file being written, if any.
  std::optional<std::string> current_id() const;
  /// Waits until every record queued before the call is in the file (tests and shutdown).
  void sync();

 private:
  void run(std::stop_token stop);

  const RecorderOptions options_;
  const StatusListener on_status_;
  // Set by the writer thread: whether `record` queues at all (enabled and no error).
  std::atomic<bool> accepting_;
  // Lock order: queue_mutex_ before status_mutex_ (never both held by `record`).
  // Guards queue_, queued_bytes_, dropped_, the requests and the sync counters.
  mutable std::mutex queue_mutex_;
  std::condition_variable_any wake_;
  std::condition_variable synced_;
  std::deque<Record> queue_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t dropped_ = 0;
  std::optional<bool> enable_request_;
  std::optional<std::uint64_t> budget_request_;
  std::uint64_t sync_requested_ = 0;
  std::uint64_t sync_done_ = 0;
  bool writer_ended_ = false;
  mutable std::mutex status_mutex_;  // guards status_
  RecorderStatus status_;
  std::jthread writer_;  // last: joins first
};

}  // namespace veyra::recording
