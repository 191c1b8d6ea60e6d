#pragma once
// The transfers themselves, made with libcurl in the calling process. Only the
// transfer helper process (https_helper.h) calls these: the program's own
// process never maps libcurl, its TLS libraries or their heaps.
#include "server/http.h"

namespace vantorel {

// http_get and http_post_json as http.h describes them, done here and now.
HttpGetResult curl_get(const HttpClient& client, const std::string& url, const HttpHeadFn& on_head,
                       const HttpChunkFn& on_chunk);
HttpPostResult curl_post_json(const HttpClient& client, const std::string& url, const std::string& json_text);

}  // namespace vantorel
