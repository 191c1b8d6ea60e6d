#pragma once
// A copy of the page's settings and preferences, kept by the program in its
// data directory beside the web view's local storage. WebKit gives the page
// no sign when its storage cannot be written, and a session started on a
// full disk sees the stored values as absent and deletes the storage file
// when it ends; this copy is written whole or not at all, so a failed save
// leaves the last good one, and the page learns of the failure. The page
// reads it where local storage has lost a key.
#include <filesystem>
#include <string>

#include "common/command.h"

namespace vantorel {

// The longest text kept for one key; the page's objects are a few kilobytes.
inline constexpr std::size_t kept_setting_limit = std::size_t{1} << 20;

// app_data_dir() / "kept": one file per key, "settings.json" and "prefs.json".
std::filesystem::path kept_settings_dir();

// {"settings": text or null, "prefs": text or null}: what the last successful
// keep_setting of each key wrote. A file that is missing, unreadable, larger
// than kept_setting_limit or not UTF-8 reads as null. Never fails.
Answer read_kept_settings();

// Writes `value` as the kept copy of `key` ("settings" or "prefs"): into a
// new file beside it, flushed to the disk, then renamed over the old one, so
// the old copy stays whole when anything fails. Answers null, or the
// system's error text ("No space left on device (os error 28)").
Answer keep_setting(const std::string& key, const std::string& value);

// At start: removes the new copies that a keep_setting cut off (the program
// killed mid-write) left beside the kept files, up to a megabyte each. A copy
// that is being written (locked by its writer, in this instance or another)
// stays. Answers how many were removed.
std::size_t remove_stale_kept_copies();

}  // namespace vantorel
