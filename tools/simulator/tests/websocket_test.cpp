/*
 * Tests the WebSocket helpers directly and then a running GatewayServer through raw client
 * sockets. The first three tests call the accept-key, handshake and frame functions with no
 * network. The fixture starts a server on a loopback port chosen at bind time and runs its
 * io_context on a second thread. Broadcasts, client counts and stop are posted to that thread.
 * Clients connect, complete the handshake with kUpgrade, then read the frames the server
 * broadcasts or sends in reply.
 */
#include "websocket.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "gateway_server.hpp"
#include "test_client.hpp"

namespace veyra::sim {
namespace {

using testing_support::kUpgrade;
using testing_support::WsClient;

TEST(WebSocket, AcceptKeyMatchesTheProtocolExample) {
  // A fixed key must map to a fixed accept value, which checks the GUID and the SHA-1 and base64
  // steps together.
  EXPECT_EQ(websocket::accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocket, HandshakeAnswersAnUpgradeAndRefusesEverythingElse) {
  auto ok = websocket::handshake_response(kUpgrade);
  ASSERT_TRUE(ok) << ok.error();
  // kUpgrade carries the same key as the test above, so the accept header must hold the same
  // value.
  EXPECT_TRUE(ok->starts_with("HTTP/1.1 101 Switching Protocols\r\n"));
  EXPECT_NE(ok->find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);

  std::string plain = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // Each refusal below fails a different check in turn: no Upgrade header, a non-GET method, a
  // broken request line, the wrong version, and a bad key length.
  EXPECT_FALSE(websocket::handshake_response(plain));
  EXPECT_FALSE(websocket::handshake_response("POST / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n"));
  EXPECT_FALSE(websocket::handshake_response("\x01\x02garbage\r\n\r\n"));
  std::string old_version = kUpgrade;
  // Replaces the 11 characters of "Version: 13", so the version check sees "8".
  old_version.replace(old_version.find("Version: 13"), 11, "Version: 8");
  EXPECT_FALSE(websocket::handshake_response(old_version));
  std::string short_key = kUpgrade;
  // Dropping four characters leaves a 20-character key, which fails the 24-character rule.
  short_key.replace(short_key.find("dGhl"), 4, "");
  EXPECT_FALSE(websocket::handshake_response(short_key));
}

TEST(WebSocket, FramesCarryTheirLengthInTheRightForm) {
  // 0 and 125 use the 7-bit length, 126 and 65535 the 2-byte form, and 65536 the 8-byte form.
  for (std::size_t n : {0u, 125u, 126u, 65535u, 65536u}) {
    std::string frame = websocket::encode_frame(websocket::Opcode::Text, std::string(n, 'x'));
    auto start = websocket::parse_frame_start(static_cast<std::uint8_t>(frame[0]), static_cast<std::uint8_t>(frame[1]));
    EXPECT_TRUE(start.fin);
    EXPECT_EQ(start.opcode, websocket::Opcode::Text);
    EXPECT_FALSE(start.masked);
    EXPECT_EQ(websocket::payload_length(start, std::string_view(frame).substr(2, start.extra_header_bytes)), n);
    // Server frames are unmasked, so the extra header bytes are only the extended length.
    EXPECT_EQ(frame.size(), 2 + start.extra_header_bytes + n);
  }
}

class GatewayServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, which the clients read back through port().
    auto started = GatewayServer::start(io_, "127.0.0.1", 0);
    ASSERT_TRUE(started) << started.error();
    server_ = *started;
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    // stop runs on the io thread; join then waits for io_.run to return.
    asio::post(io_, [this] { server_->stop(); });
    thread_.join();
  }
  // Broadcasts on the server's thread once the client is registered.
  void broadcast_when_connected(const std::string& text, std::size_t clients = 1) {
    // Polls up to 200 times, 10 ms apart, then broadcasts anyway. A broadcast sent before
    // registration would not reach a client that has only finished its handshake.
    for (int i = 0; i < 200; ++i) {
      std::promise<std::size_t> count;
      asio::post(io_, [&] { count.set_value(server_->client_count()); });
      // get() waits until the posted lambda has run, so count is still alive when it is set.
      if (count.get_future().get() >= clients) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    asio::post(io_, [this, text] { server_->broadcast(text); });
  }

  asio::io_context io_;
  std::shared_ptr<GatewayServer> server_;
  std::thread thread_;
};

TEST_F(GatewayServerTest, StreamsBroadcastsToEveryClientAndAnswersPingAndClose) {
  WsClient a(server_->port()), b(server_->port());
  EXPECT_TRUE(a.handshake(kUpgrade).starts_with("HTTP/1.1 101"));
  EXPECT_TRUE(b.handshake(kUpgrade).starts_with("HTTP/1.1 101"));
  std::string big(70000, 'y');
  broadcast_when_connected(R"({"timestamp":"2026-12-15T11:40:51.123Z","records":{"BoatSpeed":6.5}})", 2);
  for (WsClient* client : {&a, &b}) {
    auto [opcode, payload] = client->read_frame();
    EXPECT_EQ(opcode, 1);
    EXPECT_EQ(payload, R"({"timestamp":"2026-12-15T11:40:51.123Z","records":{"BoatSpeed":6.5}})");
  }
  // 70000 bytes exceeds 65535, so this frame takes the 8-byte length form.
  asio::post(io_, [this, big] { server_->broadcast(big); });
  EXPECT_EQ(a.read_frame().second.size(), big.size());
  EXPECT_EQ(b.read_frame().second.size(), big.size());

  // Opcode 9 is Ping; the reply must be a Pong (10) with the same payload.
  a.send_masked(9, "hi");
  auto pong = a.read_frame();
  EXPECT_EQ(pong.first, 10);
  EXPECT_EQ(pong.second, "hi");
  // A Close (8) is answered with a Close that carries the same payload back.
  a.send_masked(8, std::string("\x03\xe8", 2));
  auto close = a.read_frame();
  EXPECT_EQ(close.first, 8);
  EXPECT_EQ(close.second, std::string("\x03\xe8", 2));
}

TEST_F(GatewayServerTest, RefusesAPlainHttpRequestAndAnUnmaskedFrame) {
  WsClient plain(server_->port());
  EXPECT_TRUE(plain.handshake("GET / HTTP/1.1\r\nHost: x\r\n\r\n").starts_with("HTTP/1.1 400 Bad Request"));

  WsClient rude(server_->port());
  ASSERT_TRUE(rude.handshake(kUpgrade).starts_with("HTTP/1.1 101"));
  // 0x81 is a final Text frame and 0x02 a 2-byte length with the mask bit clear, which the server
  // must reject with a Close.
  asio::write(rude.socket(), asio::buffer(std::string("\x81\x02hi", 4)));
  auto close = rude.read_frame();
  EXPECT_EQ(close.first, 8);
  EXPECT_EQ(close.second, std::string("\x03\xea", 2));
}

}  // namespace
}  // namespace veyra::sim
