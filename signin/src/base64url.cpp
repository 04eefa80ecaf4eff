/*
 * Converts bytes to and from the URL-safe base64 alphabet with no padding. encode packs each three
 * bytes into 24 bits and emits four six-bit symbols, with two or three symbols for a trailing one
 * or two bytes. decode shifts six bits per symbol into a buffer and emits a byte whenever eight
 * bits are pending. It rejects impossible lengths, foreign symbols and non-zero leftover bits.
 */
#include "signin/base64url.hpp"

#include <cstdint>

namespace signin::base64url {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps a symbol back to its index in kAlphabet, or to -1 for any other byte, including '='
// padding, '+' and '/'.
int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}
}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  // The output length is ceil(4n/3) with no padding: 5 bytes give (20+2)/3 = 7 symbols.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                 uint8_t(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  size_t rest = bytes.size() - i;
  // One leftover byte (8 bits) fits in two symbols (12 bits), and two bytes (16 bits) need three
  // symbols (18 bits).
  if (rest == 1) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
  } else if (rest == 2) {
    uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
  }
  return out;
}

std::optional<std::string> decode(std::string_view text, std::string& error) {
  // A remainder of one symbol holds only 6 bits, too few for a byte; remainders of 2 and 3 symbols
  // yield one and two bytes.
  if (text.size() % 4 == 1) {
    error = "invalid length " + std::to_string(text.size());
    return std::nullopt;
  }
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int value = symbol_value(static_cast<unsigned char>(text[i]));
    if (value < 0) {
      error = "invalid symbol at offset " + std::to_string(i);
      return std::nullopt;
    }
    buffer = (buffer << 6) | uint32_t(value);
    bits += 6;
    // bits stays below 8 between symbols, so at most 13 bits are pending; older bits shifted out
    // of the 32-bit buffer were already emitted and are masked off.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Leftover bits of the last symbol must be zero, or the text is not the canonical encoding.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) {
    error = "invalid last symbol";
    return std::nullopt;
  }
  return out;
}

}  // namespace signin::base64url
