/*
 * Checks which items of the web view's context menu stay for the page and which go. The first test
 * feeds tables of actions and separators to the pure decision function and compares one flag per
 * item. The second builds real WebKit menus, has them trimmed in place and reads back what is
 * left. Editing and clipboard actions stay, navigation, opening and downloading go, and a
 * separator stays just where it still divides two kept items.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "shell/context_menu.hpp"

namespace tamsork::shell {
namespace {

// One item of a menu the web view builds: an action, or a separator (no action).
struct MenuItem {
  WebKitContextMenuAction action;
  bool separator = false;
};
const MenuItem kSeparator{WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, true};
MenuItem item(WebKitContextMenuAction action) { return {action, false}; }

TEST(PageContextMenuTest, KeepsEditingAndTheClipboardAndNothingOfABrowser) {
  struct Case {
    const char* where;
    std::vector<MenuItem> offered;
    // Runs parallel to offered, one flag per item in the same order, separators included, so a
    // case with nine items needs nine flags.
    std::vector<bool> kept;
  };
  const std::vector<Case> cases{
      {"the page itself (a right click or Shift+F10 on no text)",
       {item(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK), item(WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD),
        item(WEBKIT_CONTEXT_MENU_ACTION_RELOAD)},
       {false, false, false}},
      {"a text field",
       {item(WEBKIT_CONTEXT_MENU_ACTION_CUT), item(WEBKIT_CONTEXT_MENU_ACTION_COPY),
        item(WEBKIT_CONTEXT_MENU_ACTION_PASTE), item(WEBKIT_CONTEXT_MENU_ACTION_DELETE), kSeparator,
        item(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL), kSeparator,
        item(WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI),
        item(WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS)},
       {true, true, true, true, true, true, true, true, true}},
      {"a link",
       {item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK),
        item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW),
        item(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK),
        item(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD)},
       {false, false, false, true}},
      {"a selection, with the browser's items and separators around them",
       {kSeparator, item(WEBKIT_CONTEXT_MENU_ACTION_COPY), kSeparator, kSeparator,
        item(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK), item(WEBKIT_CONTEXT_MENU_ACTION_STOP), kSeparator,
        item(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)},
       {false, true, false, false, false, false, false, false}},
      {"an image",
       {item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW),
        item(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK),
        item(WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD), kSeparator,
        item(WEBKIT_CONTEXT_MENU_ACTION_CUSTOM)},
       {false, false, true, false, false}},
      {"an empty menu", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    std::vector<WebKitContextMenuAction> actions;
    std::vector<bool> separators;
    // The decision function takes two parallel lists, so both are filled in the same pass; an
    // index means the same item in the offered list, in both lists and in the result.
    for (const MenuItem& i : c.offered) {
      actions.push_back(i.action);
      separators.push_back(i.separator);
    }
    EXPECT_EQ(kept_context_menu_items(actions, separators), c.kept);
  }
}

// The menu the web view hands to its "context-menu" signal, trimmed in place.
TEST(PageContextMenuTest, TrimsTheWebViewsMenuInPlaceAndShowsNoneWhenNothingStays) {
  // Builds a menu from a list in which NO_ACTION stands for a separator. The caller owns the
  // returned menu and must unref it.
  const auto menu_of = [](std::initializer_list<WebKitContextMenuAction> actions) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (WebKitContextMenuAction action : actions) {
      webkit_context_menu_append(menu,
                                 action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                     ? webkit_context_menu_item_new_separator()
                                     : webkit_context_menu_item_new_from_stock_action(action));
    }
    return menu;
  };
  const auto actions_in = [](WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuAction> actions;
    // The list belongs to the menu and is walked without being freed. WebKit reports NO_ACTION for
    // a separator, so the result has the same notation that menu_of takes.
    for (GList* at = webkit_context_menu_get_items(menu); at != nullptr; at = at->next) {
      actions.push_back(
          webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(at->data)));
    }
    return actions;
  };

  WebKitContextMenu* page =
      menu_of({WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
               WEBKIT_CONTEXT_MENU_ACTION_RELOAD});
  // True means nothing is left to show. It suits the "context-menu" signal, where a handler that
  // returns TRUE keeps the menu from appearing.
  EXPECT_TRUE(trim_page_context_menu(page));
  EXPECT_TRUE(actions_in(page).empty());
  g_object_unref(page);

  // Removing Reload leaves two separators side by side, and they must merge: six items go in and
  // four come out, with one separator between Paste and Select All.
  WebKitContextMenu* field =
      menu_of({WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
               WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
               WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL});
  EXPECT_FALSE(trim_page_context_menu(field));
  EXPECT_EQ(actions_in(field),
            (std::vector<WebKitContextMenuAction>{
                WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}));
  g_object_unref(field);
}

}  // namespace
}  // namespace tamsork::shell
