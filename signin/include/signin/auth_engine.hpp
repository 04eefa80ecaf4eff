#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "signin/discovery.hpp"
#include "signin/engine_config.hpp"
#include "signin/error.hpp"
#include "signin/flow.hpp"
#include "signin/http_client.hpp"
#include "signin/jwt.hpp"
#include "signin/token_store.hpp"

namespace signin {

enum class AuthStatus { SignedIn, Degraded, SignedOut, Error };

// An immutable copy of the published sign-in state.
struct AuthSnapshot {
  AuthStatus status = AuthStatus::SignedOut;
  std::optional<AuthClaims> claims;                      // signedIn or degraded
  std::optional<std::uint64_t> access_token_expires_at;  // signedIn with a known expiry
  std::optional<std::string> error;                      // error

  // {"status", "claims", "accessTokenExpiresAt", "error"}, absent members left out.
  nlohmann::ordered_json to_json() const;
};

std::string_view status_name(AuthStatus status);

// When apply_tokens may install tokens.
struct TokenGuard {
  // The session and the sign-in must be the ones the flow started in.
  struct SignIn {
    std::uint64_t epoch;
    std::uint64_t generation;
  };
  // The session must be unchanged and still hold the refresh token that was used.
  struct Refresh {
    std::uint64_t epoch;
    std::string refresh_token;
  };
  std::variant<SignIn, Refresh> kind;
};

// The sign-in engine: holds the session, installs tokens, refreshes, persists, signs out and
// tells subscribers every change. One per process, shared by reference counting. No public
// entry lets an exception escape: a failure inside is logged (by kind, never its text, which
// may quote a token) and reported as an error.
//
// Lock order: sign_in_mutex_ → state_mutex_; store_mutex_ → state_mutex_;
// refresh_mutex_ → (state_mutex_ | store_mutex_). state_mutex_ is never held across network or
// store I/O or a listener call; outcome locks are never held together with either.
class AuthEngine : public std::enable_shared_from_this<AuthEngine> {
 public:
  using Listener = std::function<void(const AuthSnapshot&)>;
  // Milliseconds since the Unix epoch; replaceable so tests can move time forward.
  using Clock = std::function<std::uint64_t()>;

  // Builds the HTTP agent; touches neither the network nor the store (see restore_in_background).
  static std::shared_ptr<AuthEngine> create(EngineConfig config, std::unique_ptr<TokenStore> store,
                                            std::unique_ptr<RedirectTransport> transport,
                                            Clock clock = {});

  AuthSnapshot snapshot() const;
  void subscribe(Listener listener);
  void broadcast();

  Result<AuthSnapshot> sign_in();
  void cancel_sign_in();
  std::optional<std::string> authorization_header();
  void report_unauthorized();
  // Signs out here at once, removes the stored session and revokes the refresh token. Fails when
  // the stored session could not be removed (it is then kept from being restored, see
  // EngineConfig::signed_out_record) or the revocation failed.
  Result<void> sign_out();
  Result<void> global_sign_out();
  // On a "veyra-oidc-restore" thread: loads the stored session (publishing it as a change unless
  // a sign-in or sign-out came first), then asks for a header once.
  static void restore_in_background(const std::shared_ptr<AuthEngine>& engine);
  // For quitting: cancels the sign-in, the network requests and store calls that are running,
  // and makes later ones fail at once, so no caller stays blocked.
  void shut_down();

  Result<std::shared_ptr<const ProviderMetadata>> metadata();
  Result<TokenResponse> exchange_code(const std::string& token_endpoint, const std::string& code,
                                      const std::string& redirect_uri, const std::string& verifier);
  Result<void> apply_tokens(const TokenResponse& tokens, const TokenGuard& guard);

  const EngineConfig& config() const { return config_; }
  std::uint64_t now() const { return clock_(); }

  AuthEngine(EngineConfig config, std::unique_ptr<TokenStore> store,
             std::unique_ptr<RedirectTransport> transport, Clock clock);

 private:
  struct State {
    std::optional<std::string> access_token;
    std::optional<std::uint64_t> expires_at;
    std::optional<std::string> refresh_token;
    std::optional<AuthClaims> claims;
    std::optional<std::string> last_error;
    std::uint64_t obtained_at = 0;
    std::uint64_t epoch = 0;
    // Counts changes of what is persisted (refresh token, claims), so the store always ends up
    // with the newest.
    std::uint64_t revision = 0;
    std::uint64_t retry_after = 0;
    std::uint64_t sign_in_generation = 0;
  };

  // Where a running sign-in publishes its result for every caller waiting on it.
  struct Outcome {
    std::mutex mutex;  // guards result
    std::condition_variable ready;
    std::optional<Result<AuthSnapshot>> result;
  };

  struct SignInSlot {
    CancelFlag cancel;
    std::shared_ptr<Outcome> outcome;
    std::uint64_t generation;
    std::uint64_t started_at;
  };

  struct ClearExpectation {
    std::uint64_t epoch;
    std::string refresh_token;
  };

  // Runs the body of a public entry; an escaping exception is reported and `on_failure` returned.
  template <class R, class F>
  R contained(const char* where, F&& body, R on_failure);
  void report_internal_failure(const char* where) noexcept;
  void restore_stored_session();
  Result<AuthSnapshot> run_sign_in(const CancelFlag& cancel, std::uint64_t generation);
  AuthSnapshot snapshot_locked() const;
  Result<void> persist_current_session();
  std::optional<Result<void>> clear_session_if(const std::optional<ClearExpectation>& expected,
                                               std::optional<std::string> message);
  void refresh_or_clear(bool after_unauthorized);
  bool token_fresh_locked(std::uint64_t now) const;
  bool token_valid_locked(std::uint64_t now) const;
  bool signed_out_of(const std::string& refresh_token) const;
  void record_signed_out(const std::string& refresh_token) const;
  void forget_signed_out_record() const;

  const EngineConfig config_;
  const Clock clock_;
  HttpClient http_;
  std::unique_ptr<TokenStore> store_;
  std::unique_ptr<RedirectTransport> transport_;

  mutable std::mutex state_mutex_;  // guards state_
  State state_;
  std::mutex metadata_mutex_;  // guards metadata_cache_
  std::shared_ptr<const ProviderMetadata> metadata_cache_;
  std::mutex store_mutex_;  // serialises every write to store_; guards persisted_revision_
  std::uint64_t persisted_revision_ = 0;
  std::mutex refresh_mutex_;    // lets one refresh run at a time
  std::mutex listeners_mutex_;  // guards listeners_
  std::vector<std::shared_ptr<Listener>> listeners_;
  std::mutex sign_in_mutex_;  // guards sign_in_, shut_down_
  std::optional<SignInSlot> sign_in_;
  bool shut_down_ = false;
};

}  // namespace signin
