#pragma once
// The application's own copy of the engine: which version the vendor's server
// offers, and downloading, checking, unpacking, testing and swapping it into
// the engine directory.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "ffmpeg/archive.h"
#include "ffmpeg/engine_manifest.h"
#include "common/command.h"
#include "server/http.h"

namespace vantorel {

// The engine directory's path with ".download" added to its last component.
std::filesystem::path staging_dir_for(const std::filesystem::path& engine_dir);

struct ManifestFetch {
  std::optional<Manifest> manifest;
  std::string error;  // set when there is no manifest
};

// GET server_origin() + "/ffmpeg-manifest.json". A request that is not sent
// or answered with 400-599 fails with "offline: " and the client's text; a
// body that breaks off, a stall and an address that is not https fail with
// the client's text; a body that is not a
// valid manifest with "error decoding response body".
ManifestFetch fetch_manifest(const HttpClient& client);

// Blocking. Answers the version the server offers; writes nothing.
Answer ffmpeg_latest();

// One "ffmpeg-install" event {received, total, step}; a failure to emit is ignored.
void emit_install_progress(const EmitFn& emit, std::uint64_t received, std::uint64_t total, const char* step);

// The text a second install gets while one is under way.
inline constexpr const char* install_busy_text = "an FFmpeg install is already under way";

// Held for the whole of an install: two installs would empty and fill the
// same staging directory under each other. One per process, in the program's
// managed state.
struct EngineInstall {
  std::mutex running;
};

// The text of an install stopped because an archive download passed what
// one install may write.
inline constexpr const char* download_too_large_text = "the FFmpeg download is far larger than any engine build";

// What one install may write in all, downloads and unpacked files together,
// and per unpacked file. In the test build only, VANTOREL_TEST_INSTALL_LIMIT_BYTES
// lowers both to that many bytes.
WriteLimit install_write_limit();

// Blocking: downloads and unpacks on the calling thread, so it belongs on the
// blocking pool. Answers the installed version. One install runs at a time;
// a call made while another is under way fails at once with install_busy_text.
// A failure before the swap leaves the engine directory as it was, and every
// failure after the staging directory was made removes it again.
Answer install_ffmpeg(EngineInstall& install, const EmitFn& emit);

// Puts `fresh` at `target`, replacing whatever is there, without a moment in
// which a failure loses both: the two are exchanged atomically where the file
// system can, else the old one is moved aside first and moved back when the
// new one cannot take its place. The old one is removed only once the new one
// stands. `allow_exchange` false forces the move-aside way. Answers the
// system's error text on failure, when `target` holds what it held before.
std::optional<std::string> replace_directory(const std::filesystem::path& fresh, const std::filesystem::path& target,
                                             bool allow_exchange = true);

}  // namespace vantorel
