#pragma once
// The front end embedded in the executable: three Brotli-compressed files and
// the script hashes that the content security policy admits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-<hash>.js", ...
  std::span<const std::uint8_t> brotli;
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;
  std::span<const std::string_view> script_hashes;  // applied to every HTML page
  std::span<const PageHashes> page_hashes;          // each page's own, if any
};

// The file's bytes, decoded anew on every call; none unless the path is exactly a table path.
std::optional<std::string> asset_get(const EmbeddedAssets& assets, std::string_view path);

// Global hashes followed by the page's own.
std::vector<std::string> asset_script_hashes(const EmbeddedAssets& assets, std::string_view page);

struct ServedAsset {
  std::string path;  // the table path actually served
  std::string bytes;
  std::string mime;
  std::optional<std::string> csp;  // set for HTML pages
};

// Looks the request path up with the fallbacks ".html", "/index.html", then "index.html".
std::optional<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view request_path,
                                       std::string_view policy);

std::string mime_type_for(std::string_view path);
std::string csp_with_scripts(std::string_view policy, std::span<const std::string> hashes);

// SHA-256 of the bytes in padded standard Base64, and as a CSP hash source.
std::string sha256_base64(std::string_view bytes);
std::string csp_hash_source(std::string_view bytes);

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> compressed);
std::string brotli_encode(std::string_view bytes);

}  // namespace vantorel
