#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace signin::crypto {

// SHA-256 digest (32 raw bytes).
std::string sha256(std::string_view data);

// `count` bytes from the system's secure random source; on failure nothing, with `error` set.
std::optional<std::string> random_bytes(size_t count, std::string& error);

}  // namespace signin::crypto
