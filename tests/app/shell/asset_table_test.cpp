// The embedded asset table: the product's table against the folder it was
// made from, and how requests are answered.
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "app/shell/assets/asset_table.h"
#include "support/temp_dir.h"

namespace keltro::shell {
namespace {

namespace fs = std::filesystem;

// The check runs both ways: each file must be found under its own key and decode to its bytes, and
// the equal counts at the end then leave no room for an entry without a file behind it.
TEST(EmbeddedAssets, EveryFileOfTheSourceFolderIsAnEntryThatDecodesToItsBytes) {
  fs::path folder = KELTRO_PRODUCT_ASSETS_DIR;
  auto table = embedded_assets();
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    ++files;
    // The relative path is written with forward slashes on any platform, so assets/app.js in the
    // folder is looked up as /assets/app.js.
    std::string key = "/" + fs::relative(item.path(), folder).generic_string();
    const AssetEntry* entry = find_asset(table, key);
    ASSERT_NE(entry, nullptr) << key;
    auto bytes = decompress_asset(*entry);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, test::read_text(item.path())) << key;
  }
  EXPECT_EQ(table.size(), files);
  EXPECT_NE(find_asset(table, "/index.html"), nullptr);
}

// The URLs a page or style sheet names, as keys of the table.
std::vector<std::string> named_keys(const std::string& text, const std::string& base) {
  std::vector<std::string> keys;
  // Group 1 is the quoted value of a src or href; group 2 is the argument of url(), with or
  // without quotes. One match fills one of the two, which is why the loop asks which group
  // matched.
  static const std::regex kReference(R"re((?:src|href)="([^"]+)"|url\(\s*['"]?([^'")]+)['"]?\s*\))re");
  for (std::sregex_iterator it(text.begin(), text.end(), kReference), end; it != end; ++it) {
    std::string url = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
    if (url.starts_with("data:") || url.starts_with("#") || url.find("://") != std::string::npos) continue;
    // With the base /assets/, both ./a.woff2 and a.woff2 become /assets/a.woff2, while /a.woff2 is
    // already a key and stays as it is.
    if (url.starts_with("./")) url = url.substr(2);
    keys.push_back(url.starts_with("/") ? url : base + url);
  }
  return keys;
}

TEST(EmbeddedAssets, EveryUrlNamedByThePageAndItsStyleSheetsIsAKey) {
  auto table = embedded_assets();
  auto page = decompress_asset(*find_asset(table, "/index.html"));
  ASSERT_TRUE(page);
  auto keys = named_keys(*page, "/");
  // Without this, a page in which the pattern found nothing would pass with no key looked up.
  ASSERT_FALSE(keys.empty());
  for (const auto& key : keys) {
    EXPECT_NE(find_asset(table, key), nullptr) << key;
    if (!key.ends_with(".css")) continue;
    auto sheet = decompress_asset(*find_asset(table, key));
    ASSERT_TRUE(sheet);
    // URLs in a style sheet are relative to the sheet, not to the page: /assets/app.css gives the
    // base /assets/.
    std::string base = key.substr(0, key.rfind('/') + 1);
    for (const auto& font : named_keys(*sheet, base)) {
      EXPECT_NE(find_asset(table, font), nullptr) << font << " named by " << key;
    }
  }
}

// A small table made in the test.
class AssetLookup : public ::testing::Test {
 protected:
  void add(std::string key, std::string bytes) {
    std::string compressed(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = compressed.size();
    // size goes in as the room in the buffer and comes back as the number of bytes written, so the
    // string is cut to it before it is stored.
    ASSERT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                      reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                      reinterpret_cast<uint8_t*>(compressed.data())));
    compressed.resize(size);
    storage_.push_back(std::move(compressed));
    keys_.push_back(std::move(key));
    sizes_.push_back(bytes.size());
  }
  // The entries point into storage_, so build the table after the last add: a growing vector may
  // move its strings, and a short string keeps its bytes inside the object that moves.
  std::vector<AssetEntry> table() {
    std::vector<AssetEntry> out;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      out.push_back({keys_[i], reinterpret_cast<const unsigned char*>(storage_[i].data()),
                     storage_[i].size(), sizes_[i]});
    }
    return out;
  }

  // The three vectors run in step: index i is one asset's compressed bytes, its key and its size
  // before compression.
  std::vector<std::string> storage_;
  std::vector<std::string> keys_;
  std::vector<std::size_t> sizes_;
};

TEST_F(AssetLookup, RequestsFallBackToHtmlThenIndexThenThePage) {
  add("/index.html", "<html>page</html>");
  add("/manual/user_manual_en.html", "manual");
  add("/docs/index.html", "docs");
  add("/assets/app.js", "code");
  add("/empty.txt", "");
  auto entries = table();
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  // No key is /docs or /docs.html, so /docs ends at /docs/index.html; /board has no match of any
  // form and gets the page itself.
  for (auto [path, key, type] : std::vector<Case>{
           {"/", "/index.html", "text/html"},
           {"/board", "/index.html", "text/html"},
           {"/manual/user_manual_en", "/manual/user_manual_en.html", "text/html"},
           {"/docs", "/docs/index.html", "text/html"},
           {"/docs/", "/docs/index.html", "text/html"},
           {"/assets/app.js", "/assets/app.js", "text/javascript"},
           {"/empty.txt", "/empty.txt", "text/plain"},
       }) {
    auto served = serve_asset(entries, path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->key, key) << path;
    EXPECT_EQ(served->content_type, type) << path;
  }
  EXPECT_EQ(serve_asset(entries, "/manual/user_manual_en")->bytes, "manual");
  // An empty file is a successful answer with no bytes, not a missing one.
  EXPECT_EQ(serve_asset(entries, "/empty.txt")->bytes, "");
}

TEST_F(AssetLookup, ContentTypesFollowTheExtension) {
  EXPECT_EQ(asset_content_type("/a.css"), "text/css");
  EXPECT_EQ(asset_content_type("/favicon.svg"), "image/svg+xml");
  EXPECT_EQ(asset_content_type("/assets/x.woff2"), "font/woff2");
  EXPECT_EQ(asset_content_type("/assets/x.woff"), "font/woff");
  EXPECT_EQ(asset_content_type("/blob"), "application/octet-stream");
}

TEST_F(AssetLookup, ADamagedStreamIsAnErrorNotACrash) {
  add("/index.html", std::string(5000, 'x'));
  auto entries = table();
  // The entry points at these same bytes, so the flipped bits reach it without a new table; the
  // shorter size below also cuts off the stream's end.
  storage_[0][storage_[0].size() / 2] ^= 0x5a;
  entries[0].compressed_size -= 3;
  auto bytes = decompress_asset(entries[0]);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "decompress /index.html: damaged Brotli stream");
  // With an empty table even the last fallback, the page, is missing, so there is no answer to
  // give.
  EXPECT_FALSE(serve_asset(std::span<const AssetEntry>(), "/index.html"));
}

}  // namespace
}  // namespace keltro::shell
