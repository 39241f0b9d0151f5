#pragma once

// The Dock menu as data, and its form as a GIO menu model, which the shell installs as the
// GTK application menu. A chosen item activates one application action whose string
// parameter is the item's id.

#include <string>
#include <vector>

typedef struct _GMenu GMenu;

namespace tamsork::platform {

struct DockMenuItem {
  enum class Kind { action, separator, header };
  Kind kind = Kind::action;
  std::string title;  // empty for a separator
  std::string id;     // what a chosen action item hands back; empty for the others

  friend bool operator==(const DockMenuItem&, const DockMenuItem&) = default;
};

struct DockMenu {
  std::string title;
  std::vector<DockMenuItem> items;

  friend bool operator==(const DockMenu&, const DockMenu&) = default;
};

// The action that every item activates, with the item's id as its parameter (type "s").
inline constexpr const char* kDockMenuActionName = "dock-menu-action";
inline constexpr const char* kDockMenuDetailedAction = "app.dock-menu-action";

// Replaces the content of `menu` with `model`. A separator starts a new section; a header
// becomes the label of the section it opens (GTK shows section labels as disabled
// headings). Titles that are not valid UTF-8 are shown with replacement characters; an item
// whose id is not valid UTF-8 cannot be carried by the action and is left out.
void fill_dock_gmenu(GMenu* menu, const DockMenu& model);

}  // namespace tamsork::platform
