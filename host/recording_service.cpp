/*
 * Connects the recorder and recording files to the page over the bridge. Settings come from a JSON
 * file at construction, are checked by change_recording_settings, and are saved through a
 * temporary file that is then renamed over the old one. Received datagrams and page events become
 * Record values handed to the Recorder. Records read back from files are turned into JSON by
 * record_json. Opened files are held in open_ under numeric handles, each with its own mutex. File
 * work runs on the blocking executor through on_pool, which turns both a result and a thrown
 * exception into a reply.
 */
#include "recording_service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <utility>

#include "base64.hpp"
#include "bridge.hpp"
#include "shell.hpp"

namespace veyra {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using recording::Record;
using recording::RecordKind;

namespace {

// Largest settings file read; anything bigger is not ours.
constexpr std::uintmax_t kMaxSettingsFile = 64 * 1024;
// Page times beyond this (epoch ms, the year 5138) are not times.
constexpr double kMaxPageTime = 1e14;

const FileDialog kOpenDialog{"Open Recording", "Recordings", "*.vdrec", ""};


// Epoch ms as the page reads them: whole milliseconds as integers, finer times as fractions.
ordered_json ms(std::int64_t time_us) {
  // For example, 1700000000123000 µs gives the integer 1700000000123, while 1500 µs gives 1.5.
  if (time_us % 1000 == 0) return time_us / 1000;
  return static_cast<double>(time_us) / 1000.0;
}

std::string damage_text(const recording::Damage& damage) {
  // Without last_good_us, no readable record comes before the damage, so the text says nothing can
  // be replayed.
  const std::string where = " (byte " + std::to_string(damage.offset) + "): " + damage.reason;
  if (!damage.last_good_us) {
    return "The recording is damaged from its start" + where + "; there is nothing to replay.";
  }
  return "The recording is damaged after " + recording::format_utc(*damage.last_good_us, "%Y-%m-%d %H:%M:%S UTC") + where +
         "; it replays up to there.";
}

// About the bytes a record takes in a reply, without serialising it twice.
std::size_t reply_size(const Record& record) {
  // UDP payloads are sent as base64, four characters per three bytes rounded up; 10 bytes give
  // (12/3)*4 = 16. Other kinds are text and get one eighth added for escaping. A fixed 96 bytes
  // stands for the keys and other fields.
  const std::size_t data = record.kind == RecordKind::Udp ? (record.data.size() + 2) / 3 * 4
                                                           : record.data.size() + record.data.size() / 8;
  return 96 + record.sender.size() + data;
}

template <class Work>
void on_pool(const asio::any_io_executor& pool, bridge::Reply reply, Work work) {
  // The posted lambda owns the reply and the work. The reply gets the work's result, or the
  // exception's message as an error if the work throws.
  asio::post(pool, [reply = std::move(reply), work = std::move(work)]() mutable {
    try {
      reply(work());
    } catch (const std::exception& e) {
      reply(std::unexpected(std::string(e.what())));
    }
  });
}

}  // namespace

// --- settings ---

RecordingSettings read_recording_settings(const fs::path& file) {
  RecordingSettings settings;
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // A missing or unreadable file gives the defaults.
  if (ec) return settings;  // first start
  if (size > kMaxSettingsFile) {
    std::fprintf(stderr, "veyra-recording: %s is too large; using the default settings\n",
                 file.c_str());
    return settings;
  }
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  // Parsing with exceptions off turns malformed text into a discarded value, which fails the
  // is_object check below.
  const json value = json::parse(text, nullptr, false);
  if (!value.is_object()) {
    std::fprintf(stderr, "veyra-recording: %s is not a settings object; using the defaults\n",
                 file.c_str());
    return settings;
  }
  // If any field is invalid, every field keeps its default, including ones that were valid.
  auto changed = change_recording_settings(settings, value);
  return changed ? *changed : settings;
}

std::expected<void, std::string> write_recording_settings(const fs::path& file,
                                                          const RecordingSettings& settings) {
  std::error_code ec;
  // The error is ignored here; if the folder is missing, the open below fails and reports it.
  fs::create_directories(file.parent_path(), ec);
  const ordered_json value{{"enabled", settings.enabled}, {"budgetBytes", settings.budget_bytes}};
  const std::string text = value.dump(2) + "\n";
  // Writing to a ".new" file and renaming it over the old one means the settings file is either
  // the old one or the complete new one.
  const fs::path temporary = file.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        0600);
  if (fd < 0) return std::unexpected("cannot write " + temporary.string() + ": " + std::strerror(errno));
  // A short write counts as a failure. errno is saved before close can change it.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    // If the write succeeded, the failure came from rename and errno is current; otherwise the
    // saved write error is reported.
    const std::string reason = std::strerror(written ? errno : error);
    ::unlink(temporary.c_str());
    return std::unexpected("cannot write " + file.string() + ": " + reason);
  }
  return {};
}

std::expected<RecordingSettings, std::string> change_recording_settings(RecordingSettings settings,
                                                                        const json& args) {
  // Keys that are absent keep the values passed in.
  if (!args.is_object()) return std::unexpected(std::string("the settings are not an object"));
  if (const auto enabled = args.find("enabled"); enabled != args.end()) {
    if (!enabled->is_boolean()) return std::unexpected(std::string("enabled must be true or false"));
    settings.enabled = enabled->get<bool>();
  }
  if (const auto budget = args.find("budgetBytes"); budget != args.end()) {
    // The budget is clamped: a value at or below kMinRecordingBudget becomes the minimum, one at
    // or above kMaxRecordingBudget becomes the maximum, and anything in between loses its
    // fraction, so 1000.7 becomes 1000.
    if (!budget->is_number() || !std::isfinite(budget->get<double>())) {
      return std::unexpected(std::string("budgetBytes must be a number of bytes"));
    }
    const double bytes = budget->get<double>();
    settings.budget_bytes =
        bytes <= static_cast<double>(kMinRecordingBudget)   ? kMinRecordingBudget
        : bytes >= static_cast<double>(kMaxRecordingBudget) ? kMaxRecordingBudget
                                                            : static_cast<std::uint64_t>(bytes);
  }
  return settings;
}

// --- records ---

std::optional<ordered_json> record_json(const Record& record) {
  // ordered_json keeps insertion order, so "kind" and "t" always come first in the output.
  ordered_json out;
  out["kind"] = recording::kind_name(record.kind);
  out["t"] = ms(record.time_us);
  switch (record.kind) {
    case RecordKind::Udp:
      out["src_address"] = record.sender;
      out["src_port"] = record.sender_port;
      out["dst_port"] = record.port;
      out["bytes_base64"] = base64_encode(std::span(
          reinterpret_cast<const std::uint8_t*>(record.data.data()), record.data.size()));
      return out;
    case RecordKind::Gateway:
      out["boat_key"] = record.sender;
      out["text"] = record.data;
      return out;
    case RecordKind::Online:
    case RecordKind::Config: {
      if (!record.sender.empty()) out["boat_key"] = record.sender;
      // Online and Config data are stored JSON objects whose fields are merged into the output.
      // Stored kind, t or boat_key keys are skipped so the record's own values win. Data that is
      // not an object makes the record unreadable, and it returns nullopt.
      const ordered_json fields = ordered_json::parse(record.data, nullptr, false);
      if (!fields.is_object()) return std::nullopt;
      for (const auto& [name, value] : fields.items()) {
        if (name != "kind" && name != "t" && name != "boat_key") out[name] = value;
      }
      return out;
    }
  }
  // Reached only for a kind value the switch does not list.
  return std::nullopt;
}

// The reverse of record_json for the kinds the page may send; UDP records are refused.
std::expected<Record, std::string> page_record(const json& entry) {
  if (!entry.is_object()) return std::unexpected(std::string("a record is not an object"));
  const auto kind = entry.find("kind");
  Record record;
  if (kind == entry.end() || !kind->is_string() ||
      !recording::kind_from_name(kind->get_ref<const std::string&>(), record.kind) ||
      record.kind == RecordKind::Udp) {
    return std::unexpected(std::string("a record's kind is not gateway, online or config"));
  }
  const auto t = entry.find("t");
  if (t == entry.end() || !t->is_number() || !std::isfinite(t->get<double>()) ||
      t->get<double>() < 0 || t->get<double>() > kMaxPageTime) {
    return std::unexpected(std::string("a record's t is not a time"));
  }
  // Milliseconds become rounded microseconds, so 1.5 becomes 1500. The kMaxPageTime bound keeps
  // the product at most 1e17, well inside int64.
  record.time_us = std::llround(t->get<double>() * 1000.0);
  const auto key = entry.find("boat_key");
  if (key != entry.end()) {
    if (!key->is_string() || key->get_ref<const std::string&>().size() > recording::kMaxSenderSize) {
      return std::unexpected(std::string("a record's boat_key is not a short text"));
    }
    record.sender = key->get<std::string>();
  } else if (record.kind != RecordKind::Config) {
    return std::unexpected(std::string("a record has no boat_key"));
  }
  if (record.kind == RecordKind::Gateway) {
    const auto text = entry.find("text");
    if (text == entry.end() || !text->is_string()) {
      return std::unexpected(std::string("a gateway record has no text"));
    }
    record.data = text->get<std::string>();
  } else {
    // For Online and Config, every field other than kind, t and boat_key is kept as JSON text,
    // which record_json merges back.
    json fields = json::object();
    for (const auto& [name, value] : entry.items()) {
      if (name != "kind" && name != "t" && name != "boat_key") fields[name] = value;
    }
    record.data = bridge::dump(fields);
  }
  if (record.data.size() > recording::kMaxDataSize) {
    return std::unexpected(std::string("a record is larger than 1 MiB"));
  }
  return record;
}

// --- service ---

struct RecordingService::OpenRecording {
  explicit OpenRecording(recording::RecordingReader r) : reader(std::move(r)) {}
  std::mutex mutex;  // guards reader (a reader is used by one thread at a time)
  recording::RecordingReader reader;
};

// Wall-clock microseconds since the epoch.
std::int64_t RecordingService::system_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

RecordingService::RecordingService(RecordingPaths paths, bridge::Bridge& bridge, Shell& shell,
                                   asio::any_io_executor blocking,
                                   std::function<std::int64_t()> now_us)
    : paths_(std::move(paths)),
      bridge_(bridge),
      shell_(shell),
      blocking_(std::move(blocking)),
      now_us_(std::move(now_us)),
      settings_(read_recording_settings(paths_.settings_file)) {
  // The recorder is built from settings_, which the initializer list has already read from disk.
  recorder_ = std::make_unique<recording::Recorder>(
      recording::RecorderOptions{.dir = paths_.recordings_dir,
                                 .enabled = settings_.enabled,
                                 .budget_bytes = settings_.budget_bytes,
                                 .max_queued_bytes = recording::kMaxQueuedBytes,
                                 .frame_interval = std::chrono::milliseconds(1000),
                                 .now_us = now_us_},
      [this](const recording::RecorderStatus& status) {
        bridge_.emit("recording:status", status_json(status));
      });
  register_commands();
}

RecordingService::~RecordingService() = default;

// The record's time is when the datagram was received, not when this call runs.
void RecordingService::record_datagram(std::span<const std::uint8_t> bytes,
                                       const asio::ip::udp::endpoint& sender, std::uint16_t port,
                                       std::chrono::system_clock::time_point received) {
  Record record;
  record.kind = RecordKind::Udp;
  record.time_us =
      std::chrono::duration_cast<std::chrono::microseconds>(received.time_since_epoch()).count();
  record.port = port;
  record.sender_port = sender.port();
  record.sender = sender.address().to_string();
  record.data.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  recorder_->record(std::move(record));
}

ordered_json RecordingService::status_json(const recording::RecorderStatus& status) const {
  ordered_json out{{"enabled", status.enabled}, {"recording", status.recording}};
  if (!status.id.empty()) out["id"] = status.id;
  out["bytes"] = status.bytes;
  // durationMs is 0 without a recording id; otherwise it is latest minus started, in whole
  // milliseconds rounded down by integer division.
  out["durationMs"] = status.id.empty() ? 0 : (status.latest_us - status.started_us) / 1000;
  if (!status.id.empty()) out["startedAt"] = ms(status.started_us);
  out["dropped"] = status.dropped;
  if (!status.error.empty()) out["error"] = status.error;
  return out;
}

std::expected<ordered_json, std::string> RecordingService::open_file(const fs::path& path) {
  // A file chosen in the recordings folder is one of the recent recordings.
  std::error_code ec;
  const std::string name = path.filename().string();
  // The id is kept only when the name passes is_recording_id and its folder is the recordings
  // folder. If fs::equivalent fails, it sets ec and returns false, so the file is opened without
  // an id.
  const std::string id =
      recording::is_recording_id(name) && fs::equivalent(path.parent_path(), paths_.recordings_dir, ec)
          ? name
          : std::string();
  // The file is scanned before open_mutex_ is taken, so a slow open does not block find or
  // recording_close.
  auto reader = recording::RecordingReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  ordered_json info;
  auto open = std::make_shared<OpenRecording>(std::move(*reader));
  const auto& r = open->reader;
  {
    std::lock_guard lock(open_mutex_);
    // When the limit is reached, the first entry of open_ is dropped. A read already holding its
    // shared_ptr keeps that reader alive until it ends.
    if (open_.size() >= kMaxOpenRecordings) open_.erase(open_.begin());
    const std::uint64_t handle = next_handle_++;
    open_.emplace(handle, open);
    info["handle"] = handle;
  }
  if (!id.empty()) info["id"] = id;
  info["name"] = path.filename().string();
  info["startedAt"] = ms(r.header().started_us);
  info["firstAt"] = r.min_us() ? ms(*r.min_us()) : ordered_json(nullptr);
  info["lastAt"] = r.max_us() ? ms(*r.max_us()) : ordered_json(nullptr);
  info["records"] = r.record_count();
  info["bytes"] = r.file_size();
  if (r.damage()) info["damage"] = damage_text(*r.damage());
  return info;
}

std::shared_ptr<RecordingService::OpenRecording> RecordingService::find(const json& args) {
  const auto handle = args.is_object() ? args.find("handle") : args.end();
  // The handle must be an unsigned JSON integer; anything else, or an unknown handle, gives
  // nullptr.
  if (handle == args.end() || !handle->is_number_unsigned()) return nullptr;
  std::lock_guard lock(open_mutex_);
  const auto it = open_.find(handle->get<std::uint64_t>());
  return it == open_.end() ? nullptr : it->second;
}

void RecordingService::open_from_menu() {
  // A cancelled dialog does nothing. Otherwise the file is opened on the blocking executor, and
  // the result goes out as an event, since no command is waiting for a reply.
  shell_.choose_file_to_open(kOpenDialog, [this](std::optional<std::string> path) {
    if (!path) return;
    asio::post(blocking_, [this, path = std::move(*path)] {
      const fs::path file(path);
      auto info = open_file(file);
      if (info) {
        bridge_.emit("recording:opened", *info);
      } else {
        bridge_.emit("recording:openFailed",
                     ordered_json{{"name", file.filename().string()}, {"error", info.error()}});
      }
    });
  });
}

void RecordingService::register_commands() {
  // An event with no reply: invalid entries are skipped and counted as dropped, and only the first
  // entry's reason is logged.
  bridge_.on_event("recording_append", [this](const json& payload) {
    const auto records = payload.is_object() ? payload.find("records") : payload.end();
    if (records == payload.end() || !records->is_array()) {
      std::fprintf(stderr, "veyra-recording: ignoring a recording_append without records\n");
      return;
    }
    std::size_t refused = 0;
    std::string reason;
    for (const auto& entry : *records) {
      auto record = page_record(entry);
      if (!record) {
        if (refused++ == 0) reason = record.error();
        continue;
      }
      recorder_->record(std::move(*record));
    }
    if (refused > 0) {
      recorder_->count_dropped(refused);
      std::fprintf(stderr, "veyra-recording: skipped %zu records of the page (%s)\n", refused,
                   reason.c_str());
    }
  });

  bridge_.register_command("recording_get_status", [this](const json&, bridge::Reply reply) {
    reply(status_json(recorder_->status()));
  });

  bridge_.register_command("recording_get_settings", [this](const json&, bridge::Reply reply) {
    std::lock_guard lock(settings_mutex_);
    reply(ordered_json{{"enabled", settings_.enabled}, {"budgetBytes", settings_.budget_bytes}});
  });

  bridge_.register_command("recording_set_settings", [this](const json& args, bridge::Reply reply) {
    // settings_mutex_ is held through the file write so two changes cannot interleave. The
    // recorder gets the new values only after they are saved.
    on_pool(blocking_, std::move(reply), [this, args]() -> bridge::CommandResult {
      std::lock_guard lock(settings_mutex_);
      auto changed = change_recording_settings(settings_, args);
      if (!changed) return std::unexpected(changed.error());
      if (auto saved = write_recording_settings(paths_.settings_file, *changed); !saved) {
        return std::unexpected("The recording settings could not be saved: " + saved.error());
      }
      settings_ = *changed;
      recorder_->set_budget(settings_.budget_bytes);
      recorder_->set_enabled(settings_.enabled);
      return ordered_json{{"enabled", settings_.enabled}, {"budgetBytes", settings_.budget_bytes}};
    });
  });

  bridge_.register_command("recording_list", [this](const json&, bridge::Reply reply) {
    on_pool(blocking_, std::move(reply), [this]() -> bridge::CommandResult {
      // The current recording's id is read first so that file can be marked "current". The list is
      // walked backwards, and files whose header cannot be read are left out. The display name is
      // the id without its extension.
      const auto current = recorder_->current_id();
      auto files = recording::list_recordings(paths_.recordings_dir);
      ordered_json list = ordered_json::array();
      for (auto it = files.rbegin(); it != files.rend(); ++it) {
        const auto header = recording::read_file_header(paths_.recordings_dir / it->id);
        if (!header) continue;  // not one we can open: not offered
        const std::string_view name(it->id);
        list.push_back(ordered_json{
            {"id", it->id},
            {"name", std::string(name.substr(0, name.size() - recording::kExtension.size()))},
            {"startedAt", ms(header->started_us)},
            {"bytes", it->bytes},
            {"current", current == it->id}});
      }
      return ordered_json{{"recordings", std::move(list)}};
    });
  });

  bridge_.register_command("recording_open", [this](const json& args, bridge::Reply reply) {
    // Only ids accepted by is_recording_id are joined to the recordings folder; anything else gets
    // "no such recording" at once.
    const auto id = args.is_object() ? args.find("id") : args.end();
    if (id == args.end() || !id->is_string() ||
        !recording::is_recording_id(id->get_ref<const std::string&>())) {
      reply(std::unexpected(std::string("There is no such recording.")));
      return;
    }
    on_pool(blocking_, std::move(reply), [this, id = id->get<std::string>()]() -> bridge::CommandResult {
      auto info = open_file(paths_.recordings_dir / id);
      if (!info) return std::unexpected(info.error());
      return *info;
    });
  });

  bridge_.register_command("recording_choose", [this](const json&, bridge::Reply reply) {
    shell_.choose_file_to_open(
        kOpenDialog, [this, reply = std::move(reply)](std::optional<std::string> path) mutable {
          // A cancelled dialog replies null rather than an error.
          if (!path) {
            reply(ordered_json(nullptr));
            return;
          }
          on_pool(blocking_, std::move(reply), [this, path = std::move(*path)]() -> bridge::CommandResult {
            auto info = open_file(path);
            if (!info) return std::unexpected(info.error());
            return *info;
          });
        });
  });

  bridge_.register_command("recording_read", [this](const json& args, bridge::Reply reply) {
    auto open = find(args);
    if (!open) {
      reply(std::unexpected(std::string("The recording is not open.")));
      return;
    }
    on_pool(blocking_, std::move(reply), [open, args]() -> bridge::CommandResult {
      std::size_t max_bytes = kDefaultReadBytes;
      if (const auto m = args.find("maxBytes"); m != args.end() && m->is_number()) {
        const double value = m->get<double>();
        // !(value > 1024) also catches NaN, so NaN and anything up to 1024 give 1024. Values at or
        // above kMaxReadBytes give the maximum, and 5000 stays 5000.
        max_bytes = !(value > 1024) ? 1024
                    : value >= static_cast<double>(kMaxReadBytes)
                        ? kMaxReadBytes
                        : static_cast<std::size_t>(value);
      }
      // The reader's mutex is held for the whole read, because index_at_time and read change its
      // frame cache.
      std::lock_guard lock(open->mutex);
      auto& reader = open->reader;
      std::uint64_t index = 0;
      // time takes precedence over index; with neither, reading starts at record 0.
      if (const auto t = args.find("time"); t != args.end()) {
        if (!t->is_number() || !std::isfinite(t->get<double>())) {
          return std::unexpected(std::string("time must be a number of milliseconds"));
        }
        // The clamp keeps time*1000 inside llround's range.
        const double time = std::clamp(t->get<double>(), -kMaxPageTime, kMaxPageTime);
        index = reader.index_at_time(std::llround(time * 1000.0));
      } else if (const auto i = args.find("index"); i != args.end()) {
        if (!i->is_number_unsigned()) return std::unexpected(std::string("index must be a record number"));
        index = i->get<std::uint64_t>();
      }
      ordered_json records = ordered_json::array();
      std::size_t bytes = 0;
      std::uint64_t visited = 0;
      // One record is always sent, even a large one, so the page always moves forward. After that,
      // reading stops once the estimate reaches max_bytes. With 1024 and 600-byte records, two are
      // sent (600, then 1200), and the third is refused. Records that record_json rejects still
      // count in visited, so next skips past them.
      reader.read(index, [&](const Record& record) {
        if (visited > 0 && bytes >= max_bytes) return false;
        ++visited;
        bytes += reply_size(record);
        if (auto value = record_json(record)) records.push_back(std::move(*value));
        return true;
      });
      const std::uint64_t next = index + visited;
      ordered_json out{{"index", index}, {"records", std::move(records)}};
      // next is null once no readable record is left.
      out["next"] = next < reader.record_count() ? ordered_json(next) : ordered_json(nullptr);
      if (reader.damage()) out["damage"] = damage_text(*reader.damage());
      return out;
    });
  });

  bridge_.register_command("recording_close", [this](const json& args, bridge::Reply reply) {
    const auto handle = args.is_object() ? args.find("handle") : args.end();
    if (handle != args.end() && handle->is_number_unsigned()) {
      std::lock_guard lock(open_mutex_);
      open_.erase(handle->get<std::uint64_t>());
    }
    // An unknown or missing handle still gets a null reply.
    reply(ordered_json(nullptr));
  });

  bridge_.register_command("export_save_file", [this](const json& args, bridge::Reply reply) {
    const auto name = args.is_object() ? args.find("suggested_name") : args.end();
    const auto text = args.is_object() ? args.find("text") : args.end();
    if (name == args.end() || !name->is_string() || text == args.end() || !text->is_string()) {
      reply(std::unexpected(std::string("export_save_file needs suggested_name and text")));
      return;
    }
    if (text->get_ref<const std::string&>().size() > kMaxExportBytes) {
      reply(std::unexpected(std::string("The export is larger than 64 MiB.")));
      return;
    }
    // Only a file name is suggested; the dialog decides the folder.
    std::string suggested = fs::path(name->get<std::string>()).filename().string();
    // Suggestions longer than 255 bytes are cut to 255.
    if (suggested.size() > 255) suggested.resize(255);
    shell_.choose_file_to_save(
        FileDialog{"Export CSV", "CSV files", "*.csv", suggested},
        [this, reply = std::move(reply), text = text->get<std::string>()](
            std::optional<std::string> path) mutable {
          if (!path) {
            reply(ordered_json{{"saved", false}});
            return;
          }
          on_pool(blocking_, std::move(reply),
                  [path = std::move(*path), text = std::move(text)]() -> bridge::CommandResult {
                    // The export goes straight to the chosen path, replacing any contents there,
                    // with mode 0644.
                    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                    const auto failed = [&path](int code) {
                      return std::unexpected("Cannot save " + fs::path(path).filename().string() +
                                             ": " + std::strerror(code));
                    };
                    if (fd < 0) return failed(errno);
                    std::size_t at = 0;
                    // Loops over short writes and retries on EINTR.
                    while (at < text.size()) {
                      const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
                      if (n < 0 && errno == EINTR) continue;
                      if (n < 0) {
                        const int code = errno;
                        ::close(fd);
                        return failed(code);
                      }
                      at += static_cast<std::size_t>(n);
                    }
                    // A failing close is reported as well, since an error on the written data can
                    // also show up at close.
                    if (::close(fd) != 0) return failed(errno);
                    return ordered_json{{"saved", true}, {"path", path}};
                  });
        });
  });
}

}  // namespace veyra
