// Fuzzes the bridge's handling of page messages with arbitrary text: commands (known, unknown,
// throwing) and events. Everything runs on this thread, so each input is handled completely.
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "bridge.hpp"

namespace {

struct Harness {
  asio::io_context commands;
  asio::io_context ui;
  veyra::bridge::Bridge bridge{
      commands.get_executor(),
      [this](std::move_only_function<void()> fn) { asio::post(ui, std::move(fn)); }, 1 << 16};

  Harness() {
    bridge.register_command("echo", [](const nlohmann::json& args, veyra::bridge::Reply reply) {
      reply(nlohmann::ordered_json{{"args", args}});
    });
    bridge.register_command("throws", [](const nlohmann::json&, veyra::bridge::Reply) {
      throw std::runtime_error("failed");
    });
    bridge.on_event("set_ports", [](const nlohmann::json& payload) { (void)payload.dump(); });
    bridge.set_delivery([](std::string batch, std::move_only_function<void()> done) {
      // What reaches the page is always one JSON array.
      const auto items = nlohmann::json::parse(batch, nullptr, false);
      if (!items.is_array()) std::abort();
      done();
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  harness.bridge.handle_message(std::string_view(reinterpret_cast<const char*>(data), size));
  harness.commands.restart();
  harness.commands.poll();
  harness.ui.restart();
  harness.ui.poll();
  return 0;
}
