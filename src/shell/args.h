#pragma once
// Decoding of a call's named arguments, with the rejection texts the page sees.
#include <optional>
#include <string>
#include <vector>

#include "shell/ipc.h"

namespace vantorel {

std::string type_error(const Json& found, const char* expected);
std::string args_error(const std::string& key, const std::string& command, const std::string& reason);
std::string missing_key(const std::string& command, const std::string& key);

// Reads arguments in the order asked; the first failure (of the kind
// invalid_argument) is kept and every later read returns an empty value
// without looking.
struct ArgReader {
  const CommandCall& call;
  std::optional<Failure> error;

  const Json* find(const char* key);
  std::string text(const char* key);
  // A text that may be left out (or null): then "". Of another type, refused as text() refuses it.
  std::string optional_text(const char* key);
  std::vector<std::string> texts(const char* key);
  Json any(const char* key);
};

}  // namespace vantorel
