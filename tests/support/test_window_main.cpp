// A member's application window for the desktop suites: `vesk_test_window APP_ID TITLE [PROGRAM]`
// shows one GTK window titled TITLE whose application is APP_ID (the Wayland app id, the X class
// and the GTK application id), on the backend GDK_BACKEND names, until it is ended. With
// PROGRAM, the program's name is PROGRAM (the X class, as a script's is its file name); an
// empty APP_ID makes a window of no GTK application, as toolkits without one do.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

GtkWidget* show_window(GtkWidget* window, const char* title) {
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 320);
  // The title inside too: a screenshot shows which window is in front, with or without
  // decorations.
  GtkWidget* label = gtk_label_new(nullptr);
  gchar* markup = g_markup_printf_escaped("<span size='xx-large'>%s</span>", title);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  gtk_container_add(GTK_CONTAINER(window), label);
  gtk_widget_show_all(window);
  return window;
}

void on_activate(GtkApplication* app, gpointer title) {
  show_window(gtk_application_window_new(app), static_cast<const char*>(title));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: vesk_test_window APP_ID TITLE [PROGRAM]\n");
    return 2;
  }
  // GTK 3 takes the Wayland app id and the X class from the program name.
  g_set_prgname(argc == 4 ? argv[3] : argv[1]);
  if (!*argv[1]) {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = show_window(gtk_window_new(GTK_WINDOW_TOPLEVEL), argv[2]);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_main();
    return 0;
  }
  GtkApplication* app = gtk_application_new(argv[1], G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), argv[2]);
  char* args[] = {argv[0], nullptr};
  const int rc = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return rc;
}
