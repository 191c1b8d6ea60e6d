#pragma once
// The page's only road to the vendor's server: a JSON post to one of two paths.
#include <string>
#include <string_view>

#include "common/command.h"

namespace vantorel {

// Exactly "/api/desktop/feedback" and "/api/desktop/event", compared byte for byte.
bool endpoint_allowed(std::string_view path);

// Blocking: waits for the server with no time limit. Posts `body` as compact
// JSON with its object members in ascending key order to the server origin
// followed by `path`, and answers {status, body}: any HTTP status is an
// answer, and `body` is the parsed reply or null when it is empty, not JSON or
// could not be read. Fails with "endpoint not allowed" (before any network
// use) or with the client's error text when no answer arrived.
Answer api_post(const std::string& path, const Json& body);

}  // namespace vantorel
