// The engine directory, the test run and the engine status.
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include <signal.h>

#include <gtest/gtest.h>

#include "build_config.h"
#include "ffmpeg/paths.h"
#include "ffmpeg/status.h"
#include "support.h"

namespace {

using namespace test_support;
using vantorel::Json;

// The engine directory is worked out from the environment on every call. A change made with setenv
// inside a scope shows up on the next call. An empty XDG_DATA_HOME falls back to
// HOME/.local/share, the same as an unset one. ffmpeg_dir is app_data_dir with "ffmpeg" appended.
TEST(Paths, FollowTheEnvironmentOnEveryCall) {
  TempDir first, second, home;
  EnvOverride home_var{"HOME", home.path.string()};
  {
    EnvOverride xdg{"XDG_DATA_HOME", first.path.string()};
    EXPECT_EQ(vantorel::ffmpeg_dir(), first.path / vantorel::config::identifier / "ffmpeg");
    ::setenv("XDG_DATA_HOME", second.path.c_str(), 1);
    EXPECT_EQ(vantorel::app_data_dir(), second.path / vantorel::config::identifier);
    ::setenv("XDG_DATA_HOME", "", 1);  // empty counts as unset
    EXPECT_EQ(vantorel::app_data_dir(), home.path / ".local/share" / vantorel::config::identifier);
  }
  // std::nullopt removes the variable, so this checks the fallback when the variable is really
  // absent, not only when it is empty.
  EnvOverride no_xdg{"XDG_DATA_HOME", std::nullopt};
  EXPECT_EQ(vantorel::ffmpeg_dir(), home.path / ".local/share" / vantorel::config::identifier / "ffmpeg");
}

// Each test gets its own data directory through XDG_DATA_HOME. PATH points at an empty directory,
// so no system engine is found unless a test overrides PATH. The TempDir members are declared
// before the EnvOverride members, so their paths exist when the overrides are initialised.
class StatusTest : public ::testing::Test {
 protected:
  TempDir data;
  TempDir scratch;
  TempDir empty_search;
  EnvOverride xdg{"XDG_DATA_HOME", data.path.string()};
  EnvOverride path{"PATH", empty_search.path.string()};

  // Calls ffmpeg_dir afresh each time, so it follows the fixture's XDG_DATA_HOME override.
  fs::path engine_dir() { return vantorel::ffmpeg_dir(); }
};

// runs_ok is true only for a normal exit with status 0. Death by a signal, a non-executable file,
// a missing file, and a bare name that is not on PATH all give false.
TEST_F(StatusTest, TestRunCountsOnlyAZeroExit) {
  fs::path dir = scratch.path;
  write_script(dir / "passes", "exit 0");
  write_script(dir / "fails", "exit 1");
  write_script(dir / "killed", "kill -9 $$");
  // This script succeeds only when it gets exactly one argument, "-version", so a pass shows that
  // is exactly what runs_ok passes.
  write_script(dir / "needs-version", "[ \"$1\" = -version ] && [ $# -eq 1 ]");
  write_file(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  EXPECT_TRUE(vantorel::runs_ok(dir / "passes"));
  EXPECT_TRUE(vantorel::runs_ok(dir / "needs-version"));
  EXPECT_FALSE(vantorel::runs_ok(dir / "fails"));
  EXPECT_FALSE(vantorel::runs_ok(dir / "killed"));
  EXPECT_FALSE(vantorel::runs_ok(dir / "not-executable"));
  EXPECT_FALSE(vantorel::runs_ok(dir / "absent"));
  EXPECT_FALSE(vantorel::runs_ok("ffmpeg"));  // not on the empty search path
  // Assumes the test host has an ffmpeg in /usr/bin or /bin.
  EnvOverride system{"PATH", std::string("/usr/bin:/bin")};
  EXPECT_TRUE(vantorel::runs_ok("ffmpeg"));
  // No child process may outlive the test runs.
  EXPECT_TRUE(child_pids().empty());
}

// A field left as std::nullopt means that file is not written. version is the expected JSON
// "version" value, and nullptr stands for null.
struct StatusCase {
  const char* name;
  std::optional<std::string> installed_ffmpeg;   // script body, or not installed
  std::optional<std::string> installed_ffprobe;
  std::optional<std::string> version_file;
  bool system_engine_on_path;
  const char* source;
  Json version;
};

// "app" needs both installed programs to be present and to pass their test run. Otherwise the
// result is "system" if PATH finds an engine, else "missing". The version file's text is reported
// verbatim, whitespace included, and only for "app". A file that is not UTF-8 gives null.
TEST_F(StatusTest, ChoosesAppSystemOrMissing) {
  const std::string ok = "exit 0";
  const std::string broken = "exit 1";
  const std::vector<StatusCase> cases = {
      {"nothing installed, system engine", std::nullopt, std::nullopt, std::nullopt, true, "system", nullptr},
      {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, false, "missing", nullptr},
      {"installed pair, version kept untrimmed", ok, ok, "7.1.1\n", false, "app", "7.1.1\n"},
      {"installed pair wins over the system", ok, ok, " 6.0 ", true, "app", " 6.0 "},
      {"installed pair without version file", ok, ok, std::nullopt, false, "app", nullptr},
      {"version file that is not UTF-8", ok, ok, "7.\xff", false, "app", nullptr},
      {"installed ffprobe missing", ok, std::nullopt, "7.1", true, "system", nullptr},
      {"installed ffmpeg broken", broken, ok, "7.1", true, "system", nullptr},
      {"installed ffmpeg broken, no system engine", broken, ok, "7.1", false, "missing", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty engine directory, so files from the previous case cannot leak
    // in.
    fs::remove_all(engine_dir());
    fs::create_directories(engine_dir());
    if (c.installed_ffmpeg) write_script(engine_dir() / "ffmpeg", *c.installed_ffmpeg);
    if (c.installed_ffprobe) write_script(engine_dir() / "ffprobe", *c.installed_ffprobe);
    if (c.version_file) write_file(engine_dir() / "version", *c.version_file);
    EnvOverride search{"PATH", c.system_engine_on_path ? "/usr/bin:/bin" : empty_search.path.string()};

    auto answer = vantorel::ffmpeg_status();
    // "missing" is still a successful answer, not an error.
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value, (Json{{"source", c.source}, {"version", c.version}}));
  }
}

// An installed engine that never ends its test run (it waits for a helper of
// its own): the status still answers, with the search path's engine, and
// neither the engine nor its helper is left running.
TEST_F(StatusTest, AnInstalledEngineThatHangsFallsBackToTheSearchPath) {
  fs::path helper_file = scratch.path / "helper.pid";
  fs::create_directories(engine_dir());
  // The script puts a sleep in the background, records its pid and waits for it, so this test run
  // cannot end while the helper lives.
  write_script(engine_dir() / "ffmpeg", "sleep 600 & echo $! > '" + helper_file.string() + "'; wait");
  write_script(engine_dir() / "ffprobe", "exit 0");
  EnvOverride search{"PATH", "/usr/bin:/bin"};
  // Runs the status on another thread so a hang shows up as a timeout instead of stalling the
  // test.
  auto checking = std::async(std::launch::async, [] { return vantorel::ffmpeg_status(); });
  bool answered = checking.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  pid_t helper = -1;
  // helper stays -1 if the script never wrote the file.
  std::ifstream(helper_file) >> helper;
  if (!answered) {
    // Let the old wait end so that the test can report.
    if (helper > 0) ::kill(helper, SIGKILL);
    for (pid_t child : child_pids()) ::kill(child, SIGKILL);
  }
  // Called before the assertion. Returning early would still block in the std::async future's
  // destructor.
  Json answer = checking.get().value;
  ASSERT_TRUE(answered) << "the status waited for ever on a test run";
  EXPECT_EQ(answer, (Json{{"source", "system"}, {"version", nullptr}}));
  EXPECT_TRUE(child_pids().empty());
  ASSERT_GT(helper, 0);
  std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // In /proc/<pid>/stat the state letter follows the ')' that closes the command name, plus a
  // space. rfind is used because the name itself may contain ')'.
  size_t close = text.rfind(')');
  // A zombie ('Z') counts as ended. A process that is already reaped leaves the text empty, which
  // also counts as ended.
  bool alive = close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  // Kills a surviving helper so it does not outlive the test.
  if (alive) ::kill(helper, SIGKILL);
  EXPECT_FALSE(alive) << "the test run's helper was left running";
}

TEST_F(StatusTest, InstalledFfprobeIsNotRunWhenInstalledFfmpegFails) {
  fs::path marker = scratch.path / "ffprobe-ran";
  fs::create_directories(engine_dir());
  write_script(engine_dir() / "ffmpeg", "exit 1");
  // The marker file exists only if ffprobe ran. With the empty PATH, the result must be "missing".
  write_script(engine_dir() / "ffprobe", ": > '" + marker.string() + "'");
  EXPECT_EQ(vantorel::ffmpeg_status().value["source"], "missing");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(StatusTest, VersionIsReadOnlyForTheInstalledPair) {
  // A directory named "version" makes the read fail. The pair is still "app", with a null version.
  fs::create_directories(engine_dir() / "version");  // unreadable as a file
  write_script(engine_dir() / "ffmpeg", "exit 0");
  write_script(engine_dir() / "ffprobe", "exit 0");
  EXPECT_EQ(vantorel::ffmpeg_status().value, (Json{{"source", "app"}, {"version", nullptr}}));
}

// A flood of requests: every one is answered exactly once, by a check that
// started after it arrived, and the flood costs two checks, not one per request.
TEST(StatusChecks, AFloodSharesChecksAndEveryRequestIsAnswered) {
  constexpr int flood = 10'000;
  std::promise<void> release_first_check;
  std::shared_future<void> first_check_released = release_first_check.get_future().share();
  std::promise<void> first_check_started;
  std::atomic<int> checks{0};
  // Rounds are numbered in call order. Round 1 blocks until released, so the flood arrives while a
  // check is running.
  vantorel::StatusChecks status([&] {
    int round = ++checks;
    if (round == 1) {
      first_check_started.set_value();
      first_check_released.wait();
    }
    return vantorel::Answer::success(round);
  });

  std::mutex threads_lock;
  std::vector<std::thread> threads;
  // Guarded because request may call spawn from the eight caller threads at once.
  auto spawn = [&](std::function<void()> task) {
    std::lock_guard guard(threads_lock);
    threads.emplace_back(std::move(task));
  };

  // Index 0 is the request that starts check 1. answers counts callbacks per request to catch
  // duplicates. Each rounds slot is written by only one callback.
  std::vector<std::atomic<int>> answers(flood + 1);
  std::vector<int> rounds(flood + 1, 0);
  std::atomic<int> answered{0};
  std::promise<void> all_answered;
  auto respond_for = [&](int i) {
    return [&, i](vantorel::Answer answer) {
      ++answers[i];
      rounds[i] = answer.value.get<int>();
      // flood + 1 callbacks in all, counting request 0.
      if (++answered == flood + 1) all_answered.set_value();
    };
  };
  status.request(respond_for(0), spawn);  // starts the first check, which waits
  // Waiting here makes every later request arrive after check 1 began, so check 1 must not answer
  // them.
  first_check_started.get_future().wait();
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t)
    callers.emplace_back([&, t] {
      for (int i = 1 + t; i <= flood; i += 8) status.request(respond_for(i), spawn);
    });
  for (auto& caller : callers) caller.join();
  // Once check 1 ends, all 10,000 waiting requests should share check 2.
  release_first_check.set_value();
  ASSERT_EQ(all_answered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  EXPECT_EQ(checks.load(), 2);
  EXPECT_EQ(rounds[0], 1);
  for (int i = 1; i <= flood; ++i) {
    EXPECT_EQ(answers[i].load(), 1) << "request " << i;
    EXPECT_EQ(rounds[i], 2) << "request " << i;
  }

  // Once the flood is over, a request gets a check of its own.
  std::promise<int> later;
  // With nothing pending, this request gets check 3.
  status.request([&](vantorel::Answer answer) { later.set_value(answer.value.get<int>()); }, spawn);
  EXPECT_EQ(later.get_future().get(), 3);
  std::lock_guard guard(threads_lock);
  for (auto& thread : threads) thread.join();
  // Three checks ran, yet at most two threads were spawned, so spawning never happens per request.
  EXPECT_LE(threads.size(), 2u);  // one thread per check at most, never one per request
}

// The check started at launch serves the start-up's question, whether that
// arrives while it runs or after it ended, and nothing after it.
TEST(StatusChecks, TheEarlyCheckAnswersTheFirstQuestionOnly) {
  // Covers the first question arriving both during and after the early check.
  for (bool asked_while_running : {true, false}) {
    SCOPED_TRACE(asked_while_running ? "asked while the early check runs" : "asked after it ended");
    std::promise<void> release, started;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> checks{0};
    vantorel::StatusChecks status([&] {
      int round = ++checks;
      if (round == 1) {
        started.set_value();
        released.wait();
      }
      return vantorel::Answer::success(round);
    });
    std::vector<std::thread> threads;
    auto spawn = [&](std::function<void()> task) { threads.emplace_back(std::move(task)); };
    auto ask = [&] {
      auto answer = std::make_shared<std::promise<int>>();
      status.request([answer](vantorel::Answer a) { answer->set_value(a.value.get<int>()); }, spawn);
      return answer->get_future();
    };

    // Starts check 1 through spawn before anyone has asked.
    status.check_early(spawn);
    // it runs before anyone asks
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::future<int> first;
    if (asked_while_running) first = ask();
    release.set_value();
    // threads.front() is the early check's thread. Joining it guarantees the check has ended
    // before the second order asks.
    threads.front().join();
    if (!asked_while_running) first = ask();
    EXPECT_EQ(first.get(), 1);
    // In both orders the first question takes round 1 without starting a check.
    EXPECT_EQ(checks.load(), 1) << "the first question needs no check of its own";

    // Later questions are not served by the early result; each one runs a new check.
    EXPECT_EQ(ask().get(), 2) << "a later question is checked anew";
    EXPECT_EQ(ask().get(), 3);
    // joinable is checked because the front thread was already joined.
    for (auto& thread : threads)
      if (thread.joinable()) thread.join();
  }
}

}  // namespace

