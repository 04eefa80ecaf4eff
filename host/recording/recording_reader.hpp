#pragma once
// Reads a recording file (see recording_format.hpp). Opening checks the header and every
// frame's bounds and checksum, and keeps an index of the frames; records are decompressed when
// read. Reading stops at the first damaged frame and says where. Used by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "recording/recording_format.hpp"

typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace veyra::recording {

/// Where reading a file stops before its end, and why.
struct Damage {
  std::uint64_t offset = 0;                 // byte offset of the first unreadable frame
  std::optional<std::int64_t> last_good_us;  // latest record time before it, if any
  std::string reason;
};

/// Reads only the header of a recording file (for listing recordings without scanning them).
Result<FileHeader> read_file_header(const std::filesystem::path& path);

class RecordingReader {
 public:
  /// Opens a recording. Errors: the file cannot be opened, it is not a recording, its header is
  /// damaged, or a newer version made it (see decode_header).
  static Result<RecordingReader> open(const std::filesystem::path& path);
  /// The same for an open descriptor, which the reader takes over.
  static Result<RecordingReader> open_fd(int fd);

  RecordingReader(RecordingReader&&) noexcept;
  RecordingReader& operator=(RecordingReader&&) noexcept;
  ~RecordingReader();

  const FileHeader& header() const { return header_; }
  /// Readable records (those before any damage).
  std::uint64_t record_count() const { return record_count_; }
  /// Earliest and latest record times; empty without records.
  std::optional<std::int64_t> min_us() const;
  std::optional<std::int64_t> max_us() const;
  /// Bytes of the file when it was opened.
  std::uint64_t file_size() const { return file_size_; }
  /// Set when reading stops before the end of the file: at opening, or later when a frame whose
  /// checksum held turns out not to decode.
  const std::optional<Damage>& damage() const { return damage_; }

  /// The number of the first record, in file order, whose time is at or after `time_us`;
  /// record_count() when there is none.
  std::uint64_t index_at_time(std::int64_t time_us);

  /// Calls `visit` with the records from number `index` on, in file order, until it returns
  /// false or the readable records end.
  void read(std::uint64_t index, const std::function<bool(const Record&)>& visit);

 private:
  struct ZstdFree {
    void operator()(ZSTD_DCtx* ctx) const noexcept;
  };
  struct Frame {
    std::uint64_t offset = 0;  // of its header
    FrameHeader header;
    std::uint64_t first_index = 0;
  };

  explicit RecordingReader(int fd);
  Result<void> scan();
  // The records of frame `i`, decoded once and kept until another frame is asked for. On a
  // frame that does not decode, the readable part ends before it (damage_ is set).
  const std::vector<Record>* frame_records(std::size_t i);
  void stop_at(std::size_t frame, std::string reason);
  bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t size) const;

  int fd_ = -1;
  std::unique_ptr<ZSTD_DCtx, ZstdFree> zstd_;
  FileHeader header_;
  std::vector<Frame> frames_;
  std::uint64_t record_count_ = 0;
  std::uint64_t file_size_ = 0;
  std::optional<Damage> damage_;
  std::size_t cached_frame_ = SIZE_MAX;
  std::vector<Record> cached_records_;
};

}  // namespace veyra::recording
