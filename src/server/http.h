#pragma once
// The program's one HTTPS client: the vendor's server and the engine archives
// are reached through here and nowhere else.
//
// Every operation makes its own connection (nothing is pooled or shared
// between calls), sends the User-Agent "Vantorel-Desktop", takes proxies from
// the usual environment variables, follows up to 10 redirects, speaks https
// only (an address or a redirect that is not https is refused), checks
// certificates and sets no limit on how long a whole transfer may take: only
// one that receives nothing for `stall_seconds`, or moves less than
// `min_bytes_per_second` on average over a window of `rate_window_seconds`,
// fails. Operations block the calling thread until the transfer ends, or
// until `cancel` is set.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/command.h"

namespace vantorel {

// How requests are made; a plain value, cheap to build for each command call.
struct HttpClient {
  std::string ca_file;  // an additional trusted CA file; empty: the system's store only
  // A transfer during which no byte arrives (or leaves) for this long fails
  // as stalled; slow but moving transfers run for as long as they need.
  long stall_seconds = 60;
  // A transfer that moves data, but less than this many bytes a second over a
  // whole window of `rate_window_seconds` (counted from its start, window
  // after window), fails as too slow: at that pace it would not end in a day.
  long min_bytes_per_second = 4096;
  long rate_window_seconds = 60;
  // Set from another thread, it ends the transfer within about a second.
  const std::atomic<bool>* cancel = nullptr;
};

// The client as this build configures it. In the test build only,
// VANTOREL_TEST_CA_FILE names an extra CA file, VANTOREL_TEST_STALL_SECONDS
// a shorter stall limit and VANTOREL_TEST_RATE_WINDOW_SECONDS a shorter window
// of the minimum rate.
HttpClient http_client();

// The vendor's server origin, "https://host" without a trailing slash. In the
// test build only, VANTOREL_TEST_SERVER_ORIGIN replaces it.
std::string server_origin();

enum class HttpErrorKind {
  builder,   // the client library could not set up the request
  request,   // not sent, or no answer: name resolution, connection, TLS, proxy
  redirect,  // too many redirects, or a redirect that is not https
  status,    // an answer with a status from 400 to 599
  body,      // the body broke off while it was being read
  decode,    // the body could not be decoded
  stalled,   // nothing arrived for the client's stall limit
  too_slow,  // less than the client's minimum rate over a whole window
  cancelled, // the client's cancel flag was set
  insecure,  // the address is not an https one; nothing was sent
};

// The one place the error texts are worded (the page tells them apart by the
// kind that command_failure gives them, and shows the text itself where it does):
//   "error sending request for url (URL)"
//   "error following redirect for url (URL)"
//   "HTTP status client error (404 Not Found) for url (URL)"
//   "HTTP status server error (500 Internal Server Error) for url (URL)"
//   "request or response body error for url (URL)"
//   "error decoding response body"   (with an empty url)
//   "the download stalled for url (URL)"
//   "the download was too slow for url (URL)"
//   "the download was cancelled for url (URL)"
//   "not a secure (https) address for url (URL)"
//   "builder error"
// An empty url leaves out the " for url (…)" part; `status` is read only for
// the status kind.
std::string http_error_text(HttpErrorKind kind, const std::string& url, long status = 0);

// Whether `url` names an https address (the scheme in any case); nothing else is fetched.
bool is_https(const std::string& url);

// "404 Not Found"; a code without a registered phrase reads "599 <unknown status code>".
std::string status_with_reason(long status);

struct HttpFailure {
  HttpErrorKind kind;
  std::string text;  // http_error_text of the kind
};

// The failure as a command answers it: a request that reached no server is
// `network`, an answer that could not be used `http`, and a stall, a rate too
// slow, a cancel and an address that is not https each their own kind.
Failure command_failure(const HttpFailure& failure);

// The final answer's status line and headers, before any body byte.
struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // only when the server announced an exact length
};

// Both answer false to stop the transfer; the caller keeps its own reason.
// An exception thrown by either ends the transfer and leaves http_get.
using HttpHeadFn = std::function<bool(const HttpHead&)>;
using HttpChunkFn = std::function<bool(std::string_view piece)>;

struct HttpGetResult {
  std::optional<HttpFailure> failure;  // empty with `stopped` false: the whole body was delivered
  bool stopped = false;                // a callback answered false
};

// GET with the body streamed: on_head once the final answer has arrived, then
// on_chunk for each piece of the body in order, as the network delivers it.
// A status from 400 to 599 fails with the status text before on_head, and its
// body is not read. Either callback may be empty (an empty on_chunk discards).
HttpGetResult http_get(const HttpClient& client, const std::string& url, const HttpHeadFn& on_head,
                       const HttpChunkFn& on_chunk);

struct HttpPostResult {
  std::optional<HttpFailure> failure;  // set only when no answer arrived
  long status = 0;
  std::optional<std::string> body;  // the whole body; empty optional when reading it failed
};

// POST of a JSON text ("content-type" and "accept" both application/json).
// Every status is an answer, 4xx and 5xx included.
HttpPostResult http_post_json(const HttpClient& client, const std::string& url, const std::string& json_text);

}  // namespace vantorel
