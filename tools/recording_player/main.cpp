// veyra-recording-player: sends a recording's datagrams over UDP (see player.hpp).
#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "player.hpp"

namespace {
// Written from the SIGINT and SIGTERM handlers and read by play before each record, so an
// interrupt ends playback with the usual summary instead of killing the process.
std::atomic<bool> stop_requested{false};
}

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto options = veyra::player::parse_options(args);
  if (!options) {
    std::cerr << "veyra-recording-player: " << options.error() << "\n" << veyra::player::kUsage;
    // Exit status 2 means a bad command line, 1 a recording that could not be played, and 0
    // success.
    return 2;
  }
  std::signal(SIGINT, [](int) { stop_requested = true; });
  std::signal(SIGTERM, [](int) { stop_requested = true; });
  auto played = veyra::player::play(*options, std::cout, stop_requested);
  if (!played) {
    std::cerr << "veyra-recording-player: " << played.error() << "\n";
    return 1;
  }
  return 0;
}
