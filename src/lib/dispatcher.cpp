#include "lib/dispatcher.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "common/text.h"
#include "ffmpeg/metadata.h"
#include "server/api.h"
#include "lib/kept_settings.h"
#include "shell/args.h"
#include "shell/runtime.h"

namespace vantorel {

namespace {

using State = std::shared_ptr<AppState>;

// Where a command's body runs. On the main thread the calls arrive in the
// order the page sent them, and a body that must answer before the next call
// is looked at runs there. Bodies that block (processes, disks, the network)
// run on the blocking pool, with the call moved into the task.
enum class RunsOn { main_thread, pool };

struct Command {
  std::string_view name;
  RunsOn runs_on;
  void (*handler)(const State& state, CommandCall call);
};

// ---- main thread ----

// Paths and engine arguments arrive as the page's texts: path_from_page gives
// back the bytes of a name that is not UTF-8, and a path handed to the page
// goes as path_to_page, so that it comes back as the same bytes.
std::vector<std::string> paths_from_page(std::vector<std::string> texts) {
  for (std::string& text : texts) text = path_from_page(text);
  return texts;
}

void unique_path_command(const State& state, CommandCall call) {
  ArgReader args{call, {}};
  std::string dir = path_from_page(args.text("dir"));
  std::string base = path_from_page(args.text("base"));
  std::string ext = path_from_page(args.text("ext"));
  // The file to be converted, when the page names it: its own path is never handed out.
  std::string source = path_from_page(args.optional_text("source"));
  if (args.error) return call.respond(Answer::failure(*args.error));
  Answer answer = unique_path(state->outputs, dir, base, ext, source);
  if (answer.ok && answer.value.is_string()) answer.value = path_to_page(answer.value.get<std::string>());
  call.respond(std::move(answer));
}

void cancel_ffmpeg_command(const State& state, CommandCall call) {
  ArgReader args{call, {}};
  std::string job = args.text("job");
  call.respond(args.error ? Answer::failure(*args.error) : cancel_ffmpeg(state->jobs, job));
}

void discard_output_command(const State& state, CommandCall call) {
  ArgReader args{call, {}};
  std::string path = path_from_page(args.text("path"));
  if (args.error) return call.respond(Answer::failure(*args.error));
  // A file that stayed on disk is answered by its path, in the page's form.
  Answer answer = discard_output(state->outputs, path);
  if (answer.ok && answer.value.is_string()) answer.value = path_to_page(answer.value.get<std::string>());
  call.respond(std::move(answer));
}

// The queue as the page last sent it, kept for a page that is loaded again
// after its web process ended.
void keep_queue_command(const State& state, CommandCall call) {
  // Taken out of the call rather than copied: the list can be long.
  Json items = call.args.is_object() && call.args.contains("items") ? std::move(call.args["items"]) : Json();
  state->kept_queue.items = std::move(items);
  call.respond(Answer::success(nullptr));
}

// {items, lost}: `lost` when the page before this one went with its web
// process; the items it kept are then the list to restore, else null.
void kept_queue_command(const State& state, CommandCall call) {
  const KeptQueue& kept = state->kept_queue;
  call.respond(Answer::success(Json{{"lost", kept.page_lost}, {"items", kept.page_lost ? kept.items : Json(nullptr)}}));
}

void cancel_install_command(const State& state, CommandCall call) {
  state->engine_install.cancel = true;
  call.respond(Answer::success(nullptr));
}

// The install's cancel is cleared as the call arrives, in the page's order,
// so that a Cancel pressed right after it is never lost.
void install_ffmpeg_command(const State& state, CommandCall call) {
  state->engine_install.cancel = false;
  runtime_spawn_blocking([state, call = std::move(call)] {
    call.respond(install_ffmpeg(state->engine_install, call.emit));
  });
}

void read_kept_settings_command(const State&, CommandCall call) { call.respond(read_kept_settings()); }

// The run is registered before anything else can come, so a cancel sent after
// this call always finds it, and a second run under its id is refused; the
// run itself goes to the pool. A conversion names the file it writes as
// `output` (the path unique_path handed out); a probe or a test run names none.
void run_ffmpeg_command(const State& state, CommandCall call) {
  ArgReader args{call, {}};
  std::string job = args.text("job");
  std::string program = args.text("program");
  std::vector<std::string> list = paths_from_page(args.texts("args"));
  std::string output = path_from_page(args.optional_text("output"));
  if (args.error) return call.respond(Answer::failure(*args.error));
  std::shared_ptr<EngineRun> run = begin_run(state->jobs, job, output);
  if (!run) return call.respond(Answer::failure(job_running_text(job)));
  runtime_spawn_blocking([state, call = std::move(call), run = std::move(run), program = std::move(program),
                          list = std::move(list)] {
    // The record that names this run's output is on disk before the engine writes it.
    if (!run->output.empty()) flush_record(state->outputs);
    Answer answer = run_ffmpeg(state->jobs, call.emit, run, program, list);
    if (answer.ok) run_answered(state->outputs, run->output, answer.value);
    // The program's end waits for this before it removes what is unfinished.
    run_settled(state->jobs, *run);
    call.respond(std::move(answer));
  });
}

// Status checks run on the blocking pool; the task keeps the state (and the checks) alive.
StatusChecks::Spawn status_check_spawner(const State& state) {
  return [state](std::function<void()> check) {
    runtime_spawn_blocking([state, check = std::move(check)] { check(); });
  };
}

void ffmpeg_status_command(const State& state, CommandCall call) {
  state->status.request(call.respond, status_check_spawner(state));
}

// ---- blocking pool ----

void keep_setting_command(const State&, CommandCall call) {
  ArgReader args{call, {}};
  std::string key = args.text("key");
  std::string value = args.text("value");
  call.respond(args.error ? Answer::failure(*args.error) : keep_setting(key, value));
}

void api_post_command(const State&, CommandCall call) {
  ArgReader args{call, {}};
  std::string path = args.text("path");
  Json body = args.any("body");
  if (args.error) return call.respond(Answer::failure(*args.error));
  call.respond(api_post(path, body));
}

// After a picture's conversion has ended well: its source's photo metadata, into the output.
void copy_metadata_command(const State& state, CommandCall call) {
  ArgReader args{call, {}};
  std::string source = path_from_page(args.text("source"));
  std::string output = path_from_page(args.text("output"));
  call.respond(args.error ? Answer::failure(*args.error) : copy_metadata(state->outputs, source, output));
}

void ffmpeg_latest_command(const State&, CommandCall call) { call.respond(ffmpeg_latest()); }

// What each path is, for the intake: "file" for a regular file (also through
// a link), "other" for anything else that is there (a pipe, a device, a
// folder), "file" too when it cannot be looked at, so that the engine's own
// words say why it cannot be read. On the pool: a stalled share can hold a
// stat for long.
void path_kinds_command(const State&, CommandCall call) {
  ArgReader args{call, {}};
  std::vector<std::string> paths = args.texts("paths");
  if (args.error) return call.respond(Answer::failure(*args.error));
  Json kinds = Json::array();
  for (const std::string& text : paths) {
    struct stat info {};
    std::string path = path_from_page(text);
    bool other = !has_nul(path) && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
    kinds.push_back(other ? "other" : "file");
  }
  call.respond(Answer::success(std::move(kinds)));
}

// The program's commands. A name not in here is left to the shell.
constexpr Command commands[] = {
    {"unique_path",        RunsOn::main_thread, unique_path_command},
    {"cancel_ffmpeg",      RunsOn::main_thread, cancel_ffmpeg_command},
    {"discard_output",     RunsOn::main_thread, discard_output_command},
    {"read_kept_settings", RunsOn::main_thread, read_kept_settings_command},  // two small files, read at start
    {"keep_queue",         RunsOn::main_thread, keep_queue_command},
    {"kept_queue",         RunsOn::main_thread, kept_queue_command},
    {"cancel_install",     RunsOn::main_thread, cancel_install_command},
    {"run_ffmpeg",         RunsOn::main_thread, run_ffmpeg_command},     // registers the run, then runs it on the pool
    {"ffmpeg_status",      RunsOn::main_thread, ffmpeg_status_command},  // requests share checks that run on the pool
    {"keep_setting",       RunsOn::pool,        keep_setting_command},   // each copy flushed before it replaces one
    {"copy_metadata",      RunsOn::pool,        copy_metadata_command},  // reads and rewrites a whole picture
    {"api_post",           RunsOn::pool,        api_post_command},       // the HTTPS client has no time limit
    {"ffmpeg_latest",      RunsOn::pool,        ffmpeg_latest_command},  // downloads and unpacking block for as long
    {"install_ffmpeg",     RunsOn::main_thread, install_ffmpeg_command}, //   as they take (the install on the pool)
    {"path_kinds",         RunsOn::pool,        path_kinds_command},
};

}  // namespace

InvokeHandler command_dispatcher(std::shared_ptr<AppState> state) {
  return [state = std::move(state)](CommandCall call) {
    for (const Command& command : commands) {
      if (command.name != call.name) continue;
      if (command.runs_on == RunsOn::main_thread) {
        command.handler(state, std::move(call));
      } else {
        runtime_spawn_blocking(
            [state, handler = command.handler, call = std::move(call)]() mutable { handler(state, std::move(call)); });
      }
      return true;
    }
    return false;
  };
}

void check_engine_early(const std::shared_ptr<AppState>& state) {
  state->status.check_early(status_check_spawner(state));
}

}  // namespace vantorel
