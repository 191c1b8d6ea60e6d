#pragma once
// File descriptors: one owner type, and the system calls the program loops
// over. Errors are errno values: 0 for success.
#include <cstddef>
#include <string_view>
#include <utility>

namespace vantorel {

// Owns one descriptor and closes it once, when it goes or is reset.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor, if any, and holds `fd` instead.
  void reset(int fd = -1);
  // Closes now and reports how that went; an EINTR from close counts as
  // closed (Linux has released the descriptor either way).
  int close();

 private:
  int fd_ = -1;
};

// The two ends of a pipe, both close-on-exec.
struct Pipe {
  UniqueFd read, write;
};
// 0 and a pipe in `out`, else the errno value.
int make_pipe(Pipe& out);

// Writes all of `bytes`, going on after short writes and EINTR.
int write_all(int fd, std::string_view bytes);

}  // namespace vantorel
