#pragma once
// What every command body shares, whichever folder it lives in: its answer
// and the way it sends events.
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace vantorel {

using Json = nlohmann::json;

// A command answers with a JSON value or rejects with an error text.
struct Answer {
  bool ok = true;
  Json value;  // the result when ok, otherwise a JSON string holding the error text

  static Answer success(Json v) { return Answer{true, std::move(v)}; }
  static Answer failure(std::string text) { return Answer{false, Json(std::move(text))}; }
  std::string error() const { return ok ? std::string() : value.get<std::string>(); }
};

// Sends an event to every page that listens for it; callable from any thread.
using EmitFn = std::function<void(const std::string& name, const Json& payload)>;

}  // namespace vantorel
