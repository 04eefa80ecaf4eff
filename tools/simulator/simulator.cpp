/*
 * Runs the configured boats on an asio io_context. start builds one Boat per config, with its
 * model, UDP socket and resolved endpoints, and an optional gateway WebSocket server and online
 * feed, then calls tick once per boat so that the first datagrams go out at once. tick advances
 * the boat's model to the current simulated time, sends every datagram due since the last call
 * through send_one, broadcasts one gateway message, and re-arms the boat's timer on a fixed
 * wall-clock grid. All boats share the wind model, the start instants and the stopped_ flag. stop
 * runs when the duration timer expires or when every boat has reached --count; it cancels all
 * timers and prints the summary.
 */
#include "simulator.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "encoders.hpp"
#include "online_feed.hpp"

namespace veyra::sim {

namespace {
constexpr double kDefaultLat = 54.43;
constexpr double kDefaultLon = 10.25;
// With a wall rate above 500 Hz, several datagrams go out per tick: at 20000 Hz and speed 1 that
// is about 40 per 2 ms tick.
constexpr double kMinTick = 0.002;  // seconds; faster rates send bursts per tick
constexpr double kMaxTick = 0.1;    // the model and the gateway stream move at least this often

// Wall-clock time since the epoch in milliseconds, with microsecond resolution in the fraction.
double epoch_ms_now() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}
}  // namespace

// scheduled counts datagram slots that have come due, including ones skipped after a stall; sent
// counts send_one calls. So scheduled is never below sent.
struct Simulator::Boat {
  BoatConfig config;
  double rate;
  BoatModel model;
  asio::ip::udp::socket socket;
  std::vector<asio::ip::udp::endpoint> destinations;
  std::shared_ptr<GatewayServer> gateway;
  std::unique_ptr<OnlineFeed> online;
  asio::steady_timer timer;
  std::mt19937_64 rng;
  std::uint64_t scheduled = 0;  // datagrams due so far, sent or skipped
  std::uint64_t sent = 0;
  std::uint64_t send_errors = 0;
  bool done = false;

  // The socket is only constructed here; start opens it only for boats that have UDP destinations.
  Boat(asio::io_context& io, BoatConfig s, double r, BoatModel m, std::uint64_t seed)
      : config(std::move(s)), rate(r), model(std::move(m)), socket(io), timer(io), rng(seed) {}
};

Simulator::Simulator(asio::io_context& io, Options options, std::ostream& log)
    : io_(io),
      options_(std::move(options)),
      log_(log),
      wind_(options_.wind_direction, options_.wind_speed, options_.seed),
      duration_timer_(io),
      stats_timer_(io) {}

Simulator::~Simulator() = default;

// Measured from start_, which start sets after all boats are built, so resolving hosts and opening
// servers does not count as run time.
double Simulator::now_s() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

double Simulator::simulated_s() const { return now_s() * options_.speed; }

double Simulator::source_ms_at(double simulated) const {
  // In real time from now the datagrams carry this computer's clock, as a real boat's would;
  // otherwise the simulated time they were due at, evenly spaced as a real sender's.
  if (options_.speed == 1 && !options_.start_time_ms) return epoch_ms_now();
  // Example: with --speed 15 and --start-time 0, a datagram due at simulated second 60 carries
  // 60000 ms.
  return start_epoch_ms_ + simulated * 1000;
}

std::expected<void, std::string> Simulator::start() {
  asio::ip::udp::resolver resolver(io_);
  for (std::size_t i = 0; i < options_.boats.size(); ++i) {
    const BoatConfig& config = options_.boats[i];
    // Boats start abeam of each other on starboard, close enough to race one another, each a
    // little slower than the one before, so that a two-boat test shows gains from the start.
    double across = across_offset(i);
    double lat = config.start_lat.value_or(kDefaultLat);
    double lon = config.start_lon.value_or(kDefaultLon);
    // The spread is applied only when neither coordinate is given; giving only lat or only lon
    // keeps the default for the other and adds no offset.
    if (!config.start_lat && !config.start_lon) {
      // The axis points 90 degrees from the wind, that is across it. 111320 metres per degree of
      // latitude converts the offset, and longitude degrees are scaled by cos(lat). With wind 225
      // and +40 m, lat grows by about 28.3/111320 degrees.
      double axis = (options_.wind_direction + 90) * 3.14159265358979 / 180;
      lat += across * std::cos(axis) / 111320.0;
      lon += across * std::sin(axis) / (111320.0 * std::cos(lat * 3.14159265358979 / 180));
    }
    // Seed 1 gives boats 1000, 1001, ..., so each boat differs from the others yet repeats from
    // run to run.
    std::uint64_t seed = options_.seed * 1000 + i;
    // A boat rate of 0 means it uses the global --rate.
    auto boat = std::make_unique<Boat>(io_, config, config.rate_hz > 0 ? config.rate_hz : options_.rate_hz,
                                       BoatModel(lat, lon, options_.leg_nm, true, seed, speed_factor(i)), seed);
    if (!config.udp.empty()) {
      asio::error_code ec;
      boat->socket.open(asio::ip::udp::v4(), ec);
      if (ec) return std::unexpected("UDP socket: " + ec.message());
      // Large enough for bursts at benchmark rates.
      boat->socket.set_option(asio::socket_base::send_buffer_size(4 << 20), ec);
      for (const auto& d : config.udp) {
        auto results = resolver.resolve(asio::ip::udp::v4(), d.host, std::to_string(d.port), ec);
        // Only the first IPv4 result of each lookup is used.
        if (ec || results.empty()) return std::unexpected("cannot resolve host '" + d.host + "': " + ec.message());
        boat->destinations.push_back(results.begin()->endpoint());
      }
    }
    // parse_options already refuses an online key without an ingest socket, so both conditions
    // normally agree.
    if (config.online && options_.online_ingest) {
      asio::error_code ec;
      const Destination& ingest = *options_.online_ingest;
      auto results =
          resolver.resolve(asio::ip::udp::v4(), ingest.host, std::to_string(ingest.port), ec);
      if (ec || results.empty())
        return std::unexpected("cannot resolve host '" + ingest.host + "': " + ec.message());
      auto feed = OnlineFeed::start(
          io_, results.begin()->endpoint(), config.online->boat_key,
          std::chrono::milliseconds(static_cast<std::int64_t>(config.online->delay_ms)));
      if (!feed) return std::unexpected(feed.error());
      boat->online = std::move(*feed);
    }
    if (config.websocket_port) {
      auto server = GatewayServer::start(io_, options_.bind_address, *config.websocket_port);
      if (!server) return std::unexpected(server.error());
      boat->gateway = *server;
    }
    if (!options_.quiet) {
      log_ << "veyra-simulator: " << config.name << ": " << format_name(config.format) << " at " << boat->rate << " Hz";
      for (const auto& d : config.udp) log_ << ", udp " << d.host << ":" << d.port;
      if (boat->gateway) log_ << ", gateway ws://" << options_.bind_address << ":" << boat->gateway->port() << "/";
      if (boat->online) {
        log_ << ", online as " << config.online->boat_key << " via udp "
             << options_.online_ingest->host << ":" << options_.online_ingest->port << " after "
             << config.online->delay_ms << " ms";
      }
      log_ << std::endl;
    }
    boats_.push_back(std::move(boat));
  }

  start_ = std::chrono::steady_clock::now();
  start_epoch_ms_ = options_.start_time_ms.value_or(epoch_ms_now());
  // Each boat's first tick runs synchronously inside start, so it sends its first datagram before
  // the io_context runs.
  for (std::size_t i = 0; i < boats_.size(); ++i) tick(i);
  if (options_.duration_s > 0) {
    duration_timer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options_.duration_s)));
    duration_timer_.async_wait([this](asio::error_code ec) {
      if (!ec) stop();
    });
  }
  if (options_.stats) print_stats();
  return {};
}

// Integer division pairs the indexes, giving 1 and 2 the same distance on opposite sides.
double Simulator::across_offset(std::size_t index) {
  // 0, +40, -40, +80, ... metres across the wind.
  double step = 40.0 * static_cast<double>((index + 1) / 2);
  return index % 2 == 1 ? step : -step;
}

// The 0.5 floor takes over from index 34, where 1 - 0.51 would otherwise be 0.49.
double Simulator::speed_factor(std::size_t index) {
  // 1.5 % of the polar speed less per boat: about 3 m a minute upwind.
  return std::max(0.5, 1.0 - 0.015 * static_cast<double>(index));
}

void Simulator::tick(std::size_t index) {
  if (stopped_) return;
  Boat& boat = *boats_[index];
  // All boats read the same simulated clock and share wind_, so their shifts and gusts stay in
  // step.
  double t = simulated_s();
  boat.model.advance_to(t, wind_);
  // Datagrams due by now since the start, the first one at once; a sender that fell behind does
  // not catch up by more than a (wall-clock) second's worth at once.
  auto due = static_cast<std::uint64_t>(std::floor(t * boat.rate)) + 1;
  // Example: at rate 2 and t = 1.3 s, floor(2.6) + 1 = 3 datagrams are due, at simulated times 0,
  // 0.5 and 1.0.
  if (options_.count > 0) due = std::min(due, options_.count);
  double wall_rate = boat.rate * options_.speed;
  std::uint64_t burst_cap = static_cast<std::uint64_t>(std::max(1.0, wall_rate));
  // After a stall, the slots beyond one wall-clock second's worth are skipped without a send_one
  // call. Example: rate 2 and speed 1 give a cap of 2, so after 5 s with due = 11 and scheduled =
  // 2, scheduled jumps to 9 and only the datagrams due at 4.5 s and 5.0 s go out.
  if (due > boat.scheduled + burst_cap) boat.scheduled = due - burst_cap;
  bool any = false;
  while (boat.scheduled < due) {
    ++boat.scheduled;
    // Slot k carries its due time (k-1)/rate rather than the send time, so source times stay
    // evenly spaced even in bursts.
    send_one(boat, static_cast<double>(boat.scheduled - 1) / boat.rate);
    any = true;
  }
  // The gateway gets at most one message per tick, sampled at the tick's time, and only on ticks
  // where a datagram came due.
  if (boat.gateway && any) {
    boat.gateway->broadcast(
        encode_gateway(boat.model.sample(), source_ms_at(t) + boat.config.clock_offset_ms));
  }
  // A boat that reaches --count is not re-armed; stop runs once the last boat gets here. Without
  // --count no boat is ever done.
  if (options_.count > 0 && boat.scheduled >= options_.count) {
    boat.done = true;
    if (std::all_of(boats_.begin(), boats_.end(), [](const auto& b) { return b->done; })) stop();
    return;
  }
  // Example: rate 2 at speed 1 gives 0.5 s, clamped to 0.1 s, so the model moves ten times a
  // second while datagrams go out twice.
  double period = std::clamp(1.0 / wall_rate, kMinTick, kMaxTick);
  // Schedule on the wall clock's absolute grid so that the rate does not drift with processing.
  double next = (std::floor(now_s() / period) + 1) * period;
  boat.timer.expires_at(start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(next)));
  boat.timer.async_wait([this, index](asio::error_code ec) {
    // A cancelled wait from stop arrives with an error, which ends this boat's chain of ticks.
    if (!ec) tick(index);
  });
}

void Simulator::send_one(Boat& boat, double due_s) {
  ++boat.sent;
  // Gateway-only boats still count toward sent, so --count and the summary apply to them too.
  if (boat.destinations.empty() && !boat.online) return;
  double source_ms = source_ms_at(due_s) + boat.config.clock_offset_ms;
  // One sample for both roads: the online copy carries the values and time of the datagram.
  BoatState state = boat.model.sample();
  // The online copy is pushed before any encoding, using the same state and source time as the
  // datagram.
  if (boat.online) boat.online->push(state, source_ms);
  if (boat.destinations.empty()) return;
  std::string datagram;
  switch (boat.config.format) {
    case Format::Expedition:
      datagram = encode_expedition(state, source_ms, options_.expedition_time);
      break;
    case Format::Nmea0183:
      datagram = encode_nmea(state, source_ms);
      break;
    case Format::JsonLegacy:
      datagram = encode_json_legacy(state, source_ms, boat.config.name);
      break;
    case Format::Garbage:
      datagram = garbage_datagram(boat.rng);
      break;
  }
  // Anything longer than kMaxDatagram is cut to that many bytes before sending.
  if (datagram.size() > kMaxDatagram) datagram.resize(kMaxDatagram);
  for (const auto& destination : boat.destinations) {
    asio::error_code ec;
    // The send is synchronous, and each destination gets the same bytes; a failure is only
    // counted, in send_errors.
    boat.socket.send_to(asio::buffer(datagram), destination, 0, ec);
    // A full send buffer at benchmark rates or nobody listening (ICMP refused) is not fatal.
    if (ec) ++boat.send_errors;
  }
}

// Re-arms itself every second and prints the difference between the current total and the previous
// one.
void Simulator::print_stats() {
  stats_timer_.expires_after(std::chrono::seconds(1));
  stats_timer_.async_wait([this](asio::error_code ec) {
    // A cancelled wait, or stop having run, ends the chain.
    if (ec || stopped_) return;
    std::uint64_t total = total_sent();
    log_ << "veyra-simulator: " << (total - last_stats_total_) << " datagrams/s (total " << total << ")"
         << std::endl;
    last_stats_total_ = total;
    print_stats();
  });
}

void Simulator::stop() {
  // stop can be reached from both the duration timer and the last boat's tick, and this guard
  // makes it run once.
  if (stopped_) return;
  stopped_ = true;
  duration_timer_.cancel();
  stats_timer_.cancel();
  for (auto& boat : boats_) {
    boat->timer.cancel();
    if (boat->gateway) boat->gateway->stop();
    if (boat->online) boat->online->stop();
    asio::error_code ignored;
    boat->socket.close(ignored);
  }
  // The summary is printed even with --quiet, as the help promises.
  double elapsed = now_s();
  log_ << "veyra-simulator: sent " << total_sent() << " datagrams in " << elapsed << " s (";
  for (std::size_t i = 0; i < boats_.size(); ++i) {
    log_ << (i ? ", " : "") << boats_[i]->config.name << " " << boats_[i]->sent;
    if (boats_[i]->send_errors) log_ << " with " << boats_[i]->send_errors << " send errors";
  }
  log_ << ")" << std::endl;
}

// An out-of-range index gives 0 instead of failing.
std::uint64_t Simulator::sent(std::size_t boat) const { return boat < boats_.size() ? boats_[boat]->sent : 0; }

std::uint64_t Simulator::total_sent() const {
  std::uint64_t total = 0;
  for (const auto& boat : boats_) total += boat->sent;
  return total;
}

// Gives 0 for boats without a gateway and for out-of-range indexes.
std::uint16_t Simulator::websocket_port(std::size_t boat) const {
  return boat < boats_.size() && boats_[boat]->gateway ? boats_[boat]->gateway->port() : 0;
}

}  // namespace veyra::sim
