#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "signin/discovery.hpp"
#include "signin/error.hpp"
#include "signin/token_response.hpp"
#include "signin/url.hpp"

namespace signin {

class AuthEngine;

// Shared between a sign-in slot, its flow and the transport; set to request cancellation.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// One authorization-code flow, as the transport sees it.
class AuthorizationFlow {
 public:
  virtual ~AuthorizationFlow() = default;
  virtual Result<std::string> authorize_url(const std::string& redirect_uri) = 0;
  // Whether a redirect carrying `state` answers this flow's authorization request.
  virtual bool expects_state(std::string_view state) const = 0;
  // `callback_url` is the full redirect that reached the transport.
  virtual Result<void> complete(const Url& callback_url) = 0;
};

// Opens the authorization URL and waits for the provider's redirect.
class RedirectTransport {
 public:
  virtual ~RedirectTransport() = default;
  virtual Result<void> run(AuthorizationFlow& flow, const CancelFlag& cancel) = 0;
};

class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  virtual Result<void> open(const std::string& url) = 0;
};

namespace pkce {
// SHA-256 of the verifier, base64url without padding (method "S256").
std::string code_challenge(const std::string& verifier);
}  // namespace pkce

// One authorization-code flow with PKCE: built by AuthEngine::sign_in, lent to the transport
// for the duration of `run`, then dropped.
class Flow final : public AuthorizationFlow {
 public:
  Flow(AuthEngine& engine, std::shared_ptr<const ProviderMetadata> metadata, std::string verifier,
       std::string state, CancelFlag cancel, std::uint64_t epoch, std::uint64_t generation);

  Result<std::string> authorize_url(const std::string& redirect_uri) override;
  bool expects_state(std::string_view state) const override;
  Result<void> complete(const Url& callback_url) override;

  const std::string& state() const { return state_; }
  const std::string& verifier() const { return verifier_; }

 private:
  AuthEngine& engine_;
  std::shared_ptr<const ProviderMetadata> metadata_;
  std::string verifier_;
  std::string challenge_;
  std::string state_;
  CancelFlag cancel_;
  std::mutex redirect_mutex_;  // guards redirect_uri_
  std::optional<std::string> redirect_uri_;
  std::uint64_t epoch_;
  std::uint64_t generation_;
};

}  // namespace signin
