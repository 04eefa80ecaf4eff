#pragma once

#include <optional>
#include <string>
#include <vector>

namespace signin {

// What the engine signs in to and asks for. Immutable once the engine is built.
struct EngineConfig {
  // Defaults: user agent "veyra-oidc"; scopes openid, profile, email, offline_access,
  // resource + "/read", resource + "/write"; no app version.
  EngineConfig(std::string issuer, std::string client_id, std::string resource);

  EngineConfig with_scopes(std::vector<std::string> list) const;
  EngineConfig with_app_version(std::string version) const;
  EngineConfig with_signed_out_record(std::string path) const;

  std::string issuer;
  std::string client_id;
  // RFC 8707 resource indicator sent in the authorization, token and refresh requests.
  std::string resource;
  std::string user_agent = "veyra-oidc";
  std::vector<std::string> scopes;
  // Sent as `player_version` in the authorization request when present.
  std::optional<std::string> app_version;
  // A file (0600) naming, by its SHA-256, a refresh token the user signed out of while the store
  // could not remove it (a locked keyring): that session is never restored. None: not kept.
  std::optional<std::string> signed_out_record;
};

}  // namespace signin
