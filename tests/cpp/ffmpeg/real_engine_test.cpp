// The runner with the system's own ffmpeg and ffprobe on generated media.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "ffmpeg/runner.h"
#include "support.h"

namespace {

using namespace test_support;
using vantorel::Answer;
using vantorel::Json;

// Every conversion starts with these: -y overwrites an existing output, -nostdin keeps ffmpeg from
// reading the terminal, and "-progress pipe:1" with -nostats sends key=value progress lines to
// stdout, which the runner emits as events.
const std::vector<std::string> conversion_prefix = {"-hide_banner", "-y", "-nostdin", "-progress", "pipe:1", "-nostats"};

// The test's own arguments follow the fixed prefix, so the output path given last stays last.
std::vector<std::string> conversion(std::vector<std::string> rest) {
  std::vector<std::string> args = conversion_prefix;
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

class RealEngineTest : public ::testing::Test {
 protected:
  TempDir data;  // empty: no installed engine, so the search path's is used
  TempDir media;
  EnvOverride xdg{"XDG_DATA_HOME", data.path.string()};
  // Only the system folders are searched, so the engine found is the one SetUp checks for.
  EnvOverride path{"PATH", std::string("/usr/bin:/bin")};
  IgnoreSigpipe like_the_application;
  vantorel::Jobs jobs;
  EventLog events;

  void SetUp() override {
    if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe")) GTEST_SKIP() << "no system ffmpeg";
  }

  // One second of generated video (160x120 at 10 frames per second) and a sine tone, stopped at
  // the shorter stream by -shortest. A failed encode fails the test, yet the path is still
  // returned.
  fs::path make_clip() {
    fs::path clip = media.path / "clip.mp4";
    Answer made = vantorel::run_ffmpeg(
        jobs, nullptr, "job-1", "ffmpeg",
        conversion({"-f", "lavfi", "-i", "testsrc2=duration=1:size=160x120:rate=10", "-f", "lavfi", "-i",
                    "sine=duration=1", "-c:v", "mpeg4", "-c:a", "aac", "-shortest", clip.string()}));
    EXPECT_EQ(made.value["code"], 0) << made.value.dump();
    return clip;
  }

  // A real-time encode of one minute, which only a cancel ends early.
  std::future<Answer> start_long_encode(const std::string& job) {
    auto emit = events.emitter();
    auto args = conversion({"-re", "-f", "lavfi", "-i", "testsrc2=duration=60:size=320x240:rate=25", "-c:v", "mpeg4",
                            (media.path / "long.mp4").string()});
    // The run gets its own thread so the test can watch its progress lines and cancel it. The
    // emitter, id and arguments are captured by value for that thread.
    return std::async(std::launch::async, [this, emit, job, args] {
      return vantorel::run_ffmpeg(jobs, emit, job, "ffmpeg", args);
    });
  }
};

TEST_F(RealEngineTest, ConversionSendsProgressLinesAndSucceeds) {
  fs::path input = make_clip();
  fs::path output = media.path / "out.mkv";
  Answer answer = vantorel::run_ffmpeg(jobs, events.emitter(), "f1", "ffmpeg",
                                       conversion({"-i", input.string(), "-c:v", "mpeg4", "-c:a", "aac", output.string()}));
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["code"], 0) << answer.value["stderr_tail"];
  EXPECT_EQ(answer.value["cancelled"], false);
  EXPECT_GT(fs::file_size(output), 0u);

  auto lines = events.lines();
  bool saw_progress = false;
  // rfind with position 0 only matches at the start, so this is a prefix test.
  for (const auto& line : lines) saw_progress = saw_progress || line.rfind("out_time_us=", 0) == 0;
  EXPECT_TRUE(saw_progress);
  // ffmpeg writes "progress=end" as the last progress block of a run that finishes.
  EXPECT_EQ(lines.back(), "progress=end");
  std::string joined;
  for (const auto& line : lines) joined += line + "\n";
  // The collected stdout must equal the emitted lines, each with its line end, in the same order.
  EXPECT_EQ(answer.value["stdout"], joined);
  for (const auto& payload : events.payloads) EXPECT_EQ(payload["job"], "f1");
}

TEST_F(RealEngineTest, ProbeAnswersWhileAConversionRuns) {
  fs::path clip = make_clip();
  auto conversion_run = start_long_encode("f2");
  // Waiting for the first progress line makes sure the encode is under way before the probe
  // starts.
  ASSERT_TRUE(events.wait_for_line("out_time_us=", std::chrono::seconds(20)));

  Answer probe = vantorel::run_ffmpeg(jobs, nullptr, "job-2", "ffprobe",
                                      {"-v", "error", "-print_format", "json", "-show_entries",
                                       "format=duration,size,bit_rate:stream=codec_type,codec_name,width,height,bit_rate",
                                       clip.string()});
  ASSERT_TRUE(probe.ok) << probe.error();
  EXPECT_EQ(probe.value["code"], 0);
  Json info = Json::parse(probe.value["stdout"].get<std::string>());
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 1.0, 0.2);
  // A zero-length wait that times out shows the conversion was still running after the probe
  // answered.
  EXPECT_EQ(conversion_run.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  vantorel::cancel_ffmpeg(jobs, "f2");
  EXPECT_EQ(conversion_run.get().value["cancelled"], true);
}

TEST_F(RealEngineTest, CancelEndsALongEncodeAtOnce) {
  auto conversion_run = start_long_encode("f3");
  ASSERT_TRUE(events.wait_for_line("out_time_us=", std::chrono::seconds(20)));

  EXPECT_EQ(vantorel::cancel_ffmpeg(jobs, "f3").value, nullptr);
  ASSERT_EQ(conversion_run.wait_for(std::chrono::seconds(1)), std::future_status::ready)
      << "no answer within a second of the cancel";
  Answer answer = conversion_run.get();
  ASSERT_TRUE(answer.ok) << answer.error();
  // A run ended by the kill has no exit status, so its code is null.
  EXPECT_EQ(answer.value["code"], nullptr);
  EXPECT_EQ(answer.value["cancelled"], true);
  EXPECT_TRUE(jobs.running.empty());
  // The cancelled run reaped its own process before answering.
  EXPECT_TRUE(child_pids().empty());  // neither running nor a zombie
}

}  // namespace
