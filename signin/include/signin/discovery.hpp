#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "signin/error.hpp"
#include "signin/http_client.hpp"

namespace signin {

// The provider's discovery document, reduced to what the engine uses. Immutable once fetched.
struct ProviderMetadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> revocation_endpoint;

  // Reads the document; the error text names the missing or mistyped member.
  static std::optional<ProviderMetadata> from_json(const nlohmann::json& value,
                                                   std::string& error);
};

// Equal after removing every trailing "/" from both; no other normalisation.
bool issuer_matches(std::string_view a, std::string_view b);

// Fetches "<issuer>/.well-known/openid-configuration" and checks its issuer.
Result<std::shared_ptr<const ProviderMetadata>> discover(const HttpClient& http,
                                                         const std::string& issuer);

}  // namespace signin
