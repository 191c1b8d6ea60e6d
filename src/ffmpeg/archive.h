#pragma once
// Taking the engine programs out of one downloaded ZIP or tar.xz archive.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vantorel {

// Installed name (relative to the staging directory) -> the wanted entry
// name, or a trailing part of its path ("ffmpeg" also takes "build/ffmpeg").
using ArchiveFiles = std::map<std::string, std::string>;

// The key that receives the entry named `entry_name`: the first pair (in map
// order) whose value equals the name, or ends it after a "/", once the name's
// backslashes are made slashes. A key that is absolute, holds a ".."
// component or a NUL is never taken. Null when no pair matches.
const std::string* archive_key(const std::string& entry_name, const ArchiveFiles& files);

struct ExtractResult {
  std::optional<std::string> error;            // none on success, else the text to show
  std::map<std::string, std::size_t> written;  // every key of `files`: entries written to it
  std::uint64_t bytes_written = 0;             // data bytes written to the targets
};

// How much one extraction may write: an archive that inflates past either
// bound (a ZIP bomb, say) is stopped there instead of filling the disk.
struct WriteLimit {
  std::uint64_t per_entry = std::uint64_t{512} << 20;
  std::uint64_t total = std::uint64_t{1} << 30;
};

// The text of an extraction that wrote fewer entries than `files` names.
inline constexpr const char* missing_files_text = "the FFmpeg archive did not contain the expected files";

// The text of an extraction stopped by its WriteLimit.
inline constexpr const char* archive_too_large_text = "the FFmpeg archive unpacks to far more than any engine build";

// Blocking; meant for a blocking-pool thread. Writes each wanted entry of
// `archive_file` (ZIP when `is_zip`, else tar in one XZ stream; the flag
// alone decides) to its target as a regular file created with 0666 before
// the umask; no other permission bits or attributes are applied. Targets are
// opened beneath staging_dir without following any symbolic link, and their
// directories are never created. ZIP entries must be stored or deflated and
// not encrypted, wanted or not; a wanted one is written whatever its kind (a
// directory as an empty file, a symbolic link as a file holding its target
// text). Tar entries other than plain files (links, hard links with data,
// directories, devices) are never written and not counted. Entry names are
// read with a UTF-8 character type set on the calling thread for the call,
// so they match under any process locale.
//
// Fails with archive_too_large_text as soon as one entry's data passes
// `limit.per_entry` or all written data passes `limit.total`.
//
// Fails with "the FFmpeg archive did not contain the expected files" when
// fewer entries were written than `files` has keys. That count is of
// entries, so two entries for one key can hide a missing one: the caller
// checks `written` per key before it relies on a program being there.
// Files written before a failure stay where they are.
ExtractResult extract_archive(const std::filesystem::path& archive_file, bool is_zip, ArchiveFiles files,
                              const std::filesystem::path& staging_dir, WriteLimit limit = {});

// Creates or truncates dir_fd/relative_path for writing (0666 before the
// umask) without following a symbolic link in any component and without
// leaving dir_fd. Answers the descriptor, or -errno: -ELOOP for a link on
// the way, -EXDEV for an absolute path or "..", -ENXIO for a FIFO without a
// reader and -EINVAL for anything else that is not a regular file.
// `allow_openat2` false forces the walk one component at a time that
// kernels without openat2 get.
int create_file_beneath(int dir_fd, const std::string& relative_path, bool allow_openat2 = true);

}  // namespace vantorel
