#include <gtest/gtest.h>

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
    for (const MenuItem& i : c.offered) {
      actions.push_back(i.action);
      separators.push_back(i.separator);
    }
    EXPECT_EQ(kept_context_menu_items(actions, separators), c.kept);
  }
}

}  // namespace
}  // namespace tamsork::shell
