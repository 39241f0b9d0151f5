#pragma once

#include <filesystem>
#include <utility>

namespace tamsork::testing {

// Takes every permission from a folder for the length of a test; the owner gets them all back
// at the end, so the temporary folder can be removed. Permissions do not stop the superuser:
// tests that rely on this run as an unprivileged user (TAMSORK_SKIP_AS_SUPERUSER).
class NoAccess {
 public:
  explicit NoAccess(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::permissions(folder_, std::filesystem::perms::none);
  }
  ~NoAccess() { std::filesystem::permissions(folder_, std::filesystem::perms::owner_all); }
  NoAccess(const NoAccess&) = delete;
  NoAccess& operator=(const NoAccess&) = delete;

 private:
  std::filesystem::path folder_;
};

}  // namespace tamsork::testing
