#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace signin::base64url {

// base64url without padding (RFC 4648 §5).
std::string encode(std::string_view bytes);

// Strict decoding: no padding, only the URL-safe alphabet, canonical trailing bits. On failure
// returns nothing and sets `error` to a short description.
std::optional<std::string> decode(std::string_view text, std::string& error);

}  // namespace signin::base64url
