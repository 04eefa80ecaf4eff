/*
 * Helpers for blocking loopback I/O in tests. The first is a receive timeout for any asio socket.
 * The second is a small WebSocket client that sends an upgrade request, reads frames and writes
 * masked ones over a blocking TCP socket. Bytes read past the handshake headers are kept in rest_,
 * and byte() hands them out before it reads the socket, so frames that arrive with the response
 * are not lost.
 */
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <asio.hpp>
#include <string>

namespace veyra::sim::testing_support {

// Blocking socket reads in tests end after two seconds instead of hanging.
template <class Socket>
void set_receive_timeout(Socket& socket) {
  // With SO_RCVTIMEO set on the native handle, a blocking receive returns an error after two
  // seconds.
  timeval tv{2, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A minimal WebSocket client: handshake, masked frames out, frames in.
class WsClient {
 public:
  explicit WsClient(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    set_receive_timeout(socket_);
  }

  std::string handshake(const std::string& request) {
    asio::write(socket_, asio::buffer(request));
    asio::streambuf buffer;
    // read_until may take in bytes beyond the blank line; n covers the headers alone, and the
    // remainder is saved for byte().
    std::size_t n = asio::read_until(socket_, buffer, "\r\n\r\n");
    std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n);
    rest_.assign(asio::buffers_begin(buffer.data()) + n, asio::buffers_end(buffer.data()));
    return head;
  }

  // Returns {opcode, payload}.
  std::pair<int, std::string> read_frame() {
    auto b0 = byte(), b1 = byte();
    // The lengths 126 and 127 announce a following 16-bit or 64-bit big-endian length; the mask
    // bit of b1 is not examined.
    std::uint64_t n = b1 & 0x7F;
    if (n == 126) n = (std::uint64_t{byte()} << 8) | byte();
    if (n == 127) {
      n = 0;
      for (int i = 0; i < 8; ++i) n = (n << 8) | byte();
    }
    std::string payload;
    for (std::uint64_t i = 0; i < n; ++i) payload += static_cast<char>(byte());
    return {b0 & 0x0F, payload};
  }

  void send_masked(int opcode, const std::string& payload) {
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    // The length goes in the 7-bit field alone, so payloads must stay under 126 bytes; the high
    // bit marks the frame as masked.
    frame += static_cast<char>(0x80 | payload.size());
    const char key[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(key, 4);
    // Each payload byte is XORed with the key byte at its position modulo 4.
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
    asio::write(socket_, asio::buffer(frame));
  }

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  std::uint8_t byte() {
    if (!rest_.empty()) {
      auto c = static_cast<std::uint8_t>(rest_.front());
      rest_.erase(0, 1);
      return c;
    }
    char c = 0;
    asio::read(socket_, asio::buffer(&c, 1));
    return static_cast<std::uint8_t>(c);
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string rest_;
};

inline const char* kUpgrade =
    "GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

}  // namespace veyra::sim::testing_support
