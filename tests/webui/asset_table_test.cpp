#include "webui/asset_table.h"
#include "support/file_text.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <regex>
#include <set>

namespace vesk::webui {
EmbeddedAssetTable fixture_asset_table();
}

namespace {

using vesk::webui::EmbeddedAssetTable;
namespace fs = std::filesystem;

const fs::path kDist = VESK_FIXTURE_DIST;

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class AssetTable : public ::testing::Test {
 protected:
  EmbeddedAssetTable table = vesk::webui::fixture_asset_table();
};

TEST_F(AssetTable, HoldsEveryFileOfTheFolderDecodingToItsBytes) {
  std::set<std::string> keys;
  for (const auto& [key, _] : table.entries()) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"/assets/index-Fx7uRe0s.css", "/assets/index-T3stF1xA.js",
                                         "/assets/roboto-400-Rb9aQw3c.woff2", "/index.html", "/inline.html"}));
  for (const auto& key : keys) {
    auto bytes = table.get(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(text(*bytes), vesk::test::file_text(kDist / key.substr(1))) << key;
  }
}

TEST_F(AssetTable, TextAssetsAreStoredCompressed) {
  auto script = table.entries().find("/assets/index-T3stF1xA.js");
  ASSERT_NE(script, table.entries().end());
  EXPECT_LT(script->second.size(), fs::file_size(kDist / "assets/index-T3stF1xA.js"));
}

TEST_F(AssetTable, LookupIsExactByteForByte) {
  ASSERT_TRUE(table.get("/index.html"));
  for (const char* near : {"/INDEX.html", "/Index.html", "index.html", "/index.html/", "//index.html", "/index.htm",
                           "/assets/INDEX-T3stF1xA.js", "", "/"})
    EXPECT_FALSE(table.get(near)) << near;
}

TEST_F(AssetTable, ScriptHashIsTheDecodedScriptsSha256) {
  ASSERT_EQ(sodium_init() >= 0, true);
  auto script = table.get("/assets/index-T3stF1xA.js");
  ASSERT_TRUE(script);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, script->data(), script->size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  ASSERT_EQ(table.script_hashes().size(), 1u);
  EXPECT_EQ(table.script_hashes()[0], "'sha256-" + std::string(b64) + "'");
  EXPECT_EQ(table.script_hashes()[0].size(), 53u);
}

TEST_F(AssetTable, InlineScriptMapHasEveryPage) {
  const auto& pages = table.inline_scripts();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(pages.at("/index.html").empty());
  ASSERT_EQ(pages.at("/inline.html").size(), 1u);
  unsigned char digest[crypto_hash_sha256_BYTES];
  std::string body = "window.__inline = 1;";
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(body.data()), body.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(pages.at("/inline.html")[0], "'sha256-" + std::string(b64) + "'");
}

TEST_F(AssetTable, EveryAddressInTheEntryDocumentAndStyleSheetIsAKey) {
  std::string html = text(*table.get("/index.html"));
  std::string css = text(*table.get("/assets/index-Fx7uRe0s.css"));
  std::vector<std::string> addresses;
  std::regex attr(R"((?:src|href)="([^"]+)\")");
  for (std::sregex_iterator it(html.begin(), html.end(), attr), end; it != end; ++it) addresses.push_back((*it)[1]);
  std::regex url(R"(url\(([^)]+)\))");
  for (std::sregex_iterator it(css.begin(), css.end(), url), end; it != end; ++it) addresses.push_back((*it)[1]);
  ASSERT_EQ(addresses.size(), 3u);
  for (const auto& address : addresses) EXPECT_TRUE(table.entries().contains(address)) << address;
}

TEST(AssetServing, ContentTypeByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/index.html", "text/html"},
               {"/assets/index-T3stF1xA.js", "text/javascript"},
               {"/assets/index-Fx7uRe0s.css", "text/css"},
               {"/assets/roboto-400-Rb9aQw3c.woff2", "font/woff2"},
               {"/assets/x.png", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(vesk::webui::content_type_for(c.path), c.type) << c.path;
}

TEST(AssetServing, PagesCarryThePolicyWithTheScriptHashes) {
  EmbeddedAssetTable table = vesk::webui::fixture_asset_table();
  std::string base = "default-src 'self'; style-src 'self' 'unsafe-inline'";
  EXPECT_EQ(vesk::webui::policy_for(table, "/index.html", base),
            base + "; script-src 'self' " + table.script_hashes()[0]);
  EXPECT_EQ(
      vesk::webui::policy_for(table, "/inline.html", base),
      base + "; script-src 'self' " + table.script_hashes()[0] + " " + table.inline_scripts().at("/inline.html")[0]);
  EXPECT_EQ(vesk::webui::policy_for(table, "/assets/index-Fx7uRe0s.css", base), base);
}

}  // namespace
