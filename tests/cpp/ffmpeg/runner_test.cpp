// The runner with stand-in engines: line splitting, collection limits, the
// stderr tail, program resolution, process hygiene and the job registry.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "ffmpeg/paths.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/spawn.h"
#include "support.h"

namespace {

using namespace test_support;
using vantorel::Answer;
using vantorel::Json;

std::string numbered(long i) {
  char line[32];
  std::snprintf(line, sizeof line, "%09ld", i);
  return line;
}

class RunnerTest : public ::testing::Test {
 protected:
  TempDir data;
  TempDir scratch;
  EnvOverride xdg{"XDG_DATA_HOME", data.path.string()};
  EnvOverride path{"PATH", std::string("/usr/bin:/bin")};
  vantorel::Jobs jobs;
  EventLog events;

  fs::path engine_dir() { return vantorel::ffmpeg_dir(); }

  void install_fake(const std::string& name) {
    fs::create_directories(engine_dir());
    fs::copy_file(FAKE_ENGINE_PATH, engine_dir() / name, fs::copy_options::overwrite_existing);
  }
  // The installed copy is used only as a pair whose programs both run.
  void install_pair() {
    install_fake("ffmpeg");
    install_fake("ffprobe");
  }

  Answer run(const std::string& job, const std::vector<std::string>& args, const std::string& program = "ffmpeg") {
    return vantorel::run_ffmpeg(jobs, events.emitter(), job, program, args);
  }

  std::future<Answer> start(const std::string& job, std::vector<std::string> args, std::string output = {}) {
    auto emit = events.emitter();
    return std::async(std::launch::async, [this, emit, job, args, output] {
      return vantorel::run_ffmpeg(jobs, emit, job, "ffmpeg", args, output);
    });
  }

  // The pid registered under `job` once it differs from `other`, or -1.
  pid_t wait_registered(const std::string& job, pid_t other = -1) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard<std::mutex> lock(jobs.mutex);
        auto entry = jobs.running.find(job);
        if (entry != jobs.running.end() && entry->second->child.pid > 0 && entry->second->child.pid != other)
          return entry->second->child.pid;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  size_t registered() {
    std::lock_guard<std::mutex> lock(jobs.mutex);
    return jobs.running.size();
  }
};

struct OutputCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> lines;
  std::string stdout_text;
  std::string stderr_tail;
  Json code;
};

std::vector<OutputCase> output_cases() {
  std::vector<OutputCase> cases;
  cases.push_back({"crlf and a last line without line end", {"out", "a\r\nb"}, {"a", "b"}, "a\nb\n", "", 0});
  cases.push_back({"only one carriage return is removed", {"out", "a\r\r\n"}, {"a\r"}, "a\r\n", "", 0});
  cases.push_back({"a last line keeps its carriage return", {"out", "a\nb\r"}, {"a", "b\r"}, "a\nb\r\n", "", 0});
  cases.push_back({"empty lines are lines", {"out", "\n\nz\n"}, {"", "", "z"}, "\n\nz\n", "", 0});
  const std::string wide(20000, 'w');
  cases.push_back({"a line longer than the read buffer stays whole", {"out", wide + "\n" + wide}, {wide, wide},
                   wide + "\n" + wide + "\n", "", 0});
  cases.push_back({"NUL is valid text", {"outhex", "6100620a"}, {std::string("a\0b", 3)}, std::string("a\0b\n", 4), "", 0});
  cases.push_back({"a line that is not UTF-8 ends the reading", {"out", "a\n\xff\nb\n"}, {"a"}, "a\n", "", 0});
  cases.push_back({"an overlong form is not UTF-8", {"out", "ok\n\xc0\xaf\nafter\n"}, {"ok"}, "ok\n", "", 0});
  cases.push_back({"multibyte text passes", {"out", "\xc3\xa9t\xc3\xa9\n\xf0\x9f\x8e\xac\n"}, {"\xc3\xa9t\xc3\xa9", "\xf0\x9f\x8e\xac"},
                   "\xc3\xa9t\xc3\xa9\n\xf0\x9f\x8e\xac\n", "", 0});

  OutputCase many{"70,000 bytes of short lines", {"lines", "7000"}, {}, "", "", 0};
  for (long i = 0; i < 7000; ++i) many.lines.push_back(numbered(i));
  // 10 bytes per line: the 6,554th line brings the text to 65,540 bytes.
  for (long i = 0; i < 6554; ++i) many.stdout_text += numbered(i) + "\n";
  cases.push_back(many);

  OutputCase tail{"20 stderr lines keep the last 15", {"errlines", "20"}, {}, "", "", 0};
  for (long i = 5; i < 20; ++i) tail.stderr_tail += (i > 5 ? "\n" : "") + numbered(i);
  cases.push_back(tail);
  cases.push_back({"a final empty stderr line", {"err", "x\n\n"}, {}, "", "x\n", 0});
  cases.push_back({"stderr crlf", {"err", "x\r\ny\r\n"}, {}, "", "x\ny", 0});
  cases.push_back({"stderr that is not UTF-8 is kept, the odd byte replaced", {"err", "one\ntwo \xff\nthree\n"}, {}, "",
                   "one\ntwo \xef\xbf\xbd\nthree", 0});
  cases.push_back({"exit status", {"out", "p\n", "err", "bad\n", "exit", "3"}, {"p"}, "p\n", "bad", 3});
  cases.push_back({"killed by a signal", {"out", "p\n", "signal", "9"}, {"p"}, "p\n", "", nullptr});
  return cases;
}

TEST_F(RunnerTest, SplitsCollectsAndTailsOutput) {
  install_pair();
  for (const auto& c : output_cases()) {
    SCOPED_TRACE(c.name);
    events.payloads.clear();
    Answer answer = run("f7", c.args);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value["code"], c.code);
    EXPECT_EQ(answer.value["cancelled"], false);
    EXPECT_EQ(answer.value["stdout"], c.stdout_text);
    EXPECT_EQ(answer.value["stderr_tail"], c.stderr_tail);
    EXPECT_EQ(events.lines(), c.lines);
    for (const auto& payload : events.payloads) EXPECT_EQ(payload["job"], "f7");
    EXPECT_EQ(registered(), 0u);
  }
  EXPECT_TRUE(child_pids().empty());
}

TEST_F(RunnerTest, WritingOnAfterAnInvalidLineMeetsAClosedPipe) {
  IgnoreSigpipe like_the_application;
  install_pair();
  // 1 MB cannot fit the pipe, so the writer is still writing when the runner stops reading.
  Answer answer = run("f1", {"out", "start\n\xfe\n", "lines", "100000", "exit", "0"});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["code"], nullptr);  // SIGPIPE, at its default in the child
  EXPECT_EQ(answer.value["stdout"], "start\n");
  EXPECT_EQ(events.lines(), std::vector<std::string>{"start"});
}

TEST_F(RunnerTest, RefusesAnythingButTheTwoEngineProgramsFirst) {
  install_fake("ffplay");
  for (const std::string& program :
       std::vector<std::string>{"FFmpeg", "ffmpeg ", " ffprobe", "ffplay", "", std::string("ffmpeg\0", 7)}) {
    Answer answer = vantorel::run_ffmpeg(jobs, events.emitter(), "job-1", program, {std::string("a\0b", 3)});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "unknown program");
  }
  EXPECT_EQ(registered(), 0u);
  EXPECT_TRUE(child_pids().empty());
}

TEST_F(RunnerTest, RefusesAnArgumentWithNulInsteadOfCuttingIt) {
  install_pair();
  // Cut at the NUL, this would run and print "visible".
  Answer answer = run("f1", {"out", std::string("visible\0hidden", 14)});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "could not start ffmpeg: argument 2 contains a NUL byte");
  EXPECT_TRUE(events.lines().empty());
  EXPECT_EQ(registered(), 0u);
  EXPECT_TRUE(child_pids().empty());
}

// The runs start the copy that the status names: the installed pair only when
// both of its programs run, else the search path's, for both programs.
TEST_F(RunnerTest, RunsTheCopyThatTheStatusNames) {
  TempDir search;
  EnvOverride only_search{"PATH", search.path.string()};
  vantorel::EngineChoice& choice = jobs.engine;
  auto status = [&] { return vantorel::ffmpeg_status(choice).value["source"].get<std::string>(); };

  // Neither installed nor on the search path.
  Answer missing = run("job-1", {"-version"});
  EXPECT_EQ(missing.error(), "could not start ffmpeg: No such file or directory (os error 2)");
  Answer missing_probe = run("job-2", {"-version"}, "ffprobe");
  EXPECT_EQ(missing_probe.error(), "could not start ffprobe: No such file or directory (os error 2)");
  EXPECT_EQ(status(), "missing");

  // From the search path by bare name.
  write_script(search.path / "ffmpeg", "echo search-ffmpeg");
  write_script(search.path / "ffprobe", "echo search-ffprobe");
  EXPECT_EQ(run("job-3", {}).value["stdout"], "search-ffmpeg\n");
  EXPECT_EQ(status(), "system");

  // An installed ffmpeg without its ffprobe is not a usable pair: both come from the search path.
  install_fake("ffmpeg");
  EXPECT_EQ(run("job-4", {"out", "installed\n"}).value["stdout"], "search-ffmpeg\n");
  EXPECT_EQ(status(), "system");

  // The installed pair wins, for both programs.
  install_fake("ffprobe");
  EXPECT_EQ(run("job-5", {"out", "installed\n"}).value["stdout"], "installed\n");
  EXPECT_EQ(run("job-6", {"out", "installed\n"}, "ffprobe").value["stdout"], "installed\n");
  EXPECT_EQ(status(), "app");

  // An installed copy that no longer runs: the status says "system", and the
  // runs use the system's engine too, not the broken copy.
  struct Broken {
    const char* name;
    std::function<void(const fs::path&)> breaks;
  };
  const Broken broken[] = {
      {"not executable any more", [](const fs::path& file) { fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write); }},
      {"fails its test run", [](const fs::path& file) { write_script(file, "exit 1"); }},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.name);
    install_pair();
    EXPECT_EQ(run("job-7", {"out", "installed\n"}).value["stdout"], "installed\n");
    b.breaks(engine_dir() / "ffmpeg");
    Answer answer = run("job-8", {});
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value["stdout"], "search-ffmpeg\n");
    EXPECT_EQ(run("job-9", {}, "ffprobe").value["stdout"], "search-ffprobe\n");
    EXPECT_EQ(status(), "system");
  }
  EXPECT_EQ(registered(), 0u);
  EXPECT_TRUE(child_pids().empty());
}

TEST_F(RunnerTest, ChildGetsOnlyItsOwnStreamsAndDefaultSignals) {
  IgnoreSigpipe like_the_application;
  install_pair();
  // A descriptor of ours without close-on-exec, and another run's pipes, both open meanwhile.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  fs::path release = scratch.path / "release";
  auto other = start("f1", {"wait-file", release.string()});
  ASSERT_GT(wait_registered("f1"), 0);

  Answer answer;
  std::thread caller([&] {
    // The calling pool thread may block signals; the engine must not inherit that.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    answer = vantorel::run_ffmpeg(jobs, events.emitter(), "job-1", "ffprobe", {"report"});
  });
  caller.join();
  ::close(stray);
  write_file(release, "");
  ASSERT_TRUE(other.get().ok);

  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["stdout"],
            "fd 0 /dev/null\nfd 1 pipe\nfd 2 pipe\nsigpipe default\nblocked none\n")
      << answer.value.dump();
  EXPECT_TRUE(child_pids().empty());
}

TEST_F(RunnerTest, CancelKillsAndTheRunReapsAndReportsIt) {
  install_pair();
  fs::path never = scratch.path / "never";
  auto running = start("f3", {"out", "started\n", "wait-file", never.string()});
  pid_t pid = wait_registered("f3");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(events.wait_for_line("started", std::chrono::seconds(10)));

  EXPECT_EQ(vantorel::cancel_ffmpeg(jobs, "f3").value, nullptr);
  Answer answer = running.get();
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["code"], nullptr);
  EXPECT_EQ(answer.value["cancelled"], true);
  EXPECT_EQ(answer.value["stdout"], "started\n");
  EXPECT_NE(::kill(pid, 0), 0);  // reaped by its run: no zombie is left behind
  EXPECT_EQ(registered(), 0u);
  EXPECT_TRUE(child_pids().empty());

  // A cancel for an id with no run under way answers null and stops nothing:
  // the next run ends as usual (the same id run again is the case below).
  EXPECT_EQ(vantorel::cancel_ffmpeg(jobs, "no-such-job").value, nullptr);
  Answer finished = run("f4", {"exit", "4"});
  EXPECT_EQ(finished.value["code"], 4);
  EXPECT_EQ(finished.value["cancelled"], false);
}

// The page reuses an item's id for its next Convert: a Stop that reaches the
// back end just after a run ended must not stop the next run under that id.
TEST_F(RunnerTest, ACancelAfterTheRunEndedStopsNoLaterRun) {
  install_pair();
  Answer first = run("item-1", {"out", "first\n", "exit", "0"});
  EXPECT_EQ(first.value["code"], 0);
  EXPECT_EQ(vantorel::cancel_ffmpeg(jobs, "item-1").value, nullptr);
  Answer next = run("item-1", {"out", "next\n", "exit", "0"});
  ASSERT_TRUE(next.ok) << next.error();
  EXPECT_EQ(next.value["cancelled"], false);
  EXPECT_EQ(next.value["code"], 0);
  EXPECT_EQ(next.value["stdout"], "next\n");
}

// The run is known from its call on, so a cancel between the call and the
// process's start still ends it, and no engine starts.
TEST_F(RunnerTest, ACancelBeforeTheProcessStartsEndsTheRunWithoutOne) {
  install_pair();
  auto run = vantorel::begin_run(jobs, "f7");
  ASSERT_TRUE(run);
  EXPECT_EQ(vantorel::cancel_ffmpeg(jobs, "f7").value, nullptr);
  Answer answer = vantorel::run_ffmpeg(jobs, events.emitter(), run, "ffmpeg", {"out", "ran\n", "exit", "0"});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["cancelled"], true);
  EXPECT_EQ(answer.value["code"], nullptr);
  EXPECT_EQ(answer.value["stdout"], "") << "an engine process ran for a cancelled run";
  EXPECT_EQ(registered(), 0u);
  EXPECT_TRUE(child_pids().empty());
}

// A second run under the id of a run under way would start an engine that no
// cancel can reach: it is refused, and the first run is left as it was.
TEST_F(RunnerTest, ASecondRunUnderARunningIdIsRefused) {
  install_pair();
  fs::path release = scratch.path / "release";
  auto first = start("dup", {"out", "first\n", "wait-file", release.string(), "exit", "3"});
  pid_t first_pid = wait_registered("dup");
  ASSERT_GT(first_pid, 0);

  Answer second = run("dup", {"out", "second\n", "exit", "0"});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error(), "job dup is already running");
  EXPECT_EQ(wait_registered("dup"), first_pid);
  ASSERT_TRUE(events.wait_for_line("first", std::chrono::seconds(10)));
  EXPECT_EQ(events.lines(), std::vector<std::string>{"first"}) << "a second engine ran";

  write_file(release, "");
  Answer answer = first.get();
  EXPECT_EQ(answer.value["code"], 3);
  EXPECT_EQ(answer.value["cancelled"], false);
  // Once the first has answered, the id is free again.
  EXPECT_EQ(run("dup", {"exit", "5"}).value["code"], 5);
  EXPECT_EQ(registered(), 0u);
  EXPECT_TRUE(child_pids().empty());
}

// A child that cannot be reaped at once (here: its own child still holds the
// pipe, so the run's thread is still reading) must not hold the cancel up: the
// cancel only kills, and the run's own thread reaps.
TEST_F(RunnerTest, CancelDoesNotWaitForTheProcess) {
  install_pair();
  fs::path release = scratch.path / "release";
  fs::path never = scratch.path / "never";
  auto running = start("f5", {"hold-stdout", release.string(), "out", "started\n", "wait-file", never.string()});
  pid_t pid = wait_registered("f5");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(events.wait_for_line("started", std::chrono::seconds(10)));

  EXPECT_EQ(vantorel::cancel_ffmpeg(jobs, "f5").value, nullptr);
  // Killed, and left for its run to reap: a zombie until the pipe ends.
  bool zombie = false;
  for (int i = 0; i < 1000 && !zombie; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    zombie = close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    if (!zombie) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(zombie) << "the cancel reaped the process itself";
  EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  write_file(release, "");
  Answer answer = running.get();
  EXPECT_EQ(answer.value["cancelled"], true);
  EXPECT_EQ(answer.value["code"], nullptr);
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(registered(), 0u);
}

TEST_F(RunnerTest, NamesTheCauseOfAFailedWriteWhereverStderrHasIt) {
  install_pair();
  std::string statistics;
  for (int i = 0; i < 20; ++i) statistics += "[libx264 @ 0x1] frame statistics " + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string stderr_text;
    Json write_error;
  };
  const Case cases[] = {
      {"a full disk at the trailer, far above the tail",
       "Error writing trailer of /media/out: clip.mp4: No space left on device\n" + statistics,
       "No space left on device"},
      {"the first report names the cause",
       "av_interleaved_write_frame(): Input/output error\nError closing file /o.mp4: No space left on device\n",
       "Input/output error"},
      {"an ordinary error is no write error", "Invalid argument\n" + statistics, nullptr},
      {"no stderr", "", nullptr},
      {"a Latin-1 tag earlier in stderr",
       "  title           : Caf\xe9 \xe0 Paris\n" + statistics + "Error writing trailer of /o.mp4: No space left on device\n",
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = run("f8", {"err", c.stderr_text, "exit", "0"});
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value["code"], 0);
    EXPECT_EQ(answer.value["write_error"], c.write_error);
  }
}

TEST_F(RunnerTest, TheProgramsEndEndsEveryRunAndStartsNoMore) {
  install_pair();
  fs::path never = scratch.path / "never";
  auto conversion = start("f9", {"out", "started\n", "wait-file", never.string(), "/out/clip.mp4"}, "/out/clip.mp4");
  ASSERT_GT(wait_registered("f9"), 0);
  auto emit = events.emitter();
  auto probe = std::async(std::launch::async, [this, emit, never] {
    return vantorel::run_ffmpeg(jobs, emit, "job-3", "ffprobe", {"wait-file", never.string(), "/out/done.mp4"});
  });
  ASSERT_GT(wait_registered("job-3"), 0);

  auto ended = vantorel::end_all_runs(jobs, /*refuse_later=*/false);
  // Only the conversion's output comes back: a probe names none, whatever its last argument.
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0], "/out/clip.mp4");
  EXPECT_EQ(conversion.get().value["cancelled"], true);
  EXPECT_EQ(probe.get().value["cancelled"], true);
  // The end does not wait; each run reaps its own process before it answers.
  EXPECT_TRUE(child_pids().empty());

  // A new page runs again, its job ids free of what the old page left.
  Answer again = run("f10", {"out", "ran\n"});
  EXPECT_EQ(again.value["cancelled"], false);
  EXPECT_EQ(again.value["stdout"], "ran\n");

  // At the program's end nothing starts any more.
  EXPECT_TRUE(vantorel::end_all_runs(jobs, /*refuse_later=*/true).empty());
  Answer late = run("f11", {"out", "ran\n"});
  EXPECT_EQ(late.value["cancelled"], true);
  EXPECT_EQ(late.value["stdout"], "");
  EXPECT_EQ(registered(), 0u);
}

// An engine that is a script: its helper (a background sleep) inherits the
// run's pipes and holds them for as long as it lives.
class HelperEngineTest : public RunnerTest {
 protected:
  fs::path helper_file = scratch.path / "helper.pid";

  void SetUp() override {
    fs::create_directories(engine_dir());
    const std::string script =
        "[ \"$1\" = -version ] && exit 0\n"
        "case \"$1\" in\n"
        "  leaves-helper) sleep 600 & echo $! > \"$2\"; echo done; exit 0 ;;\n"
        "  waits-on-helper) sleep 600 & echo $! > \"$2\"; echo started; wait ;;\n"
        "esac";
    write_script(engine_dir() / "ffmpeg", script);
    write_script(engine_dir() / "ffprobe", script);
  }
  // Whatever happens in the test, the helper does not outlive it.
  void TearDown() override {
    if (pid_t helper = helper_pid(); helper > 0) ::kill(helper, SIGKILL);
  }

  pid_t helper_pid() {
    std::ifstream in(helper_file);
    pid_t pid = -1;
    in >> pid;
    return pid;
  }
  // Alive and not a zombie.
  static bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
  }
  bool helper_ends() {
    for (int i = 0; i < 500; ++i) {
      pid_t helper = helper_pid();
      if (helper > 0 && !running(helper)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The answer, or nothing when the run is still waiting after a minute (the
  // helper is then ended, so that the run can answer and the test go on).
  std::optional<Answer> answer_of(std::future<Answer>& running) {
    if (running.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return running.get();
    if (pid_t helper = helper_pid(); helper > 0) ::kill(helper, SIGKILL);
    running.get();
    return std::nullopt;
  }
  bool ended_on_its_own(const std::string& job) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard<std::mutex> lock(jobs.mutex);
        auto entry = jobs.running.find(job);
        if (entry == jobs.running.end()) return false;
        if (entry->second->ended_on_its_own) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(HelperEngineTest, AnEngineThatEndsAnswersThoughItsHelperHoldsThePipes) {
  auto running = start("f1", {"leaves-helper", helper_file.string()});
  std::optional<Answer> answer = answer_of(running);
  ASSERT_TRUE(answer) << "the run waited on the helper's pipes";
  ASSERT_TRUE(answer->ok) << answer->error();
  EXPECT_EQ(answer->value["code"], 0);
  EXPECT_EQ(answer->value["cancelled"], false);
  EXPECT_EQ(answer->value["stdout"], "done\n");
  // The helper was the run's: it ends with it.
  EXPECT_TRUE(helper_ends());
  EXPECT_EQ(registered(), 0u);
}

TEST_F(HelperEngineTest, StopEndsTheEngineAndItsHelper) {
  auto running = start("f2", {"waits-on-helper", helper_file.string()});
  ASSERT_TRUE(events.wait_for_line("started", std::chrono::seconds(20)));
  vantorel::cancel_ffmpeg(jobs, "f2");
  std::optional<Answer> answer = answer_of(running);
  ASSERT_TRUE(answer) << "Stop left the run waiting on the helper";
  EXPECT_EQ(answer->value["cancelled"], true);
  EXPECT_TRUE(helper_ends());
  EXPECT_TRUE(child_pids().empty());
}

TEST_F(HelperEngineTest, TheProgramsEndEndsEveryGroup) {
  auto running = start("f3", {"waits-on-helper", helper_file.string(), "/out/clip.mp4"}, "/out/clip.mp4");
  ASSERT_TRUE(events.wait_for_line("started", std::chrono::seconds(20)));
  auto ended = vantorel::end_all_runs(jobs, /*refuse_later=*/true);
  ASSERT_EQ(ended.size(), 1u);
  std::optional<Answer> answer = answer_of(running);
  ASSERT_TRUE(answer) << "the program's end left the run waiting on the helper";
  EXPECT_EQ(answer->value["cancelled"], true);
  EXPECT_TRUE(helper_ends());
}

// The engine has written its output and ended; only its helper still holds
// the pipes when the window closes. Its output is not among the cut-off ones,
// and the run answers as finished.
TEST_F(HelperEngineTest, TheProgramsEndLeavesARunWhoseEngineEndedToItsAnswer) {
  auto running = start("f4", {"leaves-helper", helper_file.string(), "/out/clip.mp4"}, "/out/clip.mp4");
  ASSERT_GT(wait_registered("f4"), 0);
  bool caught = ended_on_its_own("f4");
  std::vector<std::shared_ptr<vantorel::EngineRun>> finishing;
  auto ended = vantorel::end_all_runs(jobs, /*refuse_later=*/true, &finishing);
  EXPECT_TRUE(ended.empty());
  if (caught) {
    EXPECT_EQ(finishing.size(), 1u);
  }
  std::optional<Answer> answer = answer_of(running);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value["code"], 0);
  EXPECT_EQ(answer->value["cancelled"], false);
  EXPECT_TRUE(helper_ends());
}

TEST_F(RunnerTest, TheStderrTailIsBoundedInBytesToo) {
  install_pair();
  // One line of 8 MiB, then a short last one.
  std::string long_line(8u << 20, 'x');
  fs::path text = scratch.path / "stderr.txt";
  write_file(text, long_line + "\nthe cause\n");
  Answer answer = run("f5", {"err-file", text.string()});
  ASSERT_TRUE(answer.ok) << answer.error();
  std::string tail = answer.value["stderr_tail"];
  EXPECT_LE(tail.size(), 16384u);
  EXPECT_TRUE(tail.ends_with("x\nthe cause")) << tail.substr(tail.size() > 40 ? tail.size() - 40 : 0);
}

// Starting an engine must not share our memory with it copy-on-write, as a
// fork does: every page of ours would then fault once more when we next write
// it, which in this large process cost more than the engine's own start.
TEST(SpawnChild, StartingAChildLeavesOurPagesWritable) {
  constexpr size_t size = 32u << 20;
  constexpr size_t page = 4096;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  ::madvise(memory, size, MADV_NOHUGEPAGE);  // one fault per page, whatever the system's huge page setting
  auto* bytes = static_cast<volatile char*>(memory);
  auto write_all = [&](char value) {
    for (size_t i = 0; i < size; i += page) bytes[i] = value;
  };
  auto faults = [] {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
  };
  write_all(1);

  pid_t child = -1;
  vantorel::ChildStream inherit;
  ASSERT_EQ(vantorel::spawn_child("true", {}, inherit, inherit, inherit, child), 0);
  ::waitpid(child, nullptr, 0);
  long before = faults();
  write_all(2);
  long taken = faults() - before;
  ::munmap(memory, size);
  EXPECT_LT(taken, 64) << "of " << size / page << " pages";
}

// The program killed outright: its engine must not run on, re-parented, for
// as long as the file takes.
TEST(SpawnChild, TheEngineDiesWithTheProgram) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    pid_t engine = -1;
    vantorel::ChildStream inherit;
    if (vantorel::spawn_child(FAKE_ENGINE_PATH, {"sleep", "600"}, inherit, inherit, inherit, engine) != 0) ::_exit(1);
    (void)!::write(report[1], &engine, sizeof engine);
    for (;;) ::pause();
  }
  ::close(report[1]);
  pid_t engine = -1;
  ASSERT_EQ(::read(report[0], &engine, sizeof engine), static_cast<ssize_t>(sizeof engine));
  ::close(report[0]);
  ASSERT_GT(engine, 0);
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);

  auto running = [engine] {
    std::ifstream stat("/proc/" + std::to_string(engine) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
  };
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = !running();
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) ::kill(engine, SIGKILL);
  EXPECT_TRUE(ended) << "the engine outlived the program that started it";
}

}  // namespace
