#pragma once
// Running the engine programs for the page, and cancelling them.
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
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
  ChildProcess(pid_t pid, int pidfd) : pid(pid), pidfd(pidfd) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();
};

// The running engine processes by job id; one instance for the process.
struct Jobs {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<ChildProcess>> running;
};

// Blocking: runs on a blocking-pool thread for the whole life of the process.
// `program` must be "ffmpeg" or "ffprobe". Emits "ffmpeg-line" {job, line}
// for every stdout line. Answers {code, cancelled, stdout, stderr_tail} or
// fails with "unknown program", the ffmpeg_dir() error text or
// "could not start {program}: {reason}".
Answer run_ffmpeg(Jobs& jobs, const EmitFn& emit, const std::string& job, const std::string& program,
                  const std::vector<std::string>& args);

// Main thread. Takes the job's entry, kills its process and reaps it, all
// under the lock. Answers null whether or not the job was found.
Answer cancel_ffmpeg(Jobs& jobs, const std::string& job);

}  // namespace vantorel
