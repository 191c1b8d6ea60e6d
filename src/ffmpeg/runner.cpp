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

// Under Jobs::mutex. Signals through the process descriptor, so that a reused
// pid is never hit; without one, the pid is still ours until the run's thread
// has seen the process end, and no signal is sent after that.
void kill_run(const EngineRun& run) {
  if (run.pid <= 0 || run.exited) return;
#ifdef SYS_pidfd_send_signal
  if (run.pidfd >= 0) {
    ::syscall(SYS_pidfd_send_signal, run.pidfd, SIGKILL, nullptr, 0);
    return;
  }
#endif
  ::kill(run.pid, SIGKILL);
}

// Waits for the process to end. With WNOWAIT in `flags` it stays a zombie, so
// that its pid cannot be reused before the real reap.
int wait_child(pid_t pid, int pidfd, siginfo_t& info, int flags) {
  int result;
  do {
    info = siginfo_t{};
    if (pidfd >= 0) {
      result = ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | flags);
    } else {
      result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | flags);
    }
  } while (result < 0 && errno == EINTR);
  return result;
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
  // A Latin-1 tag or file name in one line must not cost the rest, the cause
  // of a failed write among it.
  return lossy_utf8(bytes);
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

Answer cancelled_before_start() {
  Json result = Json::object();
  result["code"] = nullptr;
  result["cancelled"] = true;
  result["stdout"] = "";
  result["stderr_tail"] = "";
  result["write_error"] = nullptr;
  return Answer::success(std::move(result));
}

// Takes the run out of `Jobs` when it goes, on every path of run_ffmpeg; a
// run that end_all_runs has already let go of leaves the id alone.
struct RunEntry {
  Jobs& jobs;
  const std::shared_ptr<EngineRun>& run;
  ~RunEntry() {
    std::lock_guard<std::mutex> lock(jobs.mutex);
    auto entry = jobs.running.find(run->job);
    if (entry != jobs.running.end() && entry->second == run) jobs.running.erase(entry);
  }
};

Answer run_job(Jobs& jobs, const EmitFn& emit, EngineRun& run, const std::string& program,
               const std::string& program_path, const std::vector<std::string>& args) {
  const std::string cannot_start = "could not start " + program + ": ";
  for (size_t i = 0; i < args.size(); ++i) {
    // Refused rather than cut short at the NUL, which would run a different command.
    if (has_nul(args[i])) return Answer::failure(cannot_start + "argument " + std::to_string(i + 1) + " contains a NUL byte");
  }

  {
    std::lock_guard<std::mutex> lock(jobs.mutex);
    if (run.stopped) return cancelled_before_start();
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

  {
    std::lock_guard<std::mutex> lock(jobs.mutex);
    run.pid = pid;
    run.pidfd = open_pidfd(pid);
    run.program = program;
    run.args = args;
    // Stopped while it was being started: it ends at once, and its pipes with it.
    if (run.stopped) kill_run(run);
  }

  std::string stderr_text;
  std::thread stderr_reader;
  try {
    stderr_reader = std::thread([fd = std::move(err_pipe.read), &stderr_text] { stderr_text = read_all_as_text(fd.get()); });
  } catch (const std::system_error&) {
    std::abort();
  }

  StdoutReader reader{emit, run.job, {}};
  reader.read_from(out_pipe.read.get());
  out_pipe.read.reset();
  stderr_reader.join();

  // Waited for outside the lock, and left a zombie until it is marked ended,
  // so that a cancel meanwhile signals our process and nothing else.
  siginfo_t info{};
  bool waited = wait_child(pid, run.pidfd, info, WNOWAIT) == 0;
  bool cancelled;
  {
    std::lock_guard<std::mutex> lock(jobs.mutex);
    run.exited = true;
    cancelled = run.stopped;
  }
  if (waited) wait_child(pid, run.pidfd, info, 0);

  Json code = nullptr;
  if (!cancelled && waited && info.si_code == CLD_EXITED) code = info.si_status;

  Json result = Json::object();
  result["code"] = std::move(code);
  result["cancelled"] = cancelled;
  result["stdout"] = std::move(reader.collected);
  result["stderr_tail"] = tail_lines(stderr_text);
  std::string write_error = output_write_error(stderr_text);
  result["write_error"] = write_error.empty() ? Json(nullptr) : Json(write_error);
  return Answer::success(std::move(result));
}

}  // namespace

std::string output_write_error(const std::string& stderr_text) {
  // ffmpeg's own reports of a failed write to its output, each ending in the cause.
  static constexpr std::string_view reports[] = {"av_interleaved_write_frame(): ", "Error writing trailer of ",
                                                 "Error closing file "};
  std::string_view rest(stderr_text);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (std::string_view report : reports) {
      if (!line.starts_with(report)) continue;
      size_t cut = line.rfind(": ");
      if (cut == std::string_view::npos) continue;
      std::string_view cause = line.substr(cut + 2);
      if (!cause.empty()) return std::string(cause);
    }
  }
  return std::string();
}

std::vector<std::vector<std::string>> end_all_runs(Jobs& jobs, bool refuse_later) {
  std::vector<std::vector<std::string>> ended;
  std::lock_guard<std::mutex> lock(jobs.mutex);
  if (refuse_later) jobs.closing = true;
  for (auto& [job, run] : jobs.running) {
    run->stopped = true;
    kill_run(*run);
    if (run->pid > 0 && run->program == "ffmpeg") ended.push_back(run->args);
  }
  // Each run still answers, from its own thread; its id is free from now on.
  jobs.running.clear();
  return ended;
}

EngineRun::~EngineRun() {
  if (pidfd >= 0) ::close(pidfd);
}

std::string job_running_text(const std::string& job) { return "job " + job + " is already running"; }

std::shared_ptr<EngineRun> begin_run(Jobs& jobs, const std::string& job) {
  auto run = std::make_shared<EngineRun>(job);
  std::lock_guard<std::mutex> lock(jobs.mutex);
  if (!jobs.running.emplace(job, run).second) return nullptr;
  run->stopped = jobs.closing;
  return run;
}

Answer run_ffmpeg(Jobs& jobs, const EmitFn& emit, const std::shared_ptr<EngineRun>& run, const std::string& program,
                  const std::vector<std::string>& args) {
  RunEntry entry{jobs, run};
  if (program != "ffmpeg" && program != "ffprobe") return Answer::failure("unknown program");
  std::filesystem::path dir;
  try {
    dir = ffmpeg_dir();
  } catch (const std::exception& e) {
    return Answer::failure(e.what());
  }
  // The same choice as the status's: the installed pair only when both of its programs run.
  std::string program_path = jobs.engine.installed_pair_runs(dir) ? (dir / program).native() : program;
  return run_job(jobs, emit, *run, program, program_path, args);
}

Answer run_ffmpeg(Jobs& jobs, const EmitFn& emit, const std::string& job, const std::string& program,
                  const std::vector<std::string>& args) {
  auto run = begin_run(jobs, job);
  if (!run) return Answer::failure(job_running_text(job));
  return run_ffmpeg(jobs, emit, run, program, args);
}

Answer cancel_ffmpeg(Jobs& jobs, const std::string& job) {
  std::lock_guard<std::mutex> lock(jobs.mutex);
  auto entry = jobs.running.find(job);
  if (entry != jobs.running.end()) {
    entry->second->stopped = true;
    kill_run(*entry->second);
  }
  return Answer::success(nullptr);
}

}  // namespace vantorel
