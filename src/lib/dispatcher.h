#pragma once
// The one door through which the page's calls reach the program's own
// commands, and the state those commands share.
#include <filesystem>
#include <memory>

#include "ffmpeg/installer.h"
#include "ffmpeg/outputs.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/status.h"
#include "shell/ipc.h"

namespace vantorel {

// The page's list, as it last sent it (main thread only). `page_lost` is set
// when the page's web process ended and a fresh page was loaded in its place.
struct KeptQueue {
  Json items = nullptr;
  bool page_lost = false;
};

// Everything the commands keep between calls; built once at start-up and
// alive as long as any task that uses it.
struct AppState {
  Jobs jobs;                    // engine runs under way, and the engine they start
  Outputs outputs;              // the output names handed out and not yet finished
  EngineInstall engine_install;
  KeptQueue kept_queue;
  StatusChecks status{[this] { return ffmpeg_status(jobs.engine); }};  // names the engine the runs start

  AppState() = default;  // outputs kept in memory only
  explicit AppState(std::filesystem::path outputs_record_dir) : outputs(std::move(outputs_record_dir)) {}
};

// The program's commands, answering from `state`. The handler returns true
// when the name is one of them; the call is then answered by the handler or
// by the task it started. False leaves the call to the shell, which rejects it
// as not found.
InvokeHandler command_dispatcher(std::shared_ptr<AppState> state);

// Starts the engine check of `ffmpeg_status` at once, on the pool its checks
// use, so that the page's first call at start-up finds the answer ready.
void check_engine_early(const std::shared_ptr<AppState>& state);

}  // namespace vantorel
