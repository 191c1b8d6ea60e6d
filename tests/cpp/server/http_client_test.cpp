// The shared HTTPS client: streamed GET as the engine installer uses it, and
// the error texts the page matches.
#include <gtest/gtest.h>

#include "loopback_server.h"
#include "server/http.h"

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vantorel {
namespace {

using test_support::Json;

// Byte i is i mod 251. Since 251 does not divide the 65536-byte piece size, a dropped, repeated or
// reordered piece changes the bytes and fails the comparison.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// Records what fetch saw: the result, each head delivered, the joined body, the number of body
// pieces, and whether any piece arrived before a head.
struct Fetched {
  HttpGetResult result;
  std::vector<HttpHead> heads;
  std::string body;
  int pieces = 0;
  bool piece_before_head = false;
};

// Wraps http_get in recording callbacks, where returning false stops the transfer. The head
// callback does so when stop_at_head is set, and the body callback when the piece count reaches
// stop_after_pieces. The default of -1 is never reached, because the count starts at 1.
Fetched fetch(const std::string& url, int stop_after_pieces = -1, bool stop_at_head = false) {
  Fetched f;
  f.result = http_get(
      http_client(), url,
      [&](const HttpHead& head) {
        f.heads.push_back(head);
        return !stop_at_head;
      },
      [&](std::string_view piece) {
        if (f.heads.empty()) f.piece_before_head = true;
        f.body.append(piece);
        return ++f.pieces != stop_after_pieces;
      });
  return f;
}

class HttpGet : public test_support::LoopbackTest {};

TEST_F(HttpGet, StreamsTheBodyAndTellsTheAnnouncedLength) {
  // 1536 KiB is exactly 24 pieces of 64 KiB; the extra 7 bytes leave a short last piece, so any
  // mistake at the end of the body shows as a wrong body.
  const std::size_t size = 1536 * 1024 + 7;
  struct Case {
    const char* mode;
    std::optional<std::uint64_t> length;
  };
  // Only the length mode announces a size; chunked and close-delimited bodies leave content_length
  // empty.
  const Case cases[] = {{"length", size}, {"chunked", std::nullopt}, {"close", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    server->script({{"/archive", {{"body_size", size}, {"mode", c.mode}, {"piece", 65536}}}});
    Fetched f = fetch(server->url("/archive"));
    ASSERT_FALSE(f.result.failure) << f.result.failure->text;
    EXPECT_FALSE(f.result.stopped);
    ASSERT_EQ(f.heads.size(), 1u);
    EXPECT_EQ(f.heads[0].status, 200);
    EXPECT_EQ(f.heads[0].content_length, c.length);
    EXPECT_FALSE(f.piece_before_head);
    EXPECT_GT(f.pieces, 1);
    // EXPECT_TRUE reports a mismatch without printing both 1.5 MB strings.
    EXPECT_TRUE(f.body == pattern_bytes(size));
  }
  auto requests = server->requests();
  // There is one request per case, and requests[0] is the length case, the first one scripted.
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "Vantorel-Desktop");
}

TEST_F(HttpGet, AnEmptyBodyStillHasAHead) {
  server->script({{"/empty", {{"status", 200}, {"body", ""}}}});
  Fetched f = fetch(server->url("/empty"));
  ASSERT_FALSE(f.result.failure);
  ASSERT_EQ(f.heads.size(), 1u);
  // A zero-length body still announces a length of 0, not an empty optional, and the body callback
  // is never called.
  EXPECT_EQ(f.heads[0].content_length, std::optional<std::uint64_t>(0));
  EXPECT_EQ(f.pieces, 0);
}

TEST_F(HttpGet, ErrorStatusesFailWithTheirTextAndTheBodyIsNotRead) {
  const std::pair<int, std::string> cases[] = {
      {404, "HTTP status client error (404 Not Found)"},
      {429, "HTTP status client error (429 Too Many Requests)"},
      {400, "HTTP status client error (400 Bad Request)"},
      {499, "HTTP status client error (499 <unknown status code>)"},
      {500, "HTTP status server error (500 Internal Server Error)"},
      {503, "HTTP status server error (503 Service Unavailable)"},
      {599, "HTTP status server error (599 <unknown status code>)"},
  };
  // For every status of 400 or more, the head callback is not called and no body piece is read.
  // The failure text gives the code, its reason phrase or <unknown status code>, and the URL.
  for (const auto& [status, text] : cases) {
    server->script({{"/missing", {{"status", status}, {"body", "<html>nope</html>"}}}});
    Fetched f = fetch(server->url("/missing"));
    ASSERT_TRUE(f.result.failure) << status;
    EXPECT_EQ(f.result.failure->kind, HttpErrorKind::status);
    EXPECT_EQ(f.result.failure->text, text + " for url (" + server->url("/missing") + ")");
    EXPECT_TRUE(f.heads.empty());
    EXPECT_EQ(f.pieces, 0);
  }
  // Below 400 nothing is an error.
  server->script({{"/odd", {{"status", 299}, {"body", "x"}}}});
  Fetched odd = fetch(server->url("/odd"));
  ASSERT_FALSE(odd.result.failure);
  // Even an unusual 2xx reaches the head callback with its code.
  EXPECT_EQ(odd.heads.at(0).status, 299);
}

TEST_F(HttpGet, TheStatusTextNamesTheAddressAfterRedirects) {
  // The 301 is followed; the failure text names /new, the address that answered with 404, not
  // /old.
  server->script({{"/old", {{"status", 301}, {"headers", {{"Location", "/new"}}}}}, {"/new", {{"status", 404}}}});
  Fetched f = fetch(server->url("/old"));
  ASSERT_TRUE(f.result.failure);
  EXPECT_EQ(f.result.failure->text, "HTTP status client error (404 Not Found) for url (" + server->url("/new") + ")");

  server->script({{"/old", {{"status", 302}, {"headers", {{"Location", "/new"}}}}},
                  {"/new", {{"status", 200}, {"body", "moved here"}}}});
  Fetched moved = fetch(server->url("/old"));
  ASSERT_FALSE(moved.result.failure);
  EXPECT_EQ(moved.heads.size(), 1u);
  EXPECT_EQ(moved.body, "moved here");
}

TEST_F(HttpGet, ABodyThatBreaksOffIsABodyError) {
  // short mode sends 300000 bytes and closes early: every byte received reaches the callback
  // before the transfer fails as a body error.
  server->script({{"/cut", {{"body_size", 300000}, {"mode", "short"}}}});
  Fetched f = fetch(server->url("/cut"));
  ASSERT_TRUE(f.result.failure);
  EXPECT_EQ(f.result.failure->kind, HttpErrorKind::body);
  EXPECT_EQ(f.result.failure->text, "request or response body error for url (" + server->url("/cut") + ")");
  EXPECT_EQ(f.body.size(), 300000u);
}

TEST_F(HttpGet, ACallbackCanStopTheTransfer) {
  // 1 << 20 bytes in 16384-byte pieces is 64 pieces, so stopping after the first leaves most of
  // the body unread.
  server->script({{"/big", {{"body_size", 1 << 20}, {"piece", 16384}}}});
  Fetched at_piece = fetch(server->url("/big"), 1);
  // A stop from a callback is reported as stopped, not as a failure.
  EXPECT_TRUE(at_piece.result.stopped);
  EXPECT_FALSE(at_piece.result.failure);
  EXPECT_EQ(at_piece.pieces, 1);

  // Refusing the head ends the transfer before any piece arrives.
  Fetched at_head = fetch(server->url("/big"), -1, true);
  EXPECT_TRUE(at_head.result.stopped);
  EXPECT_FALSE(at_head.result.failure);
  EXPECT_EQ(at_head.pieces, 0);

  // A throwing callback ends the transfer; the exception reaches the caller intact.
  EXPECT_THROW(http_get(http_client(), server->url("/big"), {},
                        [](std::string_view) -> bool { throw std::runtime_error("disk full"); }),
               std::runtime_error);
}

// The transfers run in a helper process: the calling process, which lives as
// long as the window, never maps the client library or the TLS stack.
TEST_F(HttpGet, TheCallingProcessMapsNoneOfTheTransferLibraries) {
  server->script({{"/small", {{"status", 200}, {"body", "ok"}}}});
  Fetched f = fetch(server->url("/small"));
  ASSERT_FALSE(f.result.failure) << f.result.failure->text;
  EXPECT_EQ(f.body, "ok");
  // /proc/self/maps lists each file mapped into this process; a line naming one of these libraries
  // means it was loaded here.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::vector<std::string> mapped;
  while (std::getline(maps, line)) {
    for (const char* library : {"libcurl", "libssl", "libcrypto", "libgnutls", "libnghttp2"})
      if (line.find(library) != std::string::npos) mapped.push_back(line);
  }
  EXPECT_TRUE(mapped.empty()) << mapped.front();
}

TEST_F(HttpGet, AConnectionFailureIsARequestError) {
  // A port nothing listens on gives a request error that names the full URL.
  std::string url = "https://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/ffmpeg-manifest.json";
  Fetched down = fetch(url);
  ASSERT_TRUE(down.result.failure);
  EXPECT_EQ(down.result.failure->kind, HttpErrorKind::request);
  EXPECT_EQ(down.result.failure->text, "error sending request for url (" + url + ")");
}

// A server that goes quiet ends the transfer once nothing has moved for the
// stall limit (shortened to 2 s here), before its answer or in its body.
TEST_F(HttpGet, ATransferThatReceivesNothingForTheStallLimitFails) {
  // http_client() picks up the override, as the assertion checks, so the stall limit drops to 2 s
  // for this test.
  set_env("VANTOREL_TEST_STALL_SECONDS", "2");
  ASSERT_EQ(http_client().stall_seconds, 2);
  // /quiet never answers; /half sends the first 2 MiB of a 4 MiB body and then goes quiet,
  // covering a stall before the head and one in the body.
  server->script({{"/quiet", {{"mode", "silent"}}},
                  {"/half", {{"body_size", 4 << 20}, {"mode", "stall"}, {"stall_after", 2 << 20}}}});
  for (const char* path : {"/quiet", "/half"}) {
    SCOPED_TRACE(path);
    Fetched f = fetch(server->url(path));
    ASSERT_TRUE(f.result.failure);
    EXPECT_EQ(f.result.failure->kind, HttpErrorKind::stalled);
    EXPECT_EQ(f.result.failure->text, "the download stalled for url (" + server->url(path) + ")");
    EXPECT_LE(f.body.size(), std::size_t{2} << 20);  // a slow sender may be cut off even earlier
  }
  // A POST is bound by the same stall limit and fails with the same download text.
  HttpPostResult posted = http_post_json(http_client(), server->url("/quiet"), "{}");
  ASSERT_TRUE(posted.failure);
  EXPECT_EQ(posted.failure->text, "the download stalled for url (" + server->url("/quiet") + ")");
}

// Without a test override the limit is the minute a real connection gets.
TEST_F(HttpGet, TheStallLimitIsAMinute) { EXPECT_EQ(http_client().stall_seconds, 60); }

// A server that sends a byte a second never stalls, and at that pace an engine
// would take years: the transfer ends at the first window (2 s here) that
// moved less than the minimum rate, with a text of its own.
TEST_F(HttpGet, ATrickleBelowTheMinimumRateOverAWindowFails) {
  // Only the rate window is shortened to 2 s; the minimum rate stays 4096 bytes a second.
  set_env("VANTOREL_TEST_RATE_WINDOW_SECONDS", "2");
  ASSERT_EQ(http_client().rate_window_seconds, 2);
  // One byte every 0.5 s is 2 bytes a second: each gap is far under the stall limit, yet a 2 s
  // window moves about 4 bytes, far below the minimum.
  server->script({{"/trickle", {{"body_size", 1 << 20}, {"mode", "trickle"}, {"piece", 1}, {"every", 0.5}}}});
  Fetched f = fetch(server->url("/trickle"));
  ASSERT_TRUE(f.result.failure);
  EXPECT_EQ(f.result.failure->kind, HttpErrorKind::too_slow);
  EXPECT_EQ(f.result.failure->text, "the download was too slow for url (" + server->url("/trickle") + ")");
  ASSERT_EQ(f.heads.size(), 1u);
  // Some bytes arrive before the window check ends the transfer, well short of the 1 MiB body.
  EXPECT_GT(f.pieces, 0);
  EXPECT_LT(f.body.size(), std::size_t{1} << 20);
}

TEST_F(HttpGet, TheMinimumRateIsFourKilobytesASecondOverAMinute) {
  EXPECT_EQ(http_client().min_bytes_per_second, 4096);
  EXPECT_EQ(http_client().rate_window_seconds, 60);
}

// A cancel set from another thread ends a transfer that is trickling along,
// whether or not a piece is arriving at that moment.
TEST_F(HttpGet, ACancelFromAnotherThreadEndsTheTransfer) {
  server->script({{"/trickle", {{"body_size", 1 << 20}, {"mode", "trickle"}, {"piece", 1}, {"every", 1}}},
                  {"/quiet", {{"mode", "silent"}}}});
  for (const char* path : {"/trickle", "/quiet"}) {
    SCOPED_TRACE(path);
    std::atomic<bool> cancel{false};
    // A copy of the shared client, so the cancel flag applies only to this transfer.
    HttpClient client = http_client();
    client.cancel = &cancel;
    // pieces is atomic because the body callback increments it while the canceller thread polls
    // it.
    std::atomic<int> pieces{0};
    std::thread canceller([&] {
      // once the trickle has delivered something, or at once for the silent one
      while (std::string_view(path) == "/trickle" && pieces.load() == 0) std::this_thread::yield();
      cancel = true;
    });
    HttpGetResult result = http_get(client, server->url(path), nullptr, [&](std::string_view) {
      ++pieces;
      return true;
    });
    // The thread is joined before the checks, so it never outlives cancel and pieces, which it
    // references.
    canceller.join();
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->kind, HttpErrorKind::cancelled);
    EXPECT_EQ(result.failure->text, "the download was cancelled for url (" + server->url(path) + ")");
  }
}

// Plain http is refused before anything is sent, with a text that says so.
TEST_F(HttpGet, AnAddressThatIsNotHttpsIsRefusedAsInsecure) {
  // The live server's port with an http scheme: the refusal comes before any connection, so the
  // request log stays empty.
  std::string plain = "http://127.0.0.1:" + std::to_string(server->port) + "/engine/a.tar.xz";
  Fetched f = fetch(plain);
  ASSERT_TRUE(f.result.failure);
  EXPECT_EQ(f.result.failure->kind, HttpErrorKind::insecure);
  EXPECT_EQ(f.result.failure->text, "not a secure (https) address for url (" + plain + ")");
  HttpPostResult posted = http_post_json(http_client(), plain, "{}");
  ASSERT_TRUE(posted.failure);
  EXPECT_EQ(posted.failure->kind, HttpErrorKind::insecure);
  EXPECT_TRUE(server->requests().empty());
}

// http_error_text alone builds these strings. The status kind adds the code and its reason phrase,
// split into client (4xx) and server (5xx) errors; with an empty url, no for-url suffix is added.
TEST(HttpErrorText, TheFormsThePageMatches) {
  const std::string url = "https://vantorel.example/a";
  EXPECT_EQ(http_error_text(HttpErrorKind::request, url), "error sending request for url (https://vantorel.example/a)");
  EXPECT_EQ(http_error_text(HttpErrorKind::redirect, url),
            "error following redirect for url (https://vantorel.example/a)");
  EXPECT_EQ(http_error_text(HttpErrorKind::status, url, 404),
            "HTTP status client error (404 Not Found) for url (https://vantorel.example/a)");
  EXPECT_EQ(http_error_text(HttpErrorKind::status, url, 500),
            "HTTP status server error (500 Internal Server Error) for url (https://vantorel.example/a)");
  EXPECT_EQ(http_error_text(HttpErrorKind::decode, ""), "error decoding response body");
  EXPECT_EQ(http_error_text(HttpErrorKind::body, ""), "request or response body error");
  EXPECT_EQ(http_error_text(HttpErrorKind::builder, ""), "builder error");
}

}  // namespace
}  // namespace vantorel
