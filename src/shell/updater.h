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
// The trusted comment is a list of fields separated by spaces or tabs; it must
// hold "version:" followed by the manifest's version text and "file:" followed
// by the file name of the executable being replaced, each exactly once (other
// fields are allowed). So a signed package of another version or of another
// program cannot be replayed. Both minisign forms verify: the prehashed "ED"
// (the default) and the legacy "Ed" (-l).
//
// Versions are ordered as semantic versions: prerelease tags are accepted and
// ordered per the standard (2027.101.0-rc.1 is newer than 2026.1231.2359 and
// older than 2027.101.0); build metadata ("+…") is ignored when ordering.
//
// Every function blocks the calling thread until it is done (network without
// a time limit); call them off the main thread. Error texts are short, lower
// case and ready to follow "Update failed: ".
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/context.h"

namespace vantorel {

using Json = nlohmann::json;

// The release manifest's key for this build's packages.
inline constexpr const char* update_platform = "linux-x86_64";

struct SemanticVersion {
  std::array<unsigned long, 3> core{};
  std::vector<std::string> prerelease;  // the dot-separated identifiers after "-"
  std::string build;                    // after "+"; no part in the order
};

// Strict: MAJOR.MINOR.PATCH of plain numbers without leading zeros (each
// fitting an unsigned long), optional "-prerelease" and "+build"; no "v"
// prefix, no spaces.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Below zero, zero or above zero as `a` orders before, with or after `b`.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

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
  std::optional<std::string> error;  // the check failed
};

// Reads one release manifest's text against the running build's version.
UpdateCheck read_release_manifest(std::string_view text, const SemanticVersion& current);

// GETs the endpoints in their order; the first one that answers with a valid
// manifest decides. When all fail, the last failure is the error. Refuses at
// once when the settings hold no usable public key (nothing could install).
UpdateCheck check_for_update(const UpdaterSettings& settings, const std::array<unsigned long, 3>& current);

// Null when `package` carries a valid signature: `signature_base64` (Base64 of
// a .minisig file) must be made by the key of `pubkey_setting` (Base64 of a
// minisign public-key file), over the package (prehashed or legacy), with a
// valid global signature over its trusted comment, and that comment must name
// `version` and `file_name` as described above. Otherwise the reason.
std::optional<std::string> verify_update_signature(std::string_view package, const std::string& pubkey_setting,
                                                   const std::string& signature_base64, const std::string& version,
                                                   const std::string& file_name);

// The events of a download, as the page's handler receives them:
//   {"event": "Started", "data": {"contentLength": bytes or null}}
//   {"event": "Progress", "data": {"chunkLength": bytes}}   per received chunk
//   {"event": "Finished"}                                     the body is complete; checking follows
using UpdateEventFn = std::function<void(const Json& event)>;

// Writes one piece of the package; false when it could not be written.
using PackageSink = std::function<bool(std::string_view piece)>;
// Delivers the whole package through the sink; an error text when it could not.
using PackageFetch = std::function<std::optional<std::string>(const PackageSink& sink)>;

// The install step: `fetch` fills a new file ".vantorel-update-XXXXXX" (mode
// 0600, created exclusively) in the folder of `target`; once it verifies
// against `pubkey_setting` for `update`, with `target`'s file name as the
// signed file name, it becomes mode 0755 and is renamed over `target`. On any
// failure the new file is removed and `target` is untouched. Null on success,
// else the error text. Callers run one install at a time (the shell holds
// its self-update lock around it).
std::optional<std::string> install_package(const std::filesystem::path& target, const std::string& pubkey_setting,
                                           const Update& update, const PackageFetch& fetch);

// install_package with the package streamed from `update.url`, reporting events.
std::optional<std::string> download_and_install_to(const std::filesystem::path& target,
                                                   const UpdaterSettings& settings, const Update& update,
                                                   const UpdateEventFn& on_event);

// download_and_install_to over the running executable (/proc/self/exe).
std::optional<std::string> download_and_install(const UpdaterSettings& settings, const Update& update,
                                                const UpdateEventFn& on_event);

// The running executable's path, or the reason it cannot be replaced.
std::optional<std::filesystem::path> running_executable(std::string& problem);

}  // namespace vantorel
