/*
 * Tests the UDP listener on a live Runtime and the pure helpers it relies on. The fixture builds a
 * PortSetHandler whose print and emit callbacks append to vectors under one mutex and wake a
 * condition variable, so test bodies can block until lines or packets appear. Datagrams are sent
 * over loopback from throwaway sockets, and the tests then check the emitted JSON, the "Listening
 * on" and "Stop listening on" lines, the error lines, and which sockets a spawned child inherits.
 * packet_payload and parse_ports_payload are also checked directly, without sockets.
 */
#include "udp_listener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base64.hpp"
#include "runtime.hpp"

namespace veyra::udp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;
using asio::ip::udp;

// A free UDP port on this machine (bound once by the system, then released).
std::uint16_t free_port() {
  // The probe closes on return, so the port is only likely to be free; another process could take
  // it before the test binds it.
  asio::io_context io;
  udp::socket probe(io, udp::endpoint(udp::v4(), 0));
  return probe.local_endpoint().port();
}

// Runs the "set_ports" handler on a real runtime and records what it prints and emits.
class UdpListenerTest : public testing::Test {
 protected:
  // handler_ is declared last, so runtime_, the mutex and the vectors exist before it is built and
  // are still alive when it is destroyed first.
  UdpListenerTest()
      : handler_(runtime_.io(), ListenerIo{
                                    [this](std::string_view line) { record(out_, line); },
                                    [this](std::string_view line) { record(err_, line); },
                                    [this](std::string payload,
                                           std::uint16_t port) -> std::expected<void, std::string> {
                                      // Text, port and parsed packet are pushed together under the
                                      // lock, so index i in each vector describes the same emitted
                                      // datagram.
                                      std::lock_guard lock(mutex_);
                                      texts_.push_back(payload);
                                      ports_.push_back(port);
                                      packets_.push_back(ordered_json::parse(payload));
                                      changed_.notify_all();
                                      return {};
                                    },
                                }) {}

  // Shared by the stdout and stderr callbacks. The notify wakes any wait_until, which rechecks its
  // predicate.
  void record(std::vector<std::string>& lines, std::string_view line) {
    std::lock_guard lock(mutex_);
    lines.emplace_back(line);
    changed_.notify_all();
  }

  template <class Pred>
  bool wait_until(Pred pred, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    // The predicate runs with mutex_ held, so it may read the vectors directly. On timeout the
    // predicate's final value is returned.
    return changed_.wait_for(lock, timeout, [&] { return pred(); });
  }

  std::size_t count_out(const std::string& prefix) {
    std::size_t n = 0;
    // rfind(prefix, 0) == 0 is a starts-with test. It reads out_ without locking, so the caller
    // must hold mutex_, as wait_until does.
    for (const auto& line : out_) n += line.rfind(prefix, 0) == 0;
    return n;
  }

  bool wait_for_lines(const std::string& prefix, std::size_t n) {
    return wait_until([&] { return count_out(prefix) >= n; });
  }

  // Wraps the list as {"ports": [...]}, the shape parse_ports_payload expects.
  void set_ports(const json& ports) { handler_.set_ports(json{{"ports", ports}}); }

  void send(std::uint16_t port, const std::vector<std::uint8_t>& bytes,
            std::uint16_t* from_port = nullptr) {
    // A fresh socket per send gets a system-chosen port, and that port is what the listener should
    // report as src_port.
    udp::socket sender(sender_io_, udp::endpoint(udp::v4(), 0));
    if (from_port) *from_port = sender.local_endpoint().port();
    sender.send_to(asio::buffer(bytes),
                   udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  }

  // Sends until the listener has taken it; a fresh socket may still be binding right after
  // "Listening on" was printed on another thread.
  ordered_json send_and_receive(std::uint16_t port, const std::vector<std::uint8_t>& bytes,
                                std::uint16_t* from_port = nullptr) {
    // The count taken before sending makes packets_[before] the first datagram emitted after this
    // send. On timeout a null json is returned, so the caller's field comparisons fail instead of
    // indexing out of range.
    std::size_t before;
    {
      std::lock_guard lock(mutex_);
      before = packets_.size();
    }
    send(port, bytes, from_port);
    EXPECT_TRUE(wait_until([&] { return packets_.size() > before; }));
    std::lock_guard lock(mutex_);
    return packets_.size() > before ? packets_[before] : ordered_json();
  }

  Runtime runtime_{2, 1};
  asio::io_context sender_io_;
  std::mutex mutex_;  // guards out_, err_, packets_, texts_, ports_
  std::condition_variable changed_;
  std::vector<std::string> out_;
  std::vector<std::string> err_;
  std::vector<ordered_json> packets_;
  std::vector<std::string> texts_;    // the payloads as emitted
  std::vector<std::uint16_t> ports_;  // the port each payload was emitted for
  PortSetHandler handler_;
};

// received_at_ms must fall between wall-clock readings taken just before the send and just after
// the packet was seen.
TEST_F(UdpListenerTest, DatagramIsForwardedWithSenderPortsAndBase64Bytes) {
  const auto port = free_port();
  set_ports({port});
  ASSERT_TRUE(wait_for_lines("Listening on 0.0.0.0:" + std::to_string(port), 1));
  std::uint16_t from = 0;
  const auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const auto before = now_ms();
  send_and_receive(port, {0x00, 0xff}, &from);
  const auto after = now_ms();
  std::lock_guard lock(mutex_);
  // The emitted text is parsed again and compared through dump(), so member order is checked as
  // well as the values.
  auto payload = ordered_json::parse(texts_.at(0));
  const auto received_at = payload.at("received_at_ms").get<std::int64_t>();
  EXPECT_GE(received_at, before);
  EXPECT_LE(received_at, after);
  EXPECT_EQ(payload.dump(), ordered_json({{"bytes_base64", "AP8="},
                                          {"src_address", "127.0.0.1"},
                                          {"src_port", from},
                                          {"dst_port", port},
                                          {"received_at_ms", received_at}})
                                .dump());
  EXPECT_EQ(ports_.at(0), port);
}

// Sizes 0 to 5 cover every base64 remainder, with and without padding, and 8192 is the size kept
// for large datagrams. The senders are the lowest and highest address and port values.
TEST(PacketPayload, IsTheCompactJsonOfTheDatagramForEverySizeAndEndpoint) {
  const udp::endpoint senders[] = {
      {asio::ip::make_address_v4("0.0.0.0"), 0},
      {asio::ip::make_address_v4("192.168.100.254"), 65535},
  };
  for (const auto& sender : senders) {
    for (const std::size_t size : {0, 1, 2, 3, 4, 5, 8192}) {
      std::vector<std::uint8_t> bytes(size);
      // Truncation to 8 bits keeps the pattern varied: i = 1 gives 242 and i = 20 gives 255 - 260
      // = -5, stored as 251.
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(255 - i * 13);
      SCOPED_TRACE(sender.address().to_string() + " " + std::to_string(size));
      EXPECT_EQ(packet_payload(bytes, sender, 10101, 1797397700186),
                ordered_json({{"bytes_base64", base64_encode(bytes)},
                              {"src_address", sender.address().to_string()},
                              {"src_port", sender.port()},
                              {"dst_port", 10101},
                              {"received_at_ms", 1797397700186}})
                    .dump());
    }
  }
}

// Packet 0 is the probe that proves the socket is bound, so burst datagram i sits at packets_[i].
TEST_F(UdpListenerTest, ABurstWaitingInTheSocketArrivesWholeAndInOrder) {
  const auto port = free_port();
  set_ports({port});
  ASSERT_TRUE(wait_for_lines("Listening on ", 1));
  send_and_receive(port, {0});  // the socket is bound
  // More than one turn's worth of reads (small enough for any receive buffer), queued at once.
  constexpr std::size_t kBurst = kReadsPerTurn + 5;
  udp::socket sender(sender_io_, udp::endpoint(udp::v4(), 0));
  const udp::endpoint to(asio::ip::make_address_v4("127.0.0.1"), port);
  for (std::size_t i = 1; i <= kBurst; ++i) {
    const std::string text = std::to_string(i);
    sender.send_to(asio::buffer(text), to);
  }
  ASSERT_TRUE(wait_until([&] { return packets_.size() == kBurst + 1; }));
  std::lock_guard lock(mutex_);
  for (std::size_t i = 1; i <= kBurst; ++i) {
    const std::string text = std::to_string(i);
    EXPECT_EQ(
        packets_[i]["bytes_base64"],
        base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  }
  EXPECT_TRUE(err_.empty());
}

// Any new set stops all listeners, kept ones included. That gives two "Stop" lines and a third
// "Listening" line, which reopens only the kept port.
TEST_F(UdpListenerTest, NewPortSetStopsEveryListenerAndOpensOnlyTheNewOnes) {
  const auto kept = free_port();
  const auto dropped = free_port();
  set_ports({kept, dropped});
  ASSERT_TRUE(wait_for_lines("Listening on ", 2));
  set_ports({kept});
  ASSERT_TRUE(wait_for_lines("Stop listening on ", 2));
  ASSERT_TRUE(wait_for_lines("Listening on ", 3));
  EXPECT_EQ(count_out("Stop listening on 0.0.0.0:" + std::to_string(dropped)), 1u);
  EXPECT_EQ(count_out("Listening on 0.0.0.0:" + std::to_string(kept)), 2u);

  EXPECT_EQ(send_and_receive(kept, {1})["dst_port"], kept);
  send(dropped, {2});
  // 300 ms with no second packet is taken as proof that the dropped port no longer listens.
  EXPECT_FALSE(wait_until([&] { return packets_.size() > 1; }, 300ms));
  EXPECT_TRUE(err_.empty());
}

TEST_F(UdpListenerTest, EmptyListStopsEverythingAndOpensNothing) {
  const auto port = free_port();
  set_ports({port});
  ASSERT_TRUE(wait_for_lines("Listening on ", 1));
  set_ports(json::array());
  ASSERT_TRUE(wait_for_lines("Stop listening on ", 1));
  // The pause gives a wrongly reopened listener time to print before the count is checked.
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(count_out("Listening on "), 1u);
}

// Duplicate entries are not merged: two listeners start for one port, and clearing the set stops
// both.
TEST_F(UdpListenerTest, SamePortTwiceStartsTwoListeners) {
  const auto port = free_port();
  set_ports({port, port});
  ASSERT_TRUE(wait_for_lines("Listening on 0.0.0.0:" + std::to_string(port), 2));
  EXPECT_EQ(send_and_receive(port, {7})["dst_port"], port);
  set_ports(json::array());
  ASSERT_TRUE(wait_for_lines("Stop listening on 0.0.0.0:" + std::to_string(port), 2));
}

// 65536 & 0xffff is 0, so the system chooses the port. The printed line names the real port, while
// the payload's dst_port stays the configured 0.
TEST_F(UdpListenerTest, Port65536BindsASystemChosenPortReportedAsZero) {
  set_ports({65536});
  ASSERT_TRUE(wait_for_lines("Listening on ", 1));
  std::smatch match;
  std::string line;
  {
    std::lock_guard lock(mutex_);
    line = out_.at(0);
  }
  ASSERT_TRUE(std::regex_match(line, match, std::regex("Listening on 0\\.0\\.0\\.0:(\\d+)")));
  const auto bound = static_cast<std::uint16_t>(std::stoi(match[1]));
  ASSERT_NE(bound, 0);
  EXPECT_EQ(send_and_receive(bound, {9})["dst_port"], 0);
}

// An empty datagram encodes to "". Of a 9000-byte datagram only the first 8192 bytes survive.
TEST_F(UdpListenerTest, EmptyAndOversizedDatagramsKeepTheirFirst8192Bytes) {
  const auto port = free_port();
  set_ports({port});
  ASSERT_TRUE(wait_for_lines("Listening on ", 1));
  EXPECT_EQ(send_and_receive(port, {})["bytes_base64"], "");

  std::vector<std::uint8_t> big(9000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  const auto payload = send_and_receive(port, big);
  const auto bytes = base64_decode(payload["bytes_base64"].get<std::string>());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, std::vector<std::uint8_t>(big.begin(), big.begin() + 8192));
}

// The bad payloads are a bare string, a bare array, an object without "ports", and "ports" that is
// not an array. Each round first opens one fresh listener, so "listening" is the running total of
// lines expected.
TEST_F(UdpListenerTest, BadPayloadStopsTheOldListenersOpensNothingAndSaysWhyOnce) {
  const json bad_payloads[] = {
      json("ports"),
      json::array({1, 2}),
      json{{"port", {1}}},
      json{{"ports", 5}},
  };
  for (const auto& bad : bad_payloads) {
    SCOPED_TRACE(bad.dump());
    const auto port = free_port();
    std::size_t listening = 0, stopping = 0, errors = 0;
    {
      std::lock_guard lock(mutex_);
      listening = count_out("Listening on ") + 1;
    }
    set_ports({port});
    ASSERT_TRUE(wait_for_lines("Listening on ", listening));
    {
      std::lock_guard lock(mutex_);
      stopping = count_out("Stop listening on ");
      errors = err_.size();
    }
    handler_.set_ports(bad);
    // A bad payload still stops the current listeners before it is rejected.
    ASSERT_TRUE(wait_for_lines("Stop listening on ", stopping + 1));
    // This short wait lets any extra "Listening" or error line arrive before the exact counts are
    // checked.
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(count_out("Listening on "), listening);
    ASSERT_EQ(err_.size(), errors + 1);
    EXPECT_EQ(err_.back().rfind("set_ports: ignoring a payload that is not a port list", 0), 0u)
        << err_.back();
  }
}

// The rejected entries are a fraction, one above and one below the 32-bit range, and a numeric
// string. The errors arrive in entry order, while the two good ports on either side still open.
TEST_F(UdpListenerTest, BadEntriesAreSkippedWithOneErrorLineEachAndTheGoodOnesOpen) {
  const auto first = free_port();
  const auto second = free_port();
  handler_.set_ports(
      json{{"ports", {first, 10110.5, 2147483648LL, "10110", -2147483649LL, second}}});
  ASSERT_TRUE(wait_for_lines("Listening on ", 2));
  EXPECT_EQ(send_and_receive(first, {1})["dst_port"], first);
  EXPECT_EQ(send_and_receive(second, {2})["dst_port"], second);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(err_, (std::vector<std::string>{
                      "set_ports: skipping an entry that is not a port (port 10110.5 is not a "
                      "whole number)",
                      "set_ports: skipping an entry that is not a port (port 2147483648 is "
                      "outside the 32-bit range)",
                      "set_ports: skipping an entry that is not a port (port \"10110\" is not a "
                      "number)",
                      "set_ports: skipping an entry that is not a port (port -2147483649 is "
                      "outside the 32-bit range)",
                  }));
}

TEST_F(UdpListenerTest, APortThatCannotBeBoundIsNamedWithTheReasonAndTheOthersStillListen) {
  // Held without address reuse, the port cannot be bound again.
  udp::socket holder(sender_io_, udp::endpoint(udp::v4(), 0));
  // The holder stays bound for the whole test.
  const auto taken = holder.local_endpoint().port();
  const auto free = free_port();
  set_ports({taken, free});
  ASSERT_TRUE(wait_for_lines("Listening on ", 2));
  EXPECT_EQ(send_and_receive(free, {3})["dst_port"], free);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(err_, std::vector<std::string>{"Couldn't bind UDP port " + std::to_string(taken) +
                                           ": Address already in use; nothing will be received "
                                           "on it"});
  // The test expects the unbindable entry to still print a "Listening on" line, with port 0.
  EXPECT_EQ(count_out("Listening on 0.0.0.0:0"), 1u);
}

// The socket descriptors of this process, by descriptor number.
std::map<int, std::string> open_sockets() {
  std::map<int, std::string> sockets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with("socket:")) {
      sockets[std::stoi(entry.path().filename().string())] = target;
    }
  }
  return sockets;
}

TEST_F(UdpListenerTest, AProgramLaunchedMeanwhileInheritsNoListenerSocket) {
  // Only sockets that appear after set_ports belong to the listeners, so the earlier snapshot is
  // subtracted.
  const auto before = open_sockets();
  set_ports({free_port(), free_port()});
  ASSERT_TRUE(wait_for_lines("Listening on ", 2));
  std::vector<std::string> listeners;
  for (const auto& [fd, target] : open_sockets()) {
    if (!before.contains(fd)) listeners.push_back(target);
  }
  ASSERT_EQ(listeners.size(), 2u);

  // Launched the way the sign-in launches the browser: posix_spawn, descriptors as they are.
  int out[2];
  // With O_CLOEXEC on both ends, only the dup2 copy on the child's stdout survives exec.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The shell lists the link target of every descriptor it holds, so any inherited listener socket
  // would show up by its inode.
  const char* argv[] = {"/bin/sh", "-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done",
                        nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string inherited;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) inherited.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The pipe on the child's stdout must be listed, which proves the listing ran.
  EXPECT_NE(inherited.find("pipe:"), std::string::npos) << inherited;  // the child ran
  for (const auto& target : listeners) {
    EXPECT_EQ(inherited.find(target), std::string::npos) << target << " in\n" << inherited;
  }
}

// Traced: 70000 - 65536 = 4464, -1 is 0xffff, 2147483647 keeps 0xffff, and 65536, 0 and
// -2147483648 all have zero low bits.
TEST(PortsPayload, EntriesAreTakenAsTheirLow16Bits) {
  const auto ports =
      parse_ports_payload(json{{"ports", {10110, 70000, -1, 65536, 0, 2147483647, -2147483648LL}}});
  ASSERT_TRUE(ports.has_value()) << ports.error();
  EXPECT_EQ(ports->ports, (std::vector<std::uint16_t>{10110, 4464, 65535, 0, 0, 65535, 0}));
  EXPECT_TRUE(ports->errors.empty());
}

TEST(PortsPayload, RandomJsonIsEitherAPortListOrAClearError) {
  // A fixed seed makes the 5000 payloads the same on every run.
  std::mt19937 random(4242);
  const auto random_value = [&random](auto& self, int depth) -> json {
    // Beyond depth 2 only scalars are produced (cases 0 to 4), which bounds nesting.
    switch (random() % (depth > 2 ? 5 : 7)) {
      case 0:
        return nullptr;
      case 1:
        // random() - 2^31 spans the signed 32-bit range, and adding 0, 1 or 2 times 2^32 pushes
        // two thirds of the values outside it.
        return static_cast<std::int64_t>(random()) - (1LL << 31) + (random() % 3) * (1LL << 32);
      case 2:
        return static_cast<double>(random()) / 7.0;
      case 3:
        return std::string(random() % 4, 'p');
      case 4:
        return random() % 2 == 0;
      case 5: {
        json array = json::array();
        for (int i = random() % 4; i > 0; --i) array.push_back(self(self, depth + 1));
        return array;
      }
      default: {
        json object = json::object();
        // Objects carry either "ports" or another key, so roughly half lack "ports" and must be
        // rejected.
        object[random() % 2 ? "ports" : "other"] = self(self, depth + 1);
        return object;
      }
    }
  };
  for (int round = 0; round < 5000; ++round) {
    const json payload = random_value(random_value, 0);
    const auto ports = parse_ports_payload(payload);
    if (!ports) {
      EXPECT_FALSE(ports.error().empty());
      continue;
    }
    // Every entry is either a port (its low 16 bits, in order) or one error.
    const auto& list = payload.at("ports");
    ASSERT_EQ(ports->ports.size() + ports->errors.size(), list.size());
    std::size_t good = 0;
    // Entries that are not in-range integers are assumed to be among the errors; the remaining
    // entries must match the ports one for one, in order.
    for (const auto& entry : list) {
      if (!entry.is_number_integer() || entry.get<std::int64_t>() < INT32_MIN ||
          entry.get<std::int64_t>() > INT32_MAX) {
        continue;
      }
      ASSERT_LT(good, ports->ports.size());
      EXPECT_EQ(ports->ports[good++],
                static_cast<std::uint16_t>(entry.get<std::int64_t>() & 0xffff));
    }
    EXPECT_EQ(good, ports->ports.size());
  }
}

// Members other than "ports" do not turn the payload into an error or add ports.
TEST(PortsPayload, MembersOtherThanPortsAreIgnored) {
  const auto ports = parse_ports_payload(json{{"ports", {1}}, {"extra", true}});
  ASSERT_TRUE(ports.has_value());
  EXPECT_EQ(ports->ports, std::vector<std::uint16_t>{1});
}

}  // namespace
}  // namespace veyra::udp
