#pragma once
// The self-update service behind plugin:updater|check and
// plugin:updater|download_and_install: finds a newer release on the vendor's
// server, downloads it beside the running executable, checks its minisign
// signature and only then puts it in place of the executable.
//
// Release manifest, our own format (one JSON object per endpoint):
//   {"version":  "2026.1231.2359",            strict semantic version, required
//    "notes":    "What changed",              optional text (null or missing: none)
//    "pub_date": "2026-12-31T23:59:00Z",      optional text, passed on as it is
//    "platforms": {"linux-x86_64": {"url": "https://…",
//                                   "signature": "<Base64 of the whole .minisig file text>"}}}
// A 204 answer also means "no update".
//
// Signing a release (the package is the executable itself):
//   minisign -S -s release.key -m vantorel -t "version:2026.1231.2359 file:vantorel"
// Versions are ordered as semantic versions (shell/semver.h); the signature
// check is shell/minisign.h.
//
// Every function blocks the calling thread until it is done (network without
// a time limit); call them off the main thread. Error texts are short, lower
// case and ready to follow "Update failed: ".
#include <array>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/command.h"
#include "shell/context.h"
#include "shell/semver.h"

namespace vantorel {

using Json = nlohmann::json;

// A release that is newer than the running build.
struct Update {
  std::string version;    // as the manifest wrote it
  std::string body;       // release notes, empty when there are none
  std::string date;       // pub_date, empty when there is none
  std::string url;        // the package, https
  std::string signature;  // Base64 of the .minisig file text
};

// What the page sees of an update: {version, body, date}, date null when absent.
// The address and signature stay in the shell.
Json update_json(const Update& update);

struct UpdateCheck {
  std::optional<Update> update;      // empty without error: nothing newer
  std::optional<Failure> error;  // the check failed
};

// Reads one release manifest's text against the running build's version.
UpdateCheck read_release_manifest(std::string_view text, const SemanticVersion& current);

// GETs the endpoints in their order; the first one that answers with a valid
// manifest decides. When all fail, the last failure is the error. Refuses at
// once when the settings hold no usable public key (nothing could install).
UpdateCheck check_for_update(const UpdaterSettings& settings, const std::array<unsigned long, 3>& current);


// The events of a download, as the page's handler receives them:
//   {"event": "Started", "data": {"contentLength": bytes or null}}
//   {"event": "Progress", "data": {"chunkLength": bytes}}   per received chunk
//   {"event": "Finished"}                                     the body is complete; checking follows
using UpdateEventFn = std::function<void(const Json& event)>;

// The update downloads under way in this process. The program's end calls
// end_all, which stops them and removes their files at once, so that no
// half-written package outlives the program; a download that is stopped
// this way never installs. Shared by the download threads and the main thread.
class UpdateDownloads {
 public:
  // False once end_all has run: the program is ending, nothing new starts.
  bool add(const std::string& file);
  void forget(const std::string& file);
  bool ending();
  // Runs `place` (the rename into place) unless the program is ending,
  // holding off end_all while it runs. False when it did not run.
  bool unless_ending(const std::function<void()>& place);
  void end_all();

 private:
  std::mutex lock;
  bool ended = false;
  std::vector<std::string> files;
};

// The package files of earlier runs that no running copy is still writing
// (each download holds an exclusive flock on its file) are removed from
// `folder`; the files of running copies are left alone.
void remove_stale_update_files(const std::filesystem::path& folder);

// Writes one piece of the package; false when it could not be written.
using PackageSink = std::function<bool(std::string_view piece)>;
// Delivers the whole package through the sink; an error text when it could not.
using PackageFetch = std::function<std::optional<Failure>(const PackageSink& sink)>;

// The install step: `fetch` fills a new file ".vantorel-update-XXXXXX" (mode
// 0600, created exclusively, flocked for as long as it exists) in the folder
// of `target`, known to `downloads` when one is given; once it verifies
// against `pubkey_setting` for `update`, with `target`'s file name as the
// signed file name, it becomes mode 0755 and is renamed over `target`. On any
// failure the new file is removed and `target` is untouched. Null on success,
// else the error text. Callers run one install at a time (the shell holds
// its self-update lock around it).
std::optional<Failure> install_package(const std::filesystem::path& target, const std::string& pubkey_setting,
                                       const Update& update, const PackageFetch& fetch,
                                       UpdateDownloads* downloads = nullptr);

// install_package with the package streamed from `update.url`, reporting events.
std::optional<Failure> download_and_install_to(const std::filesystem::path& target,
                                               const UpdaterSettings& settings, const Update& update,
                                               const UpdateEventFn& on_event,
                                               UpdateDownloads* downloads = nullptr);

// download_and_install_to over the running executable (/proc/self/exe).
std::optional<Failure> download_and_install(const UpdaterSettings& settings, const Update& update,
                                            const UpdateEventFn& on_event, UpdateDownloads* downloads = nullptr);

// The running executable's path, or the reason it cannot be replaced.
std::optional<std::filesystem::path> running_executable(std::string& problem);

}  // namespace vantorel
