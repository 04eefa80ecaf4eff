#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "signin/error.hpp"
#include "signin/jwt_payload.hpp"

namespace signin {

// Who is signed in, as the ID token said. "email" and "name" are never empty when present.
struct AuthClaims {
  std::string sub;
  std::optional<std::string> email;
  std::optional<std::string> name;

  // {"sub", then "email" and "name" only when present}.
  nlohmann::ordered_json to_json() const;
  // "sub" required (a non-empty text), "email" and "name" optional texts.
  static std::optional<AuthClaims> from_json(const nlohmann::json& value, std::string& error);

  bool operator==(const AuthClaims&) const = default;
};

namespace jwt {

// Decodes the ID token's payload (the signature is not verified: the token came straight from
// the token endpoint) and checks issuer, audience, expiry (60 s skew) and subject.
Result<AuthClaims> claims_from_id_token(std::string_view id_token, std::string_view issuer,
                                        std::string_view client_id, std::uint64_t now_ms);

bool issuer_matches(std::string_view a, std::string_view b);

}  // namespace jwt
}  // namespace signin
