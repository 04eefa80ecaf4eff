#pragma once

#include <optional>
#include <string>

#include "signin/error.hpp"
#include "signin/jwt.hpp"

namespace signin {

// The stored session: the refresh token and, when known, who it belongs to. Access tokens are
// never stored.
struct PersistedSession {
  std::string refresh_token;
  std::optional<AuthClaims> claims;

  // Compact JSON: {"refresh_token":…,"claims":{…}} with "claims" only when known.
  std::string to_json_text() const;
  static std::optional<PersistedSession> from_json_text(const std::string& text,
                                                        std::string& error);
};

// The system credential store, keyed by (service, account). Each call may block; the engine
// serialises save and clear. Implementations: KeyringTokenStore (Secret Service on Linux).
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual Result<std::optional<PersistedSession>> load() = 0;
  // Creates the item or replaces its data.
  virtual Result<void> save(const PersistedSession& session) = 0;
  // Succeeds also when there is nothing to clear.
  virtual Result<void> clear() = 0;
  // For shutting down: a waiting call and every later one fail at once.
  virtual void shut_down() {}
};

}  // namespace signin
