/*
 * Runs the desktop shell: one GTK window holding a WebKit view whose page is served from the app
 * scheme and talks to native code through a script message bridge. A page call enters
 * on_bridge_message, is checked against the bridge key and the view's current URI, then goes to
 * platform_command for "plugin:" names or to the builder's invoke_handler. Each answer comes back
 * through responder, which posts finish_reply to the main loop. Events flow the other way:
 * emit_event serialises on any thread and posts deliver_event, which calls the page's __deliver in
 * each view that has listeners. All state lives in the single Shell object that run_application
 * creates, so it must run before anything else here touches shell.
 */
#include "shell/shell.h"

#include <gtk/gtk.h>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "build_config.h"
#include "shell/args.h"
#include "shell/runtime.h"
#include "shell/services.h"
#include "shell/updater.h"
#include "server/http.h"
#include "shell/z85.h"

namespace vantorel {

namespace {

// Heap box that carries a std::function through GLib's gpointer; run_task calls it and free_task
// deletes it.
struct TaskBox {
  std::function<void()> task;
};

// Returning G_SOURCE_REMOVE makes each posted task run once; GLib then calls free_task on the box.
gboolean run_task(gpointer data) {
  static_cast<TaskBox*>(data)->task();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<TaskBox*>(data); }

}  // namespace

// Queues the task on the default main context at this priority; g_main_context_invoke_full may
// instead run it at once when the calling thread owns or can acquire that context.
void post_to_main(std::function<void()> task, int priority) {
  g_main_context_invoke_full(nullptr, priority, run_task, new TaskBox{std::move(task)}, free_task);
}

// Each builder gets a fresh key from new_bridge_key; bridge_script injects the same key into the
// page, and on_bridge_message compares every call against it.
Builder make_builder() {
  Builder builder;
  builder.bridge_key = new_bridge_key();
  return builder;
}

// Only records the name; run_application later copies the list into Shell::services.
void register_service(Builder& builder, const std::string& name) { builder.services.push_back(name); }

namespace {

// Everything the running shell holds; touched on the main thread only, except
// where a comment says otherwise.
struct Shell {
  Builder builder;
  Context context;
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  // Cleared by on_window_destroy, after which bridge calls find no URI and are refused as not
  // local.
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  // Set only in test builds when --automation is on the command line; make_web_context then allows
  // automation and the view is marked as automation-controlled.
  bool automation = false;
  // event name -> listener ids, per web view
  std::map<WebKitWebView*, std::map<std::string, std::set<long long>>> listeners;
  // replies to calls whose key was wrong: kept unanswered on purpose
  std::vector<WebKitScriptMessageReply*> dropped;
  // drag state
  bool drag_active = false;
  // drag_dropping marks a drop waiting for its data, so on_drag_data emits drag-drop rather than
  // drag-enter and send_leave stays quiet; drag_leave_pending is a leave that send_leave has not
  // yet confirmed.
  bool drag_dropping = false;
  bool drag_leave_pending = false;
  // Last pointer position from drag-motion or drag-drop; position_json reports it with each drag
  // event.
  int drag_x = 0, drag_y = 0;
  std::vector<std::string> services;
};

// Created once by run_application and never freed; the callbacks below read it without a null
// check.
Shell* shell = nullptr;

// Prints to stderr and aborts, so a startup failure never returns to the caller.
[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "vantorel: %s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}

// ---- events -------------------------------------------------------------

void deliver_event(const std::string& name, const std::string& payload_json) {
  // Only views holding at least one listener id for this name get a call; sets left empty by
  // unlisten are skipped.
  for (auto& [view, names] : shell->listeners) {
    auto found = names.find(name);
    if (found == names.end() || found->second.empty()) continue;
    // The payload travels as an argument, never as script text.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    static const char body[] =
        "const ipc = window.__VANTOREL_IPC__; if (ipc && ipc.__deliver) ipc.__deliver(name, payload);";
    // No cancellable and no callback: delivery is not awaited and script errors in the page are
    // not reported here.
    webkit_web_view_call_async_javascript_function(view, body, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }
}

// ---- answers ------------------------------------------------------------

struct PendingReply {
  // Both carry a reference taken in on_bridge_message; finish_reply drops both after answering.
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

// Wraps the answer as {"ok":true,"value":...} or {"ok":false,"error":...};
// error_handler_t::replace substitutes invalid UTF-8 in strings instead of throwing during dump.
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
  // The flag is shared by every copy of the returned function, so answering the same call twice
  // still sends one reply and later answers are dropped.
  auto once = std::make_shared<std::once_flag>();
  return [pending, once](Answer answer) {
    std::call_once(*once, [&] {
      // Posted rather than answered inline because respond may be called from runtime threads, as
      // updater_check does.
      post_to_main([pending, answer = std::move(answer)] { finish_reply(pending, answer); }, 200);
    });
  };
}

// ---- platform commands --------------------------------------------------

bool valid_event_name(const std::string& name) {
  // Accepts only ASCII letters, digits and the characters - / : _; for example "drag-enter" and
  // "app:ready/1" pass, while "a b" and "" fail.
  if (name.empty()) return false;
  for (char c : name)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

// The handler id comes from the page and must be an integer; it is stored per view and per event
// name, so a duplicate id leaves the set unchanged, and the id is echoed back as the answer.
void event_listen(CommandCall& call, WebKitWebView* view) {
  ArgReader args{call, {}};
  std::string event = args.text("event");
  Json handler = args.any("handler");
  if (args.error) return call.respond(Answer::failure(*args.error));
  if (!valid_event_name(event)) return call.respond(Answer::failure("invalid event name"));
  if (!handler.is_number_integer()) return call.respond(Answer::failure(args_error("handler", call.name, type_error(handler, "a number"))));
  shell->listeners[view][event].insert(handler.get<long long>());
  call.respond(Answer::success(handler));
}

// Lenient by design of its checks: an unknown event, a missing id or a non-integer id still
// answers success, and only an argument error fails. operator[] creates empty entries, which
// deliver_event skips.
void event_unlisten(CommandCall& call, WebKitWebView* view) {
  ArgReader args{call, {}};
  std::string event = args.text("event");
  Json id = args.any("eventId");
  if (args.error) return call.respond(Answer::failure(*args.error));
  if (id.is_number_integer()) shell->listeners[view][event].erase(id.get<long long>());
  call.respond(Answer::success(nullptr));
}

// Only the one window's label is recognised; any other label fails with "window not found".
void set_title(CommandCall& call) {
  ArgReader args{call, {}};
  std::string label = args.text("label");
  std::string value = args.text("value");
  if (args.error) return call.respond(Answer::failure(*args.error));
  if (label != shell->context.window.label) return call.respond(Answer::failure("window not found"));
  gtk_window_set_title(shell->window, value.c_str());
  call.respond(Answer::success(nullptr));
}

// ---- self-update ---------------------------------------------------------
// The last update a check found; the page installs that one, never an address it names itself.
std::mutex update_lock;
// Guarded by update_lock because updater_check writes it on a blocking runtime thread while
// updater_install reads it on the main thread.
std::optional<Update> offered_update;

// The test build may point the service at a test server and a key made at test time.
UpdaterSettings updater_settings() {
  // Starts from the configured settings; only test builds read the two environment variables, and
  // an empty variable counts as unset.
  UpdaterSettings settings = shell->context.updater;
  if (config::test_build) {
    if (const char* origin = std::getenv("VANTOREL_TEST_SERVER_ORIGIN"); origin && *origin)
      settings.endpoints = {server_origin() + "/desktop/latest.json"};
    if (const char* key = std::getenv("VANTOREL_TEST_UPDATE_PUBKEY"); key && *key) settings.pubkey = key;
  }
  return settings;
}

// Settings and version are read here on the main thread and captured, so the blocking task never
// touches shell. A check that finds nothing clears offered_update and answers null; a failed check
// leaves any earlier offer in place.
void updater_check(CommandCall call) {
  runtime_spawn_blocking([call = std::move(call), settings = updater_settings(), current = shell->context.semver] {
    UpdateCheck check = check_for_update(settings, current);
    if (check.error) return call.respond(Answer::failure(*check.error));
    std::lock_guard guard(update_lock);
    offered_update = check.update;
    call.respond(Answer::success(check.update ? update_json(*check.update) : Json(nullptr)));
  });
}

// Copies the offer under the lock and then installs that copy off the main thread; progress goes
// out as updater-download events, since emit_event may be called from any thread.
void updater_install(CommandCall call) {
  std::optional<Update> update;
  {
    std::lock_guard guard(update_lock);
    update = offered_update;
  }
  if (!update) return call.respond(Answer::failure("no update has been found to install"));
  runtime_spawn_blocking([call = std::move(call), settings = updater_settings(), update = *update] {
    auto error = download_and_install(settings, update, [](const Json& event) { emit_event("updater-download", event); });
    call.respond(error ? Answer::failure(*error) : Answer::success(nullptr));
  });
}

// Dispatches by exact command name; each branch answers through call.respond, and a name that
// matches nothing fails with "Command <name> not found".
void platform_command(CommandCall call, WebKitWebView* view) {
  const std::string& name = call.name;
  if (name == "plugin:event|listen") return event_listen(call, view);
  if (name == "plugin:event|unlisten") return event_unlisten(call, view);
  if (name == "plugin:app|version") return call.respond(Answer::success(shell->context.version));
  if (name == "plugin:app|name") return call.respond(Answer::success(shell->context.product_name));
  if (name == "plugin:window|set_title") return set_title(call);
  if (name == "plugin:window|title")
    return call.respond(Answer::success(std::string(gtk_window_get_title(shell->window) ?: "")));
  if (name == "plugin:dialog|open") return dialog_open(std::move(call), shell->window);
  if (name == "plugin:opener|open_url") return opener_open_url(std::move(call), shell->context.grant.url_scope);
  if (name == "plugin:opener|reveal_item_in_dir") return opener_reveal(std::move(call));
  // Answers before quitting; run_application checks restart_requested() once g_application_run has
  // returned.
  if (name == "plugin:process|restart") {
    call.respond(Answer::success(nullptr));
    request_restart();
    g_application_quit(G_APPLICATION(shell->app));
    return;
  }
  if (name == "plugin:updater|check") return updater_check(std::move(call));
  if (name == "plugin:updater|download_and_install") return updater_install(std::move(call));
  if (config::test_build && name == "plugin:test|emit") {
    ArgReader args{call, {}};
    std::string event = args.text("event");
    Json payload = args.any("payload");
    if (args.error) return call.respond(Answer::failure(*args.error));
    // Through the real emitter, from another thread, as the engine runner does.
    runtime_spawn([event, payload, respond = call.respond] {
      emit_event(event, payload);
      respond(Answer::success(nullptr));
    });
    return;
  }
  // Payloads match those of on_drag_data and on_drag_motion with a fixed position of 100,100, but
  // the events go straight to emit_event and leave the drag flags in Shell untouched.
  if (config::test_build && name == "plugin:test|drop") {
    // Feeds the drop path as GTK would: an enter, then the drop, with the same payloads.
    ArgReader args{call, {}};
    std::vector<std::string> paths = args.texts("paths");
    if (args.error) return call.respond(Answer::failure(*args.error));
    Json position{{"x", 100}, {"y", 100}};
    emit_event("drag-enter", Json{{"paths", paths}, {"position", position}});
    emit_event("drag-over", Json{{"position", position}});
    emit_event("drag-drop", Json{{"paths", paths}, {"position", position}});
    return call.respond(Answer::success(nullptr));
  }
  call.respond(Answer::failure("Command " + name + " not found"));
}

// ---- the bridge ---------------------------------------------------------

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  // Referenced first because every path keeps the reply past this handler: dropped holds it, and
  // the other paths hand it to finish_reply, which unrefs it.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(message);
  char* raw = jsc_value_to_json(message, 0);
  // A message that cannot be converted or parsed becomes a discarded value, which then carries no
  // key into the check below.
  Json parsed = raw ? Json::parse(raw, nullptr, false) : Json();
  g_free(raw);

  // The key first, in constant time; a wrong key gets no answer at all.
  const std::string& key = shell->builder.bridge_key;
  std::string given = parsed.is_object() && parsed.contains("key") && parsed["key"].is_string()
                          ? parsed["key"].get<std::string>()
                          : std::string();
  // Sizes are compared first because sodium_memcmp compares a fixed length of key.size() bytes.
  if (given.size() != key.size() || sodium_memcmp(given.data(), key.data(), key.size()) != 0) {
    // Returning TRUE tells WebKit the reply is being handled, so the page's promise simply stays
    // pending.
    shell->dropped.push_back(reply);
    return TRUE;
  }
  // The JS context gets its own reference so finish_reply can build the answer value after this
  // handler has returned.
  PendingReply pending{reply, JSC_CONTEXT(g_object_ref(js))};
  CommandCall call;
  call.name = parsed.contains("cmd") && parsed["cmd"].is_string() ? parsed["cmd"].get<std::string>() : "";
  // A missing args field becomes an empty object; a present one is passed on whatever its type.
  call.args = parsed.contains("args") ? parsed["args"] : Json::object();
  call.state = shell->builder.state;
  call.emit = emit_event;
  call.respond = responder(pending);

  // Only the application's own page, in its own window, may call anything.
  WebKitWebView* view = shell->view;
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  // The view's URI at the moment of the call decides, so a page that navigated elsewhere, or a
  // destroyed window, is refused even with the right key.
  bool local = uri && is_local_page(uri);
  if (!local) {
    call.respond(Answer::failure("calls are only accepted from the application's own pages"));
    return TRUE;
  }
  if (call.name.starts_with("plugin:")) {
    // A plugin command counts as known when one of three built-in permission sets or the
    // application's grant lists it; only known names go through grant_allows, and an unlisted
    // plugin name reaches platform_command and ends as not found.
    bool known = resolve_permission("core:default").contains(call.name) ||
                 resolve_permission("core:window:allow-close").contains(call.name) ||
                 resolve_permission("process:allow-exit").contains(call.name) ||
                 shell->context.grant.commands.contains(call.name);
    if (known && !grant_allows(shell->context.grant, shell->context.window.label, local, call.name)) {
      call.respond(Answer::failure(call.name + " not allowed on window \"" + shell->context.window.label +
                                   "\": no permission of the application grants it"));
      return TRUE;
    }
    platform_command(std::move(call), view);
    return TRUE;
  }
  // The name and responder are copied first because invoke_handler consumes call; false means no
  // handler took the name.
  std::string name = call.name;
  auto respond = call.respond;
  if (!shell->builder.invoke_handler(std::move(call))) respond(Answer::failure("Command " + name + " not found"));
  return TRUE;
}

// ---- assets -------------------------------------------------------------

void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
  // Referenced for the runtime task; the posted completion drops it on both the success path and
  // the error path.
  g_object_ref(request);
  // A request with no path is served as "/".
  std::string path = webkit_uri_scheme_request_get_path(request) ?: "/";
  // Served on the runtime; completed on the main loop at priority 200.
  runtime_spawn([request, path] {
    auto served = serve_asset(*shell->context.assets, path, shell->context.csp);
    post_to_main(
        [request, served = std::move(served)] {
          // A missing asset becomes a G_IO_ERROR_NOT_FOUND error for WebKit, not an HTTP 404
          // response.
          if (!served) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
          } else {
            GBytes* bytes = g_bytes_new(served->bytes.data(), served->bytes.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(served->bytes.size()));
            webkit_uri_scheme_response_set_status(response, 200, "OK");
            webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            // The CSP header is sent only when serve_asset supplied one; the MIME type is set on
            // the response and also as a header.
            if (served->csp) soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
            soup_message_headers_append(headers, "Content-Type", served->mime.c_str());
            webkit_uri_scheme_response_set_http_headers(response, headers);
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(stream);
            g_bytes_unref(bytes);
          }
          g_object_unref(request);
        },
        200);
  });
}

// ---- navigation and menus ---------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Responses keep WebKit's default handling; only navigation-type decisions are made here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // Only a plain navigation action to a local page is used; new-window actions and every other URI
  // are ignored, so outside links do nothing in the view.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_local_page(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // Test builds keep the full menu, inspector entry included.
  if (config::test_build) return FALSE;
  static const WebKitContextMenuAction unwanted[] = {
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,          WEBKIT_CONTEXT_MENU_ACTION_STOP,
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,         WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
  };
  // Iterates a copy because removing entries changes the menu's own list.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(entry);
    for (auto bad : unwanted)
      if (action == bad) webkit_context_menu_remove(menu, entry);
  }
  g_list_free(items);
  // TRUE when nothing is left, so an empty menu is never shown.
  return webkit_context_menu_get_n_items(menu) == 0;
}

// ---- drag and drop ------------------------------------------------------
// The shell takes drags away from WebKit, so a dropped file never becomes a
// navigation; the page gets enter/over/drop/leave with real paths.

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

Json position_json() { return Json{{"x", shell->drag_x}, {"y", shell->drag_y}}; }

// Each motion cancels a pending leave and accepts the drag as a copy. The first motion only
// requests the URI list, and drag-enter follows from on_drag_data once the data arrives; later
// motions emit drag-over.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time, gpointer) {
  shell->drag_x = x;
  shell->drag_y = y;
  shell->drag_leave_pending = false;
  gdk_drag_status(drag, GDK_ACTION_COPY, time);
  if (!shell->drag_active) {
    shell->drag_active = true;
    gtk_drag_get_data(widget, drag, uri_list_atom(), time);  // the enter event carries the paths
  } else {
    emit_event("drag-over", Json{{"position", position_json()}});
  }
  return TRUE;
}

// Runs from the idle queue after on_drag_leave; if a motion or drop cleared the flag meanwhile, or
// a drop is in progress, no leave is sent.
gboolean send_leave(gpointer) {
  if (shell->drag_leave_pending && !shell->drag_dropping) {
    shell->drag_leave_pending = false;
    shell->drag_active = false;
    emit_event("drag-leave", Json::object());
  }
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer) {
  // GTK sends a leave right before a drop: decide once the drop had its chance.
  shell->drag_leave_pending = true;
  // The idle source returns G_SOURCE_REMOVE, so each leave schedules exactly one check.
  g_idle_add(send_leave, nullptr);
}

// drag_dropping is set before requesting the data so that on_drag_data treats it as the drop;
// returning TRUE claims the drop from WebKit.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time, gpointer) {
  shell->drag_x = x;
  shell->drag_y = y;
  shell->drag_dropping = true;
  shell->drag_leave_pending = false;
  gtk_drag_get_data(widget, drag, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint time,
                  gpointer) {
  // Stopping emission keeps WebKit's own handler from seeing the data and loading the file.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  Json paths = Json::array();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = uris; *uri; ++uri) {
      // URIs that are not local file names are skipped, so the paths array may end up empty.
      if (gchar* file = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.push_back(std::string(file));
        g_free(file);
      }
    }
    g_strfreev(uris);
  }
  if (shell->drag_dropping) {
    // Finishes the drag as successful without deleting the source; clearing both flags makes the
    // next motion start a new enter.
    gtk_drag_finish(drag, TRUE, FALSE, time);
    shell->drag_dropping = false;
    shell->drag_active = false;
    emit_event("drag-drop", Json{{"paths", paths}, {"position", position_json()}});
  } else {
    // Data from the first motion: drag_active stays true, so later motions send drag-over.
    emit_event("drag-enter", Json{{"paths", paths}, {"position", position_json()}});
  }
}

// ---- window -------------------------------------------------------------

std::vector<std::string> preferred_languages() {
  // Turns GLib's locale list into language tags: C, POSIX and entries with an encoding or modifier
  // are dropped, underscores become hyphens, and duplicates keep their first place. For example
  // en_GB.UTF-8, en_GB, en, C gives en-GB, en.
  std::vector<std::string> out;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) {
    std::string entry = *name;
    if (entry == "C" || entry == "POSIX" || entry.find_first_of(".@") != std::string::npos) continue;
    for (char& c : entry)
      if (c == '_') c = '-';
    if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(entry);
  }
  return out;
}

// Decodes the configured PNG bytes; any failure leaves the window without an icon instead of
// stopping startup. The pixbuf belongs to the loader, so only the loader is unreffed.
void set_window_icon(GtkWindow* window) {
  auto icon = shell->context.window_icon_png;
  if (icon.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader && gdk_pixbuf_loader_write(loader, icon.data(), icon.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
  }
  if (loader) g_object_unref(loader);
}

// Automation sessions reuse the one existing view rather than getting a new one.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return shell->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->context.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// A close request from the page destroys the GTK window, which then runs on_window_destroy.
void on_view_close(WebKitWebView*, gpointer) {
  if (shell->window) gtk_widget_destroy(GTK_WIDGET(shell->window));
}

// Drops this view's listeners and clears both pointers, so later events and bridge calls find no
// window.
void on_window_destroy(GtkWidget*, gpointer) {
  shell->listeners.erase(shell->view);
  shell->window = nullptr;
  shell->view = nullptr;
}

WebKitWebContext* make_web_context() {
  // Profile data and cache go in a webview folder under the user's data and cache directories,
  // named after the application identifier.
  std::string data = std::string(g_get_user_data_dir()) + "/" + shell->context.identifier + "/webview";
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + shell->context.identifier + "/webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The app scheme is served by on_asset_request and registered as secure, so its pages count as a
  // secure context.
  webkit_web_context_register_uri_scheme(context, app_scheme, on_asset_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
  auto languages = preferred_languages();
  std::vector<const gchar*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  // Set only when at least one language remains, so an empty list keeps WebKit's default.
  if (languages.size() > 0) webkit_web_context_set_preferred_languages(context, list.data());
  if (config::test_build && shell->automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  return context;
}

// The page reaches no server, so nothing may connect on its behalf either:
// WebKit would otherwise resolve and open connections for <link rel=preconnect>,
// <link rel=dns-prefetch> and prefetches, whatever the page's policy says.
void turn_off_speculative_connections(WebKitSettings* settings) {
  static const char* const unwanted[] = {"LinkPreconnect", "LinkPreconnectEarlyHints", "LinkDNSPrefetch",
                                         "LinkPrefetch"};
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  // Features are matched by identifier; names this WebKit does not list are simply never matched.
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    for (const char* name : unwanted)
      if (g_strcmp0(webkit_feature_get_identifier(feature), name) == 0)
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
}

// Builds the window, a fresh web context, the bridge script and message handler, the settings and
// then the view, and loads the start page last, after every signal is connected.
void create_main_window(GtkApplication* app) {
  const WindowConfig& config = shell->context.window;
  GtkWidget* window = gtk_application_window_new(app);
  shell->window = GTK_WINDOW(window);
  gtk_window_set_title(shell->window, config.title.c_str());
  gtk_window_set_default_size(shell->window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(shell->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  set_window_icon(shell->window);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), nullptr);

  shell->web_context = make_web_context();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bridge_script(shell->builder.bridge_key);
  const gchar* allow[] = {"vantorel://localhost/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // Connected under the detail "vantorel", the same name registered for replies on the next line.
  g_signal_connect(content, "script-message-with-reply-received::vantorel", G_CALLBACK(on_bridge_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "vantorel", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  // Developer extras, and with them the inspector, follow the test-build flag.
  webkit_settings_set_enable_developer_extras(settings, config::test_build);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  turn_off_speculative_connections(settings);

  shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell->web_context,
                                             "user-content-manager", content, "settings", settings,
                                             "is-controlled-by-automation", gboolean(shell->automation), nullptr));
  // The view holds its own references to settings and content, so both are released here.
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(shell->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(shell->view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(shell->view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(shell->view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(shell->view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(shell->view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell->view));
  // The start URL is app_origin and config.url joined by a single slash.
  std::string url = std::string(app_origin) + "/" + config.url;
  webkit_web_view_load_uri(shell->view, url.c_str());
  gtk_widget_show_all(window);
}

void on_activate(GtkApplication* app, gpointer) {
  // activate may fire more than once; a window is created only when none exists, including after
  // the last one was destroyed.
  if (!shell->window) create_main_window(app);
}

}  // namespace

void emit_event(const std::string& name, const Json& payload) {
  // Serialised once, here, on the caller's thread.
  std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Delivery runs later on the main loop at G_PRIORITY_DEFAULT, which comes before answers and
  // assets posted at 200 when both are pending.
  post_to_main([name, text = std::move(text)] { deliver_event(name, text); }, G_PRIORITY_DEFAULT);
}

int run_application(Builder builder, Context context, int argc, char** argv) {
  // libsodium must be ready before any bridge message arrives, because on_bridge_message compares
  // keys with sodium_memcmp.
  if (sodium_init() < 0) fatal("running the application failed: the crypto library could not start");
  shell = new Shell();
  shell->builder = std::move(builder);
  shell->context = std::move(context);
  // Only test builds look for --automation.
  if (config::test_build)
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]) == "--automation") shell->automation = true;
  remember_command_line(argc, argv);

  if (!gtk_init_check(nullptr, nullptr)) fatal("failed to initialise GTK: cannot open the display");
  // No application id: every launch is an instance of its own.
  shell->app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  start_colour_scheme_follower();
  for (const auto& service : shell->builder.services) shell->services.push_back(service);
  g_signal_connect(shell->app, "activate", G_CALLBACK(on_activate), nullptr);
  char* no_args[] = {argv[0], nullptr};
  // GApplication gets only the program name, so the application's own arguments never reach its
  // option parsing.
  int status = g_application_run(G_APPLICATION(shell->app), 1, no_args);
  // The restart happens only after the main loop has ended; restart_process does not return.
  if (restart_requested()) restart_process();
  return status;
}

}  // namespace vantorel
