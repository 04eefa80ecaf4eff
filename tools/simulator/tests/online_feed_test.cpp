#include "online_feed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "encoders.hpp"
#include "simulator.hpp"
#include "test_client.hpp"

namespace veyra::sim {
namespace {

using json = nlohmann::json;

// A UDP boat with an online copy and an online-only boat: the ingest socket gets each record of
// both, the UDP boat's a delay after its datagram with the same source time; the online-only boat
// sends no datagram.
TEST(OnlineFeed, SendsEachRecordToTheIngestSocketAfterTheBoatsDelay) {
  asio::io_context receiver_io;
  asio::ip::udp::socket udp(receiver_io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::udp::socket ingest(receiver_io, {asio::ip::make_address("127.0.0.1"), 0});
  testing_support::set_receive_timeout(udp);
  testing_support::set_receive_timeout(ingest);

  Options options;
  options.rate_hz = 5;
  options.quiet = true;
  options.online_ingest = Destination{"127.0.0.1", ingest.local_endpoint().port()};
  BoatConfig both;
  both.name = "Both";
  both.format = Format::JsonLegacy;
  both.udp.push_back({"127.0.0.1", udp.local_endpoint().port()});
  both.online = OnlineCopy{"Boat_both", 400};
  BoatConfig online_only;
  online_only.name = "Online";
  online_only.online = OnlineCopy{"Boat_online", 0};
  options.boats = {both, online_only};

  asio::io_context io;
  std::ostringstream log;
  Simulator simulator(io, options, log);
  ASSERT_TRUE(simulator.start());
  std::thread thread([&] { io.run(); });

  auto epoch_ms = [] {
    using namespace std::chrono;
    return static_cast<double>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  };
  char buffer[kMaxDatagram];
  std::vector<double> both_sources;
  int online_only_records = 0;
  for (int i = 0; i < 30 && both_sources.size() < 2; ++i) {
    std::size_t n = ingest.receive(asio::buffer(buffer));
    double arrived = epoch_ms();
    json record = json::parse(std::string(buffer, n));
    EXPECT_TRUE(record.at("records").contains("BoatSpeed"));
    if (record.at("boatKey") == "Boat_online") {
      ++online_only_records;
      continue;
    }
    ASSERT_EQ(record.at("boatKey"), "Boat_both");
    double source = record.at("sourceTimestamp").get<double>();
    EXPECT_GE(arrived - source, 390) << "the online copy came before its delay";
    both_sources.push_back(source);
  }
  asio::post(io, [&] { simulator.stop(); });
  thread.join();
  ASSERT_EQ(both_sources.size(), 2u);
  EXPECT_GE(online_only_records, 1);

  // The online records carry the source times of the boat's datagrams.
  // Every datagram the boat sent is waiting in the receiver's buffer by now (a blocking read past
  // the last one would not return).
  std::vector<double> udp_sources;
  for (std::uint64_t i = 0; i < simulator.sent(0); ++i) {
    std::size_t n = udp.receive(asio::buffer(buffer));
    udp_sources.push_back(json::parse(std::string(buffer, n)).at("timestamp").get<double>());
  }
  for (double source : both_sources) {
    EXPECT_TRUE(std::any_of(udp_sources.begin(), udp_sources.end(),
                            [&](double t) { return std::abs(t - source) < 1; }))
        << "no datagram with the source time " << source;
  }
}

TEST(OnlineFeed, EncodesTheIngestRecord) {
  BoatState state{};
  state.boat_speed = 6.25;
  json record = json::parse(encode_online_record(state, 1765800000123.4, "Boat_x"));
  EXPECT_EQ(record.at("boatKey"), "Boat_x");
  EXPECT_EQ(record.at("sourceTimestamp").get<double>(), 1765800000123);
  EXPECT_DOUBLE_EQ(record.at("records").at("BoatSpeed").get<double>(), 6.25);
}

}  // namespace
}  // namespace veyra::sim
