/*
 * Tests ID-token claim extraction and the base64url codec. Tokens are built from a fixed header, a
 * base64url-encoded JSON payload and a signature text, starting from a valid payload with one
 * claim changed at a time. Each token is checked against a fixed issuer, client id and current
 * time. The rejection table compares the display text, whole or as a prefix, while the acceptance
 * table compares the extracted subject, e-mail and name. Further tests cover the claims JSON round
 * trip and canonical base64url decoding.
 */
#include "signin/jwt.hpp"

#include <gtest/gtest.h>

#include "signin/base64url.hpp"

namespace signin {
namespace {

// The same instant as kNowSeconds but in milliseconds, since the check takes its current time in
// ms while exp is in seconds.
constexpr std::uint64_t kNow = 1'800'000'000'000;  // ms
constexpr std::int64_t kNowSeconds = 1'800'000'000;
const std::string kIssuer = "https://id.example";
const std::string kClient = "desktop-app";

std::string token_with(const nlohmann::json& payload, std::string signature = "sig") {
  // Accepted cases pass with the signature text "sig", so only the token's shape and payload are
  // under test here.
  return "eyJhbGciOiJSUzI1NiJ9." + base64url::encode(payload.dump()) + "." + signature;
}

nlohmann::json valid_payload() {
  return {{"iss", kIssuer},
          {"aud", kClient},
          {"exp", kNowSeconds + 600},
          {"sub", "user-1"},
          {"email", "a@example.com"},
          {"name", "Ann"}};
}

struct RejectCase {
  const char* name;
  std::string token;
  const char* message;  // after "Invalid identity token: "; a prefix when it ends in ": "
};

TEST(Jwt, RejectsTokensThatFailACheck) {
  // Builds a token from the valid payload after a single change, so each case breaks exactly one
  // claim.
  auto with = [](auto change) {
    auto payload = valid_payload();
    change(payload);
    return token_with(payload);
  };
  const std::vector<RejectCase> cases = {
      {"two parts", "a.b", "not a three-part JWS"},
      {"four parts", "a.b.c.d", "unexpected JWS structure"},
      {"empty signature", token_with(valid_payload(), ""), "unexpected JWS structure"},
      {"padded payload", "h." + base64url::encode(valid_payload().dump()) + "==.s",
       "undecodable payload: "},
      {"standard alphabet", "h.a+b/.s", "undecodable payload: "},
      {"not JSON", "h." + base64url::encode("{nope") + ".s", "unparseable payload: "},
      {"not an object", "h." + base64url::encode("[1]") + ".s", "unparseable payload: "},
      {"no iss", with([](auto& p) { p.erase("iss"); }), "unparseable payload: "},
      {"aud a number", with([](auto& p) { p["aud"] = 5; }), "unparseable payload: "},
      {"exp a fraction", with([](auto& p) { p["exp"] = 1.5; }), "unparseable payload: "},
      {"exp a string", with([](auto& p) { p["exp"] = "1"; }), "unparseable payload: "},
      {"sub a number", with([](auto& p) { p["sub"] = 1; }), "unparseable payload: "},
      {"other issuer", with([](auto& p) { p["iss"] = "https://evil.example/"; }),
       "issued by https://evil.example/, expected https://id.example"},
      {"issuer case differs", with([](auto& p) { p["iss"] = "https://ID.example"; }),
       "issued by https://ID.example, expected https://id.example"},
      {"aud null", with([](auto& p) { p["aud"] = nullptr; }), "audience does not include desktop-app"},
      {"aud missing", with([](auto& p) { p.erase("aud"); }), "audience does not include desktop-app"},
      {"aud other", with([](auto& p) { p["aud"] = {"x", "y"}; }), "audience does not include desktop-app"},
      {"no exp", with([](auto& p) { p.erase("exp"); }), "no expiry claim"},
      {"expired 61 s ago", with([](auto& p) { p["exp"] = kNowSeconds - 61; }), "expired"},
      {"hugely negative exp", with([](auto& p) { p["exp"] = INT64_MIN; }), "expired"},
      {"no sub", with([](auto& p) { p.erase("sub"); }), "no subject"},
      {"empty sub", with([](auto& p) { p["sub"] = ""; }), "no subject"},
  };
  for (const auto& c : cases) {
    auto claims = jwt::claims_from_id_token(c.token, kIssuer, kClient, kNow);
    ASSERT_FALSE(claims) << c.name;
    EXPECT_TRUE(claims.error().is<Error::InvalidIdToken>()) << c.name;
    std::string expected = std::string("Invalid identity token: ") + c.message;
    std::string shown = claims.error().display();
    if (expected.ends_with(": ")) {
      EXPECT_EQ(shown.rfind(expected, 0), 0u) << c.name << ": " << shown;
      // A prefix case must also carry some detail after the prefix.
      EXPECT_GT(shown.size(), expected.size()) << c.name;
    } else {
      EXPECT_EQ(shown, expected) << c.name;
    }
  }
}

struct AcceptCase {
  const char* name;
  std::function<void(nlohmann::json&)> change;
  AuthClaims claims;
};

TEST(Jwt, AcceptsValidTokensAndNormalisesEmptyClaims) {
  const std::vector<AcceptCase> cases = {
      {"all claims", [](auto&) {}, {"user-1", "a@example.com", "Ann"}},
      {"aud list with the client", [](auto& p) { p["aud"] = {"api", kClient}; }, {"user-1", "a@example.com", "Ann"}},
      {"expired 59 s ago", [](auto& p) { p["exp"] = kNowSeconds - 59; }, {"user-1", "a@example.com", "Ann"}},
      {"issuer with trailing slash", [](auto& p) { p["iss"] = kIssuer + "//"; }, {"user-1", "a@example.com", "Ann"}},
      {"empty e-mail", [](auto& p) { p["email"] = ""; }, {"user-1", std::nullopt, "Ann"}},
      {"null name", [](auto& p) { p["name"] = nullptr; }, {"user-1", "a@example.com", std::nullopt}},
      {"huge exp", [](auto& p) { p["exp"] = INT64_MAX; }, {"user-1", "a@example.com", "Ann"}},
      {"extra claims", [](auto& p) { p["nonce"] = 5; p["iat"] = "x"; }, {"user-1", "a@example.com", "Ann"}},
  };
  for (const auto& c : cases) {
    auto payload = valid_payload();
    c.change(payload);
    auto claims = jwt::claims_from_id_token(token_with(payload), kIssuer, kClient, kNow);
    ASSERT_TRUE(claims) << c.name << ": " << claims.error().display();
    EXPECT_EQ(*claims, c.claims) << c.name;
  }
  // A configured issuer with trailing slashes matches too.
  EXPECT_TRUE(jwt::claims_from_id_token(token_with(valid_payload()), kIssuer + "/", kClient, kNow));
}

TEST(Jwt, ClaimsJsonKeepsSubFirstAndLeavesOutAbsentMembers) {
  AuthClaims claims{"u", "e@x", std::nullopt};
  // Members come out in the order sub, email, name, and an absent name is left out instead of
  // written as null.
  EXPECT_EQ(claims.to_json().dump(), R"({"sub":"u","email":"e@x"})");
  std::string error;
  // from_json needs sub; without it, it fails and reports the reason through error.
  EXPECT_FALSE(AuthClaims::from_json(nlohmann::json{{"email", "e"}}, error));
  auto back = AuthClaims::from_json(nlohmann::json::parse(claims.to_json().dump()), error);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, claims);
}

TEST(Base64Url, RoundTripsAndRejectsNonCanonicalText) {
  // Lengths 0 to 4 cover every remainder when bytes are grouped in threes, and the last entry
  // checks bytes with the high bit set.
  for (std::string bytes : {"", "f", "fo", "foo", "foob", "\xff\xfe\xfd"}) {
    std::string error;
    auto decoded = base64url::decode(base64url::encode(bytes), error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(*decoded, bytes);
  }
  std::string error;
  // Padding is refused even where the length would call for it.
  EXPECT_FALSE(base64url::decode("Zg=", error));
  EXPECT_FALSE(base64url::decode("Zh", error));  // non-zero trailing bits
  // A single character carries only six bits, less than one byte, so it cannot be valid.
  EXPECT_FALSE(base64url::decode("Z", error));
}

}  // namespace
}  // namespace signin
