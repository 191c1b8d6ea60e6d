#pragma once
// The one door through which the page's calls reach the program's own commands.
#include <functional>
#include <memory>
#include <string>

#include "common/command.h"
#include "shell/ipc.h"

namespace vantorel {

// True when the name is one of the program's commands; the call is then
// answered by the dispatcher or by the task it started. False leaves the call
// to the shell, which rejects it as not found.
bool invoke_handler(CommandCall call);

}  // namespace vantorel
