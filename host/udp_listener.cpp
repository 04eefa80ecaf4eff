#include "udp_listener.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <cstdio>
#include <limits>
#include <system_error>

#include "base64.hpp"

namespace veyra::udp {

using nlohmann::json;
using nlohmann::ordered_json;

std::string packet_payload(std::span<const std::uint8_t> bytes,
                           const asio::ip::udp::endpoint& sender, std::uint16_t dst_port,
                           std::int64_t received_at_ms) {
  const std::string address = sender.address().to_string();
  std::string payload;
  payload.reserve((bytes.size() + 2) / 3 * 4 + address.size() + 80);
  payload += R"({"bytes_base64":")";
  base64_append(payload, bytes);
  payload += R"(","src_address":")";
  payload += address;
  payload += R"(","src_port":)";
  payload += std::to_string(sender.port());
  payload += R"(,"dst_port":)";
  payload += std::to_string(dst_port);
  payload += R"(,"received_at_ms":)";
  payload += std::to_string(received_at_ms);
  payload += '}';
  return payload;
}

namespace {

// One entry of a port list: its low 16 bits, or what is wrong with it.
std::expected<std::uint16_t, std::string> parse_port(const json& entry) {
  const auto text = [&entry] { return entry.dump(-1, ' ', false, json::error_handler_t::replace); };
  std::int64_t value = 0;
  if (entry.is_number_unsigned()) {
    const auto u = entry.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return std::unexpected("port " + text() + " is outside the 32-bit range");
    }
    value = static_cast<std::int64_t>(u);
  } else if (entry.is_number_integer()) {
    value = entry.get<std::int64_t>();
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
      return std::unexpected("port " + text() + " is outside the 32-bit range");
    }
  } else if (entry.is_number_float()) {
    return std::unexpected("port " + text() + " is not a whole number");
  } else {
    return std::unexpected("port " + text() + " is not a number");
  }
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xffffu);
}

}  // namespace

std::expected<PortList, std::string> parse_ports_payload(const json& payload) {
  if (!payload.is_object()) return std::unexpected("the payload is not an object");
  const auto ports = payload.find("ports");
  if (ports == payload.end()) return std::unexpected("\"ports\" is missing");
  if (!ports->is_array()) return std::unexpected("\"ports\" is not an array");
  PortList result;
  result.ports.reserve(ports->size());
  for (const auto& entry : *ports) {
    auto port = parse_port(entry);
    if (port) {
      result.ports.push_back(*port);
    } else {
      result.errors.push_back(std::move(port.error()));
    }
  }
  return result;
}

ListenerIo standard_listener_io(
    std::function<std::expected<void, std::string>(std::string, std::uint16_t)> emit) {
  auto write = [](std::FILE* stream) {
    return [stream](std::string_view line) {
      // One locked write per line keeps lines of concurrent listeners whole.
      flockfile(stream);
      std::fwrite(line.data(), 1, line.size(), stream);
      std::fputc('\n', stream);
      std::fflush(stream);
      funlockfile(stream);
    };
  };
  return ListenerIo{write(stdout), write(stderr), std::move(emit)};
}

// --- StopChannel ---

void StopChannel::subscribe(std::weak_ptr<UdpListener> listener) {
  std::lock_guard lock(mutex_);
  subscribers_.push_back(std::move(listener));
}

void StopChannel::send() {
  std::vector<std::weak_ptr<UdpListener>> subscribers;
  {
    std::lock_guard lock(mutex_);
    subscribers.swap(subscribers_);  // every subscriber ends on this message
  }
  for (const auto& weak : subscribers) {
    if (auto listener = weak.lock()) listener->stop();
  }
}

// --- UdpListener ---

UdpListener::UdpListener(asio::io_context& io, std::uint16_t port,
                         std::shared_ptr<const ListenerIo> io_out)
    : strand_(asio::make_strand(io)), socket_(strand_), port_(port), io_(std::move(io_out)) {}

void UdpListener::start() {
  asio::post(strand_, [self = shared_from_this()] { self->open(); });
}

void UdpListener::stop() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->stopped_) return;
    self->stopped_ = true;
    if (!self->socket_.is_open()) return;  // the task already ended on its own
    self->io_->out("Stop listening on " + self->local_address());
    asio::error_code ignored;
    self->socket_.close(ignored);
  });
}

std::string UdpListener::local_address() const {
  asio::error_code ec;
  const auto endpoint = socket_.local_endpoint(ec);
  if (ec) return "0.0.0.0:0";
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

void UdpListener::open() {
  if (stopped_) return;  // stopped before the task ran
  // Close-on-exec from its creation on: a program the host launches (the browser of a sign-in)
  // must not inherit the socket and keep the port bound after the application has quit.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    io_->err("Couldn't create UDP socket: " + std::system_category().message(errno));
    return;
  }
  asio::error_code ec;
  socket_.assign(asio::ip::udp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    io_->err("Could not wrap UDP socket: " + ec.message());
    return;
  }
  // Failures of the next steps leave the listener running: an unbound socket simply receives
  // nothing, and "Listening on" shows the address it actually holds. A failed bind is said
  // once, with the port and the reason.
  asio::error_code ignored;
  socket_.set_option(asio::socket_base::reuse_address(true), ignored);
  // A larger receive buffer rides out bursts while the page is busy (capped by the system).
  socket_.set_option(asio::socket_base::receive_buffer_size(kReceiveBufferBytes), ignored);
  socket_.non_blocking(true, ignored);
  socket_.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), port_), ec);
  if (ec) {
    io_->err("Couldn't bind UDP port " + std::to_string(port_) + ": " + ec.message() +
             "; nothing will be received on it");
  }
  io_->out("Listening on " + local_address());
  buffer_.fill(0);
  receive();
}

void UdpListener::receive() {
  socket_.async_receive_from(
      asio::buffer(buffer_), sender_,
      asio::bind_executor(
          strand_, [self = shared_from_this()](const asio::error_code& ec, std::size_t size) {
            if (self->stopped_ || ec == asio::error::operation_aborted) return;
            if (!self->handle(ec, size)) return;
            // Datagrams already waiting are read at once, without a trip through the runtime
            // per datagram; the limit gives other listeners on this worker their turn.
            for (std::size_t i = 1; i < kReadsPerTurn; ++i) {
              asio::error_code error;
              const std::size_t n =
                  self->socket_.receive_from(asio::buffer(self->buffer_), self->sender_, 0, error);
              if (error == asio::error::would_block || error == asio::error::try_again) break;
              if (!self->handle(error, n)) return;
            }
            self->receive();
          }));
}

bool UdpListener::handle(const asio::error_code& ec, std::size_t size) {
  asio::error_code ignored;
  if (ec) {
    io_->err("msg recv failed: " + ec.message());
    socket_.close(ignored);
    return false;
  }
  const std::span<const std::uint8_t> bytes(buffer_.data(), size);
  // One receive time for the recording and the page, so that a replay stamps the datagram alike.
  const auto received = std::chrono::system_clock::now();
  if (io_->tap) io_->tap(bytes, sender_, port_, received);
  const auto received_at_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(received.time_since_epoch()).count();
  const auto emitted = io_->emit(packet_payload(bytes, sender_, port_, received_at_ms), port_);
  if (!emitted) {
    io_->err("emit received failed: " + emitted.error());
    socket_.close(ignored);
    return false;
  }
  return true;
}

// --- PortSetHandler ---

PortSetHandler::PortSetHandler(asio::io_context& io, ListenerIo io_out)
    : io_(io), out_(std::make_shared<const ListenerIo>(std::move(io_out))) {}

void PortSetHandler::set_ports(const json& payload) {
  stop_.send();
  const auto ports = parse_ports_payload(payload);
  if (!ports) {
    out_->err("set_ports: ignoring a payload that is not a port list (" + ports.error() +
              "); nothing is listened on");
    return;
  }
  for (const auto& error : ports->errors) {
    out_->err("set_ports: skipping an entry that is not a port (" + error + ")");
  }
  for (const std::uint16_t port : ports->ports) {
    auto listener = std::make_shared<UdpListener>(io_, port, out_);
    stop_.subscribe(listener);
    listener->start();
  }
}

}  // namespace veyra::udp
