#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace signin {

// An absolute URL parsed with libcurl's URL API. Copyable; free of the engine's error type so
// that the request-head parser built on it can be fuzzed on its own.
class Url {
 public:
  struct Parsed;
  // Parses an absolute URL; on failure `url` is empty and `error` holds the parser's message.
  static Parsed parse(const std::string& text);

  Url(const Url& other);
  Url& operator=(const Url& other);
  Url(Url&&) noexcept;
  Url& operator=(Url&&) noexcept;
  ~Url();

  std::string path() const;
  // The query split at "&" and the first "=", each side form-decoded ("+" is a blank).
  std::vector<std::pair<std::string, std::string>> query_pairs() const;
  // Appends one form-encoded pair after any query the URL has.
  bool append_query(std::string_view name, std::string_view value);
  std::string to_string() const;

 private:
  struct Handle;
  explicit Url(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

struct Url::Parsed {
  std::optional<Url> url;
  std::string error;
};

// application/x-www-form-urlencoded helpers.
std::string form_encode(std::string_view text);
std::string form_decode(std::string_view text);
std::string form_body(const std::vector<std::pair<std::string, std::string>>& form);

}  // namespace signin
