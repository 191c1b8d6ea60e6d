// Follows the desktop's colour-scheme preference (the settings portal) on a
// thread of its own; GTK's dark preference then drives the page's
// prefers-color-scheme.
#include <dbus/dbus.h>
#include <gtk/gtk.h>

#include <cstring>
#include <optional>
#include <thread>

#include "shell/services.h"
#include "shell/stack_guard.h"

namespace vantorel {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* scheme_key = "color-scheme";

// Unwraps nested variants down to the uint32 the portal keeps (0 none, 1 dark, 2 light).
std::optional<unsigned> read_scheme_value(DBusMessageIter* iter) {
  while (dbus_message_iter_get_arg_type(iter) == DBUS_TYPE_VARIANT) {
    DBusMessageIter inner;
    dbus_message_iter_recurse(iter, &inner);
    *iter = inner;
  }
  if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_UINT32) return std::nullopt;
  dbus_uint32_t value = 0;
  dbus_message_iter_get_basic(iter, &value);
  return value;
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

std::optional<unsigned> read_current(DBusConnection* bus, const char* method) {
  DBusMessage* call = dbus_message_new_method_call(portal_name, portal_path, settings_interface, method);
  const char* ns = appearance;
  const char* key = scheme_key;
  dbus_message_append_args(call, DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID);
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 2000, &error);
  dbus_message_unref(call);
  if (!reply) {
    dbus_error_free(&error);
    return std::nullopt;
  }
  DBusMessageIter iter;
  std::optional<unsigned> value;
  if (dbus_message_iter_init(reply, &iter)) value = read_scheme_value(&iter);
  dbus_message_unref(reply);
  return value;
}

void follow() {
  guard_thread_stack("colour-scheme");
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (!bus) {
    dbus_error_free(&error);
    return;  // no session bus: the page keeps the theme's default
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  auto current = read_current(bus, "ReadOne");
  if (!current) current = read_current(bus, "Read");
  if (current) apply_scheme(*current);

  dbus_bus_add_match(bus,
                     "type='signal',interface='org.freedesktop.portal.Settings',member='SettingChanged',"
                     "path='/org/freedesktop/portal/desktop'",
                     &error);
  if (dbus_error_is_set(&error)) {
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return;
  }
  while (dbus_connection_read_write(bus, -1)) {
    while (DBusMessage* message = dbus_connection_pop_message(bus)) {
      if (dbus_message_is_signal(message, settings_interface, "SettingChanged")) {
        DBusMessageIter iter;
        const char* ns = nullptr;
        const char* key = nullptr;
        if (dbus_message_iter_init(message, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
          dbus_message_iter_get_basic(&iter, &ns);
          if (dbus_message_iter_next(&iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
            dbus_message_iter_get_basic(&iter, &key);
            if (std::strcmp(ns, appearance) == 0 && std::strcmp(key, scheme_key) == 0 &&
                dbus_message_iter_next(&iter))
              if (auto value = read_scheme_value(&iter)) apply_scheme(*value);
          }
        }
      }
      dbus_message_unref(message);
    }
  }
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
}

}  // namespace

void start_colour_scheme_follower() { std::thread(follow).detach(); }

}  // namespace vantorel
