#include "lib/dispatcher.h"

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "ffmpeg/installer.h"
#include "ffmpeg/outputs.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/status.h"
#include "server/api.h"
#include "lib/kept_settings.h"
#include "shell/args.h"
#include "shell/runtime.h"

namespace vantorel {

namespace {

// On the main thread, where the page's calls arrive in the order it sent
// them: the run is registered before anything else can come, so a cancel sent
// after this call always finds it, and a second run under its id is refused.
void start_run_ffmpeg(CommandCall call) {
  Jobs& jobs = call.state->get<Jobs>();
  ArgReader args{call, {}};
  std::string job = args.text("job");
  std::string program = args.text("program");
  std::vector<std::string> list = args.texts("args");
  if (args.error) return call.respond(Answer::failure(*args.error));
  std::shared_ptr<EngineRun> run = begin_run(jobs, job);
  if (!run) return call.respond(Answer::failure(job_running_text(job)));
  runtime_spawn_blocking([call = std::move(call), run = std::move(run), program = std::move(program),
                          list = std::move(list)] {
    Jobs& jobs = call.state->get<Jobs>();
    Answer answer = run_ffmpeg(jobs, call.emit, run, program, list);
    // A conversion that ended well leaves the record of unfinished outputs;
    // one that reported a failed write is discarded by the page.
    if (answer.ok && program == "ffmpeg" && answer.value["code"] == 0 && answer.value["write_error"].is_null()) {
      output_finished(call.state->get<Outputs>(), list);
    }
    call.respond(std::move(answer));
  });
}

// Status checks run on the blocking pool; the task keeps the state (and the checks) alive.
StatusChecks::Spawn status_check_spawner(const std::shared_ptr<StateRegistry>& state) {
  return [state](std::function<void()> check) {
    runtime_spawn_blocking([state, check = std::move(check)] { check(); });
  };
}

void api_post_task(const CommandCall& call) {
  ArgReader args{call, {}};
  std::string path = args.text("path");
  Json body = args.any("body");
  if (args.error) return call.respond(Answer::failure(*args.error));
  call.respond(api_post(path, body));
}

}  // namespace

bool invoke_handler(CommandCall call) {
  const std::string& name = call.name;
  // Synchronous commands: decoded and run here, on the main thread.
  if (name == "unique_path") {
    Outputs& outputs = call.state->get<Outputs>();
    ArgReader args{call, {}};
    std::string dir = args.text("dir");
    std::string base = args.text("base");
    std::string ext = args.text("ext");
    call.respond(args.error ? Answer::failure(*args.error) : unique_path(outputs, dir, base, ext));
    return true;
  }
  if (name == "cancel_ffmpeg") {
    Jobs& jobs = call.state->get<Jobs>();
    ArgReader args{call, {}};
    std::string job = args.text("job");
    call.respond(args.error ? Answer::failure(*args.error) : cancel_ffmpeg(jobs, job));
    return true;
  }
  if (name == "discard_output") {
    Outputs& outputs = call.state->get<Outputs>();
    ArgReader args{call, {}};
    std::string path = args.text("path");
    call.respond(args.error ? Answer::failure(*args.error) : discard_output(outputs, path));
    return true;
  }
  // Two small files, read before the page's first render.
  if (name == "read_kept_settings") {
    call.respond(read_kept_settings());
    return true;
  }
  // Asynchronous commands: the whole call moves into a task.
  if (name == "run_ffmpeg") {
    start_run_ffmpeg(std::move(call));
    return true;
  }
  if (name == "ffmpeg_status") {
    // Concurrent requests share checks.
    call.state->get<StatusChecks>().request(call.respond, status_check_spawner(call.state));
    return true;
  }
  // Each copy is flushed to the disk before it replaces the last one.
  if (name == "keep_setting") {
    runtime_spawn_blocking([call = std::move(call)] {
      ArgReader args{call, {}};
      std::string key = args.text("key");
      std::string value = args.text("value");
      call.respond(args.error ? Answer::failure(*args.error) : keep_setting(key, value));
    });
    return true;
  }
  // The HTTPS client blocks without a time limit: keep it off the workers that serve assets.
  if (name == "api_post") {
    runtime_spawn_blocking([call = std::move(call)] { api_post_task(call); });
    return true;
  }
  // Downloads and unpacking block their thread for as long as they take.
  if (name == "ffmpeg_latest") {
    runtime_spawn_blocking([call = std::move(call)] { call.respond(ffmpeg_latest()); });
    return true;
  }
  if (name == "install_ffmpeg") {
    runtime_spawn_blocking([call = std::move(call)] { call.respond(install_ffmpeg(call.state->get<EngineInstall>(), call.emit)); });
    return true;
  }
  return false;
}

void check_engine_early(const std::shared_ptr<StateRegistry>& state) {
  state->get<StatusChecks>().check_early(status_check_spawner(state));
}

}  // namespace vantorel
