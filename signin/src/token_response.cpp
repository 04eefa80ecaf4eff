/*
 * Turns a parsed token endpoint answer into a TokenResponse, requiring a non-empty string
 * access_token and keeping each optional field only when its value is usable.
 */
#include "signin/token_response.hpp"

namespace signin {

namespace {
// Missing, non-string and empty values all yield nullopt, so callers only have to handle one
// absent case.
std::optional<std::string> non_empty_text(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  auto text = it->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}
}  // namespace

Result<TokenResponse> TokenResponse::from_value(const nlohmann::json& value) {
  if (!value.is_object())
    return fail(Error::UnexpectedResponse{"token response has no access_token"});
  auto access = non_empty_text(value, "access_token");
  if (!access) return fail(Error::UnexpectedResponse{"token response has no access_token"});
  TokenResponse tokens;
  tokens.access_token = std::move(*access);
  tokens.refresh_token = non_empty_text(value, "refresh_token");
  tokens.id_token = non_empty_text(value, "id_token");
  tokens.scope = non_empty_text(value, "scope");
  // expires_in is kept only as a non-negative integer; a negative, fractional or non-numeric value
  // leaves it unset instead of failing the whole answer.
  auto expires = value.find("expires_in");
  if (expires != value.end()) {
    if (expires->is_number_unsigned()) {
      tokens.expires_in = expires->get<std::uint64_t>();
    } else if (expires->is_number_integer() && expires->get<std::int64_t>() >= 0) {
      tokens.expires_in = static_cast<std::uint64_t>(expires->get<std::int64_t>());
    }
  }
  return tokens;
}

}  // namespace signin
