#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <string>

#include "boat_model.hpp"

namespace veyra::sim {

// The online copy of one boat: every record goes to the live-data service's ingest socket as one
// JSON datagram {"boatKey", "sourceTimestamp", "records"}, `delay` after it was made, the way a
// boat's data reaches the online service later than the boat's own network. Records wait in a
// queue bounded by bytes; a full queue drops the new record. Single-threaded: every member runs on
// the io_context's thread.
class OnlineFeed {
 public:
  static constexpr std::size_t kMaxQueuedBytes = 4 << 20;

  static std::expected<std::unique_ptr<OnlineFeed>, std::string> start(
      asio::io_context& io, const asio::ip::udp::endpoint& ingest, std::string boat_key,
      std::chrono::milliseconds delay);

  void push(const BoatState& state, double source_ms);
  void stop();
  std::uint64_t sent() const { return sent_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  OnlineFeed(asio::io_context& io, const asio::ip::udp::endpoint& ingest, std::string boat_key,
             std::chrono::milliseconds delay);
  void arm();
  void send_due();

  struct Pending {
    std::chrono::steady_clock::time_point due;
    std::string datagram;
  };

  asio::ip::udp::socket socket_;
  asio::ip::udp::endpoint ingest_;
  std::string boat_key_;
  std::chrono::milliseconds delay_;
  asio::steady_timer timer_;
  std::deque<Pending> queue_;
  std::size_t queued_bytes_ = 0;
  bool armed_ = false;
  bool stopped_ = false;
  std::uint64_t sent_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace veyra::sim
