#include "ffmpeg/metadata.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/fd.h"
#include "common/text.h"
#include "ffmpeg/photo_metadata_module.h"

// The module's bytes, built into this executable (photo_metadata_embed.cpp).
extern "C" const unsigned char vantorel_photo_metadata_module_start[];
extern "C" const unsigned char vantorel_photo_metadata_module_end[];

namespace vantorel {
namespace {

// The whole of a file from its descriptor; false on a read error.
bool read_whole(int fd, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

// 0, or the errno value of the first write that failed.
int write_whole(int fd, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 ? 0 : errno;
}

// exiv2 is a C++ library with a class interface, which dlsym cannot take
// apart; the code that uses it is a small module of this program's own,
// carried inside the executable and opened from memory at the first photo,
// so that exiv2 and its libraries are not mapped before then.
using RewriteFn = decltype(&vantorel_rewrite_photo_metadata);
struct PhotoMetadataModule {
  RewriteFn rewrite = nullptr;
  std::string problem;  // why it could not be opened, when `rewrite` is null
};

PhotoMetadataModule open_photo_metadata_module() {
  UniqueFd fd(::memfd_create("vantorel-photo-metadata", MFD_CLOEXEC));
  if (!fd) return {nullptr, os_error_text(errno)};
  std::string_view bytes(reinterpret_cast<const char*>(vantorel_photo_metadata_module_start),
                         static_cast<std::size_t>(vantorel_photo_metadata_module_end -
                                                  vantorel_photo_metadata_module_start));
  if (int error = write_all(fd.get(), bytes)) return {nullptr, os_error_text(error)};
  std::string path = "/proc/self/fd/" + std::to_string(fd.get());
  // Never closed: its code stays mapped for the life of the process.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto loader_error = [] {
    const char* text = dlerror();
    return std::string(text ? text : "unknown error");
  };
  if (!module) return {nullptr, loader_error()};
  void* found = ::dlsym(module, "vantorel_rewrite_photo_metadata");
  if (!found) return {nullptr, loader_error()};
  return {reinterpret_cast<RewriteFn>(found), {}};
}

// Opened once; a module that cannot be opened (exiv2 missing on this
// computer) fails each photo's copy with its reason instead of the program.
const PhotoMetadataModule& photo_metadata_module() {
  static const PhotoMetadataModule module = open_photo_metadata_module();
  return module;
}

Answer copied(bool copied, std::uint64_t size) {
  Json value = Json::object();
  value["copied"] = copied;
  value["size"] = size;
  return Answer::success(std::move(value));
}

}  // namespace

Answer copy_metadata(Outputs& outputs, const std::string& source, const std::string& output) {
  const std::string cannot_write = "could not write the photo's metadata: ";
  if (has_nul(source)) return Answer::failure("invalid path: must not contain a NUL byte");
  UniqueFd fd = open_finished_output(outputs, output);
  if (!fd) return Answer::failure("not a finished output of this window");
  std::string written;
  if (!read_whole(fd.get(), written)) return Answer::failure(cannot_write + os_error_text(errno));

  const PhotoMetadataModule& module = photo_metadata_module();
  if (!module.rewrite) return Answer::failure(cannot_write + "the photo metadata module could not be opened: " + module.problem);
  PhotoRewrite result;
  int outcome =
      module.rewrite(source.c_str(), reinterpret_cast<const unsigned char*>(written.data()), written.size(), &result);
  std::string rewritten;
  if (result.bytes) rewritten.assign(reinterpret_cast<const char*>(result.bytes), result.size);
  std::string reason = result.error ? result.error : "";
  std::free(result.bytes);
  std::free(result.error);
  if (outcome == photo_rewrite_nothing) return copied(false, written.size());
  if (outcome != photo_rewrite_done) return Answer::failure(cannot_write + reason);

  if (int error = write_whole(fd.get(), rewritten)) {
    // The picture as the engine wrote it is put back: it is still the picture asked for.
    write_whole(fd.get(), written);
    return Answer::failure(cannot_write + os_error_text(error));
  }
  return copied(true, rewritten.size());
}

}  // namespace vantorel
