// Fuzzes the "set_ports" payload reader with arbitrary text taken as JSON.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "udp_listener.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto payload = nlohmann::json::parse(text, nullptr, false);
  if (payload.is_discarded()) return 0;
  const auto ports = veyra::udp::parse_ports_payload(payload);
  if (!ports) {
    if (ports.error().empty()) std::abort();
    return 0;
  }
  // Every entry is either a port or one error line.
  if (ports->ports.size() + ports->errors.size() != payload.at("ports").size()) std::abort();
  for (const auto& error : ports->errors) {
    if (error.empty()) std::abort();
  }
  return 0;
}
