#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "signin/url.hpp"

namespace signin {

// What the loopback receiver makes of one request head.
struct CallbackRequest {
  enum class Kind {
    BadRequest,  // empty, no request target, or not a URL: answer 400, keep waiting
    NotFound,    // a path other than /callback: answer 404, keep waiting
    Callback,    // the redirect: ends the sign-in
  };
  Kind kind = Kind::BadRequest;
  std::optional<Url> url;
  bool has_code = false;             // the last `code` had a non-empty value
  std::optional<std::string> state;  // the last `state`
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

// Parses the raw bytes of a request head against `base` ("http://127.0.0.1:<port>"). Invalid
// UTF-8 is replaced; the method is not looked at. Never throws.
CallbackRequest parse_callback_request(std::string_view head, const std::string& base);

// Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace signin
