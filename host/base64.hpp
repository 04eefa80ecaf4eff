#pragma once
// Standard base64 (RFC 4648 alphabet with '+' and '/', padded).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veyra {

std::string base64_encode(std::span<const std::uint8_t> bytes);
/// Appends the encoding of `bytes` to `out`.
void base64_append(std::string& out, std::span<const std::uint8_t> bytes);

/// Decodes padded standard base64; nothing for any other text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace veyra
