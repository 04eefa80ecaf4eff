#pragma once
// Plays a recording's datagrams back over UDP: each datagram goes to the port the port map
// gives for the port it arrived on, at the recorded pace divided by the speed. So a recording
// can feed another instance of the application, or other software.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <span>
#include <string>

namespace veyra::player {

inline constexpr double kMaxSpeed = 10'000;

struct PlayerOptions {
  std::filesystem::path file;
  std::string to = "127.0.0.1";               // address the datagrams are sent to
  std::map<std::uint16_t, std::uint16_t> ports;  // recorded port -> target; empty: keep ports
  double speed = 1;                              // 1 = the recorded pace
};

/// Reads the command line (without the program name); the error is a one-line usage message.
std::expected<PlayerOptions, std::string> parse_options(std::span<const std::string> args);

inline constexpr std::string_view kUsage =
    "usage: veyra-recording-player FILE [--to ADDRESS] [--port RECORDED=TARGET]... [--speed N]\n"
    "  Sends the recording's UDP datagrams to ADDRESS (default 127.0.0.1). With --port, only\n"
    "  datagrams of the mapped ports are sent, each to its target port; without, every datagram\n"
    "  goes to the port it arrived on. --speed 10 plays ten times faster (default 1).\n";

struct PlayStats {
  std::uint64_t sent = 0;
  std::uint64_t skipped = 0;  // datagrams of ports the map does not name
  double seconds = 0;
};

/// Plays the file; `out` gets one line per damage note and a summary at the end. Stops early
/// when `stop` becomes true. The error says why the file cannot be played.
std::expected<PlayStats, std::string> play(const PlayerOptions& options, std::ostream& out,
                                           const std::atomic<bool>& stop);

}  // namespace veyra::player
