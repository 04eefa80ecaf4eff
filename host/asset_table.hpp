#pragma once
// Lookup of the embedded page: paths to decompressed bytes and their content types.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "asset_entry.hpp"

namespace veyra::assets {

struct Asset {
  std::vector<unsigned char> bytes;
  std::string_view content_type;
};

/// Read-only view over a generated table; safe to use from any thread.
class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  /// The decompressed file for a request path ("/" means "/index.html"); nothing when the path
  /// is not in the table or its data does not decompress to the recorded size.
  std::optional<Asset> find(std::string_view path) const;
  bool contains(std::string_view path) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  const AssetEntry* entry(std::string_view path) const;
  std::span<const AssetEntry> entries_;
};

/// Content type implied by a path's extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

}  // namespace veyra::assets
