#pragma once
// UDP port listener: one listener per port named by the page ("set_ports"); every datagram is
// forwarded to the page unchanged, base64-encoded, as the event "received".

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veyra::udp {

inline constexpr std::size_t kDatagramBufferSize = 8192;
/// Datagrams a listener reads in one go when they are already waiting.
inline constexpr std::size_t kReadsPerTurn = 64;
/// Kernel receive buffer asked for per socket; the system caps it at net.core.rmem_max.
inline constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

/// The UDPPacketPayload of one datagram as compact JSON text, members in wire order:
/// bytes_base64, src_address, src_port, dst_port, then received_at_ms (the receive time in
/// milliseconds since the epoch, the time the recording keeps, so that the page stamps the
/// datagram as a replay of it does). Written directly rather than through a JSON tree, since it
/// runs for every datagram; no member needs escaping (base64 and an address's text form are
/// plain ASCII).
std::string packet_payload(std::span<const std::uint8_t> bytes,
                           const asio::ip::udp::endpoint& sender, std::uint16_t dst_port,
                           std::int64_t received_at_ms);

/// A port list read from a UDPPortsPayload: the ports of its good entries, in list order, and
/// one error text per entry that is not a port.
struct PortList {
  std::vector<std::uint16_t> ports;
  std::vector<std::string> errors;
};

/// Reads a UDPPortsPayload: an object whose "ports" is an array of integers in the signed
/// 32-bit range; each is taken as its low 16 bits (70000 → 4464, -1 → 65535). An entry that is
/// not such an integer (fractional, out of range, not a number) is an error of its own and
/// leaves the others standing. A payload that is no port list at all is an error text.
std::expected<PortList, std::string> parse_ports_payload(const nlohmann::json& payload);

/// Where listeners report. All three may be called from any worker thread at once.
struct ListenerIo {
  std::function<void(std::string_view line)> out;  // progress lines, without the line end
  std::function<void(std::string_view line)> err;  // error reports, without the line end
  /// Emits "received" with the payload (packet_payload's text) of a datagram that arrived on
  /// `port`; an error text when the emit failed.
  std::function<std::expected<void, std::string>(std::string payload, std::uint16_t port)> emit;
  /// When set, sees every datagram first, with the time it was received (the recorder). Must
  /// not wait.
  std::function<void(std::span<const std::uint8_t> bytes, const asio::ip::udp::endpoint& sender,
                     std::uint16_t port, std::chrono::system_clock::time_point received)>
      tap = nullptr;
};

/// Writes whole lines to stdout / stderr (flushed at once, never interleaved).
ListenerIo standard_listener_io(
    std::function<std::expected<void, std::string>(std::string, std::uint16_t)> emit);

class UdpListener;

/// Broadcast of "stop" to every listener subscribed before the send. Thread-safe.
class StopChannel {
 public:
  void subscribe(std::weak_ptr<UdpListener> listener);
  void send();

 private:
  std::mutex mutex_;  // guards subscribers_
  std::vector<std::weak_ptr<UdpListener>> subscribers_;
};

/// One port's listener task. Runs on the io_context's workers through its own strand; keeps
/// itself alive through its pending handlers and ends by closing its socket.
class UdpListener : public std::enable_shared_from_this<UdpListener> {
 public:
  UdpListener(asio::io_context& io, std::uint16_t port, std::shared_ptr<const ListenerIo> io_out);

  /// Starts the task (socket, bind, "Listening on", receive loop) on the listener's strand.
  void start();
  /// Stops the task: "Stop listening on", close. Any thread; later calls do nothing.
  void stop();

 private:
  void open();
  void receive();
  // Forwards the datagram in buffer_ (or reports the receive error and closes the socket).
  // False when the listener has ended.
  bool handle(const asio::error_code& ec, std::size_t size);
  std::string local_address() const;

  asio::strand<asio::io_context::executor_type> strand_;
  asio::ip::udp::socket socket_;
  const std::uint16_t port_;
  std::shared_ptr<const ListenerIo> io_;
  // Strand-only state below.
  std::array<std::uint8_t, kDatagramBufferSize> buffer_;
  asio::ip::udp::endpoint sender_;
  bool stopped_ = false;
};

/// The "set_ports" handler: owns the stop channel for the life of the application.
class PortSetHandler {
 public:
  PortSetHandler(asio::io_context& io, ListenerIo io_out);

  /// Replaces the listened set: stops every running listener, then starts one listener per
  /// good entry of the payload (duplicates included) and writes one error line per bad entry.
  /// A payload that is not a port list opens nothing and writes one error line. Any thread;
  /// does not wait for sockets.
  void set_ports(const nlohmann::json& payload);

 private:
  asio::io_context& io_;
  std::shared_ptr<const ListenerIo> out_;
  StopChannel stop_;
};

}  // namespace veyra::udp
