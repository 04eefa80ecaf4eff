/*
 * Maps request paths to the embedded page's files and their content types. Each lookup scans the
 * table for an exact path match, and every `find` decompresses that entry's Brotli bytes into a
 * new buffer, so repeated requests pay the decoding again. The content type comes from a
 * case-insensitive match of the path's last extension against a fixed list.
 */
#include "asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace veyra::assets {

namespace {

// Scanned in order, so the first matching suffix wins; the comparison lowers only the path's
// characters, so every suffix here must be written in lowercase.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".eot", "application/vnd.ms-fontobject"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain; charset=utf-8"},
    {".pbf", "application/x-protobuf"},
    {".bin", "application/octet-stream"},
}};

}  // namespace

std::string_view content_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory, not the file: "/v1.2/readme" has no
  // extension and gets the default type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const auto ext = path.substr(dot);
  for (const auto& [suffix, type] : kContentTypes) {
    // Lengths must match too, so ".JS" matches ".js", but ".jsx" matches nothing and falls through
    // to the default.
    if (std::ranges::equal(ext, suffix, [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
        })) {
      return type;
    }
  }
  return "application/octet-stream";
}

const AssetEntry* AssetTable::entry(std::string_view path) const {
  // The lookup is exact and case-sensitive; only "" and "/" are rewritten.
  if (path.empty() || path == "/") path = "/index.html";
  const auto it = std::ranges::find(entries_, path, &AssetEntry::path);
  return it == entries_.end() ? nullptr : &*it;
}

bool AssetTable::contains(std::string_view path) const { return entry(path) != nullptr; }

std::optional<Asset> AssetTable::find(std::string_view path) const {
  const AssetEntry* e = entry(path);
  if (!e) return std::nullopt;
  // The output buffer is sized to the recorded size, so the decoder cannot write more than that.
  Asset asset{std::vector<unsigned char>(e->size), content_type_for(e->path)};
  std::size_t size = e->size;
  // One extra byte of room would be needed to detect data longer than recorded; the decoder
  // reports BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT in that case instead.
  unsigned char empty = 0;
  const auto result = BrotliDecoderDecompress(e->brotli.size(), e->brotli.data(), &size,
                                              e->size ? asset.bytes.data() : &empty);
  // Both a decoder error and a short result reject the file: a recorded size of 1000 that decodes
  // to 900 bytes gives nothing.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != e->size) return std::nullopt;
  return asset;
}

}  // namespace veyra::assets
