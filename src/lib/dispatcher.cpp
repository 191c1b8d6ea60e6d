#include "lib/dispatcher.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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

void unique_path_command(const State& state, CommandCall call) {
  ArgReader args{call, {}};
  std::string dir = args.text("dir");
  std::string base = args.text("base");
  std::string ext = args.text("ext");
  // The file to be converted, when the page names it: its own path is never handed out.
  std::string source = args.optional_text("source");
  call.respond(args.error ? Answer::failure(*args.error) : unique_path(state->outputs, dir, base, ext, source));
}

void cancel_ffmpeg_command(const State& state, CommandCall call) {
  ArgReader args{call, {}};
  std::string job = args.text("job");
  call.respond(args.error ? Answer::failure(*args.error) : cancel_ffmpeg(state->jobs, job));
}

void discard_output_command(const State& state, CommandCall call) {
  ArgReader args{call, {}};
  std::string path = args.text("path");
  call.respond(args.error ? Answer::failure(*args.error) : discard_output(state->outputs, path));
}

void read_kept_settings_command(const State&, CommandCall call) { call.respond(read_kept_settings()); }

// The run is registered before anything else can come, so a cancel sent after
// this call always finds it, and a second run under its id is refused; the
// run itself goes to the pool.
void run_ffmpeg_command(const State& state, CommandCall call) {
  ArgReader args{call, {}};
  std::string job = args.text("job");
  std::string program = args.text("program");
  std::vector<std::string> list = args.texts("args");
  if (args.error) return call.respond(Answer::failure(*args.error));
  std::shared_ptr<EngineRun> run = begin_run(state->jobs, job);
  if (!run) return call.respond(Answer::failure(job_running_text(job)));
  runtime_spawn_blocking([state, call = std::move(call), run = std::move(run), program = std::move(program),
                          list = std::move(list)] {
    // The record that names this run's output is on disk before the engine writes it.
    if (program == "ffmpeg") flush_record(state->outputs);
    Answer answer = run_ffmpeg(state->jobs, call.emit, run, program, list);
    // A conversion that ended well leaves the record of unfinished outputs;
    // one that reported a failed write is discarded by the page. Its written
    // size goes with the answer, so that the page need not probe the output
    // for it.
    if (answer.ok && program == "ffmpeg" && answer.value["code"] == 0 && answer.value["write_error"].is_null()) {
      output_finished(state->outputs, list);
      std::optional<std::uint64_t> size = written_size(list);
      answer.value["output_size"] = size ? Json(*size) : Json(nullptr);
    }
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

void ffmpeg_latest_command(const State&, CommandCall call) { call.respond(ffmpeg_latest()); }

void install_ffmpeg_command(const State& state, CommandCall call) {
  call.respond(install_ffmpeg(state->engine_install, call.emit));
}

// The program's commands. A name not in here is left to the shell.
constexpr Command commands[] = {
    {"unique_path",        RunsOn::main_thread, unique_path_command},
    {"cancel_ffmpeg",      RunsOn::main_thread, cancel_ffmpeg_command},
    {"discard_output",     RunsOn::main_thread, discard_output_command},
    {"read_kept_settings", RunsOn::main_thread, read_kept_settings_command},  // two small files, read at start
    {"run_ffmpeg",         RunsOn::main_thread, run_ffmpeg_command},     // registers the run, then runs it on the pool
    {"ffmpeg_status",      RunsOn::main_thread, ffmpeg_status_command},  // requests share checks that run on the pool
    {"keep_setting",       RunsOn::pool,        keep_setting_command},   // each copy flushed before it replaces one
    {"api_post",           RunsOn::pool,        api_post_command},       // the HTTPS client has no time limit
    {"ffmpeg_latest",      RunsOn::pool,        ffmpeg_latest_command},  // downloads and unpacking block for as long
    {"install_ffmpeg",     RunsOn::pool,        install_ffmpeg_command}, //   as they take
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
