#pragma once
// The one door through which the page's calls reach the program's own commands.
#include <functional>
#include <memory>
#include <string>

#include "common/command.h"
#include "shell/ipc.h"
#include "shell/state.h"

namespace vantorel {

// True when the name is one of the program's commands; the call is then
// answered by the dispatcher or by the task it started. False leaves the call
// to the shell, which rejects it as not found.
bool invoke_handler(CommandCall call);

// Starts the engine check of `ffmpeg_status` at once, on the pool its checks
// use, so that the page's first call at start-up finds the answer ready.
void check_engine_early(const std::shared_ptr<StateRegistry>& state);

}  // namespace vantorel
