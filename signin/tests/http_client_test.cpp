/*
 * Tests the HTTP client, discovery and engine configuration against a local responder that answers
 * with a fixed status and body and records each raw request it receives. The table-driven cases
 * send a status and body through get_json, post_form or post_form_no_body and compare the error's
 * display text, either whole or as a prefix. Other tests check the wire form of a form post, the
 * error for an unreachable port, the issuer checks of discovery and the config defaults. The last
 * test checks that cancel_all ends a request already in flight and makes the same client refuse
 * later ones.
 */
#include "signin/http_client.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "signin/discovery.hpp"
#include "signin/engine_config.hpp"
#include "support/http_responder.hpp"

namespace signin::testing {
namespace {

// Selects which client method a mapping case goes through; PostFormNoBody does not read a success
// body, so "not json" with status 200 still succeeds.
enum class Call { GetJson, PostForm, PostFormNoBody };

struct MappingCase {
  const char* name;
  Call call;
  int status;
  // An empty display means the call must succeed, since a success is shown as the empty string
  // below.
  std::string body;
  const char* display;  // exact, or a prefix when it ends in ": "
};

TEST(HttpClient, MapsAnswersToErrors) {
  // One byte past the client's body limit, so the oversized cases hit the limit before any
  // parsing; get_json and post_form report it as a network error, while post_form_no_body on 503
  // reports only the status.
  const std::string big(HttpClient::kMaxBody + 1, ' ');
  const std::vector<MappingCase> cases = {
      {"OAuth error", Call::PostForm, 400, R"({"error":"invalid_grant"})", "invalid_grant"},
      {"OAuth error with description", Call::PostForm, 400,
       R"({"error":"invalid_grant","error_description":"grant request is invalid"})",
       "invalid_grant: grant request is invalid"},
      {"description not a text", Call::GetJson, 401, R"({"error":"x","error_description":5})", "x"},
      {"error not a text", Call::GetJson, 400, R"({"error":5})",
       "Unexpected response from the auth server: HTTP 400"},
      {"HTML error page", Call::GetJson, 500, "<html>oops</html>",
       "Unexpected response from the auth server: HTTP 500"},
      {"empty 200", Call::GetJson, 200, "",
       "Unexpected response from the auth server: HTTP 200: unparseable JSON: "},
      {"oversized 200", Call::GetJson, 200, big, "Network error: "},
      {"oversized 400", Call::PostForm, 400, big, "Network error: "},
      {"no-body 2xx", Call::PostFormNoBody, 200, "not json", ""},
      {"no-body OAuth error", Call::PostFormNoBody, 400, R"({"error":"unsupported_token_type"})",
       "unsupported_token_type"},
      {"no-body oversized error", Call::PostFormNoBody, 503, big,
       "Unexpected response from the auth server: HTTP 503"},
  };
  // One client serves every case, but each case gets its own responder so that no requests or
  // bodies carry over between cases.
  HttpClient http("veyra-test-agent");
  for (const auto& c : cases) {
    HttpResponder server(c.status, c.body);
    std::string shown;
    if (c.call == Call::PostFormNoBody) {
      auto result = http.post_form_no_body(server.url(), {{"a", "b"}});
      // A success maps to "", which is what the no-body 2xx case expects.
      shown = result ? "" : result.error().display();
    } else {
      auto result = c.call == Call::GetJson ? http.get_json(server.url())
                                            : http.post_form(server.url(), {{"a", "b"}});
      shown = result ? "" : result.error().display();
    }
    std::string expected = c.display;
    // A trailing ": " marks a prefix match, used where the text ends with parser or transport
    // detail that can vary; rfind(expected, 0) == 0 is a starts-with test.
    if (expected.ends_with(": ")) {
      EXPECT_EQ(shown.rfind(expected, 0), 0u) << c.name << ": " << shown;
    } else {
      EXPECT_EQ(shown, expected) << c.name;
    }
  }
}

TEST(HttpClient, SendsTheFormInOrderWithTheUserAgent) {
  HttpResponder server(200, R"({"ok":true})");
  HttpClient http("veyra-live/9.9");
  // The refresh token holds a space, an ampersand and an equals sign to test form encoding: the
  // space becomes '+', '&' becomes %26 and '=' becomes %3D, as the body check expects.
  auto answer = http.post_form(server.url("/token"), {{"grant_type", "refresh_token"},
                                                      {"refresh_token", "a b&c=d"},
                                                      {"client_id", "x"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], true);
  auto request = server.requests().at(0);
  // The request line must carry the path that was given to url().
  EXPECT_EQ(request.rfind("POST /token HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(request.find("User-Agent: veyra-live/9.9\r\n"), std::string::npos);
  EXPECT_NE(request.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  // The body must follow the blank line directly and keep the pairs in the order they were passed.
  EXPECT_TRUE(request.ends_with("\r\n\r\ngrant_type=refresh_token&refresh_token=a+b%26c%3Dd&client_id=x"));
}

TEST(HttpClient, UnreachableServerIsANetworkError) {
  HttpClient http("veyra-test");
  // Nothing is expected to listen on port 1 of the loopback address, so the connect fails and must
  // come back as Error::Network.
  auto result = http.get_json("http://127.0.0.1:1/");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<Error::Network>());
  EXPECT_EQ(result.error().display().rfind("Network error: ", 0), 0u);
}

TEST(Discovery, ChecksTheDocumentAndItsIssuer) {
  struct Case {
    const char* name;
    std::string configured_suffix;  // appended to the server's base URL
    std::string document;           // "{base}" stands for the server's base URL
    const char* display;            // "" for success; a prefix when it ends in ": "
  };
  // "configured with slashes" and "document with slash" show that trailing slashes on either side
  // are ignored. "other issuer" shows that the mismatch message names the configured URL as given,
  // including its slash.
  const std::vector<Case> cases = {
      {"plain", "", R"({"issuer":"{base}","authorization_endpoint":"{base}/auth","token_endpoint":"{base}/token"})", ""},
      {"configured with slashes", "//", R"({"issuer":"{base}","authorization_endpoint":"a","token_endpoint":"t","revocation_endpoint":"r"})", ""},
      {"document with slash", "", R"({"issuer":"{base}/","authorization_endpoint":"a","token_endpoint":"t"})", ""},
      {"no token endpoint", "", R"({"issuer":"{base}","authorization_endpoint":"a"})",
       "Unexpected response from the auth server: discovery document: "},
      {"issuer not a text", "", R"({"issuer":1,"authorization_endpoint":"a","token_endpoint":"t"})",
       "Unexpected response from the auth server: discovery document: "},
      {"not an object", "", R"([])", "Unexpected response from the auth server: discovery document: "},
      {"other issuer", "/", R"({"issuer":"https://other.example","authorization_endpoint":"a","token_endpoint":"t"})",
       "Unexpected response from the auth server: discovery at {base}/ declares issuer https://other.example"},
  };
  HttpClient http("veyra-test");
  for (const auto& c : cases) {
    HttpResponder server(200, c.document);
    std::string base = server.url("");
    std::string display = c.display;
    // Rewrites each "{base}" in the expected text into the server's base URL; 6 is the length of
    // "{base}".
    for (size_t at; (at = display.find("{base}")) != std::string::npos;) display.replace(at, 6, base);
    // The configured issuer is the base URL plus the case's suffix, so the "/" and "//" suffixes
    // test trailing slashes.
    auto metadata = discover(http, base + c.configured_suffix);
    if (display.empty()) {
      EXPECT_TRUE(metadata) << c.name << ": " << metadata.error().display();
    } else if (display.ends_with(": ")) {
      ASSERT_FALSE(metadata) << c.name;
      EXPECT_EQ(metadata.error().display().rfind(display, 0), 0u) << c.name << ": " << metadata.error().display();
    } else {
      ASSERT_FALSE(metadata) << c.name;
      EXPECT_EQ(metadata.error().display(), display) << c.name;
    }
    // Whatever the outcome, discovery must have fetched the well-known path, even when the
    // configured issuer ended in slashes.
    EXPECT_EQ(server.requests().at(0).rfind("GET /.well-known/openid-configuration HTTP/1.1", 0), 0u) << c.name;
  }
  // Issuer comparison is case-sensitive even in the host, but ignores any number of trailing
  // slashes.
  EXPECT_FALSE(issuer_matches("https://a.example", "https://A.example"));
  EXPECT_TRUE(issuer_matches("https://a.example///", "https://a.example"));
}

TEST(EngineConfig, DefaultsAndBuilders) {
  // Besides the fixed OIDC scopes, the default scopes add read and write scopes built from the
  // third argument.
  EngineConfig config("https://id", "client", "https://api");
  EXPECT_EQ(config.user_agent, "veyra-oidc");
  EXPECT_EQ(config.scopes, (std::vector<std::string>{"openid", "profile", "email", "offline_access",
                                                      "https://api/read", "https://api/write"}));
  // The builders return modified copies, so config keeps its defaults and its app_version stays
  // empty.
  auto custom = config.with_scopes({"openid"}).with_app_version("1.2");
  EXPECT_EQ(custom.scopes, std::vector<std::string>{"openid"});
  EXPECT_EQ(custom.app_version, "1.2");
  EXPECT_FALSE(config.app_version);
}

TEST(HttpClient, CancelAllEndsARequestThatGetsNoAnswerAndRefusesLaterOnes) {
  using namespace std::chrono_literals;
  // This responder holds its answer back for an hour, so the request can only end through
  // cancellation.
  HttpResponder silent(200, "{}", "application/json", 0, 1h);
  HttpClient http("veyra-test");
  auto running = std::async(std::launch::async, [&] { return http.get_json(silent.url()); });
  // Polls for up to 250 × 20 ms = 5 s until the request has reached the server, so that cancel_all
  // hits a request in flight rather than one not yet sent.
  for (int i = 0; i < 250 && silent.requests().empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(silent.requests().size(), 1u);
  http.cancel_all();
  // Without the cancellation it would wait for its 30 s limit.
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<Error::Cancelled>());
  // After cancel_all the client refuses new requests: the post fails as Cancelled and the server's
  // count stays at one, so the post was never sent.
  auto later = http.post_form(silent.url(), {{"a", "b"}});
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().is<Error::Cancelled>());
  EXPECT_EQ(silent.requests().size(), 1u);
}

}  // namespace
}  // namespace signin::testing
