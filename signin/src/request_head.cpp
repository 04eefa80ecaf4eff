/*
 * Turns a raw HTTP request head into a CallbackRequest. It makes the bytes valid UTF-8, resolves
 * the request line's target against the loopback base URL, and picks out code, state, error and
 * error_description for the /callback path. Unusable input yields the default-constructed request.
 */
#include "signin/request_head.hpp"

#include <vector>

namespace signin {

namespace {
// Appended in place of each invalid or incomplete sequence.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // The narrowed second-byte ranges reject overlong forms after E0 and F0, the surrogate range
    // after ED, and values above the Unicode maximum after F4. Lead bytes 80–C1 and F5–FF become
    // one replacement each.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Consume the longest valid prefix; an incomplete sequence becomes one replacement.
    size_t j = 1;
    for (; j < length && i + j < bytes.size(); ++j) {
      auto next = static_cast<unsigned char>(bytes[i + j]);
      unsigned char lo = j == 1 ? low : 0x80, hi = j == 1 ? high : 0xBF;
      if (next < lo || next > hi) break;
    }
    if (j == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += kReplacement;
    }
    i += j;
  }
  return out;
}

CallbackRequest parse_callback_request(std::string_view head, const std::string& base) {
  CallbackRequest request;
  std::string text = utf8_lossy(head);
  if (text.empty()) return request;

  std::string_view line(text);
  // Only the request line is used. Trailing CR and LF characters are trimmed from it.
  size_t newline = line.find('\n');
  if (newline != std::string_view::npos) line = line.substr(0, newline);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);

  std::vector<std::string_view> pieces;
  size_t i = 0;
  // Takes at most two whitespace-separated tokens, the method and the target. The method is not
  // checked.
  while (i < line.size() && pieces.size() < 2) {
    while (i < line.size() && is_space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) pieces.push_back(line.substr(start, i - start));
  }
  if (pieces.size() < 2) return request;

  // The target is appended to base. For example, "GET /callback?code=x&state=y HTTP/1.1" resolves
  // to base + "/callback?code=x&state=y".
  auto parsed = Url::parse(base + std::string(pieces[1]));
  if (!parsed.url) return request;
  // A parsed URL with any other path is reported as NotFound rather than as a bad request.
  if (parsed.url->path() != "/callback") {
    request.kind = CallbackRequest::Kind::NotFound;
    return request;
  }
  // For repeated parameters the last one wins. An empty code counts as no code.
  for (auto& [name, value] : parsed.url->query_pairs()) {
    if (name == "code") {
      request.has_code = !value.empty();
    } else if (name == "state") {
      request.state = std::move(value);
    } else if (name == "error") {
      request.error = std::move(value);
    } else if (name == "error_description") {
      request.error_description = std::move(value);
    }
  }
  request.kind = CallbackRequest::Kind::Callback;
  request.url = std::move(parsed.url);
  return request;
}

}  // namespace signin
