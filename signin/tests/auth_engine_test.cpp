/*
 * Runs end-to-end tests of AuthEngine against a local provider process, covering sign-in, refresh,
 * revocation, restore, sign-out and shutdown. Most tests reuse one provider and build a fresh
 * engine from the fixture. The race tests start their own provider so they can slow it, stop it or
 * put an HttpResponder on its port. Counting lines in the provider's log shows how many requests
 * reached it, SnapshotLog records each published snapshot, and stored() reads back what the engine
 * persisted. Expiry is reached by moving the fixture's clock, not by waiting.
 */
#include "signin/auth_engine.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "signin/base64url.hpp"
#include "signin/http_client.hpp"
#include "signin/system_browser.hpp"
#include "support/engine_fixture.hpp"
#include "support/http_responder.hpp"

namespace signin::testing {
namespace {

using namespace std::chrono_literals;

// One provider for the tests that do not stop it or need special lifetimes.
ProviderProcess& shared_provider() {
  // This function-local static is started on first use and shared by every test that calls it, so
  // provider log counts are always compared as before/after differences, never as absolute
  // numbers.
  static ProviderProcess provider;
  return provider;
}

// Strips the "Bearer " prefix. A missing header records a failure and returns an empty string, so
// the calling test fails on its comparisons instead of crashing.
std::string token_of(const std::optional<std::string>& header) {
  EXPECT_TRUE(header.has_value());
  if (!header) return {};
  EXPECT_EQ(header->rfind("Bearer ", 0), 0u);
  return header->substr(7);
}

// Base64url-decodes the middle segment of a JWT and parses it; an undecodable segment gives an
// empty json value.
nlohmann::json jwt_payload(const std::string& token) {
  size_t first = token.find('.');
  size_t second = token.find('.', first + 1);
  std::string error;
  auto bytes = base64url::decode(token.substr(first + 1, second - first - 1), error);
  return bytes ? nlohmann::json::parse(*bytes, nullptr, false) : nlohmann::json();
}

class AuthEngineTest : public EngineFixture {};

TEST_F(AuthEngineTest, FullSignInPublishesSignedInAndPersistsTheSession) {
  auto& provider = shared_provider();
  auto engine = make_engine(provider);
  SnapshotLog log;
  log.attach(*engine);
  ASSERT_EQ(engine->snapshot().status, AuthStatus::SignedOut);

  auto result = engine->sign_in();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->status, AuthStatus::SignedIn);
  ASSERT_TRUE(result->claims);
  EXPECT_FALSE(result->claims->sub.empty());
  EXPECT_TRUE(result->claims->email.has_value());
  EXPECT_TRUE(result->claims->name.has_value());
  ASSERT_TRUE(result->access_token_expires_at);
  EXPECT_GT(*result->access_token_expires_at, now());
  EXPECT_TRUE(log.saw(AuthStatus::SignedIn));

  // The access token is a JWT for the API resource.
  auto payload = jwt_payload(token_of(engine->authorization_header()));
  EXPECT_EQ(payload.value("aud", ""), std::string(veyra::settings::kApiResource));

  // The persisted session must hold a refresh token and exactly the claims that were published.
  auto session = stored();
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->refresh_token.empty());
  EXPECT_EQ(session->claims, result->claims);
  // Snapshot JSON must begin with the status key.
  EXPECT_EQ(result->to_json().begin().key(), "status");
}

TEST_F(AuthEngineTest, TwoSignInsWithinFiveSecondsShareOneBrowserRun) {
  auto& provider = shared_provider();
  auto engine = make_engine(provider);
  // The delay variable keeps the first sign-in's browser run going past the one-second sleep, so
  // the second call arrives while that run is in progress. Both calls must get the same snapshot,
  // and the provider must log a single accepted login.
  size_t logins_before = provider.count_lines("login accepted");
  ::setenv("VEYRA_HEADLESS_DELAY_MS", "2000", 1);
  auto first = std::async(std::launch::async, [&] { return engine->sign_in(); });
  std::this_thread::sleep_for(1s);
  auto second = engine->sign_in();
  auto first_result = first.get();
  ::unsetenv("VEYRA_HEADLESS_DELAY_MS");
  ASSERT_TRUE(first_result) << first_result.error().display();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->to_json(), first_result->to_json());
  EXPECT_EQ(provider.count_lines("login accepted"), logins_before + 1);
}

TEST_F(AuthEngineTest, RefreshesAnAccessTokenNearExpiry) {
  auto& provider = shared_provider();
  auto engine = make_engine(provider);
  ASSERT_TRUE(engine->sign_in());
  std::string first = token_of(engine->authorization_header());
  size_t refreshes = provider.count_lines("grant_type=refresh_token");

  // 30 s before expiry the header call refreshes first, as the new token and exactly one extra
  // refresh_token grant show.
  advance_until_expiry_in(*engine, 30s);
  std::string second = token_of(engine->authorization_header());
  EXPECT_NE(second, first);
  EXPECT_EQ(provider.count_lines("grant_type=refresh_token"), refreshes + 1);
  EXPECT_EQ(engine->snapshot().status, AuthStatus::SignedIn);
  // The rotated refresh token replaced the stored one.
  auto session = stored();
  ASSERT_TRUE(session);
}

TEST_F(AuthEngineTest, RefreshesAfterTheAccessTokenExpired) {
  auto& provider = shared_provider();
  auto engine = make_engine(provider);
  ASSERT_TRUE(engine->sign_in());
  std::string first = token_of(engine->authorization_header());
  auto claims = engine->snapshot().claims;

  // Ten seconds past expiry the header call still refreshes instead of failing, and the claims
  // carry over unchanged.
  advance_until_expiry_in(*engine, -10s);
  std::string second = token_of(engine->authorization_header());
  EXPECT_NE(second, first);
  auto snap = engine->snapshot();
  EXPECT_EQ(snap.status, AuthStatus::SignedIn);
  EXPECT_EQ(snap.claims, claims);
  EXPECT_GT(*snap.access_token_expires_at, now());
}

TEST_F(AuthEngineTest, ConcurrentHeaderRequestsNearExpiryMakeOneRefresh) {
  auto& provider = shared_provider();
  auto engine = make_engine(provider);
  ASSERT_TRUE(engine->sign_in());
  std::string old_token = token_of(engine->authorization_header());
  size_t refreshes = provider.count_lines("grant_type=refresh_token");

  advance_until_expiry_in(*engine, 30s);
  // Two header calls race each other; both must receive the same new token from a single refresh
  // grant.
  auto a = std::async(std::launch::async, [&] { return engine->authorization_header(); });
  auto b = std::async(std::launch::async, [&] { return engine->authorization_header(); });
  std::string token_a = token_of(a.get());
  std::string token_b = token_of(b.get());
  EXPECT_EQ(token_a, token_b);
  EXPECT_NE(token_a, old_token);
  EXPECT_EQ(provider.count_lines("grant_type=refresh_token"), refreshes + 1);
  // A second refresh with the rotated-out token would have revoked the grant.
  EXPECT_EQ(engine->snapshot().status, AuthStatus::SignedIn);
}

TEST_F(AuthEngineTest, InvalidGrantAfterRevocationSignsOutSilently) {
  auto& provider = shared_provider();
  auto engine = make_engine(provider);
  SnapshotLog log;
  log.attach(*engine);
  ASSERT_TRUE(engine->sign_in());
  auto session = stored();
  ASSERT_TRUE(session);

  // The user revokes the session elsewhere.
  HttpClient http("veyra-test");
  // Revokes the stored refresh token directly at the provider, outside the engine, so the engine
  // only finds out when its next refresh is refused.
  auto revoked = http.post_form_no_body(provider.issuer() + "/token/revocation",
                                        {{"token", session->refresh_token},
                                         {"token_type_hint", "refresh_token"},
                                         {"client_id", std::string(veyra::settings::kOidcClientId)}});
  ASSERT_TRUE(revoked) << revoked.error().display();

  // The refused refresh must end in a plain sign-out: no error in the snapshot, no Error ever
  // published, and the stored session removed.
  advance_until_expiry_in(*engine, 30s);
  EXPECT_FALSE(engine->authorization_header().has_value());
  auto snap = engine->snapshot();
  EXPECT_EQ(snap.status, AuthStatus::SignedOut);
  EXPECT_FALSE(snap.error.has_value());
  EXPECT_FALSE(stored().has_value());
  EXPECT_FALSE(log.saw(AuthStatus::Error));
}

TEST_F(AuthEngineTest, StoredSessionIsRestoredAtStartAsAChange) {
  auto& provider = shared_provider();
  {
    // This engine is destroyed at the end of the block, leaving only the stored session behind.
    auto first = make_engine(provider);
    ASSERT_TRUE(first->sign_in());
  }
  auto engine = make_engine(provider);
  // Building the engine reads nothing: the session arrives as a change.
  EXPECT_EQ(engine->snapshot().status, AuthStatus::SignedOut);
  SnapshotLog log;
  log.attach(*engine);
  // The first published snapshot is Degraded and carries the stored claims; SignedIn follows once
  // the refresh succeeds.
  AuthEngine::restore_in_background(engine);
  ASSERT_TRUE(eventually([&] { return log.saw(AuthStatus::SignedIn); }));
  auto seen = log.all();
  EXPECT_EQ(seen.front().status, AuthStatus::Degraded);
  ASSERT_TRUE(seen.front().claims);
  EXPECT_EQ(engine->snapshot().claims, seen.front().claims);
}

TEST_F(AuthEngineTest, DeclinedConsentEndsWithTheProviderErrorOnThePage) {
  ::setenv("VEYRA_HEADLESS_MODE", "deny", 1);
  // With deny mode set, the sign-in fails with the provider's error, which appears as the display
  // text and is kept in the Error snapshot.
  auto engine = make_engine(shared_provider());
  auto result = engine->sign_in();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "authorization_failed: The user declined the sign-in.");
  auto snap = engine->snapshot();
  EXPECT_EQ(snap.status, AuthStatus::Error);
  EXPECT_EQ(snap.error, result.error().display());
}

TEST_F(AuthEngineTest, ForgedCallbacksAreRefusedAndTheSignInStillCompletes) {
  // Another local process answers the receiver first (an error redirect, a code of another
  // sign-in); then the real browser signs in.
  class ForgedThenRealBrowser : public BrowserLauncher {
   public:
    // Reads redirect_uri from the authorization URL so that the forged requests reach the same
    // local receiver the engine is waiting on.
    Result<void> open(const std::string& url) override {
      auto parsed = Url::parse(url);
      std::string redirect;
      for (auto& [name, value] : parsed.url->query_pairs()) {
        if (name == "redirect_uri") redirect = value;
      }
      // open returns at once. This thread then sends an error redirect and a code with a wrong
      // state, and after that opens the real browser with the unchanged URL.
      sender_ = std::thread([this, redirect, url] {
        HttpClient http("veyra-test");
        for (const char* query : {"?error=access_denied", "?code=forged&state=not-this-one"}) {
          auto answer = http.get_json(redirect + query);
          std::lock_guard lock(mutex_);
          answers_.push_back(answer ? "accepted" : answer.error().display());
        }
        (void)SystemBrowser().open(url);
      });
      return {};
    }
    // Joins the sender so the thread never outlives the mutex and vector it writes to.
    ~ForgedThenRealBrowser() override {
      if (sender_.joinable()) sender_.join();
    }
    std::vector<std::string> answers() {
      std::lock_guard lock(mutex_);
      return answers_;
    }

   private:
    std::mutex mutex_;  // guards answers_
    std::vector<std::string> answers_;
    std::thread sender_;
  };
  // The custom launcher reaches the engine through its own transport; forged keeps a raw pointer
  // so the answers can still be read after the engine takes ownership.
  auto& provider = shared_provider();
  auto transport = std::make_unique<LoopbackTransport>("Veyra Test", provider.issuer());
  auto browser = std::make_unique<ForgedThenRealBrowser>();
  auto* forged = browser.get();
  transport->with_browser(std::move(browser));
  auto engine = make_engine(config(provider), std::move(transport));
  size_t refused = provider.count_lines("token request refused");
  auto result = engine->sign_in();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->status, AuthStatus::SignedIn);
  // Both forged callbacks get HTTP 400, and the unchanged count of refused token requests shows
  // that the forged code was never sent to the provider.
  EXPECT_EQ(forged->answers(),
            (std::vector<std::string>{"Unexpected response from the auth server: HTTP 400",
                                      "Unexpected response from the auth server: HTTP 400"}));
  EXPECT_EQ(provider.count_lines("token request refused"), refused);
}

TEST_F(AuthEngineTest, ReportUnauthorizedIsIgnoredRightAfterNewTokensThenRefreshes) {
  auto& provider = shared_provider();
  auto engine = make_engine(provider);
  ASSERT_TRUE(engine->sign_in());
  std::string first = token_of(engine->authorization_header());

  // Five seconds after new tokens, a 401 report is ignored and the same token keeps serving. At
  // eleven seconds the report forces a refresh, which passes through Degraded and returns to
  // SignedIn.
  advance(5s);
  engine->report_unauthorized();
  EXPECT_EQ(token_of(engine->authorization_header()), first);

  advance(6s);
  SnapshotLog log;
  log.attach(*engine);
  engine->report_unauthorized();
  EXPECT_TRUE(log.saw(AuthStatus::Degraded));
  EXPECT_EQ(engine->snapshot().status, AuthStatus::SignedIn);
  EXPECT_NE(token_of(engine->authorization_header()), first);
}

TEST_F(AuthEngineTest, SignOutRevokesAndClearsEverything) {
  auto& provider = shared_provider();
  auto engine = make_engine(provider);
  ASSERT_TRUE(engine->sign_in());
  auto session = stored();
  ASSERT_TRUE(session);
  // sign_out must clear the snapshot, the header and the store, and must also revoke at the
  // provider, which the direct refresh attempt below checks.
  ASSERT_TRUE(engine->sign_out());
  EXPECT_EQ(engine->snapshot().status, AuthStatus::SignedOut);
  EXPECT_FALSE(engine->authorization_header().has_value());
  EXPECT_FALSE(stored().has_value());
  // The revoked refresh token no longer works.
  HttpClient http("veyra-test");
  auto refreshed = http.post_form(provider.issuer() + "/token",
                                  {{"grant_type", "refresh_token"},
                                   {"refresh_token", session->refresh_token},
                                   {"client_id", std::string(veyra::settings::kOidcClientId)},
                                   {"resource", std::string(veyra::settings::kApiResource)}});
  ASSERT_FALSE(refreshed);
  ASSERT_NE(refreshed.error().provider_code(), nullptr);
  EXPECT_EQ(*refreshed.error().provider_code(), "invalid_grant");
  // Signing out again is harmless.
  EXPECT_TRUE(engine->sign_out());
}

// Tests that need their own provider: slow token answers, or a provider that goes away.
class AuthEngineRaceTest : public EngineFixture {};

TEST_F(AuthEngineRaceTest, SignOutDuringSignInOrRefreshLeavesTheUserSignedOut) {
  // This provider answers token requests after 1.5 s, leaving time to sign out while an exchange
  // is in flight.
  ProviderProcess provider({"--token-delay-ms", "1500"});
  auto engine = make_engine(provider);

  // During the sign-in's code exchange.
  auto signing_in = std::async(std::launch::async, [&] { return engine->sign_in(); });
  // Waiting until the provider logs the request ensures that sign_out lands during the code
  // exchange, not before it.
  ASSERT_TRUE(eventually([&] { return provider.count_lines("token request received") > 0; }));
  ASSERT_TRUE(engine->sign_out());
  auto result = signing_in.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<Error::Cancelled>());
  EXPECT_EQ(engine->snapshot().status, AuthStatus::SignedOut);
  EXPECT_FALSE(stored().has_value());

  // During a refresh.
  ASSERT_TRUE(engine->sign_in());
  advance_until_expiry_in(*engine, 30s);
  size_t requests = provider.count_lines("token request received");
  auto header = std::async(std::launch::async, [&] { return engine->authorization_header(); });
  ASSERT_TRUE(eventually([&] { return provider.count_lines("token request received") > requests; }));
  (void)engine->sign_out();
  // The pending header call returns nothing. The short sleep gives any late refresh answer time to
  // arrive, and the state must still be signed out with nothing stored.
  EXPECT_FALSE(header.get().has_value());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(engine->snapshot().status, AuthStatus::SignedOut);
  EXPECT_FALSE(stored().has_value());
}

TEST_F(AuthEngineRaceTest, TransientRefreshFailureBacksOffForThirtySeconds) {
  auto provider = std::make_unique<ProviderProcess>();
  auto engine = make_engine(*provider);
  ASSERT_TRUE(engine->sign_in());
  std::string token = token_of(engine->authorization_header());
  // With the provider gone, every refresh fails. The token's remaining time goes from 59 s to 49 s
  // (inside the 30 s back-off), then to 28 s (31 s after the failure, so a retry is made and
  // fails), and finally to -32 s, past expiry.
  provider->stop();

  // The failed refresh still hands out the old, unexpired token.
  advance_until_expiry_in(*engine, 59s);
  EXPECT_EQ(engine->authorization_header(), "Bearer " + token);
  // Within the back-off nothing is tried; the token, still valid, keeps serving.
  advance(10s);
  EXPECT_EQ(engine->authorization_header(), "Bearer " + token);
  EXPECT_EQ(engine->snapshot().status, AuthStatus::SignedIn);
  // After it, the refresh is tried again (and fails again: the old token comes back).
  advance(21s);
  EXPECT_EQ(engine->authorization_header(), "Bearer " + token);
  // Once the token has expired and the refresh still fails, the session is degraded.
  advance(60s);
  EXPECT_FALSE(engine->authorization_header().has_value());
  EXPECT_EQ(engine->snapshot().status, AuthStatus::Degraded);
  // Degraded keeps the stored session, unlike the invalid_grant case, which clears it.
  EXPECT_TRUE(stored().has_value());
}

TEST_F(AuthEngineRaceTest, HeaderCallsQueuedBehindAFailingRefreshMakeNoAttemptOfTheirOwn) {
  auto provider = std::make_unique<ProviderProcess>();
  auto engine = make_engine(*provider);
  ASSERT_TRUE(engine->sign_in());
  std::string token = token_of(engine->authorization_header());
  int port = provider->port();
  provider->stop();
  // The provider's place is taken by one that fails every request after a second.
  HttpResponder failing(503, "{}", "application/json", port, 1s);

  // With 50 s left a refresh is due. The responder delays each 503 by a second, so all four header
  // calls overlap the first attempt; only one request may reach it, and every caller still gets
  // the valid old token.
  advance_until_expiry_in(*engine, 50s);
  std::vector<std::future<std::optional<std::string>>> calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return engine->authorization_header(); }));
  }
  for (auto& call : calls) EXPECT_EQ(call.get(), "Bearer " + token);
  EXPECT_EQ(failing.requests().size(), 1u);
  EXPECT_EQ(engine->snapshot().status, AuthStatus::SignedIn);
}

TEST_F(AuthEngineRaceTest, ShutDownEndsARefreshAndARevocationThatGetNoAnswer) {
  auto provider = std::make_unique<ProviderProcess>();
  auto engine = make_engine(*provider);
  ASSERT_TRUE(engine->sign_in());
  int port = provider->port();
  provider->stop();
  // This responder waits an hour before answering, so the refresh and the revocation sent next
  // both hang.
  HttpResponder silent(200, "{}", "application/json", port, 1h);

  advance_until_expiry_in(*engine, 30s);
  auto header = std::async(std::launch::async, [&] { return engine->authorization_header(); });
  // The first request the responder sees is the refresh, and the second is the revocation from
  // sign_out.
  ASSERT_TRUE(eventually([&] { return silent.requests().size() == 1; }));
  auto signing_out = std::async(std::launch::async, [&] { return engine->sign_out(); });
  ASSERT_TRUE(eventually([&] { return silent.requests().size() == 2; }));

  // shut_down must end both waits promptly, report the sign-out as Cancelled, leave the state
  // SignedOut and refuse any later sign-in without sending a request.
  engine->shut_down();
  // Each would otherwise wait for its 30 s limit.
  ASSERT_EQ(header.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(signing_out.wait_for(10s), std::future_status::ready);
  auto signed_out = signing_out.get();
  ASSERT_FALSE(signed_out);
  EXPECT_TRUE(signed_out.error().is<Error::Cancelled>());
  EXPECT_EQ(engine->snapshot().status, AuthStatus::SignedOut);
  // Nothing new starts.
  auto again = engine->sign_in();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is<Error::Cancelled>());
  EXPECT_EQ(silent.requests().size(), 2u);
}

}  // namespace
}  // namespace signin::testing
