/*
 * Checks parse_options and the profile readers in three ways. One full command line has its values
 * compared field by field. A table of bad command lines must each fail with an expected message.
 * JSON profiles yield boats and the online ingest socket. parse only adapts a braced list of
 * arguments to parse_options, and failures arrive as the error string of the std::expected result.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veyra::sim {
namespace {

std::expected<Options, std::string> parse(std::vector<std::string_view> args) { return parse_options(args); }

TEST(ParseOptions, ReadsBoatsWithTheirKeysAndTheGlobalOptions) {
  auto options = parse({"--boat", "name=Vesper,format=nmea0183,udp=10101,udp=localhost:10103,ws=9001,rate=5",
                        "--boat=name=Halcyon,format=json,udp=10102,lat=-33.8,lon=151.2,clock-offset=-2500",
                        "--rate", "10", "--count=7", "--duration", "1.5", "--seed", "42", "--wind-direction",
                        "-45", "--expedition-time", "filetime", "--speed", "15", "--start-time=1700000000000", "--stats", "--quiet"});
  ASSERT_TRUE(options) << options.error();
  ASSERT_EQ(options->boats.size(), 2u);
  const BoatConfig& a = options->boats[0];
  EXPECT_EQ(a.name, "Vesper");
  EXPECT_EQ(a.format, Format::Nmea0183);
  ASSERT_EQ(a.udp.size(), 2u);
  EXPECT_EQ(a.udp[0].host, "127.0.0.1");
  EXPECT_EQ(a.udp[0].port, 10101);
  EXPECT_EQ(a.udp[1].host, "localhost");
  EXPECT_EQ(a.udp[1].port, 10103);
  EXPECT_EQ(a.websocket_port, 9001);
  EXPECT_DOUBLE_EQ(a.rate_hz, 5);
  const BoatConfig& b = options->boats[1];
  EXPECT_EQ(b.format, Format::JsonLegacy);
  // start_lat and start_lon are optionals that hold a value because lat= and lon= were given.
  EXPECT_DOUBLE_EQ(*b.start_lat, -33.8);
  EXPECT_DOUBLE_EQ(*b.start_lon, 151.2);
  EXPECT_DOUBLE_EQ(b.clock_offset_ms, -2500);
  EXPECT_DOUBLE_EQ(b.rate_hz, 0);  // falls back to --rate
  EXPECT_DOUBLE_EQ(options->rate_hz, 10);
  EXPECT_EQ(options->count, 7u);
  EXPECT_DOUBLE_EQ(options->duration_s, 1.5);
  EXPECT_EQ(options->seed, 42u);
  // A direction of -45 is brought into 0 to 360: -45 + 360 = 315.
  EXPECT_DOUBLE_EQ(options->wind_direction, 315);
  EXPECT_EQ(options->expedition_time, ExpeditionTime::FileTime);
  EXPECT_DOUBLE_EQ(options->speed, 15);
  EXPECT_DOUBLE_EQ(*options->start_time_ms, 1700000000000.0);
  EXPECT_TRUE(options->stats);
  EXPECT_TRUE(options->quiet);
}

// --help is accepted without any --boat, which the bad cases show every other command line needs.
TEST(ParseOptions, HelpNeedsNoBoat) {
  auto options = parse({"--help"});
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->help);
  // The usage text must document the --boat syntax.
  EXPECT_NE(usage().find("--boat BOAT"), std::string::npos);
}

struct BadCase {
  std::vector<std::string_view> args;
  std::string message;
};

class ParseOptionsRejects : public testing::TestWithParam<BadCase> {};

// Each expected message need only occur somewhere inside the error text, so a case pins down a key
// phrase and not the whole wording.
TEST_P(ParseOptionsRejects, WithAClearMessage) {
  auto options = parse(GetParam().args);
  ASSERT_FALSE(options);
  EXPECT_NE(options.error().find(GetParam().message), std::string::npos) << options.error();
}

// The cases cover missing and unknown arguments, and the key=value syntax inside --boat. They
// include ports 0 and 70000, non-numeric numbers and NaN, and a negative count or duration. They
// also cover boat keys without the Boat_ prefix or with a space, an online delay outside 0 to
// 600000 ms or without a key, an online key without --online-ingest, two boats on one WebSocket
// port and an unreadable profile.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseOptionsRejects,
    testing::Values(
        BadCase{{}, "no boat given"}, BadCase{{"--frobnicate"}, "unknown argument '--frobnicate'"},
        BadCase{{"--boat"}, "--boat: missing value"},
        BadCase{{"--boat", "udp=10101"}, "missing name=NAME"},
        BadCase{{"--boat", "name=A"}, "needs udp=[HOST:]PORT, ws=PORT or key=Boat_..."},
        BadCase{{"--boat", "name=A,key=Vesper", "--online-ingest", "4431"}, "not a boat key"},
        BadCase{{"--boat", "name=A,key=Boat_a b", "--online-ingest", "4431"}, "not a boat key"},
        BadCase{{"--boat", "name=A,udp=1,online-delay=50"}, "online-delay needs key=Boat_"},
        BadCase{{"--boat", "name=A,key=Boat_a,online-delay=-1", "--online-ingest", "4431"},
                "must be 0 to 600000 ms"},
        BadCase{{"--boat", "name=A,key=Boat_a"},
                "has an online key but there is no --online-ingest"},
        BadCase{{"--boat", "name=A,udp=70000"}, "port out of range"},
        BadCase{{"--boat", "name=A,udp=0"}, "port out of range"},
        BadCase{{"--boat", "name=A,udp=12ab"}, "not a whole number"},
        BadCase{{"--boat", "name=A,udp=:5000"}, "empty host"},
        BadCase{{"--boat", "name=A,udp=1,format=csv"}, "unknown format 'csv'"},
        BadCase{{"--boat", "name=A,udp=1,colour=red"}, "unknown key 'colour'"},
        BadCase{{"--boat", "name=A,udp=1,lat=91"}, "--boat lat: out of range"},
        BadCase{{"--boat", "name=A,udp=1,oops"}, "expected key=value"},
        BadCase{{"--boat", "name=A,udp=1", "--rate", "0"}, "rate must be above 0"},
        BadCase{{"--boat", "name=A,udp=1", "--rate", "fast"}, "--rate: not a number"},
        BadCase{{"--boat", "name=A,udp=1", "--rate", "nan"}, "--rate: not a number"},
        BadCase{{"--boat", "name=A,udp=1", "--count", "-1"}, "not a whole number"},
        BadCase{{"--boat", "name=A,udp=1", "--duration", "-2"}, "must not be negative"},
        BadCase{{"--boat", "name=A,udp=1", "--stats=yes"}, "--stats: takes no value"},
        BadCase{{"--boat", "name=A,udp=1", "--speed", "0"}, "--speed: must be 0.01 to 10000"},
        BadCase{{"--boat", "name=A,udp=1", "--start-time", "-5"}, "--start-time: must be ms from 1970"},
        BadCase{{"--boat", "name=A,udp=1", "--expedition-time", "hours"},
                "expected days or filetime"},
        BadCase{{"--boat", "name=A,ws=9001", "--boat", "name=B,ws=9001"},
                "share the WebSocket port"},
        BadCase{{"--profile", "/nonexistent/profile.json"}, "cannot read"}));

// Boats come from the simulator.boats array; udpPort, format, rate and websocketPort fill the
// matching BoatConfig fields.
TEST(BoatsFromProfile, ReadsTheSimulatorListOfAProfile) {
  auto boats = boats_from_profile(R"({"simulator":{"boats":[
      {"name":"Vesper","udpPort":10101,"format":"expedition"},
      {"name":"Halcyon","udpPort":10102,"format":"nmea0183","rate":4,"websocketPort":9002}]}})");
  ASSERT_TRUE(boats) << boats.error();
  ASSERT_EQ(boats->size(), 2u);
  EXPECT_EQ((*boats)[0].name, "Vesper");
  EXPECT_EQ((*boats)[0].format, Format::Expedition);
  EXPECT_EQ((*boats)[0].udp.at(0).port, 10101);
  EXPECT_EQ((*boats)[1].format, Format::Nmea0183);
  EXPECT_DOUBLE_EQ((*boats)[1].rate_hz, 4);
  EXPECT_EQ((*boats)[1].websocket_port, 9002);
}

// A boatKey gives a boat an online copy, and onlineDelayMs sets its delay; without onlineDelayMs
// the delay is 2000 ms, as Meridian shows. A boat with a key and no udpPort is accepted with an
// empty udp list.
TEST(BoatsFromProfile, ReadsOnlineCopiesAndTheIngestSocket) {
  const char* text = R"({"localServices":{"liveDataIngestPort":4431},"simulator":{"boats":[
      {"name":"Vesper","udpPort":10101,"boatKey":"Boat_vesper","onlineDelayMs":1500},
      {"name":"Meridian","boatKey":"Boat_meridian"}]}})";
  auto boats = boats_from_profile(text);
  ASSERT_TRUE(boats) << boats.error();
  ASSERT_EQ(boats->size(), 2u);
  EXPECT_EQ((*boats)[0].online->boat_key, "Boat_vesper");
  EXPECT_DOUBLE_EQ((*boats)[0].online->delay_ms, 1500);
  EXPECT_TRUE((*boats)[1].udp.empty());
  EXPECT_DOUBLE_EQ((*boats)[1].online->delay_ms, 2000);
  auto ingest = online_ingest_from_profile(text);
  // The result is an expected around an optional: both must hold a value before the destination is
  // read. A port alone gets the host 127.0.0.1.
  ASSERT_TRUE(ingest && *ingest);
  EXPECT_EQ((*ingest)->host, "127.0.0.1");
  EXPECT_EQ((*ingest)->port, 4431);
  // A non-numeric port is an error, not an absent ingest socket.
  EXPECT_FALSE(online_ingest_from_profile(R"({"localServices":{"liveDataIngestPort":"x"}})"));

  // On the command line online-delay=0 is accepted, and --online-ingest takes HOST:PORT as well as
  // a bare port.
  auto options = parse(
      {"--boat", "name=Gate,key=Boat_gate,online-delay=0", "--online-ingest", "localhost:5000"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->boats[0].online->boat_key, "Boat_gate");
  EXPECT_DOUBLE_EQ(options->boats[0].online->delay_ms, 0);
  EXPECT_EQ(options->online_ingest->host, "localhost");
}

TEST(BoatsFromProfile, RefusesBrokenProfiles) {
  // Each text fails for one reason each. These are text that is not JSON, no boats array, a boat
  // without a name, port 99999 and an unknown format. The rest are a boat with neither udpPort nor
  // boatKey, a key with a space, and a delay given as a string.
  for (const char* text :
       {"not json", R"({"simulator":{}})", R"({"simulator":{"boats":[{"udpPort":1}]}})",
        R"({"simulator":{"boats":[{"name":"A","udpPort":99999}]}})",
        R"({"simulator":{"boats":[{"name":"A","udpPort":1,"format":"csv"}]}})",
        R"({"simulator":{"boats":[{"name":"A"}]}})",
        R"({"simulator":{"boats":[{"name":"A","boatKey":"Boat_OFF LINE"}]}})",
        R"({"simulator":{"boats":[{"name":"A","boatKey":"Boat_a","onlineDelayMs":"2s"}]}})"}) {
    EXPECT_FALSE(boats_from_profile(text)) << text;
  }
}

}  // namespace
}  // namespace veyra::sim
