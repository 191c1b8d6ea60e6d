/*
 * Keeps the page's settings and preferences as one small file per key in the data folder.
 * keep_setting writes a locked temporary copy beside the file, flushes it, renames it over the old
 * one and flushes the folder. read_kept_settings reads each file back with size and UTF-8 checks.
 * remove_stale_kept_copies deletes temporary copies whose writers are gone, found by name and by
 * taking their lock, which keeps one instance's sweep from deleting a copy another instance is
 * still writing.
 */
#include "lib/kept_settings.h"

#include <fcntl.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "common/fd.h"
#include "common/text.h"
#include "ffmpeg/paths.h"

namespace vantorel {
namespace fs = std::filesystem;

namespace {

constexpr const char* kept_keys[] = {"settings", "prefs"};

bool is_kept_key(const std::string& key) {
  for (const char* known : kept_keys)
    if (key == known) return true;
  return false;
}

// O_NOFOLLOW refuses a link in the file's place. The size is checked by fstat and again while
// reading, since the file can grow in between. Any failure gives nullopt, never part of a text.
std::optional<std::string> read_small_file(const fs::path& path) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return std::nullopt;
  struct stat info {};
  if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > kept_setting_limit)
    return std::nullopt;
  std::string text;
  char buffer[8192];
  while (true) {
    ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kept_setting_limit) return std::nullopt;
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

fs::path kept_settings_dir() { return app_data_dir() / "kept"; }

// ".settings.json.XXXXXX": a copy that keep_setting writes before it renames it into place.
bool is_copy_being_written(const std::string& name) {
  for (const char* key : kept_keys) {
    std::string prefix = std::string(".") + key + ".json.";
    // The six X's of mkostemp become six characters, so a copy for "settings" has exactly 21
    // characters: 15 for ".settings.json." and 6 more.
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) return true;
  }
  return false;
}

size_t remove_stale_kept_copies() {
  fs::path dir;
  try {
    dir = kept_settings_dir();
  } catch (const std::exception&) {
    return 0;
  }
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return 0;
  // fdopendir owns the duplicate, so closedir leaves `folder` open for openat and unlinkat.
  DIR* listing = ::fdopendir(::dup(folder.get()));
  if (listing == nullptr) return 0;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing))
    if (is_copy_being_written(entry->d_name)) names.push_back(entry->d_name);
  ::closedir(listing);
  size_t removed = 0;
  for (const std::string& name : names) {
    // O_NONBLOCK keeps the open from waiting on a FIFO under such a name; only regular files go
    // on.
    UniqueFd copy(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!copy || ::fstat(copy.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // Locked: a write under way, ours or another instance's.
    if (::flock(copy.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlinkat(folder.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

Answer read_kept_settings() {
  Json copies = Json::object();
  std::optional<fs::path> dir;
  try {
    dir = kept_settings_dir();
  } catch (const std::exception&) {
  }
  for (const char* key : kept_keys) {
    std::optional<std::string> text;
    if (dir) text = read_small_file(*dir / (std::string(key) + ".json"));
    // A missing data folder or an unreadable file gives null for that key, not a failure.
    copies[key] = text ? Json(*text) : Json(nullptr);
  }
  return Answer::success(std::move(copies));
}

Answer keep_setting(const std::string& key, const std::string& value) {
  if (!is_kept_key(key)) return Answer::failure("no setting is kept under " + key);
  if (value.size() > kept_setting_limit) return Answer::failure("the setting is too large to keep");
  fs::path dir;
  try {
    dir = kept_settings_dir();
  } catch (const std::exception& e) {
    return Answer::failure(e.what());
  }
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return Answer::failure(os_error_text(error.value()));

  fs::path target = dir / (key + ".json");
  std::string temp;
  UniqueFd out;
  // The copy being written is locked, so that a start meanwhile (another
  // instance's) takes it for ours and leaves it; one that the start removed
  // before we had it locked is made anew.
  for (int attempt = 0; attempt < 2 && !out; ++attempt) {
    temp = (dir / ("." + key + ".json.XXXXXX")).string();
    out.reset(::mkostemp(temp.data(), O_CLOEXEC));
    if (!out) return Answer::failure(os_error_text(errno));
    struct stat info {};
    // A link count of 0 means a sweep unlinked the name before the lock was taken; another name is
    // tried, and a second such loss answers ENOENT.
    if (::flock(out.get(), LOCK_EX) != 0 || ::fstat(out.get(), &info) != 0 || info.st_nlink == 0) out.reset();
  }
  if (!out) return Answer::failure(os_error_text(ENOENT));
  int failed = write_all(out.get(), value);
  if (!failed && ::fsync(out.get()) != 0) failed = errno;
  // close's own error counts too; the first error found is the one answered.
  if (int closed = out.close(); !failed) failed = closed;
  if (!failed && ::rename(temp.c_str(), target.c_str()) != 0) failed = errno;
  if (failed) {
    ::unlink(temp.c_str());
    return Answer::failure(os_error_text(failed));
  }
  // The rename itself reaches the disk with the directory.
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return Answer::success(nullptr);
}

}  // namespace vantorel
