/*
 * Runs the recorder: producer threads put records into a byte-bounded queue under queue_mutex_,
 * and one writer thread, started by the constructor, drains it in batches into a RecordingWriter.
 * The same mutex carries the enable, budget and sync requests that the writer picks up with each
 * batch. The writer keeps its own working RecorderStatus and copies it into status_ under
 * status_mutex_ on each pass, so status() and current_id() read a snapshot without reaching the
 * writer. accepting_ lets record() turn callers away without locking while no file is open. Folder
 * contents are listed and trimmed to the size budget through list_recordings, oldest first.
 */
#include "recording/recorder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "recording/recording_writer.hpp"

namespace veyra::recording {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How often the writer looks at its queue when nobody wakes it; records reach the file within
// the frame interval anyway.
constexpr auto kPollInterval = 100ms;
// Bytes written between two checks of the size budget.
constexpr std::uint64_t kBudgetCheckBytes = 16 * 1024 * 1024;
// Least time between two listener calls that only report growing figures; state changes ignore it.
constexpr auto kStatusInterval = 1s;

// Estimated memory a queued record holds, which is what max_queued_bytes bounds rather than the
// encoded size. For example a 1000-byte datagram from a 12-character sender costs sizeof(Record) +
// 1028.
std::size_t queued_cost(const Record& record) {
  return sizeof(Record) + 16 + record.sender.size() + record.data.size();
}


// Rounds down: whole GiB only for exact multiples of one GiB, else MiB from 1 MiB up, else KiB.
// For example 2 GiB gives "2 GiB", 1.5 GiB gives "1536 MiB", and 1500 bytes gives "1 KiB".
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (bytes >= 1024 * kMiB && bytes % (1024 * kMiB) == 0) {
    return std::to_string(bytes / (1024 * kMiB)) + " GiB";
  }
  if (bytes >= kMiB) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes / 1024) + " KiB";
}

void log_line(const std::string& line) {
  std::fprintf(stderr, "veyra-recording: %s\n", line.c_str());
}

}  // namespace

// Rejects names no longer than the extension itself, so ".vdrec" alone fails, and names over 128
// characters or starting with '.'. Since '/' is not an allowed character, an accepted id cannot
// reach outside the folder it is joined to.
bool is_recording_id(std::string_view id) {
  if (id.size() <= kExtension.size() || id.size() > 128 || id.front() == '.' ||
      !id.ends_with(kExtension)) {
    return false;
  }
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.';
  });
}

// Ids begin with their UTC start time, so sorting by id gives oldest first. A folder that cannot
// be opened or read yields whatever was gathered before the error, possibly nothing, rather than
// failing.
std::vector<RecordingFile> list_recordings(const fs::path& dir) {
  std::vector<RecordingFile> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_recording_id(name)) continue;
    std::error_code size_ec;
    // Entries that are not regular files, are symlinks, or whose type or size cannot be read are
    // neither counted toward the budget nor ever removed by it.
    if (!it->is_regular_file(size_ec) || it->is_symlink(size_ec)) continue;
    const auto bytes = it->file_size(size_ec);
    if (size_ec) continue;
    files.push_back(RecordingFile{name, bytes});
  }
  std::sort(files.begin(), files.end(),
            [](const RecordingFile& a, const RecordingFile& b) { return a.id < b.id; });
  return files;
}

// accepting_ starts from options_.enabled so records arriving before the writer's first start()
// are already queued. The thread is launched in the body, after every member it reads is
// initialised.
Recorder::Recorder(RecorderOptions options, StatusListener on_status)
    : options_(std::move(options)),
      on_status_(std::move(on_status)),
      accepting_(options_.enabled) {
  status_.enabled = options_.enabled;
  writer_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

// The notify wakes the writer from its poll at once. It then writes and flushes the batch it
// takes, closes the file and returns, and writer_ joins it before any other member is destroyed.
Recorder::~Recorder() {
  writer_.request_stop();
  wake_.notify_all();
}

// The relaxed load only gates; the queue itself is guarded by the mutex. When the record would
// push the queue past max_queued_bytes it is counted in dropped_ instead, so the caller never
// waits for the writer.
void Recorder::record(Record record) {
  if (!accepting_.load(std::memory_order_relaxed)) return;
  const std::size_t cost = queued_cost(record);
  bool wake = false;
  {
    std::lock_guard lock(queue_mutex_);
    if (queued_bytes_ + cost > options_.max_queued_bytes) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(record));
    queued_bytes_ += cost;
    // The writer polls; it is woken early only when the queue fills up.
    wake = queued_bytes_ > options_.max_queued_bytes / 2;
  }
  // Notifying after the lock is released lets the writer take the mutex at once. With the default
  // 32 MiB bound, this happens once more than 16 MiB are queued; below that the writer picks the
  // queue up at its next poll.
  if (wake) wake_.notify_one();
}

// The writer copies this counter into status.dropped on its next pass.
void Recorder::count_dropped(std::uint64_t records) {
  std::lock_guard lock(queue_mutex_);
  dropped_ += records;
}

// Only leaves a request, applied by the writer after the batch it takes with it; several calls
// before that pass collapse into the last one.
void Recorder::set_enabled(bool enabled) {
  {
    std::lock_guard lock(queue_mutex_);
    enable_request_ = enabled;
  }
  wake_.notify_one();
}

// The last value set before the writer's next pass wins; a value equal to the current budget
// triggers no trim.
void Recorder::set_budget(std::uint64_t budget_bytes) {
  {
    std::lock_guard lock(queue_mutex_);
    budget_request_ = budget_bytes;
  }
  wake_.notify_one();
}

// A copy of the writer's last snapshot, refreshed on every pass even when the listener is not
// called.
RecorderStatus Recorder::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

std::optional<std::string> Recorder::current_id() const {
  std::lock_guard lock(status_mutex_);
  if (!status_.recording) return std::nullopt;
  return status_.id;
}

// The ticket is taken under the same lock that record() and the writer's queue swap use, so every
// record queued before the call is in the batch the writer takes with this ticket or an earlier
// one. Returns once that pass has flushed and published, or once the writer has ended.
void Recorder::sync() {
  std::unique_lock lock(queue_mutex_);
  const std::uint64_t ticket = ++sync_requested_;
  wake_.notify_one();
  synced_.wait(lock, [&] { return sync_done_ >= ticket || writer_ended_; });
}

// Each pass waits up to kPollInterval, takes the queue and pending requests in one locked step,
// writes the records, applies budget and enable changes, flushes when due, then publishes and
// acknowledges a sync. The writer, the working status and the budget are touched only on this
// thread.
void Recorder::run(std::stop_token stop) {
  std::optional<RecordingWriter> writer;
  RecorderStatus status;
  status.enabled = options_.enabled;
  std::uint64_t budget = options_.budget_bytes;
  std::uint64_t written_since_check = 0;
  std::uint64_t records_in_file = 0;
  // When the first record entered the open frame; compared with frame_interval.
  std::chrono::steady_clock::time_point frame_opened;
  auto last_published = std::chrono::steady_clock::now();
  // The last status sent to the listener; compared against to decide whether to send again.
  RecorderStatus published = status;

  // A change of state goes out at once; growing figures (bytes, latest, dropped) at most once
  // per kStatusInterval.
  const auto publish = [&] {
    {
      std::lock_guard lock(status_mutex_);
      status_ = status;
    }
    if (status == published) return;
    const bool state_changed = status.enabled != published.enabled ||
                               status.recording != published.recording ||
                               status.id != published.id || status.error != published.error;
    const auto time = std::chrono::steady_clock::now();
    // For example if only bytes grew 300 ms after the last call, the listener is skipped, though
    // status_ already holds the new figures.
    if (!state_changed && time - last_published < kStatusInterval) return;
    published = status;
    last_published = time;
    if (on_status_) on_status_(status);
  };
  // Closes the current file; a session that recorded nothing leaves no file behind.
  const auto close = [&] {
    // The writer is reset before an empty file is removed by the id still held in status.id.
    if (!writer) return;
    writer.reset();
    if (records_in_file == 0) {
      std::error_code ec;
      fs::remove(options_.dir / status.id, ec);
    }
  };
  // Keeps status.id for the status and leaves status.enabled as it was, so a later
  // set_enabled(true) starts a new file.
  const auto stop_with = [&](std::string error) {
    log_line(error);
    close();
    status.recording = false;
    status.error = std::move(error);
    accepting_ = false;
  };
  const auto write_failed = [&](const std::string& error) {
    stop_with(writer->disk_full() ? "The disk is full; recording stopped."
                                   : "Recording stopped: cannot write " + status.id + ": " + error);
  };
  // Sums every recording, the open one included, and deletes from the oldest until the total fits,
  // skipping the file being written; failed removals leave the total unchanged. With a 1 GiB
  // budget and files of 600, 500 and 200 MiB, the last one open, only the 600 MiB file goes,
  // leaving 700 MiB. If the total still does not fit, recording stops.
  const auto enforce_budget = [&] {
    written_since_check = 0;
    std::uint64_t total = 0;
    auto files = list_recordings(options_.dir);
    for (const auto& file : files) total += file.bytes;
    for (const auto& file : files) {
      if (total <= budget) break;
      if (writer && file.id == status.id) continue;
      std::error_code ec;
      if (fs::remove(options_.dir / file.id, ec)) {
        log_line("removed " + file.id + " (" + std::to_string(file.bytes) +
                 " bytes) to stay within the size budget");
        total -= file.bytes;
      }
    }
    if (writer && total > budget) {
      stop_with("The recording reached the size budget (" + size_text(budget) +
                "); recording stopped.");
    }
  };
  // Counts the flushed bytes toward the next budget check just as a frame that fills during the
  // batch does.
  const auto flush = [&] {
    if (!writer) return;
    const std::uint64_t before = writer->file_size();
    if (auto ok = writer->flush(); !ok) {
      write_failed(ok.error());
      return;
    }
    status.bytes = writer->file_size();
    written_since_check += status.bytes - before;
    if (written_since_check >= kBudgetCheckBytes) enforce_budget();
  };
  // Trims to the budget before the new file exists, then names the file after the start time in
  // UTC.
  const auto start = [&] {
    status.error.clear();
    std::error_code ec;
    fs::create_directories(options_.dir, ec);
    ::chmod(options_.dir.c_str(), 0700);
    enforce_budget();
    const std::int64_t started = options_.now_us();
    const std::string base = format_utc(started, "%Y-%m-%dT%H-%M-%SZ");
    Result<RecordingWriter> created = std::unexpected(std::string("no free file name"));
    std::string id;
    // Tries base, then base-2 up to base-20. The next name is tried only when creation failed and
    // that path exists; any other failure ends the loop with its error. For example if base.vdrec
    // exists and creating it fails, base-2.vdrec is tried.
    for (int n = 1; n <= 20 && !created; ++n) {
      id = base + (n == 1 ? "" : "-" + std::to_string(n)) + std::string(kExtension);
      created = RecordingWriter::create(options_.dir / id, started);
      if (!created && fs::exists(options_.dir / id, ec)) continue;  // taken: try the next name
      break;
    }
    if (!created) {
      stop_with("Recording could not start: " + created.error());
      return;
    }
    writer.emplace(std::move(*created));
    records_in_file = 0;
    status.recording = true;
    status.id = id;
    status.bytes = writer->file_size();
    status.started_us = started;
    status.latest_us = started;
    accepting_ = true;
  };

  if (status.enabled) start();
  // Reaches the listener only if start() changed the state; a disabled recorder's status equals
  // published and sends nothing.
  publish();
  for (;;) {
    std::deque<Record> batch;
    std::optional<bool> enable;
    std::optional<std::uint64_t> new_budget;
    std::uint64_t sync_ticket = 0;
    bool sync_pending = false;
    {
      std::unique_lock lock(queue_mutex_);
      // Returns early on a stop request, a set_enabled or set_budget request, an unanswered sync,
      // or a queue above half its bound; otherwise after kPollInterval.
      wake_.wait_for(lock, stop, kPollInterval, [&] {
        return enable_request_ || budget_request_ || sync_requested_ != sync_done_ ||
               queued_bytes_ > options_.max_queued_bytes / 2;
      });
      // Resetting the byte count with the swap lets record() fill the queue again while this batch
      // is written.
      batch.swap(queue_);
      queued_bytes_ = 0;
      enable = std::exchange(enable_request_, std::nullopt);
      new_budget = std::exchange(budget_request_, std::nullopt);
      // A sync requested after this point, during the pass, stays pending for the next one.
      sync_ticket = sync_requested_;
      sync_pending = sync_requested_ != sync_done_;
      status.dropped = dropped_;
    }
    // Read once, after taking the batch, so this batch is written before the thread ends.
    const bool stopping = stop.stop_requested();
    for (auto& record : batch) {
      // With no open file, never started or stopped by an error earlier in this batch, the rest of
      // the batch is discarded.
      if (!writer) break;
      // A zero pending size means this record opens a new frame and starts its frame_interval
      // clock.
      if (writer->pending_raw_size() == 0) frame_opened = std::chrono::steady_clock::now();
      const std::int64_t time = record.time_us;
      const std::uint64_t before = writer->file_size();
      if (auto ok = writer->add(std::move(record)); !ok) {
        write_failed(ok.error());
        break;
      }
      ++records_in_file;
      status.latest_us = std::max(status.latest_us, time);
      if (writer->file_size() != before) {  // the frame filled up and was written
        status.bytes = writer->file_size();
        written_since_check += status.bytes - before;
        if (written_since_check >= kBudgetCheckBytes) enforce_budget();
      }
    }
    if (new_budget && *new_budget != budget) {
      budget = *new_budget;
      enforce_budget();
    }
    // Enabling while recording changes nothing; enabling while off or after an error starts a new
    // file. Disabling acts only while enabled and flushes before closing.
    if (enable && *enable) {
      status.enabled = true;
      if (!writer) start();  // also a new start after an error
    } else if (enable && status.enabled) {
      flush();
      close();
      status.enabled = false;
      status.recording = false;
      accepting_ = false;
    }
    batch.clear();
    // A frame goes out once its first record has waited frame_interval, even with no new records;
    // with the default 1000 ms and 100 ms polls, a quiet frame reaches the file within about 1.1
    // s.
    const bool frame_due = writer && writer->pending_raw_size() > 0 &&
                           std::chrono::steady_clock::now() - frame_opened >=
                               options_.frame_interval;
    if (frame_due || stopping || sync_pending) flush();
    // writer_ended_ releases every waiting sync(), including tickets this pass never acknowledges;
    // there is no final publish.
    if (stopping) {
      close();
      std::lock_guard lock(queue_mutex_);
      writer_ended_ = true;
      synced_.notify_all();
      return;
    }
    publish();
    // Acknowledged only after flush and publish, so a returning sync() sees the written bytes in
    // status().
    if (sync_pending) {
      std::lock_guard lock(queue_mutex_);
      sync_done_ = sync_ticket;
      synced_.notify_all();
    }
  }
}

}  // namespace veyra::recording
