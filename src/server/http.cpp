/*
 * Carries out HTTPS GET and JSON POST transfers through a libcurl that is loaded on first use, and
 * words and classifies their failures. Each call builds a Transfer and passes it to new_handle,
 * which sets the shared options and registers three callbacks with it. During easy_perform, curl
 * feeds header lines to on_header_line, body pieces to on_body_piece and progress ticks to
 * on_progress, and these record outcomes as flags in the Transfer instead of returning errors.
 * Afterwards a callback's exception is rethrown first, a caller's stop comes next, and classify
 * turns the flags and the curl code into an HttpFailure in a fixed priority order.
 */
#include "server/http.h"
#include "server/curl_transfer.h"

#include <curl/curl.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "build_config.h"
#include "common/lazy_library.h"

namespace vantorel {

namespace {

// libcurl, opened by the transfer helper process only (it brings TLS, HTTP/2
// and their libraries, none of which the window ever needs).
struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// The table is filled on the first call only; C++ makes concurrent first callers wait for that
// single initialisation, and every later call returns the same table.
const Curl& curl() {
  static const Curl api = [] {
    constexpr const char* soname = VANTOREL_CURL_SONAME;
    void* library = lazy_library(soname);
    return Curl{
        VANTOREL_LAZY(library, soname, curl_global_init),  VANTOREL_LAZY(library, soname, curl_easy_init),
        VANTOREL_LAZY(library, soname, curl_easy_setopt),  VANTOREL_LAZY(library, soname, curl_easy_getinfo),
        VANTOREL_LAZY(library, soname, curl_easy_perform), VANTOREL_LAZY(library, soname, curl_easy_cleanup),
        VANTOREL_LAZY(library, soname, curl_slist_append), VANTOREL_LAZY(library, soname, curl_slist_free_all),
    };
  }();
  return api;
}

constexpr const char* user_agent = "Vantorel-Desktop";
// Passed to CURLOPT_MAXREDIRS; going past it ends the transfer with CURLE_TOO_MANY_REDIRECTS,
// which classify reports as a redirect failure.
constexpr long max_redirects = 10;

// Any code not listed gives null, which status_with_reason shows as "<unknown status code>".
const char* reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

// Both bounds are inclusive: 400 and 599 count as errors, while 399 and 600 do not.
bool is_error_status(long status) { return status >= 400 && status <= 599; }

// Status defaults to 0 because http_error_text reads it only for the status kind.
HttpFailure failure(HttpErrorKind kind, const std::string& url, long status = 0) {
  return HttpFailure{kind, http_error_text(kind, url, status)};
}

// curl_global_init is not safe against other threads; the first transfer does it once.
void global_init() {
  // The once_flag ensures that threads starting transfers together run curl_global_init exactly
  // once.
  static std::once_flag once;
  std::call_once(once, [] { curl().global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr release the handle and the header list through the loaded
// library's own functions.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};

// Only `text` is lowered, and only ASCII A-Z, so `prefix` must already be lowercase: "Location:
// /x" matches "location:".
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

// Spaces and tabs are stripped from the front; spaces, tabs, CR and LF from the back, so the blank
// line "\r\n" that ends a header block trims to empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Accepts only 1 to 19 ASCII digits. Nineteen nines (9999999999999999999) is still below 2^64, so
// the value cannot overflow. An empty text, a sign or any other character gives nullopt.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// One transfer's bookkeeping. curl hands the header lines of every answer it
// sees (interim 1xx, redirects it follows) to the same callback; only the
// header block that ends without curl moving on is the final answer.
struct Transfer {
  // Header block being read.
  long block_status = 0;
  // True when the current block carried a Location header with a non-empty value.
  bool block_location = false;
  // Set by any Transfer-Encoding header, whatever its value.
  bool block_chunked = false;
  // Holds the parsed Content-Length, or nothing when the header is absent or not all digits.
  std::optional<std::uint64_t> block_length;

  bool final_head = false;  // the final answer's headers are complete
  long status = 0;
  bool status_failed = false;  // GET: a 400-599 answer, abandoned before its body
  bool stopped = false;        // a callback of the caller answered false or threw
  std::exception_ptr thrown;   // carried past curl's C frames, rethrown after the transfer

  bool fail_error_status = false;  // GET stops at an error status; POST takes any
  const HttpHeadFn* on_head = nullptr;
  const HttpChunkFn* on_chunk = nullptr;
  std::string body;  // collected when there is no chunk callback

  // Stall watch: the last moment a byte arrived or left.
  std::chrono::steady_clock::duration stall_limit{};
  // Initialised when the Transfer is built and reset again in new_handle, so the stall clock
  // starts at setup.
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  // Upload progress is seen only through on_progress, so this counter is compared on each tick to
  // detect bytes leaving.
  curl_off_t last_uploaded = 0;
  bool stalled = false;

  // Rate watch: windows one after another from the start; each must move its share.
  std::chrono::steady_clock::duration rate_window{};
  // Set in new_handle to the minimum rate times the window length, e.g. 4096 bytes/s × 60 s =
  // 245760 bytes per window.
  curl_off_t window_min_bytes = 0;
  std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
  // The cumulative downloaded+uploaded total at the moment the current window began.
  curl_off_t window_start_bytes = 0;
  bool too_slow = false;

  const std::atomic<bool>* cancel = nullptr;
  bool cancelled = false;

  void saw_activity() { last_activity = std::chrono::steady_clock::now(); }
};

// Returns whether curl should go on; false makes the header or write callback return 0, which
// makes curl abort. For example, 100 and 103 are skipped as interim, and 302 with a Location
// header is skipped because curl follows it. A 302 without Location is final, and on GET 404 sets
// status_failed. If on_head throws, go_on stays false, so stopped is set as well, but the
// exception is rethrown before stopped is checked.
bool end_of_header_block(Transfer& t) {
  long code = t.block_status;
  if (code < 200) return true;                                           // interim answer; the real one follows
  if (code >= 300 && code < 400 && t.block_location) return true;        // curl follows it
  t.final_head = true;
  t.status = code;
  if (t.fail_error_status && is_error_status(code)) {
    t.status_failed = true;
    return false;
  }
  if (t.on_head) {
    // The length is withheld for a chunked answer, since a Content-Length there does not give the
    // body's size.
    HttpHead head{code, t.block_chunked ? std::nullopt : t.block_length};
    bool go_on = false;
    try {
      go_on = (*t.on_head)(head);
    } catch (...) {
      t.thrown = std::current_exception();
    }
    if (!go_on) {
      t.stopped = true;
      return false;
    }
  }
  return true;
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  t.saw_activity();
  // Once the final head is complete, further header lines are trailers and are ignored.
  if (t.final_head) return length;  // trailers after the body
  std::string_view line(data, length);
  // A status line starts a new block, so flags left over from an interim or redirect answer are
  // cleared.
  if (line.starts_with("HTTP/")) {
    t.block_status = 0;
    t.block_location = false;
    t.block_chunked = false;
    t.block_length.reset();
    std::size_t space = line.find(' ');
    // For "HTTP/1.1 200 OK" the space is at 8 and the digits are "200"; "HTTP/2 200" also fits. A
    // code that does not parse stays 0, which end_of_header_block treats as interim.
    if (space != std::string_view::npos && line.size() >= space + 4) {
      std::string_view digits = line.substr(space + 1, 3);
      if (auto code = parse_length(digits)) t.block_status = static_cast<long>(*code);
    }
    return length;
  }
  // Returning 0 instead of the line's length makes curl end the transfer.
  if (trim(line).empty()) return end_of_header_block(t) ? length : 0;
  if (starts_with_nocase(line, "location:")) {
    // 9 is the length of "location:", and 15 below is the length of "content-length:".
    t.block_location = !trim(line.substr(9)).empty();
  } else if (starts_with_nocase(line, "content-length:")) {
    t.block_length = parse_length(trim(line.substr(15)));
  } else if (starts_with_nocase(line, "transfer-encoding:")) {
    t.block_chunked = true;
  }
  return length;
}

std::size_t on_body_piece(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  t.saw_activity();
  // Cancel is checked before anything else, so a set flag delivers no further bytes.
  if (t.cancel && t.cancel->load()) {
    t.cancelled = true;
    return 0;
  }
  if (!t.final_head) {
    // A body curl delivers belongs to an answer it is not following after all.
    t.block_location = false;
    if (!end_of_header_block(t)) return 0;
  }
  if (t.on_chunk) {
    bool go_on = false;
    try {
      go_on = (*t.on_chunk)(std::string_view(data, length));
    } catch (...) {
      t.thrown = std::current_exception();
    }
    if (!go_on) {
      t.stopped = true;
      return 0;  // anything but `length` makes curl end the transfer
    }
  } else {
    // Only POST reaches here, since curl_get always installs a chunk callback.
    t.body.append(data, length);
  }
  return length;
}

// curl calls this about once a second even while nothing moves, which is
// when a connection that has gone quiet is noticed.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.cancel && t.cancel->load()) {
    t.cancelled = true;
    return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
  }
  // Downloaded bytes already mark activity in the callbacks; only a change in the upload total is
  // noticed here.
  if (uploaded != t.last_uploaded) {
    t.last_uploaded = uploaded;
    t.saw_activity();
  }
  auto now = std::chrono::steady_clock::now();
  // With the default 60 s limit, a connection that goes quiet fails on the first tick at least 60
  // s after its last byte.
  if (now - t.last_activity >= t.stall_limit) {
    t.stalled = true;
    return 1;
  }
  // Windows are checked only on ticks, so one may run slightly past rate_window, and the next
  // starts at that tick. With a 245760-byte share, a window that moved only 100000 bytes fails as
  // too slow.
  if (now - t.window_start >= t.rate_window) {
    curl_off_t moved = downloaded + uploaded;
    if (moved - t.window_start_bytes < t.window_min_bytes) {
      t.too_slow = true;
      return 1;
    }
    t.window_start = now;
    t.window_start_bytes = moved;
  }
  return 0;
}

// Gives the last URL after redirects, or the requested one when curl reports none.
std::string effective_url(CURL* handle, const std::string& fallback) {
  char* url = nullptr;
  if (curl().easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url && *url) return url;
  return fallback;
}

// Sets up a handle with the options every request shares; null when the
// client library refuses any of them.
std::unique_ptr<CURL, CurlDeleter> new_handle(const HttpClient& client, const std::string& url, Transfer& t) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> handle(curl().easy_init());
  if (!handle) return nullptr;
  CURL* h = handle.get();
  t.stall_limit = std::chrono::seconds(client.stall_seconds);
  t.rate_window = std::chrono::seconds(client.rate_window_seconds);
  t.window_min_bytes = static_cast<curl_off_t>(client.min_bytes_per_second) * client.rate_window_seconds;
  t.window_start = std::chrono::steady_clock::now();
  t.cancel = client.cancel;
  t.saw_activity();
  // Both requests and redirects are limited to https, and the peer certificate and host name are
  // verified. Only a stall or a too-slow window from on_progress ends a long transfer.
  bool ok = curl().easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_USERAGENT, user_agent) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            // Worker threads: no signals for name resolution time-outs.
            curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            // 0 would mean curl's built-in 300 s; the largest value it takes is
            // about 24 days, which is as close to "no limit" as it goes.
            curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX)) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L) == CURLE_OK &&
            // A proxy's CONNECT answer must not look like the server's answer.
            curl().easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_piece) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  // Set only when a CA file is named; otherwise the library's default store is used.
  if (ok && !client.ca_file.empty()) ok = curl().easy_setopt(h, CURLOPT_CAINFO, client.ca_file.c_str()) == CURLE_OK;
  if (!ok) return nullptr;
  return handle;
}

// The failure of a finished transfer, or nothing when it went well.
std::optional<HttpFailure> classify(CURL* handle, CURLcode code, const Transfer& t, const std::string& url) {
  std::string where = effective_url(handle, url);
  if (t.status_failed) return failure(HttpErrorKind::status, where, t.status);
  if (t.cancelled) return failure(HttpErrorKind::cancelled, where);
  if (t.stalled) return failure(HttpErrorKind::stalled, where);
  if (t.too_slow) return failure(HttpErrorKind::too_slow, where);
  if (code == CURLE_OK) return std::nullopt;
  if (t.final_head) {
    // The answer had arrived; what broke was its body.
    return failure(code == CURLE_BAD_CONTENT_ENCODING ? HttpErrorKind::decode : HttpErrorKind::body, where);
  }
  if (code == CURLE_TOO_MANY_REDIRECTS) return failure(HttpErrorKind::redirect, where);
  long last_status = 0;
  curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &last_status);
  bool refused_redirect = code == CURLE_UNSUPPORTED_PROTOCOL && last_status >= 300 && last_status < 400;
  if (refused_redirect) return failure(HttpErrorKind::redirect, where);
  return failure(HttpErrorKind::request, where);
}

}  // namespace

bool is_https(const std::string& url) { return starts_with_nocase(url, "https://"); }

// Outside the test build the defaults stand. strtol gives 0 for text that is not a number, and
// zero or negative values are ignored.
HttpClient http_client() {
  HttpClient client;
  if constexpr (config::test_build) {
    if (const char* ca = std::getenv("VANTOREL_TEST_CA_FILE"); ca && *ca) client.ca_file = ca;
    if (const char* stall = std::getenv("VANTOREL_TEST_STALL_SECONDS"); stall && *stall) {
      long seconds = std::strtol(stall, nullptr, 10);
      if (seconds > 0) client.stall_seconds = seconds;
    }
    if (const char* window = std::getenv("VANTOREL_TEST_RATE_WINDOW_SECONDS"); window && *window) {
      long seconds = std::strtol(window, nullptr, 10);
      if (seconds > 0) client.rate_window_seconds = seconds;
    }
  }
  return client;
}

std::string server_origin() {
  if constexpr (config::test_build) {
    if (const char* origin = std::getenv("VANTOREL_TEST_SERVER_ORIGIN"); origin && *origin) return origin;
  }
  return config::server_origin;
}

// builder has no kind of its own and becomes a Failure carrying only the text.
Failure command_failure(const HttpFailure& failure) {
  switch (failure.kind) {
    case HttpErrorKind::request: return Failure(ErrorKind::network, failure.text);
    case HttpErrorKind::redirect:
    case HttpErrorKind::status:
    case HttpErrorKind::body:
    case HttpErrorKind::decode: return Failure(ErrorKind::http, failure.text);
    case HttpErrorKind::stalled: return Failure(ErrorKind::stalled, failure.text);
    case HttpErrorKind::too_slow: return Failure(ErrorKind::too_slow, failure.text);
    case HttpErrorKind::cancelled: return Failure(ErrorKind::cancelled, failure.text);
    case HttpErrorKind::insecure: return Failure(ErrorKind::insecure, failure.text);
    case HttpErrorKind::builder: break;
  }
  return Failure(failure.text);
}

std::string status_with_reason(long status) {
  const char* reason = reason_phrase(status);
  return std::to_string(status) + " " + (reason ? reason : "<unknown status code>");
}

// Status 500 and above is worded as a server error, and anything lower as a client error. For
// example, 404 with url U gives "HTTP status client error (404 Not Found) for url (U)".
std::string http_error_text(HttpErrorKind kind, const std::string& url, long status) {
  std::string text;
  switch (kind) {
    case HttpErrorKind::builder: text = "builder error"; break;
    case HttpErrorKind::request: text = "error sending request"; break;
    case HttpErrorKind::redirect: text = "error following redirect"; break;
    case HttpErrorKind::body: text = "request or response body error"; break;
    case HttpErrorKind::decode: text = "error decoding response body"; break;
    case HttpErrorKind::stalled: text = "the download stalled"; break;
    case HttpErrorKind::too_slow: text = "the download was too slow"; break;
    case HttpErrorKind::cancelled: text = "the download was cancelled"; break;
    case HttpErrorKind::insecure: text = "not a secure (https) address"; break;
    case HttpErrorKind::status:
      text = std::string(status >= 500 ? "HTTP status server error (" : "HTTP status client error (") +
             status_with_reason(status) + ")";
      break;
  }
  if (!url.empty()) text += " for url (" + url + ")";
  return text;
}

HttpGetResult curl_get(const HttpClient& client, const std::string& url, const HttpHeadFn& on_head,
                       const HttpChunkFn& on_chunk) {
  // A static no-op callback means GET never buffers a body into t.body, even when the caller gives
  // no on_chunk.
  static const HttpChunkFn discard = [](std::string_view) { return true; };
  Transfer t;
  t.fail_error_status = true;
  t.on_head = on_head ? &on_head : nullptr;
  t.on_chunk = on_chunk ? &on_chunk : &discard;
  // The scheme is checked before any handle exists, so nothing is sent to a non-https address.
  if (!is_https(url)) return HttpGetResult{failure(HttpErrorKind::insecure, url), false};
  auto handle = new_handle(client, url, t);
  if (!handle) return HttpGetResult{failure(HttpErrorKind::builder, url), false};
  CURLcode code = curl().easy_perform(handle.get());
  // A callback's exception takes priority over every other outcome, and the handle is freed during
  // unwinding.
  if (t.thrown) std::rethrow_exception(t.thrown);
  // A stop by the caller is not a failure; the caller keeps its own reason.
  if (t.stopped) return HttpGetResult{std::nullopt, true};
  HttpGetResult result{classify(handle.get(), code, t, url), false};
  // An answer curl completed without a header block we recognised still
  // counts as an answer; its status comes from curl.
  if (!result.failure && !t.final_head) {
    long status = 0;
    // In this case classify found no failure, so curl's own code decides whether the answer is an
    // error status.
    curl().easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (is_error_status(status)) return HttpGetResult{failure(HttpErrorKind::status, url, status), false};
    if (on_head && !on_head(HttpHead{status, std::nullopt})) return HttpGetResult{std::nullopt, true};
  }
  return result;
}

// fail_error_status stays false, so any status becomes the final answer. on_chunk stays null, so
// the body is collected in t.body.
HttpPostResult curl_post_json(const HttpClient& client, const std::string& url, const std::string& json_text) {
  Transfer t;
  if (!is_https(url)) return HttpPostResult{failure(HttpErrorKind::insecure, url), 0, std::nullopt};
  auto handle = new_handle(client, url, t);
  if (!handle) return HttpPostResult{failure(HttpErrorKind::builder, url), 0, std::nullopt};
  CURL* h = handle.get();
  curl_slist* raw = nullptr;
  for (const char* header : {"accept: application/json", "content-type: application/json",
                             // curl would otherwise wait for "100 Continue" on larger bodies.
                             "Expect:"}) {
    // If an append fails, the partial list is freed here, because the unique_ptr does not own it
    // yet.
    curl_slist* next = curl().slist_append(raw, header);
    if (!next) {
      curl().slist_free_all(raw);
      return HttpPostResult{failure(HttpErrorKind::builder, url), 0, std::nullopt};
    }
    raw = next;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw);
  bool ok = curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_text.size())) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_POSTFIELDS, json_text.data()) == CURLE_OK;
  if (!ok) return HttpPostResult{failure(HttpErrorKind::builder, url), 0, std::nullopt};

  CURLcode code = curl().easy_perform(h);
  long status = 0;
  curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // With a final head, the status comes from the head that was read. The body is given only when
  // curl finished cleanly, so a broken-off body is an answer without a body.
  if (t.final_head) {
    // An answer arrived: its status stands even when its body broke off.
    if (code == CURLE_OK) return HttpPostResult{std::nullopt, t.status, std::move(t.body)};
    return HttpPostResult{std::nullopt, t.status, std::nullopt};
  }
  // Curl completed with no header block recognised, so its own response code is used.
  if (code == CURLE_OK) return HttpPostResult{std::nullopt, status, std::move(t.body)};
  // No answer arrived, so the status is 0 and only the failure is set.
  return HttpPostResult{classify(h, code, t, url), 0, std::nullopt};
}

}  // namespace vantorel
