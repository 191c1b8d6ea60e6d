// The command bridge: the page's calls arrive as script messages with a reply;
// the key is checked first, then the call goes to the platform commands or to
// the program's own handler, and its one answer goes back on the main loop.
#include <sodium.h>

#include <memory>
#include <mutex>

#include "shell/shell_state.h"

namespace vantorel {

namespace {

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

void finish_reply(PendingReply pending, const Answer& answer) {
  Json envelope = answer.ok ? Json{{"ok", true}, {"value", answer.value}} : Json{{"ok", false}, {"error", answer.value}};
  std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
  JSCValue* value = jsc_value_new_from_json(pending.js, text.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.js);
}

// Answers are completed on the main loop at priority 200, like asset responses.
std::function<void(Answer)> responder(PendingReply pending) {
  auto once = std::make_shared<std::once_flag>();
  return [pending, once](Answer answer) {
    std::call_once(*once, [&] {
      post_to_main([pending, answer = std::move(answer)] { finish_reply(pending, answer); }, 200);
    });
  };
}

}  // namespace

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(message);
  char* raw = jsc_value_to_json(message, 0);
  Json parsed = raw ? Json::parse(raw, nullptr, false) : Json();
  g_free(raw);

  // The key first, in constant time; a wrong key gets no answer at all.
  const std::string& key = shell.builder.bridge_key;
  std::string given = parsed.is_object() && parsed.contains("key") && parsed["key"].is_string()
                          ? parsed["key"].get<std::string>()
                          : std::string();
  if (given.size() != key.size() || sodium_memcmp(given.data(), key.data(), key.size()) != 0) {
    shell.dropped.push_back(reply);
    return TRUE;
  }
  PendingReply pending{reply, JSC_CONTEXT(g_object_ref(js))};
  CommandCall call;
  call.name = parsed.contains("cmd") && parsed["cmd"].is_string() ? parsed["cmd"].get<std::string>() : "";
  call.args = parsed.contains("args") ? parsed["args"] : Json::object();
  call.state = shell.builder.state;
  call.emit = event_emitter(shell);
  call.respond = responder(pending);

  // Only the application's own page, in its own window, may call anything.
  WebKitWebView* view = shell.view;
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  bool local = uri && is_local_page(uri);
  if (!local) {
    call.respond(Answer::failure("calls are only accepted from the application's own pages"));
    return TRUE;
  }
  if (call.name.starts_with("plugin:")) {
    bool known = resolve_permission("core:default").contains(call.name) ||
                 resolve_permission("core:window:allow-close").contains(call.name) ||
                 resolve_permission("process:allow-exit").contains(call.name) ||
                 shell.context.grant.commands.contains(call.name);
    if (known && !grant_allows(shell.context.grant, shell.context.window.label, local, call.name)) {
      call.respond(Answer::failure(call.name + " not allowed on window \"" + shell.context.window.label +
                                   "\": no permission of the application grants it"));
      return TRUE;
    }
    platform_command(shell, std::move(call), view);
    return TRUE;
  }
  std::string name = call.name;
  auto respond = call.respond;
  if (!shell.builder.invoke_handler(std::move(call))) respond(Answer::failure("Command " + name + " not found"));
  return TRUE;
}

}  // namespace vantorel
