#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "ffmpeg/outputs.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/status.h"
#include "lib/dispatcher.h"

using namespace vantorel;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<AppState> fresh_state() { return std::make_shared<AppState>(); }

struct Outcome {
  bool handled;
  std::optional<Answer> answer;
};

Outcome call(const std::string& name, Json args, bool raw = false,
             std::shared_ptr<AppState> state = fresh_state()) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  CommandCall c;
  c.name = name;
  c.args = std::move(args);
  c.raw_bytes = raw;
  c.emit = [](const std::string&, const Json&) {};
  c.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
  bool handled = command_dispatcher(state)(std::move(c));
  if (!handled) return {false, std::nullopt};
  if (future.wait_for(10s) != std::future_status::ready) return {true, std::nullopt};
  return {true, future.get()};
}

std::string rejection(const std::string& name, Json args, bool raw = false) {
  Outcome out = call(name, std::move(args), raw);
  if (!out.handled || !out.answer || out.answer->ok) return "<no rejection>";
  return out.answer->error();
}

}  // namespace

TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  for (const char* name : {"x", "Run_ffmpeg", "run_ffmpeg ", "ffmpeg", "RUN_FFMPEG", "unique_path\n", "", "api_pos"})
    EXPECT_FALSE(call(name, Json::object()).handled) << name;
}

TEST(Dispatcher, ArgumentErrorsUseTheExactTexts) {
  struct Case {
    const char* name;
    Json args;
    std::string text;
  };
  const Case cases[] = {
      {"unique_path", {{"dir", "/tmp"}, {"base", "a"}},
       "invalid args `ext` for command `unique_path`: command unique_path missing required key ext"},
      // Only the first failing key is reported.
      {"unique_path", {{"base", "a"}, {"ext", 5}},
       "invalid args `dir` for command `unique_path`: command unique_path missing required key dir"},
      {"cancel_ffmpeg", {{"job", 5}},
       "invalid args `job` for command `cancel_ffmpeg`: invalid type: integer `5`, expected a string"},
      {"cancel_ffmpeg", {{"job", true}},
       "invalid args `job` for command `cancel_ffmpeg`: invalid type: boolean `true`, expected a string"},
      {"cancel_ffmpeg", {{"job", nullptr}},
       "invalid args `job` for command `cancel_ffmpeg`: invalid type: null, expected a string"},
      {"discard_output", {{"path", Json::object()}},
       "invalid args `path` for command `discard_output`: invalid type: map, expected a string"},
      {"discard_output", Json::array({"/tmp/a"}),
       "invalid args `path` for command `discard_output`: command discard_output missing required key path"},
      {"run_ffmpeg", {{"job", "j"}, {"program", "ffmpeg"}, {"args", "-version"}},
       "invalid args `args` for command `run_ffmpeg`: invalid type: string \"-version\", expected a sequence"},
      {"run_ffmpeg", {{"job", "j"}, {"program", "ffmpeg"}, {"args", {"-i", 1}}},
       "invalid args `args` for command `run_ffmpeg`: invalid type: integer `1`, expected a string"},
      {"run_ffmpeg", Json::array({"j", "ffmpeg", Json::array()}),
       "invalid args `job` for command `run_ffmpeg`: command run_ffmpeg missing required key job"},
      {"copy_metadata", {{"source", "/photos/IMG_0001.jpg"}},
       "invalid args `output` for command `copy_metadata`: command copy_metadata missing required key output"},
      {"api_post", {{"body", 1}},
       "invalid args `path` for command `api_post`: command api_post missing required key path"},
      {"api_post", {{"path", "/api/desktop/event"}},
       "invalid args `body` for command `api_post`: command api_post missing required key body"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejection(c.name, c.args), c.text) << c.name << " " << c.args.dump();
}

TEST(Dispatcher, BytePayloadsAreRejectedByKey) {
  EXPECT_EQ(rejection("cancel_ffmpeg", nullptr, true),
            "invalid args `job` for command `cancel_ffmpeg`: command cancel_ffmpeg expected a value for key job but "
            "the IPC call used a bytes payload");
}

TEST(Dispatcher, RejectedCallsLeaveNoTrace) {
  auto state = fresh_state();
  auto dir = std::filesystem::temp_directory_path() / ("dispatch-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // ext missing: nothing is registered, so the same name is handed out afterwards.
  Outcome rejected = call("unique_path", {{"dir", dir.string()}, {"base", "clip"}}, false, state);
  ASSERT_TRUE(rejected.answer && !rejected.answer->ok);
  Outcome first = call("unique_path", {{"dir", dir.string()}, {"base", "clip"}, {"ext", "mp4"}}, false, state);
  ASSERT_TRUE(first.answer && first.answer->ok);
  EXPECT_EQ(first.answer->value, (dir / "clip.mp4").string());
  std::filesystem::remove_all(dir);
}

TEST(Dispatcher, ExtraKeysAreIgnored) {
  Outcome status = call("ffmpeg_status", {{"surprise", 1}});
  ASSERT_TRUE(status.answer);
  EXPECT_TRUE(status.answer->ok);
  EXPECT_TRUE(status.answer->value.contains("source"));
  Outcome cancel = call("cancel_ffmpeg", {{"job", "none"}, {"extra", {1, 2}}});
  ASSERT_TRUE(cancel.answer);
  EXPECT_TRUE(cancel.answer->ok);
  EXPECT_TRUE(cancel.answer->value.is_null());
}

TEST(Dispatcher, TwoRunsAtOnceAreEachAnswered) {
  auto state = fresh_state();
  auto a = std::async(std::launch::async, [&] {
    return call("run_ffmpeg", {{"job", "a"}, {"program", "ffmpeg"}, {"args", {"-hide_banner", "-version"}}}, false, state);
  });
  auto b = std::async(std::launch::async, [&] {
    return call("run_ffmpeg", {{"job", "b"}, {"program", "ffprobe"}, {"args", {"-hide_banner", "-version"}}}, false, state);
  });
  for (auto* f : {&a, &b}) {
    Outcome out = f->get();
    ASSERT_TRUE(out.answer);
    ASSERT_TRUE(out.answer->ok) << out.answer->value.dump();
    EXPECT_EQ(out.answer->value["code"], 0);
  }
}

// The run is registered where the call arrives, before it goes to the pool:
// a second call under its id is refused at once, and a cancel sent right
// after the call reaches that run.
TEST(Dispatcher, ARunIsKnownFromItsCallOn) {
  auto state = fresh_state();
  Json long_encode = {{"job", "item-1"},
                      {"program", "ffmpeg"},
                      {"args", {"-nostdin", "-hide_banner", "-re", "-f", "lavfi", "-i", "testsrc2=duration=600:size=320x240",
                                "-f", "null", "-"}}};
  auto promise = std::make_shared<std::promise<Answer>>();
  auto first = promise->get_future();
  CommandCall c;
  c.name = "run_ffmpeg";
  c.args = long_encode;
  c.emit = [](const std::string&, const Json&) {};
  c.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
  ASSERT_TRUE(command_dispatcher(state)(std::move(c)));

  Outcome second = call("run_ffmpeg", long_encode, false, state);
  ASSERT_TRUE(second.answer);
  EXPECT_FALSE(second.answer->ok);
  EXPECT_EQ(second.answer->error(), "job item-1 is already running");

  Outcome cancel = call("cancel_ffmpeg", {{"job", "item-1"}}, false, state);
  ASSERT_TRUE(cancel.answer && cancel.answer->ok);
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  Answer answer = first.get();
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["cancelled"], true);
  EXPECT_EQ(answer.value["code"], nullptr);

  // Once it has answered, the id runs again, and a late cancel stopped nothing.
  Outcome again = call("run_ffmpeg", {{"job", "item-1"}, {"program", "ffmpeg"}, {"args", {"-hide_banner", "-version"}}},
                       false, state);
  ASSERT_TRUE(again.answer && again.answer->ok);
  EXPECT_EQ(again.answer->value["code"], 0);
  EXPECT_EQ(again.answer->value["cancelled"], false);
}

// A conversion that ended well answers the size of the file it wrote, so the
// page needs no probe for it; an output that is no file, or a failed run, has none.
TEST(Dispatcher, AConversionAnswersTheSizeItWrote) {
  auto state = fresh_state();
  auto dir = std::filesystem::temp_directory_path() / ("dispatch-size-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string written = (dir / "tone.wav").string();
  const Json source = {"-nostdin", "-hide_banner", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5"};
  struct Case {
    const char* what;
    Json tail;
    Json output;  // the `output` named, or null for none
    Json code;
    bool sized;
  };
  const Case cases[] = {
      {"a file", {"-y", written}, written, 0, true},
      {"no file", {"-f", "null", "-"}, nullptr, 0, false},
      {"a failed run", {"-c:a", "no-such-encoder", (dir / "never.wav").string()}, (dir / "never.wav").string(), 1, false},
  };
  for (const auto& c : cases) {
    Json args = source;
    for (const auto& arg : c.tail) args.push_back(arg);
    Json named = {{"job", c.what}, {"program", "ffmpeg"}, {"args", args}};
    if (!c.output.is_null()) named["output"] = c.output;
    Outcome out = call("run_ffmpeg", named, false, state);
    ASSERT_TRUE(out.answer && out.answer->ok) << c.what;
    const Json& value = out.answer->value;
    EXPECT_EQ(value["code"], c.code) << c.what;
    if (c.sized) {
      EXPECT_EQ(value["output_size"], std::filesystem::file_size(written)) << c.what;
      EXPECT_GT(value["output_size"].get<std::uint64_t>(), 1000u) << c.what;
    } else {
      EXPECT_TRUE(!value.contains("output_size") || value["output_size"].is_null()) << c.what << " " << value.dump();
    }
  }
  std::filesystem::remove_all(dir);
}

// Only the output a run names is its output: a last argument that happens to
// be a handed-out path is neither finished by a run that ended well nor
// removed when the program ends the run.
TEST(Dispatcher, OnlyTheNamedOutputIsTheRunsOutput) {
  auto state = fresh_state();
  auto dir = std::filesystem::temp_directory_path() / ("dispatch-named-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto hand_out = [&](const char* base) {
    Outcome named = call("unique_path", {{"dir", dir.string()}, {"base", base}, {"ext", "wav"}}, false, state);
    EXPECT_TRUE(named.answer && named.answer->ok);
    return named.answer->value.get<std::string>();
  };
  const Json tone = {"-nostdin", "-hide_banner", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", "-y"};
  auto finished = [&](const std::string& path) { return open_finished_output(state->outputs, path).valid(); };

  const std::string named = hand_out("named");
  Json args = tone;
  args.push_back(named);
  Outcome with = call("run_ffmpeg", {{"job", "with"}, {"program", "ffmpeg"}, {"args", args}, {"output", named}}, false, state);
  ASSERT_TRUE(with.answer && with.answer->ok);
  EXPECT_EQ(with.answer->value["output_size"], std::filesystem::file_size(named));
  EXPECT_TRUE(finished(named));

  const std::string unnamed = hand_out("unnamed");
  args = tone;
  args.push_back(unnamed);
  Outcome without = call("run_ffmpeg", {{"job", "without"}, {"program", "ffmpeg"}, {"args", args}}, false, state);
  ASSERT_TRUE(without.answer && without.answer->ok);
  EXPECT_EQ(without.answer->value["code"], 0);
  EXPECT_FALSE(without.answer->value.contains("output_size")) << without.answer->value.dump();
  EXPECT_FALSE(finished(unnamed));

  // A long run whose last argument is a handed-out path, ended with the page.
  const std::string held = hand_out("held");
  Json endless = {"-nostdin", "-hide_banner", "-v", "error", "-re", "-f", "lavfi", "-i", "sine=duration=600", "-y", held};
  auto running = std::async(std::launch::async, [&] {
    return call("run_ffmpeg", {{"job", "endless"}, {"program", "ffmpeg"}, {"args", endless}}, false, state);
  });
  for (int i = 0; i < 200 && std::filesystem::file_size(held) == 0; ++i) std::this_thread::sleep_for(50ms);
  std::vector<std::string> ended = end_all_runs(state->jobs, /*refuse_later=*/false);
  EXPECT_TRUE(ended.empty());
  discard_outputs_of(state->outputs, ended);
  Outcome stopped = running.get();
  ASSERT_TRUE(stopped.answer && stopped.answer->ok);
  EXPECT_EQ(stopped.answer->value["cancelled"], true);
  EXPECT_TRUE(std::filesystem::exists(held));
  std::filesystem::remove_all(dir);
}

// Every byte string travels to the page as one text and comes back as the
// same bytes; a UTF-8 name travels as it is.
TEST(PagePaths, EveryByteStringComesBackAsItWent) {
  const std::string cases[] = {
      "/media/Vacances/Plage.mp4",
      "/media/caf\xC3\xA9.mp4",               // UTF-8: unchanged
      "/media/caf\xE9.mp4",                   // Latin-1
      "/media/\x80\xBF\xC0\xFF",              // every kind of stray byte
      "/media/\xE2\x82",                      // a character cut short
      "/media/\xED\xA0\x80",                  // an encoded surrogate
      "/media/\xF4\x8F\xBA\x80.mp4",          // a real character of the escape range
      std::string("/media/a\0b", 10),
  };
  for (const std::string& bytes : cases) {
    std::string text = path_to_page(bytes);
    EXPECT_TRUE(is_valid_utf8(text)) << text;
    EXPECT_EQ(path_from_page(text), bytes) << text;
  }
  EXPECT_EQ(path_to_page("/media/caf\xC3\xA9.mp4"), "/media/caf\xC3\xA9.mp4");
  EXPECT_EQ(path_to_page("caf\xE9"), "caf\xF4\x8F\xBB\xA9");  // é (0xE9) as U+10FEE9
  EXPECT_NE(path_to_page("\xF4\x8F\xBA\x80"), "\xF4\x8F\xBA\x80");
}

// A text that is not UTF-8 keeps every valid character; each maximal subpart
// of an invalid sequence becomes one U+FFFD.
TEST(LossyUtf8, ReplacesEachBrokenSequenceOnce) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"caf\xE9!", "caf" + r + "!"},             // Latin-1
      {"\xE2\x82", r},                          // cut short at the end
      {"\xE2\x82x", r + "x"},                   // cut short before a character
      {"\xED\xA0\x80", r + r + r},               // an encoded surrogate: no subpart of it is valid
      {"\xC0\xAF", r + r},                       // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},        // above U+10FFFF
      {"\xF0\x9F\x98", r},                       // four bytes cut to three
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(lossy_utf8(bytes), text) << bytes;
}

// A name that is not UTF-8 is named, converted into and its kind told as the
// file it is, never as a name with replacement characters in it.
TEST(Dispatcher, PathsThatAreNotUtf8ReachTheRealFile) {
  auto state = fresh_state();
  auto dir = std::filesystem::temp_directory_path() / ("dispatch-latin1-" + std::to_string(getpid()) + "-\xE9t\xE9");
  std::filesystem::create_directories(dir);
  Outcome named = call("unique_path", {{"dir", path_to_page(dir.string())}, {"base", path_to_page("caf\xE9")}, {"ext", "wav"}},
                       false, state);
  ASSERT_TRUE(named.answer && named.answer->ok);
  std::string text = named.answer->value.get<std::string>();
  EXPECT_TRUE(is_valid_utf8(text));
  const std::string output = (dir / "caf\xE9.wav").string();
  EXPECT_EQ(path_from_page(text), output);
  ASSERT_TRUE(std::filesystem::exists(output));  // the name is reserved on disk

  Json args = {"-nostdin", "-hide_banner", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", "-y", text};
  Outcome run = call("run_ffmpeg", {{"job", "latin1"}, {"program", "ffmpeg"}, {"args", args}, {"output", text}}, false, state);
  ASSERT_TRUE(run.answer && run.answer->ok);
  EXPECT_EQ(run.answer->value["code"], 0) << run.answer->value.dump();
  EXPECT_EQ(run.answer->value["output_size"], std::filesystem::file_size(output));

  const std::string fifo = (dir / "pipe\xE9.mp4").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Json paths = {text, path_to_page(fifo), path_to_page(dir.string()), path_to_page((dir / "gone.mp4").string())};
  Outcome kinds = call("path_kinds", {{"paths", paths}}, false, state);
  ASSERT_TRUE(kinds.answer && kinds.answer->ok);
  EXPECT_EQ(kinds.answer->value, (Json{"file", "other", "other", "file"}));

  Outcome discarded = call("discard_output", {{"path", text}}, false, state);
  ASSERT_TRUE(discarded.answer && discarded.answer->ok);
  EXPECT_FALSE(std::filesystem::exists(output));
  std::filesystem::remove_all(dir);
}

// The list the page keeps is answered only to a page loaded after its web process ended.
TEST(Dispatcher, TheKeptQueueIsGivenBackOnlyAfterThePageWasLost) {
  auto state = fresh_state();
  Json items = Json::array({{{"path", "/media/a.mp4"}, {"state", "done"}}});
  ASSERT_TRUE(call("keep_queue", {{"items", items}}, false, state).answer->ok);
  EXPECT_EQ(call("kept_queue", Json::object(), false, state).answer->value, (Json{{"lost", false}, {"items", nullptr}}));
  state->kept_queue.page_lost = true;
  EXPECT_EQ(call("kept_queue", Json::object(), false, state).answer->value, (Json{{"lost", true}, {"items", items}}));
}
