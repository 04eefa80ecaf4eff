/*
 * Turns one BoatState into the wire texts the simulator sends: Expedition frames, NMEA 0183
 * datagrams and three JSON shapes, plus malformed datagrams for robustness runs. Number text goes
 * through fixed (printf fixed-point) and records_object (values rounded to six decimals under the
 * metric names). Times go through utc_parts, which splits a millisecond Unix time into UTC
 * calendar fields for the NMEA and ISO texts. The NMEA and Expedition encoders share
 * nmea_checksum, the XOR of the body's characters, so both frame kinds end in the same two-digit
 * hex sum.
 */
#include "encoders.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace veyra::sim {
namespace {

using json = nlohmann::json;

constexpr double kMsPerDay = 86400000.0;
constexpr double kOleEpochDays = 25569.0;            // 1899-12-30 to 1970-01-01
constexpr double kFileTimeToUnixMs = 11644473600000.0;  // 1601-01-01 to 1970-01-01

// Fixed-point text of a number; never "nan" or "inf" in the output of a healthy model.
std::string fixed(double value, int digits) {
  // snprintf cuts any output longer than the buffer rather than writing past it, so an oversized
  // value gives shortened text, not a crash.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
  return buffer;
}

// NMEA degrees and decimal minutes with a hemisphere letter: "ddmm.mmmm,N" / "dddmm.mmmm,E".
std::string nmea_coordinate(double value, int degree_digits, char positive, char negative) {
  // Works on the magnitude and uses the sign only for the hemisphere letter: -33.5 gives d = 33
  // and 30.0 minutes, printed "3330.0000,S", and longitude 5.25 with three degree digits gives
  // "00515.0000,E".
  double a = std::abs(value);
  int d = static_cast<int>(a);
  char buffer[32];
  // %07.4f pads the minutes to two integer digits so the field keeps its fixed width; 5.5 minutes
  // prints as 05.5000.
  std::snprintf(buffer, sizeof buffer, "%0*d%07.4f,%c", degree_digits, d, (a - d) * 60,
                value < 0 ? negative : positive);
  return buffer;
}

std::string nmea_latitude(double lat) { return nmea_coordinate(lat, 2, 'N', 'S'); }

std::string nmea_longitude(double lon) { return nmea_coordinate(lon, 3, 'E', 'W'); }

struct UtcParts {
  int year, month, day, hour, minute;
  double second;
};

UtcParts utc_parts(double epoch_ms) {
  using namespace std::chrono;
  // Flooring to a whole millisecond first, and then to days with floor rather than truncation,
  // keeps times before 1970 on the right calendar day.
  auto ms = sys_time<milliseconds>(milliseconds(static_cast<std::int64_t>(std::floor(epoch_ms))));
  auto day = floor<days>(ms);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> tod{ms - day};
  // The second field folds the subsecond milliseconds back in, so 51 s and 123 ms gives 51.123.
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(tod.hours().count()),
          static_cast<int>(tod.minutes().count()),
          static_cast<double>(tod.seconds().count()) + tod.subseconds().count() / 1000.0};
}

// The channels every format carries, under the application's metric names.
std::vector<std::pair<const char*, double>> metric_values(const BoatState& s) {
  return {{"Lat", s.lat},
          {"Lon", s.lon},
          {"Heading", s.heading},
          {"COG", s.cog},
          {"SOG", s.sog},
          {"BoatSpeed", s.boat_speed},
          {"AWA", s.awa},
          {"AWS", s.aws},
          {"TWA", s.twa},
          {"TWS", s.tws},
          {"TWD", s.twd},
          {"Heel", s.heel},
          {"Trim", s.trim},
          {"Rudder", s.rudder},
          {"Leeway", s.leeway},
          {"VMG", s.vmg},
          {"ROT", s.rot},
          {"TargetTWA", s.target_twa},
          {"TargetBoatSpeed", s.target_boat_speed},
          {"VMGPercOfTarget", s.vmg_perc_of_target},
          {"CurrentDirection", s.current_direction},
          {"CurrentSpeed", s.current_speed},
          {"MagneticVariation", s.magnetic_variation},
          {"Depth", s.depth}};
}

// Every JSON encoder builds its "records" object here, so the legacy, gateway and online messages
// carry the same names and rounding; 6.1234567 becomes round(6123456.7) / 1e6 = 6.123457.
json records_object(const BoatState& s) {
  json records = json::object();
  for (auto [name, value] : metric_values(s)) {
    // Six significant decimals are plenty and keep the messages short.
    records[name] = std::round(value * 1e6) / 1e6;
  }
  return records;
}

}  // namespace

std::string iso_time(double epoch_ms) {
  UtcParts p = utc_parts(epoch_ms);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%06.3fZ", p.year, p.month, p.day, p.hour,
                p.minute, std::floor(p.second * 1000) / 1000);
  return buffer;
}

// XOR of each byte of the body, where the caller passes only the text between the start character
// and '*'; a body of "A" gives 0x41 and the text "41". The three-byte buffer holds the two hex
// digits and the terminator.
std::string nmea_checksum(std::string_view body) {
  unsigned char sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char buffer[3];
  std::snprintf(buffer, sizeof buffer, "%02X", sum);
  return buffer;
}

std::string nmea_sentence(std::string_view body) {
  std::string sentence;
  // Four extra bytes cover the '$', the '*' and the two checksum digits added around the body.
  sentence.reserve(body.size() + 4);
  sentence += '$';
  sentence += body;
  sentence += '*';
  sentence += nmea_checksum(body);
  return sentence;
}

std::string encode_expedition(const BoatState& s, double source_ms, ExpeditionTime time_mode) {
  // Channel ids of the Expedition protocol with the value each carries.
  const std::array<std::pair<int, std::string>, 26> channels{{
      {1, fixed(s.boat_speed, 2)},
      {2, fixed(s.awa, 1)},
      {3, fixed(s.aws, 2)},
      {4, fixed(s.twa, 1)},
      {5, fixed(s.tws, 2)},
      {6, fixed(s.twd, 1)},
      {10, fixed(s.leeway, 2)},
      {11, fixed(s.current_direction, 1)},
      {12, fixed(s.current_speed, 2)},
      {13, fixed(s.heading, 1)},
      {17, fixed(s.depth, 1)},
      {18, fixed(s.heel, 1)},
      {19, fixed(s.trim, 2)},
      {20, fixed(s.rudder, 1)},
      {31, fixed(s.vmg, 2)},
      {32, fixed(s.rot, 2)},
      {48, fixed(s.lat, 7)},
      {49, fixed(s.lon, 7)},
      {50, fixed(s.cog, 1)},
      {51, fixed(s.sog, 2)},
      {53, fixed(s.target_twa, 1)},
      {54, fixed(s.target_boat_speed, 2)},
      {66, fixed(s.vmg_perc_of_target, 1)},
      {93, fixed(s.magnetic_variation, 1)},
      {146, ""},
      {0, ""},
  }};
  std::string time_text;
  // FileTime counts 100-nanosecond ticks since 1601, so source_ms 0 becomes (0 + 11644473600000) ×
  // 10000 = 116444736000000000. The other mode is days since 1899-12-30 with ten fraction digits:
  // source_ms 0 gives 25569.0000000000, and noon of that day adds 0.5.
  if (time_mode == ExpeditionTime::FileTime) {
    time_text = fixed(std::round((source_ms + kFileTimeToUnixMs) * 10000), 0);
  } else {
    time_text = fixed(source_ms / kMsPerDay + kOleEpochDays, 10);
  }
  std::string body = "#0";
  for (const auto& [id, value] : channels) {
    body += ',';
    body += std::to_string(id);
    body += ',';
    body += (id == 146 || id == 0) ? time_text : value;
  }
  // The checksum skips the leading '#', following nmea_checksum's rule of covering only the
  // characters after the start character; unlike nmea_sentence, no '$' is added.
  std::string message = body + '*' + nmea_checksum(std::string_view(body).substr(1));
  return message;
}

std::string encode_nmea(const BoatState& s, double source_ms) {
  UtcParts t = utc_parts(source_ms);
  char time_text[16], date_text[8];
  // Hours, minutes and seconds truncated to hundredths give "hhmmss.ss"; the date is "ddmmyy",
  // with the year modulo 100 giving its last two digits.
  std::snprintf(time_text, sizeof time_text, "%02d%02d%05.2f", t.hour, t.minute, std::floor(t.second * 100) / 100);
  std::snprintf(date_text, sizeof date_text, "%02d%02d%02d", t.day, t.month, t.year % 100);
  // Variation is written as a magnitude plus a hemisphere letter: -2.5 becomes "2.5,W" and 3.0
  // becomes "3.0,E".
  std::string variation = fixed(std::abs(s.magnetic_variation), 1) + (s.magnetic_variation < 0 ? ",W" : ",E");
  // MWV carries angles from 0 to 360 measured from the bow, so the signed angles are wrapped: an
  // AWA of -30 (wind from port) is sent as 330.
  double awa360 = wrap360(s.awa), twa360 = wrap360(s.twa);

  // Magnetic bearings subtract the variation from the true one, with east counted positive. Knots
  // become km/h by ×1.852 and m/s by ÷1.94384. The GGA fix quality, satellite count, dilution and
  // height fields are fixed values.
  const std::string bodies[] = {
      "GPRMC," + std::string(time_text) + ",A," + nmea_latitude(s.lat) + "," + nmea_longitude(s.lon) + "," +
          fixed(s.sog, 2) + "," + fixed(s.cog, 1) + "," + date_text + "," + variation,
      "GPGGA," + std::string(time_text) + "," + nmea_latitude(s.lat) + "," + nmea_longitude(s.lon) +
          ",1,10,0.9,2.0,M,40.0,M,,",
      "GPVTG," + fixed(s.cog, 1) + ",T," + fixed(wrap360(s.cog - s.magnetic_variation), 1) + ",M," +
          fixed(s.sog, 2) + ",N," + fixed(s.sog * 1.852, 2) + ",K,A",
      "IIHDG," + fixed(s.heading_mag, 1) + ",,," + variation,
      "IIHDT," + fixed(s.heading, 1) + ",T",
      "IIVHW," + fixed(s.heading, 1) + ",T," + fixed(s.heading_mag, 1) + ",M," + fixed(s.boat_speed, 2) +
          ",N," + fixed(s.boat_speed * 1.852, 2) + ",K",
      "IIMWV," + fixed(awa360, 1) + ",R," + fixed(s.aws, 2) + ",N,A",
      "IIMWV," + fixed(twa360, 1) + ",T," + fixed(s.tws, 2) + ",N,A",
      "IIMWD," + fixed(s.twd, 1) + ",T," + fixed(wrap360(s.twd - s.magnetic_variation), 1) + ",M," +
          fixed(s.tws, 2) + ",N," + fixed(s.tws / 1.94384, 2) + ",M",
      "IIVDR," + fixed(s.current_direction, 1) + ",T," +
          fixed(wrap360(s.current_direction - s.magnetic_variation), 1) + ",M," + fixed(s.current_speed, 2) +
          ",N",
      "IIRSA," + fixed(s.rudder, 1) + ",A,,V",
      "IIDPT," + fixed(s.depth, 1) + ",0.0",
      "IIXDR,A," + fixed(s.heel, 1) + ",D,Heel,A," + fixed(s.trim, 2) + ",D,Trim",
  };
  // Sentences are joined by CR LF and the datagram also ends with one, so every sentence, the last
  // included, is a complete line.
  std::string datagram;
  for (const auto& body : bodies) {
    if (!datagram.empty()) datagram += "\r\n";
    datagram += nmea_sentence(body);
  }
  datagram += "\r\n";
  return datagram;
}

std::string encode_json_legacy(const BoatState& s, double source_ms, std::string_view boat_name) {
  json message = {{"boatKey", "Boat_OFFLINE_" + std::string(boat_name)},
                  {"thingName", "veyra-simulator"},
                  {"timestamp", static_cast<std::int64_t>(std::llround(source_ms))},
                  {"records", records_object(s)}};
  // The replace handler substitutes invalid UTF-8 from the boat name instead of letting dump
  // throw.
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string encode_gateway(const BoatState& s, double source_ms) {
  json message = {{"timestamp", iso_time(source_ms)}, {"records", records_object(s)}};
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string encode_online_record(const BoatState& s, double source_ms, std::string_view boat_key) {
  json message = {{"boatKey", boat_key},
                  {"sourceTimestamp", std::round(source_ms)},
                  {"records", records_object(s)}};
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Picks one of ten shapes with equal chance; every random choice comes from the caller's
// generator, so the same seed repeats the same sequence of bad datagrams.
std::string garbage_datagram(std::mt19937_64& rng) {
  std::uniform_int_distribution<int> kind_of(0, 9);
  std::uniform_int_distribution<int> byte(0, 255);
  auto random_bytes = [&](std::size_t n) {
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(byte(rng));
    return out;
  };
  const std::string good = nmea_sentence("IIMWV,321.5,R,14.20,N,A");
  switch (kind_of(rng)) {
    case 0:  // random bytes of any length up to the limit
      return random_bytes(std::uniform_int_distribution<std::size_t>(1, kMaxDatagram)(rng));
    case 1:  // a sentence cut off before its checksum
      // Keeps at most size - 4 characters, which ends before the '*', so the checksum and its
      // marker are always missing.
      return good.substr(0, std::uniform_int_distribution<std::size_t>(1, good.size() - 4)(rng));
    case 2:  // a good first sentence, then broken lines: only the good sentence may be read
      // The second line lacks the '$' start and the third stops mid-field.
      return good + "\r\nIIHDT,123.4,T*00\r\n$IIVHW,12";
    case 3:  // an Expedition frame with values that are not numbers
      return "#0,1,fast,2,,13,1e999,48,NaN,999*00";
    case 4:  // JSON cut short
      return R"({"records":{"BoatSpeed":6.5,"TW)";
    case 5:  // JSON with records that are not numbers and a timestamp that is not a date
      return R"({"timestamp":"yesterday","records":{"BoatSpeed":"fast","AWA":null,"TWS":[1,2]}})";
    case 6:  // NUL bytes and white space only
      return std::string(64, '\0') + " \r\n\t";
    case 7:  // invalid UTF-8 wrapped in sentence syntax
      return "$" + random_bytes(40) + ",x*" + random_bytes(2);
    case 8:  // sentences with every field missing
      return nmea_sentence("IIMWV,,R,,N,A") + "\r\n" + nmea_sentence("GPRMC,,A,,,,,,,,,") + "\r\n";
    default:  // the largest datagram the host takes, of a repeated sentence fragment
      // Exactly kMaxDatagram bytes, the boundary case of the receiver's size limit.
      return std::string(kMaxDatagram, '$');
  }
}

}  // namespace veyra::sim
