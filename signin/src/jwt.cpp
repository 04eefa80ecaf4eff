/*
 * Converts sign-in claims to and from JSON, and derives claims from a compact ID token.
 * claims_from_id_token splits the token on dots and hands the middle segment to decode_payload. It
 * then checks the issuer, audience, expiry and subject in that order, and the first failure
 * becomes an InvalidIdToken error. Of the third segment, it only checks that it is present and
 * non-empty.
 */
#include "signin/jwt.hpp"

#include <vector>

#include "signin/discovery.hpp"

namespace signin {

// sub is always written; email and name appear only when set. ordered_json keeps insertion order,
// so sub always comes first.
nlohmann::ordered_json AuthClaims::to_json() const {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["sub"] = sub;
  if (email) value["email"] = *email;
  if (name) value["name"] = *name;
  return value;
}

// Fails on a non-object or on a missing, non-string or empty sub, and writes error only in that
// case. email and name may be absent or null. An empty string is treated as absent, while any
// other non-string value is an error.
std::optional<AuthClaims> AuthClaims::from_json(const nlohmann::json& value, std::string& error) {
  if (!value.is_object()) {
    error = std::string("claims: expected an object, found ") + value.type_name();
    return std::nullopt;
  }
  auto sub = value.find("sub");
  if (sub == value.end() || !sub->is_string() || sub->get<std::string>().empty()) {
    error = "claims: missing or invalid `sub`";
    return std::nullopt;
  }
  AuthClaims claims{sub->get<std::string>(), std::nullopt, std::nullopt};
  // Pairs each member name with a pointer to the field it fills, so one loop handles both optional
  // claims.
  for (auto [member, out] : {std::pair{"email", &claims.email}, std::pair{"name", &claims.name}}) {
    auto it = value.find(member);
    if (it == value.end() || it->is_null()) continue;
    if (!it->is_string()) {
      error = std::string("claims: invalid type for `") + member + "`";
      return std::nullopt;
    }
    if (!it->get<std::string>().empty()) *out = it->get<std::string>();
  }
  return claims;
}

namespace jwt {

namespace {
// exp × 1000 + 60 000 < now (60 s of clock skew), without overflow on hostile values.
bool is_expired(std::int64_t exp, std::uint64_t now_ms) {
  // kLargest is the largest exp whose exp × 1000 + 60 000 still fits in int64. Anything above it
  // is treated as far in the future, so it never expires. Anything below kSmallest is always
  // expired.
  constexpr std::int64_t kLargest = (INT64_MAX - 60'000) / 1000;
  constexpr std::int64_t kSmallest = INT64_MIN / 1000;
  if (exp > kLargest) return false;
  if (exp < kSmallest) return true;
  // Example: exp = 1000 gives limit = 1 060 000 ms, which counts as expired once now_ms reaches 1
  // 060 001. A negative limit is always expired, because now_ms is unsigned.
  std::int64_t limit = exp * 1000 + 60'000;
  return limit < 0 || static_cast<std::uint64_t>(limit) < now_ms;
}
}  // namespace

bool issuer_matches(std::string_view a, std::string_view b) { return signin::issuer_matches(a, b); }

Result<AuthClaims> claims_from_id_token(std::string_view id_token, std::string_view issuer,
                                        std::string_view client_id, std::uint64_t now_ms) {
  // "a.b.c" yields three parts and "a..c" yields an empty middle part. With no dot the whole token
  // is one part, because substr with npos takes the rest.
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = id_token.find('.', start);
    parts.push_back(id_token.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Fewer than three parts and more than three parts get different messages. An empty signature
  // segment counts as malformed structure.
  if (parts.size() < 3) return fail(Error::InvalidIdToken{"not a three-part JWS"});
  if (parts.size() > 3 || parts[2].empty()) {
    return fail(Error::InvalidIdToken{"unexpected JWS structure"});
  }

  auto decoded = decode_payload(parts[1]);
  if (auto* error = std::get_if<std::string>(&decoded)) {
    return fail(Error::InvalidIdToken{std::move(*error)});
  }
  auto& payload = std::get<Payload>(decoded);

  // Issuer comparison is delegated to discovery's issuer_matches, as wrapped above.
  if (!issuer_matches(payload.iss, issuer)) {
    return fail(Error::InvalidIdToken{"issued by " + payload.iss + ", expected " +
                                      std::string(issuer)});
  }
  if (!payload.aud.contains(client_id)) {
    return fail(Error::InvalidIdToken{"audience does not include " + std::string(client_id)});
  }
  if (!payload.exp) return fail(Error::InvalidIdToken{"no expiry claim"});
  if (is_expired(*payload.exp, now_ms)) return fail(Error::InvalidIdToken{"expired"});
  if (!payload.sub || payload.sub->empty()) return fail(Error::InvalidIdToken{"no subject"});

  // Empty email or name values are dropped, matching AuthClaims::from_json.
  AuthClaims claims{*payload.sub, std::nullopt, std::nullopt};
  if (payload.email && !payload.email->empty()) claims.email = payload.email;
  if (payload.name && !payload.name->empty()) claims.name = payload.name;
  return claims;
}

}  // namespace jwt
}  // namespace signin
