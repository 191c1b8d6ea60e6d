#pragma once
// One call from the page, as the bridge hands it on.
#include <functional>
#include <memory>
#include <string>

#include "common/command.h"
#include "shell/state.h"

namespace vantorel {

struct CommandCall {
  std::string name;
  Json args;               // normally a JSON object of named arguments
  bool raw_bytes = false;  // the bridge carried a byte payload instead of JSON
  std::shared_ptr<StateRegistry> state;
  EmitFn emit;
  // Answers the page exactly once; callable from any thread.
  std::function<void(Answer)> respond;
};

using InvokeHandler = std::function<bool(CommandCall)>;

// Runs `task` on the main loop's thread at the given GLib priority.
void post_to_main(std::function<void()> task, int priority);

}  // namespace vantorel
