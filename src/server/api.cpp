#include "server/api.h"

#include <cstdint>

#include "common/nesting.h"
#include "server/http.h"

namespace vantorel {

bool endpoint_allowed(std::string_view path) {
  return path == "/api/desktop/feedback" || path == "/api/desktop/event";
}

Answer api_post(const std::string& path, const Json& body) {
  if (!endpoint_allowed(path)) return Answer::failure("endpoint not allowed");
  // Json keeps object members in a sorted map, so dump() writes them in
  // ascending key order whatever order the page used.
  std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  HttpPostResult result = http_post_json(http_client(), server_origin() + path, text);
  if (result.failure) return Answer::failure(result.failure->text);
  Json reply = nullptr;
  // A body nested deeper than the bridge hands back counts as one that is not JSON.
  if (result.body && !result.body->empty() && !json_text_too_deep(*result.body)) {
    reply = Json::parse(*result.body, nullptr, /*allow_exceptions=*/false);
    if (reply.is_discarded()) reply = nullptr;
  }
  return Answer::success(Json{{"status", static_cast<std::uint16_t>(result.status)}, {"body", std::move(reply)}});
}

}  // namespace vantorel
