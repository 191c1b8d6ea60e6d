// Messages for a screen reader that the page cannot give it: Orca over
// WebKitGTK says nothing of a page's live regions, but it says a notification
// of the window's own as it appears. The announcer is a status bar of the
// window, laid over the web view and drawn fully transparent (the page shows
// the same words itself); each message is a new notification label in it, so
// that a reader still busy with one message reads the next one's own text.
// Inside a status bar a notification is said by its text alone, without its role.
#include "shell/shell_state.h"

namespace vantorel {

namespace {

// The notifications kept after a newer one appears, so that a reader that
// asks for an older one's text a moment later still finds it.
constexpr unsigned kept_notifications = 3;

}  // namespace

GtkWidget* make_announcer() {
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  atk_object_set_role(gtk_widget_get_accessible(bar), ATK_ROLE_STATUSBAR);
  gtk_widget_set_halign(bar, GTK_ALIGN_START);
  gtk_widget_set_valign(bar, GTK_ALIGN_END);
  gtk_widget_set_opacity(bar, 0.0);
  gtk_widget_set_can_focus(bar, FALSE);
  return bar;
}

void announce(GtkWidget* bar, const std::string& text) {
  GList* older = gtk_container_get_children(GTK_CONTAINER(bar));
  unsigned count = g_list_length(older);
  for (GList* child = older; child; child = child->next, --count) {
    auto* widget = GTK_WIDGET(child->data);
    if (count >= kept_notifications) gtk_widget_destroy(widget);
    else gtk_widget_hide(widget);
  }
  g_list_free(older);
  GtkWidget* label = gtk_label_new(text.c_str());
  atk_object_set_role(gtk_widget_get_accessible(label), ATK_ROLE_NOTIFICATION);
  gtk_box_pack_end(GTK_BOX(bar), label, FALSE, FALSE, 0);
  // Mapped now, it tells the reader it is showing.
  gtk_widget_show(label);
}

}  // namespace vantorel
