#pragma once
// The recording file format: one file per application session, append-only.
//
//   file    = header frame*
//   header  = "VEYRAREC" u32 version  i64 started_us  u32 reserved(0)  u32 crc      (32 bytes)
//   frame   = "VDFR" u32 compressed_size u32 raw_size u32 record_count
//             i64 min_us i64 max_us u32 crc  compressed[compressed_size]         (36 + n bytes)
//   raw     = record{record_count}   (the zstd-decompressed frame, raw_size bytes)
//   record  = u8 kind  i64 time_us  u16 port  u16 sender_port
//             u8 sender_size sender[sender_size]  u32 data_size data[data_size]
//
// Integers are little-endian; times are microseconds since the Unix epoch. A header's crc covers
// its first 28 bytes; a frame's crc covers its first 32 bytes and the compressed bytes, so a
// reader stops at the last whole frame of a file that was cut short. Records are in the order
// they reached the writer, which is not strictly their time order (min_us/max_us bound a frame).
// Nothing read from a file is trusted: every size is checked against the bounds below before
// anything is allocated or read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veyra::recording {

template <class T>
using Result = std::expected<T, std::string>;

inline constexpr std::array<char, 8> kFileMagic = {'V', 'E', 'Y', 'R', 'A', 'R', 'E', 'C'};
inline constexpr std::array<char, 4> kFrameMagic = {'V', 'D', 'F', 'R'};
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kFrameHeaderSize = 36;
/// File name extension of recordings.
inline constexpr std::string_view kExtension = ".vdrec";

/// Largest decompressed frame a reader accepts; writers close a frame well before this.
inline constexpr std::uint32_t kMaxFrameRawSize = 8 * 1024 * 1024;
/// Largest compressed frame a reader accepts (zstd's bound for kMaxFrameRawSize fits).
inline constexpr std::uint32_t kMaxFrameCompressedSize = kMaxFrameRawSize + 64 * 1024;
/// Largest payload of one record: a datagram, or one message handed in by the page.
inline constexpr std::uint32_t kMaxDataSize = 1024 * 1024;
inline constexpr std::size_t kMaxSenderSize = 255;
/// Bytes of a record with an empty sender and no data.
inline constexpr std::size_t kMinRecordSize = 1 + 8 + 2 + 2 + 1 + 4;

enum class RecordKind : std::uint8_t {
  Udp = 1,      // a datagram: port = local port, sender = source address, sender_port
  Gateway = 2,  // a gateway message handed in by the page: sender = boat key, data = text
  Online = 3,   // online records handed in by the page: sender = boat key, data = JSON text
  Config = 4,   // the page's boat setup when it starts and changes: data = JSON text
};

/// Name of a kind as the page sees it ("udp", "gateway", "online", "config").
std::string_view kind_name(RecordKind kind);
/// The kind of a name; false for any other text.
bool kind_from_name(std::string_view name, RecordKind& kind);

struct Record {
  RecordKind kind = RecordKind::Udp;
  std::int64_t time_us = 0;
  std::uint16_t port = 0;
  std::uint16_t sender_port = 0;
  std::string sender;
  std::string data;

  /// Bytes the record takes in a frame's raw data.
  std::size_t encoded_size() const { return kMinRecordSize + sender.size() + data.size(); }
  bool operator==(const Record&) const = default;
};

/// CRC-32 (IEEE 802.3), continuing from `crc` (0 to start).
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

struct FileHeader {
  std::uint32_t version = kFormatVersion;
  std::int64_t started_us = 0;
};

std::array<std::uint8_t, kHeaderSize> encode_header(const FileHeader& header);
/// Reads a file header; the error says why the bytes are not a readable recording (not one at
/// all, damaged, or made by a newer version).
Result<FileHeader> decode_header(std::span<const std::uint8_t> bytes);

struct FrameHeader {
  std::uint32_t compressed_size = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t record_count = 0;
  std::int64_t min_us = 0;
  std::int64_t max_us = 0;
  std::uint32_t crc = 0;
};

std::array<std::uint8_t, kFrameHeaderSize> encode_frame_header(const FrameHeader& header);
/// Reads a frame header and checks its bounds (not the crc, which also covers the payload).
Result<FrameHeader> decode_frame_header(std::span<const std::uint8_t> bytes);
/// The crc a frame header must carry for these header fields and compressed bytes.
std::uint32_t frame_crc(const FrameHeader& header, std::span<const std::uint8_t> compressed);

/// A time in microseconds since the epoch, as UTC text in a strftime `format`.
std::string format_utc(std::int64_t time_us, const char* format);

/// Appends a record's encoding. The record must respect kMaxSenderSize and kMaxDataSize.
void encode_record(const Record& record, std::vector<std::uint8_t>& out);
/// Reads exactly `count` records that fill `raw`; an error when they do not.
Result<std::vector<Record>> decode_records(std::span<const std::uint8_t> raw, std::uint32_t count);

}  // namespace veyra::recording
