// A whole sign-in, refresh and sign-out with every line the engine, the receiver and the browser
// print captured: no token, authorization code or PKCE verifier may appear in it.
#include <gtest/gtest.h>

#include "support/engine_fixture.hpp"

namespace signin::testing {
namespace {

using namespace std::chrono_literals;

// Wraps the real receiver to learn the secrets of the sign-in it serves.
class SecretRecorder : public RedirectTransport {
 public:
  // inner_ is the real loopback receiver for the given issuer; every call into run reaches it
  // unchanged, so the sign-in behaves as with no recorder.
  explicit SecretRecorder(std::string issuer) : inner_("Veyra Test", std::move(issuer)) {}

  // The verifier is taken before the receiver runs, then the receiver gets a Forwarding wrapper
  // that adds the authorization code. A sign-in therefore leaves the verifier first and the code
  // after it. If the flow is not a Flow, no verifier is recorded and the test's count of 2 fails.
  Result<void> run(AuthorizationFlow& flow, const CancelFlag& cancel) override {
    if (auto* real = dynamic_cast<Flow*>(&flow)) {
      secrets.push_back(real->verifier());
    }
    Forwarding forwarding(flow, secrets);
    return inner_.run(forwarding, cancel);
  }

  // Filled during sign_in and read by the test only after sign_in has returned.
  std::vector<std::string> secrets;

 private:
  // Passes each call through to the wrapped flow unchanged; complete also copies every "code"
  // query value into the recorder's list before completing.
  class Forwarding : public AuthorizationFlow {
   public:
    Forwarding(AuthorizationFlow& flow, std::vector<std::string>& secrets)
        : flow_(flow), secrets_(secrets) {}
    Result<std::string> authorize_url(const std::string& redirect_uri) override {
      return flow_.authorize_url(redirect_uri);
    }
    bool expects_state(std::string_view state) const override {
      return flow_.expects_state(state);
    }
    Result<void> complete(const Url& callback_url) override {
      for (auto& [name, value] : callback_url.query_pairs()) {
        if (name == "code") secrets_.push_back(value);
      }
      return flow_.complete(callback_url);
    }

   private:
    AuthorizationFlow& flow_;
    // Refers to the recorder's own vector; a Forwarding exists only inside run, so the reference
    // outlives it.
    std::vector<std::string>& secrets_;
  };
  LoopbackTransport inner_;
};

class NoSecretsInOutput : public EngineFixture {};

TEST_F(NoSecretsInOutput, FullSignInRefreshAndSignOutPrintNoSecret) {
  ProviderProcess provider;
  auto transport = std::make_unique<SecretRecorder>(provider.issuer());
  // Kept before ownership moves into the engine, so the recorded secrets can be read later; it
  // stays valid while engine lives.
  auto* recorder = transport.get();
  auto engine = make_engine(config(provider), std::move(transport));
  std::vector<std::string> secrets;

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Every step runs while both streams are captured, so all output from the engine, receiver and
  // browser lands in output. The assertions wait until the captures are read back.
  auto signed_in = engine->sign_in();
  auto first = engine->authorization_header();
  auto first_session = stored();
  advance_until_expiry_in(*engine, 30s);
  auto second = engine->authorization_header();
  auto second_session = stored();
  // A refresh long after expiry logs the rejected (expired) ID token, without the token.
  advance_until_expiry_in(*engine, -7200s);
  // Taken 7200 s past expiry, so the header and its token come from a session that had long run
  // out.
  auto third = engine->authorization_header();
  auto signed_out = engine->sign_out();
  std::string output = ::testing::internal::GetCapturedStdout();
  output += ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(signed_in) << signed_in.error().display();
  ASSERT_TRUE(first && second && third);
  ASSERT_TRUE(first_session && second_session);
  EXPECT_TRUE(signed_out);
  secrets = recorder->secrets;
  ASSERT_EQ(secrets.size(), 2u);  // verifier and code
  // Keeps each header after its first 7 characters, the part after a scheme prefix such as "Bearer
  // ".
  for (const auto& header : {*first, *second, *third}) secrets.push_back(header.substr(7));
  secrets.push_back(first_session->refresh_token);
  secrets.push_back(second_session->refresh_token);

  // These prove the capture really held browser and engine lines, so an empty output cannot pass
  // the search below.
  EXPECT_NE(output.find("headless-browser: "), std::string::npos) << output;
  EXPECT_NE(output.find("veyra-oidc: "), std::string::npos) << output;
  std::string provider_output = provider.output();
  for (const auto& secret : secrets) {
    // A very short secret could occur in the output by chance, so each must be at least 20
    // characters before it is searched for.
    ASSERT_GE(secret.size(), 20u);
    EXPECT_EQ(output.find(secret), std::string::npos) << "a secret appears in the output";
    EXPECT_EQ(provider_output.find(secret), std::string::npos) << "a secret appears in the provider's output";
  }
}

}  // namespace
}  // namespace signin::testing
