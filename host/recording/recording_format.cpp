/*
 * Encodes and decodes the fixed-layout parts of a recording: the file header, frame headers and
 * the records inside a decompressed frame, plus the CRC-32 that guards them and the mapping
 * between record kinds and their names. Every integer passes through put and get, which write and
 * read little-endian bytes one at a time whatever the host's byte order. Decoders check magic,
 * version, checksum and every size against the format limits before copying anything, and report
 * each problem as text in a Result. The frame checksum, which also covers the payload, is computed
 * separately by frame_crc.
 */
#include "recording/recording_format.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace veyra::recording {

namespace {

// Built at compile time: entry i is byte i run through eight shift-and-xor steps of the reflected
// CRC-32.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr auto kCrcTable = make_crc_table();

// Byte i is the value shifted right by 8*i, low byte first; signed values go through their
// unsigned type so the shifts are defined. For example a u16 0x1234 is stored as 34 12.
template <class T>
void put(std::uint8_t* out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out[i] = static_cast<std::uint8_t>(static_cast<std::make_unsigned_t<T>>(value) >> (8 * i));
  }
}

// Assembling in the unsigned type and converting back restores negative i64 times.
template <class T>
T get(const std::uint8_t* in) {
  std::make_unsigned_t<T> value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<std::make_unsigned_t<T>>(in[i]) << (8 * i);
  }
  return static_cast<T>(value);
}

template <class T>
void append(std::vector<std::uint8_t>& out, T value) {
  std::uint8_t bytes[sizeof(T)];
  put(bytes, value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

}  // namespace

// Truncates toward zero to whole seconds and formats with gmtime_r, so the text is UTC. If the
// text would not fit in 64 bytes, strftime returns 0 and the result is empty.
std::string format_utc(std::int64_t time_us, const char* format) {
  const std::time_t seconds = static_cast<std::time_t>(time_us / 1'000'000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, format, &tm);
  return std::string(text, length);
}

// Each enumerator has a name; "unknown" comes only from a value outside them, such as a cast byte.
std::string_view kind_name(RecordKind kind) {
  switch (kind) {
    case RecordKind::Udp:
      return "udp";
    case RecordKind::Gateway:
      return "gateway";
    case RecordKind::Online:
      return "online";
    case RecordKind::Config:
      return "config";
  }
  return "unknown";
}

// Matching through kind_name keeps both directions on one list of names; kind is written only on a
// match.
bool kind_from_name(std::string_view name, RecordKind& kind) {
  for (const RecordKind k :
       {RecordKind::Udp, RecordKind::Gateway, RecordKind::Online, RecordKind::Config}) {
    if (kind_name(k) == name) {
      kind = k;
      return true;
    }
  }
  return false;
}

// The inversions on entry and exit make the function chainable: passing an earlier result as crc
// continues over concatenated bytes, as frame_crc does.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  crc = ~crc;
  for (const std::uint8_t byte : bytes) crc = kCrcTable[(crc ^ byte) & 0xffu] ^ (crc >> 8);
  return ~crc;
}

// The zero-initialised array leaves every byte from 20 up to the crc at zero; the crc at offset 28
// covers bytes 0 to 27.
std::array<std::uint8_t, kHeaderSize> encode_header(const FileHeader& header) {
  std::array<std::uint8_t, kHeaderSize> out{};
  std::memcpy(out.data(), kFileMagic.data(), kFileMagic.size());
  put(out.data() + 8, header.version);
  put(out.data() + 12, header.started_us);
  put(out.data() + 20, std::uint32_t{0});
  put(out.data() + 28, crc32(std::span(out.data(), 28)));
  return out;
}

// Checks run in order: magic, then version, then crc; a span shorter than kHeaderSize counts as
// not a recording, and version 0 counts as damage.
Result<FileHeader> decode_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize ||
      !std::equal(kFileMagic.begin(), kFileMagic.end(), bytes.begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    return std::unexpected(std::string("This file is not a Veyra Duvu recording."));
  }
  FileHeader header;
  header.version = get<std::uint32_t>(bytes.data() + 8);
  // The version comes before the crc: a newer format may lay out the rest differently.
  if (header.version > kFormatVersion) {
    return std::unexpected("This recording was made by a newer version of Veyra Duvu (format " +
                           std::to_string(header.version) + "); this version reads format " +
                           std::to_string(kFormatVersion) + " and older. Update to open it.");
  }
  if (header.version == 0 || get<std::uint32_t>(bytes.data() + 28) != crc32(bytes.first(28))) {
    return std::unexpected(std::string("The recording's header is damaged."));
  }
  header.started_us = get<std::int64_t>(bytes.data() + 12);
  return header;
}

// The crc field is written as given, so frame_crc can encode a header and hash only its first 32
// bytes.
std::array<std::uint8_t, kFrameHeaderSize> encode_frame_header(const FrameHeader& header) {
  std::array<std::uint8_t, kFrameHeaderSize> out{};
  std::memcpy(out.data(), kFrameMagic.data(), kFrameMagic.size());
  put(out.data() + 4, header.compressed_size);
  put(out.data() + 8, header.raw_size);
  put(out.data() + 12, header.record_count);
  put(out.data() + 16, header.min_us);
  put(out.data() + 24, header.max_us);
  put(out.data() + 32, header.crc);
  return out;
}

// Besides the hard limits, more records than raw_size / kMinRecordSize cannot fit and are
// rejected; for example raw_size 36 allows at most 2 records of 18 bytes.
Result<FrameHeader> decode_frame_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kFrameHeaderSize) return std::unexpected(std::string("the file ends early"));
  if (!std::equal(kFrameMagic.begin(), kFrameMagic.end(), bytes.begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    return std::unexpected(std::string("no frame starts there"));
  }
  FrameHeader header;
  header.compressed_size = get<std::uint32_t>(bytes.data() + 4);
  header.raw_size = get<std::uint32_t>(bytes.data() + 8);
  header.record_count = get<std::uint32_t>(bytes.data() + 12);
  header.min_us = get<std::int64_t>(bytes.data() + 16);
  header.max_us = get<std::int64_t>(bytes.data() + 24);
  header.crc = get<std::uint32_t>(bytes.data() + 32);
  if (header.compressed_size == 0 || header.compressed_size > kMaxFrameCompressedSize ||
      header.raw_size > kMaxFrameRawSize || header.record_count == 0 ||
      header.record_count > header.raw_size / kMinRecordSize || header.min_us > header.max_us) {
    return std::unexpected(std::string("a frame header is out of bounds"));
  }
  return header;
}

// The header's own crc field lies outside the hashed 32 bytes, so its value does not affect the
// result.
std::uint32_t frame_crc(const FrameHeader& header, std::span<const std::uint8_t> compressed) {
  const auto bytes = encode_frame_header(header);
  return crc32(compressed, crc32(std::span(bytes.data(), 32)));
}

// Sender and data lengths are stored by truncating casts to one byte and a u32, which is why the
// size limits are a precondition. A sender of 8 bytes with 100 data bytes encodes to 18 + 8 + 100
// = 126 bytes, matching encoded_size().
void encode_record(const Record& record, std::vector<std::uint8_t>& out) {
  out.push_back(static_cast<std::uint8_t>(record.kind));
  append(out, record.time_us);
  append(out, record.port);
  append(out, record.sender_port);
  out.push_back(static_cast<std::uint8_t>(record.sender.size()));
  out.insert(out.end(), record.sender.begin(), record.sender.end());
  append(out, static_cast<std::uint32_t>(record.data.size()));
  out.insert(out.end(), record.data.begin(), record.data.end());
}

// Advances a cursor at through raw, checking before each read that enough bytes remain, so no
// field is read past raw. The reserve is capped by what raw can hold, so a large count alone
// cannot force a large allocation.
Result<std::vector<Record>> decode_records(std::span<const std::uint8_t> raw, std::uint32_t count) {
  std::vector<Record> records;
  records.reserve(std::min<std::size_t>(count, raw.size() / kMinRecordSize));
  std::size_t at = 0;
  const auto bad = [](const char* what) { return std::unexpected(std::string(what)); };
  for (std::uint32_t i = 0; i < count; ++i) {
    // raw.size() - at cannot underflow, since at never passes raw.size().
    if (raw.size() - at < kMinRecordSize) return bad("a record runs past its frame");
    const std::uint8_t* p = raw.data() + at;
    Record record;
    const std::uint8_t kind = p[0];
    // Only the four kinds 1 to 4 are accepted.
    if (kind < 1 || kind > 4) return bad("a record has an unknown kind");
    record.kind = static_cast<RecordKind>(kind);
    record.time_us = get<std::int64_t>(p + 1);
    record.port = get<std::uint16_t>(p + 9);
    record.sender_port = get<std::uint16_t>(p + 11);
    const std::size_t sender_size = p[13];
    at += 14;
    // The sender bytes and the 4-byte data length must both fit before either is read.
    if (raw.size() - at < sender_size + 4) return bad("a record runs past its frame");
    record.sender.assign(reinterpret_cast<const char*>(raw.data() + at), sender_size);
    at += sender_size;
    const std::uint32_t data_size = get<std::uint32_t>(raw.data() + at);
    at += 4;
    if (data_size > kMaxDataSize || raw.size() - at < data_size) {
      return bad("a record runs past its frame");
    }
    record.data.assign(reinterpret_cast<const char*>(raw.data() + at), data_size);
    at += data_size;
    records.push_back(std::move(record));
  }
  // Bytes left after count records mean the frame's contents disagree with its header.
  if (at != raw.size()) return bad("a frame holds more than its records");
  return records;
}

}  // namespace veyra::recording
