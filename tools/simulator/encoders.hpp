#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "boat_model.hpp"
#include "options.hpp"

namespace veyra::sim {

// Largest datagram the receiving host accepts.
inline constexpr std::size_t kMaxDatagram = 8192;

// XOR of the characters between "$" (or "#") and "*", as two upper-case hex digits.
std::string nmea_checksum(std::string_view body);
// "$" + body + "*" + checksum.
std::string nmea_sentence(std::string_view body);

// Expedition message: "#0,id,value,...*CS" with the boat's channels, "GPS time" (146) and "Utc" (0)
// taken from source_ms (milliseconds since the Unix epoch, the sender's clock).
std::string encode_expedition(const BoatState& s, double source_ms, ExpeditionTime time_mode);
// One datagram of NMEA 0183 sentences (position, headings, speeds, wind, current, rudder, depth,
// heel/trim transducers) separated by CR LF.
std::string encode_nmea(const BoatState& s, double source_ms);
// Legacy JSON message: {"boatKey", "thingName", "timestamp" (ms), "records"}.
std::string encode_json_legacy(const BoatState& s, double source_ms, std::string_view boat_name);
// Gateway WebSocket message: {"timestamp": ISO 8601 text, "records": {...}}.
std::string encode_gateway(const BoatState& s, double source_ms);
// Record for the live-data service's ingest socket: {"boatKey", "sourceTimestamp" (ms), "records"}.
std::string encode_online_record(const BoatState& s, double source_ms, std::string_view boat_key);
// A malformed datagram: random bytes, a truncated or broken sentence, broken JSON and the like.
std::string garbage_datagram(std::mt19937_64& rng);

// "2026-12-15T11:40:51.123Z"
std::string iso_time(double epoch_ms);

}  // namespace veyra::sim
