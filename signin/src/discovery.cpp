/*
 * Fetches and checks an OpenID provider's discovery document. discover builds the well-known URL
 * from the issuer, reads JSON through HttpClient and parses it with from_json. It accepts the
 * result only if the declared issuer equals the requested one, ignoring trailing slashes, and then
 * shares it as immutable metadata.
 */
#include "signin/discovery.hpp"

#include "json_fields.hpp"

namespace signin {

namespace {
// Removes every trailing '/', so "a/" and "a//" both become "a"; a string made only of slashes
// becomes empty.
std::string_view strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}
}  // namespace

std::optional<ProviderMetadata> ProviderMetadata::from_json(const nlohmann::json& value,
                                                            std::string& error) {
  if (!value.is_object()) {
    error = std::string("expected an object, found ") + value.type_name();
    return std::nullopt;
  }
  std::optional<std::string> issuer, authorization, token, revocation;
  // Stops at the first failing field and leaves that field's message in error; only
  // revocation_endpoint may be absent or null.
  if (!detail::read_text_field(value, "issuer", true, issuer, error) ||
      !detail::read_text_field(value, "authorization_endpoint", true, authorization, error) ||
      !detail::read_text_field(value, "token_endpoint", true, token, error) ||
      !detail::read_text_field(value, "revocation_endpoint", false, revocation, error)) {
    return std::nullopt;
  }
  return ProviderMetadata{*issuer, *authorization, *token, revocation};
}

bool issuer_matches(std::string_view a, std::string_view b) {
  return strip_trailing_slashes(a) == strip_trailing_slashes(b);
}

Result<std::shared_ptr<const ProviderMetadata>> discover(const HttpClient& http,
                                                         const std::string& issuer) {
  // Slashes are stripped first so an issuer ending in '/' gives no double slash before
  // ".well-known".
  std::string url =
      std::string(strip_trailing_slashes(issuer)) + "/.well-known/openid-configuration";
  auto document = http.get_json(url);
  if (!document) return std::unexpected(document.error());
  std::string error;
  auto metadata = ProviderMetadata::from_json(*document, error);
  if (!metadata) return fail(Error::UnexpectedResponse{"discovery document: " + error});
  // A document whose issuer differs from the one asked for is rejected even though it parsed.
  if (!issuer_matches(metadata->issuer, issuer)) {
    return fail(Error::UnexpectedResponse{"discovery at " + issuer + " declares issuer " +
                                          metadata->issuer});
  }
  return std::make_shared<const ProviderMetadata>(std::move(*metadata));
}

}  // namespace signin
