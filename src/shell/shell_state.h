#pragma once
// The running shell: one object, built by run_application and handed to every
// signal, callback and task of the shell as its owner. Touched on the main
// thread only, except where a comment says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/event_channel.h"
#include "shell/services.h"
#include "shell/shell.h"
#include "shell/updater.h"

namespace vantorel {

// The drag the shell took away from WebKit, between its enter and its drop or leave.
struct DragState {
  bool active = false;
  bool dropping = false;
  bool leave_pending = false;
  int x = 0, y = 0;
};

// Self-update: the last update a check found (the page installs that one,
// never an address it names itself), and the lock that lets one install run
// at a time. Used from the blocking pool.
struct SelfUpdate {
  std::mutex offer_lock;
  std::optional<Update> offered;
  std::mutex install_lock;
  // Downloads under way, ended (and their files removed) when the program ends.
  UpdateDownloads downloads;
};

struct Shell;

// One platform command's body.
using PlatformHandler = void (*)(Shell& shell, CommandCall call, WebKitWebView* view);

struct Shell {
  Builder builder;
  Context context;
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // The window's status bar for screen-reader messages (announcer.cpp).
  GtkWidget* announcer = nullptr;
  WebKitWebContext* web_context = nullptr;
  bool automation = false;
  // event name -> listener ids, per web view
  std::map<WebKitWebView*, std::map<std::string, std::set<long long>>> listeners;
  DragState drag;
  SelfUpdate update;
  RestartPlan restart;
  // events (and the answers that follow them) on their way to the page; any thread
  std::unique_ptr<EventChannel> events;
  // The platform commands of the shell's own services and of the desktop
  // services registered at start-up, by full name.
  std::map<std::string, PlatformHandler> platform;
};

// ---- events (events.cpp) ----
// The channel that carries the shell's events to its pages in batches.
std::unique_ptr<EventChannel> make_event_channel(Shell& shell);
bool on_main_thread();
// Sends an event to every web view that listens for `name`; any thread. The
// shell outlives every thread that may call it.
void emit_event(Shell& shell, const std::string& name, const Json& payload);
// The same, as the emitter a command call carries.
EmitFn event_emitter(Shell& shell);
// Whether `name` may be listened for.
bool valid_event_name(const std::string& name);

// ---- the command bridge (bridge.cpp) ----
// Connected to the content manager's script-message-with-reply-received signal.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer shell);

// ---- platform commands (platform_commands.cpp) ----
// Fills shell.platform from the shell's own services and the ones the
// builder registered; the error names a registered service that does not exist.
std::optional<Failure> register_platform_services(Shell& shell);
// Answers one "plugin:" call from the page of `view`; a command of a service
// that is not registered answers as unknown.
void platform_command(Shell& shell, CommandCall call, WebKitWebView* view);

// ---- the asset scheme (asset_scheme.cpp) ----
// Serves the embedded front end under app_scheme.
void register_asset_scheme(Shell& shell, WebKitWebContext* context);

// ---- drag and drop (drag_drop.cpp) ----
void connect_drag_and_drop(Shell& shell, WebKitWebView* view);

// ---- the window (window.cpp) ----
void create_main_window(Shell& shell);

// ---- screen-reader messages (announcer.cpp) ----
// The status bar that says messages to a screen reader, unseen.
GtkWidget* make_announcer();
// Says `text` once through `bar`, as a new notification.
void announce(GtkWidget* bar, const std::string& text);

}  // namespace vantorel
