// Stands in for ffmpeg/ffprobe in the runner tests. Its arguments are steps,
// done in order:
//   out BYTES | err BYTES    write BYTES to stdout / stderr
//   outhex HEX               write the bytes spelled in hex to stdout (NUL included)
//   lines N | errlines N     write N lines "%09d\n" to stdout / stderr
//   wait-file PATH           sleep until PATH exists
//   sleep SECONDS
//   report                   describe descriptors, SIGPIPE and the signal mask on stdout
//   hold-stdout PATH         leave a child of ours holding stdout open until PATH exists
//   signal N                 raise signal N
//   exit N
// "-version" alone exits 0, as the real programs do.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

void write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::exit(120);
    done += static_cast<size_t>(n);
  }
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string numbered_lines(long count) {
  std::string text;
  char line[32];
  for (long i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "%09ld\n", i);
    text += line;
  }
  return text;
}

void report() {
  std::string text;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) std::exit(121);
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd == ::dirfd(dir)) continue;
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    target[n < 0 ? 0 : n] = '\0';
    std::string kind = std::strncmp(target, "pipe:", 5) == 0 ? "pipe" : target;
    text += "fd " + std::to_string(fd) + " " + kind + "\n";
  }
  ::closedir(dir);
  struct sigaction action;
  ::sigaction(SIGPIPE, nullptr, &action);
  text += std::string("sigpipe ") + (action.sa_handler == SIG_DFL ? "default" : "not-default") + "\n";
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  bool any_blocked = false;
  for (int s = 1; s < NSIG; ++s) any_blocked = any_blocked || sigismember(&mask, s) == 1;
  text += std::string("blocked ") + (any_blocked ? "some" : "none") + "\n";
  write_all(1, text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "-version") == 0) return 0;
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (step == "report") {
      report();
      continue;
    }
    ++i;
    if (step == "out") {
      write_all(1, value);
    } else if (step == "outhex") {
      write_all(1, from_hex(value));
    } else if (step == "err") {
      write_all(2, value);
    } else if (step == "lines") {
      write_all(1, numbered_lines(std::atol(value.c_str())));
    } else if (step == "errlines") {
      write_all(2, numbered_lines(std::atol(value.c_str())));
    } else if (step == "wait-file") {
      while (::access(value.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else if (step == "sleep") {
      std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(value.c_str())));
    } else if (step == "err-file") {
      std::ifstream in(value, std::ios::binary);
      write_all(2, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    } else if (step == "hold-stdout") {
      // A helper that has left the engine's process group: ending the group
      // does not end it, and it holds the pipes until the file appears.
      pid_t helper = ::fork();
      if (helper == 0) {
        ::setsid();
        while (::access(value.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::_exit(0);
      }
      // The steps after this one (a line the test waits for) come only once the
      // helper has left the group: a stop before then would end it too.
      while (helper > 0 && ::getsid(helper) != helper) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (step == "signal") {
      ::signal(std::atoi(value.c_str()), SIG_DFL);
      ::raise(std::atoi(value.c_str()));
    } else if (step == "exit") {
      return std::atoi(value.c_str());
    } else {
      return 122;
    }
  }
  return 0;
}
