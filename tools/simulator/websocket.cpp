/*
 * Implements the server half of the WebSocket opening handshake and frame layout.
 * handshake_response splits a request head into lines and picks out four headers using the lower,
 * trim and has_token helpers. On success it builds the 101 reply around accept_key; callers answer
 * failures with bad_request. encode_frame writes server frames. parse_frame_start, payload_length
 * and unmask are applied in that order to read a client frame: the first two bytes tell how many
 * header bytes follow, and those give the length and mask key.
 */
#include "websocket.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace veyra::sim::websocket {
namespace {

// Fixed GUID the protocol appends to every client key before hashing.
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// True when a comma-separated header value holds the token (case-insensitive).
bool has_token(std::string_view value, std::string_view token) {
  std::string all = lower(value);
  std::string wanted = lower(token);
  std::size_t start = 0;
  // Uses <= so a value ending in a comma, or an empty value, still tests one final empty piece.
  // Example: "keep-alive, Upgrade" splits into "keep-alive" and " upgrade", which trims to
  // "upgrade" and matches.
  while (start <= all.size()) {
    std::size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    if (trim(std::string_view(all).substr(start, comma - start)) == wanted) return true;
    // Moves past the comma; when no comma remains, start becomes size()+1 and ends the loop.
    start = comma + 1;
  }
  return false;
}

}  // namespace

std::string accept_key(std::string_view client_key) {
  std::string input = std::string(client_key) + std::string(kGuid);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  // SHA-1 yields 20 bytes, so digest_length is 20 and base64 gives 28 characters.
  EVP_Digest(input.data(), input.size(), digest.data(), &digest_length, EVP_sha1(), nullptr);
  // Sized for the largest digest plus the terminating NUL that EVP_EncodeBlock writes; n excludes
  // that NUL.
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
  int n = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest_length));
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n));
}

std::expected<std::string, std::string> handshake_response(std::string_view request_head) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < request_head.size()) {
    std::size_t end = request_head.find("\r\n", start);
    if (end == std::string_view::npos) end = request_head.size();
    lines.push_back(request_head.substr(start, end - start));
    // The head ends in a blank line, which becomes an empty entry with no colon and is skipped
    // below.
    start = end + 2;
  }
  if (lines.empty() || !lines.front().starts_with("GET ") || !lines.front().ends_with(" HTTP/1.1")) {
    return std::unexpected(std::string("expected a GET request over HTTP/1.1"));
  }
  std::string upgrade, connection, key, version;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    // Lines without a colon are ignored rather than refused; a repeated header keeps its last
    // value.
    if (colon == std::string_view::npos) continue;
    std::string name = lower(trim(lines[i].substr(0, colon)));
    std::string_view value = trim(lines[i].substr(colon + 1));
    if (name == "upgrade") upgrade = value;
    if (name == "connection") connection = value;
    if (name == "sec-websocket-key") key = value;
    if (name == "sec-websocket-version") version = value;
  }
  if (!has_token(upgrade, "websocket")) return std::unexpected(std::string("not a WebSocket upgrade"));
  if (!has_token(connection, "upgrade")) return std::unexpected(std::string("Connection lacks Upgrade"));
  if (version != "13") return std::unexpected(std::string("unsupported WebSocket version"));
  // The key is 16 random bytes in base64: 24 characters ending in "==".
  if (key.size() != 24 || !key.ends_with("==")) return std::unexpected(std::string("bad Sec-WebSocket-Key"));
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         accept_key(key) + "\r\n\r\n";
}

std::string bad_request(std::string_view reason) {
  // Content-Length counts the reason plus the newline appended to the body.
  return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
         std::to_string(reason.size() + 1) + "\r\n\r\n" + std::string(reason) + "\n";
}

std::string encode_frame(Opcode opcode, std::string_view payload) {
  std::string frame;
  // Ten bytes cover the largest header: one opcode byte, one length byte and eight extended-length
  // bytes.
  frame.reserve(payload.size() + 10);
  // 0x80 sets FIN, so every frame is sent whole, never fragmented.
  frame += static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode));
  std::uint64_t n = payload.size();
  if (n < 126) {
    frame += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    frame += static_cast<char>(126);
    // Big-endian 16-bit length; for example 300 gives 126, 0x01, 0x2C.
    frame += static_cast<char>((n >> 8) & 0xFF);
    frame += static_cast<char>(n & 0xFF);
  } else {
    frame += static_cast<char>(127);
    // Eight big-endian bytes, most significant first; 70000 gives 127, then
    // 0,0,0,0,0,0x01,0x11,0x70.
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
  }
  frame += payload;
  return frame;
}

FrameStart parse_frame_start(std::uint8_t b0, std::uint8_t b1) {
  FrameStart start{};
  start.fin = (b0 & 0x80) != 0;
  start.opcode = static_cast<Opcode>(b0 & 0x0F);
  start.masked = (b1 & 0x80) != 0;
  start.length7 = b1 & 0x7F;
  // Example: masked with length7 126 gives 2 + 4 = 6 more header bytes before the payload.
  start.extra_header_bytes = (start.length7 == 126 ? 2 : start.length7 == 127 ? 8 : 0) + (start.masked ? 4 : 0);
  return start;
}

std::uint64_t payload_length(const FrameStart& start, std::string_view extended) {
  if (start.length7 < 126) return start.length7;
  std::size_t bytes = start.length7 == 126 ? 2 : 8;
  std::uint64_t n = 0;
  // Reads big-endian and stops early if fewer bytes are given. Mask bytes after the length are
  // never reached, because only 2 or 8 bytes are read.
  for (std::size_t i = 0; i < bytes && i < extended.size(); ++i) {
    n = (n << 8) | static_cast<std::uint8_t>(extended[i]);
  }
  return n;
}

void unmask(std::string& payload, std::string_view key) {
  // Any key other than 4 bytes leaves the payload unchanged.
  if (key.size() != 4) return;
  // XOR with the key bytes in rotation; applying it twice with the same key restores the input.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
}

}  // namespace veyra::sim::websocket
