#pragma once

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <set>
#include <string>

namespace veyra::sim {

class GatewaySession;

// A gateway's WebSocket data stream: accepts clients on one TCP port (any path) and sends every
// broadcast message to each of them as a text frame. Runs on one io_context thread; every member
// is called from that thread.
class GatewayServer : public std::enable_shared_from_this<GatewayServer> {
 public:
  static std::expected<std::shared_ptr<GatewayServer>, std::string> start(asio::io_context& io,
                                                                          const std::string& address,
                                                                          std::uint16_t port);
  GatewayServer(asio::io_context& io, asio::ip::tcp::acceptor acceptor);

  void broadcast(const std::string& text);
  // Closes the acceptor and every connection.
  void stop();
  std::uint16_t port() const { return port_; }
  std::size_t client_count() const { return sessions_.size(); }

  // Called by a session when it ends.
  void forget(const std::shared_ptr<GatewaySession>& session);

 private:
  void accept();

  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::set<std::shared_ptr<GatewaySession>> sessions_;
  bool stopped_ = false;
};

}  // namespace veyra::sim
