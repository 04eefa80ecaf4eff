/*
 * Holds one OAuth sign-in session: a PKCE authorization-code sign-in lent to a redirect transport,
 * installation of token-endpoint answers, refresh on demand, and sign-out with revocation. Every
 * session field lives in state_ under state_mutex_. The counters epoch, revision and
 * sign_in_generation let a late answer see that the session changed under it, and TokenGuard and
 * ClearExpectation carry the values that must still match. Writes to the store go through
 * persist_current_session under store_mutex_, and each change of the session is followed by
 * broadcast, which hands every listener one snapshot taken afterwards. Public entry points run
 * inside contained, so an exception becomes a logged internal failure and a fixed error value.
 */
#include "signin/auth_engine.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>
#include <typeinfo>

#include "signin/base64url.hpp"
#include "signin/crypto.hpp"

namespace signin {

namespace {
// A sign_in that starts less than this after a running one waits for that one's result instead of
// cancelling it.
constexpr std::uint64_t kJoinWindowMs = 5'000;
// A token counts as fresh only while more than a minute is left: expires_at 100000 at now 45000
// gives 100000 > 105000, false, so a refresh is due.
constexpr std::uint64_t kRefreshMarginMs = 60'000;
// After a failed refresh other than invalid_grant, no new attempt is made for 30 s.
constexpr std::uint64_t kRetryBackoffMs = 30'000;
// A 401 for a token obtained less than 10 s ago is ignored by report_unauthorized.
constexpr std::uint64_t kUnauthorizedGraceMs = 10'000;
// The only text users see for an internal failure; exception messages are never shown.
constexpr const char* kInternalFailure = "The sign-in failed unexpectedly. Please try again.";

// Milliseconds since the epoch, clamped to 0 for a clock set before it.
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

// The type of the exception being handled (its text may quote a token, so it is not used).
std::string current_exception_kind() {
  // Rethrows the exception being handled to inspect its type; called outside an active handler,
  // `throw;` ends the program with std::terminate.
  try {
    throw;
  } catch (const std::exception& e) {
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer and status 0 on success; otherwise the mangled name
    // is used, and free(nullptr) does nothing.
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string kind = status == 0 && name ? name : typeid(e).name();
    std::free(name);
    return kind;
  } catch (...) {
    return "an unknown exception";
  }
}

// now + seconds × 1000, or the largest time when that does not fit.
std::uint64_t expiry_after(std::uint64_t now, std::uint64_t seconds) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  // Checked before multiplying so the product cannot wrap: now 1000 and 3600 s give 3601000, while
  // a huge seconds value gives the largest time.
  if (seconds > (kLargest - now) / 1000) return kLargest;
  return now + seconds * 1000;
}

// The signed-out record keeps only this digest, so the file never holds the refresh token itself.
std::string token_digest(const std::string& refresh_token) {
  return base64url::encode(crypto::sha256(refresh_token));
}
}  // namespace

// Runs body; any exception is reported and on_failure, built before body runs, is returned in
// place of a result.
template <class R, class F>
R AuthEngine::contained(const char* where, F&& body, R on_failure) {
  try {
    return body();
  } catch (...) {
    report_internal_failure(where);
    return on_failure;
  }
}

// noexcept and catching everything because it runs inside catch handlers. last_error only shows in
// a snapshot when no session is held (see snapshot_locked).
void AuthEngine::report_internal_failure(const char* where) noexcept {
  try {
    log_line(std::string("internal failure in ") + where + ": " + current_exception_kind());
    {
      std::lock_guard lock(state_mutex_);
      state_.last_error = kInternalFailure;
    }
    broadcast();
  } catch (...) {
    // Nothing more can be reported.
  }
}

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
  // Reached only for a value outside the enumerators.
  return "signedOut";
}

// Keys come in fixed order; claims, accessTokenExpiresAt and error only when set.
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
  // The engine lives in a shared_ptr so restore_in_background's detached thread can keep it alive.
  return std::make_shared<AuthEngine>(std::move(config), std::move(store), std::move(transport),
                                      std::move(clock));
}

// An empty clock falls back to system_now. http_ reads config_.user_agent, so config_ must stay
// declared ahead of http_ in the class.
AuthEngine::AuthEngine(EngineConfig config, std::unique_ptr<TokenStore> store,
                       std::unique_ptr<RedirectTransport> transport, Clock clock)
    : config_(std::move(config)),
      clock_(clock ? std::move(clock) : Clock(system_now)),
      http_(config_.user_agent),
      store_(std::move(store)),
      transport_(std::move(transport)) {}

void AuthEngine::restore_stored_session() {
  // The revision is taken before the slow load so a sign-in or sign-out during the load can be
  // noticed afterwards.
  std::uint64_t revision = 0;
  {
    std::lock_guard lock(state_mutex_);
    revision = state_.revision;
  }
  auto stored = store_->load();
  // A read failure is only logged; the engine stays signed out and the stored item is left as it
  // is.
  if (!stored) {
    log_line("could not read the stored session: " + stored.error().display());
    return;
  }
  if (!*stored) {
    // Nothing stored, so a signed-out record no longer refers to anything.
    forget_signed_out_record();
    return;
  }
  if (signed_out_of((*stored)->refresh_token)) {
    // The user signed out of this session while the store could not remove it: remove it now.
    std::lock_guard store_lock(store_mutex_);
    auto cleared = store_->clear();
    // The record goes only after the item is gone; otherwise the next launch tries again.
    if (cleared) {
      forget_signed_out_record();
    } else {
      log_line("could not remove a session that was signed out of: " + cleared.error().display());
    }
    return;
  }
  {
    // Lock order store_mutex_ then state_mutex_, the same as persist_current_session, so the two
    // cannot deadlock.
    std::lock_guard store_lock(store_mutex_);
    std::lock_guard lock(state_mutex_);
    // A sign-in or sign-out that came first wins over what was stored.
    if (state_.revision != revision) return;
    state_.refresh_token = (*stored)->refresh_token;
    state_.claims = (*stored)->claims;
    // persisted_revision_ equals the new revision, so persist_current_session will not write back
    // what was just read.
    persisted_revision_ = ++state_.revision;
  }
  broadcast();
}

// Compares the record's first line with the token's digest; no configured record or no file gives
// false.
bool AuthEngine::signed_out_of(const std::string& refresh_token) const {
  if (!config_.signed_out_record) return false;
  std::ifstream file(*config_.signed_out_record);
  std::string digest;
  return file && std::getline(file, digest) && digest == token_digest(refresh_token);
}

void AuthEngine::record_signed_out(const std::string& refresh_token) const {
  if (!config_.signed_out_record) return;
  const std::string& path = *config_.signed_out_record;
  // O_TRUNC replaces an older record; mode 0600 keeps the file to its owner.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::string line = token_digest(refresh_token) + "\n";
  // A failed or short write is only logged; sign-out goes on.
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    log_line("could not record the sign-out in " + path);
  }
  if (fd >= 0) ::close(fd);
}

void AuthEngine::forget_signed_out_record() const {
  // Errors such as a missing file are ignored.
  if (config_.signed_out_record) ::unlink(config_.signed_out_record->c_str());
}

// ---- snapshot and listeners ----

AuthSnapshot AuthEngine::snapshot_locked() const {
  // Caller holds state_mutex_. SignedIn needs claims and an access token; Degraded means claims
  // and a refresh token without an access token; anything else is Error when last_error is set,
  // else SignedOut. A refresh token without claims therefore reads as SignedOut.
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
  try {
    std::lock_guard lock(state_mutex_);
    return snapshot_locked();
  } catch (...) {
    // Logs directly rather than through report_internal_failure, whose broadcast would call
    // snapshot again.
    log_line("internal failure in snapshot: " + current_exception_kind());
    return AuthSnapshot{AuthStatus::Error, std::nullopt, std::nullopt, kInternalFailure};
  }
}

void AuthEngine::subscribe(Listener listener) {
  try {
    std::lock_guard lock(listeners_mutex_);
    // Each listener is boxed in a shared_ptr so broadcast can copy the list cheaply; a listener
    // added during a broadcast is not called by it.
    listeners_.push_back(std::make_shared<Listener>(std::move(listener)));
  } catch (...) {
    report_internal_failure("subscribe");
  }
}

void AuthEngine::broadcast() {
  try {
    // One snapshot for all listeners, so they all see the same state.
    AuthSnapshot snap = snapshot();
    std::vector<std::shared_ptr<Listener>> listeners;
    {
      std::lock_guard lock(listeners_mutex_);
      // Listeners run without listeners_mutex_ held, so one may call subscribe or the engine
      // without deadlocking.
      listeners = listeners_;
    }
    for (const auto& listener : listeners) {
      try {
        (*listener)(snap);
      } catch (...) {
        // A failing listener is logged and the rest are still called.
        log_line("a sign-in state listener failed: " + current_exception_kind());
      }
    }
  } catch (...) {
    log_line("internal failure in broadcast: " + current_exception_kind());
  }
}

// ---- discovery ----

Result<std::shared_ptr<const ProviderMetadata>> AuthEngine::metadata() {
  using R = Result<std::shared_ptr<const ProviderMetadata>>;
  return contained<R>(
      "metadata",
      [&]() -> R {
        {
          std::lock_guard lock(metadata_mutex_);
          // Only successes are cached; a failed discovery is retried on the next call. The lock is
          // not held while fetching, so two first calls may both fetch and the later store wins.
          if (metadata_cache_) return metadata_cache_;
        }
        auto fetched = discover(http_, config_.issuer);
        if (!fetched) return std::unexpected(fetched.error());
        std::lock_guard lock(metadata_mutex_);
        metadata_cache_ = *fetched;
        return *fetched;
      },
      fail(Error::Local{kInternalFailure}));
}

// ---- sign-in ----

Result<AuthSnapshot> AuthEngine::sign_in() {
  return contained<Result<AuthSnapshot>>(
      "sign_in",
      [&]() -> Result<AuthSnapshot> {
        std::shared_ptr<Outcome> outcome;
        CancelFlag cancel;
        std::uint64_t generation = 0;
        {
          // sign_in_mutex_ guards the slot and shut_down_.
          std::unique_lock slot_lock(sign_in_mutex_);
          if (shut_down_) return fail(Error::Cancelled{});
          std::uint64_t now = clock_();
          if (sign_in_) {
            // A clock that went backwards gives age 0. Started at 10000 and called at 12000, age
            // 2000 joins; at 16000 the old one is cancelled and a new one starts.
            std::uint64_t age = now > sign_in_->started_at ? now - sign_in_->started_at : 0;
            if (age < kJoinWindowMs) {
              // Join the sign-in that is already running: no second browser tab.
              std::shared_ptr<Outcome> running = sign_in_->outcome;
              // The slot lock is released before waiting so the running sign-in can clear its slot
              // when done.
              slot_lock.unlock();
              std::unique_lock wait_lock(running->mutex);
              // A joiner returns the same result, failures included.
              running->ready.wait(wait_lock, [&] { return running->result.has_value(); });
              return *running->result;
            }
            // The older sign-in's transport sees its flag; the generation bump below also makes
            // its tokens fail the SignIn guard.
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

        // Preset so that, if run_sign_in throws, joiners still receive a result instead of waiting
        // forever.
        Result<AuthSnapshot> result = fail(Error::Local{kInternalFailure});
        try {
          result = run_sign_in(cancel, generation);
        } catch (...) {
          report_internal_failure("sign_in");
        }

        {
          // Set under the outcome mutex before notifying, matching the wait predicate of joiners.
          std::lock_guard lock(outcome->mutex);
          outcome->result = result;
        }
        outcome->ready.notify_all();
        {
          std::lock_guard lock(sign_in_mutex_);
          // Cleared only if the slot is still this sign-in's; a newer one may have replaced it.
          if (sign_in_ && sign_in_->outcome == outcome) sign_in_.reset();
        }
        return result;
      },
      fail(Error::Local{kInternalFailure}));
}

// Draws a 32-byte verifier and a 32-byte state, captures the epoch and generation in the Flow and
// lets the transport drive it; on success the answer is the snapshot as it stands after the
// transport returns.
Result<AuthSnapshot> AuthEngine::run_sign_in(const CancelFlag& cancel, std::uint64_t generation) {
  auto meta = metadata();
  if (!meta) return std::unexpected(meta.error());

  std::string random_error;
  auto verifier_bytes = crypto::random_bytes(32, random_error);
  // The state is drawn only when the verifier succeeded; random_error holds the failing draw's
  // message.
  auto state_bytes = verifier_bytes ? crypto::random_bytes(32, random_error) : std::nullopt;
  if (!verifier_bytes || !state_bytes) {
    return fail(Error::Local{"no secure randomness available: " + random_error});
  }
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(state_mutex_);
    // A sign-out during the flow bumps the epoch, so this flow's tokens are then refused.
    epoch = state_.epoch;
  }
  Flow flow(*this, *meta, base64url::encode(*verifier_bytes), base64url::encode(*state_bytes),
            cancel, epoch, generation);

  auto ran = transport_->run(flow, cancel);
  if (ran) return snapshot();
  // Cancellation is not recorded; other failures become last_error and show as Error while no
  // session is held.
  if (ran.error().is<Error::Cancelled>()) return std::unexpected(ran.error());
  {
    std::lock_guard lock(state_mutex_);
    state_.last_error = ran.error().display();
  }
  broadcast();
  return std::unexpected(ran.error());
}

// Only raises the flag; the running sign-in ends on its own.
void AuthEngine::cancel_sign_in() {
  std::lock_guard lock(sign_in_mutex_);
  if (sign_in_) sign_in_->cancel->store(true);
}

void AuthEngine::shut_down() {
  try {
    {
      std::lock_guard lock(sign_in_mutex_);
      // Later sign_in calls fail with Cancelled; then running HTTP requests and store calls are
      // aborted.
      shut_down_ = true;
      if (sign_in_) sign_in_->cancel->store(true);
    }
    http_.cancel_all();
    store_->shut_down();
  } catch (...) {
    log_line("internal failure in shut_down: " + current_exception_kind());
  }
}

Result<TokenResponse> AuthEngine::exchange_code(const std::string& token_endpoint,
                                                const std::string& code,
                                                const std::string& redirect_uri,
                                                const std::string& verifier) {
  return contained<Result<TokenResponse>>(
      "exchange_code",
      [&]() -> Result<TokenResponse> {
        // The PKCE verifier proves this client started the flow; the token endpoint's JSON is read
        // by TokenResponse::from_value.
        auto answer = http_.post_form(token_endpoint, {{"grant_type", "authorization_code"},
                                                       {"code", code},
                                                       {"redirect_uri", redirect_uri},
                                                       {"client_id", config_.client_id},
                                                       {"code_verifier", verifier},
                                                       {"resource", config_.resource}});
        if (!answer) return std::unexpected(answer.error());
        return TokenResponse::from_value(*answer);
      },
      fail(Error::Local{kInternalFailure}));
}

// ---- token installation and persistence ----

Result<void> AuthEngine::apply_tokens(const TokenResponse& tokens, const TokenGuard& guard) {
  return contained<Result<void>>(
      "apply_tokens",
      [&]() -> Result<void> {
        std::uint64_t now = clock_();
        // A sign-in needs a valid id_token; a refresh may lack one or carry a bad one and keeps
        // the earlier claims.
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

        bool persist = false;
        {
          std::lock_guard lock(state_mutex_);
          // SignIn holds while neither a sign-out nor a newer sign-in happened; Refresh holds
          // while the epoch and the refresh token used are still current.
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
          // now 1000000 and expires_in 3600 give 4600000; without expires_in the token never
          // expires by time and serves until a 401.
          state_.expires_at =
              tokens.expires_in
                  ? std::optional<std::uint64_t>(expiry_after(now, *tokens.expires_in))
                  : std::nullopt;
          // The refresh token is replaced only when the answer carries one.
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
          // Access tokens are not stored, so only a new refresh token or claims bump the revision
          // and cause a write.
          if (tokens.refresh_token || claims) ++state_.revision;
          persist = state_.refresh_token.has_value();
        }
        // Written outside state_mutex_; on failure the session lives only in memory.
        if (persist) {
          auto saved = persist_current_session();
          if (!saved) {
            log_line("could not persist the session — it is memory-only for this run: " +
                     saved.error().display());
          }
        }
        broadcast();
        return {};
      },
      fail(Error::Local{kInternalFailure}));
}

// Writes the session as it is now, unless the store already holds this revision. Every change
// calls it after changing the state, and each call writes the state of its own time under the
// store lock, so the last write always carries the newest session.
Result<void> AuthEngine::persist_current_session() {
  // Held through the write so writes reach the store in order.
  std::lock_guard store_lock(store_mutex_);
  std::optional<PersistedSession> session;
  std::uint64_t revision = 0;
  {
    std::lock_guard lock(state_mutex_);
    revision = state_.revision;
    if (state_.refresh_token) session = PersistedSession{*state_.refresh_token, state_.claims};
  }
  // A refresh that brought no new refresh token or claims left the revision alone, so nothing is
  // written.
  if (revision == persisted_revision_) return {};
  auto written = session ? store_->save(*session) : store_->clear();
  if (!written) return written;
  persisted_revision_ = revision;
  // A successful write makes any signed-out record obsolete.
  forget_signed_out_record();
  return {};
}

// Returns nullopt without changing anything when the expectation fails, else the store write's
// result. The epoch bump invalidates every running flow and refresh.
std::optional<Result<void>> AuthEngine::clear_session_if(
    const std::optional<ClearExpectation>& expected, std::optional<std::string> message) {
  {
    std::lock_guard lock(state_mutex_);
    if (expected &&
        (state_.epoch != expected->epoch || state_.refresh_token != expected->refresh_token)) {
      return std::nullopt;
    }
    ++state_.epoch;
    ++state_.revision;
    state_.retry_after = 0;
    state_.access_token.reset();
    state_.expires_at.reset();
    state_.claims.reset();
    state_.refresh_token.reset();
    // With claims gone, this message shows as an Error snapshot.
    state_.last_error = std::move(message);
  }
  auto cleared = persist_current_session();
  if (!cleared) {
    log_line("could not remove the stored session — it may reappear next launch: " +
             cleared.error().display());
  }
  broadcast();
  return cleared;
}

// ---- refresh ----

bool AuthEngine::token_fresh_locked(std::uint64_t now) const {
  return state_.access_token && (!state_.expires_at || *state_.expires_at > now + kRefreshMarginMs);
}

bool AuthEngine::token_valid_locked(std::uint64_t now) const {
  return state_.access_token && (!state_.expires_at || *state_.expires_at > now);
}

// refresh_mutex_ serialises refreshes; a caller queued behind a successful one finds the token
// fresh and returns.
void AuthEngine::refresh_or_clear(bool after_unauthorized) {
  std::lock_guard refresh_lock(refresh_mutex_);
  std::string refresh_token;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(state_mutex_);
    std::uint64_t now = clock_();
    // A caller that queued behind a failed refresh does not try again within its back-off.
    if (now < state_.retry_after) return;
    // After a 401 a refresh is needed only while the access token is still dropped; if another
    // refresh installed one, nothing is done.
    bool needed = after_unauthorized ? !state_.access_token : !token_fresh_locked(now);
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
  // invalid_grant means the refresh token is dead; the session is cleared only if it is still the
  // same epoch and token.
  const std::string* code = refreshed.error().provider_code();
  if (code && *code == "invalid_grant") {
    if (!clear_session_if(ClearExpectation{epoch, refresh_token}, std::nullopt)) {
      log_line("ignoring invalid_grant for a refresh token that is no longer current");
    }
    return;
  }
  {
    std::lock_guard lock(state_mutex_);
    // Any other failure keeps the session, now Degraded if the token was dropped, and starts the
    // back-off.
    state_.retry_after = clock_() + kRetryBackoffMs;
  }
  log_line("refresh failed (transient?): " + refreshed.error().display());
}

// Returns "Bearer <token>" or nullopt; may block on a refresh.
std::optional<std::string> AuthEngine::authorization_header() {
  return contained<std::optional<std::string>>(
      "authorization_header",
      [&]() -> std::optional<std::string> {
        std::uint64_t now = clock_();
        {
          std::unique_lock lock(state_mutex_);
          if (token_fresh_locked(now)) return "Bearer " + *state_.access_token;
          if (!state_.refresh_token) {
            // No refresh token and no fresh token means the session is over; it is cleared, with a
            // message, only if something was held.
            bool expire = state_.access_token.has_value() || state_.claims.has_value();
            // Released first because clear_session_if locks state_mutex_ itself.
            lock.unlock();
            if (expire) {
              clear_session_if(std::nullopt,
                               std::string("Your session has expired. Please sign in again."));
            }
            return std::nullopt;
          }
          // Within the back-off after a failed refresh: no attempt; a token that is still valid
          // keeps serving.
          if (now < state_.retry_after) {
            if (token_valid_locked(now)) return "Bearer " + *state_.access_token;
            return std::nullopt;
          }
        }

        refresh_or_clear(false);

        std::optional<std::string> header;
        {
          std::lock_guard lock(state_mutex_);
          std::uint64_t later = clock_();
          // A token still valid after the refresh is returned even within the margin: expires_at
          // 50000 at 49000 still serves. An expired one is dropped and broadcast, giving Degraded.
          if (!(state_.access_token && state_.expires_at && *state_.expires_at <= later)) {
            if (state_.access_token) header = "Bearer " + *state_.access_token;
            return header;
          }
          state_.access_token.reset();
          state_.expires_at.reset();
        }
        broadcast();
        return std::nullopt;
      },
      std::nullopt);
}

void AuthEngine::report_unauthorized() {
  try {
    std::optional<std::string> reported;
    {
      std::unique_lock lock(state_mutex_);
      if (!state_.refresh_token) {
        bool clear = state_.access_token.has_value() || state_.claims.has_value();
        lock.unlock();
        if (clear) clear_session_if(std::nullopt, std::nullopt);
        return;
      }
      // The reported token is remembered so a token installed meanwhile by another refresh is not
      // dropped.
      reported = state_.access_token;
    }
    {
      std::lock_guard lock(state_mutex_);
      std::uint64_t now = clock_();
      std::uint64_t age = now > state_.obtained_at ? now - state_.obtained_at : 0;
      // obtained_at 100000 and now 105000 give age 5000 < 10000, so the 401 is ignored.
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
    // true: refresh only if the dropped token was not replaced meanwhile.
    refresh_or_clear(true);
  } catch (...) {
    report_internal_failure("report_unauthorized");
  }
}

// ---- sign-out ----

Result<void> AuthEngine::sign_out() {
  return contained<Result<void>>(
      "sign_out",
      [&]() -> Result<void> {
        // Ends a running browser wait; the epoch bump below also refuses its tokens.
        cancel_sign_in();
        std::optional<std::string> refresh_token;
        {
          std::lock_guard lock(state_mutex_);
          refresh_token = state_.refresh_token;
        }
        auto cleared = clear_session_if(std::nullopt, std::nullopt);
        // Without an expectation clear_session_if always returns a value; an error inside means
        // the store kept the item, so the digest is recorded for the next restore to remove it.
        bool kept = cleared && !*cleared;
        if (kept && refresh_token) record_signed_out(*refresh_token);

        // Revocation only with a token and an advertised endpoint; a store failure takes
        // precedence over its result.
        Result<void> revoked;
        if (refresh_token) {
          auto meta = metadata();
          if (!meta) {
            revoked = std::unexpected(meta.error());
          } else if ((*meta)->revocation_endpoint) {
            revoked = http_.post_form_no_body(*(*meta)->revocation_endpoint,
                                              {{"token", *refresh_token},
                                               {"token_type_hint", "refresh_token"},
                                               {"client_id", config_.client_id}});
          }
        }
        if (kept) {
          // A store message is unwrapped so the prefix is not doubled.
          const auto* store = std::get_if<Error::Store>(&cleared->error().kind);
          return fail(Error::Store{"signed out, but the stored session could not be removed: " +
                                   (store ? store->message : cleared->error().display())});
        }
        return revoked;
      },
      fail(Error::Local{kInternalFailure}));
}

Result<void> AuthEngine::global_sign_out() { return sign_out(); }

void AuthEngine::restore_in_background(const std::shared_ptr<AuthEngine>& engine) {
  try {
    // The thread holds its own shared_ptr, keeping the engine alive; a restored refresh token is
    // used at once to fetch an access token.
    std::thread([engine] {
      // Thread names are limited to 15 characters: "veyra-oidc-restore" shortened.
      pthread_setname_np(pthread_self(), "veyra-oidc-rest");
      try {
        engine->restore_stored_session();
        bool stored = false;
        {
          std::lock_guard lock(engine->state_mutex_);
          stored = engine->state_.refresh_token.has_value();
        }
        if (stored) (void)engine->authorization_header();
      } catch (...) {
        engine->report_internal_failure("restore");
      }
    }).detach();
  } catch (...) {
    engine->report_internal_failure("restore_in_background");
  }
}

}  // namespace signin
