// The platform commands ("plugin:…"): events, app and window facts, the
// desktop services, the self-update and, in the test build, the test hooks.
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "build_config.h"
#include "server/http.h"
#include "shell/args.h"
#include "shell/runtime.h"
#include "shell/shell_state.h"

namespace vantorel {

namespace {

// Records the handler id under this web view and event name and answers with the same id.
void event_listen(Shell& shell, CommandCall& call, WebKitWebView* view) {
  ArgReader args{call, {}};
  std::string event = args.text("event");
  Json handler = args.any("handler");
  if (args.error) return call.respond(Answer::failure(*args.error));
  if (!valid_event_name(event)) return call.respond(Answer::failure("invalid event name"));
  // A handler that is not an integer, such as 1.5 or "1", fails as an invalid argument naming the
  // handler field.
  if (!handler.is_number_integer()) return call.respond(Answer::failure(ErrorKind::invalid_argument, args_error("handler", call.name, type_error(handler, "a number"))));
  shell.listeners[view][event].insert(handler.get<long long>());
  call.respond(Answer::success(handler));
}

void event_unlisten(Shell& shell, CommandCall& call, WebKitWebView* view) {
  ArgReader args{call, {}};
  std::string event = args.text("event");
  Json id = args.any("eventId");
  if (args.error) return call.respond(Answer::failure(*args.error));
  // A non-integer eventId is skipped and the call still succeeds.
  if (id.is_number_integer()) shell.listeners[view][event].erase(id.get<long long>());
  call.respond(Answer::success(nullptr));
}

void set_title(Shell& shell, CommandCall& call) {
  ArgReader args{call, {}};
  std::string label = args.text("label");
  std::string value = args.text("value");
  if (args.error) return call.respond(Answer::failure(*args.error));
  // Only this shell's own window label is accepted; any other label answers "window not found".
  if (label != shell.context.window.label) return call.respond(Answer::failure("window not found"));
  gtk_window_set_title(shell.window, value.c_str());
  call.respond(Answer::success(nullptr));
}

// Says a message to a screen reader through the window's announcer; an empty one says nothing.
void window_announce(Shell& shell, CommandCall& call) {
  ArgReader args{call, {}};
  std::string label = args.text("label");
  std::string text = args.text("text");
  if (args.error) return call.respond(Answer::failure(*args.error));
  // A window with no announcer answers the same way as a wrong label.
  if (label != shell.context.window.label || !shell.announcer) return call.respond(Answer::failure("window not found"));
  if (!text.empty()) announce(shell.announcer, text);
  call.respond(Answer::success(nullptr));
}

// ---- self-update ---------------------------------------------------------

// The test build may point the service at a test server and a key made at test time.
UpdaterSettings updater_settings(const Shell& shell) {
  // Starts from the context's settings; outside the test build they are returned unchanged.
  UpdaterSettings settings = shell.context.updater;
  if (config::test_build) {
    // An unset or empty variable leaves the configured value.
    if (const char* origin = std::getenv("VANTOREL_TEST_SERVER_ORIGIN"); origin && *origin)
      settings.endpoints = {server_origin() + "/desktop/latest.json"};
    if (const char* key = std::getenv("VANTOREL_TEST_UPDATE_PUBKEY"); key && *key) settings.pubkey = key;
  }
  return settings;
}

// Runs on the blocking pool. Settings and the current version are copied into the task, so the
// shell's update state, reached through the pointer, is the only thing it shares.
void updater_check(Shell& shell, CommandCall call) {
  SelfUpdate* update = &shell.update;
  runtime_spawn_blocking([update, call = std::move(call), settings = updater_settings(shell),
                          current = shell.context.semver] {
    // Packages that earlier runs left half-written when they ended mid-download.
    std::string no_executable;
    // When the running executable cannot be found, the cleanup is skipped and the check still goes
    // on.
    if (auto executable = running_executable(no_executable)) remove_stale_update_files(executable->parent_path());
    UpdateCheck check = check_for_update(settings, current);
    if (check.error) return call.respond(Answer::failure(*check.error));
    // The offer is stored under offer_lock because updater_install reads it outside this task. A
    // failed check returns before this and keeps the previous offer, while a check that finds
    // nothing clears it.
    std::lock_guard guard(update->offer_lock);
    update->offered = check.update;
    call.respond(Answer::success(check.update ? update_json(*check.update) : Json(nullptr)));
  });
}

// Copies the last offer under the lock and installs that copy, so a check finishing meanwhile does
// not change a running install.
void updater_install(Shell& shell, CommandCall call) {
  SelfUpdate* update = &shell.update;
  std::optional<Update> offered;
  {
    std::lock_guard guard(update->offer_lock);
    offered = update->offered;
  }
  // An install needs an earlier check that found an update.
  if (!offered) return call.respond(Answer::failure("no update has been found to install"));
  runtime_spawn_blocking([update, emit = event_emitter(shell), call = std::move(call),
                          settings = updater_settings(shell), offered = *offered] {
    // A second install waits here for the first to end, then runs its own download and install.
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

// True when any web view has at least one handler for the event.
bool page_listens_for(const Shell& shell, const std::string& event) {
  for (const auto& [view, names] : shell.listeners)
    if (auto found = names.find(event); found != names.end() && !found->second.empty()) return true;
  return false;
}

// A drop waiting for the page to listen for drops.
struct PendingDrop {
  // Holds a reference, so the shell must outlive the pending timeout.
  Shell& shell;
  std::vector<std::string> paths;
  std::function<void(Answer)> respond;
  // Polls still allowed; test_drop starts at 1000 with 20 ms between polls, giving the 20 s limit.
  int turns_left;
};

// Feeds the drop path as GTK would: an enter, then the drop, with the same payloads.
gboolean drop_when_listened(gpointer data) {
  auto& drop = *static_cast<PendingDrop*>(data);
  // Each poll without a listener spends one turn; the last one answers with a failure and removes
  // the source.
  if (!page_listens_for(drop.shell, "drag-drop")) {
    if (--drop.turns_left > 0) return G_SOURCE_CONTINUE;
    drop.respond(Answer::failure("the page does not listen for drops"));
    return G_SOURCE_REMOVE;
  }
  // A fixed position of (100, 100) is sent; enter and drop carry the paths, over carries only the
  // position.
  Json position{{"x", 100}, {"y", 100}};
  emit_event(drop.shell, "drag-enter", Json{{"paths", drop.paths}, {"position", position}});
  emit_event(drop.shell, "drag-over", Json{{"position", position}});
  emit_event(drop.shell, "drag-drop", Json{{"paths", drop.paths}, {"position", position}});
  drop.respond(Answer::success(nullptr));
  return G_SOURCE_REMOVE;
}

// A person cannot drop before the window's page listens for drops (a few
// round trips after it first paints), but a suite can: its drop waits for the
// listener, at most 20 s, instead of being lost.
void test_drop(Shell& shell, CommandCall& call) {
  ArgReader args{call, {}};
  std::vector<std::string> paths = args.texts("paths");
  if (args.error) return call.respond(Answer::failure(*args.error));
  // The first poll runs at once and spends one turn. If it already finished by feeding the drop or
  // failing, no timeout is added and the drop is freed here.
  auto* drop = new PendingDrop{shell, std::move(paths), call.respond, 1000};
  if (drop_when_listened(drop) == G_SOURCE_REMOVE) {
    delete drop;
    return;
  }
  // From here GLib owns the drop, and the destroy notify deletes it once the callback returns
  // G_SOURCE_REMOVE.
  g_timeout_add_full(G_PRIORITY_DEFAULT, 20, drop_when_listened, drop,
                     [](gpointer data) { delete static_cast<PendingDrop*>(data); });
}

// Every command of a service, by its full name.
using ServiceCommands = std::vector<std::pair<const char*, PlatformHandler>>;

// The shell's own services: always there, whatever the program registers.
ServiceCommands own_service(const std::string& name) {
  // An unknown name, or "test" outside the test build, gives an empty list rather than an error.
  if (name == "event")
    return {{"plugin:event|listen", [](Shell& shell, CommandCall call, WebKitWebView* view) { event_listen(shell, call, view); }},
            {"plugin:event|unlisten",
             [](Shell& shell, CommandCall call, WebKitWebView* view) { event_unlisten(shell, call, view); }}};
  if (name == "app")
    return {{"plugin:app|version",
             [](Shell& shell, CommandCall call, WebKitWebView*) { call.respond(Answer::success(shell.context.version)); }},
            {"plugin:app|name", [](Shell& shell, CommandCall call, WebKitWebView*) {
               call.respond(Answer::success(shell.context.product_name));
             }}};
  if (name == "window")
    return {{"plugin:window|set_title", [](Shell& shell, CommandCall call, WebKitWebView*) { set_title(shell, call); }},
            {"plugin:window|announce",
             [](Shell& shell, CommandCall call, WebKitWebView*) { window_announce(shell, call); }},
            {"plugin:window|title", [](Shell& shell, CommandCall call, WebKitWebView*) {
               // A missing window or title answers with an empty string.
               const char* title = shell.window ? gtk_window_get_title(shell.window) : nullptr;
               call.respond(Answer::success(std::string(title ?: "")));
             }}};
  if (name == "test" && config::test_build)
    return {{"plugin:test|emit", [](Shell& shell, CommandCall call, WebKitWebView*) { test_emit(shell, call); }},
            {"plugin:test|drop", [](Shell& shell, CommandCall call, WebKitWebView*) { test_drop(shell, call); }}};
  return {};
}

// The desktop services a program may register.
std::optional<ServiceCommands> desktop_service(const std::string& name) {
  // Unlike own_service, an unknown name returns nullopt, which makes registration fail.
  if (name == "dialog")
    return ServiceCommands{{"plugin:dialog|open", [](Shell& shell, CommandCall call, WebKitWebView*) {
                              dialog_open(std::move(call), shell.window);
                            }}};
  if (name == "opener")
    return ServiceCommands{{"plugin:opener|open_url",
                            [](Shell& shell, CommandCall call, WebKitWebView*) {
                              // The URL is checked against the grant's scope patterns.
                              opener_open_url(std::move(call), shell.context.grant.url_scope);
                            }},
                           {"plugin:opener|reveal_item_in_dir",
                            [](Shell&, CommandCall call, WebKitWebView*) { opener_reveal(std::move(call)); }}};
  if (name == "process")
    return ServiceCommands{{"plugin:process|restart", [](Shell& shell, CommandCall call, WebKitWebView*) {
                              // The answer goes out first; restart.requested is set before the
                              // quit request, so it is already in place when the application ends.
                              call.respond(Answer::success(nullptr));
                              shell.restart.requested = true;
                              g_application_quit(G_APPLICATION(shell.app));
                            }}};
  if (name == "updater")
    return ServiceCommands{
        {"plugin:updater|check",
         [](Shell& shell, CommandCall call, WebKitWebView*) { updater_check(shell, std::move(call)); }},
        {"plugin:updater|download_and_install",
         [](Shell& shell, CommandCall call, WebKitWebView*) { updater_install(shell, std::move(call)); }}};
  return std::nullopt;
}

}  // namespace

// Rebuilds the table from scratch: the shell's own services first, then each service the builder
// lists, with a later entry of the same name replacing an earlier one. An unknown service stops
// with an error and leaves the table partly filled.
std::optional<Failure> register_platform_services(Shell& shell) {
  shell.platform.clear();
  auto add = [&](const ServiceCommands& commands) {
    for (const auto& [name, handler] : commands) shell.platform[name] = handler;
  };
  for (const char* name : {"event", "app", "window", "test"}) add(own_service(name));
  for (const auto& name : shell.builder.services) {
    auto commands = desktop_service(name);
    if (!commands) return "there is no desktop service \"" + name + "\"";
    add(*commands);
  }
  return std::nullopt;
}

void platform_command(Shell& shell, CommandCall call, WebKitWebView* view) {
  auto found = shell.platform.find(call.name);
  // Lookup is by full command name; an unregistered one fails as unknown_command.
  if (found == shell.platform.end()) return call.respond(Answer::failure(ErrorKind::unknown_command, "Command " + call.name + " not found"));
  found->second(shell, std::move(call), view);
}

}  // namespace vantorel
