/*
 * Holds the engine's settings. Each with_ method returns a modified copy and leaves the original
 * unchanged.
 */
#include "signin/engine_config.hpp"

#include <utility>

namespace signin {

EngineConfig::EngineConfig(std::string issuer_url, std::string client, std::string resource_url)
    : issuer(std::move(issuer_url)),
      client_id(std::move(client)),
      resource(std::move(resource_url)),
      scopes{"openid",         "profile",          "email",
             "offline_access", resource + "/read", resource + "/write"} {}

EngineConfig EngineConfig::with_scopes(std::vector<std::string> list) const {
  EngineConfig copy = *this;
  copy.scopes = std::move(list);
  return copy;
}

EngineConfig EngineConfig::with_app_version(std::string version) const {
  EngineConfig copy = *this;
  copy.app_version = std::move(version);
  return copy;
}

EngineConfig EngineConfig::with_signed_out_record(std::string path) const {
  EngineConfig copy = *this;
  copy.signed_out_record = std::move(path);
  return copy;
}

}  // namespace signin
