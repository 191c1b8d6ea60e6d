// Follows the desktop's colour-scheme preference (the settings portal) on a
// thread of its own, with a GMainContext of its own; GTK's dark preference
// then drives the page's prefers-color-scheme.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>
#include <optional>
#include <thread>

#include "shell/services.h"
#include "shell/shell.h"
#include "shell/stack_guard.h"

namespace vantorel {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* scheme_key = "color-scheme";
constexpr int read_timeout_ms = 2000;

// Unwraps nested variants down to the uint32 the portal keeps (0 none, 1 dark, 2 light).
std::optional<unsigned> read_scheme_value(GVariant* value) {
  g_autoptr(GVariant) current = g_variant_ref(value);
  while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
    g_autoptr(GVariant) outer = g_steal_pointer(&current);
    current = g_variant_get_variant(outer);
  }
  if (!g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(current);
}

void apply_scheme(unsigned value) {
  bool dark = value == 1;
  post_to_main(
      [dark] {
        if (GtkSettings* settings = gtk_settings_get_default())
          g_object_set(settings, "gtk-application-prefer-dark-theme", gboolean(dark), nullptr);
      },
      G_PRIORITY_DEFAULT);
}

std::optional<unsigned> read_current(GDBusProxy* portal, const char* method) {
  g_autoptr(GVariant) reply = g_dbus_proxy_call_sync(portal, method, g_variant_new("(ss)", appearance, scheme_key),
                                                      G_DBUS_CALL_FLAGS_NONE, read_timeout_ms, nullptr, nullptr);
  if (!reply || g_variant_n_children(reply) < 1) return std::nullopt;
  g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
  return read_scheme_value(value);
}

void on_portal_signal(GDBusProxy*, const gchar*, const gchar* signal, GVariant* parameters, gpointer) {
  if (std::strcmp(signal, "SettingChanged") != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
    return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  if (std::strcmp(ns, appearance) != 0 || std::strcmp(key, scheme_key) != 0) return;
  if (auto scheme = read_scheme_value(value)) apply_scheme(*scheme);
}

void follow() {
  guard_thread_stack("colour-scheme");
  // The proxy's signals are dispatched on this thread's own context.
  g_autoptr(GMainContext) context = g_main_context_new();
  g_main_context_push_thread_default(context);
  g_autoptr(GDBusProxy) portal = g_dbus_proxy_new_for_bus_sync(
      G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr, portal_name, portal_path,
      settings_interface, nullptr, nullptr);
  if (!portal) {  // no session bus: the page keeps the theme's default
    g_main_context_pop_thread_default(context);
    return;
  }
  // Listening first, so that a change made while the current value is read is not missed.
  g_signal_connect(portal, "g-signal", G_CALLBACK(on_portal_signal), nullptr);
  auto current = read_current(portal, "ReadOne");
  if (!current) current = read_current(portal, "Read");
  if (current) apply_scheme(*current);
  g_autoptr(GMainLoop) loop = g_main_loop_new(context, FALSE);
  g_main_loop_run(loop);  // for the life of the process
  g_main_context_pop_thread_default(context);
}

}  // namespace

void start_colour_scheme_follower() { std::thread(follow).detach(); }

}  // namespace vantorel
