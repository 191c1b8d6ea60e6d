#include "ffmpeg/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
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
// The tail is also cut to its last bytes: one line can be as long as an engine likes.
constexpr size_t stderr_tail_bytes = 16384;
// Of stderr, at most this much is kept while the run lasts (its end, where the
// causes are); past it, the oldest lines go.
constexpr size_t stderr_keep_bytes = 4u << 20;
// Once the engine itself has ended, whatever else still holds its pipes (a
// helper it started) is given this long to let go before it is ended.
constexpr std::chrono::milliseconds pipes_grace{1500};
// Without a process descriptor the engine's end is looked for this often.
constexpr int exit_poll_ms = 100;

// Under Jobs::mutex. The engine leads a process group of its own, and the
// whole group is ended: a helper that the engine started and that holds its
// pipes would otherwise keep the run waiting. Nothing is sent once the run has
// marked its child ended (ChildProcess).
void kill_run(const EngineRun& run) { run.child.kill(); }

// Reads nothing itself: the run's loop hands it what stderr gave. Keeps the
// last stderr_keep_bytes or so, from the start of a line where it can.
struct StderrReader {
  std::string bytes;

  void take(const char* data, size_t size) {
    bytes.append(data, size);
    if (bytes.size() <= stderr_keep_bytes) return;
    size_t cut = bytes.size() - stderr_keep_bytes / 2;
    size_t line_start = bytes.find('\n', cut);
    if (line_start != std::string::npos && line_start + 1 < bytes.size()) cut = line_start + 1;
    bytes.erase(0, cut);
  }

  // A Latin-1 tag or file name in one line must not cost the rest, the cause
  // of a failed write among it.
  std::string text() const { return lossy_utf8(bytes); }
};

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
  if (tail.size() > stderr_tail_bytes) {
    // The end stays, from the start of a character (the text is UTF-8).
    size_t cut = tail.size() - stderr_tail_bytes;
    while (cut < tail.size() && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80) ++cut;
    tail.erase(0, cut);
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

  // Takes the bytes stdout gave; false once reading has ended at a line that
  // is not UTF-8 (nothing after it is taken).
  bool feed(const char* data, size_t size) {
    // Only the new bytes are searched, so a very long line costs linear time.
    size_t searched = pending.size();
    pending.append(data, size);
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', searched)) != std::string::npos; start = searched = end + 1) {
      std::string_view line(pending.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!take(line)) {
        pending.clear();
        return false;
      }
    }
    pending.erase(0, start);
    return true;
  }

  // The end of stdout: a last line without a line end counts as a line.
  void finish() {
    if (!pending.empty()) take(pending);
    pending.clear();
  }

  std::string pending;
};

// Reads a run's stdout and stderr together, and watches for the engine's own
// end: once it has ended, the pipes get pipes_grace to reach their end; a
// helper that still holds them then is ended with the engine's group and the
// pipes are let go, so the run answers however its helpers behave.
struct PipeReading {
  UniqueFd out, err;
  const ChildProcess& child;
  std::function<void()> on_engine_end;
  bool engine_ended = false;
  siginfo_t exit_info{};

  // True once the engine has ended; it stays a zombie (WNOWAIT) for the reap.
  bool engine_has_ended() { return child.wait(exit_info, WNOHANG | WNOWAIT); }

  void read(StdoutReader& stdout_reader, StderrReader& stderr_reader) {
    using clock = std::chrono::steady_clock;
    clock::time_point grace_ends{};
    char buffer[read_buffer_size];
    while (out || err) {
      pollfd fds[3];
      nfds_t count = 0;
      int out_index = -1, err_index = -1, pid_index = -1;
      if (out) {
        out_index = static_cast<int>(count);
        fds[count++] = {out.get(), POLLIN, 0};
      }
      if (err) {
        err_index = static_cast<int>(count);
        fds[count++] = {err.get(), POLLIN, 0};
      }
      int timeout = -1;
      if (engine_ended) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(grace_ends - clock::now()).count();
        if (left <= 0) break;
        timeout = static_cast<int>(left);
      } else if (child.pidfd) {
        pid_index = static_cast<int>(count);
        fds[count++] = {child.pidfd.get(), POLLIN, 0};
      } else {
        timeout = exit_poll_ms;
      }
      int ready = ::poll(fds, count, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      auto drain = [&](UniqueFd& fd, int index, auto&& take) {
        if (index < 0 || fds[index].revents == 0) return;
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        // The end, or a read error: keep what was read.
        if (n <= 0 || !take(static_cast<size_t>(n))) fd.reset();
      };
      drain(out, out_index, [&](size_t n) {
        // A line that is not UTF-8 ends the reading; an engine that goes on
        // writing meets a closed pipe.
        return stdout_reader.feed(buffer, n);
      });
      drain(err, err_index, [&](size_t n) {
        stderr_reader.take(buffer, n);
        return true;
      });
      // Without a process descriptor the engine is looked at after every wake-up.
      bool look = pid_index < 0 || fds[pid_index].revents != 0;
      if (!engine_ended && look && engine_has_ended()) {
        engine_ended = true;
        if (on_engine_end) on_engine_end();
        grace_ends = clock::now() + pipes_grace;
      }
    }
    stdout_reader.finish();
    // Past the grace, whoever still holds the pipes is ended with the group.
    if (out || err) kill_group(child.pid);
    out.reset();
    err.reset();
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

  ChildProcess started;
  int spawn_error = start_child(started, program_path, args, ChildOutput{ChildOutput::piped},
                                ChildOutput{ChildOutput::piped});
  if (spawn_error != 0) return Answer::failure(cannot_start + os_error_text(spawn_error));
  UniqueFd out = std::move(started.out), err = std::move(started.err);

  {
    std::lock_guard<std::mutex> lock(jobs.mutex);
    run.child = std::move(started);
    // Stopped while it was being started: it ends at once, and its pipes with it.
    if (run.stopped) kill_run(run);
  }

  StdoutReader reader{emit, run.job, {}, {}};
  StderrReader errors;
  PipeReading reading{std::move(out), std::move(err), run.child, [&jobs, &run] {
                        // Ended before any stop: the program's end leaves its output alone.
                        std::lock_guard<std::mutex> lock(jobs.mutex);
                        if (!run.stopped) run.ended_on_its_own = true;
                      }};
  reading.read(reader, errors);

  // Waited for outside the lock, and left a zombie until it is marked ended,
  // so that a cancel meanwhile signals our process and nothing else.
  siginfo_t info = reading.exit_info;
  bool waited = reading.engine_ended || run.child.wait(info, WNOWAIT);
  bool cancelled;
  {
    std::lock_guard<std::mutex> lock(jobs.mutex);
    // What the engine left running of its group ends with the run.
    run.child.end();
    cancelled = run.stopped;
  }
  if (waited) run.child.reap(info);
  std::string stderr_text = errors.text();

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

std::vector<std::string> end_all_runs(Jobs& jobs, bool refuse_later, std::vector<std::shared_ptr<EngineRun>>* finishing) {
  std::vector<std::string> ended;
  std::lock_guard<std::mutex> lock(jobs.mutex);
  if (refuse_later) jobs.closing = true;
  for (auto& [job, run] : jobs.running) {
    // Its engine has ended by itself (its run may still wait on a helper's
    // pipes): what it wrote is its answer's to judge, and the group's
    // leftovers end so that the answer comes at once.
    if (run->ended_on_its_own) {
      kill_run(*run);
      if (finishing) finishing->push_back(run);
      continue;
    }
    run->stopped = true;
    kill_run(*run);
    if (run->child.pid > 0 && !run->output.empty()) ended.push_back(run->output);
  }
  // Each run still answers, from its own thread; its id is free from now on.
  jobs.running.clear();
  return ended;
}

void run_settled(Jobs& jobs, EngineRun& run) {
  {
    std::lock_guard<std::mutex> lock(jobs.mutex);
    run.settled = true;
  }
  jobs.settled_changed.notify_all();
}

bool wait_settled(Jobs& jobs, const std::vector<std::shared_ptr<EngineRun>>& runs, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(jobs.mutex);
  return jobs.settled_changed.wait_for(lock, limit, [&] {
    for (const auto& run : runs)
      if (!run->settled) return false;
    return true;
  });
}

std::string job_running_text(const std::string& job) { return "job " + job + " is already running"; }

std::shared_ptr<EngineRun> begin_run(Jobs& jobs, const std::string& job, const std::string& output) {
  auto run = std::make_shared<EngineRun>(job, output);
  std::lock_guard<std::mutex> lock(jobs.mutex);
  if (!jobs.running.emplace(job, run).second) return nullptr;
  run->stopped = jobs.closing;
  return run;
}

Answer run_ffmpeg(Jobs& jobs, const EmitFn& emit, const std::shared_ptr<EngineRun>& run, const std::string& program,
                  const std::vector<std::string>& args) {
  RunEntry entry{jobs, run};
  if (program != "ffmpeg" && program != "ffprobe") return Answer::failure(ErrorKind::invalid_argument, "unknown program");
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
                  const std::vector<std::string>& args, const std::string& output) {
  auto run = begin_run(jobs, job, output);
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
