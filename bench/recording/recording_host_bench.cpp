// Recording cost in the host and opening/seeking a recorded hour.
//
// 1. A child process sends 10,000 datagrams/s (NMEA-like sentences of three boats on three
//    ports) to the host's real UDP listeners for a while, once without and once with the
//    recorder tapping them. Figures: the host process's CPU (share of one core) in both runs,
//    their difference (the recorder's cost), bytes on disk per datagram, datagrams dropped.
// 2. A synthetic hour of three boats (10 Hz, five sentences each) is written, then opened
//    (header, every frame's checksum, the index) and sought: index at a random time plus one
//    1 MiB chunk from there, as "recording_read" does.
// Figures go to artifacts/bench/recording-host.json (bench/lib/figures.ts format).
// Usage: veyra_recording_bench [seconds per run, default 10]

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "recording/recorder.hpp"
#include "recording/recording_reader.hpp"
#include "recording/recording_writer.hpp"
#include "runtime.hpp"
#include "udp_listener.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using veyra::recording::Record;
using veyra::recording::RecordKind;

// Sets both the sender's pacing and the "sent" count in the report labels; kBoats gives one port
// per boat.
constexpr int kRate = 10'000;
constexpr int kBoats = 3;

// Every figure reported so far; each report rewrites the whole file from this array.
json g_figures = json::array();

void report(const std::string& name, double value, const std::string& unit,
            std::optional<double> at_most = std::nullopt) {
  json figure{{"name", name}, {"value", value}, {"unit", unit}};
  // "atMost" is written only when a limit is given, e.g. 0 for dropped datagrams.
  if (at_most) figure["atMost"] = *at_most;
  g_figures.push_back(figure);
  std::printf("%-60s %12.3f %s\n", name.c_str(), value, unit.c_str());
  const char* root = std::getenv("VEYRA_ROOT");
  const fs::path dir = fs::path(root ? root : ".") / "artifacts" / "bench";
  fs::create_directories(dir);
  // Rewritten after each figure, so the file already holds every figure reached if a later step
  // stops the run.
  std::ofstream(dir / "recording-host.json")
      << json{{"benchmark", "recording-host"}, {"figures", g_figures}}.dump(2) << "\n";
}

// One boat's sentence at step `i`: changing numbers, as instruments send them.
std::string sentence(int boat, long i) {
  char text[128];
  // Speed swings between 4.5 and 7.5; heading rises 0.05 per step and is offset 30 per boat, e.g.
  // boat 1 at step 100 gives 180 + 5 + 30 = 215.
  const double speed = 6 + std::sin(i * 0.01 + boat) * 1.5;
  const double heading = std::fmod(180 + i * 0.05 + boat * 30, 360);
  // Steps rotate through five sentence kinds, so each boat sends every kind once per five of its
  // steps.
  switch (i % 5) {
    case 0:
      std::snprintf(text, sizeof text, "$IIVHW,%.1f,T,%.1f,M,%.2f,N,%.2f,K*00\r\n", heading,
                    heading - 2, speed, speed * 1.852);
      break;
    case 1:
      std::snprintf(text, sizeof text, "$IIMWV,%.1f,R,%.1f,N,A*00\r\n", std::fmod(heading + 40, 360),
                    12 + std::cos(i * 0.02) * 3);
      break;
    case 2:
      std::snprintf(text, sizeof text, "$IIHDG,%.1f,,,2.1,E*00\r\n", heading);
      break;
    case 3:
      std::snprintf(text, sizeof text,
                    "$GPRMC,1203%02ld.%02ld,A,5950.%04ld,N,02445.%04ld,E,%.1f,%.1f,161226,,,A*00\r\n",
                    (i / 100) % 60, i % 100, (i * 7 + boat * 100) % 10000,
                    (i * 3 + boat * 50) % 10000, speed, heading);
      break;
    default:
      std::snprintf(text, sizeof text, "$IIMTW,%.1f,C*00\r\n", 14.5 + boat * 0.1);
  }
  return text;
}

// Sends kRate datagrams/s for `seconds` to the boats' ports; runs in a child process.
[[noreturn]] void send_datagrams(const std::vector<std::uint16_t>& ports, double seconds) {
  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
  const auto address = asio::ip::make_address_v4("127.0.0.1");
  const auto start = Clock::now();
  // At the default 10 s this is 100,000 datagrams in all.
  const long total = std::lround(kRate * seconds);
  for (long i = 0; i < total; ++i) {
    // Paced in steps of 1 ms (10 datagrams each at 10,000/s).
    if (i % (kRate / 1000) == 0) {
      // Sleeping until an absolute time from the start keeps lateness from adding up: the tenth
      // datagram waits until 1,000 µs after the start.
      std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / kRate));
    }
    // Datagrams go to the boats in turn, so each boat's step advances once per three datagrams.
    const int boat = static_cast<int>(i % kBoats);
    const std::string text = sentence(boat, i / kBoats);
    asio::error_code ec;
    // The error code form means a failed send is skipped instead of throwing.
    socket.send_to(asio::buffer(text), asio::ip::udp::endpoint(address, ports[boat]), 0, ec);
  }
  // Ends the forked child at once, without running the destructors or exit handlers it shares with
  // the parent's copy of the program.
  std::_Exit(0);
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // User plus system time of every thread in this process; RUSAGE_SELF leaves out the forked
  // sender.
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::udp::socket probe(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
  // Binds to port 0 so the system picks a free port, which is read back and released when the
  // probe closes.
  return probe.local_endpoint().port();
}

struct RunResult {
  // Process CPU time over wall time, so 0.25 means a quarter of one core and several busy threads
  // can push it past 1.
  double cpu_share = 0;  // of one core
  std::uint64_t received = 0;
  std::uint64_t recorded_bytes = 0;
  std::uint64_t dropped = 0;
};

// Receives a timed flood with the host's listeners, recording it when `dir` is given.
RunResult run_listeners(double seconds, const std::optional<fs::path>& dir) {
  veyra::Runtime runtime;
  std::atomic<std::uint64_t> received{0};
  std::unique_ptr<veyra::recording::Recorder> recorder;
  if (dir) {
    // Frames every second as in the application, with a 2 GiB budget (2 << 30) and wall-clock
    // microseconds as the time source.
    recorder = std::make_unique<veyra::recording::Recorder>(
        veyra::recording::RecorderOptions{
            .dir = *dir,
            .enabled = true,
            .budget_bytes = 2ull << 30,
            .max_queued_bytes = veyra::recording::kMaxQueuedBytes,
            .frame_interval = std::chrono::milliseconds(1000),
            .now_us =
                [] {
                  return std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                      .count();
                }},
        nullptr);
  }
  // The first callback discards its text, the second writes each line to stderr, and the third
  // only counts the payloads it is given.
  veyra::udp::ListenerIo io{[](std::string_view) {}, [](std::string_view line) {
                              std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
                            },
                            [&](std::string, std::uint16_t) -> std::expected<void, std::string> {
                              // Relaxed ordering is enough: the count is read only after the
                              // sender has exited and the listeners have drained.
                              received.fetch_add(1, std::memory_order_relaxed);
                              return {};
                            }};
  if (recorder) {
    // As RecordingService::record_datagram does.
    io.tap = [&](std::span<const std::uint8_t> bytes, const asio::ip::udp::endpoint& sender,
                 std::uint16_t port, std::chrono::system_clock::time_point at) {
      // Converting the time and copying the bytes for each datagram happens on the listener path,
      // so it is part of the measured recording cost.
      recorder->record(Record{
          RecordKind::Udp,
          std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count(),
          port, sender.port(), sender.address().to_string(),
          std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())});
    };
  }
  veyra::udp::PortSetHandler handler(runtime.io(), std::move(io));
  std::vector<std::uint16_t> ports;
  for (int b = 0; b < kBoats; ++b) ports.push_back(free_port());
  handler.set_ports(json{{"ports", ports}});
  // This wait comes before the CPU snapshot, so binding the sockets is left out of the measured
  // span.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // sockets bound

  const double cpu_before = cpu_seconds();
  const auto wall_before = Clock::now();
  const pid_t child = fork();
  // The child sends and exits and never returns here; the parent goes on to wait for it.
  if (child == 0) send_datagrams(ports, seconds);
  int status = 0;
  waitpid(child, &status, 0);
  // Let the listeners take what is still in the sockets.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RunResult result;
  // Syncing before the time is read puts the final write to disk inside the recorded run's CPU
  // figure.
  if (recorder) recorder->sync();
  // For example, 2.5 s of CPU over 10.5 s of wall time gives 0.238, reported as 23.8 %.
  result.cpu_share = (cpu_seconds() - cpu_before) /
                     std::chrono::duration<double>(Clock::now() - wall_before).count();
  result.received = received.load();
  if (recorder) {
    const auto s = recorder->status();
    result.dropped = s.dropped;
    result.recorded_bytes = s.bytes;
  }
  // An empty port list closes the listeners before the runtime is destroyed.
  handler.set_ports(json{{"ports", json::array()}});
  return result;
}

void recording_cost(double seconds, const fs::path& dir) {
  // The two runs happen one after the other in this process, and the run without the recorder goes
  // first.
  const auto plain = run_listeners(seconds, std::nullopt);
  const auto recorded = run_listeners(seconds, dir);
  const std::string load = " at 10,000 datagrams/s";
  report("host CPU without recording" + load, plain.cpu_share * 100, "% of a core");
  report("host CPU with recording" + load, recorded.cpu_share * 100, "% of a core");
  // The recorder's cost is the difference of the two shares, so it also carries the variation
  // between runs.
  report("recorder's CPU" + load, (recorded.cpu_share - plain.cpu_share) * 100, "% of a core");
  report("datagrams received with recording (of " + std::to_string(std::lround(kRate * seconds)) +
             " sent)",
         static_cast<double>(recorded.received), "datagrams");
  // NAN instead of dividing by zero when no datagram arrived.
  report("bytes on disk per datagram (NMEA, ~40 bytes each)",
         recorded.received ? static_cast<double>(recorded.recorded_bytes) / recorded.received : NAN,
         "bytes");
  report("datagrams dropped by the recorder" + load, static_cast<double>(recorded.dropped),
         "datagrams", 0);
}

void open_and_seek(const fs::path& dir) {
  const fs::path file = dir / "hour.vdrec";
  const std::int64_t t0 = 1'765'846'329'000'000;
  // 36,000 steps × 3 boats × 5 sentences gives 540,000 records.
  constexpr long kSteps = 3600L * 10;  // 10 Hz for an hour
  {
    auto writer = veyra::recording::RecordingWriter::create(file, t0);
    if (!writer) {
      std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), writer.error().c_str());
      return;
    }
    for (long step = 0; step < kSteps; ++step) {
      for (int boat = 0; boat < kBoats; ++boat) {
        for (int s = 0; s < 5; ++s) {
          // A step is 100 ms, a boat 1 ms and a sentence 0.1 ms: step 2, boat 1, sentence 3 lands
          // at t0 + 201,300 µs.
          const std::int64_t t = t0 + step * 100'000 + boat * 1000 + s * 100;
          (void)writer->add(Record{RecordKind::Udp, t, static_cast<std::uint16_t>(10101 + boat),
                                   50000, "192.168.1.20", sentence(boat, step * 5 + s)});
        }
      }
      // Frames as the recorder writes them: one per second of recording.
      if (step % 10 == 9) (void)writer->flush();
    }
    (void)writer->flush();
  }
  const auto size = fs::file_size(file);
  // Reported in decimal megabytes (10^6 bytes).
  report("1 h recording, 3 boats x 10 Hz x 5 sentences: size", size / 1e6, "MB");

  const auto open_start = Clock::now();
  auto reader = veyra::recording::RecordingReader::open(file);
  const double open_ms = std::chrono::duration<double, std::milli>(Clock::now() - open_start).count();
  if (!reader) {
    std::fprintf(stderr, "cannot open: %s\n", reader.error().c_str());
    return;
  }
  report("open a 1 h recording (checksums and index)", open_ms, "ms");

  // A fixed seed picks the same 50 seek times on every run, so the figures can be compared.
  std::mt19937 random(11);
  std::vector<double> seeks;
  for (int i = 0; i < 50; ++i) {
    // A microsecond offset anywhere within the hour (3.6 × 10^9 µs).
    const std::int64_t at = t0 + static_cast<std::int64_t>(random() % (3600ull * 1'000'000));
    const auto start = Clock::now();
    const auto index = reader->index_at_time(at);
    std::size_t bytes = 0;
    reader->read(index, [&](const Record& r) {
      // Estimated bytes per record: a 40-byte sentence counts 53 + 96 = 149, so the chunk ends
      // after about 7,000 records; the callback returns false once the estimate reaches 1 MiB.
      bytes += r.data.size() * 4 / 3 + 96;
      return bytes < 1024 * 1024;
    });
    seeks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(seeks.begin(), seeks.end());
  // With 50 sorted timings, index 25 is taken as the median.
  report("seek in a 1 h recording and read 1 MiB from there, median", seeks[seeks.size() / 2], "ms");
  report("seek in a 1 h recording and read 1 MiB from there, max", seeks.back(), "ms");

  const auto read_start = Clock::now();
  std::uint64_t records = 0;
  // Returning true for every record decodes the file from its first record to its end.
  reader->read(0, [&](const Record&) {
    ++records;
    return true;
  });
  report("decode every record of a 1 h recording (" + std::to_string(records) + " records)",
         std::chrono::duration<double, std::milli>(Clock::now() - read_start).count(), "ms");
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument parses as 0; the negated test also rejects NaN.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: veyra_recording_bench [seconds per run]\n");
    return 2;
  }
  // The process id in the name keeps runs at the same time from sharing a directory.
  const fs::path dir =
      fs::temp_directory_path() / ("veyra-recording-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Recordings go in their own subdirectory; the synthetic hour is written beside it.
  recording_cost(seconds, dir / "recordings");
  open_and_seek(dir);
  fs::remove_all(dir);
  return 0;
}
