#pragma once
// One call from the page, as the bridge hands it on.
#include <functional>
#include <string>

#include "common/command.h"

namespace vantorel {

struct CommandCall {
  std::string name;
  Json args;               // normally a JSON object of named arguments
  bool raw_bytes = false;  // the bridge carried a byte payload instead of JSON
  EmitFn emit;
  // Answers the page exactly once; callable from any thread.
  std::function<void(Answer)> respond;
};

using InvokeHandler = std::function<bool(CommandCall)>;

}  // namespace vantorel
