// veyra-simulator: simulated boats sending instrument data. See --help.
#include <asio.hpp>
#include <functional>
#include <iostream>
#include <string_view>
#include <vector>

#include "options.hpp"
#include "simulator.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = veyra::sim::parse_options(args);
  if (!options) {
    std::cerr << "veyra-simulator: error: " << options.error() << "\nTry 'veyra-simulator --help'.\n";
    // Exit status 2 marks a command-line error, 1 a start or runtime failure.
    return 2;
  }
  if (options->help) {
    std::cout << veyra::sim::usage();
    return 0;
  }
  try {
    // A concurrency hint of 1: io.run on this thread is the only one running handlers.
    asio::io_context io(1);
    veyra::sim::Simulator simulator(io, *options, std::cout);
    if (auto started = simulator.start(); !started) {
      std::cerr << "veyra-simulator: error: " << started.error() << "\n";
      return 1;
    }
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](asio::error_code ec, int) {
      if (!ec) simulator.stop();
    });
    // Once the simulator has stopped nothing but the signal wait is left: end it too.
    asio::steady_timer watcher(io);
    // Polls every 50 ms. After a stop, the pending signal wait would keep io.run from returning,
    // so cancelling it lets run end. The lambda re-arms itself through the captured reference to
    // watch.
    std::function<void()> watch = [&] {
      watcher.expires_after(std::chrono::milliseconds(50));
      watcher.async_wait([&](asio::error_code ec) {
        if (ec) return;
        if (simulator.stopped()) {
          signals.cancel();
          return;
        }
        watch();
      });
    };
    watch();
    io.run();
  } catch (const std::exception& e) {
    std::cerr << "veyra-simulator: error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
