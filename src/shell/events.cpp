// Events to the page: serialised on the sender's thread, delivered on the main
// loop to every web view that listens for them.
#include "shell/shell_state.h"

namespace vantorel {

namespace {

void deliver_event(Shell& shell, const std::string& name, const std::string& payload_json) {
  for (auto& [view, names] : shell.listeners) {
    auto found = names.find(name);
    if (found == names.end() || found->second.empty()) continue;
    // The payload travels as an argument, never as script text.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    static const char body[] =
        "const ipc = window.__VANTOREL_IPC__; if (ipc && ipc.__deliver) ipc.__deliver(name, payload);";
    webkit_web_view_call_async_javascript_function(view, body, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }
}

}  // namespace

void emit_event(Shell& shell, const std::string& name, const Json& payload) {
  // Serialised once, here, on the caller's thread.
  std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  Shell* owner = &shell;
  post_to_main([owner, name, text = std::move(text)] { deliver_event(*owner, name, text); }, G_PRIORITY_DEFAULT);
}

EmitFn event_emitter(Shell& shell) {
  Shell* owner = &shell;
  return [owner](const std::string& name, const Json& payload) { emit_event(*owner, name, payload); };
}

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

}  // namespace vantorel
