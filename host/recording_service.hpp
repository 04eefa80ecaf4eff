#pragma once
// The host's recordings: records the session (datagrams tapped from the UDP listeners, and the
// page's inputs handed over in batches), answers the page's recording commands, and opens
// recordings for replay (from the recent list, a native file dialog or File → "Open
// Recording…"). Also saves the page's exports through a native save dialog.
//
// Bridge (JSON shapes in the page's ui/bridge types):
//   event   "recording_append" {records:[{kind:"gateway"|"online"|"config", t, boat_key?, ...}]}
//   command "recording_get_status", "recording_get_settings", "recording_set_settings",
//           "recording_list", "recording_open", "recording_choose", "recording_read",
//           "recording_close", "export_save_file"
//   events  "recording:status", "recording:opened", "recording:openFailed"
//
// Threads: `record_datagram` from the UDP listeners' threads; `open_from_menu` on the UI
// thread; commands on the runtime's workers, file work on its blocking pool.

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "recording/recorder.hpp"
#include "recording/recording_reader.hpp"

namespace veyra {
class Shell;
namespace bridge {
class Bridge;
}

inline constexpr std::uint64_t kDefaultRecordingBudget = 2ull * 1024 * 1024 * 1024;
inline constexpr std::uint64_t kMinRecordingBudget = 256ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxRecordingBudget = 1024ull * 1024 * 1024 * 1024;
/// Recordings open for replay at once; opening another closes the oldest.
inline constexpr std::size_t kMaxOpenRecordings = 4;
/// Largest part of a recording one "recording_read" returns (bytes of JSON, about).
inline constexpr std::size_t kMaxReadBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kDefaultReadBytes = 1024 * 1024;
/// Largest text "export_save_file" writes.
inline constexpr std::size_t kMaxExportBytes = 64 * 1024 * 1024;

/// The user's recording settings, kept in a small JSON file of their own.
struct RecordingSettings {
  bool enabled = true;
  std::uint64_t budget_bytes = kDefaultRecordingBudget;
  bool operator==(const RecordingSettings&) const = default;
};

/// Reads the settings file; defaults for whatever is missing or not understood (a missing file
/// is the first start).
RecordingSettings read_recording_settings(const std::filesystem::path& file);
/// Writes the settings file (replaced atomically).
std::expected<void, std::string> write_recording_settings(const std::filesystem::path& file,
                                                          const RecordingSettings& settings);
/// The settings after a "recording_set_settings" call: {enabled?: bool, budgetBytes?: number},
/// the budget clamped to [kMinRecordingBudget, kMaxRecordingBudget].
std::expected<RecordingSettings, std::string> change_recording_settings(
    RecordingSettings settings, const nlohmann::json& args);

/// A record as the page reads it (see the bridge types); nothing for a record whose stored
/// JSON does not parse.
std::optional<nlohmann::ordered_json> record_json(const recording::Record& record);
/// A record handed in by the page in "recording_append"; the error says what is wrong with it.
std::expected<recording::Record, std::string> page_record(const nlohmann::json& entry);

struct RecordingPaths {
  std::filesystem::path recordings_dir;
  std::filesystem::path settings_file;
};

class RecordingService {
 public:
  /// Starts recording at once when the settings say so. `blocking` runs file work.
  RecordingService(RecordingPaths paths, bridge::Bridge& bridge, Shell& shell,
                   asio::any_io_executor blocking,
                   std::function<std::int64_t()> now_us = system_now_us);
  ~RecordingService();
  RecordingService(const RecordingService&) = delete;
  RecordingService& operator=(const RecordingService&) = delete;

  /// The UDP listeners' tap: one datagram as it arrived. Never waits.
  void record_datagram(std::span<const std::uint8_t> bytes, const asio::ip::udp::endpoint& sender,
                       std::uint16_t port, std::chrono::system_clock::time_point received);

  /// File → "Open Recording…": shows the file dialog, then emits "recording:opened" with the
  /// recording's info, or "recording:openFailed" with the reason.
  void open_from_menu();

  /// Waits until every record handed over so far is in the file (tests).
  void sync() { recorder_->sync(); }

  static std::int64_t system_now_us();

 private:
  struct OpenRecording;

  void register_commands();
  // Opens a file for replay and returns its info (with the new handle), or the reason it
  // cannot be read. Blocking pool.
  std::expected<nlohmann::ordered_json, std::string> open_file(const std::filesystem::path& path);
  std::shared_ptr<OpenRecording> find(const nlohmann::json& args);
  nlohmann::ordered_json status_json(const recording::RecorderStatus& status) const;

  const RecordingPaths paths_;
  bridge::Bridge& bridge_;
  Shell& shell_;
  asio::any_io_executor blocking_;
  const std::function<std::int64_t()> now_us_;
  std::mutex settings_mutex_;  // guards settings_ and writes of the settings file
  RecordingSettings settings_;
  std::mutex open_mutex_;  // guards open_, next_handle_
  std::map<std::uint64_t, std::shared_ptr<OpenRecording>> open_;
  std::uint64_t next_handle_ = 1;
  std::unique_ptr<recording::Recorder> recorder_;  // last: its writer thread stops first
};

}  // namespace veyra
