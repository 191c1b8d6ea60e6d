#include "lib/kept_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <optional>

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
  std::string temp = (dir / ("." + key + ".json.XXXXXX")).string();
  UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out) return Answer::failure(os_error_text(errno));
  int failed = write_all(out.get(), value);
  if (!failed && ::fsync(out.get()) != 0) failed = errno;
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
