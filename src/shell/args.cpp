/*
 * Builds the rejection texts the page sees for bad arguments and reads a call's named arguments
 * through ArgReader. Every read goes through find, which gives nothing once an error is kept, and
 * refuses a bytes payload or a missing key by storing an invalid_argument Failure. text, texts and
 * any then check the value's type and wrap type_error in args_error. optional_text checks for the
 * key itself first, so an absent or null key yields "" without an error.
 */
#include "shell/args.h"

namespace vantorel {

// Names the JSON type found and quotes scalars as dumped: the integer 5 wanted as a string gives
// "invalid type: integer `5`, expected a string"; a string keeps its JSON quotes, so "a" shows as
// string "a".
std::string type_error(const Json& found, const char* expected) {
  std::string kind;
  switch (found.type()) {
    case Json::value_t::null: kind = "null"; break;
    case Json::value_t::boolean: kind = std::string("boolean `") + (found.get<bool>() ? "true" : "false") + "`"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: kind = "integer `" + found.dump() + "`"; break;
    case Json::value_t::number_float: kind = "floating point `" + found.dump() + "`"; break;
    case Json::value_t::string: kind = "string " + found.dump(); break;
    case Json::value_t::array: kind = "sequence"; break;
    case Json::value_t::object: kind = "map"; break;
    default: kind = "unknown"; break;
  }
  return "invalid type: " + kind + ", expected " + expected;
}

std::string args_error(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

std::string missing_key(const std::string& command, const std::string& key) {
  return "command " + command + " missing required key " + key;
}

namespace {
Failure invalid(std::string text) { return Failure(ErrorKind::invalid_argument, std::move(text)); }
}  // namespace

const Json* ArgReader::find(const char* key) {
  if (error) return nullptr;
  if (call.raw_bytes) {
    error = invalid(args_error(key, call.name,
                       "command " + call.name + " expected a value for key " + key +
                           " but the IPC call used a bytes payload"));
    return nullptr;
  }
  // Args that are not an object (an array, null) count as a missing key, just as an absent key
  // does.
  if (!call.args.is_object() || !call.args.contains(key)) {
    error = invalid(args_error(key, call.name, missing_key(call.name, key)));
    return nullptr;
  }
  // The pointer refers into call.args, which the reader only references, so it is valid as long as
  // the call is.
  return &call.args[key];
}

std::string ArgReader::text(const char* key) {
  const Json* value = find(key);
  if (!value) return {};
  if (!value->is_string()) {
    error = invalid(args_error(key, call.name, type_error(*value, "a string")));
    return {};
  }
  return value->get<std::string>();
}

std::vector<std::string> ArgReader::texts(const char* key) {
  const Json* value = find(key);
  if (!value) return {};
  if (!value->is_array()) {
    error = invalid(args_error(key, call.name, type_error(*value, "a sequence")));
    return {};
  }
  std::vector<std::string> out;
  // One non-string element fails the whole read: earlier elements are dropped and the error names
  // that element's type, not the array's.
  for (const auto& item : *value) {
    if (!item.is_string()) {
      error = invalid(args_error(key, call.name, type_error(item, "a string")));
      return {};
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string ArgReader::optional_text(const char* key) {
  // A kept error, a bytes payload, an absent key or null all give "" without setting an error; any
  // other present value goes through text(), so a number here is refused.
  if (error || call.raw_bytes || !call.args.is_object() || !call.args.contains(key) || call.args[key].is_null())
    return {};
  return text(key);
}

Json ArgReader::any(const char* key) {
  const Json* value = find(key);
  // On failure this returns a null Json, the same as a null argument, so only `error` tells the
  // two apart.
  return value ? *value : Json();
}

}  // namespace vantorel
