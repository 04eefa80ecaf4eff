#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "signin/error.hpp"
#include "signin/flow.hpp"

namespace signin {

// The redirect transport of a desktop sign-in: for each sign-in it listens on a free port of
// 127.0.0.1, opens the authorization URL in the browser, and serves the one request that the
// provider's redirect makes, answering with a small result page. A redirect ends the sign-in
// only when it carries the flow's `state`; other requests are answered 400/404 and the wait goes
// on until the deadline. Runs on the sign-in thread.
class LoopbackTransport final : public RedirectTransport {
 public:
  using ReturnHook = std::function<void(const Result<void>&)>;

  static constexpr std::chrono::seconds kDeadline{300};
  static constexpr std::chrono::milliseconds kPollInterval{50};
  static constexpr std::chrono::seconds kConnectionLimit{5};
  static constexpr size_t kHeadLimit = 16'383;
  static constexpr size_t kReadChunk = 1'024;

  // Uses the system browser and no return hook.
  LoopbackTransport(std::string app_name, std::string portal_url);

  LoopbackTransport& with_return_hook(ReturnHook hook);
  LoopbackTransport& with_browser(std::unique_ptr<BrowserLauncher> browser);
  // Shortens the 300 s wait (tests).
  LoopbackTransport& with_deadline(std::chrono::milliseconds deadline);

  Result<void> run(AuthorizationFlow& flow, const CancelFlag& cancel) override;

  std::string success_html() const;
  std::string error_html(std::string_view message) const;

 private:
  enum class Served { KeepWaiting, Done };
  Served serve(int connection, const std::string& base, AuthorizationFlow& flow,
               const CancelFlag& cancel, Result<void>& result) const;
  Result<void> finish(Result<void> result) const;
  std::string page(bool success, std::string_view body) const;

  std::string app_name_;
  std::string portal_url_;
  std::unique_ptr<BrowserLauncher> browser_;
  ReturnHook return_hook_;
  std::chrono::milliseconds deadline_ = kDeadline;
};

std::string escape_html(std::string_view text);

// Writes one complete HTTP/1.1 answer and closes nothing; write failures are ignored.
void respond(int connection, int status, std::string_view content_type, std::string_view body);

}  // namespace signin
