// A bare WebKitGTK window showing a trivial page: what a web view costs before it shows
// anything, the baseline of the app's first content in bench/ui. It is started by
// WebKitWebDriver as the app is (with --automation), and its page sets the same mark the app's
// page sets in the first frame after its first render.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title></head>"
    "<body><p>A trivial page.</p>"
    "<script>requestAnimationFrame(() => performance.mark('tamsork-first-content'));</script>"
    "</body></html>";

WebKitWebView* the_view = nullptr;

WebKitWebView* hand_view(WebKitAutomationSession*, gpointer) { return the_view; }

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare_webview");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_view), nullptr);
}

void view_closed(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;

  WebKitWebContext* context = webkit_web_context_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);
  }
  the_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "is-controlled-by-automation", automation, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  // The size of the app's main window.
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(the_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(the_view, "close", G_CALLBACK(view_closed), window);
  webkit_web_view_load_html(the_view, kPage, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
