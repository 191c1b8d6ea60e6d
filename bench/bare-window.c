/* The yardstick of the start-up figures: the least a GTK 3 + WebKitGTK program
 * can do to show a window of the program's default size with a small page in
 * it (a 44-pixel header holding a Convert button), started the same way as the
 * program. Not part of the product; bench/speed.sh builds it. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title><style>"
    "html,body{margin:0;height:100%;font:14px system-ui,sans-serif;background:#fff;color:#222}"
    "header{height:44px;display:flex;align-items:center;gap:4px;padding:0 8px;border-bottom:1px solid #ddd}"
    "header span{flex:1}"
    "button{height:28px;padding:0 10px;border:0;border-radius:6px;background:#2563eb;color:#fff;font:inherit}"
    "</style></head><body><header><button>Add</button><span></span><button>Convert</button></header>"
    "<main></main></body></html>";

static void on_destroy(GtkWidget *widget, gpointer data) {
  (void)widget;
  (void)data;
  gtk_main_quit();
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 680);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
