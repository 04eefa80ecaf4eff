/*
 * Checks the text encoders against one fixed boat state and one fixed instant: NMEA 0183 sentences
 * and their checksums, Expedition channel pairs in both time modes, the legacy and gateway JSON
 * messages, ISO time formatting and the garbage datagram generator. Each test builds its input
 * from sample_state and kTime. It then cuts the output with split_lines and fields and compares
 * single fields with values worked out by hand.
 */
#include "encoders.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

namespace veyra::sim {
namespace {

using json = nlohmann::json;

// A southern latitude and negative wind angles take the encoders through their hemisphere and sign
// handling, and the round values make encoded fields easy to check by hand.
BoatState sample_state() {
  BoatState s{};
  s.lat = -33.5125;  // 33 deg 30.75 min S
  s.lon = 151.25;    // 151 deg 15 min E
  s.heading = 312.4;
  s.magnetic_variation = 3.2;
  s.heading_mag = 309.2;
  s.cog = 315.1;
  s.sog = 6.42;
  s.boat_speed = 6.5;
  s.awa = -31;
  s.aws = 17.2;
  s.twa = -44.5;
  s.tws = 12.1;
  s.twd = 267.9;
  s.heel = 14.2;
  s.trim = -0.7;
  s.rudder = 2.5;
  s.leeway = 2.1;
  s.vmg = 4.63;
  s.target_twa = 45;
  s.target_boat_speed = 6.6;
  s.vmg_perc_of_target = 98.5;
  s.current_direction = 70;
  s.current_speed = 0.3;
  s.depth = 14.2;
  return s;
}

// 2026-12-15T11:40:51.123Z
constexpr double kTime = 1797334851123.0;

// Splits on CRLF and drops empty pieces, so the trailing CRLF of a datagram adds no empty line.
// start jumps two past each separator, and past the end after the last piece, which ends the loop.
std::vector<std::string> split_lines(const std::string& datagram) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < datagram.size()) {
    auto end = datagram.find("\r\n", start);
    if (end == std::string::npos) end = datagram.size();
    if (end > start) lines.push_back(datagram.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// std::getline stops after the last comma, so a trailing empty field after a final comma is not
// returned.
std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string field;
  while (std::getline(in, field, ',')) out.push_back(field);
  return out;
}

TEST(NmeaChecksum, MatchesKnownSentences) {
  EXPECT_EQ(nmea_checksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), "47");
  EXPECT_EQ(nmea_sentence("IIHDT,123.4,T"), "$IIHDT,123.4,T*26");
}

TEST(EncodeNmea, EverySentenceIsWellFormedWithAValidChecksum) {
  std::string datagram = encode_nmea(sample_state(), kTime);
  auto lines = split_lines(datagram);
  ASSERT_GE(lines.size(), 10u);
  EXPECT_TRUE(datagram.ends_with("\r\n"));
  std::map<std::string, std::vector<std::string>> by_id;
  for (const auto& line : lines) {
    ASSERT_EQ(line.front(), '$') << line;
    // A '*' three from the end leaves exactly two checksum characters, and the body between '$'
    // and '*' is the text the checksum covers.
    ASSERT_EQ(line[line.size() - 3], '*') << line;
    std::string body = line.substr(1, line.size() - 4);
    EXPECT_EQ(line.substr(line.size() - 2), nmea_checksum(body)) << line;
    auto f = fields(body);
    // Drops the two-letter talker prefix so that sentences are keyed by type alone; only the first
    // sentence of each type is kept.
    std::string id = f.at(0).substr(2);
    if (!by_id.contains(id)) by_id[id] = f;
  }
  for (const char* id : {"RMC", "GGA", "VTG", "HDG", "HDT", "VHW", "MWV", "MWD", "VDR", "RSA", "DPT", "XDR"}) {
    EXPECT_TRUE(by_id.contains(id)) << id;
  }
  auto rmc = by_id["RMC"];
  // The time of day 11:40:51.123 is written to hundredths, so the milliseconds show as .12.
  EXPECT_EQ(rmc[1], "114051.12");
  // -33.5125 is 33 degrees plus 0.5125 × 60 = 30.75 minutes, written as ddmm.mmmm with the
  // hemisphere in its own field.
  EXPECT_EQ(rmc[3] + "," + rmc[4], "3330.7500,S");
  EXPECT_EQ(rmc[5] + "," + rmc[6], "15115.0000,E");
  EXPECT_EQ(rmc[7], "6.42");
  // The date is written as ddmmyy.
  EXPECT_EQ(rmc[9], "151226");
  // Apparent wind angle 0-360 from the bow, as the sentence defines it.
  EXPECT_EQ(by_id["MWV"][1], "329.0");
  // R marks the angle as relative to the bow, so the state's -31 degrees becomes 360 - 31 = 329.
  EXPECT_EQ(by_id["MWV"][2], "R");
  EXPECT_EQ(by_id["XDR"][4], "Heel");
}

TEST(EncodeExpedition, CarriesChannelPairsAndGpsTimeOfDay) {
  std::string message = encode_expedition(sample_state(), kTime, ExpeditionTime::Days);
  ASSERT_EQ(message.front(), '#');
  ASSERT_EQ(message[message.size() - 3], '*');
  auto f = fields(message.substr(0, message.size() - 3));
  EXPECT_EQ(f[0], "#0");
  // After "#0" the fields come in channel/value pairs, so the count without the header must be
  // even.
  ASSERT_EQ((f.size() - 1) % 2, 0u);
  std::map<std::string, double> values;
  for (std::size_t i = 1; i + 1 < f.size(); i += 2) values[f[i]] = std::stod(f[i + 1]);
  EXPECT_DOUBLE_EQ(values["1"], 6.5);
  EXPECT_DOUBLE_EQ(values["2"], -31);
  EXPECT_DOUBLE_EQ(values["48"], -33.5125);
  // Days since 1899-12-30 whose fraction is the time of day: 11:40:51.123.
  double gps = values["146"];
  // Staying under 1e12 separates the day count from the FileTime mode, whose values are larger.
  EXPECT_LT(gps, 1e12);
  // The fractional day times 86,400,000 gives milliseconds since midnight, compared with
  // 11:40:51.123 to within one millisecond.
  EXPECT_NEAR((gps - std::floor(gps)) * 86400000.0, ((11 * 60 + 40) * 60 + 51.123) * 1000, 1.0);
  // In this mode channel 0 carries the same time as channel 146.
  EXPECT_DOUBLE_EQ(values["0"], gps);
}

TEST(EncodeExpedition, FileTimeModeUsesHundredNanosecondUnits) {
  std::string message = encode_expedition(sample_state(), kTime, ExpeditionTime::FileTime);
  auto f = fields(message.substr(0, message.size() - 3));
  double gps = 0;
  for (std::size_t i = 1; i + 1 < f.size(); i += 2) {
    if (f[i] == "146") gps = std::stod(f[i + 1]);
  }
  EXPECT_GT(gps, 1e12);
  // FileTime counts 100 ns units since 1601, so dividing by 10,000 gives milliseconds, and
  // subtracting the 11,644,473,600,000 ms from 1601 to 1970 gives milliseconds since the Unix
  // epoch.
  EXPECT_NEAR(gps / 10000 - 11644473600000.0, kTime, 1.0);
}

TEST(EncodeJson, LegacyAndGatewayMessagesCarryRecordsAndTime) {
  json legacy = json::parse(encode_json_legacy(sample_state(), kTime, "Vesper"));
  EXPECT_EQ(legacy["timestamp"], 1797334851123);
  // The legacy key is the boat name behind a fixed Boat_OFFLINE_ prefix.
  EXPECT_EQ(legacy["boatKey"], "Boat_OFFLINE_Vesper");
  EXPECT_DOUBLE_EQ(legacy["records"]["BoatSpeed"].get<double>(), 6.5);
  EXPECT_DOUBLE_EQ(legacy["records"]["TWA"].get<double>(), -44.5);

  json gateway = json::parse(encode_gateway(sample_state(), kTime));
  // The gateway message writes its time as an ISO string, where the legacy message uses a number
  // of milliseconds.
  EXPECT_EQ(gateway["timestamp"], "2026-12-15T11:40:51.123Z");
  EXPECT_DOUBLE_EQ(gateway["records"]["AWS"].get<double>(), 17.2);
  for (const auto& [name, value] : gateway["records"].items()) EXPECT_TRUE(value.is_number()) << name;
}

TEST(IsoTime, WritesMillisecondsAndZone) {
  EXPECT_EQ(iso_time(0), "1970-01-01T00:00:00.000Z");
  // A leap day, and 999 ms written as .999 rather than rounded into the next second.
  EXPECT_EQ(iso_time(951782400999), "2000-02-29T00:00:00.999Z");
}

TEST(GarbageDatagram, StaysWithinTheDatagramLimitAndVaries) {
  std::mt19937_64 rng(7);
  std::set<std::string> seen;
  // The fixed seed 7 makes the 500 draws repeatable. Their 16-byte prefixes must take more than 10
  // distinct values.
  for (int i = 0; i < 500; ++i) {
    std::string d = garbage_datagram(rng);
    EXPECT_FALSE(d.empty());
    EXPECT_LE(d.size(), kMaxDatagram);
    seen.insert(d.substr(0, 16));
  }
  EXPECT_GT(seen.size(), 10u);
}

}  // namespace
}  // namespace veyra::sim
