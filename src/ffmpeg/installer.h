#pragma once
// The application's own copy of the engine: which version the vendor's server
// offers, and downloading, checking, unpacking, testing and swapping it into
// the engine directory.
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ffmpeg/archive.h"
#include "ffmpeg/engine_manifest.h"
#include "common/fd.h"
#include "common/command.h"
#include "server/http.h"

namespace vantorel {

// The engine directory's path with ".download" added to its last component.
std::filesystem::path staging_dir_for(const std::filesystem::path& engine_dir);

struct ManifestFetch {
  std::optional<Manifest> manifest;
  Failure failure{""};  // why there is no manifest
};

// The most of a manifest body that is read; a larger one is refused as soon
// as it passes this, without the rest being received.
inline constexpr std::size_t engine_manifest_limit = std::size_t{1} << 20;
inline constexpr const char* manifest_too_large_text = "the engine manifest is too large";

// GET server_origin() + "/ffmpeg-manifest.json". A request that is not sent
// or answered with 400-599 fails with "offline: " and the client's text, of
// the kind network; a body that breaks off, a stall and an address that is
// not https fail with the client's text and kind; a body past
// engine_manifest_limit with manifest_too_large_text and a body that is not
// a valid manifest with "error decoding response body", both of the kind http.
ManifestFetch fetch_manifest(const HttpClient& client);

// Blocking. Answers the version the server offers; writes nothing.
Answer ffmpeg_latest();

// One "ffmpeg-install" event {received, total, step}; a failure to emit is ignored.
void emit_install_progress(const EmitFn& emit, std::uint64_t received, std::uint64_t total, const char* step);

// The text a second install gets while one is under way.
inline constexpr const char* install_busy_text = "an FFmpeg install is already under way";

// The text an install gets while another instance of the program, with the
// same data directory, holds the install lock.
inline constexpr const char* install_locked_text = "another Vantorel window is installing FFmpeg";

// The file whose lock an install holds from before it touches the staging
// directory until it is over: the engine directory's path with ".lock"
// added, beside it in the application data directory. Every launch is an
// instance of its own, and two installs would empty and fill the same
// staging directory under each other. The file itself stays.
std::filesystem::path install_lock_path(const std::filesystem::path& engine_dir);

// Takes the install lock for `engine_dir` without waiting, creating the data
// directory and the lock file when they are missing. The lock lasts as long
// as `held` keeps the descriptor (it is close-on-exec, so no child process
// keeps it). Answers install_locked_text when another holder has it, the
// system's error text when the file cannot be opened or locked. Another
// holder's refusal is of the kind locked.
std::optional<Failure> take_install_lock(const std::filesystem::path& engine_dir, UniqueFd& held);

// At start-up: an install that the process did not outlive leaves its staging
// directory (and, cut off in the middle of a swap, the engine set aside) for
// good. When no other instance holds the install lock, the staging directory
// is removed, and an engine set aside goes back in place when the engine
// directory is missing, else it is removed. Does nothing, and creates
// nothing, when there is no leftover, and nothing while an install runs.
void clear_abandoned_install();

// The archive kind is read from the address's path: a query or a fragment
// (a signed address, "….zip?sig=…") is not part of the file's name.
bool url_names_zip(std::string_view url);

// Held for the whole of an install: two installs would empty and fill the
// same staging directory under each other. One per process, in the program's
// managed state.
struct EngineInstall {
  std::mutex running;
  // Set by cancel_install: ends the download under way within about a second,
  // and the install fails with the client's "the download was cancelled" text.
  // Cleared when an install is asked for.
  std::atomic<bool> cancel{false};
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
// a call made while another is under way fails at once with install_busy_text,
// and one made while another instance installs into the same data directory
// fails with install_locked_text before it touches the staging directory.
// A failure before the swap leaves the engine directory as it was, and every
// failure after the staging directory was made removes it again.
Answer install_ffmpeg(EngineInstall& install, const EmitFn& emit);

// Puts `fresh` at `target`, replacing whatever is there, without a moment in
// which a failure loses both: the two are exchanged atomically where the file
// system can, else the old one is moved aside first and moved back when the
// new one cannot take its place. The old one is removed only once the new one
// stands. `allow_exchange` false forces the move-aside way. Answers the
// system's error text on failure, when `target` holds what it held before.
std::optional<Failure> replace_directory(const std::filesystem::path& fresh, const std::filesystem::path& target,
                                         bool allow_exchange = true);

}  // namespace vantorel
