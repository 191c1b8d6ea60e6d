#pragma once
// Which engine the application uses: its own installed copy, the system's, or none.
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "common/command.h"

namespace vantorel {

// How long a test run may take: an engine prints its version in a fraction of
// a second, and in a few seconds when its libraries are read from a cold disk
// on a loaded machine.
inline constexpr std::chrono::milliseconds test_run_limit{10000};

// Test run: `program -version`, input and output on the null device (in a
// process group of its own, a terminal as input would stop it). True exactly when it started
// and exited with status 0 within `limit`; a run that takes longer is ended,
// with every process it started, and counts as not running. `program` is a
// path or a bare name looked up on PATH.
bool runs_ok(const std::filesystem::path& program, std::chrono::milliseconds limit = test_run_limit);

// Which copy of the engine is used, by the runs and by the status alike: the
// engine directory's pair when both of its programs pass the test run, else
// the programs of the search path. One instance for the process (it lives in
// `Jobs`), so that the status never names a copy that the runs do not start.
class EngineChoice {
 public:
  // Blocking. True when the programs of `dir` are the ones to run. The verdict
  // is kept while both installed files stay as they were (same file, size,
  // times and mode); one replaced, changed or removed is tested anew, and
  // `retest` tests anyway. Callers wait for a test under way.
  bool installed_pair_runs(const std::filesystem::path& dir, bool retest = false);

 private:
  struct FileState {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified_ns = 0, changed_ns = 0;
    mode_t mode = 0;
    bool operator==(const FileState&) const = default;
  };
  struct Verdict {
    std::filesystem::path dir;
    FileState ffmpeg, ffprobe;
    bool runs = false;
  };
  static FileState state_of(const std::filesystem::path& file);

  std::mutex lock_;
  std::optional<Verdict> verdict_;
};

// Blocking. Answers {source: "app" | "system" | "missing", version: text or
// null}, or fails with the text of ffmpeg_dir()'s error. The installed pair is
// always tested anew, and `choice` keeps that verdict for the runs.
Answer ffmpeg_status(EngineChoice& choice);
// The same with a choice of its own, for callers that run nothing.
Answer ffmpeg_status();

// Concurrent status requests share test runs: each request is answered by the
// first check that starts after it arrived, and at most one check runs at a
// time. A flood of requests therefore costs two checks and one pool thread,
// never a pool thread (and two engine runs) per request.
class StatusChecks {
 public:
  using Respond = std::function<void(Answer)>;
  using Spawn = std::function<void(std::function<void()>)>;
  using Check = std::function<Answer()>;

  explicit StatusChecks(Check check = [] { return ffmpeg_status(); }) : check_(std::move(check)) {}

  // Queues `respond`; starts a check through `spawn` unless one is running.
  void request(Respond respond, const Spawn& spawn);

  // Starts a check at once, before anyone asks, so that the page's first
  // question at start-up finds its answer ready instead of waiting for two
  // engine starts after the page has loaded. That check answers the requests
  // that arrive while it runs, or, once it has ended, the first request alone;
  // every later request gets a check of its own, as usual.
  void check_early(const Spawn& spawn);

 private:
  void run_checks();

  Check check_;
  std::mutex lock_;
  std::vector<Respond> waiting_;
  bool running_ = false;
  bool early_round_ = false;
  std::optional<Answer> early_answer_;
};

}  // namespace vantorel
