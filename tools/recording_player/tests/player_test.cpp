/*
 * Checks the player in two ways: a table of command lines run through parse_options, and an
 * end-to-end run of the built player program. The end-to-end test writes a recording with
 * RecordingWriter, binds two loopback UDP sockets on free ports and spawns the player with a port
 * map pointing at them. Only after the player exits does it read what arrived, comparing the
 * datagrams, their order and the elapsed time. It finally checks the exit statuses for a missing
 * file and a bad option.
 */
#include "player.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "recording/recording_writer.hpp"

// posix_spawn takes the environment explicitly; passing environ gives the child the test's own.
extern char** environ;

namespace veyra::player {
namespace {

namespace fs = std::filesystem;
using asio::ip::udp;
using recording::Record;
using recording::RecordKind;

TEST(PlayerOptions, CommandLinesAndTheirErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {{"a.vdrec"}, ""},
      {{"a.vdrec", "--to", "::1", "--port", "10101=20101", "--port", "10102=20102", "--speed", "60"}, ""},
      {{}, "no recording given"},
      {{"a.vdrec", "b.vdrec"}, "one recording at a time"},
      {{"a.vdrec", "--speed"}, "--speed needs a value"},
      {{"a.vdrec", "--speed", "0"}, "--speed '0' is not a number in (0, 10000]"},
      {{"a.vdrec", "--speed", "fast"}, "--speed 'fast' is not a number in (0, 10000]"},
      {{"a.vdrec", "--port", "10101"}, "--port takes RECORDED=TARGET"},
      {{"a.vdrec", "--port", "10101=70000"}, "--port: '70000' is not a port (1-65535)"},
      {{"a.vdrec", "--port", "1=2", "--port", "1=3"}, "--port 1 is mapped twice"},
      {{"a.vdrec", "--to", "example.org"}, "--to 'example.org' is not an IP address"},
      {{"a.vdrec", "--loop"}, "unknown option --loop"},
  };
  for (const auto& c : cases) {
    const auto options = parse_options(c.args);
    // Accepted lines compare as an empty error, and the argument count helps tell failing cases
    // apart.
    EXPECT_EQ(options ? "" : options.error(), c.error) << c.args.size();
  }
  // Re-parses the full command line to check that each value landed in the right field, with both
  // --port mappings kept.
  const auto full = parse_options(cases[1].args);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->to, "::1");
  EXPECT_EQ(full->speed, 60);
  EXPECT_EQ(full->ports, (std::map<std::uint16_t, std::uint16_t>{{10101, 20101}, {10102, 20102}}));
}

// Binding to port 0 lets the system choose a free port; the probe closes on return, leaving the
// number for the test to bind.
std::uint16_t free_port() {
  asio::io_context io;
  udp::socket probe(io, udp::endpoint(udp::v4(), 0));
  return probe.local_endpoint().port();
}

// Runs the player program and returns its exit status.
int run_player(const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {VEYRA_RECORDING_PLAYER};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // posix_spawn wants mutable char pointers. These point into argv_text, which must stay alive
  // until the spawn has returned.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, VEYRA_RECORDING_PLAYER, nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A spawn failure or a child ended by a signal both give -1, which matches no exit status the
  // tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Receives datagrams on a socket of its own until `count` arrived or a second passed quietly.
std::vector<std::string> receive(udp::socket& socket, std::size_t count) {
  std::vector<std::string> got;
  // Non-blocking reads let the loop notice its deadline; would_block means nothing is queued yet.
  socket.non_blocking(true);
  auto quiet_since = std::chrono::steady_clock::now();
  // Gives up once five seconds pass without a new datagram, so a missing datagram fails the
  // comparison instead of hanging the test.
  while (got.size() < count && std::chrono::steady_clock::now() - quiet_since < std::chrono::seconds(5)) {
    char buffer[9000];
    udp::endpoint from;
    asio::error_code ec;
    const std::size_t n = socket.receive_from(asio::buffer(buffer), from, 0, ec);
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    got.emplace_back(buffer, n);
    quiet_since = std::chrono::steady_clock::now();
  }
  return got;
}

TEST(Player, SendsTheDatagramsOfMappedPortsInOrderAtTheChosenSpeed) {
  std::random_device random;
  // A random suffix keeps concurrent runs from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("veyra-player-" + std::to_string(random()));
  fs::create_directories(dir);
  const fs::path file = dir / "session.vdrec";
  // Two boats over 2 s of recording, a third port that is not mapped, and a page record.
  std::vector<std::string> boat_a, boat_b;
  {
    auto writer = recording::RecordingWriter::create(file, 0);
    ASSERT_TRUE(writer);
    const std::int64_t t0 = 1'765'846'329'000'000;
    for (int i = 0; i < 100; ++i) {
      const std::int64_t t = t0 + i * 20'000;  // 50 Hz
      boat_a.push_back("$IIVHW,,T,,M," + std::to_string(i) + ",N,,K*00\r\n");
      // Boat b's payloads contain a NUL byte, so the test also shows that binary data passes
      // through unchanged.
      boat_b.push_back(std::string("#") + std::to_string(i) + std::string(1, '\0') + "bin");
      ASSERT_TRUE(writer->add(Record{RecordKind::Udp, t, 10101, 5000, "10.0.0.1", boat_a.back()}));
      ASSERT_TRUE(writer->add(Record{RecordKind::Udp, t + 1, 10102, 5001, "10.0.0.2", boat_b.back()}));
      // Port 10103 is left out of the map and must reach neither socket; the Gateway record is not
      // UDP and is never sent.
      ASSERT_TRUE(writer->add(Record{RecordKind::Udp, t + 2, 10103, 5002, "10.0.0.3", "other"}));
      ASSERT_TRUE(writer->add(Record{RecordKind::Gateway, t, 0, 0, "Boat_vesper", "{}"}));
      if (i % 10 == 9) {
        ASSERT_TRUE(writer->flush());
      }
    }
    ASSERT_TRUE(writer->flush());
  }

  asio::io_context io;
  const std::uint16_t port_a = free_port();
  const std::uint16_t port_b = free_port();
  udp::socket socket_a(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_a));
  udp::socket socket_b(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_b));
  // The player runs to completion before the test reads anything, so each socket's 1 MiB receive
  // buffer has to hold all 100 of its datagrams.
  socket_a.set_option(asio::socket_base::receive_buffer_size(1 << 20));
  socket_b.set_option(asio::socket_base::receive_buffer_size(1 << 20));

  const auto started = std::chrono::steady_clock::now();
  // At --speed 10, the 1.98 s between the first and last mapped records become at least 0.198 s of
  // run time.
  ASSERT_EQ(run_player({file.string(), "--port", "10101=" + std::to_string(port_a), "--port",
                        "10102=" + std::to_string(port_b), "--speed", "10"}),
            0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Comparing whole vectors checks both that every datagram arrived and that they arrived in the
  // recorded order.
  EXPECT_EQ(receive(socket_a, boat_a.size()), boat_a);
  EXPECT_EQ(receive(socket_b, boat_b.size()), boat_b);
  // 1.98 s of recording at 10x: the player never runs ahead of the pace.
  EXPECT_GE(seconds, 0.198);

  // A missing file makes play fail, giving status 1.
  EXPECT_EQ(run_player({(dir / "missing.vdrec").string()}), 1);
  // '-1' is taken as the value of --speed and rejected by the range check, giving the usage status
  // 2.
  EXPECT_EQ(run_player({file.string(), "--speed", "-1"}), 2);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace veyra::player
