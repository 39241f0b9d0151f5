#pragma once

#include <webkit2/webkit2.h>

#include <vector>

namespace tamsork::shell {

// What the web view's own context menu keeps on the page. The page offers its own menus where
// it has actions; the web view's would offer Back, Forward, Reload and downloads of a browser,
// which have no place in the app (and Reload would drop what the page holds). What stays is
// editing and the clipboard, in text fields and on a selection.
bool keeps_context_menu_action(WebKitContextMenuAction action);

// Which of a menu's items stay, given each item's action and whether it is a separator: the
// kept actions, with a separator only between two kept groups. No item stays when no action
// does, and then the menu is not shown.
std::vector<bool> kept_context_menu_items(const std::vector<WebKitContextMenuAction>& actions,
                                          const std::vector<bool>& separators);

// Trims `menu` to the items kept_context_menu_items keeps; true when none is left, the answer
// of the web view's "context-menu" signal that shows no menu.
bool trim_page_context_menu(WebKitContextMenu* menu);

}  // namespace tamsork::shell
