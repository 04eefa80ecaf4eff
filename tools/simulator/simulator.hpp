#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "boat_model.hpp"
#include "gateway_server.hpp"
#include "options.hpp"

namespace veyra::sim {

// Runs the boats of the options on one io_context: advances the shared wind and every boat, sends
// each boat's datagrams at its rate (in bursts when the rate is above the timer's resolution) and
// broadcasts its gateway messages. Stops after --duration, after --count datagrams per boat, or on
// stop(). Single-threaded: every member runs on the io_context's thread.
class Simulator {
 public:
  Simulator(asio::io_context& io, Options options, std::ostream& log);
  ~Simulator();

  // Opens the sockets and servers and starts the timers; fails on an unresolvable host or a
  // WebSocket port that cannot be bound.
  std::expected<void, std::string> start();
  void stop();
  bool stopped() const { return stopped_; }

  std::uint64_t sent(std::size_t boat) const;
  std::uint64_t total_sent() const;
  // The bound port of a boat's gateway server (useful with ws=0 in tests), 0 when none.
  std::uint16_t websocket_port(std::size_t boat) const;

 private:
  struct Boat;
  void tick(std::size_t index);
  void send_one(Boat& boat, double due_s);  // due_s: the datagram's slot in simulated seconds
  static double across_offset(std::size_t index);
  static double speed_factor(std::size_t index);
  void print_stats();
  double now_s() const;          // wall-clock seconds since the start
  double simulated_s() const;    // simulated seconds since the start (--speed)
  double source_ms_at(double simulated) const;  // a datagram's time (ms since the epoch)

  asio::io_context& io_;
  Options options_;
  std::ostream& log_;
  WindField wind_;
  std::vector<std::unique_ptr<Boat>> boats_;
  asio::steady_timer duration_timer_;
  asio::steady_timer stats_timer_;
  std::chrono::steady_clock::time_point start_;
  double start_epoch_ms_ = 0;
  std::uint64_t last_stats_total_ = 0;
  bool stopped_ = false;
};

}  // namespace veyra::sim
