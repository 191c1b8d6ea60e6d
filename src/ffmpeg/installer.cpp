#include "ffmpeg/installer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "build_config.h"
#include "ffmpeg/archive.h"
#include "ffmpeg/paths.h"
#include "ffmpeg/status.h"
#include "common/fd.h"
#include "common/lazy_library.h"
#include "common/platform.h"
#include "common/text.h"

namespace vantorel {
namespace fs = std::filesystem;

namespace {

// At most one "download" event per this many bytes, plus the first piece's,
// one at least every second while bytes arrive, and the one at the end: a
// slow download shows that it moves from its first bytes on.
constexpr std::uint64_t progress_step = 512 * 1024;
constexpr auto progress_interval = std::chrono::seconds(1);

int create_for_writing(const fs::path& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }

// libcrypto, opened at the first download: the window's start does not need it.
struct Libcrypto {
  decltype(&::EVP_MD_CTX_new) md_ctx_new;
  decltype(&::EVP_MD_CTX_free) md_ctx_free;
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_DigestInit_ex) digest_init;
  decltype(&::EVP_DigestUpdate) digest_update;
  decltype(&::EVP_DigestFinal_ex) digest_final;
};

const Libcrypto& libcrypto() {
  static const Libcrypto api = [] {
    constexpr const char* soname = VANTOREL_LIBCRYPTO_SONAME;
    void* library = lazy_library(soname);
    return Libcrypto{
        VANTOREL_LAZY(library, soname, EVP_MD_CTX_new),    VANTOREL_LAZY(library, soname, EVP_MD_CTX_free),
        VANTOREL_LAZY(library, soname, EVP_sha256),        VANTOREL_LAZY(library, soname, EVP_DigestInit_ex),
        VANTOREL_LAZY(library, soname, EVP_DigestUpdate),  VANTOREL_LAZY(library, soname, EVP_DigestFinal_ex),
    };
  }();
  return api;
}

struct Sha256 {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { libcrypto().md_ctx_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context{libcrypto().md_ctx_new()};

  Sha256() {
    // Without a digest context nothing can be checked; that is not a state to go on from.
    if (!context || libcrypto().digest_init(context.get(), libcrypto().sha256(), nullptr) != 1) std::abort();
  }
  void update(std::string_view piece) {
    if (libcrypto().digest_update(context.get(), piece.data(), piece.size()) != 1) std::abort();
  }
  std::string lower_hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (libcrypto().digest_final(context.get(), digest.data(), &size) != 1) std::abort();
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
      text.push_back(digits[digest[i] >> 4]);
      text.push_back(digits[digest[i] & 0x0f]);
    }
    return text;
  }
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only letter case is forgiven; spaces or a prefix make the digests differ.
bool same_digest(std::string_view ours, std::string_view theirs) {
  if (ours.size() != theirs.size()) return false;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (ascii_lower(ours[i]) != ascii_lower(theirs[i])) return false;
  }
  return true;
}

// Streams one archive into `file`, digesting each piece as it passes; the
// whole archive is never in memory. The file is only created once the
// server has answered with a status that is not an error.
std::optional<Failure> download_archive(const HttpClient& client, const Archive& archive, const fs::path& file,
                                        const EmitFn& emit, std::uint64_t& allowance) {
  UniqueFd out;
  Sha256 digest;
  std::optional<Failure> own_error;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  std::uint64_t reported = 0;
  auto reported_at = std::chrono::steady_clock::now();

  auto ensure_open = [&] {
    if (out) return true;
    out.reset(create_for_writing(file));
    if (!out) own_error = os_error_text(errno);
    return out.valid();
  };
  auto on_head = [&](const HttpHead& head) {
    total = head.content_length.value_or(0);
    return ensure_open();
  };
  auto on_chunk = [&](std::string_view piece) {
    if (!ensure_open()) return false;
    if (piece.size() > allowance) {
      own_error = Failure(ErrorKind::too_large, download_too_large_text);
      return false;
    }
    allowance -= piece.size();
    digest.update(piece);
    if (int error = write_all(out.get(), piece)) {
      own_error = os_error_text(error);
      return false;
    }
    received += piece.size();
    auto now = std::chrono::steady_clock::now();
    if (reported == 0 || received - reported > progress_step || received == total ||
        now - reported_at >= progress_interval) {
      reported = received;
      reported_at = now;
      emit_install_progress(emit, received, total, "download");
    }
    return true;
  };

  HttpGetResult result = http_get(client, archive.url, on_head, on_chunk);
  if (result.stopped) return own_error.value_or(Failure("the download was stopped"));
  if (result.failure) return command_failure(*result.failure);
  if (!ensure_open()) return own_error;  // an empty body: the file still has to exist
  if (!same_digest(digest.lower_hex(), archive.sha256))
    return Failure(ErrorKind::checksum, "checksum mismatch for " + archive.url);
  if (int error = out.close()) return os_error_text(error);
  return std::nullopt;
}

// The extraction counts entries; two entries for one name would hide a
// missing other one, so every name must have been written itself. The
// names that were not, joined with ", "; empty when none is missing.
std::string files_not_written(const ArchiveFiles& files, const ExtractResult& result) {
  std::string missing;
  for (const auto& [name, wanted] : files) {
    auto found = result.written.find(name);
    if (found != result.written.end() && found->second > 0) continue;
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  return missing;
}

std::optional<Failure> unpack_archive(const fs::path& file, const Archive& archive, const fs::path& staging,
                                      std::uint64_t& allowance) {
  bool is_zip = url_names_zip(archive.url);
  WriteLimit limit = install_write_limit();
  limit.total = allowance;
  ExtractResult result = extract_archive(file, is_zip, archive.files, staging, limit);
  allowance -= std::min(allowance, result.bytes_written);
  if (result.error && *result.error == archive_too_large_text) return Failure(ErrorKind::too_large, *result.error);
  if (result.error && *result.error != missing_files_text) return Failure(*result.error);
  std::string missing = files_not_written(archive.files, result);
  if (!missing.empty()) return Failure(ErrorKind::missing_files, "the FFmpeg archive did not contain " + missing, missing);
  if (!result.error) return std::nullopt;
  // Too few entries, yet none of the names missing: not a build made for this program.
  return Failure(ErrorKind::does_not_run, *result.error);
}

std::optional<Failure> write_version_file(const fs::path& path, const std::string& version) {
  UniqueFd out(create_for_writing(path));
  if (!out) return os_error_text(errno);
  if (int error = write_all(out.get(), version)) return os_error_text(error);
  if (int error = out.close()) return os_error_text(error);
  return std::nullopt;
}

// Where a swap puts the engine it replaces until the new one stands.
fs::path set_aside_path(const fs::path& engine_dir) { return fs::path(engine_dir.native() + ".old"); }

bool is_missing(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

std::optional<Failure> rename_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return os_error_text(errno);
  return std::nullopt;
}

}  // namespace

WriteLimit install_write_limit() {
  WriteLimit limit;
  if constexpr (config::test_build) {
    if (const char* text = std::getenv("VANTOREL_TEST_INSTALL_LIMIT_BYTES"); text && *text) {
      std::uint64_t bytes = std::strtoull(text, nullptr, 10);
      if (bytes > 0) limit = WriteLimit{std::min(limit.per_entry, bytes), std::min(limit.total, bytes)};
    }
  }
  return limit;
}

fs::path staging_dir_for(const fs::path& engine_dir) { return fs::path(engine_dir.native() + ".download"); }

fs::path install_lock_path(const fs::path& engine_dir) { return fs::path(engine_dir.native() + ".lock"); }

std::optional<Failure> take_install_lock(const fs::path& engine_dir, UniqueFd& held) {
  std::error_code error;
  fs::create_directories(engine_dir.parent_path(), error);
  if (error) return os_error_text(error.value());
  UniqueFd lock(::open(install_lock_path(engine_dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!lock) return os_error_text(errno);
  // flock, not fcntl locks: those belong to the process, so two installs of
  // one process would not exclude each other, and any close of the file by
  // the process would drop them.
  int result = 0;
  do {
    result = ::flock(lock.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return errno == EWOULDBLOCK ? Failure(ErrorKind::locked, install_locked_text) : Failure(os_error_text(errno));
  held = std::move(lock);
  return std::nullopt;
}

void clear_abandoned_install() {
  fs::path engine;
  try {
    engine = ffmpeg_dir();
  } catch (const std::exception&) {
    return;  // no data directory: nothing was ever installed
  }
  fs::path staging = staging_dir_for(engine);
  fs::path aside = set_aside_path(engine);
  if (is_missing(staging) && is_missing(aside)) return;
  UniqueFd lock;
  if (take_install_lock(engine, lock)) return;  // another instance is installing into them right now
  std::error_code ignored;
  fs::remove_all(staging, ignored);
  if (is_missing(aside)) return;
  // Cut off between moving the old engine aside and putting the new one in
  // its place: the old one is still a working engine.
  if (is_missing(engine) && !rename_path(aside, engine)) return;
  fs::remove_all(aside, ignored);
}

bool url_names_zip(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  return path.ends_with(".zip");
}

ManifestFetch fetch_manifest(const HttpClient& client) {
  std::string url = server_origin() + "/ffmpeg-manifest.json";
  std::string body;
  bool too_large = false;
  HttpGetResult result = http_get(client, url, nullptr, [&](std::string_view piece) {
    if (body.size() + piece.size() > engine_manifest_limit) {
      too_large = true;
      return false;
    }
    body.append(piece);
    return true;
  });
  if (too_large) return ManifestFetch{std::nullopt, Failure(ErrorKind::http, manifest_too_large_text)};
  if (result.failure) {
    switch (result.failure->kind) {
      case HttpErrorKind::body:
      case HttpErrorKind::decode:
      // A stall or a plain-http address is not being offline; each has a message of its own.
      case HttpErrorKind::stalled:
      case HttpErrorKind::too_slow:
      case HttpErrorKind::cancelled:
      case HttpErrorKind::insecure:
        return ManifestFetch{std::nullopt, command_failure(*result.failure)};
      default:
        // No manifest, whatever the server said: to the user the server is out of reach.
        return ManifestFetch{std::nullopt, Failure(ErrorKind::network, "offline: " + result.failure->text)};
    }
  }
  auto manifest = parse_engine_manifest(body);
  if (!manifest) return ManifestFetch{std::nullopt, Failure(ErrorKind::http, "error decoding response body")};
  return ManifestFetch{std::move(manifest)};
}

Answer ffmpeg_latest() {
  ManifestFetch fetched = fetch_manifest(http_client());
  if (!fetched.manifest) return Answer::failure(fetched.failure);
  return Answer::success(fetched.manifest->version);
}

void emit_install_progress(const EmitFn& emit, std::uint64_t received, std::uint64_t total, const char* step) {
  if (!emit) return;
  try {
    emit("ffmpeg-install", Json{{"received", received}, {"total", total}, {"step", step}});
  } catch (...) {
    // Nobody listening, or the page is gone: the install goes on all the same.
  }
}

std::optional<Failure> replace_directory(const fs::path& fresh, const fs::path& target, bool allow_exchange) {
  // What a swap cut short by the end of the process left beside the target.
  fs::path aside = set_aside_path(target);
  std::error_code ignored;
  fs::remove_all(aside, ignored);

  if (allow_exchange) {
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      fs::remove_all(fresh, ignored);  // now the old one
      return std::nullopt;
    }
    // Other errors (no exchange on this file system, say) go the long way, which is just as safe.
    if (errno == ENOENT && is_missing(fresh)) return os_error_text(ENOENT);
  }
  if (is_missing(target)) return rename_path(fresh, target);

  if (auto error = rename_path(target, aside)) return error;
  if (auto error = rename_path(fresh, target)) {
    rename_path(aside, target);
    return error;
  }
  fs::remove_all(aside, ignored);
  return std::nullopt;
}

Answer install_ffmpeg(EngineInstall& install, const EmitFn& emit) {
  std::unique_lock<std::mutex> guard(install.running, std::try_to_lock);
  if (!guard.owns_lock()) return Answer::failure(install_busy_text);

  HttpClient client = http_client();
  client.cancel = &install.cancel;
  ManifestFetch fetched = fetch_manifest(client);
  if (!fetched.manifest) return Answer::failure(fetched.failure);
  const Manifest& manifest = *fetched.manifest;

  std::string key = platform_key;
  auto platform = manifest.platforms.find(key);
  if (platform == manifest.platforms.end()) return Answer::failure(ErrorKind::no_build, "no FFmpeg build for " + key);

  fs::path engine;
  try {
    engine = ffmpeg_dir();
  } catch (const std::exception& e) {
    return Answer::failure(e.what());
  }
  fs::path staging = staging_dir_for(engine);

  // Held until the install is over, the staging directory removed or swapped
  // in: declared before the remover below, so it is released after it.
  UniqueFd install_lock;
  if (auto refused = take_install_lock(engine, install_lock)) return Answer::failure(*refused);

  std::error_code error;
  fs::remove_all(staging, error);  // usually absent; leftovers of an install the process did not outlive otherwise
  error.clear();
  // A failed install takes its half-filled staging directory with it; after
  // a success the directory has become the engine directory and is gone.
  struct RemoveWhenDone {
    const fs::path& dir;
    ~RemoveWhenDone() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } remove_staging{staging};
  fs::create_directories(staging, error);
  if (error) return Answer::failure(os_error_text(error.value()));

  const std::vector<Archive>& archives = platform->second;
  std::uint64_t allowance = install_write_limit().total;
  for (std::size_t i = 0; i < archives.size(); ++i) {
    fs::path file = staging / ("archive-" + std::to_string(i));
    if (auto failed = download_archive(client, archives[i], file, emit, allowance)) return Answer::failure(*failed);
    emit_install_progress(emit, 0, 0, "extract");
    if (auto failed = unpack_archive(file, archives[i], staging, allowance)) return Answer::failure(*failed);
    fs::remove(file, error);
  }

  for (const char* program : {"ffmpeg", "ffprobe"}) {
    fs::path path = staging / program;
    if (::chmod(path.c_str(), 0755) != 0) return Answer::failure(os_error_text(errno));
    if (!runs_ok(path))
      return Answer::failure(ErrorKind::does_not_run, std::string(program) + " was downloaded but does not run on this computer");
  }

  if (auto failed = write_version_file(staging / "version", manifest.version)) return Answer::failure(*failed);
  if (auto failed = replace_directory(staging, engine)) return Answer::failure(*failed);
  return Answer::success(manifest.version);
}

}  // namespace vantorel
