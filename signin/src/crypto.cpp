/*
 * Wraps OpenSSL: sha256 returns the raw 32-byte digest as a string, and random_bytes fills a
 * buffer from OpenSSL's generator or reports OpenSSL's queued error text.
 */
#include "signin/crypto.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace signin::crypto {

std::string sha256(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::optional<std::string> random_bytes(size_t count, std::string& error) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    char text[256];
    // Only the earliest queued error is formatted, cut to fit the 256-byte buffer.
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    error = text;
    return std::nullopt;
  }
  return bytes;
}

}  // namespace signin::crypto
