#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace signin::jwt {

// The "aud" claim: one text, a list of texts, or none (null or absent).
struct Audience {
  struct None {};
  std::variant<None, std::string, std::vector<std::string>> value;

  bool contains(std::string_view client_id) const;
};

// The decoded payload of an ID token; other claims are ignored.
struct Payload {
  std::optional<std::string> sub;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::string iss;
  Audience aud;
  std::optional<std::int64_t> exp;
};

// Decodes the second part of a JWS: base64url without padding, then the JSON payload. Returns
// the payload, or the failure text ("undecodable payload: …" / "unparseable payload: …").
std::variant<Payload, std::string> decode_payload(std::string_view encoded);

}  // namespace signin::jwt
