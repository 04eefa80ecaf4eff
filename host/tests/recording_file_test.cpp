/*
 * Tests the on-disk recording format through RecordingWriter and RecordingReader. Records written
 * in frames must read back exactly, from any index or from a seek by time, and damage must be
 * located at the first bad frame. Each fixture test writes session.vdrec in its own temporary
 * directory, often edits the raw bytes with bytes() and put_bytes(), then reopens the file. The
 * reader checks frame headers and checksums when it opens a file, but finds content errors only
 * when it decodes a frame.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "recording/recording_reader.hpp"
#include "recording/recording_writer.hpp"
#include "small_disk.hpp"

namespace veyra::recording {
namespace {

namespace fs = std::filesystem;

// A directory of its own per test, removed afterwards.
class RecordingFileTest : public testing::Test {
 protected:
  // A random number in the name keeps concurrent runs apart, and the destructor removes the whole
  // tree.
  RecordingFileTest() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("veyra-recording-test-" + std::to_string(random()));
    fs::create_directories(dir_);
  }
  ~RecordingFileTest() override { fs::remove_all(dir_); }

  fs::path path(const std::string& name = "session.vdrec") const { return dir_ / name; }

  // Writes `records` in frames of `per_frame` records.
  void write(const std::vector<Record>& records, std::size_t per_frame,
             std::int64_t started_us = 1'700'000'000'000'000) {
    // Every per_frame-th record ends a frame with flush(), and the final flush closes the last,
    // shorter frame. Example: 100 records at 7 per frame make 14 full frames and one frame of 2.
    // With no records, only the final flush runs.
    auto writer = RecordingWriter::create(path(), started_us);
    ASSERT_TRUE(writer) << writer.error();
    for (std::size_t i = 0; i < records.size(); ++i) {
      ASSERT_TRUE(writer->add(records[i]));
      if ((i + 1) % per_frame == 0) {
        ASSERT_TRUE(writer->flush());
      }
    }
    ASSERT_TRUE(writer->flush());
  }

  // `from` is a record index, and the callback returns true so reading continues to the end.
  static std::vector<Record> read_all(RecordingReader& reader, std::uint64_t from = 0) {
    std::vector<Record> out;
    reader.read(from, [&](const Record& r) {
      out.push_back(r);
      return true;
    });
    return out;
  }

  std::vector<std::uint8_t> bytes() const {
    std::ifstream in(path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Truncates and overwrites the session file, so a damaged copy replaces the original before the
  // file is reopened.
  void put_bytes(const std::vector<std::uint8_t>& data) const {
    std::ofstream out(path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }

  fs::path dir_;
};

// Datagrams and page records with every field in use, including empty and binary data.
std::vector<Record> sample_records(std::size_t count) {
  std::vector<Record> records;
  for (std::size_t i = 0; i < count; ++i) {
    // Records are 0.1 s apart. Online records (i % 3 == 2) are stamped 0.3 s before their slot, so
    // file order and time order differ.
    const auto t = 1'700'000'000'000'000 + static_cast<std::int64_t>(i) * 100'000;
    switch (i % 3) {
      case 0:
        records.push_back(Record{RecordKind::Udp, t, 10101, static_cast<std::uint16_t>(40000 + i),
                                 "127.0.0.1",
                                 "$IIVHW,,T,,M,6." + std::to_string(i) + ",N,,K*00\r\n"});
        break;
      case 1:
        // The explicit length of 14 keeps the embedded NUL and the 0xff byte, so binary data is
        // exercised.
        records.push_back(Record{RecordKind::Gateway, t, 0, 0, "Boat_vesper",
                                 std::string("{\"datas\":[]}\0\xff", 14)});
        break;
      default:
        records.push_back(Record{RecordKind::Online, t - 300'000, 0, 0, "Boat_halcyon", ""});
    }
  }
  return records;
}

TEST_F(RecordingFileTest, RecordsReadBackAsWrittenAcrossFrames) {
  const auto records = sample_records(100);
  write(records, 7);
  auto reader = RecordingReader::open(path());
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(reader->header().started_us, 1'700'000'000'000'000);
  EXPECT_EQ(reader->record_count(), 100u);
  EXPECT_FALSE(reader->damage());
  EXPECT_EQ(read_all(*reader), records);
  // Reading from any record number, inside or at the edge of a frame.
  for (const std::uint64_t from : {0u, 6u, 7u, 50u, 99u, 100u, 150u}) {
    const auto tail = read_all(*reader, from);
    ASSERT_EQ(tail.size(), from < 100 ? 100 - from : 0) << from;
    if (!tail.empty()) {
      EXPECT_EQ(tail.front(), records[from]);
    }
  }
  // Times out of file order (online records are 0.3 s older) bound the frames correctly.
  EXPECT_EQ(reader->min_us(), records[2].time_us);
  // Worked values: record 2 is online at base + 0.2 s − 0.3 s, earlier than record 0. Record 99 is
  // a datagram at base + 9.9 s, later than every online record.
  EXPECT_EQ(reader->max_us(), records[99].time_us);
}

TEST_F(RecordingFileTest, SeekFindsTheFirstRecordAtOrAfterATime) {
  const auto records = sample_records(60);
  write(records, 10);
  auto reader = RecordingReader::open(path());
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->index_at_time(0), 0u);
  EXPECT_EQ(reader->index_at_time(records[30].time_us), 30u);
  // Record 31 is a gateway record at base + 3.1 s. It is the first in file order whose time is at
  // least one microsecond past record 30's 3.0 s.
  EXPECT_EQ(reader->index_at_time(records[30].time_us + 1), 31u);
  // Record 59 is online at base + 5.6 s, so the maximum belongs to record 58 at 5.8 s. One
  // microsecond later matches nothing and yields the count, 60.
  EXPECT_EQ(reader->index_at_time(*reader->max_us()), 58u);  // the latest record
  EXPECT_EQ(reader->index_at_time(*reader->max_us() + 1), 60u);
}

// Twelve records at the maximum sender and data sizes all go into one frame, since 1000 per frame
// is never reached, and they must come back unchanged.
TEST_F(RecordingFileTest, LargeRecordsAreKeptWhole) {
  std::vector<Record> records;
  for (int i = 0; i < 12; ++i) {
    records.push_back(Record{RecordKind::Gateway, i, 0, 0, std::string(kMaxSenderSize, 'k'),
                             std::string(kMaxDataSize, static_cast<char>('a' + i))});
  }
  write(records, 1000);
  auto reader = RecordingReader::open(path());
  ASSERT_TRUE(reader);
  EXPECT_EQ(read_all(*reader), records);
}

// write({}, 1) performs only the final flush. min_us is empty because there is no time to bound.
TEST_F(RecordingFileTest, AnEmptyRecordingHasAHeaderAndNoRecords) {
  write({}, 1);
  auto reader = RecordingReader::open(path());
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->record_count(), 0u);
  EXPECT_FALSE(reader->min_us());
  EXPECT_FALSE(reader->damage());
  EXPECT_TRUE(read_all(*reader).empty());
}

// A crash, a full disk or a bad sector leaves a file that is whole up to some frame: every case
// reads the frames before the damage and says where it starts.
TEST_F(RecordingFileTest, DamageStopsReadingAtTheLastWholeFrame) {
  // The frame walk starts at kHeaderSize and advances by each frame header plus its compressed
  // payload, collecting the offset of every frame.
  const auto records = sample_records(30);
  write(records, 10);  // three frames of ten records
  const auto whole = bytes();
  // Offsets of the frames, from the whole file.
  std::vector<std::size_t> frames;
  for (std::size_t at = kHeaderSize; at < whole.size();) {
    frames.push_back(at);
    auto header = decode_frame_header(std::span(whole).subspan(at));
    ASSERT_TRUE(header);
    at += kFrameHeaderSize + header->compressed_size;
  }
  ASSERT_EQ(frames.size(), 3u);

  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::size_t readable;
    std::string reason;
  };
  // Each case damages a copy of the file and states how many records stay readable and which
  // reason the reader gives. readable / 10 selects the frame where damage starts: 20 gives
  // frames[2], and 10 gives frames[1].
  const std::vector<Case> cases = {
      {"torn in the last frame's payload",
       [](auto& b) { b.resize(b.size() - 5); }, 20, "the file ends within a frame"},
      {"torn in the last frame's header",
       [&](auto& b) { b.resize(frames[2] + 10); }, 20, "the file ends within a frame"},
      {"a flipped bit in the second frame's payload",
       [&](auto& b) { b[frames[1] + kFrameHeaderSize + 3] ^= 0x10; }, 10, "checksum mismatch"},
      {"a flipped bit in the second frame's record count",
       [&](auto& b) { b[frames[1] + 12] ^= 0x01; }, 10, "checksum mismatch"},
      {"zeros over the third frame (a hole left by a crash)",
       [&](auto& b) { std::fill(b.begin() + frames[2], b.end(), 0); }, 20,
       "no frame starts there"},
      {"a size beyond the bounds",
       [&](auto& b) { b[frames[1] + 7] = 0x7f; }, 10, "a frame header is out of bounds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto damaged = whole;
    c.damage(damaged);
    put_bytes(damaged);
    auto reader = RecordingReader::open(path());
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_TRUE(reader->damage());
    EXPECT_EQ(reader->damage()->reason, c.reason);
    // The damage offset is the start of the first failing frame, and last_good_us is the time of
    // the last readable record.
    EXPECT_EQ(reader->damage()->offset, frames[c.readable / 10]);
    EXPECT_EQ(reader->damage()->last_good_us, records[c.readable - 1].time_us);
    EXPECT_EQ(reader->record_count(), c.readable);
    EXPECT_EQ(read_all(*reader),
              std::vector<Record>(records.begin(), records.begin() + static_cast<long>(c.readable)));
  }
}

// A frame whose checksum holds but whose content is wrong (a faulty writer, or a file made to
// look right) stops reading when it is decoded.
TEST_F(RecordingFileTest, AFrameThatDoesNotDecodeStopsReadingThere) {
  const auto records = sample_records(20);
  write(records, 10);
  auto b = bytes();
  // The second frame follows the file header, the first frame's header and its compressed payload.
  const std::size_t second = [&] {
    auto header = decode_frame_header(std::span(b).subspan(kHeaderSize));
    return kHeaderSize + kFrameHeaderSize + header->compressed_size;
  }();
  auto header = *decode_frame_header(std::span(b).subspan(second));
  header.record_count += 1;  // one record more than the frame holds
  // The checksum is recomputed over the altered header and the unchanged payload, so the frame
  // passes the check at open and fails only when decoded.
  header.crc = frame_crc(header, std::span(b).subspan(second + kFrameHeaderSize,
                                                       header.compressed_size));
  const auto head = encode_frame_header(header);
  std::copy(head.begin(), head.end(), b.begin() + static_cast<long>(second));
  put_bytes(b);

  auto reader = RecordingReader::open(path());
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->damage());  // found only when decoded
  const auto read = read_all(*reader);
  // Only the first frame's ten records come back, and once the decode fails, damage() and
  // record_count reflect the second frame.
  EXPECT_EQ(read, std::vector<Record>(records.begin(), records.begin() + 10));
  ASSERT_TRUE(reader->damage());
  EXPECT_EQ(reader->damage()->offset, second);
  EXPECT_EQ(reader->damage()->reason, "a record runs past its frame");
  EXPECT_EQ(reader->record_count(), 10u);
}

TEST_F(RecordingFileTest, FilesThatAreNoReadableRecordingAreRefusedWithAReason) {
  write(sample_records(3), 10);
  const auto whole = bytes();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> content;
    std::string error;
  };
  auto newer = whole;
  newer[8] = 2;  // version 2, whatever follows
  auto broken = whole;
  // This flipped byte lies past the version byte, so the error is a damaged header rather than an
  // unknown format.
  broken[14] ^= 0xff;
  const std::vector<Case> cases = {
      {"empty", {}, "This file is not a Veyra Duvu recording."},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "This file is not a Veyra Duvu recording."},
      {"newer version", newer,
       "This recording was made by a newer version of Veyra Duvu (format 2); this version reads "
       "format 1 and older. Update to open it."},
      {"damaged header", broken, "The recording's header is damaged."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_bytes(c.content);
    auto reader = RecordingReader::open(path());
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), c.error);
  }
  // Neither a directory nor a missing file opens. Only the failure is checked here, not its text.
  EXPECT_FALSE(RecordingReader::open(dir_));  // a directory
  EXPECT_FALSE(RecordingReader::open(path("missing.vdrec")));
}

// create refuses an existing path and leaves its content untouched.
TEST_F(RecordingFileTest, TheWriterNeverReplacesAFile) {
  put_bytes({1, 2, 3});
  EXPECT_FALSE(RecordingWriter::create(path(), 0));
  EXPECT_EQ(bytes(), (std::vector<std::uint8_t>{1, 2, 3}));
}

// A 64 KiB filesystem holds only a few 8000-byte frames. The writer must report disk_full after at
// least one and fewer than ten successful flushes. The size on disk must equal file_size(), so no
// partial frame remains.
TEST(RecordingWriter, ADiskFullWriteLeavesAReadableFileAndSaysSo) {
  const int status = testing_support::run_on_small_disk(64 * 1024, [](const fs::path& dir) {
    auto writer = RecordingWriter::create(dir / "full.vdrec", 0);
    if (!writer) return 1;
    // Random bytes do not compress: each flush writes about 8 KiB, until the disk is full.
    std::mt19937 random(7);
    int flushed = 0;
    for (int i = 0; i < 100; ++i) {
      std::string data(8000, '\0');
      for (auto& c : data) c = static_cast<char>(random());
      if (!writer->add(Record{RecordKind::Udp, i, 1, 2, "127.0.0.1", data})) return 2;
      if (!writer->flush()) break;
      ++flushed;
    }
    if (!writer->disk_full() || flushed == 0 || flushed >= 10) return 3;
    // What reached the disk is whole frames only, each with its record.
    if (fs::file_size(dir / "full.vdrec") != writer->file_size()) return 4;
    auto reader = RecordingReader::open(dir / "full.vdrec");
    if (!reader || reader->damage()) return 5;
    // There is one record per frame, so the reader's count equals the number of successful
    // flushes.
    return reader->record_count() == static_cast<std::uint64_t>(flushed) ? 0 : 6;
  });
  if (status == testing_support::kSmallDiskUnavailable) GTEST_SKIP() << "no mount namespace";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace veyra::recording
