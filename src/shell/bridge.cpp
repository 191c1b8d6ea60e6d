// The command bridge: the page's calls arrive as script messages with a reply;
// the key is checked first, then the call goes to the platform commands or to
// the program's own handler, and its one answer goes back on the main loop.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/nesting.h"
#include "shell/shell_state.h"

namespace vantorel {

namespace {

constexpr size_t large_reply_bytes = 1u << 20;

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

void finish_reply(PendingReply pending, const Answer& answer) {
  // A value nested deeper than the limit is handed back as null, as a body that is not JSON.
  Json carried = json_too_deep(answer.value) ? Json(nullptr) : answer.value;
  Json envelope = answer.ok ? Json{{"ok", true}, {"value", std::move(carried)}}
                            : Json{{"ok", false}, {"error", std::move(carried)}, {"kind", error_kind_name(answer.kind)}};
  if (!answer.ok && !answer.subject.empty()) envelope["subject"] = answer.subject;
  std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The value is copied to the page when the reply is sent. A large one is made
  // in a context of its own, whose heap goes with it, rather than in the shared
  // one, which keeps its garbage until a collection that may not come for long.
  g_autoptr(JSCContext) own = text.size() >= large_reply_bytes ? jsc_context_new() : nullptr;
  g_autoptr(JSCValue) value = jsc_value_new_from_json(own ? own : pending.js, text.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.js);
}

// Answers are completed on the main loop at priority 200, like asset responses.
// An answer from another thread follows the events its command sent before it.
std::function<void(Answer)> responder(Shell& shell, PendingReply pending) {
  auto once = std::make_shared<std::once_flag>();
  Shell* owner = &shell;
  return [owner, pending, once](Answer answer) {
    std::call_once(*once, [&] {
      std::function<void()> finish = [pending, answer = std::move(answer)] { finish_reply(pending, answer); };
      if (on_main_thread() || !owner->events->push_answer_if_busy(finish)) post_to_main(std::move(finish), 200);
    });
  };
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
  if (!jsc_value_is_string(value)) return std::nullopt;
  g_autofree char* text = jsc_value_to_string(value);
  return text ? std::optional<std::string>(text) : std::nullopt;
}

// The call travels as one JSON text {cmd, args}; nothing but a JSON object
// within the nesting limit is accepted. Returns what is wrong, if anything.
std::optional<Failure> parse_call(const std::optional<std::string>& text, Json& parsed) {
  if (!text) return "the call is not a JSON text";
  if (json_text_too_deep(*text)) return "nested deeper than " + std::to_string(max_json_nesting) + " levels";
  try {
    parsed = Json::parse(*text);
  } catch (const Json::parse_error& error) {
    std::string what = error.what();
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (auto end = what.find("] "); what.starts_with("[json.exception") && end != std::string::npos)
      what.erase(0, end + 2);
    return what;
  }
  if (!parsed.is_object()) return "the call is not a JSON object";
  return std::nullopt;
}

// Every byte is looked at whatever the others hold, so the time taken tells nothing of the key.
bool same_in_constant_time(const std::string& a, const std::string& b) {
  volatile unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ = differ | (a[i] ^ b[i]);
  return differ == 0;
}

}  // namespace

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  // The key first, in constant time. A wrong key gets no answer: the reply is
  // not kept, and WebKit settles the caller's promise with nothing in it.
  const std::string& key = shell.builder.bridge_key;
  std::string given = string_property(message, "key").value_or("");
  if (given.size() != key.size() || !same_in_constant_time(given, key)) return TRUE;

  webkit_script_message_reply_ref(reply);
  PendingReply pending{reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  CommandCall call;
  call.respond = responder(shell, pending);
  Json parsed;
  if (auto problem = parse_call(string_property(message, "call"), parsed)) {
    call.respond(Answer::failure(ErrorKind::invalid_argument, "invalid command payload: " + problem->text));
    return TRUE;
  }
  call.name = parsed.contains("cmd") && parsed["cmd"].is_string() ? parsed["cmd"].get<std::string>() : "";
  // Moved, not copied: the program's copy of the list arrives here whole, several times a second in a long queue.
  if (auto args = parsed.find("args"); args != parsed.end()) call.args = std::move(*args);
  else call.args = Json::object();
  call.emit = event_emitter(shell);

  // Only the application's own page, in its own window, may call anything.
  WebKitWebView* view = shell.view;
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  bool local = uri && is_local_page(uri);
  if (!local) {
    call.respond(Answer::failure(ErrorKind::not_allowed, "calls are only accepted from the application's own pages"));
    return TRUE;
  }
  if (call.name.starts_with("plugin:")) {
    bool known =
        resolve_permission("core:default").contains(call.name) || shell.context.grant.commands.contains(call.name);
    if (known && !grant_allows(shell.context.grant, shell.context.window.label, local, call.name)) {
      call.respond(Answer::failure(ErrorKind::not_allowed, call.name + " not allowed on window \"" +
                                                               shell.context.window.label +
                                                               "\": no permission of the application grants it"));
      return TRUE;
    }
    platform_command(shell, std::move(call), view);
    return TRUE;
  }
  std::string name = call.name;
  auto respond = call.respond;
  if (!shell.builder.invoke_handler(std::move(call)))
    respond(Answer::failure(ErrorKind::unknown_command, "Command " + name + " not found"));
  return TRUE;
}

}  // namespace vantorel
