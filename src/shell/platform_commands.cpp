// The platform commands ("plugin:…"): events, app and window facts, the
// desktop services, the self-update and, in the test build, the test hooks.
#include <cstdlib>

#include "build_config.h"
#include "server/http.h"
#include "shell/args.h"
#include "shell/runtime.h"
#include "shell/shell_state.h"

namespace vantorel {

namespace {

void event_listen(Shell& shell, CommandCall& call, WebKitWebView* view) {
  ArgReader args{call, {}};
  std::string event = args.text("event");
  Json handler = args.any("handler");
  if (args.error) return call.respond(Answer::failure(*args.error));
  if (!valid_event_name(event)) return call.respond(Answer::failure("invalid event name"));
  if (!handler.is_number_integer()) return call.respond(Answer::failure(args_error("handler", call.name, type_error(handler, "a number"))));
  shell.listeners[view][event].insert(handler.get<long long>());
  call.respond(Answer::success(handler));
}

void event_unlisten(Shell& shell, CommandCall& call, WebKitWebView* view) {
  ArgReader args{call, {}};
  std::string event = args.text("event");
  Json id = args.any("eventId");
  if (args.error) return call.respond(Answer::failure(*args.error));
  if (id.is_number_integer()) shell.listeners[view][event].erase(id.get<long long>());
  call.respond(Answer::success(nullptr));
}

void set_title(Shell& shell, CommandCall& call) {
  ArgReader args{call, {}};
  std::string label = args.text("label");
  std::string value = args.text("value");
  if (args.error) return call.respond(Answer::failure(*args.error));
  if (label != shell.context.window.label) return call.respond(Answer::failure("window not found"));
  gtk_window_set_title(shell.window, value.c_str());
  call.respond(Answer::success(nullptr));
}

// ---- self-update ---------------------------------------------------------

// The test build may point the service at a test server and a key made at test time.
UpdaterSettings updater_settings(const Shell& shell) {
  UpdaterSettings settings = shell.context.updater;
  if (config::test_build) {
    if (const char* origin = std::getenv("VANTOREL_TEST_SERVER_ORIGIN"); origin && *origin)
      settings.endpoints = {server_origin() + "/desktop/latest.json"};
    if (const char* key = std::getenv("VANTOREL_TEST_UPDATE_PUBKEY"); key && *key) settings.pubkey = key;
  }
  return settings;
}

void updater_check(Shell& shell, CommandCall call) {
  SelfUpdate* update = &shell.update;
  runtime_spawn_blocking([update, call = std::move(call), settings = updater_settings(shell),
                          current = shell.context.semver] {
    // Packages that earlier runs left half-written when they ended mid-download.
    std::string no_executable;
    if (auto executable = running_executable(no_executable)) remove_stale_update_files(executable->parent_path());
    UpdateCheck check = check_for_update(settings, current);
    if (check.error) return call.respond(Answer::failure(*check.error));
    std::lock_guard guard(update->offer_lock);
    update->offered = check.update;
    call.respond(Answer::success(check.update ? update_json(*check.update) : Json(nullptr)));
  });
}

void updater_install(Shell& shell, CommandCall call) {
  SelfUpdate* update = &shell.update;
  std::optional<Update> offered;
  {
    std::lock_guard guard(update->offer_lock);
    offered = update->offered;
  }
  if (!offered) return call.respond(Answer::failure("no update has been found to install"));
  runtime_spawn_blocking([update, emit = event_emitter(shell), call = std::move(call),
                          settings = updater_settings(shell), offered = *offered] {
    std::lock_guard one_at_a_time(update->install_lock);
    auto error = download_and_install(
        settings, offered, [&](const Json& event) { emit("updater-download", event); }, &update->downloads);
    call.respond(error ? Answer::failure(*error) : Answer::success(nullptr));
  });
}

// ---- test hooks ------------------------------------------------------------

void test_emit(Shell& shell, CommandCall& call) {
  ArgReader args{call, {}};
  std::string event = args.text("event");
  Json payload = args.any("payload");
  if (args.error) return call.respond(Answer::failure(*args.error));
  // Through the real emitter, from another thread, as the engine runner does.
  runtime_spawn([emit = event_emitter(shell), event, payload, respond = call.respond] {
    emit(event, payload);
    respond(Answer::success(nullptr));
  });
}

// Feeds the drop path as GTK would: an enter, then the drop, with the same payloads.
void test_drop(Shell& shell, CommandCall& call) {
  ArgReader args{call, {}};
  std::vector<std::string> paths = args.texts("paths");
  if (args.error) return call.respond(Answer::failure(*args.error));
  Json position{{"x", 100}, {"y", 100}};
  emit_event(shell, "drag-enter", Json{{"paths", paths}, {"position", position}});
  emit_event(shell, "drag-over", Json{{"position", position}});
  emit_event(shell, "drag-drop", Json{{"paths", paths}, {"position", position}});
  call.respond(Answer::success(nullptr));
}

}  // namespace

void platform_command(Shell& shell, CommandCall call, WebKitWebView* view) {
  const std::string& name = call.name;
  if (name == "plugin:event|listen") return event_listen(shell, call, view);
  if (name == "plugin:event|unlisten") return event_unlisten(shell, call, view);
  if (name == "plugin:app|version") return call.respond(Answer::success(shell.context.version));
  if (name == "plugin:app|name") return call.respond(Answer::success(shell.context.product_name));
  if (name == "plugin:window|set_title") return set_title(shell, call);
  if (name == "plugin:window|title")
    return call.respond(Answer::success(std::string(gtk_window_get_title(shell.window) ?: "")));
  if (name == "plugin:dialog|open") return dialog_open(std::move(call), shell.window);
  if (name == "plugin:opener|open_url") return opener_open_url(std::move(call), shell.context.grant.url_scope);
  if (name == "plugin:opener|reveal_item_in_dir") return opener_reveal(std::move(call));
  if (name == "plugin:process|restart") {
    call.respond(Answer::success(nullptr));
    shell.restart.requested = true;
    g_application_quit(G_APPLICATION(shell.app));
    return;
  }
  if (name == "plugin:updater|check") return updater_check(shell, std::move(call));
  if (name == "plugin:updater|download_and_install") return updater_install(shell, std::move(call));
  if (config::test_build && name == "plugin:test|emit") return test_emit(shell, call);
  if (config::test_build && name == "plugin:test|drop") return test_drop(shell, call);
  call.respond(Answer::failure("Command " + name + " not found"));
}

}  // namespace vantorel
