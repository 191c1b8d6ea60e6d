#include "ffmpeg/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>

extern char** environ;

namespace vantorel {
namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
  posix_spawnattr_t attr;
  Attributes() { posix_spawnattr_init(&attr); }
  ~Attributes() { posix_spawnattr_destroy(&attr); }
};

int connect(posix_spawn_file_actions_t& actions, const ChildStream& stream, int target, int open_flags) {
  switch (stream.kind) {
    case ChildStream::inherit:
      return 0;
    case ChildStream::null_device:
      return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", open_flags, 0);
    case ChildStream::descriptor:
      return posix_spawn_file_actions_adddup2(&actions, stream.fd, target);
  }
  return EINVAL;
}

}  // namespace

int spawn_child(const std::string& program, const std::vector<std::string>& args, ChildStream in,
                ChildStream out, ChildStream err, pid_t& pid) {
  FileActions files;
  if (int e = connect(files.actions, in, 0, O_RDONLY)) return e;
  if (int e = connect(files.actions, out, 1, O_WRONLY)) return e;
  if (int e = connect(files.actions, err, 2, O_WRONLY)) return e;
  // Descriptors opened elsewhere in the process without close-on-exec (by
  // libraries, or by another run's spawn racing this one) must not reach the child.
  if (int e = posix_spawn_file_actions_addclosefrom_np(&files.actions, 3)) return e;

  Attributes attributes;
  // We ignore SIGPIPE ourselves; the engine must still die on a closed pipe.
  // The calling thread may block signals that the child should receive.
  sigset_t to_default;
  sigemptyset(&to_default);
  sigaddset(&to_default, SIGPIPE);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  if (int e = posix_spawnattr_setsigdefault(&attributes.attr, &to_default)) return e;
  if (int e = posix_spawnattr_setsigmask(&attributes.attr, &empty_mask)) return e;
  if (int e = posix_spawnattr_setflags(&attributes.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)) return e;

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  return posix_spawnp(&pid, program.c_str(), &files.actions, &attributes.attr, argv.data(), environ);
}

}  // namespace vantorel
