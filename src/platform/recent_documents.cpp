/*
 * Maintains this application's entries in a GTK recent list through the name they are registered
 * under. note_folder writes application_name_ into each entry and clear looks for the same name to
 * decide what to remove, so entries noted under a different name are not found again.
 */
#include "platform/recent_documents.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <vector>

#include "platform/opener.hpp"

namespace tamsork::platform {

GtkRecentDocuments::GtkRecentDocuments(std::string application_name, GtkRecentManager* manager)
    : application_name_(std::move(application_name)),
      manager_(manager != nullptr ? manager : gtk_recent_manager_get_default()) {
  // A reference is taken for the default manager too, so the destructor's unref is balanced in
  // both cases.
  g_object_ref(manager_);
}

GtkRecentDocuments::~GtkRecentDocuments() { g_object_unref(manager_); }

void GtkRecentDocuments::clear() {
  GList* items = gtk_recent_manager_get_items(manager_);
  // URIs are copied out first, since the list and its infos are freed before the removals start.
  std::vector<std::string> ours;
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* info = static_cast<GtkRecentInfo*>(node->data);
    gsize count = 0;
    gchar** applications = gtk_recent_info_get_applications(info, &count);
    // The count is tested first, so applications[0] is read only when it exists.
    if (count == 1 && application_name_ == applications[0]) {
      ours.emplace_back(gtk_recent_info_get_uri(info));
    }
    g_strfreev(applications);
  }
  g_list_free_full(items, reinterpret_cast<GDestroyNotify>(gtk_recent_info_unref));
  for (const auto& uri : ours) gtk_recent_manager_remove_item(manager_, uri.c_str(), nullptr);
}

void GtkRecentDocuments::note_folder(const std::string& path) {
  const std::string uri = file_uri(absolute_path_text(path));
  if (uri.empty()) return;
  const char* program = g_get_prgname();
  std::string exec = std::string(program != nullptr ? program : application_name_.c_str()) + " %u";
  // The fields borrow their strings, so exec has to live until the call below returns.
  GtkRecentData data{};
  data.mime_type = const_cast<gchar*>("inode/directory");
  data.app_name = const_cast<gchar*>(application_name_.c_str());
  data.app_exec = exec.data();
  gtk_recent_manager_add_full(manager_, uri.c_str(), &data);
}

}  // namespace tamsork::platform
