#pragma once
// What every command body shares, whichever folder it lives in: its answer
// and the way it sends events.
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace vantorel {

using Json = nlohmann::json;

// What kind of failure an error answer reports. The page chooses what it
// tells the user by the kind, never by the words of the text; the text says
// the details and is what the page shows where it shows the cause itself.
enum class ErrorKind {
  internal,          // anything without a kind of its own
  invalid_argument,  // a call's arguments or payload could not be used
  unknown_command,   // no command of that name
  not_allowed,       // the page may not make that call
  network,           // the server could not be reached (no connection, no answer)
  http,              // an answer that could not be used: an error status, a redirect, a broken or undecodable body
  stalled,           // a download received nothing for the client's stall limit
  too_slow,          // a download moved less than the client's minimum rate
  insecure,          // an address that is not https; nothing was sent
  cancelled,         // the user's cancel ended it
  too_large,         // a download or its unpacking passed what may be written
  locked,            // another instance holds the lock of the same work
  no_build,          // the engine manifest lists no build for this computer
  checksum,          // a download's digest differs from the manifest's
  missing_files,     // an archive lacks files it must hold; `subject` names them
  does_not_run,      // an installed program does not run here
};

// The kind's name on the page's side: the enumerator's name.
const char* error_kind_name(ErrorKind kind);

// Why something failed: its text and its kind. A function that answers
// nothing on success answers std::optional<Failure>; a plain text converts
// to a failure of the kind internal.
struct Failure {
  ErrorKind kind = ErrorKind::internal;
  std::string text;
  std::string subject;  // what the kind's message names, where it names something (missing_files)

  Failure(ErrorKind kind, std::string text, std::string subject = {})
      : kind(kind), text(std::move(text)), subject(std::move(subject)) {}
  Failure(std::string text) : text(std::move(text)) {}
  Failure(const char* text) : text(text) {}

  // A failure is told by its text where only the text matters (a check that
  // knows the one text it expects).
  friend bool operator==(const Failure& failure, std::string_view text) { return failure.text == text; }
  friend std::ostream& operator<<(std::ostream& out, const Failure& failure) { return out << failure.text; }
};

// A command answers with a JSON value or rejects with a failure.
struct Answer {
  bool ok = true;
  Json value;  // the result when ok, otherwise a JSON string holding the error text
  ErrorKind kind = ErrorKind::internal;  // of a failure
  std::string subject;                   // of a failure, see Failure

  static Answer success(Json v) { return Answer{true, std::move(v), ErrorKind::internal, {}}; }
  static Answer failure(Failure f) {
    return Answer{false, Json(std::move(f.text)), f.kind, std::move(f.subject)};
  }
  static Answer failure(ErrorKind kind, std::string text) { return failure(Failure(kind, std::move(text))); }
  std::string error() const { return ok ? std::string() : value.get<std::string>(); }
};

// Sends an event to every page that listens for it; callable from any thread.
using EmitFn = std::function<void(const std::string& name, const Json& payload)>;

}  // namespace vantorel
