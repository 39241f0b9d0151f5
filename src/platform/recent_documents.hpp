#pragma once

// The desktop's list of recently used documents, as far as this application's own entries go.
// The Dock refresh writes the pinned notebook folders into it.

#include <string>

typedef struct _GtkRecentManager GtkRecentManager;

namespace tamsork::platform {

class RecentDocuments {
 public:
  virtual ~RecentDocuments() = default;
  // Removes the entries that this application added. Main thread only.
  virtual void clear() = 0;
  // Puts the folder at the top of the list; a later call goes above it. Main thread only.
  virtual void note_folder(const std::string& path) = 0;
};

// GtkRecentManager's list. Entries are registered under `application_name`; clear() removes
// only entries registered by that name alone, so what other programs recorded is never
// touched (an entry that another program registered as well stays).
class GtkRecentDocuments final : public RecentDocuments {
 public:
  // `manager`: the list to write, the default one (the user's) when null. A reference is held.
  explicit GtkRecentDocuments(std::string application_name, GtkRecentManager* manager = nullptr);
  ~GtkRecentDocuments() override;
  GtkRecentDocuments(const GtkRecentDocuments&) = delete;
  GtkRecentDocuments& operator=(const GtkRecentDocuments&) = delete;

  void clear() override;
  void note_folder(const std::string& path) override;

 private:
  std::string application_name_;
  GtkRecentManager* manager_;
};

}  // namespace tamsork::platform
