#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veyra::sim {

// What a boat sends over UDP. Garbage sends malformed datagrams for robustness tests.
enum class Format { Expedition, Nmea0183, JsonLegacy, Garbage };

// How Expedition messages carry "GPS time" and "Utc": days since 1899-12-30 with the time of day
// as fraction (older form), or units of 100 ns since 1601-01-01 (version 3).
enum class ExpeditionTime { Days, FileTime };

struct Destination {
  std::string host;
  std::uint16_t port = 0;
};

// The boat's copy on the online live-data service: its key there and how much later its records
// reach the service than its UDP datagrams reach the boat's network.
struct OnlineCopy {
  std::string boat_key;
  double delay_ms = 2000;
};

struct BoatConfig {
  std::string name;
  Format format = Format::Expedition;
  std::vector<Destination> udp;
  std::optional<std::uint16_t> websocket_port;  // serve this boat's gateway stream here
  double rate_hz = 0;                           // 0: the global rate
  std::optional<double> start_lat;
  std::optional<double> start_lon;
  double clock_offset_ms = 0;  // the sender's clock runs ahead (positive) or behind
  std::optional<OnlineCopy> online;
};

struct Options {
  std::vector<BoatConfig> boats;
  double rate_hz = 2;          // datagrams per second and boat
  double duration_s = 0;       // 0: until interrupted
  std::uint64_t count = 0;     // datagrams per boat, then stop; 0: no limit
  std::uint64_t seed = 1;
  double wind_direction = 225;  // mean true wind direction, degrees
  double wind_speed = 12;       // mean true wind speed, knots
  double leg_nm = 0.6;          // windward-leeward leg length
  std::string bind_address = "127.0.0.1";  // gateway WebSocket servers listen here
  std::optional<Destination> online_ingest;  // the live-data service's ingest socket
  ExpeditionTime expedition_time = ExpeditionTime::Days;
  // Simulated seconds per wall-clock second: the boats, the datagram schedule (rates are per
  // simulated second) and the source times run this much faster. Fills a store with hours of
  // data in minutes.
  double speed = 1;
  // The source time at the start, in ms since the epoch; default: the clock.
  std::optional<double> start_time_ms;
  bool stats = false;
  bool quiet = false;
  bool help = false;
};

// The text of --help.
std::string usage();

// Parses the arguments after the program name. Errors are one line, fit for "error: ...".
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args);

// Boats from a profile file (config/<profile>.json): the list under "simulator.boats", each
// {"name", "udpPort", "format", optional "host", "rate", "websocketPort", "boatKey",
// "onlineDelayMs"}.
std::expected<std::vector<BoatConfig>, std::string> boats_from_profile(std::string_view json_text);
// The live-data service's ingest socket of a profile: 127.0.0.1 and
// "localServices.liveDataIngestPort", or nothing when the profile has none.
std::expected<std::optional<Destination>, std::string> online_ingest_from_profile(
    std::string_view json_text);

std::string_view format_name(Format format);

}  // namespace veyra::sim
