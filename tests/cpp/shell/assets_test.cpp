/*
 * Tests the lookup of embedded assets stored compressed with brotli_encode. A Table builds a small
 * EmbeddedAssets from hand-written files. serve_asset resolves a request to a stored file with a
 * MIME type and, for HTML only, a policy. asset_get looks up an exact path and decompresses on
 * each call. The last tests use the generated table of the built page: its policy must carry the
 * SHA-256 hash source of the script exactly as served, and the two hash helpers are checked on
 * their own.
 */
#include <gtest/gtest.h>

#include <regex>

#include "lib/manifest.h"
#include "shell/assets.h"
#include "shell/embedded.h"

using namespace vantorel;

namespace {

const char* policy = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src 'none'";

// Owns the compressed bytes that the entries point into. compressed is filled completely before
// files takes pointers into it, since a later push_back could reallocate and leave earlier
// pointers dangling.
struct Table {
  std::vector<std::string> compressed;
  std::vector<EmbeddedFile> files;
  std::vector<std::string_view> hashes{"'sha256-abc='"};
  std::vector<PageHashes> pages;
  EmbeddedAssets assets;

  using Entries = std::vector<std::pair<std::string_view, std::string>>;
  explicit Table(Entries entries) {
    for (auto& [path, bytes] : entries) compressed.push_back(brotli_encode(bytes));
    for (std::size_t i = 0; i < entries.size(); ++i)
      files.push_back({entries[i].first, {reinterpret_cast<const std::uint8_t*>(compressed[i].data()), compressed[i].size()}});
    assets = EmbeddedAssets{files, hashes, pages};
  }
};

}  // namespace

TEST(Assets, ServesExactPathsThenTheFallbacksInOrder) {
  Table table(Table::Entries{{"/index.html", "<p>start</p>"},
               {"/about.html", "<p>about</p>"},
               {"/docs/index.html", "<p>docs</p>"},
               {"/assets/index-1.js", "console.log(1)"},
               {"/assets/index-1.css", "p{}"}});
  struct Case {
    const char* request;
    const char* served;
    const char* mime;
  };
  // A request resolves to its exact path, else path.html, else path/index.html, else /index.html:
  // /about finds /about.html, /docs finds /docs/index.html, and an unknown path or a missing asset
  // gets the page.
  const Case cases[] = {
      {"/index.html", "/index.html", "text/html"},
      {"/assets/index-1.js", "/assets/index-1.js", "text/javascript"},
      {"/assets/index-1.css", "/assets/index-1.css", "text/css"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/nothing/here", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/assets/missing.js", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(table.assets, c.request, policy);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
    EXPECT_EQ(served->mime, c.mime) << c.request;
    // Only HTML responses carry a policy.
    EXPECT_EQ(served->csp.has_value(), std::string(c.mime) == "text/html") << c.request;
  }
}

TEST(Assets, GetIsExactAndDecodesEveryTime) {
  Table table(Table::Entries{{"/index.html", "hello"}});
  // Two calls give the same text: the stored bytes stay compressed and are decoded on each call.
  EXPECT_EQ(asset_get(table.assets, "/index.html").value(), "hello");
  EXPECT_EQ(asset_get(table.assets, "/index.html").value(), "hello");
  // asset_get has no fallbacks: a path without its leading slash or with different case finds
  // nothing.
  EXPECT_FALSE(asset_get(table.assets, "index.html"));
  EXPECT_FALSE(asset_get(table.assets, "/INDEX.html"));
  Table empty(Table::Entries{});
  // Without /index.html there is no last fallback, so nothing is served.
  EXPECT_FALSE(serve_asset(empty.assets, "/index.html", policy));
}

TEST(Assets, MimeTypes) {
  EXPECT_EQ(mime_type_for("/a.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/a.mjs"), "text/javascript");
  EXPECT_EQ(mime_type_for("/a.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/a.png"), "image/png");
  EXPECT_EQ(mime_type_for("/a.json"), "application/json");
  EXPECT_EQ(mime_type_for("/a"), "application/octet-stream");
}

// The real table: the policy's hash must be the hash of the script exactly as served.
TEST(Assets, TheBuiltPageCarriesThePolicyWithTheServedScriptsHash) {
  const EmbeddedAssets& assets = generated::embedded_assets();
  // The page, its style sheet and script module, and the modules it loads when
  // first needed (a translation table each): all under /assets/ but the page.
  ASSERT_GE(assets.files.size(), 3u + 7u);
  for (const auto& file : assets.files) {
    if (file.path != "/index.html") {
      EXPECT_TRUE(std::string_view(file.path).starts_with("/assets/")) << file.path;
    }
  }
  auto page = serve_asset(assets, "/index.html", policy);
  ASSERT_TRUE(page);
  std::smatch match;
  std::regex script_tag(R"re(<script type="module" crossorigin src="(/assets/index-[^"]+\.js)"></script>)re");
  ASSERT_TRUE(std::regex_search(page->bytes, match, script_tag)) << page->bytes;
  std::regex sheet_tag(R"re(<link rel="stylesheet" crossorigin href="/assets/index-[^"]+\.css">)re");
  EXPECT_TRUE(std::regex_search(page->bytes, sheet_tag)) << page->bytes;
  auto script = serve_asset(assets, match[1].str(), policy);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->path, match[1].str());
  EXPECT_EQ(script->mime, "text/javascript");
  // The page's policy is the base policy followed by a script-src naming 'self' and the hash
  // source of the script's served bytes.
  EXPECT_EQ(page->csp.value(), std::string(policy) + "; script-src 'self' " + csp_hash_source(script->bytes));
  EXPECT_EQ(asset_script_hashes(assets, "/index.html").size(), 1u);
  // The page holds no inline script or style.
  EXPECT_EQ(page->bytes.find("<script>"), std::string::npos);
  EXPECT_EQ(page->bytes.find("<style"), std::string::npos);
}

TEST(Assets, HashSourceIsPaddedStandardBase64OfSha256) {
  // echo -n abc | openssl dgst -sha256 -binary | base64
  EXPECT_EQ(csp_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(sha256_base64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}
