#include "ffmpeg/spawn.h"

#include <fcntl.h>
#include <sched.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "common/fd.h"

extern char** environ;

namespace vantorel {
namespace {

// glibc's search path when PATH is not set at all.
constexpr const char* default_search_path = "/bin:/usr/bin";

// The files that the name stands for, in the order execvp would try them.
std::vector<std::string> exec_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : default_search_path;
  std::vector<std::string> candidates;
  for (;;) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry is the working folder.
    candidates.push_back(dir.empty() ? program : std::string(dir) + "/" + program);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return candidates;
}

// Blocks every signal on the calling thread while it lives, so that no handler
// of ours runs in the child before its exec.
struct AllSignalsBlocked {
  sigset_t saved;
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
  }
  ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
};

// What the child does between its start and the exec. It runs in our memory
// (see spawn_child) while our other threads go on: system calls only, no
// memory allocation, no locks, and nothing written but `error`.
struct ChildSetup {
  pid_t parent;
  int stream_fd[3];  // the descriptor that becomes 0, 1, 2, or -1 to keep ours
  char* const* argv;
  const std::vector<std::string>* candidates;
  // the errno when nothing could be started; read once the child has gone
  volatile int error = 0;

  [[noreturn]] void fail(int cause) {
    error = cause;
    ::_exit(127);
  }

  [[noreturn]] void run() {
    // Killed with the thread that started us; a parent that died before this
    // line cannot send it, so that case is caught here.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != parent) ::_exit(127);
    // A group of its own, led by the engine: whatever it starts (a wrapper's
    // engine, a helper that keeps our pipes) is ended with it.
    if (::setpgid(0, 0) != 0) fail(errno);

    for (int target = 0; target < 3; ++target) {
      int source = stream_fd[target];
      if (source < 0) continue;
      if (source == target) {
        if (::fcntl(target, F_SETFD, 0) != 0) fail(errno);
      } else if (::dup2(source, target) < 0) {
        fail(errno);
      }
    }
    // Descriptors opened elsewhere in the process without close-on-exec (by
    // libraries, or by another run's spawn racing this one) must not reach the child.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
      rlimit limit{};
      int highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                        ? static_cast<int>(limit.rlim_cur)
                        : 65536;
      for (int fd = 3; fd < highest; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }

    // Our handlers are not the engine's, and SIGPIPE, which we ignore, must
    // end an engine that writes to a closed pipe. Exec resets handled signals
    // by itself; resetting them now keeps a signal that arrives before the
    // exec from running our handler in the child.
    for (int signal = 1; signal < NSIG; ++signal) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) != 0) continue;
      bool ignored = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
      bool defaulted = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
      if (defaulted || (ignored && signal != SIGPIPE)) continue;
      struct sigaction to_default {};
      to_default.sa_handler = SIG_DFL;
      ::sigaction(signal, &to_default, nullptr);
    }
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);

    // As execvp: a file that exists but cannot be run is reported over a later
    // name that does not exist.
    int error = ENOENT;
    bool denied = false;
    for (const std::string& candidate : *candidates) {
      ::execve(candidate.c_str(), argv, environ);
      error = errno;
      if (error == EACCES) {
        denied = true;
        continue;
      }
      if (error == ENOENT || error == ENOTDIR || error == ESTALE || error == ENODEV || error == ETIMEDOUT) continue;
      break;
    }
    fail(denied && (error == ENOENT || error == ENOTDIR) ? EACCES : error);
  }
};

int run_child(void* setup) { static_cast<ChildSetup*>(setup)->run(); }

// The child's own stack until its exec: the setup's few frames, the lazy
// binding of a first call and the exec itself.
constexpr size_t child_stack_size = 64 * 1024;

}  // namespace

int spawn_child(const std::string& program, const std::vector<std::string>& args, ChildStream in,
                ChildStream out, ChildStream err, pid_t& pid) {
  // Everything the child needs is made here, before it starts.
  std::vector<std::string> candidates = exec_candidates(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  UniqueFd null_read, null_write;
  ChildSetup setup{::getpid(), {-1, -1, -1}, argv.data(), &candidates};
  const ChildStream* streams[3] = {&in, &out, &err};
  for (int target = 0; target < 3; ++target) {
    const ChildStream& stream = *streams[target];
    if (stream.kind == ChildStream::descriptor) {
      setup.stream_fd[target] = stream.fd;
    } else if (stream.kind == ChildStream::null_device) {
      UniqueFd& null_fd = target == 0 ? null_read : null_write;
      if (!null_fd) null_fd.reset(::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
      if (!null_fd) return errno;
      setup.stream_fd[target] = null_fd.get();
    }
  }

  // The child shares our memory and this thread waits until it has exec'd or
  // failed (CLONE_VM | CLONE_VFORK), as posix_spawn does. A fork would copy the
  // page tables of this large process and make every page we write afterwards
  // fault once more, a cost paid at every engine run.
  std::unique_ptr<char[]> stack(new char[child_stack_size]);
  pid_t child;
  {
    AllSignalsBlocked quiet;
    // the stack grows down from its 16-byte aligned top
    auto top = reinterpret_cast<uintptr_t>(stack.get() + child_stack_size) & ~uintptr_t{15};
    child = ::clone(run_child, reinterpret_cast<void*>(top), CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
  }
  if (child < 0) return errno;
  if (setup.error != 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return setup.error;
  }
  pid = child;
  return 0;
}

void kill_group(pid_t leader) {
  if (leader > 0) ::kill(-leader, SIGKILL);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this == &other) return *this;
  let_go();
  pid = std::exchange(other.pid, -1);
  pidfd = std::move(other.pidfd);
  out = std::move(other.out);
  err = std::move(other.err);
  ended = std::exchange(other.ended, false);
  reaped = std::exchange(other.reaped, false);
  return *this;
}

ChildProcess::~ChildProcess() { let_go(); }

void ChildProcess::let_go() {
  out.reset();
  err.reset();
  if (pid > 0 && !reaped) {
    end();
    siginfo_t info{};
    reap(info);
  }
  pid = -1;
  ended = reaped = false;
}

void ChildProcess::kill() const {
  if (pid <= 0 || ended) return;
#ifdef SYS_pidfd_send_signal
  if (pidfd) ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
#endif
  kill_group(pid);
}

bool ChildProcess::wait(siginfo_t& info, int flags) const {
  if (pid <= 0 || reaped) return false;
  int result;
  do {
    info = siginfo_t{};
    result = pidfd ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | flags)
                   : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | flags);
  } while (result < 0 && errno == EINTR);
  // With WNOHANG a child still running answers 0 with no pid in `info`.
  return result == 0 && info.si_pid != 0;
}

void ChildProcess::end() {
  // Its group's id is still its own: it is not reaped yet.
  if (pid > 0 && !ended && !reaped) kill_group(pid);
  ended = true;
}

bool ChildProcess::reap(siginfo_t& info) {
  bool waited = wait(info, 0);
  if (pid > 0) reaped = true;
  pidfd.reset();
  return waited;
}

int start_child(ChildProcess& child, const std::string& program, const std::vector<std::string>& args,
                ChildOutput out, ChildOutput err) {
  Pipe out_pipe, err_pipe;
  if (out.kind == ChildOutput::piped)
    if (int error = make_pipe(out_pipe)) return error;
  if (err.kind == ChildOutput::piped)
    if (int error = make_pipe(err_pipe)) return error;
  auto stream = [](ChildOutput output, const Pipe& pipe) {
    return output.kind == ChildOutput::piped ? ChildStream{ChildStream::descriptor, pipe.write.get()}
                                             : ChildStream{ChildStream::null_device};
  };
  pid_t pid = -1;
  int error = spawn_child(program, args, ChildStream{ChildStream::null_device}, stream(out, out_pipe),
                          stream(err, err_pipe), pid);
  if (error != 0) return error;
  ChildProcess started;
  started.pid = pid;
  started.pidfd.reset(open_pidfd(pid));
  started.out = std::move(out_pipe.read);
  started.err = std::move(err_pipe.read);
  child = std::move(started);
  return 0;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace vantorel
