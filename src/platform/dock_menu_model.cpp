/*
 * Builds the menu in two passes: the items are first grouped into sections, then each section with
 * a label or an item is appended to the emptied menu. The sections hold pointers into the model,
 * so the model must stay unchanged until the second pass ends.
 */
#include "platform/dock_menu_model.hpp"

#include <gio/gio.h>

#include <optional>

#include "tamsork_db/utf8.hpp"

namespace tamsork::platform {
namespace {

struct Section {
  std::optional<std::string> label;
  std::vector<const DockMenuItem*> items;
};

}  // namespace

void fill_dock_gmenu(GMenu* menu, const DockMenu& model) {
  // One section exists from the start, so back() is valid before any separator or header is read.
  std::vector<Section> sections(1);
  for (const auto& item : model.items) {
    switch (item.kind) {
      case DockMenuItem::Kind::separator:
        sections.emplace_back();
        break;
      case DockMenuItem::Kind::header:
        // A header right after a separator labels the section that separator opened; after an
        // action or another header it opens its own.
        if (sections.back().items.empty() && !sections.back().label) {
          sections.back().label = item.title;
        } else {
          sections.push_back({item.title, {}});
        }
        break;
      case DockMenuItem::Kind::action:
        if (tamsork_db::utf8::is_valid(item.id)) sections.back().items.push_back(&item);
        break;
    }
  }

  g_menu_remove_all(menu);
  for (const auto& section : sections) {
    // Leading, trailing or doubled separators leave sections with neither label nor items, which
    // are dropped here.
    if (section.items.empty() && !section.label) continue;
    GMenu* part = g_menu_new();
    for (const DockMenuItem* item : section.items) {
      const std::string label = tamsork_db::utf8::lossy(item->title);
      GMenuItem* entry = g_menu_item_new(label.c_str(), nullptr);
      g_menu_item_set_action_and_target_value(entry, kDockMenuDetailedAction,
                                              g_variant_new_string(item->id.c_str()));
      g_menu_append_item(part, entry);
      g_object_unref(entry);
    }
    std::optional<std::string> label;
    if (section.label) label = tamsork_db::utf8::lossy(*section.label);
    g_menu_append_section(menu, label ? label->c_str() : nullptr, G_MENU_MODEL(part));
    g_object_unref(part);
  }
}

}  // namespace tamsork::platform
