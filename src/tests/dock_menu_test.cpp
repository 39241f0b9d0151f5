/*
 * Exercises a menu holding a new-window item and the pinned notebooks, from the controller that
 * builds it, through its GIO form, to the GTK recent documents list. The controller answers from a
 * cache and refreshes it in the background, so tests call settle() to let that work end and then
 * run_all() to carry out what was queued for the main thread. Fakes record opened windows, recent
 * documents and log lines, and the expectations compare those records. The GIO and GTK tests need
 * no controller and work on real library objects.
 */
#include "main/dock_menu.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <future>

#include "desktop_fakes.hpp"
#include "target_log_capture.hpp"

namespace tamsork {
namespace {

using platform::DockMenu;
using platform::DockMenuItem;
using testing::QueuedMainThread;
using testing::RecordingRecentDocuments;
using testing::RecordingWindowOpener;
using testing::TargetLogCapture;
using testing::WorkspaceDb;

DockMenuItem action(std::string title, std::string id) {
  return {DockMenuItem::Kind::action, std::move(title), std::move(id)};
}
// Separator and header carry an empty id because they cannot be chosen. In the GIO form they
// become a section break and that section's label, not items.
const DockMenuItem kSeparator{DockMenuItem::Kind::separator, {}, {}};
const DockMenuItem kHeader{DockMenuItem::Kind::header, "Pinned Notebooks", {}};

TEST(DockItemTitleTest, TheFolderNameOrTheWholePath) {
  struct Case {
    const char* path;
    const char* title;
  };
  // Trailing slashes and "." parts are dropped, so "/work/alpha//./" still gives "alpha". When the
  // last part is blank or "..", the whole path comes back unchanged. A usable name keeps its own
  // spaces, as " two " shows.
  const Case cases[] = {
      {"/work/alpha", "alpha"},
      {"/work/alpha/", "alpha"},
      {"/work/alpha//./", "alpha"},
      {"/work/ two ", " two "},
      {"/work/  ", "/work/  "},
      {"/work/..", "/work/.."},
      {"/", "/"},
      {"", ""},
      {"alpha", "alpha"},
      {".", "."},
      {"/work/é", "é"},
  };
  for (const auto& c : cases) EXPECT_EQ(dock_item_title(c.path), c.title) << c.path;
}

// Derived members are destroyed before the base part, so a shutdown left to the base destructor
// would come too late for tasks that still use these members.
struct DockHarness : testing::DesktopHarness {
  // The controller's tasks end before the members they use go.
  ~DockHarness() { runtime.shutdown(); }
  void ready() { DesktopHarness::ready(main_thread); }

  std::shared_ptr<QueuedMainThread> main_thread = std::make_shared<QueuedMainThread>();
  std::shared_ptr<RecordingRecentDocuments> recent = std::make_shared<RecordingRecentDocuments>();
  // Keep this after recent: members are initialised in declaration order, and the controller is
  // built from that pointer.
  DockMenuController dock{context, hand_over, recent};
};

TEST(DockMenuTest, PinnedNotebooksShowFromTheRequestAfterTheRefresh) {
  DockHarness h;
  // The last argument decides the order: a (300), b (200), then c, which has none. Notebook d has
  // the highest value, 400, but is not pinned and must not appear.
  h.workspace.add_notebook("c", "C", "/work/c", true);
  h.workspace.add_notebook("d", "D", "/work/d", false, 400);
  h.workspace.add_notebook("a", "A", "/work/a/", true, 300);
  h.workspace.add_notebook("b", "B", "/work/b", true, 200);
  h.ready();

  // The first request shows what the cache held; it starts the refresh.
  EXPECT_EQ(h.dock.build_dock_menu(), (DockMenu{"Tamsork", {action("New Window", "new_window")}}));
  h.settle();
  // Titles are shortened but ids keep the stored path, so "/work/a/" shows as "a" and stays
  // "project:/work/a/". This request also starts a second refresh, which the next settle() waits
  // for.
  EXPECT_EQ(h.dock.build_dock_menu(),
            (DockMenu{"Tamsork",
                      {action("New Window", "new_window"), kSeparator, kHeader,
                       action("a", "project:/work/a/"), action("b", "project:/work/b"),
                       action("c", "project:/work/c")}}));
  h.settle();

  // The recent documents are rewritten on the main thread, the first notebook on top.
  EXPECT_TRUE(h.recent->log.empty());
  h.main_thread->run_all();
  // Two requests made two refreshes, hence two equal rounds. Each round notes the notebooks in
  // reverse menu order, so that a, noted last, ends up on top.
  EXPECT_EQ(h.recent->log,
            (std::vector<std::string>{"clear", "note /work/c", "note /work/b", "note /work/a/",
                                      "clear", "note /work/c", "note /work/b", "note /work/a/"}));
  EXPECT_TRUE(h.log.lines().empty());
}

TEST(DockMenuTest, NoNotebooksUntilSetUpHasRun) {
  DockHarness h;
  h.workspace.add_notebook("a", "A", "/work/a", true, 1);
  // No application handle: no refresh is started at all.
  EXPECT_EQ(h.dock.build_dock_menu(), (DockMenu{"Tamsork", {action("New Window", "new_window")}}));
  // Gives a wrongly started refresh time to finish, so that its effects would show in the checks
  // below.
  h.settle();
  // A handle but no database yet: the refresh leaves everything as it was.
  h.context.set_app_handle({h.windows, h.main_thread});
  h.dock.build_dock_menu();
  h.settle();
  EXPECT_TRUE(h.dock.pinned_paths().empty());
  EXPECT_EQ(h.main_thread->run_all(), 0u);

  // No pinned notebook: the refresh empties the recent documents.
  h.context.set_database(h.workspace.db);
  h.workspace.db->with(
      [](tamsork_db::Connection& c) { c.execute("UPDATE projects SET is_pinned = 0"); });
  // Called directly, the refresh has queued its main-thread work by the time it returns, so
  // run_all() can follow without settle().
  h.dock.refresh_pinned_projects_dock_menu(*h.context.app_handle());
  h.main_thread->run_all();
  EXPECT_EQ(h.recent->log, std::vector<std::string>{"clear"});
}

TEST(DockMenuTest, RefreshFailuresKeepWhatCanBeKept) {
  DockHarness h;
  h.workspace.add_notebook("a", "A", "/work/a", true, 1);
  h.ready();
  const AppHandle handle = *h.context.app_handle();

  // The main thread cannot be reached: the cache is replaced all the same.
  h.main_thread->refuse = "main loop gone";
  h.dock.refresh_pinned_projects_dock_menu(handle);
  EXPECT_EQ(h.dock.pinned_paths(), std::vector<std::string>{"/work/a"});
  EXPECT_EQ(h.log.lines(),
            std::vector<std::string>{"warning Failed to update macOS recent documents from "
                                     "pinned projects: main loop gone"});

  // The notebooks cannot be read: cache and recent documents stay.
  h.main_thread->refuse.reset();
  h.workspace.break_notebook_table();
  h.dock.refresh_pinned_projects_dock_menu(handle);
  EXPECT_EQ(h.dock.pinned_paths(), std::vector<std::string>{"/work/a"});
  // Zero tasks run means the refresh stopped at the failed read, before queuing a clear that would
  // have emptied the list.
  EXPECT_EQ(h.main_thread->run_all(), 0u);
  // The earlier warning is already in the log, so back() has a line to return even if this refresh
  // logged nothing; the prefix check then fails. Only the prefix is compared because the
  // database's error text follows it.
  const std::string line = h.log.lines().back();
  const std::string prefix = "warning Failed to load pinned projects for Dock menu: ";
  EXPECT_EQ(line.substr(0, prefix.size()), prefix) << line;
}

TEST(DockMenuTest, ChosenItemsOpenWindowsOrNotebooks) {
  DockHarness h;
  h.workspace.add_notebook("a", "A", "/work/a", true, 1);

  h.dock.handle_dock_menu_action("new_window");
  EXPECT_EQ(h.log.lines(), std::vector<std::string>{
                               "warning Dock action ignored because app handle is unavailable"});

  h.ready();
  // The first five ids are ignored without a warning: none, empty, no colon, wrong case, and a
  // path that is not valid UTF-8. The last three each lead to one recorded call.
  for (const std::optional<std::string>& id : std::vector<std::optional<std::string>>{
           std::nullopt, "", "project", "New_window", std::string("project:/work/\xFF"),
           "new_window", "new_window", "project:/work/a"}) {
    h.dock.handle_dock_menu_action(id);
  }
  // The chosen id held only the path, so the notebook's id "a" and name "A" in the last entry had
  // to be looked up.
  EXPECT_EQ(h.windows->wait_for(3),
            (std::vector<std::string>{"new window", "new window", "open a A /work/a"}));

  h.windows->error = "Failed to create window: no display";
  h.dock.handle_dock_menu_action("new_window");
  EXPECT_EQ(h.log.lines().back(),
            "warning Dock action 'new_window' failed: Failed to create window: no display");
  // One line for the missing handle and one for the failed window, which also proves that the
  // ignored ids logged nothing.
  EXPECT_EQ(h.log.lines().size(), 2u);
}

// The GIO form of the menu, read back as "label|action|target" per item and
// "[section label]" per section.
std::vector<std::string> read_menu(GMenuModel* menu) {
  std::vector<std::string> out;
  for (int s = 0; s < g_menu_model_get_n_items(menu); ++s) {
    // A section without a label leaves this pointer null and reads back as "[]".
    gchar* label = nullptr;
    g_menu_model_get_item_attribute(menu, s, G_MENU_ATTRIBUTE_LABEL, "s", &label);
    out.push_back("[" + std::string(label != nullptr ? label : "") + "]");
    g_free(label);
    // The link comes back as a new reference, or null if the item is no section, so it is released
    // after the inner loop.
    GMenuModel* section = g_menu_model_get_item_link(menu, s, G_MENU_LINK_SECTION);
    for (int i = 0; section != nullptr && i < g_menu_model_get_n_items(section); ++i) {
      gchar* title = nullptr;
      gchar* action_name = nullptr;
      g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_LABEL, "s", &title);
      g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_ACTION, "s", &action_name);
      // Null when the target is missing or not a string, which is written as "-".
      GVariant* target = g_menu_model_get_item_attribute_value(section, i, G_MENU_ATTRIBUTE_TARGET,
                                                               G_VARIANT_TYPE_STRING);
      out.push_back(std::string(title) + "|" + action_name + "|" +
                    (target != nullptr ? g_variant_get_string(target, nullptr) : "-"));
      if (target != nullptr) g_variant_unref(target);
      g_free(title);
      g_free(action_name);
    }
    if (section != nullptr) g_object_unref(section);
  }
  return out;
}

TEST(DockGMenuTest, SectionsCarryTheHeaderAndEveryItemItsId) {
  GMenu* menu = g_menu_new();
  // Bytes that are not UTF-8 are treated by where they occur. In "b\xFF" only the title is
  // damaged, so the item stays with the replacement character EF BF BD. In "caf\xC3" the id is
  // damaged too, and the item is left out.
  DockMenu model{
      "Tamsork",
      {action("New Window", "new_window"), kSeparator, kHeader, action("a", "project:/work/a"),
       action("caf\xC3", "project:/work/caf\xC3"), action("b\xFF", "project:/work/b")}};
  platform::fill_dock_gmenu(menu, model);
  const std::vector<std::string> expected = {"[]", "New Window|app.dock-menu-action|new_window",
                                             "[Pinned Notebooks]",
                                             "a|app.dock-menu-action|project:/work/a",
                                             "b\xEF\xBF\xBD|app.dock-menu-action|project:/work/b"};
  EXPECT_EQ(read_menu(G_MENU_MODEL(menu)), expected);

  // Filling again replaces the content.
  platform::fill_dock_gmenu(menu, DockMenu{"Tamsork", {action("New Window", "new_window")}});
  EXPECT_EQ(read_menu(G_MENU_MODEL(menu)),
            (std::vector<std::string>{"[]", "New Window|app.dock-menu-action|new_window"}));
  g_object_unref(menu);
}

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// "<uri> <applications…>" for every entry of the list.
std::vector<std::string> recent_entries(GtkRecentManager* manager) {
  std::vector<std::string> out;
  GList* items = gtk_recent_manager_get_items(manager);
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* info = static_cast<GtkRecentInfo*>(node->data);
    std::string line = gtk_recent_info_get_uri(info);
    gsize count = 0;
    gchar** applications = gtk_recent_info_get_applications(info, &count);
    // Copies the names before the array is freed. Names and lines are both sorted, so expectations
    // do not depend on the order GTK returns.
    std::vector<std::string> names(applications, applications + count);
    g_strfreev(applications);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) line += " " + name;
    out.push_back(line);
  }
  g_list_free_full(items, reinterpret_cast<GDestroyNotify>(gtk_recent_info_unref));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(GtkRecentDocumentsTest, TouchesOnlyItsOwnEntries) {
  if (!has_display()) GTEST_SKIP() << "no display";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  tamsork_db::testing::TempDir dir;
  // Backed by a file in the temporary directory, so the test leaves the user's own recent list
  // alone.
  auto* manager = static_cast<GtkRecentManager*>(
      g_object_new(GTK_TYPE_RECENT_MANAGER, "filename", (dir / "recent.xbel").c_str(), nullptr));
  GtkRecentData foreign{};
  foreign.mime_type = const_cast<gchar*>("text/plain");
  foreign.app_name = const_cast<gchar*>("editor");
  foreign.app_exec = const_cast<gchar*>("editor %u");
  gtk_recent_manager_add_full(manager, "file:///notes.txt", &foreign);
  gtk_recent_manager_add_full(manager, "file:///shared", &foreign);

  platform::GtkRecentDocuments recent("Tamsork", manager);
  recent.note_folder("/work/a b");
  recent.note_folder("/shared");
  // The space is escaped as %20, and "/shared" joins the editor's existing entry instead of adding
  // a second. "Tamsork" sorts before "editor" because capitals come first in byte order.
  EXPECT_EQ(recent_entries(manager),
            (std::vector<std::string>{"file:///notes.txt editor", "file:///shared Tamsork editor",
                                      "file:///work/a%20b Tamsork"}));
  recent.clear();
  // Only the entry with no other application is removed. The shared one stays whole, with Tamsork
  // still listed, since removing it would also drop the editor's record.
  EXPECT_EQ(recent_entries(manager), (std::vector<std::string>{"file:///notes.txt editor",
                                                               "file:///shared Tamsork editor"}));
  g_object_unref(manager);
}

}  // namespace
}  // namespace tamsork
