/*
 * Decides which copy of the engine the status names: the app's own pair in ffmpeg_dir() when both
 * files exist, start, and exit 0 on "-version"; otherwise the pair found on PATH ("system");
 * otherwise "missing". EngineChoice keeps its last verdict with each file's stat state, so a
 * replaced or touched file is tested again. StatusChecks runs check_ on a thread from `spawn`, one
 * round at a time, and gives one answer to every request waiting when the round began. check_early
 * starts a round with nobody waiting and keeps its answer for the first later request.
 */
#include "ffmpeg/status.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>

#include "ffmpeg/paths.h"
#include "ffmpeg/spawn.h"
#include "common/fd.h"
#include "common/text.h"

namespace vantorel {
namespace {

// The whole file as UTF-8 text, or nothing when it cannot be read as such.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  // Close-on-exec keeps this descriptor out of any engine spawned at the same moment.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  // Text that is not valid UTF-8 answers nothing, so the status reports a null version.
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

Answer status(const char* source, Json version) {
  Json answer = Json::object();
  answer["source"] = source;
  answer["version"] = std::move(version);
  return Answer::success(std::move(answer));
}

}  // namespace

bool runs_ok(const std::filesystem::path& program, std::chrono::milliseconds limit) {
  const std::string& path = program.native();
  // exec cannot take a path with NUL, so such a path counts as not running.
  if (has_nul(path)) return false;
  ChildProcess child;
  // Both outputs go to the null device, so nothing is read and a talkative program cannot block on
  // a full pipe.
  if (start_child(child, path, {"-version"}, ChildOutput{}, ChildOutput{}) != 0) return false;
  // A program that does not end in time does not run here: it is ended, with
  // everything it started, and reaped.
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, so its group id stays its own for end() and the reap
    // below still gets the exit.
    if (child.wait(info, WNOHANG | WNOWAIT)) {
      ended = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // With a process descriptor, poll wakes as soon as the child exits. Without one, it checks
    // every 20 ms; with 150 ms left it sleeps 20 000 µs.
    if (child.pidfd) {
      pollfd watch{child.pidfd.get(), POLLIN, 0};
      ::poll(&watch, 1, static_cast<int>(left.count()));
    } else {
      ::usleep(static_cast<useconds_t>(std::min<long long>(left.count(), 20) * 1000));
    }
  }
  // Kills the group's leftovers, or the program itself when time ran out, so the reap that follows
  // cannot hang.
  child.end();
  siginfo_t info{};
  bool reaped = child.reap(info);
  // Passes only when the program ended by itself within the limit with status 0; a killed child
  // shows CLD_KILLED.
  return ended && reaped && info.si_code == CLD_EXITED && info.si_status == 0;
}

EngineChoice::FileState EngineChoice::state_of(const std::filesystem::path& file) {
  struct stat info;
  if (::stat(file.c_str(), &info) != 0) return {};
  // Nanosecond times catch a rewrite within the same second; ctime and mode catch a chmod.
  return {true,
          info.st_dev,
          info.st_ino,
          info.st_size,
          info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec,
          info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec,
          info.st_mode};
}

bool EngineChoice::installed_pair_runs(const std::filesystem::path& dir, bool retest) {
  std::lock_guard guard(lock_);
  FileState ffmpeg = state_of(dir / "ffmpeg");
  FileState ffprobe = state_of(dir / "ffprobe");
  // A cached verdict holds only for the same folder with both files' device, inode, size, times
  // and mode unchanged.
  if (!retest && verdict_ && verdict_->dir == dir && verdict_->ffmpeg == ffmpeg && verdict_->ffprobe == ffprobe) {
    return verdict_->runs;
  }
  // The second test runs only when the first passed.
  bool runs = ffmpeg.exists && ffprobe.exists && runs_ok(dir / "ffmpeg") && runs_ok(dir / "ffprobe");
  verdict_ = Verdict{dir, ffmpeg, ffprobe, runs};
  return runs;
}

Answer ffmpeg_status() {
  EngineChoice own;
  return ffmpeg_status(own);
}

Answer ffmpeg_status(EngineChoice& choice) {
  std::filesystem::path dir;
  try {
    dir = ffmpeg_dir();
  } catch (const std::exception& e) {
    return Answer::failure(e.what());
  }
  // The status always retests and stores the fresh verdict in `choice`.
  if (choice.installed_pair_runs(dir, /*retest=*/true)) {
    auto version = read_text_file(dir / "version");
    return status("app", version ? Json(*version) : Json(nullptr));
  }
  if (runs_ok("ffmpeg") && runs_ok("ffprobe")) return status("system", nullptr);
  return status("missing", nullptr);
}

void StatusChecks::request(Respond respond, const Spawn& spawn) {
  std::optional<Answer> early;
  {
    std::lock_guard guard(lock_);
    if (early_answer_) {
      // The kept answer serves one request only; any later request starts a new round.
      early.swap(early_answer_);
    } else {
      waiting_.push_back(std::move(respond));
      // The running round's loop will pick this request up.
      if (running_) return;
      running_ = true;
    }
  }
  if (early) {
    respond(std::move(*early));
    return;
  }
  spawn([this] { run_checks(); });
}

void StatusChecks::check_early(const Spawn& spawn) {
  {
    std::lock_guard guard(lock_);
    if (running_ || early_answer_) return;
    running_ = true;
    early_round_ = true;
  }
  spawn([this] { run_checks(); });
}

// Each round answers the requests that were waiting when it started; requests
// that arrive during a round wait for the next one. The early round alone also
// answers those that arrived while it ran, or keeps its answer for the next one.
void StatusChecks::run_checks() {
  bool early = false;
  {
    std::lock_guard guard(lock_);
    std::swap(early, early_round_);
  }
  if (early) {
    Answer answer = check_();
    std::vector<Respond> batch;
    {
      std::lock_guard guard(lock_);
      if (waiting_.empty()) early_answer_ = answer;
      else batch.swap(waiting_);
    }
    for (auto& respond : batch) respond(answer);
  }
  for (;;) {
    std::vector<Respond> batch;
    {
      std::lock_guard guard(lock_);
      if (waiting_.empty()) {
        // Cleared under the same lock that request checks, so a new request is either taken by
        // this loop or starts a round itself.
        running_ = false;
        return;
      }
      batch.swap(waiting_);
    }
    Answer answer = check_();
    for (auto& respond : batch) respond(answer);
  }
}

}  // namespace vantorel
