/*
 * Cuts the web view's context menu down to a fixed list of stock actions. The menu's items are
 * copied into parallel vectors, the choice is made on those alone, and only then are the rejected
 * items removed from the menu.
 */
#include "shell/context_menu.hpp"

namespace tamsork::shell {

// Anything not listed is dropped, including custom items and stock actions that a later WebKit
// adds.
bool keeps_context_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
      return true;
    default:
      return false;
  }
}

std::vector<bool> kept_context_menu_items(const std::vector<WebKitContextMenuAction>& actions,
                                          const std::vector<bool>& separators) {
  std::vector<bool> kept(actions.size(), false);
  bool kept_before = false;           // a kept action precedes, since the last kept separator
  std::size_t pending = kept.size();  // a separator waiting for a kept action after it
  for (std::size_t i = 0; i < actions.size(); ++i) {
    // Items beyond the end of a shorter `separators` count as actions.
    const bool separator = i < separators.size() && separators[i];
    if (separator) {
      // kept.size() stands for "none waiting", as no index reaches it. Leading separators never
      // wait, and of several in a row the first does.
      if (kept_before && pending == kept.size()) pending = i;
      continue;
    }
    if (!keeps_context_menu_action(actions[i])) continue;
    // For Back, separator, Copy, separator, separator, Select All, separator, items 2, 3 and 5
    // stay: Select All confirms separator 3, while the last one waits in vain.
    if (pending != kept.size()) {
      kept[pending] = true;
      pending = kept.size();
    }
    kept[i] = true;
    kept_before = true;
  }
  return kept;
}

bool trim_page_context_menu(WebKitContextMenu* menu) {
  GList* items = webkit_context_menu_get_items(menu);
  std::vector<WebKitContextMenuItem*> all;
  std::vector<WebKitContextMenuAction> actions;
  std::vector<bool> separators;
  // Removal waits until this walk is over, because removing an item changes the list being walked.
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    all.push_back(item);
    actions.push_back(webkit_context_menu_item_get_stock_action(item));
    separators.push_back(webkit_context_menu_item_is_separator(item) != FALSE);
  }
  const std::vector<bool> kept = kept_context_menu_items(actions, separators);
  bool any = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (kept[i]) {
      // Separators do not count as content; an empty menu also ends with `any` false.
      any = any || !separators[i];
    } else {
      webkit_context_menu_remove(menu, all[i]);
    }
  }
  return !any;
}

}  // namespace tamsork::shell
