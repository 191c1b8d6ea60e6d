/*
 * Implements the descriptor owner's closing, and the pipe and write loops declared beside it; each
 * reports failure as an errno value and success as 0.
 */
#include "common/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vantorel {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  int result = ::close(release());
  // release() empties the owner before ::close runs, so a failed close never leaves the descriptor
  // to be closed a second time by reset or the destructor.
  return result != 0 && errno != EINTR ? errno : 0;
}

int make_pipe(Pipe& out) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  out.read.reset(ends[0]);
  out.write.reset(ends[1]);
  return 0;
}

int write_all(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace vantorel
