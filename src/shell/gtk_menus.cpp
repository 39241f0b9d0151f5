// The menu bar, its actions and accelerators, and the list of open windows in its "Window" menu.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "base/callback_guard.hpp"
#include "base/main_thread.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/gtk_window_label.hpp"
#include "tamsork_db/lib.hpp"

namespace tamsork::shell {
namespace {

// The actions of the menus and accelerators.
void run_action(GSimpleAction* action, GVariant* parameter, gpointer data) {
  guarded("Running a menu action", [&] {
    auto* shell = static_cast<GtkShell*>(data);
    // One callback serves the whole table in install_actions: the function to run travels as data
    // on the action itself. It is stored as an untyped pointer, so this cast must keep the same
    // signature as Handler there.
    auto handler = reinterpret_cast<void (*)(GtkShell*, GVariant*)>(
        g_object_get_data(G_OBJECT(action), "tamsork-action"));
    if (handler != nullptr) handler(shell, parameter);
  });
}

void run_edit(GSimpleAction* action, GVariant*, gpointer data) {
  guarded("Running an edit command", [&] {
    auto* shell = static_cast<GtkShell*>(data);
    // The edit actions belong to the application, not to a window, so the target is looked up at
    // the moment of use: active window, then its label, then the view kept under that label. With
    // no window or no view the command does nothing.
    GtkWindow* w = gtk_application_get_active_window(shell->application());
    if (w == nullptr) return;
    WebKitWebView* view = shell->view_of(label_of(G_OBJECT(w)));
    const char* command =
        static_cast<const char*>(g_object_get_data(G_OBJECT(action), "tamsork-edit"));
    if (view != nullptr) webkit_web_view_execute_editing_command(view, command);
  });
}

}  // namespace

// Runs on the application's "startup" signal, before activate builds the menu bar. Actions are
// added under bare names and referred to elsewhere with the "app." prefix: "quit" here is
// "app.quit" in the menus and accelerators, so a rename must be made in both places.
void GtkShell::install_actions() {
  using Handler = void (*)(GtkShell*, GVariant*);
  struct Entry {
    const char* name;
    const char* parameter;
    // A plain function pointer, so the lambdas below must capture nothing; they get the shell as
    // an argument instead.
    Handler activate;
  };
  static const Entry entries[] = {
      {"quit", nullptr, [](GtkShell* shell, GVariant*) { shell->request_quit(); }},
      {"about", nullptr,
       [](GtkShell* shell, GVariant*) {
         GtkWindow* parent = gtk_application_get_active_window(shell->app_);
         const std::string version(tamsork_db::kReleaseVersion);
         gtk_show_about_dialog(parent, "program-name", "Tamsork", "version", version.c_str(),
                               nullptr);
       }},
      {"new-window", nullptr,
       [](GtkShell* shell, GVariant*) {
         if (shell->new_window_) shell->new_window_();
       }},
      {"focus-window", "s",
       [](GtkShell* shell, GVariant* parameter) {
         // The string is a window label, set as the item's target by rebuild_window_menu. If that
         // window has gone, focus_window returns an error, which is dropped here.
         shell->focus_window(g_variant_get_string(parameter, nullptr));
       }},
      {"close-window", nullptr,
       [](GtkShell* shell, GVariant*) {
         GtkWindow* w = gtk_application_get_active_window(shell->app_);
         // This raises "delete-event", so the page is asked about unsaved edits first; destroying
         // the window here would skip that question.
         if (w != nullptr) gtk_window_close(w);
       }},
      {"minimize", nullptr,
       [](GtkShell* shell, GVariant*) {
         GtkWindow* w = gtk_application_get_active_window(shell->app_);
         if (w != nullptr) gtk_window_iconify(w);
       }},
      {"zoom", nullptr,
       [](GtkShell* shell, GVariant*) {
         GtkWindow* w = gtk_application_get_active_window(shell->app_);
         if (w == nullptr) return;
         if (gtk_window_is_maximized(w)) {
           gtk_window_unmaximize(w);
         } else {
           gtk_window_maximize(w);
         }
       }},
      {"fullscreen", nullptr,
       [](GtkShell* shell, GVariant*) {
         GtkWindow* w = gtk_application_get_active_window(shell->app_);
         if (w == nullptr) return;
         // GTK 3 has no call that tells whether a window is full screen, so the state is read from
         // its GdkWindow. That is null until the window is realized, which counts as not full
         // screen.
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
         bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
         if (full) {
           gtk_window_unfullscreen(w);
         } else {
           gtk_window_fullscreen(w);
         }
       }},
  };
  for (const auto& entry : entries) {
    const GVariantType* type =
        entry.parameter != nullptr ? G_VARIANT_TYPE(entry.parameter) : nullptr;
    GSimpleAction* action = g_simple_action_new(entry.name, type);
    // Attached before the action joins the map, so it cannot be activated without its handler.
    g_object_set_data(G_OBJECT(action), "tamsork-action",
                      reinterpret_cast<gpointer>(entry.activate));
    g_signal_connect(action, "activate", G_CALLBACK(run_action), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    // The action map holds its own reference.
    g_object_unref(action);
  }
  // The edit commands act on the page of the window in front.
  static const char* edits[][2] = {
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
  for (const auto& edit : edits) {
    GSimpleAction* action = g_simple_action_new(edit[0], nullptr);
    // The cast only fits the pointer type: the string is a constant, and run_edit reads it back as
    // const.
    g_object_set_data(G_OBJECT(action), "tamsork-edit", const_cast<char*>(edit[1]));
    g_signal_connect(action, "activate", G_CALLBACK(run_edit), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
  }
  // Each list of keys ends with a null. The edit commands get no accelerators here.
  static const char* quit_keys[] = {"<Primary>q", nullptr};
  static const char* close_keys[] = {"<Primary>w", nullptr};
  static const char* minimize_keys[] = {"<Primary>m", nullptr};
  static const char* fullscreen_keys[] = {"F11", nullptr};
  gtk_application_set_accels_for_action(app_, "app.quit", quit_keys);
  gtk_application_set_accels_for_action(app_, "app.close-window", close_keys);
  gtk_application_set_accels_for_action(app_, "app.minimize", minimize_keys);
  gtk_application_set_accels_for_action(app_, "app.fullscreen", fullscreen_keys);
}

void GtkShell::build_menubar() {
  menubar_ = g_menu_new();
  // Builds one top-level menu out of sections. A null label ends the current section: "About
  // Tamsork", null, "Quit" gives two sections of one item each. The caller receives a reference to
  // the menu and must release it.
  auto submenu = [&](const char* title,
                     std::initializer_list<std::pair<const char*, const char*>> items) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    for (const auto& [label, action] : items) {
      if (label == nullptr) {
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
        continue;
      }
      g_menu_append(section, label, action);
    }
    // The last section has no null entry after it, so it is appended here.
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    g_menu_append_submenu(menubar_, title, G_MENU_MODEL(menu));
    return menu;
  };
  g_object_unref(submenu(
      "Tamsork", {{"About Tamsork", "app.about"}, {nullptr, nullptr}, {"Quit", "app.quit"}}));
  g_object_unref(submenu("File", {{"Close Window", "app.close-window"}}));
  g_object_unref(submenu("Edit", {{"Undo", "app.undo"},
                                  {"Redo", "app.redo"},
                                  {nullptr, nullptr},
                                  {"Cut", "app.cut"},
                                  {"Copy", "app.copy"},
                                  {"Paste", "app.paste"},
                                  {"Select All", "app.select-all"}}));
  g_object_unref(submenu("View", {{"Enter Full Screen", "app.fullscreen"}}));
  // This reference is kept a little longer than the others because one more section is still to be
  // appended.
  GMenu* window_menu = submenu("Window", {{"Minimize", "app.minimize"},
                                          {"Zoom", "app.zoom"},
                                          {nullptr, nullptr},
                                          {"Close Window", "app.close-window"}});
  // The open windows are listed below the fixed items.
  window_list_ = g_menu_new();
  g_menu_append_section(window_menu, nullptr, G_MENU_MODEL(window_list_));
  // window_list_ stays valid without this reference: the Window menu holds the section, and
  // menubar_ holds the Window menu until the shell is destroyed.
  g_object_unref(window_list_);
  g_object_unref(window_menu);
  gtk_application_set_menubar(app_, G_MENU_MODEL(menubar_));
}

// The caller gets no reference of its own.
GMenuModel* GtkShell::menubar() const { return G_MENU_MODEL(menubar_); }

void GtkShell::set_application_menu(GMenuModel* menu) {
  // The lambda carries the bare pointer, so the menu must stay alive until it has run.
  run_on_main([this, menu] { gtk_application_set_app_menu(app_, menu); });
}

// Called after a window is added or removed; the list is emptied and filled again from windows_,
// not patched.
void GtkShell::rebuild_window_menu() {
  if (window_list_ == nullptr) return;
  g_menu_remove_all(window_list_);
  for (const auto& [label, window] : windows_) {
    const char* title = gtk_window_get_title(GTK_WINDOW(window.window));
    // A window without a title is listed by its label. The text is copied into the item, so a
    // later change of title shows only after the next rebuild.
    GMenuItem* item = g_menu_item_new(title != nullptr ? title : label.c_str(), nullptr);
    // The label rides along as the action's string target: choosing the item for "main" activates
    // "focus-window" with "main". Titles may repeat, while labels are unique among open windows.
    g_menu_item_set_action_and_target(item, "app.focus-window", "s", label.c_str());
    g_menu_append_item(window_list_, item);
    g_object_unref(item);
  }
}

}  // namespace tamsork::shell
