/*
 * Finds, decodes and labels the embedded front end for serving. serve_asset tries candidate paths
 * in order; asset_get finds the exact table path and decompresses it with brotli_decode; for HTML
 * pages a Content-Security-Policy is built from the given policy plus the global and per-page
 * script hashes. Nothing is cached, so each request decodes its file again.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <cstdlib>
#include <vector>

namespace vantorel {

namespace {

// A linear scan where the first equal path wins, so a later duplicate path is never reached.
const EmbeddedFile* find_file(const EmbeddedAssets& assets, std::string_view path) {
  for (const auto& file : assets.files)
    if (file.path == path) return &file;
  return nullptr;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) std::abort();
  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each round drains up to 16 KiB into the buffer and appends what was written. The loop ends on
  // success, on an error, or on NEEDS_MORE_INPUT, since all input was given at once; the last two,
  // including empty or truncated input, yield nullopt.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[16384];
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<std::string> asset_get(const EmbeddedAssets& assets, std::string_view path) {
  const EmbeddedFile* file = find_file(assets, path);
  if (!file) return std::nullopt;
  auto decoded = brotli_decode(file->brotli);
  if (!decoded) std::abort();  // the table is made by the build; a broken entry is a broken program
  return decoded;
}

std::vector<std::string> asset_script_hashes(const EmbeddedAssets& assets, std::string_view page) {
  std::vector<std::string> hashes(assets.script_hashes.begin(), assets.script_hashes.end());
  // Every entry whose page equals the path exactly adds its hashes after the global ones.
  for (const auto& entry : assets.page_hashes)
    if (entry.page == page) hashes.insert(hashes.end(), entry.hashes.begin(), entry.hashes.end());
  return hashes;
}

std::string mime_type_for(std::string_view path) {
  struct Kind {
    std::string_view ext, mime;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},       {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".ico", "image/x-icon"},     {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  };
  // The first matching suffix wins, compared case-sensitively, so "/X.HTML" is served as
  // application/octet-stream.
  for (const auto& kind : kinds)
    if (ends_with(path, kind.ext)) return std::string(kind.mime);
  return "application/octet-stream";
}

std::string csp_with_scripts(std::string_view policy, std::span<const std::string> hashes) {
  std::string header(policy);
  // The script-src directive follows the whole policy: policy "default-src 'self'" with one hash h
  // gives "default-src 'self'; script-src 'self' h".
  header += "; script-src 'self'";
  for (const auto& hash : hashes) {
    header += ' ';
    header += hash;
  }
  return header;
}

std::optional<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view request_path,
                                       std::string_view policy) {
  std::string wanted(request_path);
  // For "/about" the tries are "/about", "/about.html", "/about/index.html", then "/index.html",
  // so any unknown path gets the start page and nullopt comes only when the table lacks it. For
  // "/" the second and third tries are "/.html" and "//index.html".
  const std::string candidates[] = {wanted, wanted + ".html", wanted + "/index.html", "index.html"};
  for (const auto& candidate : candidates) {
    // The table keeps absolute paths; "index.html" means the start page.
    std::string path = candidate.starts_with('/') ? candidate : "/" + candidate;
    auto bytes = asset_get(assets, path);
    if (!bytes) continue;
    ServedAsset served{path, std::move(*bytes), mime_type_for(path), std::nullopt};
    // Hashes are looked up under the path actually served, so a fallback to the start page gets
    // the start page's hashes.
    if (served.mime == "text/html") served.csp = csp_with_scripts(policy, asset_script_hashes(assets, path));
    return served;
  }
  return std::nullopt;
}

}  // namespace vantorel
