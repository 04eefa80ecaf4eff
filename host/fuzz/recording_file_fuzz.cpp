// Fuzzes the recording reader with arbitrary file contents: opening, reading every record and
// seeking must end with records or a reason, never a crash, and never allocate past the bounds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "recording/recording_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("recording", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  auto reader = veyra::recording::RecordingReader::open_fd(fd);
  if (!reader) {
    if (reader.error().empty()) std::abort();
    return 0;
  }
  std::uint64_t count = 0;
  reader->read(0, [&](const veyra::recording::Record& record) {
    if (record.data.size() > veyra::recording::kMaxDataSize) std::abort();
    ++count;
    return true;
  });
  // Reading may only have found damage, never more records than the index holds.
  if (count != reader->record_count()) std::abort();
  if (reader->damage() && reader->damage()->reason.empty()) std::abort();
  if (const auto min = reader->min_us()) {
    if (reader->index_at_time(*min) > reader->record_count()) std::abort();
  }
  return 0;
}
