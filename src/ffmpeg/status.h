#pragma once
// Which engine the application uses: its own installed copy, the system's, or none.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "common/command.h"

namespace vantorel {

// Test run: `program -version`, output discarded, no time limit. True exactly
// when it started and exited with status 0. `program` is a path or a bare
// name looked up on PATH.
bool runs_ok(const std::filesystem::path& program);

// Blocking. Answers {source: "app" | "system" | "missing", version: text or
// null}, or fails with the text of ffmpeg_dir()'s error.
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

  explicit StatusChecks(Check check = ffmpeg_status) : check_(std::move(check)) {}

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
