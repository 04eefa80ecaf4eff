/*
 * Reads a recording without loading it whole: opening scans every frame header once, checks each
 * frame's crc against its payload, and keeps the frames' offsets, time bounds and the index of
 * their first record. Records are then decompressed on demand a frame at a time through
 * frame_records, which caches the last decoded frame so reading forward decodes each frame once. A
 * damaged or cut-off tail is not an error: the scan stops at the first bad frame and damage_
 * records where and why. A frame that later fails to read, decompress or decode is dropped
 * together with every frame after it, and damage_ is updated the same way.
 */
#include "recording/recording_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace veyra::recording {

// A short or failed read passes a short span, which decode_header reports as not a recording.
Result<FileHeader> read_file_header(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected("Cannot open " + path.filename().string() + ": " + std::strerror(errno));
  }
  std::uint8_t bytes[kHeaderSize];
  const ssize_t n = ::pread(fd, bytes, kHeaderSize, 0);
  ::close(fd);
  return decode_header(std::span(bytes, n > 0 ? static_cast<std::size_t>(n) : 0));
}

void RecordingReader::ZstdFree::operator()(ZSTD_DCtx* ctx) const noexcept { ZSTD_freeDCtx(ctx); }

// A failed ZSTD_createDCtx leaves zstd_ empty for open_fd to report; the reader owns fd from here
// and its destructor closes it even when opening fails.
RecordingReader::RecordingReader(int fd) : fd_(fd), zstd_(ZSTD_createDCtx()) {}

// The source is left with -1 and no cached frame, so its destructor closes nothing and it cannot
// hand out a stale cache.
RecordingReader::RecordingReader(RecordingReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      zstd_(std::move(other.zstd_)),
      header_(other.header_),
      frames_(std::move(other.frames_)),
      record_count_(other.record_count_),
      file_size_(other.file_size_),
      damage_(std::move(other.damage_)),
      cached_frame_(std::exchange(other.cached_frame_, SIZE_MAX)),
      cached_records_(std::move(other.cached_records_)) {}

// The descriptor this reader held is closed before it takes over the other's.
RecordingReader& RecordingReader::operator=(RecordingReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    zstd_ = std::move(other.zstd_);
    header_ = other.header_;
    frames_ = std::move(other.frames_);
    record_count_ = other.record_count_;
    file_size_ = other.file_size_;
    damage_ = std::move(other.damage_);
    cached_frame_ = std::exchange(other.cached_frame_, SIZE_MAX);
    cached_records_ = std::move(other.cached_records_);
  }
  return *this;
}

RecordingReader::~RecordingReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<RecordingReader> RecordingReader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected("Cannot open " + path.filename().string() + ": " + std::strerror(errno));
  }
  return open_fd(fd);
}

// Only regular files are accepted; the size taken from fstat bounds the scan, so bytes appended
// afterwards are not seen.
Result<RecordingReader> RecordingReader::open_fd(int fd) {
  RecordingReader reader(fd);
  if (!reader.zstd_) return std::unexpected(std::string("cannot set up decompression"));
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(std::string("This is not a recording file."));
  }
  reader.file_size_ = static_cast<std::uint64_t>(info.st_size);
  if (auto ok = reader.scan(); !ok) return std::unexpected(ok.error());
  return reader;
}

// Retries on EINTR and continues after short reads; end of file or any other error gives false.
// pread uses no shared file position, so reads at different offsets do not disturb each other.
bool RecordingReader::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t size) const {
  while (size > 0) {
    const ssize_t n = ::pread(fd_, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Only a bad file header fails the open; frame problems end the scan with the frames found valid
// so far.
Result<void> RecordingReader::scan() {
  std::uint8_t head[kHeaderSize];
  if (file_size_ < kHeaderSize || !read_at(0, head, kHeaderSize)) {
    return std::unexpected(std::string("This file is not a Veyra Duvu recording."));
  }
  auto header = decode_header(head);
  if (!header) return std::unexpected(header.error());
  header_ = *header;

  std::uint64_t offset = kHeaderSize;
  std::vector<std::uint8_t> payload;
  // Damage records the offset of the first rejected frame and the latest time among the frames
  // kept.
  const auto stop = [&](std::string reason) {
    damage_ = Damage{offset, max_us(), std::move(reason)};
  };
  while (offset < file_size_) {
    std::uint8_t bytes[kFrameHeaderSize];
    if (file_size_ - offset < kFrameHeaderSize || !read_at(offset, bytes, kFrameHeaderSize)) {
      stop("the file ends within a frame");
      break;
    }
    auto frame = decode_frame_header(bytes);
    if (!frame) {
      stop(frame.error());
      break;
    }
    // Subtracting in this order cannot underflow, because offset plus the frame header size is
    // already known to be within the file.
    if (file_size_ - offset - kFrameHeaderSize < frame->compressed_size) {
      stop("the file ends within a frame");
      break;
    }
    payload.resize(frame->compressed_size);
    if (!read_at(offset + kFrameHeaderSize, payload.data(), payload.size())) {
      stop("the file could not be read");
      break;
    }
    if (frame_crc(*frame, payload) != frame->crc) {
      stop("checksum mismatch");
      break;
    }
    // first_index is the running count: frames of 5 and 3 records get first indexes 0 and 5, and
    // record_count_ ends at 8.
    frames_.push_back(Frame{offset, *frame, record_count_});
    record_count_ += frame->record_count;
    offset += kFrameHeaderSize + frame->compressed_size;
  }
  return {};
}

// Records are not strictly in time order, so the bounds come from every frame rather than the
// first and last.
std::optional<std::int64_t> RecordingReader::min_us() const {
  if (frames_.empty()) return std::nullopt;
  std::int64_t value = frames_.front().header.min_us;
  for (const auto& frame : frames_) value = std::min(value, frame.header.min_us);
  return value;
}

std::optional<std::int64_t> RecordingReader::max_us() const {
  if (frames_.empty()) return std::nullopt;
  std::int64_t value = frames_.front().header.max_us;
  for (const auto& frame : frames_) value = std::max(value, frame.header.max_us);
  return value;
}

// Drops frame and all after it, recomputes the record count from the last kept frame, and clears
// the cache, which may hold a removed frame.
void RecordingReader::stop_at(std::size_t frame, std::string reason) {
  const std::uint64_t offset = frames_[frame].offset;
  frames_.resize(frame);
  record_count_ = frame == 0 ? 0 : frames_.back().first_index + frames_.back().header.record_count;
  damage_ = Damage{offset, max_us(), std::move(reason)};
  cached_frame_ = SIZE_MAX;
  cached_records_.clear();
}

// The returned pointer stays valid only until the next call that loads another frame. raw is sized
// from the header, already capped at kMaxFrameRawSize, and decompression must fill it exactly.
const std::vector<Record>* RecordingReader::frame_records(std::size_t i) {
  if (i == cached_frame_) return &cached_records_;
  const Frame& frame = frames_[i];
  std::vector<std::uint8_t> compressed(frame.header.compressed_size);
  std::vector<std::uint8_t> raw(frame.header.raw_size);
  if (!read_at(frame.offset + kFrameHeaderSize, compressed.data(), compressed.size())) {
    stop_at(i, "the file could not be read");
    return nullptr;
  }
  const std::size_t size =
      ZSTD_decompressDCtx(zstd_.get(), raw.data(), raw.size(), compressed.data(), compressed.size());
  if (ZSTD_isError(size) || size != raw.size()) {
    stop_at(i, "a frame does not decompress");
    return nullptr;
  }
  auto records = decode_records(raw, frame.header.record_count);
  if (!records) {
    stop_at(i, records.error());
    return nullptr;
  }
  cached_frame_ = i;
  cached_records_ = std::move(*records);
  return &cached_records_;
}

// Returns the index of the first record, in file order, whose time is at or after time_us, looking
// only in frames whose max_us reaches it. record_count_ comes back when there is none, and also
// when a frame cannot be loaded, which cuts the file at that frame.
std::uint64_t RecordingReader::index_at_time(std::int64_t time_us) {
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    if (frames_[i].header.max_us < time_us) continue;
    const std::uint64_t first = frames_[i].first_index;
    const auto* records = frame_records(i);
    if (!records) break;
    for (std::size_t k = 0; k < records->size(); ++k) {
      if ((*records)[k].time_us >= time_us) return first + k;
    }
  }
  return record_count_;
}

// Calls visit from index onward across frame boundaries until visit returns false, the records
// end, or a frame fails to load and cuts the file there.
void RecordingReader::read(std::uint64_t index,
                           const std::function<bool(const Record&)>& visit) {
  // The frame holding `index`: the last one whose first index is not past it.
  auto it = std::upper_bound(frames_.begin(), frames_.end(), index,
                             [](std::uint64_t i, const Frame& f) { return i < f.first_index; });
  // With no frames nothing is visited; an index at or past the last record lands in the last frame
  // past its end and visits nothing.
  if (it == frames_.begin()) return;
  std::size_t i = static_cast<std::size_t>(it - frames_.begin()) - 1;
  for (; i < frames_.size(); ++i) {
    const std::uint64_t first = frames_[i].first_index;
    const auto* records = frame_records(i);
    if (!records) return;
    for (std::size_t k = index > first ? index - first : 0; k < records->size(); ++k) {
      if (!visit((*records)[k])) return;
    }
  }
}

}  // namespace veyra::recording
