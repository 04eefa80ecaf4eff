/*
 * Tests the asset table, which maps request paths to stored bytes and a content type. A fixture
 * table is compared with the fixture directory on disk file by file, and so is the built page's
 * table when VEYRA_PAGE_DIR is defined. Further tests check lookups of unknown paths, the root, an
 * empty file and corrupt data, and the mapping from extension to content type.
 */
#include "asset_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace veyra::assets {
std::span<const AssetEntry> fixture_table();
#ifdef VEYRA_PAGE_DIR
std::span<const AssetEntry> page_table();
#endif

namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of the directory is in the table and served byte for byte, and nothing else is.
// (Content types by extension are the table test below.)
void expect_table_serves_directory(const AssetTable& table, const fs::path& root) {
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string path = "/" + fs::relative(entry.path(), root).generic_string();
    const auto asset = table.find(path);
    ASSERT_TRUE(asset.has_value()) << path;
    EXPECT_EQ(asset->bytes, read_file(entry.path())) << path;
  }
  // Every file on disk was already found, so matching the entry count to the number of regular
  // files proves the table holds nothing beyond the directory.
  EXPECT_EQ(table.entries().size(), files);
}

TEST(AssetTable, ServesEveryFixtureFileAndNothingElse) {
  expect_table_serves_directory(AssetTable(fixture_table()), VEYRA_FIXTURE_DIR);
}

#ifdef VEYRA_PAGE_DIR
TEST(AssetTable, ServesEveryFileOfTheBuiltPage) {
  const AssetTable table(page_table());
  expect_table_serves_directory(table, VEYRA_PAGE_DIR);
  EXPECT_TRUE(table.contains("/index.html"));
  EXPECT_TRUE(table.contains("/loading.css"));
}
#endif

TEST(AssetTable, UnknownPathsAreNotFound) {
  const AssetTable table(fixture_table());
  // Lookup is exact: no case folding, no added leading slash, no trailing slash stripped, no dot
  // segments resolved, and a directory prefix is not a file.
  for (const char* path : {"/missing.js", "/assets", "/assets/", "index.html", "/INDEX.HTML",
                           "/../index.html", "/index.html/"}) {
    EXPECT_FALSE(table.find(path).has_value()) << path;
  }
}

TEST(AssetTable, RootServesTheStartPage) {
  const AssetTable table(fixture_table());
  const auto root = table.find("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->bytes, table.find("/index.html")->bytes);
  EXPECT_EQ(root->content_type, "text/html; charset=utf-8");
}

TEST(AssetTable, EmptyFileIsServedEmpty) {
  const auto asset = AssetTable(fixture_table()).find("/empty.txt");
  ASSERT_TRUE(asset.has_value());
  EXPECT_TRUE(asset->bytes.empty());
}

TEST(AssetTable, CorruptDataIsNotServed) {
  static const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
  // Arbitrary bytes stored under the start page's path must not be served: find reports the path
  // as not found instead.
  const AssetEntry entries[] = {{"/index.html", garbage, 10}};
  EXPECT_FALSE(AssetTable(entries).find("/index.html").has_value());
}

TEST(AssetTable, ContentTypesFollowTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-abc.js", "text/javascript; charset=utf-8"},
      {"/assets/index-abc.css", "text/css; charset=utf-8"},
      {"/mbstyles_dark.json", "application/json"},
      {"/assets/icons-16.woff2", "font/woff2"},
      {"/assets/icons-16.woff", "font/woff"},
      {"/assets/icons-16.ttf", "font/ttf"},
      {"/assets/icons-16.eot", "application/vnd.ms-fontobject"},
      {"/assets/icons-16.svg", "image/svg+xml"},
      {"/LOGO.PNG", "image/png"},
      {"/assets.d/noextension", "application/octet-stream"},
      {"/file.unknown", "application/octet-stream"},
  };
  // Extension matching ignores case (LOGO.PNG), and a dot in a directory name is not an extension;
  // unknown or missing extensions fall back to application/octet-stream.
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace veyra::assets
