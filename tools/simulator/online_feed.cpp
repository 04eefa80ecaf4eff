/*
 * Delays each record by a fixed time before sending it as one UDP datagram to the ingest endpoint.
 * push encodes the record, stamps it with now plus delay and appends it. Because the delay is
 * constant, due times rise along the queue, so one timer set for the front's due time is enough.
 * When it fires, send_due sends every record now due and arm sets the timer for the next one,
 * until the queue empties or stop is called.
 */
#include "online_feed.hpp"

#include "encoders.hpp"

namespace veyra::sim {

OnlineFeed::OnlineFeed(asio::io_context& io, const asio::ip::udp::endpoint& ingest,
                       std::string boat_key, std::chrono::milliseconds delay)
    : socket_(io), ingest_(ingest), boat_key_(std::move(boat_key)), delay_(delay), timer_(io) {}

std::expected<std::unique_ptr<OnlineFeed>, std::string> OnlineFeed::start(
    asio::io_context& io, const asio::ip::udp::endpoint& ingest, std::string boat_key,
    std::chrono::milliseconds delay) {
  // new instead of make_unique, because the constructor is private.
  std::unique_ptr<OnlineFeed> feed(new OnlineFeed(io, ingest, std::move(boat_key), delay));
  asio::error_code ec;
  feed->socket_.open(ingest.protocol(), ec);
  if (ec) return std::unexpected("online ingest socket: " + ec.message());
  return feed;
}

void OnlineFeed::push(const BoatState& state, double source_ms) {
  if (stopped_) return;
  std::string datagram = encode_online_record(state, source_ms, boat_key_);
  if (queued_bytes_ + datagram.size() > kMaxQueuedBytes) {
    ++dropped_;
    return;
  }
  queued_bytes_ += datagram.size();
  queue_.push_back({std::chrono::steady_clock::now() + delay_, std::move(datagram)});
  if (!armed_) arm();
}

void OnlineFeed::arm() {
  if (queue_.empty() || stopped_) return;
  armed_ = true;
  timer_.expires_at(queue_.front().due);
  timer_.async_wait([this](asio::error_code ec) {
    armed_ = false;
    if (ec) return;
    send_due();
    arm();
  });
}

void OnlineFeed::send_due() {
  auto now = std::chrono::steady_clock::now();
  while (!queue_.empty() && queue_.front().due <= now) {
    Pending& next = queue_.front();
    asio::error_code ec;
    // Nobody listening (the service is down) is not fatal: the record is lost, as it would be for
    // a boat whose gateway cannot reach the service.
    socket_.send_to(asio::buffer(next.datagram), ingest_, 0, ec);
    if (!ec) ++sent_;
    // The byte count drops whether or not the send succeeded, so a failing socket never fills the
    // queue.
    queued_bytes_ -= next.datagram.size();
    queue_.pop_front();
  }
}

void OnlineFeed::stop() {
  stopped_ = true;
  timer_.cancel();
  asio::error_code ignored;
  socket_.close(ignored);
}

}  // namespace veyra::sim
