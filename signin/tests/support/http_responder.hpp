#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace signin::testing {

// A small HTTP/1.1 server on 127.0.0.1 that answers every request with one configured status
// and body, after `delay` (a provider that is slow or never answers), and keeps the requests it
// received. Port 0 is a free port; another (e.g. that of a stopped provider) is reused.
class HttpResponder {
 public:
  HttpResponder(int status, std::string body, std::string content_type = "application/json",
                int port = 0, std::chrono::milliseconds delay = {})
      : status_(status),
        body_(std::move(body)),
        content_type_(std::move(content_type)),
        delay_(delay) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int reuse = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // "{base}" in the body stands for the server's own address.
    for (size_t at; (at = body_.find("{base}")) != std::string::npos;) body_.replace(at, 6, url(""));
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      int connection = ::accept(fd_, nullptr, nullptr);
      if (connection < 0) continue;
      // One thread per connection, so a delayed answer does not hold up the next request.
      handlers_.emplace_back([this, connection] { answer(connection); });
    }
    for (auto& handler : handlers_) handler.join();
  }

  void answer(int connection) {
    std::string request;
    char buffer[4096];
    size_t wanted = std::string::npos;
    while (true) {
      size_t end = request.find("\r\n\r\n");
      if (end != std::string::npos && wanted == std::string::npos) {
        size_t at = request.find("Content-Length: ");
        size_t length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
        wanted = end + 4 + length;
      }
      if (wanted != std::string::npos && request.size() >= wanted) break;
      ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    auto answer_at = std::chrono::steady_clock::now() + delay_;
    while (!stop_ && std::chrono::steady_clock::now() < answer_at) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string answer = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: " +
                         content_type_ + "\r\nContent-Length: " + std::to_string(body_.size()) +
                         "\r\nConnection: close\r\n\r\n" + body_;
    size_t sent = 0;
    while (sent < answer.size()) {
      ssize_t n = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::close(connection);
  }

  int status_;
  std::string body_;
  std::string content_type_;
  std::chrono::milliseconds delay_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards requests_
  std::vector<std::string> requests_;
  std::vector<std::thread> handlers_;  // used by the serving thread only
  std::thread thread_;
};

}  // namespace signin::testing
