// The window and its web view: the web context, settings, navigation policy,
// context menu, automation and the window's own signals.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>

#include "build_config.h"
#include "shell/shell_state.h"

namespace vantorel {

namespace {

// ---- navigation and menus ---------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_local_page(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  if (config::test_build) return FALSE;
  static const WebKitContextMenuAction unwanted[] = {
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,          WEBKIT_CONTEXT_MENU_ACTION_STOP,
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,         WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
  };
  g_autoptr(GList) items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(entry);
    for (auto bad : unwanted)
      if (action == bad) webkit_context_menu_remove(menu, entry);
  }
  return webkit_context_menu_get_n_items(menu) == 0;
}

// ---- the web view's accessible ----------------------------------------

// WebKit's accessible for the web view (the socket the page's own tree hangs
// from) reports no state but "focused", so a screen reader reads it out as a
// disabled object ("grayed") each time the window takes the focus. It gets the
// states of the widget it stands for.
constexpr const char* view_of_accessible = "vantorel-web-view";
AtkStateSet* (*socket_states)(AtkObject*) = nullptr;

AtkStateSet* web_view_states(AtkObject* accessible) {
  AtkStateSet* states = socket_states ? socket_states(accessible) : atk_state_set_new();
  auto* slot = static_cast<GtkWidget**>(g_object_get_data(G_OBJECT(accessible), view_of_accessible));
  GtkWidget* widget = slot ? *slot : nullptr;
  if (!widget || atk_state_set_contains_state(states, ATK_STATE_DEFUNCT)) return states;
  if (gtk_widget_is_sensitive(widget)) {
    atk_state_set_add_state(states, ATK_STATE_ENABLED);
    atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
  }
  if (gtk_widget_get_visible(widget)) atk_state_set_add_state(states, ATK_STATE_VISIBLE);
  if (gtk_widget_get_mapped(widget)) atk_state_set_add_state(states, ATK_STATE_SHOWING);
  if (gtk_widget_get_can_focus(widget)) atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
  return states;
}

// The accessible may outlive the view: it holds the view weakly.
void forget_view(gpointer data) {
  auto* slot = static_cast<GtkWidget**>(data);
  if (*slot) g_object_remove_weak_pointer(G_OBJECT(*slot), reinterpret_cast<gpointer*>(slot));
  g_free(slot);
}

// Made here, before the view is in its window: a screen reader that learns
// of the accessible (once the window holds it) learns it with these states.
void give_web_view_accessible_its_states(GtkWidget* view) {
  AtkObject* accessible = gtk_widget_get_accessible(view);
  if (!accessible) return;
  AtkObjectClass* type = ATK_OBJECT_GET_CLASS(accessible);
  if (type->ref_state_set != web_view_states) {
    socket_states = type->ref_state_set;
    type->ref_state_set = web_view_states;
  }
  auto* slot = g_new(GtkWidget*, 1);
  *slot = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(slot));
  g_object_set_data_full(G_OBJECT(accessible), view_of_accessible, slot, forget_view);
}

// ---- window -------------------------------------------------------------

std::vector<std::string> preferred_languages() {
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

void set_window_icon(GtkWindow* window, std::span<const std::uint8_t> icon) {
  if (icon.empty()) return;
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader && gdk_pixbuf_loader_write(loader, icon.data(), icon.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
  }
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell.context.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), &shell);
}

void on_view_close(WebKitWebView*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.window) gtk_widget_destroy(GTK_WIDGET(shell.window));
}

// The page is gone with its web process: nothing is left to follow the engine
// runs it asked for, so they end, and a fresh page is loaded.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED            ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was ended";
  std::fprintf(stderr, "vantorel: the page's web process %s; its engine runs were ended and the page is loaded again\n",
               why);
  std::fflush(stderr);
  if (shell.builder.end_engine_runs) shell.builder.end_engine_runs(false);
  if (shell.builder.page_lost) shell.builder.page_lost();
  shell.listeners.erase(view);
  std::string url = std::string(app_origin) + "/" + shell.context.window.url;
  webkit_web_view_load_uri(view, url.c_str());
}

void on_window_destroy(GtkWidget*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  shell.listeners.erase(shell.view);
  shell.window = nullptr;
  shell.view = nullptr;
  shell.announcer = nullptr;
}

WebKitWebContext* make_web_context(Shell& shell) {
  std::string data = std::string(g_get_user_data_dir()) + "/" + shell.context.identifier + "/webview";
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + shell.context.identifier + "/webview";
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // One local page that is never navigated away from: no cache of decoded
  // resources or of pages gone back from, which a browser keeps and this window never reads.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(shell, context);
  auto languages = preferred_languages();
  std::vector<const gchar*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  if (languages.size() > 0) webkit_web_context_set_preferred_languages(context, list.data());
  if (config::test_build && shell.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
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
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    for (const char* name : unwanted)
      if (g_strcmp0(webkit_feature_get_identifier(feature), name) == 0)
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
}

}  // namespace

void create_main_window(Shell& shell) {
  const WindowConfig& config = shell.context.window;
  GtkWidget* window = gtk_application_window_new(shell.app);
  shell.window = GTK_WINDOW(window);
  gtk_window_set_title(shell.window, config.title.c_str());
  gtk_window_set_default_size(shell.window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(shell.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  set_window_icon(shell.window, shell.context.window_icon_png);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &shell);

  shell.web_context = make_web_context(shell);
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  std::string script = bridge_script(shell.builder.bridge_key);
  const gchar* allow[] = {"vantorel://localhost/*", nullptr};
  g_autoptr(WebKitUserScript) user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  g_signal_connect(content, "script-message-with-reply-received::vantorel", G_CALLBACK(on_bridge_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "vantorel", nullptr);

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, config::test_build);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  turn_off_speculative_connections(settings);

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context,
                                             "user-content-manager", content, "settings", settings,
                                             "is-controlled-by-automation", gboolean(shell.automation), nullptr));
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(shell.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), &shell);
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  connect_drag_and_drop(shell, shell.view);

  // The web view fills the window; the announcer lies over it, unseen, and
  // lets every pointer event through to the page.
  give_web_view_accessible_its_states(GTK_WIDGET(shell.view));
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(shell.view));
  // made before the view had a parent, the accessible learns its parent here
  atk_object_set_parent(gtk_widget_get_accessible(GTK_WIDGET(shell.view)), gtk_widget_get_accessible(overlay));
  shell.announcer = make_announcer();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), shell.announcer);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), shell.announcer, TRUE);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  std::string url = std::string(app_origin) + "/" + config.url;
  webkit_web_view_load_uri(shell.view, url.c_str());
  gtk_widget_show_all(window);
}

}  // namespace vantorel
