#pragma once
// Running the engine programs for the page, and cancelling them.
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/command.h"

namespace vantorel {

// The text for a broken `Jobs` lock. std::mutex cannot be left broken by a
// failed holder, so nothing here produces it; it is kept for the dispatcher.
inline constexpr const char* poisoned_lock_text = "poisoned lock: another task failed inside";

// One started engine process. Whoever takes its `Jobs` entry reaps it.
struct ChildProcess {
  pid_t pid = -1;
  int pidfd = -1;       // -1 when the kernel offers no process descriptors
  bool reaped = false;  // set under the Jobs mutex by cancel_ffmpeg
  std::string program;             // "ffmpeg" or "ffprobe"
  std::vector<std::string> args;   // kept so that the program's end can find the run's output
  ChildProcess(pid_t pid, int pidfd, std::string program, std::vector<std::string> args)
      : pid(pid), pidfd(pidfd), program(std::move(program)), args(std::move(args)) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();
};

// The running engine processes by job id; one instance for the process.
struct Jobs {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<ChildProcess>> running;
  // Cancels that came before their run had a process: the page's run and
  // cancel calls travel apart, so a cancel can overtake the start it follows.
  // The next run under such an id starts nothing, or ends its process at once,
  // and reports cancelled.
  std::set<std::string> cancelled_early;
  // Set when the program ends its runs before exiting: no run starts after it.
  bool closing = false;
};

// Blocking: runs on a blocking-pool thread for the whole life of the process.
// `program` must be "ffmpeg" or "ffprobe". Emits "ffmpeg-line" {job, line}
// for every stdout line. Answers {code, cancelled, stdout, stderr_tail,
// write_error} or
// fails with "unknown program", the ffmpeg_dir() error text or
// "could not start {program}: {reason}".
Answer run_ffmpeg(Jobs& jobs, const EmitFn& emit, const std::string& job, const std::string& program,
                  const std::vector<std::string>& args);

// Main thread. Takes the job's entry, kills its process and reaps it, all
// under the lock; a job without a process yet is remembered as cancelled.
// Answers null whether or not the job was found.
Answer cancel_ffmpeg(Jobs& jobs, const std::string& job);

// The cause named by the first stderr line in which ffmpeg reports that it
// could not write its output ("No space left on device"), or "" when none
// does. ffmpeg may still exit with status 0 after such a line.
std::string output_write_error(const std::string& stderr_text);

// For the program's end, or the loss of the page that asked for the runs:
// kills and reaps every running engine process and forgets early cancels
// (a new page numbers its jobs anew); with `refuse_later`, no run starts from
// now on. Answers the argument lists of the ffmpeg runs it ended (a probe
// writes nothing, and its last argument may be a finished output).
std::vector<std::vector<std::string>> end_all_runs(Jobs& jobs, bool refuse_later);

}  // namespace vantorel
