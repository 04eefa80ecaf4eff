#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "signin/error.hpp"

namespace signin {

// The token endpoint's answer as the engine keeps it.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::uint64_t> expires_in;  // seconds
  std::optional<std::string> scope;

  // Reads the endpoint's JSON answer; fails only without a non-empty `access_token`. Members of
  // the wrong type count as absent, and so does an `expires_in` that is not a whole number of
  // seconds from 0 up.
  static Result<TokenResponse> from_value(const nlohmann::json& value);
};

}  // namespace signin
