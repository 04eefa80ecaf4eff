// Fuzzes the reading of the token endpoint's JSON answer: any member of any type, `expires_in`
// as text, negative, fractional or huge, `access_token` missing or empty.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "signin/token_response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  auto tokens = signin::TokenResponse::from_value(value);

  // Accepted exactly when there is a non-empty text access_token.
  auto access = value.is_object() ? value.find("access_token") : value.end();
  bool has_access = value.is_object() && access != value.end() && access->is_string() &&
                    !access->get<std::string>().empty();
  if (tokens.has_value() != has_access) std::abort();
  if (!tokens) {
    if (tokens.error().display().empty()) std::abort();
    return 0;
  }
  // A lifetime is kept exactly when it is a whole number from 0 up, and unchanged.
  auto expires = value.find("expires_in");
  bool whole = expires != value.end() &&
               (expires->is_number_unsigned() ||
                (expires->is_number_integer() && expires->get<std::int64_t>() >= 0));
  if (tokens->expires_in.has_value() != whole) std::abort();
  if (whole && *tokens->expires_in != expires->get<std::uint64_t>()) std::abort();
  return 0;
}
