#include "server/https_helper.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include "common/fd.h"
#include "server/curl_transfer.h"
#include "server/http.h"

extern char** environ;

namespace vantorel {

namespace {

// ---- frames ----------------------------------------------------------------
// Both ways the pipe carries frames: a tag byte, the payload's length (8
// bytes, this machine's order: both ends are the same executable) and the payload.
//   parent to helper: 'Q' the request, then at most one 'C' (cancel)
//   helper to parent: 'H' the final answer's head, 'D' body pieces, 'F' the outcome

constexpr char tag_request = 'Q';
constexpr char tag_cancel = 'C';
constexpr char tag_head = 'H';
constexpr char tag_data = 'D';
constexpr char tag_outcome = 'F';

// The limit of one piece in a frame; curl hands over at most 16 KiB at a time anyway.
constexpr std::uint64_t max_frame = std::uint64_t{1} << 31;

struct Writer {
  std::string bytes;
  void number(std::int64_t value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof value); }
  void text(std::string_view value) {
    number(static_cast<std::int64_t>(value.size()));
    bytes.append(value);
  }
};

struct Reader {
  std::string_view rest;
  bool ok = true;
  std::int64_t number() {
    std::int64_t value = 0;
    if (rest.size() < sizeof value) {
      ok = false;
      return 0;
    }
    std::memcpy(&value, rest.data(), sizeof value);
    rest.remove_prefix(sizeof value);
    return value;
  }
  std::string text() {
    std::int64_t size = number();
    if (!ok || size < 0 || static_cast<std::uint64_t>(size) > rest.size()) {
      ok = false;
      return {};
    }
    std::string value(rest.substr(0, static_cast<std::size_t>(size)));
    rest.remove_prefix(static_cast<std::size_t>(size));
    return value;
  }
};

bool write_frame(int fd, char tag, std::string_view payload) {
  char header[1 + sizeof(std::uint64_t)];
  header[0] = tag;
  std::uint64_t size = payload.size();
  std::memcpy(header + 1, &size, sizeof size);
  return write_all(fd, std::string_view(header, sizeof header)) == 0 && write_all(fd, payload) == 0;
}

// Reads exactly `size` bytes; false at the end of the stream or on an error.
bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

struct Frame {
  char tag = 0;
  std::string payload;
};

bool read_frame(int fd, Frame& frame) {
  char header[1 + sizeof(std::uint64_t)];
  if (!read_all(fd, header, sizeof header)) return false;
  std::uint64_t size = 0;
  std::memcpy(&size, header + 1, sizeof size);
  if (size > max_frame) return false;
  frame.tag = header[0];
  frame.payload.resize(static_cast<std::size_t>(size));
  return read_all(fd, frame.payload.data(), frame.payload.size());
}

struct Request {
  bool post = false;
  std::string url;
  std::string body;
  HttpClient client;
};

std::string encode_request(const Request& request) {
  Writer w;
  w.number(request.post ? 1 : 0);
  w.text(request.url);
  w.text(request.body);
  w.text(request.client.ca_file);
  w.number(request.client.stall_seconds);
  w.number(request.client.min_bytes_per_second);
  w.number(request.client.rate_window_seconds);
  return std::move(w.bytes);
}

bool decode_request(std::string_view bytes, Request& request) {
  Reader r{bytes};
  request.post = r.number() != 0;
  request.url = r.text();
  request.body = r.text();
  request.client.ca_file = r.text();
  request.client.stall_seconds = static_cast<long>(r.number());
  request.client.min_bytes_per_second = static_cast<long>(r.number());
  request.client.rate_window_seconds = static_cast<long>(r.number());
  return r.ok && r.rest.empty();
}

struct Outcome {
  std::optional<HttpFailure> failure;
  long status = 0;      // POST: the answer's status
  bool stopped = false; // GET: a callback of the helper stopped it (its pipe broke)
  bool has_body = false;  // POST: the 'D' frames before this one are the whole body
};

std::string encode_outcome(const Outcome& outcome) {
  Writer w;
  w.number(outcome.failure ? static_cast<std::int64_t>(outcome.failure->kind) : -1);
  w.text(outcome.failure ? std::string_view(outcome.failure->text) : std::string_view());
  w.number(outcome.status);
  w.number(outcome.stopped ? 1 : 0);
  w.number(outcome.has_body ? 1 : 0);
  return std::move(w.bytes);
}

bool decode_outcome(std::string_view bytes, Outcome& outcome) {
  Reader r{bytes};
  std::int64_t kind = r.number();
  std::string text = r.text();
  if (kind >= 0) outcome.failure = HttpFailure{static_cast<HttpErrorKind>(kind), std::move(text)};
  outcome.status = static_cast<long>(r.number());
  outcome.stopped = r.number() != 0;
  outcome.has_body = r.number() != 0;
  return r.ok && r.rest.empty();
}

std::string encode_head(const HttpHead& head) {
  Writer w;
  w.number(head.status);
  w.number(head.content_length ? 1 : 0);
  w.number(static_cast<std::int64_t>(head.content_length.value_or(0)));
  return std::move(w.bytes);
}

bool decode_head(std::string_view bytes, HttpHead& head) {
  Reader r{bytes};
  head.status = static_cast<long>(r.number());
  bool has_length = r.number() != 0;
  auto length = static_cast<std::uint64_t>(r.number());
  if (has_length) head.content_length = length;
  return r.ok && r.rest.empty();
}

// ---- the helper process ----------------------------------------------------

int helper_main() {
  ::signal(SIGPIPE, SIG_IGN);
  constexpr int from_parent = 0, to_parent = 1;
  Frame frame;
  Request request;
  if (!read_frame(from_parent, frame) || frame.tag != tag_request || !decode_request(frame.payload, request)) return 2;

  // A cancel from the parent, or the parent gone, ends the transfer as a cancel would.
  static std::atomic<bool> cancel{false};
  request.client.cancel = &cancel;
  std::thread([] {
    Frame next;
    while (read_frame(from_parent, next) && next.tag != tag_cancel) {
    }
    cancel = true;
  }).detach();

  Outcome outcome;
  if (request.post) {
    HttpPostResult result = curl_post_json(request.client, request.url, request.body);
    outcome.failure = result.failure;
    outcome.status = result.status;
    if (result.body) {
      outcome.has_body = true;
      if (!write_frame(to_parent, tag_data, *result.body)) return 1;
    }
  } else {
    HttpGetResult result = curl_get(
        request.client, request.url,
        [](const HttpHead& head) { return write_frame(to_parent, tag_head, encode_head(head)); },
        [](std::string_view piece) { return write_frame(to_parent, tag_data, piece); });
    outcome.failure = result.failure;
    outcome.stopped = result.stopped;
  }
  return write_frame(to_parent, tag_outcome, encode_outcome(outcome)) ? 0 : 1;
}

// ---- the parent's side -------------------------------------------------------

// One helper process and the parent's ends of its two pipes; ended and reaped
// when it goes out of scope, whatever state the transfer is in.
struct Helper {
  pid_t pid = -1;
  UniqueFd to_helper;
  UniqueFd from_helper;
  Helper() = default;
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() {
    to_helper.reset();
    from_helper.reset();
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      reap();
    }
  }
  // After the outcome: the helper ends by itself.
  void reap() {
    if (pid <= 0) return;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
  }
};

bool start_helper(Helper& helper) {
  Pipe in, out;
  if (make_pipe(in) != 0 || make_pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  // Every other descriptor of the parent stays behind (the pipes' own ends included).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The helper starts with the default signal dispositions and nothing blocked.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char name[] = "vantorel-https";
  std::string argument = https_helper_argument;
  char* argv[] = {name, argument.data(), nullptr};
  // /proc/self/exe is the file this process runs even when an update has
  // since replaced the one at its path.
  int failed = ::posix_spawn(&helper.pid, "/proc/self/exe", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    helper.pid = -1;
    return false;
  }
  // The helper's ends close here, so that its end of the stream is seen.
  helper.to_helper = std::move(in.write);
  helper.from_helper = std::move(out.read);
  return true;
}

// Reads the helper's next frame; while waiting, a cancel set by another
// thread is passed on to the helper, which ends its transfer as cancelled.
bool next_frame(Helper& helper, const std::atomic<bool>* cancel, bool& cancel_sent, Frame& frame) {
  if (cancel && !cancel_sent) {
    for (;;) {
      if (cancel->load()) {
        cancel_sent = true;
        write_frame(helper.to_helper.get(), tag_cancel, {});
        break;
      }
      pollfd watch{helper.from_helper.get(), POLLIN, 0};
      int ready = ::poll(&watch, 1, 100);
      if (ready < 0 && errno != EINTR) return false;
      if (ready > 0) break;
    }
  }
  return read_frame(helper.from_helper.get(), frame);
}

// A helper that could not start, or ended without an outcome, counts as a
// request that was never answered (or, after the answer's head, a body that broke off).
HttpFailure helper_failure(const std::string& url, bool answered) {
  HttpErrorKind kind = answered ? HttpErrorKind::body : HttpErrorKind::request;
  return HttpFailure{kind, http_error_text(kind, url)};
}

}  // namespace

std::optional<int> run_https_helper_if_asked(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], https_helper_argument) != 0) return std::nullopt;
  return helper_main();
}

HttpGetResult http_get(const HttpClient& client, const std::string& url, const HttpHeadFn& on_head,
                       const HttpChunkFn& on_chunk) {
  if (!is_https(url)) return HttpGetResult{HttpFailure{HttpErrorKind::insecure, http_error_text(HttpErrorKind::insecure, url)}, false};
  Helper helper;
  if (!start_helper(helper) ||
      !write_frame(helper.to_helper.get(), tag_request, encode_request(Request{false, url, {}, client})))
    return HttpGetResult{helper_failure(url, false), false};
  bool cancel_sent = false;
  bool answered = false;
  Frame frame;
  // A callback that throws leaves through here; the helper ends with `helper`.
  while (next_frame(helper, client.cancel, cancel_sent, frame)) {
    if (frame.tag == tag_head) {
      HttpHead head;
      if (!decode_head(frame.payload, head)) break;
      answered = true;
      if (on_head && !on_head(head)) return HttpGetResult{std::nullopt, true};
    } else if (frame.tag == tag_data) {
      if (on_chunk && !on_chunk(frame.payload)) return HttpGetResult{std::nullopt, true};
    } else if (frame.tag == tag_outcome) {
      Outcome outcome;
      if (!decode_outcome(frame.payload, outcome)) break;
      helper.reap();
      return HttpGetResult{std::move(outcome.failure), outcome.stopped};
    } else {
      break;
    }
  }
  return HttpGetResult{helper_failure(url, answered), false};
}

HttpPostResult http_post_json(const HttpClient& client, const std::string& url, const std::string& json_text) {
  if (!is_https(url))
    return HttpPostResult{HttpFailure{HttpErrorKind::insecure, http_error_text(HttpErrorKind::insecure, url)}, 0,
                          std::nullopt};
  Helper helper;
  if (!start_helper(helper) ||
      !write_frame(helper.to_helper.get(), tag_request, encode_request(Request{true, url, json_text, client})))
    return HttpPostResult{helper_failure(url, false), 0, std::nullopt};
  bool cancel_sent = false;
  std::string body;
  Frame frame;
  while (next_frame(helper, client.cancel, cancel_sent, frame)) {
    if (frame.tag == tag_data) {
      body += frame.payload;
    } else if (frame.tag == tag_outcome) {
      Outcome outcome;
      if (!decode_outcome(frame.payload, outcome)) break;
      helper.reap();
      if (outcome.failure) return HttpPostResult{std::move(outcome.failure), 0, std::nullopt};
      return HttpPostResult{std::nullopt, outcome.status,
                            outcome.has_body ? std::optional<std::string>(std::move(body)) : std::nullopt};
    } else {
      break;
    }
  }
  return HttpPostResult{helper_failure(url, false), 0, std::nullopt};
}

}  // namespace vantorel
