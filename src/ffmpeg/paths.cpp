/*
 * Finds the application's data folder: XDG_DATA_HOME when set and not empty, else the home
 * folder's .local/share, with the home taken from HOME or else from the password entry of the real
 * user id. The identifier, then "ffmpeg", are joined onto it.
 */
#include "ffmpeg/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "build_config.h"

namespace vantorel {
namespace {

std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  // No HOME: fall back to the password database, as shells do.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // With no size limit given (zero or below), 16384 bytes are used.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A failed lookup, a missing entry or an empty home folder all reach the throw below.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return found->pw_dir;
  }
  throw std::runtime_error("could not determine the home directory");
}

std::filesystem::path user_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && *xdg != '\0') return xdg;
  return std::filesystem::path(home_dir()) / ".local" / "share";
}

}  // namespace

std::filesystem::path app_data_dir() { return user_data_dir() / config::identifier; }

std::filesystem::path ffmpeg_dir() { return app_data_dir() / "ffmpeg"; }

}  // namespace vantorel
