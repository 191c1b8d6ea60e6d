#include "ffmpeg/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "ffmpeg/paths.h"
#include "ffmpeg/spawn.h"
#include "common/fd.h"
#include "common/text.h"

namespace vantorel {
namespace {

constexpr size_t read_buffer_size = 8192;
constexpr size_t stdout_collect_limit = 65536;
constexpr size_t stderr_tail_lines = 15;

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

// Signals through the process descriptor so that a reused pid is never hit.
void kill_child(const ChildProcess& child) {
#ifdef SYS_pidfd_send_signal
  if (child.pidfd >= 0) {
    ::syscall(SYS_pidfd_send_signal, child.pidfd, SIGKILL, nullptr, 0);
    return;
  }
#endif
  // Without a descriptor the pid is still ours: it stays a zombie until the
  // one party holding its entry reaps it.
  ::kill(child.pid, SIGKILL);
}

// Reaps the child. Its exit status when it exited normally, else nothing.
std::optional<int> reap_child(const ChildProcess& child) {
  siginfo_t info{};
  int result;
  do {
    if (child.pidfd >= 0) {
      result = ::waitid(P_PIDFD, static_cast<id_t>(child.pidfd), &info, WEXITED);
    } else {
      result = ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED);
    }
  } while (result < 0 && errno == EINTR);
  if (result < 0 || info.si_code != CLD_EXITED) return std::nullopt;
  return info.si_status;
}

std::string read_all_as_text(int fd) {
  std::string bytes;
  char buffer[read_buffer_size];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end, or an error: keep what was read
    bytes.append(buffer, static_cast<size_t>(n));
  }
  if (!is_valid_utf8(bytes)) return std::string();
  return bytes;
}

std::string tail_lines(const std::string& text) {
  std::deque<std::string_view> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lines.size() > stderr_tail_lines) lines.pop_front();
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  std::string tail;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) tail += '\n';
    tail += lines[i];
  }
  return tail;
}

struct StdoutReader {
  const EmitFn& emit;
  const std::string& job;
  std::string collected;

  // False when the line is not UTF-8: then it is dropped and reading stops.
  bool take(std::string_view line) {
    if (!is_valid_utf8(line)) return false;
    if (collected.size() < stdout_collect_limit) {
      collected += line;
      collected += '\n';
    }
    if (emit) {
      try {
        Json payload = Json::object();
        payload["job"] = job;
        payload["line"] = std::string(line);
        emit("ffmpeg-line", payload);
      } catch (...) {
        // Delivery is best effort; the run goes on.
      }
    }
    return true;
  }

  void read_from(int fd) {
    std::string pending;
    char buffer[read_buffer_size];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (n == 0) {
        if (!pending.empty()) take(pending);
        return;
      }
      // Only the new bytes are searched, so a very long line costs linear time.
      size_t searched = pending.size();
      pending.append(buffer, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t end; (end = pending.find('\n', searched)) != std::string::npos; start = searched = end + 1) {
        std::string_view line(pending.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!take(line)) return;
      }
      pending.erase(0, start);
    }
  }
};

Answer run_job(Jobs& jobs, const EmitFn& emit, const std::string& job, const std::string& program,
               const std::string& program_path, const std::vector<std::string>& args) {
  const std::string cannot_start = "could not start " + program + ": ";
  for (size_t i = 0; i < args.size(); ++i) {
    // Refused rather than cut short at the NUL, which would run a different command.
    if (has_nul(args[i])) return Answer::failure(cannot_start + "argument " + std::to_string(i + 1) + " contains a NUL byte");
  }

  Pipe out_pipe, err_pipe;
  if (int error = make_pipe(out_pipe)) return Answer::failure(cannot_start + os_error_text(error));
  if (int error = make_pipe(err_pipe)) return Answer::failure(cannot_start + os_error_text(error));

  pid_t pid = -1;
  int spawn_error = spawn_child(program_path, args, ChildStream{ChildStream::null_device},
                                ChildStream{ChildStream::descriptor, out_pipe.write.get()},
                                ChildStream{ChildStream::descriptor, err_pipe.write.get()}, pid);
  out_pipe.write.reset();
  err_pipe.write.reset();
  if (spawn_error != 0) return Answer::failure(cannot_start + os_error_text(spawn_error));

  auto child = std::make_shared<ChildProcess>(pid, open_pidfd(pid));
  {
    std::lock_guard<std::mutex> lock(jobs.mutex);
    // A run already under this id keeps its own reference and reaps its own process.
    jobs.running[job] = child;
  }

  std::string stderr_text;
  std::thread stderr_reader;
  try {
    stderr_reader = std::thread([fd = std::move(err_pipe.read), &stderr_text] { stderr_text = read_all_as_text(fd.get()); });
  } catch (const std::system_error&) {
    std::abort();
  }

  StdoutReader reader{emit, job, {}};
  reader.read_from(out_pipe.read.get());
  out_pipe.read.reset();
  stderr_reader.join();

  bool cancelled;
  {
    std::lock_guard<std::mutex> lock(jobs.mutex);
    auto entry = jobs.running.find(job);
    if (entry != jobs.running.end() && entry->second == child) {
      jobs.running.erase(entry);
      cancelled = false;
    } else {
      // Either cancel_ffmpeg took our entry (and reaped the process), or a
      // later run under the same id replaced it; only the first is a cancel.
      cancelled = child->reaped;
    }
  }

  Json code = nullptr;
  if (!cancelled) {
    if (auto status = reap_child(*child)) code = *status;
  }

  Json result = Json::object();
  result["code"] = std::move(code);
  result["cancelled"] = cancelled;
  result["stdout"] = std::move(reader.collected);
  result["stderr_tail"] = tail_lines(stderr_text);
  return Answer::success(std::move(result));
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (pidfd >= 0) ::close(pidfd);
}

Answer run_ffmpeg(Jobs& jobs, const EmitFn& emit, const std::string& job, const std::string& program,
                  const std::vector<std::string>& args) {
  if (program != "ffmpeg" && program != "ffprobe") return Answer::failure("unknown program");
  std::filesystem::path dir;
  try {
    dir = ffmpeg_dir();
  } catch (const std::exception& e) {
    return Answer::failure(e.what());
  }
  // The installed copy wins whenever its name exists, usable or not.
  std::filesystem::path candidate = dir / program;
  struct stat info;
  std::string program_path = ::stat(candidate.c_str(), &info) == 0 ? candidate.native() : program;
  return run_job(jobs, emit, job, program, program_path, args);
}

Answer cancel_ffmpeg(Jobs& jobs, const std::string& job) {
  std::lock_guard<std::mutex> lock(jobs.mutex);
  auto entry = jobs.running.find(job);
  if (entry != jobs.running.end()) {
    std::shared_ptr<ChildProcess> child = std::move(entry->second);
    jobs.running.erase(entry);
    kill_child(*child);
    reap_child(*child);
    child->reaped = true;
  }
  return Answer::success(nullptr);
}

}  // namespace vantorel
