/*
 * Checks release manifests and installs a verified package in place of a program file.
 * check_for_update GETs each endpoint and hands the body to read_release_manifest, which returns
 * an Update only for a strictly newer version. install_package writes the package into a flocked
 * temporary file beside the target, fsyncs it, verifies its signature, then renames it over the
 * target. UpdateDownloads is the state shared by the download threads and the program's end: once
 * end_all runs, new downloads are refused, running ones stop at their next piece and their files
 * are unlinked. remove_stale_update_files uses the same flock to tell leftovers from files that a
 * running copy is still writing.
 */
#include "shell/updater.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <utility>

#include "common/fd.h"
#include "common/platform.h"
#include "common/text.h"
#include "server/http.h"
#include "shell/minisign.h"

namespace vantorel {

namespace {

// 1 MiB (1,048,576 bytes); a manifest body larger than this ends the GET and counts as a failure
// for that endpoint.
constexpr std::size_t manifest_limit = 1 << 20;

const char* const stopped_text = "the download was stopped";


// ---- the release manifest ----------------------------------------------

UpdateCheck failed(Failure failure) { return UpdateCheck{std::nullopt, std::move(failure)}; }

// `ok` stays false once any call sets it, and every later call then returns nullopt. So if "notes"
// is the number 5, "pub_date" is not read either and the caller fails the manifest. A missing or
// null key leaves `ok` as it was.
std::optional<std::string> optional_text(const Json& object, const char* key, bool& ok) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) ok = false;
  return ok ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
}

// ---- files ------------------------------------------------------------

constexpr std::string_view temp_prefix = ".vantorel-update-";

// The download's file until it is renamed into place; removed otherwise.
// `lock_fd` shares the open file (and its flock) with `fd` and outlives its
// close, so the file is marked as in use until it is placed or removed.
struct TempFile {
  std::string path;
  int fd = -1;
  int lock_fd = -1;
  bool placed = false;
  UpdateDownloads* downloads = nullptr;
  // fd and lock_fd share one open file, so the flock lasts until the last of them closes. lock_fd
  // closes after the unlink, so no clean-up can take the lock on a file that is still being
  // removed.
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty() && !placed) ::unlink(path.c_str());
    if (downloads != nullptr && !path.empty()) downloads->forget(path);
    if (lock_fd >= 0) ::close(lock_fd);
  }
};

// Device and inode together identify the file that a descriptor and a name refer to.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Creates the locked temporary file beside `target`. Another copy's clean-up
// may take a fresh file for a leftover in the moment before it is locked;
// the file is then made again.
std::optional<Failure> create_temp_file(const std::filesystem::path& folder, TempFile& temp) {
  // A retry happens only when this copy could not take the lock, or when the name no longer points
  // to the file it opened.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string pattern = (folder / (std::string(temp_prefix) + "XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return "cannot write to the program's folder: " + os_error_text(errno);
    struct stat opened{}, named{};
    bool ours = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
                ::lstat(pattern.c_str(), &named) == 0 && same_file(opened, named);
    if (ours) {
      temp.fd = fd;
      temp.path = pattern;
      // If the dup fails, fd and path are already set, so the destructor still closes and unlinks
      // the file.
      temp.lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (temp.lock_fd < 0) return "cannot write the update: " + os_error_text(errno);
      return std::nullopt;
    }
    ::close(fd);
  }
  return std::string("cannot write to the program's folder: its files keep changing");
}

// MAP_FAILED marks "nothing mapped", because mmap reports failure with that value rather than with
// null.
struct Mapping {
  void* data = MAP_FAILED;
  std::size_t size = 0;
  ~Mapping() {
    if (data != MAP_FAILED) ::munmap(data, size);
  }
};

}  // namespace

// ---- downloads under way ------------------------------------------------

bool UpdateDownloads::add(const std::string& file) {
  // After end_all this always refuses. The caller then returns stopped_text, and its TempFile
  // unlinks the new file.
  std::lock_guard guard(lock);
  if (ended) return false;
  files.push_back(file);
  return true;
}

// Removes every entry equal to `file`; a file that is not listed is ignored.
void UpdateDownloads::forget(const std::string& file) {
  std::lock_guard guard(lock);
  files.erase(std::remove(files.begin(), files.end(), file), files.end());
}

bool UpdateDownloads::ending() {
  std::lock_guard guard(lock);
  return ended;
}

// `place` runs with the lock held, so end_all waits for the rename to finish and cannot unlink the
// file halfway through it.
bool UpdateDownloads::unless_ending(const std::function<void()>& place) {
  std::lock_guard guard(lock);
  if (ended) return false;
  place();
  return true;
}

// From now on, add and unless_ending always return false. Once unlinked, a download's descriptors
// still write, but to a file that has no name.
void UpdateDownloads::end_all() {
  std::lock_guard guard(lock);
  ended = true;
  // The download threads notice at their next piece; the files go now.
  for (const auto& file : files) ::unlink(file.c_str());
  files.clear();
}

void remove_stale_update_files(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(temp_prefix)) continue;
    std::string path = (folder / std::string(name)).string();
    // O_NOFOLLOW skips symlinks that carry the prefix. O_NONBLOCK keeps a FIFO from blocking the
    // open, and S_ISREG then rejects it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened{}, named{};
    // A running copy holds its lock until its file is placed or removed.
    bool stale = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                 ::lstat(path.c_str(), &named) == 0 && same_file(opened, named);
    // The lstat check means only the file that was opened and locked is unlinked, never a file
    // that replaced it under the same name. The lock is released when fd closes.
    if (stale) ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

// ---- checking -----------------------------------------------------------

Json update_json(const Update& update) {
  // The page gets only the version, notes and date; url and signature are left out.
  return Json{{"version", update.version},
              {"body", update.body},
              {"date", update.date.empty() ? Json(nullptr) : Json(update.date)}};
}

UpdateCheck read_release_manifest(std::string_view text, const SemanticVersion& current) {
  // The third argument turns off exceptions, so a parse error comes back as a discarded value.
  Json manifest = Json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return failed("the release manifest is not valid JSON");
  auto version_it = manifest.find("version");
  if (version_it == manifest.end() || !version_it->is_string())
    return failed("the release manifest has no version");
  std::string version = version_it->get<std::string>();
  auto offered = parse_semantic_version(version);
  if (!offered) return failed("the release manifest's version is not valid");
  // The comparison comes before the other fields are checked. If current is 1.2.3 and the manifest
  // says 1.2.3, this returns "nothing newer" even when "platforms" is broken.
  if (compare_versions(*offered, current) <= 0) return UpdateCheck{};

  bool ok = true;
  auto notes = optional_text(manifest, "notes", ok);
  auto date = optional_text(manifest, "pub_date", ok);
  if (!ok) return failed("the release manifest is not valid");
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return failed("the release manifest is not valid");
  auto entry = platforms->find(platform_key);
  if (entry == platforms->end()) return failed(std::string("the release has no package for ") + platform_key);
  if (!entry->is_object()) return failed("the release manifest is not valid");
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || !url->get<std::string>().starts_with("https://"))
    return failed("the release manifest has no valid package address");
  if (signature == entry->end() || !signature->is_string() || signature->get<std::string>().empty())
    return failed("the release manifest has no signature");
  return UpdateCheck{Update{version, notes.value_or(""), date.value_or(""), url->get<std::string>(),
                            signature->get<std::string>()},
                     std::nullopt};
}

UpdateCheck check_for_update(const UpdaterSettings& settings, const std::array<unsigned long, 3>& current) {
  // The key is checked before any request, because a download could never pass verification
  // without it.
  if (settings.endpoints.empty()) return failed("no update server is configured");
  if (!valid_update_key(settings.pubkey)) return failed(no_update_key_text);
  SemanticVersion running;
  // Only the three core numbers of the running version are set.
  running.core = current;
  UpdateCheck last;
  for (const auto& endpoint : settings.endpoints) {
    std::string body;
    long status = 0;
    bool too_large = false;
    HttpGetResult result = http_get(
        http_client(), endpoint,
        [&](const HttpHead& head) {
          // The status is only recorded. Only 204 is treated specially; any other status has its
          // body read as a manifest.
          status = head.status;
          return true;
        },
        [&](std::string_view piece) {
          // The size is checked before appending: with 1,048,000 bytes held and a 1,000-byte
          // piece, 1,049,000 > 1,048,576, so the GET stops.
          if (body.size() + piece.size() > manifest_limit) {
            too_large = true;
            return false;
          }
          body.append(piece);
          return true;
        });
    if (result.failure) {
      // Each failure overwrites `last`, so when every endpoint fails the error is the last
      // endpoint's. A valid manifest, even one with nothing newer, returns at once.
      last = failed(command_failure(*result.failure));
    } else if (too_large) {
      last = failed("the release manifest is too large");
    } else if (status == 204) {
      return UpdateCheck{};
    } else {
      last = read_release_manifest(body, running);
      if (!last.error) return last;
    }
  }
  return last;
}

// ---- installing ---------------------------------------------------------

std::optional<Failure> install_package(const std::filesystem::path& target_path, const std::string& pubkey_setting,
                                       const Update& update, const PackageFetch& fetch,
                                       UpdateDownloads* downloads) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::absolute(target_path, error);
  if (error) return "the program file is missing";
  // Before any download: a build without a key could never install.
  if (!valid_update_key(pubkey_setting)) return std::string(no_update_key_text);
  struct stat info{};
  // lstat refuses a symlink target, so the rename can only ever replace a regular file.
  if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::string("the program file is missing");

  // Same folder as the target, so the final rename never crosses file systems.
  TempFile temp;
  if (auto failed = create_temp_file(target.parent_path(), temp)) return failed;
  // temp.downloads is set only after add succeeds, so the destructor calls forget only for a file
  // that was listed.
  if (downloads != nullptr) {
    if (!downloads->add(temp.path)) return std::string(stopped_text);
    temp.downloads = downloads;
  }
  // The file stays 0600 until its signature has been checked.
  if (::fchmod(temp.fd, 0600) != 0) return "cannot write the update: " + os_error_text(errno);

  int write_error = 0;
  bool ended = false;
  std::optional<Failure> fetch_error = fetch([&](std::string_view piece) {
    if (downloads != nullptr && downloads->ending()) {
      ended = true;
      return false;
    }
    write_error = write_all(temp.fd, piece);
    return write_error == 0;
  });
  // The checks run in this order because a sink that returned false makes the fetch report a
  // generic stop, which would hide the real cause.
  if (ended) return std::string(stopped_text);
  if (write_error != 0) return "cannot write the update: " + os_error_text(write_error);
  if (fetch_error) return fetch_error;
  // The fsync puts the contents on disk before the rename can make them the program file.
  if (::fsync(temp.fd) != 0) return "cannot write the update: " + os_error_text(errno);

  struct stat written{};
  if (::fstat(temp.fd, &written) != 0) return "cannot read the update: " + os_error_text(errno);
  // An empty file is refused here; mmap of length zero would fail anyway.
  if (written.st_size == 0) return std::string("the update package is empty");
  {
    // The mapping is scoped so that it is unmapped before the mode change, the close and the
    // rename. The version and the target's file name go to the check along with the bytes.
    Mapping map;
    map.size = static_cast<std::size_t>(written.st_size);
    map.data = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, temp.fd, 0);
    if (map.data == MAP_FAILED) return "cannot read the update: " + os_error_text(errno);
    if (auto refused = verify_update_signature(std::string_view(static_cast<const char*>(map.data), map.size),
                                               pubkey_setting, update.signature, update.version,
                                               target.filename().string()))
      return refused;
  }

  if (::fchmod(temp.fd, 0755) != 0) return "cannot install the update: " + os_error_text(errno);
  // The descriptor is taken out of temp, so the destructor will not close it a second time. An
  // error reported by close fails the install.
  int fd = std::exchange(temp.fd, -1);
  if (::close(fd) != 0) return "cannot install the update: " + os_error_text(errno);
  int rename_error = 0;
  // placed becomes true only on success; after a failed rename the destructor unlinks the file.
  auto place = [&] {
    if (::rename(temp.path.c_str(), target.c_str()) != 0) rename_error = errno;
    temp.placed = rename_error == 0;
  };
  if (downloads != nullptr) {
    if (!downloads->unless_ending(place)) return std::string(stopped_text);
  } else {
    place();
  }
  if (rename_error != 0) return "cannot replace the program file: " + os_error_text(rename_error);
  // The rename itself on disk; a failure here no longer undoes the install.
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

std::optional<Failure> download_and_install_to(const std::filesystem::path& target,
                                               const UpdaterSettings& settings, const Update& update,
                                               const UpdateEventFn& on_event, UpdateDownloads* downloads) {
  // "Started" is sent once the headers arrive. "Progress" is sent only after a piece has been
  // written, and empty pieces are skipped. "Finished" is sent only when the whole body arrived
  // without a stop.
  auto fetch = [&](const PackageSink& sink) -> std::optional<Failure> {
    HttpGetResult result = http_get(
        http_client(), update.url,
        [&](const HttpHead& head) {
          // contentLength is null when the response gives no length.
          Json length = head.content_length ? Json(*head.content_length) : Json(nullptr);
          on_event(Json{{"event", "Started"}, {"data", {{"contentLength", length}}}});
          return true;
        },
        [&](std::string_view piece) {
          if (piece.empty()) return true;
          if (!sink(piece)) return false;
          on_event(Json{{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
          return true;
        });
    if (result.failure) return command_failure(*result.failure);
    if (result.stopped) return Failure("the download was stopped");
    on_event(Json{{"event", "Finished"}});
    return std::nullopt;
  };
  return install_package(target, settings.pubkey, update, fetch, downloads);
}

std::optional<Failure> download_and_install(const UpdaterSettings& settings, const Update& update,
                                            const UpdateEventFn& on_event, UpdateDownloads* downloads) {
  std::string problem;
  auto executable = running_executable(problem);
  if (!executable) return problem;
  return download_and_install_to(*executable, settings, update, on_event, downloads);
}

std::optional<std::filesystem::path> running_executable(std::string& problem) {
  std::error_code error;
  // When the file the process started from has been replaced or unlinked, the kernel adds "
  // (deleted)" to this link's target.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    problem = "cannot find the program file: " + error.message();
    return std::nullopt;
  }
  // The file this process started from was replaced or removed since.
  if (path.string().ends_with(" (deleted)")) {
    problem = "the program file has changed; restart Vantorel first";
    return std::nullopt;
  }
  return path;
}

}  // namespace vantorel
