/*
 * Serves the gateway WebSocket stream over asio: GatewayServer accepts TCP connections and keeps
 * each GatewaySession in a set, and broadcast encodes a text frame once and hands the same shared
 * bytes to every session. A session reads the HTTP upgrade head and answers through a single write
 * queue. It then loops reading client frames while broadcast frames are appended to that queue.
 * Sessions stay alive through the shared_ptr captured in each pending handler. When a read or
 * write fails, or a closing session drains its queue, end closes the socket and asks the server to
 * forget the session.
 */
#include "gateway_server.hpp"

#include <deque>
#include <iostream>

#include "websocket.hpp"

namespace veyra::sim {

namespace ws = websocket;

// One client connection: the opening handshake, then frames out from the broadcast queue and the
// client's control frames in (close, ping). Keeps itself alive through its pending handlers.
class GatewaySession : public std::enable_shared_from_this<GatewaySession> {
 public:
  // head_ is capped at kMaxHead, so a handshake head longer than that makes async_read_until fail
  // and the session end.
  GatewaySession(asio::ip::tcp::socket socket, std::weak_ptr<GatewayServer> server)
      : socket_(std::move(socket)), server_(std::move(server)), head_(kMaxHead) {}

  void start() { read_head(); }

  void send(std::shared_ptr<const std::string> frame) {
    if (!open_ || closing_) return;
    // A client that cannot keep up loses the oldest messages rather than growing the queue.
    if (queue_.size() >= kMaxQueue) queue_.erase(queue_.begin() + 1);
    queue_.push_back(std::move(frame));
    // A queue of one means no write is running, so this frame starts the write chain; otherwise
    // write_next picks it up when the current write completes.
    if (queue_.size() == 1) write_next();
  }

  void close() {
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  static constexpr std::size_t kMaxHead = 8192;
  static constexpr std::size_t kMaxQueue = 256;
  static constexpr std::uint64_t kMaxPayload = 4096;  // control frames are at most 125 bytes

  void end() {
    close();
    if (auto server = server_.lock()) server->forget(shared_from_this());
  }

  void read_head() {
    auto self = shared_from_this();
    asio::async_read_until(socket_, head_, "\r\n\r\n", [self](asio::error_code ec, std::size_t n) {
      if (ec) return self->end();
      // async_read_until may read past the blank line, so only the n bytes of the head are taken;
      // any frame bytes after them stay in head_ for read_frame.
      std::string head(asio::buffers_begin(self->head_.data()), asio::buffers_begin(self->head_.data()) + n);
      self->head_.consume(n);
      auto response = ws::handshake_response(head);
      if (!response) {
        // A bad handshake gets a 400 answer, and with closing_ set the connection ends once that
        // is written; open_ stays false, so broadcasts skip this client.
        self->closing_ = true;
        self->enqueue(ws::bad_request(response.error()));
        return;
      }
      self->enqueue(std::move(*response));
      self->open_ = true;
      self->read_frame();
    });
  }

  // Everything goes out through the one queue, so writes never overlap; after a close or a 400
  // answer the connection ends once the queue is empty.
  void enqueue(std::string bytes) {
    queue_.push_back(std::make_shared<const std::string>(std::move(bytes)));
    if (queue_.size() == 1) write_next();
  }

  void write_next() {
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(*queue_.front()), [self](asio::error_code ec, std::size_t) {
      if (ec) return self->end();
      self->queue_.pop_front();
      if (self->closing_ && self->queue_.empty()) return self->end();
      if (!self->queue_.empty()) self->write_next();
    });
  }

  void read_frame() {
    auto self = shared_from_this();
    // A frame is read in three steps: the two fixed header bytes, then the extended length plus
    // the four-byte mask key, then the payload. Client frames must be masked; an unmasked one gets
    // a protocol-error close.
    asio::async_read(socket_, head_, asio::transfer_exactly(sub(2)), [self](asio::error_code ec, std::size_t) {
      if (ec) return self->end();
      auto bytes = self->take(2);
      auto start = ws::parse_frame_start(static_cast<std::uint8_t>(bytes[0]), static_cast<std::uint8_t>(bytes[1]));
      if (!start.masked) return self->fail_protocol();
      asio::async_read(self->socket_, self->head_, asio::transfer_exactly(self->sub(start.extra_header_bytes)),
                       [self, start](asio::error_code ec2, std::size_t) {
                         if (ec2) return self->end();
                         auto extra = self->take(start.extra_header_bytes);
                         // The extra header is the extended length bytes followed by the four-byte
                         // masking key, so the length bytes are whatever comes before the key;
                         // with a 7-bit length there are none.
                         std::size_t length_bytes = start.extra_header_bytes - 4;
                         std::uint64_t n = ws::payload_length(start, std::string_view(extra).substr(0, length_bytes));
                         // The limit is checked before the payload is read, so a huge declared
                         // length never gets a buffer and is answered with a close.
                         if (n > kMaxPayload) return self->fail_protocol();
                         std::string key = extra.substr(length_bytes, 4);
                         self->read_payload(start, static_cast<std::size_t>(n), key);
                       });
    });
  }

  void read_payload(ws::FrameStart start, std::size_t n, std::string key) {
    auto self = shared_from_this();
    asio::async_read(socket_, head_, asio::transfer_exactly(sub(n)), [self, start, n, key](asio::error_code ec, std::size_t) {
      if (ec) return self->end();
      std::string payload = self->take(n);
      ws::unmask(payload, key);
      switch (start.opcode) {
        case ws::Opcode::Close:
          // Answer the close with the client's status code, then end once it is written.
          self->closing_ = true;
          // Only the two-byte status code is echoed and any reason text is dropped; an empty close
          // payload gets an empty close back.
          self->enqueue(ws::encode_frame(ws::Opcode::Close, payload.substr(0, std::min<std::size_t>(payload.size(), 2))));
          return;
        case ws::Opcode::Ping:
          self->enqueue(ws::encode_frame(ws::Opcode::Pong, payload));
          break;
        default:
          break;  // the stream ignores what the client sends
      }
      self->read_frame();
    });
  }

  // Bytes still to read so that the buffer holds `wanted` bytes.
  std::size_t sub(std::size_t wanted) const { return head_.size() >= wanted ? 0 : wanted - head_.size(); }

  // Copies n bytes off the front of head_ and consumes them; each caller first runs a read that
  // makes head_ hold at least n bytes.
  std::string take(std::size_t n) {
    std::string out(asio::buffers_begin(head_.data()), asio::buffers_begin(head_.data()) + n);
    head_.consume(n);
    return out;
  }

  void fail_protocol() {
    closing_ = true;
    enqueue(ws::encode_frame(ws::Opcode::Close, std::string("\x03\xea", 2)));  // 1002 protocol error
  }

  asio::ip::tcp::socket socket_;
  std::weak_ptr<GatewayServer> server_;
  asio::streambuf head_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool open_ = false;
  bool closing_ = false;
};

std::expected<std::shared_ptr<GatewayServer>, std::string> GatewayServer::start(asio::io_context& io,
                                                                               const std::string& address,
                                                                               std::uint16_t port) {
  asio::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return std::unexpected("WebSocket bind address '" + address + "': " + ec.message());
  asio::ip::tcp::acceptor acceptor(io);
  asio::ip::tcp::endpoint endpoint(ip, port);
  acceptor.open(endpoint.protocol(), ec);
  // reuse_address lets a restarted simulator bind a port whose old connections are still in
  // TIME_WAIT. Each step runs only if the previous one succeeded, so the first error is the one
  // reported.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return std::unexpected("WebSocket server on " + address + ":" + std::to_string(port) + ": " + ec.message());
  }
  // The server is made shared before accept runs, because accept calls shared_from_this.
  auto server = std::make_shared<GatewayServer>(io, std::move(acceptor));
  server->accept();
  return server;
}

GatewayServer::GatewayServer(asio::io_context& io, asio::ip::tcp::acceptor acceptor)
    : io_(io), acceptor_(std::move(acceptor)), port_(acceptor_.local_endpoint().port()) {}

void GatewayServer::accept() {
  auto self = shared_from_this();
  acceptor_.async_accept([self](asio::error_code ec, asio::ip::tcp::socket socket) {
    // Aborted accepts and a stopped server end the accept loop; any other accept error skips that
    // connection and keeps accepting.
    if (ec == asio::error::operation_aborted || self->stopped_) return;
    if (!ec) {
      auto session = std::make_shared<GatewaySession>(std::move(socket), self);
      self->sessions_.insert(session);
      session->start();
    }
    self->accept();
  });
}

void GatewayServer::broadcast(const std::string& text) {
  if (sessions_.empty()) return;
  // One encoding of the frame is shared by every session's queue, and no frame is built when
  // nobody is connected.
  auto frame = std::make_shared<const std::string>(ws::encode_frame(ws::Opcode::Text, text));
  for (const auto& session : sessions_) session->send(frame);
}

void GatewayServer::forget(const std::shared_ptr<GatewaySession>& session) { sessions_.erase(session); }

void GatewayServer::stop() {
  stopped_ = true;
  asio::error_code ignored;
  acceptor_.close(ignored);
  // The set is moved out before closing. Closing makes the sessions' pending handlers fail and
  // call forget, which then finds an empty set.
  auto sessions = std::move(sessions_);
  sessions_.clear();
  for (const auto& session : sessions) session->close();
}

}  // namespace veyra::sim
