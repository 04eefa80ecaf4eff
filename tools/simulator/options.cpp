/*
 * Turns the simulator's command-line arguments and settings-profile JSON into an Options value
 * holding a list of BoatConfig entries, and returns the first problem as a one-line error string.
 * parse_options walks the arguments in order. Each --boat text goes through to_boat, which splits
 * comma-separated key=value pairs and checks each value with the small to_* converters. Each
 * --profile reads a file and passes its text to both boats_from_profile and
 * online_ingest_from_profile. Once every argument is read, parse_options checks rules that span
 * boats: at least one boat, an ingest socket for any boat with an online key, and no two boats on
 * the same WebSocket port.
 */
#include "options.hpp"

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace veyra::sim {
namespace {

using json = nlohmann::json;

std::expected<double, std::string> to_number(std::string_view what, std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || !std::isfinite(value)) {
    return std::unexpected(std::string(what) + ": not a number: '" + std::string(text) + "'");
  }
  return value;
}

// Unsigned from_chars takes no minus sign, so "-1" fails, and anything above 2^64-1 fails as out
// of range rather than wrapping.
std::expected<std::uint64_t, std::string> to_count(std::string_view what, std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end) {
    return std::unexpected(std::string(what) + ": not a whole number: '" + std::string(text) + "'");
  }
  return value;
}

// Reuses to_count so the wording of syntax errors matches, then narrows the result: "0" and
// "70000" parse but are refused here, and only values from 1 to 65535 reach the uint16_t cast.
std::expected<std::uint16_t, std::string> to_port(std::string_view what, std::string_view text) {
  auto value = to_count(what, text);
  if (!value) return std::unexpected(value.error());
  if (*value < 1 || *value > 65535) {
    return std::unexpected(std::string(what) + ": port out of range 1-65535: " + std::string(text));
  }
  return static_cast<std::uint16_t>(*value);
}

std::expected<double, std::string> to_rate(std::string_view what, std::string_view text) {
  auto value = to_number(what, text);
  // The failed expected already carries the to_number message and is passed back unchanged.
  if (!value) return value;
  // Accepted range is (0, 1e6]: zero would mean no datagrams at all, and 1000000 Hz is the
  // benchmark ceiling given in the help text.
  if (*value <= 0 || *value > 1e6) {
    return std::unexpected(std::string(what) + ": rate must be above 0 and at most 1000000 Hz");
  }
  return value;
}

// Matching is exact and case sensitive. "json" and "jsonlegacy" both map to JsonLegacy, and "nmea"
// is an alias for nmea0183.
std::expected<Format, std::string> to_format(std::string_view text) {
  if (text == "expedition") return Format::Expedition;
  if (text == "nmea0183" || text == "nmea") return Format::Nmea0183;
  if (text == "json" || text == "jsonlegacy") return Format::JsonLegacy;
  if (text == "garbage") return Format::Garbage;
  return std::unexpected("unknown format '" + std::string(text) +
                         "' (expected expedition, nmea0183, json or garbage)");
}

// A key of the online service's boat list: "Boat_" and letters, digits, "_" or "-".
std::expected<std::string, std::string> to_online_key(std::string_view what,
                                                      std::string_view text) {
  // Length 6 to 100, so "Boat_" alone is refused while "Boat_A1" or "Boat_x-2" pass. The prefix
  // letters are themselves in the allowed set, so the character check runs over the whole key.
  bool valid =
      text.size() > 5 && text.size() <= 100 && text.starts_with("Boat_") &&
      text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") ==
          std::string_view::npos;
  if (!valid)
    return std::unexpected(std::string(what) + ": not a boat key (Boat_ and an identifier): '" +
                           std::string(text) + "'");
  return std::string(text);
}

// Takes an already-parsed number, so it serves both the --boat text and the JSON profile; anything
// non-finite, negative or above ten minutes is refused.
std::expected<double, std::string> to_delay(std::string_view what, double value) {
  if (!std::isfinite(value) || value < 0 || value > 600000) {
    return std::unexpected(std::string(what) + ": must be 0 to 600000 ms");
  }
  return value;
}

// "PORT" or "HOST:PORT".
std::expected<Destination, std::string> to_destination(std::string_view text) {
  // With no colon the whole text is the port and the host stays 127.0.0.1.
  Destination destination{"127.0.0.1", 0};
  std::string_view port_text = text;
  // The last colon splits host from port, so "example:10101" gives host "example" and port 10101,
  // while ":10101" is refused below for its empty host.
  if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    destination.host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
    if (destination.host.empty()) return std::unexpected("udp: empty host in '" + std::string(text) + "'");
  }
  // Port errors are labelled "udp" even when the caller is --online-ingest; that caller adds its
  // own prefix.
  auto port = to_port("udp", port_text);
  if (!port) return std::unexpected(port.error());
  destination.port = *port;
  return destination;
}

// "name=Vesper,format=nmea0183,udp=10101,udp=127.0.0.1:10103,ws=9001,rate=5,lat=..,lon=..,
// clock-offset=-2000"
std::expected<BoatConfig, std::string> to_boat(std::string_view text) {
  // Every error returns at once, so the first bad pair decides the message. Fields never named
  // keep their BoatConfig defaults.
  BoatConfig boat;
  std::size_t start = 0;
  // Using <= lets the text after the last comma be handled too. Once the last item is taken, start
  // becomes size()+1 and the loop ends.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = text.substr(start, comma - start);
    start = comma + 1;
    // Empty items are skipped, so a trailing comma or ",," in the text is harmless.
    if (item.empty()) continue;
    // Only the first '=' splits, so a value may itself contain '='.
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      return std::unexpected("--boat: expected key=value, got '" + std::string(item) + "'");
    }
    std::string_view key = item.substr(0, eq);
    std::string_view value = item.substr(eq + 1);
    // A repeated name, format, ws, rate or position key overwrites the earlier one, whereas each
    // udp= appends another destination.
    if (key == "name") {
      if (value.empty()) return std::unexpected(std::string("--boat: empty name"));
      boat.name = std::string(value);
    } else if (key == "format") {
      auto format = to_format(value);
      if (!format) return std::unexpected("--boat: " + format.error());
      boat.format = *format;
    } else if (key == "udp") {
      auto destination = to_destination(value);
      if (!destination) return std::unexpected("--boat: " + destination.error());
      boat.udp.push_back(*destination);
    } else if (key == "ws") {
      auto port = to_port("--boat ws", value);
      if (!port) return std::unexpected(port.error());
      boat.websocket_port = *port;
    } else if (key == "rate") {
      auto rate = to_rate("--boat rate", value);
      if (!rate) return std::unexpected(rate.error());
      boat.rate_hz = *rate;
    } else if (key == "lat" || key == "lon") {
      auto number = to_number("--boat " + std::string(key), value);
      if (!number) return std::unexpected(number.error());
      // Latitude is held to ±80 degrees rather than 90. Longitude is held to ±180.
      double limit = key == "lat" ? 80 : 180;
      if (std::abs(*number) > limit) {
        return std::unexpected("--boat " + std::string(key) + ": out of range: " + std::string(value));
      }
      (key == "lat" ? boat.start_lat : boat.start_lon) = *number;
    } else if (key == "clock-offset") {
      auto number = to_number("--boat clock-offset", value);
      if (!number) return std::unexpected(number.error());
      // Any finite value is taken, negative meaning the boat's clock runs behind.
      boat.clock_offset_ms = *number;
    } else if (key == "key") {
      auto online_key = to_online_key("--boat key", value);
      if (!online_key) return std::unexpected(online_key.error());
      // Either key= or online-delay= creates the online copy, so the two may come in any order. A
      // delay given first waits for a later key=, and a key alone keeps OnlineCopy's default
      // delay.
      if (!boat.online) boat.online.emplace();
      boat.online->boat_key = *online_key;
    } else if (key == "online-delay") {
      auto number = to_number("--boat online-delay", value);
      if (!number) return std::unexpected(number.error());
      auto delay = to_delay("--boat online-delay", *number);
      if (!delay) return std::unexpected(delay.error());
      if (!boat.online) boat.online.emplace();
      boat.online->delay_ms = *delay;
    } else {
      return std::unexpected("--boat: unknown key '" + std::string(key) + "'");
    }
  }
  // The final checks run only after every pair is read, because name, key and destinations may
  // appear anywhere in the text.
  if (boat.name.empty()) return std::unexpected("--boat: missing name=NAME in '" + std::string(text) + "'");
  // Reached when online-delay= was given without key=, which leaves the online copy with an empty
  // key.
  if (boat.online && boat.online->boat_key.empty()) {
    return std::unexpected("--boat " + boat.name + ": online-delay needs key=Boat_...");
  }
  // A boat must send somewhere: at least one UDP destination, a gateway port or an online key.
  if (boat.udp.empty() && !boat.websocket_port && !boat.online) {
    return std::unexpected("--boat " + boat.name +
                           ": needs udp=[HOST:]PORT, ws=PORT or key=Boat_...");
  }
  return boat;
}

// Reads the whole file as raw bytes. The message names --profile because that option is the only
// caller in this file.
std::expected<std::string, std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("--profile: cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The names round-trip through to_format; JsonLegacy prints as "json", which to_format accepts
// back. "?" covers values outside the four enumerators.
std::string_view format_name(Format format) {
  switch (format) {
    case Format::Expedition: return "expedition";
    case Format::Nmea0183: return "nmea0183";
    case Format::JsonLegacy: return "json";
    case Format::Garbage: return "garbage";
  }
  return "?";
}

// The defaults quoted in this text repeat those in Options and OnlineCopy, and the BOAT keys
// repeat those in to_boat, so changing one side without the other makes the help wrong.
std::string usage() {
  return R"(Usage: veyra-simulator [OPTIONS] --boat BOAT [--boat BOAT ...]

Simulates sailing boats on a windward-leeward course (shifting wind, tacks and gybes, a simple
polar) and sends their instrument data over UDP, and optionally serves each boat's data as a
gateway WebSocket stream ({"timestamp": ISO date, "records": {...}} per message).

BOAT: comma-separated key=value pairs:
  name=NAME               boat name (required)
  format=FORMAT           expedition (default), nmea0183, json (legacy JSON) or garbage
                          (random bytes, truncated sentences, broken JSON: for flood tests)
  udp=[HOST:]PORT         send datagrams there; repeat for several destinations (HOST 127.0.0.1)
  ws=PORT                 serve the gateway WebSocket stream on BIND:PORT (any path)
  rate=HZ                 datagrams per second for this boat (default: --rate)
  lat=DEG,lon=DEG         start position (default: near 54.43 N, 10.25 E, boats side by side)
  clock-offset=MS         the boat's clock runs MS ahead (negative: behind) of this computer
  key=Boat_ID             also send the boat's records to the online live-data service under this
                          key (see --online-ingest); a boat with only a key is online only
  online-delay=MS         the online copy arrives MS later than the UDP datagrams (default 2000)

Options:
  --boat BOAT             add a boat (see above)
  --profile FILE          add the boats of a settings profile ("simulator.boats" of
                          config/<profile>.json: name, udpPort, format, optional host, rate,
                          websocketPort, boatKey, onlineDelayMs; the ingest socket from
                          localServices.liveDataIngestPort)
  --online-ingest [HOST:]PORT
                          the live-data service's ingest socket: one JSON datagram per online
                          record, {"boatKey", "sourceTimestamp" (ms), "records"}
  --rate HZ               datagrams per second and boat (default 2; up to 1000000 for benchmarks)
  --count N               stop after N datagrams per boat (default: no limit)
  --duration SECONDS      stop after this time (default: run until interrupted)
  --seed N                random seed (default 1): the same seed sails the same course
  --wind-direction DEG    mean true wind direction (default 225)
  --wind-speed KN         mean true wind speed (default 12)
  --leg NM                course leg length in nautical miles (default 0.6)
  --bind ADDRESS          address of the WebSocket servers (default 127.0.0.1)
  --expedition-time MODE  "GPS time" in days (default) or filetime (100 ns units, version 3)
  --speed X               simulated time runs X times as fast as the clock (default 1): the boats,
                          the rates and the times in the datagrams (--count ends the run after N
                          datagrams per boat of simulated time; --duration is wall-clock time)
  --start-time MS         the time in the datagrams at the start, in ms since 1970 (default: now)
  --stats                 print the datagrams sent per second once a second
  --quiet                 print nothing but errors and the final summary
  -h, --help              show this help

Examples:
  veyra-simulator --boat name=Vesper,format=expedition,udp=10101 \
                  --boat name=Halcyon,format=nmea0183,udp=10102
  veyra-simulator --boat name=Bench,udp=10101,rate=20000 --duration 10 --stats
  veyra-simulator --boat name=Junk,format=garbage,udp=10101,rate=500
  veyra-simulator --boat name=Gate,ws=9001 --quiet
  veyra-simulator --boat name=Hour,format=json,udp=10101,rate=25 --speed 15 --count 90000
)";
}

std::expected<std::vector<BoatConfig>, std::string> boats_from_profile(std::string_view json_text) {
  // Parsing with exceptions off yields a discarded value on bad JSON instead of throwing. If the
  // top level is not an object, find returns end() and the next check reports the missing
  // "simulator" object.
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(std::string("--profile: not valid JSON"));
  auto sim = doc.find("simulator");
  if (sim == doc.end() || !sim->is_object()) {
    return std::unexpected(std::string("--profile: no \"simulator\" object"));
  }
  auto list = sim->find("boats");
  if (list == sim->end() || !list->is_array()) {
    return std::unexpected(std::string("--profile: no \"simulator.boats\" list"));
  }
  std::vector<BoatConfig> boats;
  // One bad boat fails the whole profile, and no boats from it are returned.
  for (const auto& item : *list) {
    if (!item.is_object()) return std::unexpected(std::string("--profile: a boat is not an object"));
    BoatConfig boat;
    auto name = item.find("name");
    if (name == item.end() || !name->is_string() || name->get<std::string>().empty()) {
      return std::unexpected(std::string("--profile: a boat has no name"));
    }
    boat.name = name->get<std::string>();
    if (auto format = item.find("format"); format != item.end()) {
      if (!format->is_string()) return std::unexpected("--profile: " + boat.name + ": format is not text");
      auto parsed = to_format(format->get<std::string>());
      if (!parsed) return std::unexpected("--profile: " + boat.name + ": " + parsed.error());
      boat.format = *parsed;
    }
    std::string host = "127.0.0.1";
    if (auto h = item.find("host"); h != item.end() && h->is_string()) host = h->get<std::string>();
    // Three outcomes: a key that is absent gives an empty optional, a whole number from 1 to 65535
    // gives that port, and anything else, such as 70000 or 10101.5, is an error.
    auto port_of = [&](const char* key) -> std::expected<std::optional<std::uint16_t>, std::string> {
      auto it = item.find(key);
      if (it == item.end()) return std::optional<std::uint16_t>{};
      if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > 65535) {
        return std::unexpected("--profile: " + boat.name + ": " + key + " is not a port 1-65535");
      }
      return std::optional<std::uint16_t>(static_cast<std::uint16_t>(it->get<std::int64_t>()));
    };
    auto udp = port_of("udpPort");
    if (!udp) return std::unexpected(udp.error());
    if (*udp) boat.udp.push_back({host, **udp});
    auto ws = port_of("websocketPort");
    if (!ws) return std::unexpected(ws.error());
    boat.websocket_port = *ws;
    if (auto rate = item.find("rate"); rate != item.end()) {
      // The profile rate is checked only for being above 0; it does not go through to_rate's upper
      // bound.
      if (!rate->is_number() || rate->get<double>() <= 0) {
        return std::unexpected("--profile: " + boat.name + ": rate must be a number above 0");
      }
      boat.rate_hz = rate->get<double>();
    }
    if (auto key = item.find("boatKey"); key != item.end()) {
      if (!key->is_string())
        return std::unexpected("--profile: " + boat.name + ": boatKey is not text");
      auto online_key =
          to_online_key("--profile: " + boat.name + ": boatKey", key->get<std::string>());
      if (!online_key) return std::unexpected(online_key.error());
      // The copy starts with OnlineCopy's default delay. onlineDelayMs is read only inside this
      // branch, so without a boatKey it is ignored rather than refused.
      boat.online = OnlineCopy{*online_key};
      if (auto delay = item.find("onlineDelayMs"); delay != item.end()) {
        if (!delay->is_number())
          return std::unexpected("--profile: " + boat.name + ": onlineDelayMs is not a number");
        auto checked =
            to_delay("--profile: " + boat.name + ": onlineDelayMs", delay->get<double>());
        if (!checked) return std::unexpected(checked.error());
        boat.online->delay_ms = *checked;
      }
    }
    // Same rule as for --boat: each boat needs a UDP port, a WebSocket port or an online key.
    if (boat.udp.empty() && !boat.websocket_port && !boat.online) {
      return std::unexpected("--profile: " + boat.name +
                             ": needs udpPort, websocketPort or boatKey");
    }
    boats.push_back(std::move(boat));
  }
  return boats;
}

std::expected<std::optional<Destination>, std::string> online_ingest_from_profile(
    std::string_view json_text) {
  // Parses the text a second time, independently of boats_from_profile, and here also rejects a
  // top level that is not an object.
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return std::unexpected(std::string("--profile: not valid JSON"));
  auto local = doc.find("localServices");
  // A profile without localServices or without the port key is not an error: it just supplies no
  // ingest socket.
  if (local == doc.end() || !local->is_object()) return std::optional<Destination>{};
  auto port = local->find("liveDataIngestPort");
  if (port == local->end()) return std::optional<Destination>{};
  if (!port->is_number_integer() || port->get<std::int64_t>() < 1 ||
      port->get<std::int64_t>() > 65535) {
    return std::unexpected(
        std::string("--profile: localServices.liveDataIngestPort is not a port 1-65535"));
  }
  return std::optional<Destination>(
      Destination{"127.0.0.1", static_cast<std::uint16_t>(port->get<std::int64_t>())});
}

// Arguments are handled strictly left to right. --boat and --profile append boats in the order
// given, and scalar options keep the last value given.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Options of the form --name=value are accepted as well as --name value.
    std::optional<std::string_view> inline_value;
    // Only "--" options are split at '=', so "-h=x" stays whole and falls through to the
    // unknown-argument error.
    if (arg.starts_with("--")) {
      if (auto eq = arg.find('='); eq != std::string_view::npos) {
        inline_value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    }
    // Without an inline value this takes the next argument by advancing the loop index, so "--boat
    // --quiet" uses "--quiet" as the boat text.
    auto value = [&]() -> std::expected<std::string_view, std::string> {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) return std::unexpected(std::string(arg) + ": missing value");
      return args[++i];
    };
    // Refuses "--stats=1" and the like: flags take no value, not even an inline one.
    auto flag = [&]() -> std::expected<void, std::string> {
      if (inline_value) return std::unexpected(std::string(arg) + ": takes no value");
      return {};
    };

    if (arg == "-h" || arg == "--help") {
      if (auto ok = flag(); !ok) return std::unexpected(ok.error());
      options.help = true;
    } else if (arg == "--stats") {
      if (auto ok = flag(); !ok) return std::unexpected(ok.error());
      options.stats = true;
    } else if (arg == "--quiet") {
      if (auto ok = flag(); !ok) return std::unexpected(ok.error());
      options.quiet = true;
    } else if (arg == "--boat") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto boat = to_boat(*v);
      if (!boat) return std::unexpected(boat.error());
      options.boats.push_back(std::move(*boat));
    } else if (arg == "--profile") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto text = read_file(std::string(*v));
      if (!text) return std::unexpected(text.error());
      auto boats = boats_from_profile(*text);
      if (!boats) return std::unexpected(boats.error());
      // Boats from the profile join those from --boat in argument order, which also fixes their
      // indexes for start positions and seeds.
      for (auto& boat : *boats) options.boats.push_back(std::move(boat));
      auto ingest = online_ingest_from_profile(*text);
      if (!ingest) return std::unexpected(ingest.error());
      // The profile's socket fills in only when none is set yet. Because --online-ingest assigns
      // unconditionally, the command line wins whatever the order, and between two profiles the
      // first one wins.
      if (!options.online_ingest) options.online_ingest = *ingest;
    } else if (arg == "--online-ingest") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto destination = to_destination(*v);
      if (!destination) return std::unexpected("--online-ingest: " + destination.error());
      options.online_ingest = *destination;
    } else if (arg == "--rate") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto rate = to_rate("--rate", *v);
      if (!rate) return std::unexpected(rate.error());
      options.rate_hz = *rate;
    } else if (arg == "--count" || arg == "--seed") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      // The option name becomes the error label. A seed of 0 is accepted, and a count of 0 means
      // no limit.
      auto n = to_count(arg, *v);
      if (!n) return std::unexpected(n.error());
      (arg == "--count" ? options.count : options.seed) = *n;
    } else if (arg == "--duration" || arg == "--wind-direction" || arg == "--wind-speed" ||
               arg == "--leg") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto n = to_number(arg, *v);
      if (!n) return std::unexpected(n.error());
      if (arg == "--duration") {
        // Zero is allowed and means run until interrupted.
        if (*n < 0) return std::unexpected(std::string("--duration: must not be negative"));
        options.duration_s = *n;
      } else if (arg == "--wind-direction") {
        // Folds any angle into [0, 360): -90 gives fmod -90, plus 360 is 270, and 270 stays; 725
        // gives 5, then 365, then 5.
        options.wind_direction = std::fmod(std::fmod(*n, 360) + 360, 360);
      } else if (arg == "--wind-speed") {
        if (*n < 1 || *n > 60) return std::unexpected(std::string("--wind-speed: must be 1 to 60 knots"));
        options.wind_speed = *n;
      } else {
        if (*n < 0.05 || *n > 20) return std::unexpected(std::string("--leg: must be 0.05 to 20 nm"));
        options.leg_nm = *n;
      }
    } else if (arg == "--speed" || arg == "--start-time") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto n = to_number(arg, *v);
      if (!n) return std::unexpected(n.error());
      if (arg == "--speed") {
        if (*n < 0.01 || *n > 10000)
          return std::unexpected(std::string("--speed: must be 0.01 to 10000"));
        options.speed = *n;
      } else {
        // Years 1970 to 9999: what every receiver's date type holds.
        if (*n < 0 || *n > 253402300799999.0)
          return std::unexpected(std::string("--start-time: must be ms from 1970 to 9999"));
        options.start_time_ms = *n;
      }
    } else if (arg == "--bind") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (v->empty()) return std::unexpected(std::string("--bind: empty address"));
      options.bind_address = std::string(*v);
    } else if (arg == "--expedition-time") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (*v == "days") {
        options.expedition_time = ExpeditionTime::Days;
      } else if (*v == "filetime") {
        options.expedition_time = ExpeditionTime::FileTime;
      } else {
        return std::unexpected("--expedition-time: expected days or filetime, got '" + std::string(*v) + "'");
      }
    } else {
      // Reports the argument as typed, including any "=value" part.
      return std::unexpected("unknown argument '" + std::string(args[i]) + "'");
    }
  }
  // Help skips the checks below, so "--help" alone succeeds with no boats.
  if (options.help) return options;
  if (options.boats.empty()) return std::unexpected(std::string("no boat given (use --boat or --profile)"));
  for (const auto& boat : options.boats) {
    // A boat's online key is only usable when an ingest socket came from --online-ingest or a
    // profile.
    if (boat.online && !options.online_ingest) {
      return std::unexpected("boat " + boat.name +
                             " has an online key but there is no --online-ingest");
    }
  }
  // Each pair of boats is compared once. Only WebSocket ports are checked here; boats without a
  // port are skipped because their empty optional fails the first test.
  for (std::size_t a = 0; a < options.boats.size(); ++a) {
    for (std::size_t b = a + 1; b < options.boats.size(); ++b) {
      const auto& x = options.boats[a];
      const auto& y = options.boats[b];
      if (x.websocket_port && x.websocket_port == y.websocket_port) {
        return std::unexpected("boats " + x.name + " and " + y.name + " share the WebSocket port " +
                               std::to_string(*x.websocket_port));
      }
    }
  }
  return options;
}

}  // namespace veyra::sim
