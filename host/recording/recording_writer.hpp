#pragma once
// Appends records to a new recording file in zstd-compressed frames (see recording_format.hpp).
// Used by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "recording/recording_format.hpp"

typedef struct ZSTD_CCtx_s ZSTD_CCtx;

namespace veyra::recording {

/// Raw bytes after which the open frame is written out.
inline constexpr std::size_t kFrameTargetRawSize = 256 * 1024;

class RecordingWriter {
 public:
  /// Creates `path` (never replacing an existing file; mode 0600) and writes the header.
  static Result<RecordingWriter> create(const std::filesystem::path& path, std::int64_t started_us);

  RecordingWriter(RecordingWriter&&) noexcept;
  RecordingWriter& operator=(RecordingWriter&&) noexcept;
  /// Closes the file; records of the open frame that were not flushed are lost.
  ~RecordingWriter();

  /// Adds a record to the open frame, writing the frame out once it reaches
  /// kFrameTargetRawSize. A sender or data over the format's bounds is cut to them.
  Result<void> add(Record record);
  /// Writes the open frame, if it holds any record. After a failed write the file is cut back
  /// to its last whole frame, and the frame's records are gone.
  Result<void> flush();

  /// True after a write failed because the disk (or the user's quota) is full.
  bool disk_full() const { return disk_full_; }
  /// Bytes in the file: the header and every frame written.
  std::uint64_t file_size() const { return file_size_; }
  std::size_t pending_raw_size() const { return raw_.size(); }

 private:
  struct ZstdFree {
    void operator()(ZSTD_CCtx* ctx) const noexcept;
  };

  RecordingWriter(int fd, std::unique_ptr<ZSTD_CCtx, ZstdFree> zstd);
  Result<void> write_all(const std::uint8_t* data, std::size_t size);

  int fd_ = -1;
  std::unique_ptr<ZSTD_CCtx, ZstdFree> zstd_;
  std::vector<std::uint8_t> raw_;         // records of the open frame
  std::vector<std::uint8_t> compressed_;  // frame header and compressed bytes, reused
  std::uint32_t count_ = 0;
  std::int64_t min_us_ = 0;
  std::int64_t max_us_ = 0;
  std::uint64_t file_size_ = 0;
  bool disk_full_ = false;
};

}  // namespace veyra::recording
