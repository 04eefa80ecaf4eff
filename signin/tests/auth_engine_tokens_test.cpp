// How the engine installs tokens and ages them, driven through apply_tokens with answers that
// the local provider never gives (no refresh token, no expiry, a foreign ID token). No network
// is involved: nothing here needs discovery.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <thread>

#include "signin/base64url.hpp"
#include "support/engine_fixture.hpp"

namespace signin::testing {
namespace {

using namespace std::chrono_literals;

// The issuer every test engine expects: ID tokens built with id_token(kIssuer, …) pass the issuer
// check, and those from any other issuer are rejected.
const std::string kIssuer = "http://127.0.0.1:9";

class AuthEngineTokens : public EngineFixture {
 protected:
  // Each call builds a new engine with no session in memory, so a second engine shows what a
  // restart would see.
  std::shared_ptr<AuthEngine> engine() {
    return make_engine(EngineConfig(kIssuer, "desktop", "http://127.0.0.1:8"),
                       std::make_unique<LoopbackTransport>("Veyra Test", kIssuer));
  }
  // Builds an unsigned JWT-shaped token "h.<payload>.s" that is valid for ten minutes; now() is in
  // milliseconds, hence the division by 1000.
  std::string id_token(const std::string& issuer, const std::string& sub) const {
    nlohmann::json payload = {{"iss", issuer}, {"aud", "desktop"}, {"sub", sub},
                              {"exp", now() / 1000 + 600}, {"email", sub + "@example.com"}};
    return "h." + base64url::encode(payload.dump()) + ".s";
  }
  // Access tokens are numbered by call (access-0, access-1 and so on) across all answers built in
  // one test. counter_ is mutable so this const helper can count.
  TokenResponse answer(std::optional<std::string> refresh, std::optional<std::string> id,
                       std::optional<std::uint64_t> expires_in) const {
    return TokenResponse{"access-" + std::to_string(counter_++), std::move(refresh), std::move(id),
                         expires_in, std::string("openid")};
  }
  mutable int counter_ = 0;
};

// Without a refresh token the engine warns on stderr, naming the granted scope and the client, and
// signs in only in memory; a fresh engine therefore stays signed out.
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
  // SignIn{0, 7} does not match a fresh engine, which accepts SignIn{0, 0} everywhere else, so the
  // answer is treated as belonging to a superseded sign-in and nothing is installed.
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
  // A refresh answer whose ID token fails validation is still applied for its tokens: the claims
  // stay as they were and the warning gives the reason. This is the third answer built in the
  // test, so it carries access-2, which the header then shows.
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
  // Advancing 541 s of 600 brings the token near its end. With no refresh token, the engine ends
  // the session with the expired error instead of serving the remaining time.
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
  // A 401 report with no refresh token to try signs out at once.
  e->report_unauthorized();
  EXPECT_EQ(e->snapshot().status, AuthStatus::SignedOut);
  EXPECT_EQ(log.all().back().status, AuthStatus::SignedOut);
  // Nothing left to do: no broadcast, no change.
  size_t seen = log.all().size();
  e->report_unauthorized();
  EXPECT_EQ(log.all().size(), seen);
  // sign_out on an engine that is already signed out still succeeds.
  EXPECT_TRUE(e->sign_out());
}

TEST_F(AuthEngineTokens, StoredSessionIsPublishedAsRestoredOnlyWithClaims) {
  struct Case {
    PersistedSession stored;
    const char* published;
  };
  // A stored session without claims publishes signedOut; one with claims publishes degraded
  // together with those claims.
  const std::vector<Case> cases = {
      {{"r", std::nullopt}, R"({"status":"signedOut"})"},
      {{"r", AuthClaims{"u", std::nullopt, "N"}}, R"({"status":"degraded","claims":{"sub":"u","name":"N"}})"},
  };
  for (const auto& c : cases) {
    // Saves through a KeyringTokenStore under the fixture's service name and the oidc-session key,
    // where the new engine's restore then finds it.
    ASSERT_TRUE(KeyringTokenStore(service_, "oidc-session").save(c.stored));
    auto e = engine();
    SnapshotLog log;
    log.attach(*e);
    AuthEngine::restore_in_background(e);
    ASSERT_TRUE(eventually([&] { return !log.all().empty(); }));
    EXPECT_EQ(log.all().front().to_json().dump(), c.published);
  }
}

TEST_F(AuthEngineTokens, ConcurrentTokenAnswersLeaveTheNewestSessionStored) {
  auto e = engine();
  // Five rounds apply six answers at once. Whichever session wins, the stored one must match the
  // snapshot, and the refresh token "r-" plus sub ties each stored token to its user.
  for (int round = 0; round < 5; ++round) {
    std::vector<TokenResponse> answers;
    for (int i = 0; i < 6; ++i) {
      std::string user = "u" + std::to_string(round) + "-" + std::to_string(i);
      answers.push_back(answer("r-" + user, id_token(kIssuer, user), 600));
    }
    std::vector<std::thread> appliers;
    for (const auto& tokens : answers) {
      appliers.emplace_back([&e, &tokens] {
        (void)e->apply_tokens(tokens, TokenGuard{TokenGuard::SignIn{0, 0}});
      });
    }
    for (auto& applier : appliers) applier.join();
    auto session = stored();
    ASSERT_TRUE(session);
    ASSERT_TRUE(e->snapshot().claims);
    EXPECT_EQ(session->claims, e->snapshot().claims) << "round " << round;
    EXPECT_EQ(session->refresh_token, "r-" + e->snapshot().claims->sub) << "round " << round;
  }
}

TEST_F(AuthEngineTokens, HugeLifetimesDoNotWrapTheExpiry) {
  const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  // The lifetime in seconds ends up as a millisecond expiry. largest / 1000 is the largest
  // lifetime whose milliseconds still fit in 64 unsigned bits, and 2^54 s is about 1.8e19 ms,
  // beyond the signed 64-bit maximum of about 9.2e18. Every case must still expire more than an
  // hour from now.
  for (std::uint64_t expires_in : {largest, largest / 1000, largest / 1000 - 1, std::uint64_t{1} << 54}) {
    auto e = engine();
    ASSERT_TRUE(e->apply_tokens(answer("r", id_token(kIssuer, "u1"), expires_in),
                                TokenGuard{TokenGuard::SignIn{0, 0}}));
    auto expires_at = e->snapshot().access_token_expires_at;
    ASSERT_TRUE(expires_at) << expires_in;
    EXPECT_GT(*expires_at, now() + 3600'000) << expires_in;
    // No refresh is needed (none could succeed here): the token serves.
    EXPECT_TRUE(e->authorization_header().has_value()) << expires_in;
  }
}

// A store whose every call throws, with a secret in the exception's text.
class ThrowingStore : public TokenStore {
 public:
  // Every call throws a runtime_error carrying kSecret, so the test can check that the engine logs
  // only the exception type.
  Result<std::optional<PersistedSession>> load() override { throw std::runtime_error(kSecret); }
  Result<void> save(const PersistedSession&) override { throw std::runtime_error(kSecret); }
  Result<void> clear() override { throw std::runtime_error(kSecret); }
  static constexpr const char* kSecret = "refresh-token-ABC123";
};

TEST_F(AuthEngineTokens, FailuresInsideTheEngineAreReportedNotFatal) {
  auto e = AuthEngine::create(EngineConfig(kIssuer, "desktop", "http://127.0.0.1:8"),
                              std::make_unique<ThrowingStore>(),
                              std::make_unique<LoopbackTransport>("Veyra Test", kIssuer),
                              [this] { return now(); });
  // This listener throws on every snapshot; the engine must log the failure and keep publishing to
  // the other listeners.
  e->subscribe([](const AuthSnapshot&) { throw std::runtime_error(ThrowingStore::kSecret); });
  SnapshotLog log;
  log.attach(*e);
  ::testing::internal::CaptureStderr();

  // The restore thread.
  AuthEngine::restore_in_background(e);
  // The load that throws during restore becomes the Error status with a generic message.
  ASSERT_TRUE(eventually([&] { return log.saw(AuthStatus::Error); }));
  EXPECT_EQ(e->snapshot().error, "The sign-in failed unexpectedly. Please try again.");
  // Entries that write to the store.
  auto applied = e->apply_tokens(answer("r", id_token(kIssuer, "u1"), 600),
                                 TokenGuard{TokenGuard::SignIn{0, 0}});
  // apply_tokens fails with the same generic message because the store throws.
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().display(), "The sign-in failed unexpectedly. Please try again.");
  auto signed_out = e->sign_out();
  // sign_out fails as well, and the status stays Error.
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(e->snapshot().status, AuthStatus::Error);

  std::string output = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(output.find("veyra-oidc: internal failure in restore: std::runtime_error\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("veyra-oidc: a sign-in state listener failed: std::runtime_error\n"),
            std::string::npos)
      << output;
  // The secret must appear nowhere in the captured stderr.
  EXPECT_EQ(output.find(ThrowingStore::kSecret), std::string::npos) << output;
}

}  // namespace
}  // namespace signin::testing
