// Fuzzes the ID-token payload decoder (base64url + JSON reading) with arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "signin/base64url.hpp"
#include "signin/jwt_payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto payload = signin::jwt::decode_payload(text);
  if (auto* decoded = std::get_if<signin::jwt::Payload>(&payload)) {
    (void)decoded->aud.contains("client");
  }
  // Strict decoding accepts only canonical text, so it round-trips.
  std::string error;
  if (auto bytes = signin::base64url::decode(text, error)) {
    if (signin::base64url::encode(*bytes) != text) std::abort();
  }
  return 0;
}
