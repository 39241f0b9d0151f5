/*
 * Hands one path to GIO and turns the GError it may leave into an owned string.
 */
#include "notebooks/trash.hpp"

#include <gio/gio.h>

namespace tamsork::core {

std::optional<std::string> move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return std::nullopt;
  // The message is copied because g_error_free releases it on the next line.
  std::string reason = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return reason;
}

}  // namespace tamsork::core
