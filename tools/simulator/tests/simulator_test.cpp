/*
 * Runs the Simulator end to end, with io.run on a separate thread and loopback sockets on the test
 * side. UDP receivers count the datagrams of each format and check their simulated timestamps
 * under a speed-up. A WebSocket client reads a gateway stream, and one test checks that start
 * fails on a port already bound. A test ends either when the count stops the simulator or when
 * stop is posted onto the io_context.
 */
#include "simulator.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encoders.hpp"
#include "test_client.hpp"

namespace veyra::sim {
namespace {

// A loopback receiver for the simulator's UDP datagrams.
class UdpReceiver {
 public:
  // The receive timeout turns a missing datagram into a test failure instead of a hang.
  UdpReceiver() { testing_support::set_receive_timeout(socket_); }

  // Binding to port 0 gave the socket a free port; every boat built here points at it, so several
  // boats can share one receiver.
  BoatConfig boat(std::string name, Format format) const {
    BoatConfig boat;
    boat.name = std::move(name);
    boat.format = format;
    boat.udp.push_back({"127.0.0.1", socket_.local_endpoint().port()});
    return boat;
  }

  // The next `count` datagrams; fails the test on a timeout.
  std::vector<std::string> receive(int count) {
    std::vector<std::string> datagrams;
    char buffer[kMaxDatagram];
    for (int i = 0; i < count; ++i) {
      asio::error_code ec;
      // A blocking read on an io_context that is never run; a timeout comes back as an error code,
      // which fails the test and ends the loop.
      std::size_t n = socket_.receive(asio::buffer(buffer), 0, ec);
      EXPECT_FALSE(ec) << ec.message() << " after " << i << " datagrams";
      if (ec) break;
      datagrams.emplace_back(buffer, n);
    }
    return datagrams;
  }

 private:
  asio::io_context io_;
  asio::ip::udp::socket socket_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
};

TEST(Simulator, SendsTheCountedDatagramsOfEachFormatOverUdp) {
  UdpReceiver receiver;
  Options options;
  options.rate_hz = 200;
  options.count = 4;
  options.quiet = true;
  // All three boats send into the same socket, so the loop below tells their datagrams apart by
  // content.
  for (auto [name, format] :
       {std::pair{"E", Format::Expedition}, {"N", Format::Nmea0183}, {"J", Format::JsonLegacy}}) {
    options.boats.push_back(receiver.boat(name, format));
  }
  asio::io_context io;
  std::ostringstream log;
  Simulator simulator(io, options, log);
  ASSERT_TRUE(simulator.start());
  std::thread thread([&] { io.run(); });

  int expedition = 0, nmea = 0, json = 0;
  for (const std::string& d : receiver.receive(12)) {
    if (d.starts_with("#0,")) ++expedition;
    if (d.starts_with("$GPRMC,")) ++nmea;
    // Parsing without exceptions: Expedition and NMEA text are not JSON and come back discarded,
    // so only the JSON boat's datagrams count here.
    if (!nlohmann::json::parse(d, nullptr, false).is_discarded()) ++json;
  }
  thread.join();  // stops by itself after the count
  EXPECT_EQ(expedition, 4);
  EXPECT_EQ(nmea, 4);
  EXPECT_EQ(json, 4);
  EXPECT_EQ(simulator.total_sent(), 12u);
  EXPECT_NE(log.str().find("sent 12 datagrams"), std::string::npos) << log.str();
}

TEST(Simulator, AtASpeedSendsSimulatedTimeFasterFromTheStartTime) {
  UdpReceiver receiver;
  // 10 Hz at 200x: 40 datagrams span 3.9 s of data and are sent in about 20 ms.
  Options options;
  options.rate_hz = 10;
  options.count = 40;
  options.speed = 200;
  options.start_time_ms = 1'700'000'000'000.0;
  options.quiet = true;
  options.boats.push_back(receiver.boat("J", Format::JsonLegacy));
  asio::io_context io;
  std::ostringstream log;
  Simulator simulator(io, options, log);
  ASSERT_TRUE(simulator.start());
  std::thread thread([&] { io.run(); });

  std::vector<std::string> datagrams = receiver.receive(40);
  thread.join();
  ASSERT_EQ(datagrams.size(), 40u);
  // Each datagram carries the simulated time it was due at: 100 ms apart, from the start time.
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    // At 10 Hz the slots are 100 ms of simulated time apart, and each timestamp follows its slot
    // whatever the wall-clock speed-up.
    EXPECT_DOUBLE_EQ(nlohmann::json::parse(datagrams[i])["timestamp"].get<double>(),
                     1'700'000'000'000.0 + 100.0 * i)
        << i;
  }
}

TEST(Simulator, ServesTheGatewayStreamOfABoat) {
  Options options;
  options.rate_hz = 20;
  options.quiet = true;
  BoatConfig boat;
  boat.name = "G";
  // Port 0 lets the system choose a free port, read back afterwards with websocket_port.
  boat.websocket_port = 0;
  options.boats.push_back(boat);
  asio::io_context io;
  std::ostringstream log;
  Simulator simulator(io, options, log);
  ASSERT_TRUE(simulator.start());
  std::thread thread([&] { io.run(); });

  testing_support::WsClient client(simulator.websocket_port(0));
  ASSERT_TRUE(client.handshake(testing_support::kUpgrade).starts_with("HTTP/1.1 101"));
  auto [opcode, payload] = client.read_frame();
  // Opcode 1 is a text frame.
  EXPECT_EQ(opcode, 1);
  auto message = nlohmann::json::parse(payload, nullptr, false);
  ASSERT_FALSE(message.is_discarded()) << payload;
  EXPECT_TRUE(message["timestamp"].is_string());
  EXPECT_TRUE(message["records"]["BoatSpeed"].is_number());

  // stop is posted so that it runs on the io_context's thread, where every Simulator member must
  // run; run then returns and the thread can be joined.
  asio::post(io, [&] { simulator.stop(); });
  thread.join();
}

TEST(Simulator, FailsToStartOnAWebSocketPortInUse) {
  asio::io_context io;
  // The acceptor holds the port, so the simulator's bind fails inside start, and io never needs to
  // run.
  asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
  Options options;
  options.quiet = true;
  BoatConfig boat;
  boat.name = "G";
  boat.websocket_port = taken.local_endpoint().port();
  options.boats.push_back(boat);
  std::ostringstream log;
  Simulator simulator(io, options, log);
  auto started = simulator.start();
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("WebSocket server on 127.0.0.1:"), std::string::npos)
      << started.error();
}

}  // namespace
}  // namespace veyra::sim
