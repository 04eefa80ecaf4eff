/*
 * Serialises a persisted session to compact JSON text and reads it back, reporting each rejection
 * through the error out-parameter.
 */
#include "signin/token_store.hpp"

#include <nlohmann/json.hpp>

namespace signin {

std::string PersistedSession::to_json_text() const {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["refresh_token"] = refresh_token;
  if (claims) value["claims"] = claims->to_json();
  // Ordered JSON keeps refresh_token as the first key; the replace handler substitutes invalid
  // UTF-8 instead of throwing, so odd claim text cannot make the dump throw.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<PersistedSession> PersistedSession::from_json_text(const std::string& text,
                                                                 std::string& error) {
  // With exceptions turned off, bad input parses to a discarded value, which is checked next.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    error = "not valid JSON";
    return std::nullopt;
  }
  if (!value.is_object()) {
    error = std::string("expected an object, found ") + value.type_name();
    return std::nullopt;
  }
  auto token = value.find("refresh_token");
  if (token == value.end()) {
    error = "missing field `refresh_token`";
    return std::nullopt;
  }
  if (!token->is_string()) {
    error = "invalid type for `refresh_token`: expected a string";
    return std::nullopt;
  }
  PersistedSession session{token->get<std::string>(), std::nullopt};
  auto claims = value.find("claims");
  // Absent and null claims both mean a session without claims; claims that are present but
  // rejected by AuthClaims::from_json fail the whole load.
  if (claims != value.end() && !claims->is_null()) {
    session.claims = AuthClaims::from_json(*claims, error);
    if (!session.claims) return std::nullopt;
  }
  return session;
}

}  // namespace signin
