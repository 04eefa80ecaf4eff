/*
 * Gives a test a blocking TCP connection to a loopback port. The constructor creates the socket
 * and connects at once, recording only whether connect succeeded, and the destructor closes the
 * descriptor. Tests then send raw bytes, may half-close with close_write, and collect the reply
 * with read_all, which polls in short slices until the peer closes or the deadline passes.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace signin::testing {

// A raw TCP client on 127.0.0.1, for talking to servers byte by byte.
class SocketClient {
 public:
  explicit SocketClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Any connect failure, including a refused port, just leaves connected_ false; the caller must
    // check connected() before relying on the socket.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SocketClient() { ::close(fd_); }
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  bool connected() const { return connected_; }
  void close_write() { ::shutdown(fd_, SHUT_WR); }
  // MSG_NOSIGNAL makes a send to a peer that already closed return an error instead of raising
  // SIGPIPE; the result is ignored either way.
  void send(const std::string& bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything the peer sends until it closes or `limit` passes.
  std::string read_all(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string out;
    auto until = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < until) {
      pollfd pfd{fd_, POLLIN, 0};
      // Polls in 50 ms slices so the deadline is checked even when nothing arrives; poll errors
      // and timeouts both just retry.
      if (::poll(&pfd, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero means the peer closed its side and a negative result is a receive error; either one
      // ends the read with what was gathered so far.
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace signin::testing
