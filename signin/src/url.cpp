/*
 * Wraps a libcurl URL handle behind Url: parse builds the handle, the accessors read parts back as
 * strings, and append_query adds form-encoded pairs. form_encode, form_decode and form_body
 * implement the application/x-www-form-urlencoded coding that query_pairs and request bodies both
 * use. Handles and curl-allocated strings are held in unique_ptr with curl's cleanup functions as
 * deleters.
 */
#include "signin/url.hpp"

#include <curl/curl.h>

namespace signin {

namespace {
struct UrlCleanup {
  void operator()(CURLU* h) const noexcept { curl_url_cleanup(h); }
};
using CurlUrl = std::unique_ptr<CURLU, UrlCleanup>;

struct CurlFree {
  void operator()(char* p) const noexcept { curl_free(p); }
};
using CurlString = std::unique_ptr<char, CurlFree>;

// Any curl error yields an empty string, so a missing part and a failed read look the same to
// callers.
std::string get_part(CURLU* handle, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(handle, part, &raw, 0) != CURLUE_OK) return {};
  CurlString owned(raw);
  return owned ? std::string(owned.get()) : std::string();
}

// Returns -1 for a character that is not a hex digit, which lets form_decode leave malformed
// escapes as they are.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

struct Url::Handle {
  CurlUrl url;
};

Url::Url(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// Copies duplicate the curl handle with curl_url_dup, so two Url objects never share one handle.
Url::Url(const Url& other)
    : handle_(std::make_unique<Handle>(Handle{CurlUrl(curl_url_dup(other.handle_->url.get()))})) {}
Url& Url::operator=(const Url& other) {
  if (this != &other) handle_->url.reset(curl_url_dup(other.handle_->url.get()));
  return *this;
}
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;

// On failure the Parsed result carries no Url, together with curl's message for the error code.
Url::Parsed Url::parse(const std::string& text) {
  CurlUrl handle(curl_url());
  if (!handle) return {std::nullopt, "out of memory"};
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) return {std::nullopt, curl_url_strerror(rc)};
  return {Url(std::make_unique<Handle>(Handle{std::move(handle)})), {}};
}

std::string Url::path() const { return get_part(handle_->url.get(), CURLUPART_PATH); }

std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  // curl returns the query without decoding it, so each name and value is decoded here, with +
  // turned into a space. Example: "x=1&&y&a=b=c" gives (x,1), (y,"") and (a,"b=c"), because empty
  // pieces are skipped and only the first = splits.
  std::string query = get_part(handle_->url.get(), CURLUPART_QUERY);
  std::string_view rest(query);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(form_decode(piece), std::string());
    } else {
      pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

// The pair is encoded here, and CURLU_APPENDQUERY adds it after any existing query with an &
// separator.
bool Url::append_query(std::string_view name, std::string_view value) {
  std::string pair = form_encode(name) + "=" + form_encode(value);
  return curl_url_set(handle_->url.get(), CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY) ==
         CURLUE_OK;
}

std::string Url::to_string() const { return get_part(handle_->url.get(), CURLUPART_URL); }

// Letters, digits and - . _ * pass unchanged, a space becomes +, and every other byte becomes %XX
// in upper-case hex. Reading bytes as unsigned char keeps c >> 4 within the table. Example: "a b/"
// gives "a+b%2F".
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '*') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// A % followed by two hex digits becomes that byte, and any other % is kept as it is: "%41" gives
// "A", while "%4" and "%zz" pass through unchanged.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Joins the encoded pairs with & in the given order; an empty list gives an empty body.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& form) {
  std::string body;
  for (const auto& [name, value] : form) {
    if (!body.empty()) body.push_back('&');
    body += form_encode(name);
    body.push_back('=');
    body += form_encode(value);
  }
  return body;
}

}  // namespace signin
