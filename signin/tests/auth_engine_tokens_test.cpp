// How the engine installs tokens and ages them, driven through apply_tokens with answers that
// the local provider never gives (no refresh token, no expiry, a foreign ID token). No network
// is involved: nothing here needs discovery.
#include <gtest/gtest.h>

#include "signin/base64url.hpp"
#include "support/engine_fixture.hpp"

namespace signin::testing {
namespace {

using namespace std::chrono_literals;

const std::string kIssuer = "http://127.0.0.1:9";

class AuthEngineTokens : public EngineFixture {
 protected:
  std::shared_ptr<AuthEngine> engine() {
    return make_engine(EngineConfig(kIssuer, "desktop", "http://127.0.0.1:8"),
                       std::make_unique<LoopbackTransport>("Veyra Test", kIssuer));
  }
  std::string id_token(const std::string& issuer, const std::string& sub) const {
    nlohmann::json payload = {{"iss", issuer}, {"aud", "desktop"}, {"sub", sub},
                              {"exp", now() / 1000 + 600}, {"email", sub + "@example.com"}};
    return "h." + base64url::encode(payload.dump()) + ".s";
  }
  TokenResponse answer(std::optional<std::string> refresh, std::optional<std::string> id,
                       std::optional<std::uint64_t> expires_in) const {
    return TokenResponse{"access-" + std::to_string(counter_++), std::move(refresh), std::move(id),
                         expires_in, std::string("openid")};
  }
  mutable int counter_ = 0;
};

TEST_F(AuthEngineTokens, SignInWithoutRefreshTokenWarnsAndLivesInMemoryOnly) {
  auto first = engine();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(first->apply_tokens(answer(std::nullopt, id_token(kIssuer, "u1"), std::nullopt),
                                  TokenGuard{TokenGuard::SignIn{0, 0}}));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("veyra-oidc: token response has NO refresh_token (granted scope: \"openid\") — "
                     "the session will NOT persist across restarts. Ensure the deployed AS issues "
                     "offline_access for client \"desktop\".\n"),
            std::string::npos)
      << log;
  auto snap = first->snapshot();
  EXPECT_EQ(snap.status, AuthStatus::SignedIn);
  EXPECT_FALSE(snap.access_token_expires_at);  // no expires_in
  EXPECT_EQ(snap.to_json().dump(), R"({"status":"signedIn","claims":{"sub":"u1","email":"u1@example.com"}})");
  EXPECT_FALSE(stored().has_value());
  EXPECT_EQ(engine()->snapshot().status, AuthStatus::SignedOut);
}

TEST_F(AuthEngineTokens, SignInGuardDropsTokensOfASupersededSignIn) {
  auto e = engine();
  auto result = e->apply_tokens(answer("r", id_token(kIssuer, "u1"), 600), TokenGuard{TokenGuard::SignIn{0, 7}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<Error::Cancelled>());
  EXPECT_EQ(e->snapshot().status, AuthStatus::SignedOut);
  EXPECT_FALSE(stored().has_value());
  // A sign-in answer without an ID token is refused before anything changes.
  auto no_id = e->apply_tokens(answer("r", std::nullopt, 600), TokenGuard{TokenGuard::SignIn{0, 0}});
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().display(), "Invalid identity token: the token response carried no id_token");
}

TEST_F(AuthEngineTokens, RefreshKeepsClaimsWhenItsIdTokenIsForeignAndHonoursItsGuard) {
  auto e = engine();
  ASSERT_TRUE(e->apply_tokens(answer("r1", id_token(kIssuer, "u1"), 600), TokenGuard{TokenGuard::SignIn{0, 0}}));
  auto claims = e->snapshot().claims;

  // The refresh token used is no longer the current one: dropped.
  auto stale = e->apply_tokens(answer("r2", id_token(kIssuer, "u2"), 600), TokenGuard{TokenGuard::Refresh{0, "old"}});
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().is<Error::Cancelled>());

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(e->apply_tokens(answer("r2", id_token("https://elsewhere.example", "u2"), 600),
                              TokenGuard{TokenGuard::Refresh{0, "r1"}}));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("veyra-oidc: ignoring an id_token that did not validate: Invalid identity token: "
                     "issued by https://elsewhere.example, expected http://127.0.0.1:9\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(e->snapshot().claims, claims);
  EXPECT_EQ(e->authorization_header(), "Bearer access-2");
  auto session = stored();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->refresh_token, "r2");
}

TEST_F(AuthEngineTokens, WithoutRefreshTokenAnExpiringSessionEndsInTheExpiredError) {
  auto e = engine();
  ASSERT_TRUE(e->apply_tokens(answer(std::nullopt, id_token(kIssuer, "u1"), 600), TokenGuard{TokenGuard::SignIn{0, 0}}));
  EXPECT_TRUE(e->authorization_header().has_value());
  advance(541s);  // 59 s left
  EXPECT_FALSE(e->authorization_header().has_value());
  auto snap = e->snapshot();
  EXPECT_EQ(snap.status, AuthStatus::Error);
  EXPECT_EQ(snap.error, "Your session has expired. Please sign in again.");
  EXPECT_EQ(snap.to_json().dump(), R"({"status":"error","error":"Your session has expired. Please sign in again."})");
}

TEST_F(AuthEngineTokens, UnauthorizedWithoutRefreshTokenSignsOut) {
  auto e = engine();
  SnapshotLog log;
  log.attach(*e);
  ASSERT_TRUE(e->apply_tokens(answer(std::nullopt, id_token(kIssuer, "u1"), 600), TokenGuard{TokenGuard::SignIn{0, 0}}));
  e->report_unauthorized();
  EXPECT_EQ(e->snapshot().status, AuthStatus::SignedOut);
  EXPECT_EQ(log.all().back().status, AuthStatus::SignedOut);
  // Nothing left to do: no broadcast, no change.
  size_t seen = log.all().size();
  e->report_unauthorized();
  EXPECT_EQ(log.all().size(), seen);
  EXPECT_TRUE(e->sign_out());
}

TEST_F(AuthEngineTokens, StoredSessionWithoutClaimsStartsSignedOut) {
  ASSERT_TRUE(KeyringTokenStore(service_, "oidc-session").save(PersistedSession{"r", std::nullopt}));
  EXPECT_EQ(engine()->snapshot().status, AuthStatus::SignedOut);
  ASSERT_TRUE(KeyringTokenStore(service_, "oidc-session").save(PersistedSession{"r", AuthClaims{"u", std::nullopt, "N"}}));
  auto snap = engine()->snapshot();
  EXPECT_EQ(snap.status, AuthStatus::Degraded);
  EXPECT_EQ(snap.to_json().dump(), R"({"status":"degraded","claims":{"sub":"u","name":"N"}})");
}

}  // namespace
}  // namespace signin::testing
