#pragma once
// One file of an embedded asset table; the generated tables are arrays of these.

#include <cstddef>
#include <span>
#include <string_view>

namespace veyra::assets {

struct AssetEntry {
  std::string_view path;                  // absolute, e.g. "/index.html"
  std::span<const unsigned char> brotli;  // the file's bytes, Brotli-compressed
  std::size_t size;                       // size of the decompressed file
};

}  // namespace veyra::assets
