/* The yardstick for the launcher's start: the smallest WebKitGTK program
 * that opens a page in a window. It prints the same marks as the launcher
 * does with QORV_MARKS set, on the same clock:
 *   qorv-mark window-painted S     its window's first frame is drawn
 *   qorv-mark navigate S           the page is asked for
 *   qorv-mark document-complete S  the page has loaded
 * and ends after the page has loaded.
 *
 *   qorv_minimal_shell URL */
#include <gtk/gtk.h>
#include <stdio.h>
#include <time.h>
#include <webkit2/webkit2.h>

static void mark(const char* what) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  fprintf(stderr, "qorv-mark %s %lld.%06ld\n", what, (long long)now.tv_sec, now.tv_nsec / 1000);
}

static gboolean on_draw(GtkWidget* window, cairo_t* cr, gpointer data) {
  (void)cr;
  (void)data;
  mark("window-painted");
  g_signal_handlers_disconnect_by_func(window, (gpointer)on_draw, NULL);
  return FALSE;
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  mark("document-complete");
  gtk_main_quit();
}

int main(int argc, char** argv) {
  GtkWidget *window, *view;
  gtk_init(&argc, &argv);
  if (argc != 2) {
    fprintf(stderr, "usage: qorv_minimal_shell URL\n");
    return 2;
  }
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 700, 420);
  view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect_after(window, "draw", G_CALLBACK(on_draw), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  gtk_widget_show_all(window);
  mark("navigate");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
