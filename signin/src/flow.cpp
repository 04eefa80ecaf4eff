/*
 * Carries one PKCE authorization-code sign-in. The constructor derives the S256 challenge from the
 * verifier. authorize_url records the redirect URI under a mutex and builds the provider URL.
 * complete checks the callback's state and exchanges the code using that recorded URI and the
 * verifier. It then hands the tokens to the engine with the epoch and generation captured at
 * construction. complete fails unless authorize_url ran first.
 */
#include "signin/flow.hpp"

#include <sstream>

#include "signin/auth_engine.hpp"
#include "signin/base64url.hpp"
#include "signin/crypto.hpp"

namespace signin {

namespace pkce {
// Base64url of the 32-byte SHA-256 digest, which always gives (128+2)/3 = 43 symbols.
std::string code_challenge(const std::string& verifier) {
  return base64url::encode(crypto::sha256(verifier));
}
}  // namespace pkce

Flow::Flow(AuthEngine& engine, std::shared_ptr<const ProviderMetadata> metadata,
           std::string verifier, std::string state, CancelFlag cancel, std::uint64_t epoch,
           std::uint64_t generation)
    : engine_(engine),
      metadata_(std::move(metadata)),
      verifier_(std::move(verifier)),
      challenge_(pkce::code_challenge(verifier_)),
      state_(std::move(state)),
      cancel_(std::move(cancel)),
      epoch_(epoch),
      generation_(generation) {}

Result<std::string> Flow::authorize_url(const std::string& redirect_uri) {
  {
    std::lock_guard lock(redirect_mutex_);
    redirect_uri_ = redirect_uri;
  }
  auto parsed = Url::parse(metadata_->authorization_endpoint);
  if (!parsed.url) {
    return fail(Error::UnexpectedResponse{"authorization endpoint: " + parsed.error});
  }
  const EngineConfig& config = engine_.config();
  std::string scope;
  // Scopes are joined with single spaces: {"openid", "email"} becomes "openid email".
  for (const auto& entry : config.scopes) {
    if (!scope.empty()) scope.push_back(' ');
    scope += entry;
  }
  Url& url = *parsed.url;
  Form query{
      {"response_type", "code"}, {"client_id", config.client_id}, {"redirect_uri", redirect_uri},
      {"scope", scope},          {"code_challenge", challenge_},  {"code_challenge_method", "S256"},
      {"state", state_},         {"resource", config.resource}};
  // player_version is added only when an app version was configured.
  if (config.app_version) query.emplace_back("player_version", *config.app_version);
  for (const auto& [name, value] : query) {
    if (!url.append_query(name, value)) {
      return fail(Error::UnexpectedResponse{"authorization endpoint: cannot add " + name});
    }
  }
  return url.to_string();
}

bool Flow::expects_state(std::string_view state) const {
  // Compared in constant time: the state is a secret of this sign-in.
  if (state.size() != state_.size()) return false;
  // ORs every byte difference, so the loop runs the full length wherever a mismatch lies; only a
  // length mismatch returns early.
  unsigned char difference = 0;
  for (size_t i = 0; i < state.size(); ++i) {
    difference |= static_cast<unsigned char>(state[i] ^ state_[i]);
  }
  return difference == 0;
}

Result<void> Flow::complete(const Url& callback_url) {
  if (cancel_->load()) return fail(Error::Cancelled{});
  std::optional<std::string> code;
  std::optional<std::string> state;
  // If a name repeats in the callback, its last occurrence wins.
  for (auto& [name, value] : callback_url.query_pairs()) {
    if (name == "code") code = value;
    if (name == "state") state = value;
  }
  // State is checked before the code, so a callback that does not belong to this sign-in is
  // refused even if it carries a code.
  if (!state || !expects_state(*state)) {
    return fail(Error::UnexpectedResponse{"the callback did not match this sign-in request"});
  }
  if (!code) return fail(Error::UnexpectedResponse{"no authorization code"});
  std::optional<std::string> redirect_uri;
  {
    std::lock_guard lock(redirect_mutex_);
    redirect_uri = redirect_uri_;
  }
  if (!redirect_uri) return fail(Error::UnexpectedResponse{"no redirect URI was recorded"});

  auto tokens = engine_.exchange_code(metadata_->token_endpoint, *code, *redirect_uri, verifier_);
  if (!tokens) return std::unexpected(tokens.error());
  // Checked again after the network exchange, so tokens from a sign-in cancelled meanwhile are not
  // applied.
  if (cancel_->load()) return fail(Error::Cancelled{});
  return engine_.apply_tokens(*tokens, TokenGuard{TokenGuard::SignIn{epoch_, generation_}});
}

}  // namespace signin
