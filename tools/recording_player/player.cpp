/*
 * Turns the command line into PlayerOptions and then replays a recording's UDP records over one
 * unconnected socket. parse_options checks every value, including that --to parses as an IP
 * address. play relies on that check because it converts the address without an error code. play
 * hands a callback to the recording reader; the callback captures the statistics, the first sent
 * record's time and an error string, and returning false from it stops the read. The summary, and
 * any note about a damaged recording, is written only when no send failed.
 */
#include "player.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ostream>
#include <thread>

#include "recording/recording_reader.hpp"

namespace veyra::player {

namespace {

// Accepts only a complete decimal number from 1 to 65535: '70000', '0', '80x' and '' are all
// rejected, and values beyond unsigned make from_chars report out of range.
std::expected<std::uint16_t, std::string> port_number(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::unexpected("'" + std::string(text) + "' is not a port (1-65535)");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::expected<PlayerOptions, std::string> parse_options(std::span<const std::string> args) {
  PlayerOptions options;
  bool have_file = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as this option's value and moves i past it, so the loop does not see
    // the value again. A value may itself start with '-', as in '--speed -1'.
    const auto value = [&]() -> std::expected<std::string, std::string> {
      if (i + 1 >= args.size()) return std::unexpected(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--to") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      asio::error_code ec;
      asio::ip::make_address(*v, ec);
      if (ec) return std::unexpected("--to '" + *v + "' is not an IP address");
      options.to = *v;
    } else if (arg == "--port") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      // Splits at the first '=', so '1=2=3' fails because '2=3' is not a port.
      const auto eq = v->find('=');
      if (eq == std::string::npos) return std::unexpected("--port takes RECORDED=TARGET");
      auto from = port_number(std::string_view(*v).substr(0, eq));
      auto to = port_number(std::string_view(*v).substr(eq + 1));
      if (!from) return std::unexpected("--port: " + from.error());
      if (!to) return std::unexpected("--port: " + to.error());
      // emplace leaves the map unchanged when the recorded port is already a key, which is how a
      // second mapping of the same port is detected.
      if (!options.ports.emplace(*from, *to).second) {
        return std::unexpected("--port " + std::to_string(*from) + " is mapped twice");
      }
    } else if (arg == "--speed") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      double speed = 0;
      const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), speed);
      // The negated comparison also rejects NaN, and 'inf' fails the upper bound.
      if (ec != std::errc() || end != v->data() + v->size() || !(speed > 0) || speed > kMaxSpeed) {
        return std::unexpected("--speed '" + *v + "' is not a number in (0, 10000]");
      }
      options.speed = speed;
    } else if (arg.starts_with("-")) {
      return std::unexpected("unknown option " + arg);
    } else if (have_file) {
      return std::unexpected("one recording at a time");
    } else {
      options.file = arg;
      have_file = true;
    }
  }
  if (!have_file) return std::unexpected(std::string("no recording given"));
  return options;
}

std::expected<PlayStats, std::string> play(const PlayerOptions& options, std::ostream& out,
                                           const std::atomic<bool>& stop) {
  auto reader = recording::RecordingReader::open(options.file);
  if (!reader) return std::unexpected(reader.error());
  // This overload throws on an invalid address; parse_options has already checked it.
  const auto address = asio::ip::make_address(options.to);
  asio::io_context io;
  // The socket's protocol must match the address family, for example for send_to an IPv6 target
  // such as ::1.
  asio::ip::udp::socket socket(io, address.is_v6() ? asio::ip::udp::v6() : asio::ip::udp::v4());

  using Clock = std::chrono::steady_clock;
  PlayStats stats;
  const auto started = Clock::now();
  std::optional<std::int64_t> first_us;
  std::string error;
  reader->read(0, [&](const recording::Record& record) {
    if (stop) return false;
    if (record.kind != recording::RecordKind::Udp) return true;
    std::uint16_t port = record.port;
    if (!options.ports.empty()) {
      const auto it = options.ports.find(record.port);
      if (it == options.ports.end()) {
        ++stats.skipped;
        return true;
      }
      port = it->second;
    }
    // Pacing is measured from the first datagram actually sent, so records skipped before it do
    // not delay playback. Example: at --speed 10, a record 1.98 s after the first is sent at
    // started + 198 ms.
    if (!first_us) first_us = record.time_us;
    // Records slightly out of time order (several listeners) go out at once.
    const double offset_us = static_cast<double>(record.time_us - *first_us) / options.speed;
    if (offset_us > 0) {
      std::this_thread::sleep_until(started + std::chrono::microseconds(std::llround(offset_us)));
    }
    asio::error_code ec;
    socket.send_to(asio::buffer(record.data), asio::ip::udp::endpoint(address, port), 0, ec);
    // connection_refused, which some systems report for an earlier datagram that found no
    // listener, does not end playback; any other send error does.
    if (ec && ec != asio::error::connection_refused) {
      error = "sending to " + options.to + ":" + std::to_string(port) + " failed: " + ec.message();
      return false;
    }
    ++stats.sent;
    return true;
  });
  stats.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!error.empty()) return std::unexpected(error);
  // Damage ends the read early but is not an error: the records read before it have already been
  // sent.
  if (reader->damage()) {
    out << "The recording stops early: byte " << reader->damage()->offset << ": "
        << reader->damage()->reason << "\n";
  }
  out << "sent " << stats.sent << " datagrams in " << stats.seconds << " s";
  if (stats.skipped > 0) out << " (" << stats.skipped << " of unmapped ports skipped)";
  out << "\n";
  return stats;
}

}  // namespace veyra::player
