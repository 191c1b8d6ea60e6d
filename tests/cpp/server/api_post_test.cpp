// api_post against a real HTTPS server on loopback.
#include <gtest/gtest.h>

#include "loopback_server.h"
#include "server/api.h"
#include "server/http.h"

namespace vantorel {
namespace {

using test_support::from_hex;
using test_support::Json;

// Only these two paths pass the allow-list; near misses are refused before any request is made.
constexpr const char* event_path = "/api/desktop/event";
constexpr const char* feedback_path = "/api/desktop/feedback";

// Each test gets the shared server, an empty request log and script, and an environment aimed at
// that server with its CA trusted.
class ApiPost : public test_support::LoopbackTest {};

// Every HTTP status, 4xx and 5xx included, yields ok with {status, body}; the mode sets how the
// server frames the body: with a length, chunked, ended by closing, or cut short.
TEST_F(ApiPost, EveryStatusIsAnAnswerWithTheParsedBody) {
  struct Case {
    int status;
    std::string reply;
    const char* mode;
    Json body;
  };
  const Case cases[] = {
      {200, R"({"ok":true})", "length", {{"ok", true}}},
      {201, R"({"id":7})", "length", {{"id", 7}}},
      {422, R"({"errors":{"email":"invalid"}})", "length", {{"errors", {{"email", "invalid"}}}}},
      {429, R"({"retry_after":3600})", "chunked", {{"retry_after", 3600}}},
      {500, R"({"error":"boom"})", "close", {{"error", "boom"}}},
      // Not JSON, or nothing at all: the status stands, the body is null.
      {500, "<html><body><h1>Internal Server Error</h1></body></html>", "length", nullptr},
      {502, "<html>Bad gateway</html>", "chunked", nullptr},
      {204, "", "length", nullptr},
      {200, "", "length", nullptr},
      {200, "   ", "length", nullptr},
      {200, R"({"a":1} and more)", "length", nullptr},
      // Any JSON value is a body.
      {200, " [1,2,3]\n", "length", Json::array({1, 2, 3})},
      {200, R"("thanks")", "length", "thanks"},
      {200, "null", "length", nullptr},
      // A body that breaks off before its announced length could not be read.
      {200, R"({"ok":true})", "short", nullptr},
  };
  bool feedback = false;
  for (const auto& c : cases) {
    // feedback flips before each use: the first case posts to feedback_path, the second to
    // event_path, and so on, so both paths see every kind of reply.
    const char* path = (feedback = !feedback) ? feedback_path : event_path;
    server->script({{path, {{"status", c.status}, {"body", c.reply}, {"mode", c.mode}}}});
    Answer answer = api_post(path, {{"name", "open"}});
    SCOPED_TRACE(std::to_string(c.status) + " " + c.mode + " " + c.reply);
    ASSERT_TRUE(answer.ok) << answer.error();
    // Text that is not one whole JSON value becomes null: empty, blanks only, HTML, an object
    // followed by trailing text, or a body cut short; whitespace around a single value is
    // accepted.
    EXPECT_EQ(answer.value, (Json{{"status", c.status}, {"body", c.body}}));
  }
  // Each of the 15 cases sends exactly one request, the cut-short one included.
  EXPECT_EQ(server->requests().size(), std::size(cases));
}

TEST_F(ApiPost, SendsCompactJsonWithSortedKeysAndItsHeaders) {
  server->script({{feedback_path, {{"status", 200}, {"body", "{}"}}}});
  // Parsed from text in the page's order: type before message, z before a.
  Json body = Json::parse(R"({"type":"bug_report","message":"Hi \"there\"\n","email":null,
                              "nested":{"z":[{"b":1,"a":2.5}],"a":false},"\u00e9t\u00e9":"\u00fc"})");
  ASSERT_TRUE(api_post(feedback_path, body).ok);

  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json& r = requests[0];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], feedback_path);
  EXPECT_EQ(from_hex(r["body_hex"]),
            "{\"email\":null,\"message\":\"Hi \\\"there\\\"\\n\",\"nested\":{\"a\":false,\"z\":[{\"a\":2.5,\"b\":1}]},"
            "\"type\":\"bug_report\",\"\xc3\xa9t\xc3\xa9\":\"\xc3\xbc\"}");
  const Json& headers = r["headers"];
  EXPECT_EQ(headers["user-agent"], "Vantorel-Desktop");
  EXPECT_EQ(headers["content-type"], "application/json");
  EXPECT_EQ(headers["accept"], "application/json");
  EXPECT_FALSE(headers.contains("expect"));
}

TEST_F(ApiPost, BodiesThatAreNotObjectsGoOutUnchanged) {
  server->script({{event_path, {{"status", 200}}}});
  // Bodies that have no keys to sort go out as their compact serialisation: a quoted string, an
  // array in its order, and bare null and negative-number literals.
  const std::pair<Json, std::string> cases[] = {
      {"just text", "\"just text\""},
      {Json::array({3, "b", nullptr}), "[3,\"b\",null]"},
      {nullptr, "null"},
      {-12, "-12"},
  };
  for (const auto& [body, bytes] : cases) {
    server->forget_requests();
    ASSERT_TRUE(api_post(event_path, body).ok);
    auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(from_hex(requests[0]["body_hex"]), bytes);
  }
}

TEST_F(ApiPost, PathsOutsideTheAllowListNeverReachTheNetwork) {
  // No routes, but a default answer of 200: any path that reached the server would succeed and be
  // logged, so the empty log at the end shows the refusals happen locally.
  server->script({}, {{"status", 200}});
  const char* refused[] = {
      "/api/desktop/event/",   "/api/desktop/Event",     "/API/desktop/event",  "/api/desktop/even",
      "/api/desktop/events",   "/api/desktop/feedbac",   "/api/desktop/event?x=1", "/api/desktop/event#top",
      "//api/desktop/event",   "/api/desktop/./event",   "/api/desktop/event ",  " /api/desktop/event",
      "api/desktop/event",     "/",                      "",                     "/ffmpeg-manifest.json",
      "@127.0.0.1/api/desktop/event",
  };
  for (const char* path : refused) {
    Answer answer = api_post(path, {{"name", "open"}});
    EXPECT_FALSE(answer.ok) << path;
    EXPECT_EQ(answer.error(), "endpoint not allowed") << path;
  }
  // A path with a NUL after an allowed prefix is not the allowed path either.
  EXPECT_EQ(api_post(std::string("/api/desktop/event\0x", 20), nullptr).error(), "endpoint not allowed");
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(ApiPost, ServerDownRejectsWithTheRequestErrorText) {
  // closed_port binds a loopback port, reads its number and releases it, so connecting to it is
  // refused.
  std::string origin = "https://127.0.0.1:" + std::to_string(test_support::closed_port());
  set_env("VANTOREL_TEST_SERVER_ORIGIN", origin);
  Answer answer = api_post(event_path, {{"name", "open"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "error sending request for url (" + origin + "/api/desktop/event)");
}

TEST_F(ApiPost, AnUntrustedCertificateIsRefused) {
  // Unsetting the CA override leaves the server's freshly made certificate untrusted; the
  // handshake fails before any request is logged.
  set_env("VANTOREL_TEST_CA_FILE", std::nullopt);
  Answer answer = api_post(event_path, {{"name", "open"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "error sending request for url (" + server->url(event_path) + ")");
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(ApiPost, RedirectsAreFollowedOnHttpsOnly) {
  // To plain http: refused before anything is sent there.
  server->script({{event_path, {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:{port}/plain"}}}}}});
  Answer to_http = api_post(event_path, {{"name", "open"}});
  ASSERT_FALSE(to_http.ok);
  EXPECT_TRUE(to_http.error().starts_with("error following redirect for url (")) << to_http.error();
  // Only the first POST was logged; the http target was never contacted.
  EXPECT_EQ(server->requests().size(), 1u);

  // 307 keeps the method and the body.
  server->forget_requests();
  server->script({{event_path, {{"status", 307}, {"headers", {{"Location", "/landing"}}}}},
                  {"/landing", {{"status", 201}, {"body", R"({"landed":true})"}}}});
  Answer followed = api_post(event_path, {{"b", 1}, {"a", 2}});
  ASSERT_TRUE(followed.ok) << followed.error();
  EXPECT_EQ(followed.value, (Json{{"status", 201}, {"body", {{"landed", true}}}}));
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["method"], "POST");
  EXPECT_EQ(requests[1]["path"], "/landing");
  // The 307 resends the body, already compact with sorted keys.
  EXPECT_EQ(from_hex(requests[1]["body_hex"]), R"({"a":2,"b":1})");

  // A loop: ten redirects are followed, the eleventh gives up.
  server->forget_requests();
  server->script({{event_path, {{"status", 302}, {"headers", {{"Location", "/api/desktop/event"}}}}}});
  Answer looped = api_post(event_path, nullptr);
  ASSERT_FALSE(looped.ok);
  EXPECT_EQ(looped.error(), "error following redirect for url (" + server->url(event_path) + ")");
  // Eleven requests: the original plus ten followed redirects; the eleventh redirect is not
  // followed and becomes the error.
  EXPECT_EQ(server->requests().size(), 11u);
}

// A plain TEST that runs without LoopbackTest's SetUp; each EnvOverride restores its variable when
// it leaves scope, the last declared first.
TEST(ServerOrigin, TheEnvironmentCountsOnlyInTheTestBuild) {
  test_support::EnvOverride origin("VANTOREL_TEST_SERVER_ORIGIN", "https://127.0.0.1:9");
  test_support::EnvOverride ca("VANTOREL_TEST_CA_FILE", "/tmp/some-ca.pem");
  // Outside the test build both variables are ignored, giving the compiled-in origin and an empty
  // CA file, so the test holds in either build.
  if (config::test_build) {
    EXPECT_EQ(server_origin(), "https://127.0.0.1:9");
    EXPECT_EQ(http_client().ca_file, "/tmp/some-ca.pem");
  } else {
    EXPECT_EQ(server_origin(), config::server_origin);
    EXPECT_EQ(http_client().ca_file, "");
  }
  // An empty override falls back to the configured origin in every build.
  test_support::EnvOverride empty("VANTOREL_TEST_SERVER_ORIGIN", "");
  EXPECT_EQ(server_origin(), config::server_origin);
}

}  // namespace
}  // namespace vantorel
