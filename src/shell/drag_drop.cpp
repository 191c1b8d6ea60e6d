// Drag and drop: the shell takes drags away from WebKit, so a dropped file
// never becomes a navigation; the page gets enter/over/drop/leave with real paths.
#include "common/text.h"
#include "shell/shell_state.h"

namespace vantorel {

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

Json position_json(const DragState& drag) { return Json{{"x", drag.x}, {"y", drag.y}}; }

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  DragState& drag = shell.drag;
  drag.x = x;
  drag.y = y;
  drag.leave_pending = false;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (!drag.active) {
    drag.active = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);  // the enter event carries the paths
  } else {
    emit_event(shell, "drag-over", Json{{"position", position_json(drag)}});
  }
  return TRUE;
}

gboolean send_leave(gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  DragState& drag = shell.drag;
  if (drag.leave_pending && !drag.dropping) {
    drag.leave_pending = false;
    drag.active = false;
    emit_event(shell, "drag-leave", Json::object());
  }
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  // GTK sends a leave right before a drop: decide once the drop had its chance.
  shell.drag.leave_pending = true;
  g_idle_add(send_leave, &shell);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  DragState& drag = static_cast<Shell*>(data)->drag;
  drag.x = x;
  drag.y = y;
  drag.dropping = true;
  drag.leave_pending = false;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                  gpointer owner) {
  Shell& shell = *static_cast<Shell*>(owner);
  DragState& drag = shell.drag;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  Json paths = Json::array();
  g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    g_autofree gchar* file = g_filename_from_uri(*uri, nullptr, nullptr);
    if (file) paths.push_back(path_to_page(file));  // a name that is not UTF-8 keeps its bytes
  }
  if (drag.dropping) {
    gtk_drag_finish(context, TRUE, FALSE, time);
    drag.dropping = false;
    drag.active = false;
    emit_event(shell, "drag-drop", Json{{"paths", paths}, {"position", position_json(drag)}});
  } else {
    emit_event(shell, "drag-enter", Json{{"paths", paths}, {"position", position_json(drag)}});
  }
}

}  // namespace

void connect_drag_and_drop(Shell& shell, WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &shell);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &shell);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &shell);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), &shell);
}

}  // namespace vantorel
