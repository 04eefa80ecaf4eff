/*
 * Creates a new recording file, writes its header, then gathers encoded records in an uncompressed
 * buffer and writes each buffer out as one zstd frame. Each frame header carries the compressed
 * and raw sizes, the record count, the time range and a checksum. add cuts oversized fields,
 * flushes before a record would push the buffer past kMaxFrameRawSize, and flushes again once the
 * buffer reaches kFrameTargetRawSize. flush compresses, checksums and writes the frame with one
 * write_all call. file_size_ counts only whole frames that reached the file, so a failed write
 * truncates the file back to it.
 */
#include "recording/recording_writer.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace veyra::recording {

namespace {

// Fast enough for tens of thousands of datagrams a second on one core, and NMEA-like text
// still shrinks several times.
constexpr int kCompressionLevel = 3;

std::string errno_text(int code) { return std::strerror(code); }

}  // namespace

void RecordingWriter::ZstdFree::operator()(ZSTD_CCtx* ctx) const noexcept { ZSTD_freeCCtx(ctx); }

RecordingWriter::RecordingWriter(int fd, std::unique_ptr<ZSTD_CCtx, ZstdFree> zstd)
    : fd_(fd), zstd_(std::move(zstd)) {}

RecordingWriter::RecordingWriter(RecordingWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      zstd_(std::move(other.zstd_)),
      raw_(std::move(other.raw_)),
      compressed_(std::move(other.compressed_)),
      count_(other.count_),
      min_us_(other.min_us_),
      max_us_(other.max_us_),
      file_size_(other.file_size_),
      disk_full_(other.disk_full_) {}

// The fd taken from `other` is replaced by -1, so only this writer closes it. This writer's own fd
// is closed first so it does not leak.
RecordingWriter& RecordingWriter::operator=(RecordingWriter&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    zstd_ = std::move(other.zstd_);
    raw_ = std::move(other.raw_);
    compressed_ = std::move(other.compressed_);
    count_ = other.count_;
    min_us_ = other.min_us_;
    max_us_ = other.max_us_;
    file_size_ = other.file_size_;
    disk_full_ = other.disk_full_;
  }
  return *this;
}

RecordingWriter::~RecordingWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<RecordingWriter> RecordingWriter::create(const std::filesystem::path& path,
                                                std::int64_t started_us) {
  std::unique_ptr<ZSTD_CCtx, ZstdFree> zstd(ZSTD_createCCtx());
  if (!zstd) return std::unexpected(std::string("cannot set up compression"));
  ZSTD_CCtx_setParameter(zstd.get(), ZSTD_c_compressionLevel, kCompressionLevel);
  // O_EXCL makes create fail on an existing path instead of overwriting it, and O_NOFOLLOW refuses
  // a symlink as the last path component.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected("cannot create " + path.string() + ": " + errno_text(errno));
  RecordingWriter writer(fd, std::move(zstd));
  const auto header = encode_header(FileHeader{kFormatVersion, started_us});
  // If the header write fails, the new file is removed so no file without a header is left behind.
  if (auto ok = writer.write_all(header.data(), header.size()); !ok) {
    ::unlink(path.c_str());
    return std::unexpected(ok.error());
  }
  // file_size_ starts at the header's size; a failed first frame truncates the file back to here.
  writer.file_size_ = header.size();
  return writer;
}

Result<void> RecordingWriter::add(Record record) {
  if (record.sender.size() > kMaxSenderSize) record.sender.resize(kMaxSenderSize);
  if (record.data.size() > kMaxDataSize) record.data.resize(kMaxDataSize);
  // Flushing before appending keeps a frame's raw bytes within kMaxFrameRawSize; if that flush
  // fails, this record is not added.
  if (raw_.size() + record.encoded_size() > kMaxFrameRawSize) {
    if (auto ok = flush(); !ok) return ok;
  }
  // count_ is 0 only for the first record after a flush, so that record sets both time bounds.
  if (count_ == 0) {
    min_us_ = max_us_ = record.time_us;
  } else {
    min_us_ = std::min(min_us_, record.time_us);
    max_us_ = std::max(max_us_, record.time_us);
  }
  encode_record(record, raw_);
  ++count_;
  // With 256 KiB as the target, records are appended until raw_ holds at least 262144 bytes, and
  // then the frame is written.
  if (raw_.size() >= kFrameTargetRawSize) return flush();
  return {};
}

Result<void> RecordingWriter::flush() {
  if (count_ == 0) return {};
  // The buffer reserves kFrameHeaderSize bytes at the front for the header, plus zstd's worst-case
  // compressed size, so compression cannot run out of room.
  const std::size_t bound = ZSTD_compressBound(raw_.size());
  compressed_.resize(kFrameHeaderSize + bound);
  const std::size_t size = ZSTD_compress2(zstd_.get(), compressed_.data() + kFrameHeaderSize,
                                          bound, raw_.data(), raw_.size());
  FrameHeader header{.compressed_size = 0,
                     .raw_size = static_cast<std::uint32_t>(raw_.size()),
                     .record_count = count_,
                     .min_us = min_us_,
                     .max_us = max_us_,
                     .crc = 0};
  // raw_ and count_ are cleared before the result is checked, so the frame's records are dropped
  // on success and on failure alike.
  raw_.clear();
  count_ = 0;
  if (ZSTD_isError(size)) {
    return std::unexpected(std::string("compression failed: ") + ZSTD_getErrorName(size));
  }
  // compressed_size is set before frame_crc sees the header, so the checksum is taken with the
  // final size.
  header.compressed_size = static_cast<std::uint32_t>(size);
  header.crc = frame_crc(header, std::span(compressed_.data() + kFrameHeaderSize, size));
  const auto head = encode_frame_header(header);
  // The encoded header fills the space reserved at the front, so header and payload go out in the
  // single write below.
  std::copy(head.begin(), head.end(), compressed_.begin());
  // One write per frame, so a reader of a live file rarely meets half a frame.
  if (auto ok = write_all(compressed_.data(), kFrameHeaderSize + size); !ok) {
    // Keep the file readable: cut off whatever part of the frame reached the disk.
    if (::ftruncate(fd_, static_cast<off_t>(file_size_)) == 0) {
      ::lseek(fd_, static_cast<off_t>(file_size_), SEEK_SET);
    }
    return ok;
  }
  // The size grows only after the whole frame is written, so it always marks the end of the last
  // complete frame.
  file_size_ += kFrameHeaderSize + size;
  return {};
}

// Loops because write may take fewer bytes than asked. EINTR is retried; ENOSPC or EDQUOT also set
// disk_full_ before the error text is returned.
Result<void> RecordingWriter::write_all(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT) disk_full_ = true;
      return std::unexpected(errno_text(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace veyra::recording
