#pragma once
// Running the engine programs for the page, and cancelling them.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/command.h"
#include "ffmpeg/spawn.h"
#include "ffmpeg/status.h"

namespace vantorel {

// One engine run, from the call that asks for it to its answer. The run's own
// thread is its one owner: it starts the process, reads its pipes, reaps it
// and takes the entry out of `Jobs`. A cancel or the program's end only marks
// the run stopped and sends SIGKILL to the engine's process group (the end
// also frees the run's id at once); the run's thread then sees its pipes end
// and finishes as usual. The fields below `job` are guarded by Jobs::mutex.
struct EngineRun {
  EngineRun(std::string job, std::string output) : job(std::move(job)), output(std::move(output)) {}
  EngineRun(const EngineRun&) = delete;
  EngineRun& operator=(const EngineRun&) = delete;

  const std::string job;
  // The file the run writes, as the caller named it ("" for a probe or a
  // test run): the program's end discards it when it ends the run.
  const std::string output;
  bool stopped = false;  // asked to stop: the run answers cancelled
  // The engine's process once it has started; its pipes are the run's own
  // (taken out before it is put here), its `ended` is set under the lock.
  ChildProcess child;
  // The engine ended by itself before any stop (its helpers may still hold
  // the pipes for a moment): its run answers as usual, not cancelled.
  bool ended_on_its_own = false;
  bool settled = false;  // its answer has been acted on (run_settled)
};

// The engine runs under way by job id; one instance for the process.
struct Jobs {
  std::mutex mutex;
  // A run is in here from the moment its call arrives until it answers (or
  // end_all_runs frees every id); a second run under an id in here is refused.
  std::map<std::string, std::shared_ptr<EngineRun>> running;
  // Set when the program ends its runs before exiting: no run starts after it.
  bool closing = false;
  // Which copy of the engine the runs start; the status reads the same one.
  EngineChoice engine;
  std::condition_variable settled_changed;  // with `mutex`: a run was settled
};

// The refusal of a run whose job id is taken by a run under way.
std::string job_running_text(const std::string& job);

// Where a call arrives (the main thread, for the page's calls): registers a
// run under `job`, so that a cancel that follows the call reaches it even
// before it has a process. Null when a run under that id is under way. After
// the program's end has begun, the run is registered already stopped.
// `output` is the file the run writes, when it writes one.
std::shared_ptr<EngineRun> begin_run(Jobs& jobs, const std::string& job, const std::string& output = {});

// Blocking: runs on a blocking-pool thread for the whole life of the process,
// and ends `run` (takes it out of `jobs`) on every path. `program` must be
// "ffmpeg" or "ffprobe". Emits "ffmpeg-line" {job, line} for every stdout
// line, up to the first that is not UTF-8, which is dropped and ends the
// reading. Answers {code, cancelled, stdout, stderr_tail, write_error} or fails
// with "unknown program", the ffmpeg_dir() error text or
// "could not start {program}: {reason}".
Answer run_ffmpeg(Jobs& jobs, const EmitFn& emit, const std::shared_ptr<EngineRun>& run, const std::string& program,
                  const std::vector<std::string>& args);

// begin_run and run_ffmpeg on the calling thread; fails with
// job_running_text when the id is taken.
Answer run_ffmpeg(Jobs& jobs, const EmitFn& emit, const std::string& job, const std::string& program,
                  const std::vector<std::string>& args, const std::string& output = {});

// Main thread. Marks the job's run stopped and kills its process, if it has
// one; it never waits. A run that is not under way (finished, or not asked
// for yet) is not touched, so a late cancel stops no later run under the id.
// Answers null whether or not the job was found.
Answer cancel_ffmpeg(Jobs& jobs, const std::string& job);

// The cause named by the first stderr line in which ffmpeg reports that it
// could not write its output ("No space left on device"), or "" when none
// does. ffmpeg may still exit with status 0 after such a line.
std::string output_write_error(const std::string& stderr_text);

// For the program's end, or the loss of the page that asked for the runs:
// stops every run and kills its process (each run's thread reaps its own), and
// frees every job id at once (a new page numbers its jobs anew); with
// `refuse_later`, no run starts from now on. Answers the outputs that the
// runs it ended had named (a probe names none, whatever its arguments hold).
// A run whose engine had already ended by itself is not stopped: its group's
// leftovers are ended, and it is put in `finishing`, for the caller to wait
// until its answer has been acted on (wait_settled).
std::vector<std::string> end_all_runs(Jobs& jobs, bool refuse_later,
                                      std::vector<std::shared_ptr<EngineRun>>* finishing = nullptr);

// Whoever acts on a run's answer (the record of finished outputs) says so
// here once it has; wait_settled waits, at most `limit`, until all of `runs`
// are settled, and answers whether they are.
void run_settled(Jobs& jobs, EngineRun& run);
bool wait_settled(Jobs& jobs, const std::vector<std::shared_ptr<EngineRun>>& runs, std::chrono::milliseconds limit);

}  // namespace vantorel
