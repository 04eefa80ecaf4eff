#include "signin/loopback_transport.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "signin/request_head.hpp"
#include "support/socket_client.hpp"

namespace signin::testing {
namespace {

using namespace std::chrono_literals;

// The flow side of a sign-in with state "xyz", recording what the receiver hands it.
class RecordingFlow : public AuthorizationFlow {
 public:
  // Only the exact text "xyz" counts as this sign-in's state.
  bool expects_state(std::string_view state) const override { return state == "xyz"; }
  explicit RecordingFlow(Result<void> outcome = {}) : outcome_(std::move(outcome)) {}
  Result<std::string> authorize_url(const std::string& redirect_uri) override {
    std::lock_guard lock(mutex_);
    redirect_uri_ = redirect_uri;
    return "http://127.0.0.1:9/authorize?redirect_uri=" + form_encode(redirect_uri);
  }
  Result<void> complete(const Url& callback_url) override {
    std::lock_guard lock(mutex_);
    completed_.push_back(callback_url.to_string());
    // Returns the outcome given at construction, so a test can make completion fail.
    return outcome_;
  }
  // Returns a copy taken under the lock, since run writes to the list from its own thread.
  std::vector<std::string> completed() {
    std::lock_guard lock(mutex_);
    return completed_;
  }

 private:
  std::mutex mutex_;
  Result<void> outcome_;
  std::string redirect_uri_;
  std::vector<std::string> completed_;
};

// A browser that only remembers where it was sent.
class PortCatcher : public BrowserLauncher {
 public:
  Result<void> open(const std::string& url) override {
    auto parsed = Url::parse(url);
    // Picks the redirect_uri value out of the authorize URL and hands it to the waiting test.
    for (auto& [name, value] : parsed.url->query_pairs()) {
      if (name == "redirect_uri") redirect_.set_value(value);
    }
    return {};
  }
  std::future<std::string> redirect() { return redirect_.get_future(); }

 private:
  std::promise<std::string> redirect_;
};

// A receiver running on its own thread, with the port it listens on.
struct RunningReceiver {
  explicit RunningReceiver(Result<void> outcome = {}, std::string app_name = "Veyra Test")
      : flow(std::move(outcome)), transport(std::move(app_name), "https://accounts.example/") {
    auto catcher = std::make_unique<PortCatcher>();
    auto redirect_future = catcher->redirect();
    transport.with_browser(std::move(catcher));
    // The hook records how many times run reported an outcome and whether the last one was a
    // success.
    transport.with_return_hook([this](const Result<void>& result) {
      hook_calls++;
      hook_ok = result.has_value();
    });
    result = std::async(std::launch::async, [this] { return transport.run(flow, cancel); });
    redirect = redirect_future.get();
    port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
  }
  // Setting the cancel flag and waiting makes run end before the flow and transport it uses are
  // destroyed.
  ~RunningReceiver() {
    cancel->store(true);
    if (result.valid()) result.wait();
  }
  // One request per connection: read_all reads until the receiver closes, which it does because it
  // answers with Connection: close.
  std::string request(const std::string& bytes) {
    SocketClient client(port);
    client.send(bytes);
    return client.read_all();
  }

  RecordingFlow flow;
  LoopbackTransport transport;
  // Shared with run, which polls it to notice cancellation.
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> hook_calls{0};
  std::atomic<bool> hook_ok{false};
  std::future<Result<void>> result;
  std::string redirect;
  int port = 0;
};

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

TEST(LoopbackTransport, RedirectUriIsTheLoopbackCallbackOnASystemChosenPort) {
  RunningReceiver first;
  RunningReceiver second;
  EXPECT_EQ(first.redirect, "http://127.0.0.1:" + std::to_string(first.port) + "/callback");
  // Each receiver binds a port chosen by the system, so two running at once get different ports.
  EXPECT_NE(first.port, second.port);
}

struct KeepWaitingCase {
  const char* name;
  std::string bytes;
  const char* status_line;
  const char* body;
};

TEST(LoopbackTransport, ForeignAndMalformedRequestsAreAnsweredAndTheSignInKeepsWaiting) {
  const std::vector<KeepWaitingCase> cases = {
      {"site icon", get("/favicon.ico"), "HTTP/1.1 404 Not Found\r\n", "Not found"},
      {"callback with a suffix", get("/callback/x?code=a&state=b"), "HTTP/1.1 404 Not Found\r\n", "Not found"},
      {"empty head", "\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "Bad request"},
      {"no target", "GET\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "Bad request"},
      {"target is not a URL", "GET http://[::1/callback HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "Bad request"},
      {"oversized head", std::string(16'384, 'A'), "HTTP/1.1 400 Bad Request\r\n", "Bad request"},
      {"invalid UTF-8", "GET /\xff\xfe?code=x HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n", "Not found"},
      {"closed without a head", "", "HTTP/1.1 400 Bad Request\r\n", "Bad request"},
  };
  RunningReceiver receiver;
  for (const auto& c : cases) {
    SocketClient client(receiver.port);
    ASSERT_TRUE(client.connected()) << c.name;
    client.send(c.bytes);
    // Closing the write side tells the receiver that no head is coming.
    if (c.bytes.empty()) client.close_write();
    std::string answer = client.read_all();
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << c.name << ": " << answer.substr(0, 40);
    EXPECT_NE(answer.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << c.name;
    EXPECT_NE(answer.find("Cache-Control: no-store\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_EQ(answer.substr(answer.size() - std::string(c.body).size()), c.body) << c.name;
  }
  // None of these requests ended the sign-in or reached the flow.
  EXPECT_EQ(receiver.result.wait_for(0ms), std::future_status::timeout);
  EXPECT_TRUE(receiver.flow.completed().empty());

  // The sign-in is still served afterwards.
  std::string answer = receiver.request(get("/callback?code=abc&state=xyz"));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_TRUE(receiver.result.get());
  ASSERT_EQ(receiver.flow.completed().size(), 1u);
  EXPECT_NE(receiver.flow.completed()[0].find("code=abc"), std::string::npos);
  EXPECT_EQ(receiver.hook_calls, 1);
  EXPECT_TRUE(receiver.hook_ok);
}

TEST(LoopbackTransport, SlowClientIsCutOffAfterFiveSecondsAndTheNextRequestIsServed) {
  RunningReceiver receiver;
  SocketClient slow(receiver.port);
  // No blank line ends the head, so the receiver keeps waiting for more.
  slow.send("GET /callback?code=a");  // never finishes its head
  auto started = std::chrono::steady_clock::now();
  std::string first = slow.read_all(8s);
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(first.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
  // The range of 4.5 to 7 s leaves timing slack around the five-second cut-off.
  EXPECT_GE(waited, 4500ms);
  EXPECT_LT(waited, 7s);
  // The stuck client did not block the listener for later connections.
  std::string second = receiver.request(get("/callback?code=abc&state=xyz"));
  EXPECT_EQ(second.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

struct ErrorRedirectCase {
  const char* target;
  const char* message;
};

TEST(LoopbackTransport, ErrorRedirectsEndTheSignInWithTheProviderText) {
  const std::vector<ErrorRedirectCase> cases = {
      {"/callback?error=access_denied&state=xyz", "access_denied"},
      {"/callback?state=xyz&error=access_denied&error_description=User+said+no", "User said no"},
      {"/callback?code=abc&error=server_error&state=xyz", "server_error"},
      {"/callback?state=xyz", "No authorization code was returned."},
      {"/callback?code=&state=xyz", "No authorization code was returned."},
      {"/callback?error=%3Cscript%3E&state=xyz", "<script>"},
  };
  for (const auto& c : cases) {
    RunningReceiver receiver;
    std::string answer = receiver.request(get(c.target));
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << c.target;
    EXPECT_NE(answer.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(answer.find("Sign-in didn't complete"), std::string::npos) << c.target;
    EXPECT_NE(answer.find("<p class=\"detail\">" + escape_html(c.message) + "</p>"),
              std::string::npos)
        << c.target;
    auto result = receiver.result.get();
    ASSERT_FALSE(result) << c.target;
    // run's error is "authorization_failed: " followed by the same text the page shows.
    EXPECT_EQ(result.error().display(), std::string("authorization_failed: ") + c.message);
    EXPECT_TRUE(receiver.flow.completed().empty());
    EXPECT_EQ(receiver.hook_calls, 1);
  }
}

TEST(LoopbackTransport, RedirectsWithoutThisSignInsStateAreRefusedAndTheWaitGoesOn) {
  // Any local process can reach the port: only the state ties a redirect to this sign-in.
  const std::vector<const char*> forged = {
      "/callback?error=access_denied",
      "/callback?error=access_denied&state=other",
      "/callback?code=abc",
      "/callback?code=abc&state=xy",
      "/callback?code=abc&state=xyzz",
      "/callback?code=abc&state=",
      "/callback?state=xyz&code=abc&state=other",
  };
  RunningReceiver receiver;
  for (const char* target : forged) {
    std::string answer = receiver.request(get(target));
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << target;
    EXPECT_NE(answer.find("This response does not belong to the sign-in in progress."),
              std::string::npos)
        << target;
  }
  EXPECT_EQ(receiver.result.wait_for(0ms), std::future_status::timeout);
  EXPECT_TRUE(receiver.flow.completed().empty());
  // Refused redirects do not call the return hook.
  EXPECT_EQ(receiver.hook_calls, 0);

  std::string answer = receiver.request(get("/callback?code=abc&state=xyz"));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_TRUE(receiver.result.get());
  EXPECT_EQ(receiver.flow.completed().size(), 1u);
}

TEST(LoopbackTransport, AFailedCompletionIsShownAndReturned) {
  // Completion fails, so the receiver shows the error page with the failure text and run returns
  // the same error.
  RunningReceiver receiver(fail(Error::UnexpectedResponse{"the authorization code was refused"}));
  std::string answer = receiver.request(get("/callback?code=abc&state=xyz"));
  EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
  EXPECT_NE(answer.find("the authorization code was refused"), std::string::npos);
  auto result = receiver.result.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<Error::UnexpectedResponse>());
  EXPECT_EQ(receiver.hook_calls, 1);
}

TEST(LoopbackTransport, CancellationEndsTheWaitWithinAboutFiftyMillisecondsWithoutTheHook) {
  RunningReceiver receiver;
  // Gives run time to start waiting before it is cancelled.
  std::this_thread::sleep_for(100ms);
  auto started = std::chrono::steady_clock::now();
  receiver.cancel->store(true);
  auto result = receiver.result.get();
  // The receiver checks the flag often enough to return within 150 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 150ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Sign-in was cancelled.");
  // Cancellation returns without calling the hook, unlike success, failure and timeout.
  EXPECT_EQ(receiver.hook_calls, 0);
  // The listener of an ended sign-in no longer answers.
  SocketClient late(receiver.port);
  // The port is closed once run has returned.
  EXPECT_FALSE(late.connected());
}

TEST(LoopbackTransport, DeadlineEndsTheSignInAsTimedOut) {
  RecordingFlow flow;
  LoopbackTransport transport("Veyra Test", "https://accounts.example");
  // Nothing connects, so the 200 ms deadline ends run, and the hook runs once for the timeout.
  transport.with_browser(std::make_unique<PortCatcher>()).with_deadline(200ms);
  int hook_calls = 0;
  transport.with_return_hook([&](const Result<void>&) { hook_calls++; });
  auto result = transport.run(flow, std::make_shared<std::atomic<bool>>(false));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Sign-in timed out.");
  EXPECT_EQ(hook_calls, 1);
}

TEST(LoopbackTransport, PagesEscapeEveryInsertedText) {
  // The second argument's trailing "//" is reduced to a single '/' in the link.
  LoopbackTransport transport("A<b>&\"c'", "https://accounts.example/a?x=1&y=<2>//");
  std::string success = transport.success_html();
  // The characters < > & " ' become &lt; &gt; &amp; &quot; &#39;.
  EXPECT_NE(success.find("<title>A&lt;b&gt;&amp;&quot;c&#39; — signed in</title>"), std::string::npos);
  EXPECT_NE(success.find("return to A&lt;b&gt;&amp;&quot;c&#39;.</p>"), std::string::npos);
  EXPECT_NE(success.find("href=\"https://accounts.example/a?x=1&amp;y=&lt;2&gt;/\""), std::string::npos);
  EXPECT_NE(success.find("Manage your Veyra account &rarr;"), std::string::npos);
  EXPECT_NE(success.find("M20 6 9 17l-5-5"), std::string::npos);
  std::string failure = transport.error_html("<img src=x onerror=alert(1)>");
  EXPECT_NE(failure.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  // No raw "<img" may remain anywhere in the failure page.
  EXPECT_EQ(failure.find("<img"), std::string::npos);
  EXPECT_NE(failure.find("A&lt;b&gt;&amp;&quot;c&#39; — sign-in failed"), std::string::npos);
  EXPECT_EQ(escape_html("\"&'<>x"), "&quot;&amp;&#39;&lt;&gt;x");
}

TEST(RequestHead, UsesTheLastCodeAndErrorAndReplacesInvalidUtf8) {
  auto request = parse_callback_request(get("/callback?code=a&code=&error_description=d&x=1"),
                                        "http://127.0.0.1:1");
  EXPECT_EQ(request.kind, CallbackRequest::Kind::Callback);
  // The last code is empty, so has_code is false even though an earlier code was "a".
  EXPECT_FALSE(request.has_code);
  // No error parameter is present, so error stays unset while error_description is still read.
  EXPECT_FALSE(request.error);
  EXPECT_EQ(request.error_description, "d");
  // Each invalid byte or cut-off sequence becomes one U+FFFD: the lone \xff and the truncated
  // \xe2\x82 each become one replacement.
  EXPECT_EQ(utf8_lossy("a\xff" "b\xe2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  // A complete three-byte sequence passes through unchanged.
  EXPECT_EQ(utf8_lossy("\xe2\x82\xac"), "\xe2\x82\xac");
}

}  // namespace
}  // namespace signin::testing
