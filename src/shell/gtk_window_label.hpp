#pragma once

// The label of the window a GTK object belongs to (its window, or its view's content manager),
// kept on the object itself so signal handlers can find their window.

#include <glib-object.h>

#include <string>

namespace tamsork::shell {

inline constexpr const char* kLabelKey = "tamsork-window-label";

inline std::string label_of(GObject* object) {
  const char* label = static_cast<const char*>(g_object_get_data(object, kLabelKey));
  return label != nullptr ? label : "";
}

}  // namespace tamsork::shell
