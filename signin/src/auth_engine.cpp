#include "signin/auth_engine.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "signin/base64url.hpp"
#include "signin/crypto.hpp"

namespace signin {

namespace {
constexpr std::uint64_t kJoinWindowMs = 5'000;
constexpr std::uint64_t kRefreshMarginMs = 60'000;
constexpr std::uint64_t kRetryBackoffMs = 30'000;
constexpr std::uint64_t kUnauthorizedGraceMs = 10'000;

std::uint64_t system_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// One whole line to standard error, so concurrent lines never interleave.
void log_line(const std::string& text) {
  std::string line = "veyra-oidc: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
}  // namespace

std::string_view status_name(AuthStatus status) {
  switch (status) {
    case AuthStatus::SignedIn:
      return "signedIn";
    case AuthStatus::Degraded:
      return "degraded";
    case AuthStatus::SignedOut:
      return "signedOut";
    case AuthStatus::Error:
      return "error";
  }
  return "signedOut";
}

nlohmann::ordered_json AuthSnapshot::to_json() const {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["status"] = status_name(status);
  if (claims) value["claims"] = claims->to_json();
  if (access_token_expires_at) value["accessTokenExpiresAt"] = *access_token_expires_at;
  if (error) value["error"] = *error;
  return value;
}

std::shared_ptr<AuthEngine> AuthEngine::create(EngineConfig config,
                                               std::unique_ptr<TokenStore> store,
                                               std::unique_ptr<RedirectTransport> transport,
                                               Clock clock) {
  auto engine = std::make_shared<AuthEngine>(std::move(config), std::move(store),
                                             std::move(transport), std::move(clock));
  engine->load_stored_session();
  return engine;
}

AuthEngine::AuthEngine(EngineConfig config, std::unique_ptr<TokenStore> store,
                       std::unique_ptr<RedirectTransport> transport, Clock clock)
    : config_(std::move(config)),
      clock_(clock ? std::move(clock) : Clock(system_now)),
      http_(config_.user_agent),
      store_(std::move(store)),
      transport_(std::move(transport)) {}

void AuthEngine::load_stored_session() {
  auto stored = store_->load();
  if (!stored) {
    log_line("could not read the stored session: " + stored.error().display());
    return;
  }
  if (!*stored) return;
  std::lock_guard lock(state_mutex_);
  state_.refresh_token = (*stored)->refresh_token;
  state_.claims = (*stored)->claims;
}

// ---- snapshot and listeners ----

AuthSnapshot AuthEngine::snapshot_locked() const {
  AuthSnapshot snap;
  if (state_.claims && state_.access_token) {
    snap.status = AuthStatus::SignedIn;
    snap.claims = state_.claims;
    snap.access_token_expires_at = state_.expires_at;
  } else if (!state_.claims || !state_.refresh_token) {
    if (state_.last_error) {
      snap.status = AuthStatus::Error;
      snap.error = state_.last_error;
    } else {
      snap.status = AuthStatus::SignedOut;
    }
  } else {
    snap.status = AuthStatus::Degraded;
    snap.claims = state_.claims;
  }
  return snap;
}

AuthSnapshot AuthEngine::snapshot() const {
  std::lock_guard lock(state_mutex_);
  return snapshot_locked();
}

void AuthEngine::subscribe(Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.push_back(std::make_shared<Listener>(std::move(listener)));
}

void AuthEngine::broadcast() {
  AuthSnapshot snap = snapshot();
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard lock(listeners_mutex_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) (*listener)(snap);
}

// ---- discovery ----

Result<std::shared_ptr<const ProviderMetadata>> AuthEngine::metadata() {
  {
    std::lock_guard lock(metadata_mutex_);
    if (metadata_cache_) return metadata_cache_;
  }
  auto fetched = discover(http_, config_.issuer);
  if (!fetched) return std::unexpected(fetched.error());
  std::lock_guard lock(metadata_mutex_);
  metadata_cache_ = *fetched;
  return *fetched;
}

// ---- sign-in ----

Result<AuthSnapshot> AuthEngine::sign_in() {
  std::shared_ptr<Outcome> outcome;
  CancelFlag cancel;
  std::uint64_t generation = 0;
  {
    std::unique_lock slot_lock(sign_in_mutex_);
    std::uint64_t now = clock_();
    if (sign_in_) {
      std::uint64_t age = now > sign_in_->started_at ? now - sign_in_->started_at : 0;
      if (age < kJoinWindowMs) {
        // Join the sign-in that is already running: no second browser tab.
        std::shared_ptr<Outcome> running = sign_in_->outcome;
        slot_lock.unlock();
        std::unique_lock wait_lock(running->mutex);
        running->ready.wait(wait_lock, [&] { return running->result.has_value(); });
        return *running->result;
      }
      sign_in_->cancel->store(true);
    }
    {
      std::lock_guard state_lock(state_mutex_);
      generation = ++state_.sign_in_generation;
    }
    cancel = std::make_shared<std::atomic<bool>>(false);
    outcome = std::make_shared<Outcome>();
    sign_in_ = SignInSlot{cancel, outcome, generation, now};
  }

  Result<AuthSnapshot> result = fail(Error::Local{"sign-in failed unexpectedly"});
  try {
    result = run_sign_in(cancel, generation);
  } catch (const std::exception& e) {
    result = fail(Error::Local{std::string("sign-in failed unexpectedly: ") + e.what()});
  }

  {
    std::lock_guard lock(outcome->mutex);
    outcome->result = result;
  }
  outcome->ready.notify_all();
  {
    std::lock_guard lock(sign_in_mutex_);
    if (sign_in_ && sign_in_->outcome == outcome) sign_in_.reset();
  }
  return result;
}

Result<AuthSnapshot> AuthEngine::run_sign_in(const CancelFlag& cancel, std::uint64_t generation) {
  auto meta = metadata();
  if (!meta) return std::unexpected(meta.error());

  std::string random_error;
  auto verifier_bytes = crypto::random_bytes(32, random_error);
  auto state_bytes = verifier_bytes ? crypto::random_bytes(32, random_error) : std::nullopt;
  if (!verifier_bytes || !state_bytes) {
    return fail(Error::Local{"no secure randomness available: " + random_error});
  }
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(state_mutex_);
    epoch = state_.epoch;
  }
  Flow flow(*this, *meta, base64url::encode(*verifier_bytes), base64url::encode(*state_bytes),
            cancel, epoch, generation);

  auto ran = transport_->run(flow, cancel);
  if (ran) return snapshot();
  if (ran.error().is<Error::Cancelled>()) return std::unexpected(ran.error());
  {
    std::lock_guard lock(state_mutex_);
    state_.last_error = ran.error().display();
  }
  broadcast();
  return std::unexpected(ran.error());
}

void AuthEngine::cancel_sign_in() {
  std::lock_guard lock(sign_in_mutex_);
  if (sign_in_) sign_in_->cancel->store(true);
}

Result<TokenResponse> AuthEngine::exchange_code(const std::string& token_endpoint,
                                                const std::string& code,
                                                const std::string& redirect_uri,
                                                const std::string& verifier) {
  auto answer = http_.post_form(token_endpoint, {{"grant_type", "authorization_code"},
                                                 {"code", code},
                                                 {"redirect_uri", redirect_uri},
                                                 {"client_id", config_.client_id},
                                                 {"code_verifier", verifier},
                                                 {"resource", config_.resource}});
  if (!answer) return std::unexpected(answer.error());
  return TokenResponse::from_value(*answer);
}

// ---- token installation and persistence ----

Result<void> AuthEngine::apply_tokens(const TokenResponse& tokens, const TokenGuard& guard) {
  std::uint64_t now = clock_();
  bool is_sign_in = std::holds_alternative<TokenGuard::SignIn>(guard.kind);
  std::optional<AuthClaims> claims;
  if (!tokens.id_token) {
    if (is_sign_in) {
      return fail(Error::InvalidIdToken{"the token response carried no id_token"});
    }
  } else {
    auto checked =
        jwt::claims_from_id_token(*tokens.id_token, config_.issuer, config_.client_id, now);
    if (checked) {
      claims = std::move(*checked);
    } else if (is_sign_in) {
      return std::unexpected(checked.error());
    } else {
      log_line("ignoring an id_token that did not validate: " + checked.error().display());
    }
  }

  std::optional<PersistedSession> session;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(state_mutex_);
    bool holds = std::visit(
        [&](const auto& g) {
          using G = std::decay_t<decltype(g)>;
          if constexpr (std::is_same_v<G, TokenGuard::SignIn>) {
            return g.epoch == state_.epoch && g.generation == state_.sign_in_generation;
          } else {
            return g.epoch == state_.epoch && state_.refresh_token == g.refresh_token;
          }
        },
        guard.kind);
    if (!holds) return fail(Error::Cancelled{});

    state_.access_token = tokens.access_token;
    state_.obtained_at = now;
    state_.expires_at = tokens.expires_in
                            ? std::optional<std::uint64_t>(now + *tokens.expires_in * 1000)
                            : std::nullopt;
    if (tokens.refresh_token) state_.refresh_token = tokens.refresh_token;
    if (claims) state_.claims = claims;
    state_.last_error.reset();
    state_.retry_after = 0;
    if (!state_.refresh_token) {
      log_line("token response has NO refresh_token (granted scope: \"" +
               tokens.scope.value_or("") +
               "\") — the session will NOT persist across restarts. Ensure the deployed AS "
               "issues offline_access for client \"" +
               config_.client_id + "\".");
    }
    epoch = state_.epoch;
    if (state_.refresh_token) session = PersistedSession{*state_.refresh_token, state_.claims};
  }
  if (session) persist_session(epoch, std::move(session));
  broadcast();
  return {};
}

void AuthEngine::persist_session(std::uint64_t epoch, std::optional<PersistedSession> session) {
  std::lock_guard store_lock(store_mutex_);
  {
    std::lock_guard lock(state_mutex_);
    if (state_.epoch != epoch) return;  // cleared or replaced since the caller read it
  }
  if (session) {
    auto saved = store_->save(*session);
    if (!saved) {
      log_line("could not persist the session — it is memory-only for this run: " +
               saved.error().display());
    }
  } else {
    auto cleared = store_->clear();
    if (!cleared) {
      log_line("could not remove the stored session — it may reappear next launch: " +
               cleared.error().display());
    }
  }
}

bool AuthEngine::clear_session_if(const std::optional<ClearExpectation>& expected,
                                  std::optional<std::string> message) {
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(state_mutex_);
    if (expected && (state_.epoch != expected->epoch ||
                     state_.refresh_token != expected->refresh_token)) {
      return false;
    }
    epoch = ++state_.epoch;
    state_.retry_after = 0;
    state_.access_token.reset();
    state_.expires_at.reset();
    state_.claims.reset();
    state_.refresh_token.reset();
    state_.last_error = std::move(message);
  }
  persist_session(epoch, std::nullopt);
  broadcast();
  return true;
}

// ---- refresh ----

bool AuthEngine::token_fresh_locked(std::uint64_t now) const {
  return state_.access_token &&
         (!state_.expires_at || *state_.expires_at > now + kRefreshMarginMs);
}

void AuthEngine::refresh_or_clear(bool after_unauthorized) {
  std::lock_guard refresh_lock(refresh_mutex_);
  std::string refresh_token;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(state_mutex_);
    bool needed = after_unauthorized ? !state_.access_token : !token_fresh_locked(clock_());
    if (!needed || !state_.refresh_token) return;
    refresh_token = *state_.refresh_token;
    epoch = state_.epoch;
  }

  auto refreshed = [&]() -> Result<TokenResponse> {
    auto meta = metadata();
    if (!meta) return std::unexpected(meta.error());
    auto answer = http_.post_form((*meta)->token_endpoint, {{"grant_type", "refresh_token"},
                                                            {"refresh_token", refresh_token},
                                                            {"client_id", config_.client_id},
                                                            {"resource", config_.resource}});
    if (!answer) return std::unexpected(answer.error());
    return TokenResponse::from_value(*answer);
  }();

  if (refreshed) {
    // A failed guard means the session changed meanwhile; the tokens are dropped.
    (void)apply_tokens(*refreshed, TokenGuard{TokenGuard::Refresh{epoch, refresh_token}});
    return;
  }
  const std::string* code = refreshed.error().provider_code();
  if (code && *code == "invalid_grant") {
    if (!clear_session_if(ClearExpectation{epoch, refresh_token}, std::nullopt)) {
      log_line("ignoring invalid_grant for a refresh token that is no longer current");
    }
    return;
  }
  {
    std::lock_guard lock(state_mutex_);
    state_.retry_after = clock_() + kRetryBackoffMs;
  }
  log_line("refresh failed (transient?): " + refreshed.error().display());
}

std::optional<std::string> AuthEngine::authorization_header() {
  std::uint64_t now = clock_();
  {
    std::unique_lock lock(state_mutex_);
    if (token_fresh_locked(now)) return "Bearer " + *state_.access_token;
    if (!state_.refresh_token) {
      bool expire = state_.access_token.has_value() || state_.claims.has_value();
      lock.unlock();
      if (expire) {
        clear_session_if(std::nullopt,
                         std::string("Your session has expired. Please sign in again."));
      }
      return std::nullopt;
    }
    if (now < state_.retry_after) return std::nullopt;
  }

  refresh_or_clear(false);

  std::optional<std::string> header;
  {
    std::lock_guard lock(state_mutex_);
    std::uint64_t later = clock_();
    if (!(state_.access_token && state_.expires_at && *state_.expires_at <= later)) {
      if (state_.access_token) header = "Bearer " + *state_.access_token;
      return header;
    }
    state_.access_token.reset();
    state_.expires_at.reset();
  }
  broadcast();
  return std::nullopt;
}

void AuthEngine::report_unauthorized() {
  std::optional<std::string> reported;
  {
    std::unique_lock lock(state_mutex_);
    if (!state_.refresh_token) {
      bool clear = state_.access_token.has_value() || state_.claims.has_value();
      lock.unlock();
      if (clear) clear_session_if(std::nullopt, std::nullopt);
      return;
    }
    reported = state_.access_token;
  }
  {
    std::lock_guard lock(state_mutex_);
    std::uint64_t now = clock_();
    std::uint64_t age = now > state_.obtained_at ? now - state_.obtained_at : 0;
    if (state_.access_token && age < kUnauthorizedGraceMs) return;
  }
  {
    std::lock_guard lock(state_mutex_);
    if (state_.access_token == reported) {
      state_.access_token.reset();
      state_.expires_at.reset();
    }
  }
  broadcast();
  refresh_or_clear(true);
}

// ---- sign-out ----

Result<void> AuthEngine::sign_out() {
  {
    std::lock_guard lock(sign_in_mutex_);
    if (sign_in_) sign_in_->cancel->store(true);
  }
  std::optional<std::string> refresh_token;
  {
    std::lock_guard lock(state_mutex_);
    refresh_token = state_.refresh_token;
  }
  clear_session_if(std::nullopt, std::nullopt);
  if (!refresh_token) return {};

  auto meta = metadata();
  if (!meta) return std::unexpected(meta.error());
  if (!(*meta)->revocation_endpoint) return {};
  return http_.post_form_no_body(*(*meta)->revocation_endpoint,
                                 {{"token", *refresh_token},
                                  {"token_type_hint", "refresh_token"},
                                  {"client_id", config_.client_id}});
}

Result<void> AuthEngine::global_sign_out() { return sign_out(); }

void AuthEngine::refresh_in_background(const std::shared_ptr<AuthEngine>& engine) {
  {
    std::lock_guard lock(engine->state_mutex_);
    if (!engine->state_.refresh_token) return;
  }
  std::thread([engine] {
    // Thread names are limited to 15 characters: "veyra-oidc-restore" shortened.
    pthread_setname_np(pthread_self(), "veyra-oidc-rest");
    (void)engine->authorization_header();
  }).detach();
}

}  // namespace signin
