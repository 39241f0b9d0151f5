/*
 * Keeps a list of folders and decides whether a local path lies under one of them, and turns asset
 * addresses into such paths. Patterns become absolute folders once, when added, while symbolic
 * links in folders and paths are resolved anew at each check. Both checks reduce the path to a
 * resolved target and hand it to one shared comparison. The mutex guards only the folder list; the
 * home and data folders are const and read without it.
 */
#include "base/asset_scope.hpp"

#include <glib.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "base/percent_decode.hpp"

namespace tamsork::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kRecursiveSuffix = "/**";
constexpr std::string_view kHomeVariable = "$HOME";
constexpr std::string_view kAppDataVariable = "$APPDATA";
constexpr std::string_view kApplicationId = "com.tamsork.app";
constexpr std::string_view kAssetAddressPrefix = "asset://localhost/";

// Component by component, so "/home/ann" does not count as inside "/home/an".
bool lies_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    // A path that runs out before the folder does is outside it; the folder itself counts as
    // inside, since the loop then ends without a mismatch.
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// "$HOME" or "$APPDATA" at the start of `folder`, as a whole component, replaced by `value`.
bool substitute(std::string& folder, std::string_view variable, const fs::path& value) {
  // "$HOMEX/a" is left as it stands, because the character after the variable is not "/";
  // resolve() then refuses it as not absolute.
  if (!folder.starts_with(variable) ||
      (folder.size() != variable.size() && folder[variable.size()] != '/')) {
    return false;
  }
  folder = value.string() + folder.substr(variable.size());
  return true;
}

}  // namespace

fs::path application_data_folder() { return fs::path(g_get_user_data_dir()) / kApplicationId; }

AssetScope::AssetScope(const std::vector<std::string>& patterns, fs::path home, fs::path app_data)
    : home_(std::move(home)), app_data_(std::move(app_data)) {
  if (!home_.is_absolute()) {
    throw std::invalid_argument("Home folder is not an absolute path: " + home_.string());
  }
  if (!app_data_.empty() && !app_data_.is_absolute()) {
    throw std::invalid_argument("Application data folder is not an absolute path: " +
                                app_data_.string());
  }
  for (const std::string& pattern : patterns) allow_pattern(pattern);
}

fs::path AssetScope::resolve(std::string_view pattern) const {
  if (!pattern.ends_with(kRecursiveSuffix)) {
    throw std::invalid_argument("Asset scope pattern does not end in \"/**\": " +
                                std::string(pattern));
  }
  std::string folder(pattern.substr(0, pattern.size() - kRecursiveSuffix.size()));
  const bool substituted = substitute(folder, kHomeVariable, home_) ||
                           (!app_data_.empty() && substitute(folder, kAppDataVariable, app_data_));
  if (!substituted && folder.empty()) folder = "/";  // "/**" is the whole file system
  const fs::path resolved(folder);
  if (!resolved.is_absolute()) {
    throw std::invalid_argument("Asset scope pattern is not an absolute path: " +
                                std::string(pattern));
  }
  return resolved.lexically_normal();
}

void AssetScope::allow_pattern(std::string_view pattern) { add(resolve(pattern)); }

void AssetScope::allow_folder(const fs::path& folder) {
  if (!folder.is_absolute()) {
    throw std::invalid_argument("Asset scope folder is not an absolute path: " + folder.string());
  }
  // Kept as given: ".." after a linked folder is the OS's to resolve, at every check.
  add(folder);
}

void AssetScope::add(fs::path folder) {
  const std::lock_guard lock(mutex_);
  if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) {
    folders_.push_back(std::move(folder));
  }
}

bool AssetScope::is_allowed(const fs::path& path) const {
  if (!path.is_absolute()) return false;
  std::error_code error;
  // The error_code overload turns a missing file or an unreadable folder into a refusal instead of
  // an exception.
  const fs::path target = fs::canonical(path, error);
  return !error && lies_in_folder(target);
}

bool AssetScope::covers(const fs::path& path) const {
  if (!path.is_absolute()) return false;
  std::error_code error;
  // If "/home/an" exists without "new" in it, "/home/an/new/../../bo" is judged as "/home/bo".
  const fs::path target = fs::weakly_canonical(path, error);
  return !error && lies_in_folder(target.lexically_normal());
}

bool AssetScope::lies_in_folder(const fs::path& target) const {
  std::vector<fs::path> folders;
  {
    // The list is copied so that the file system calls below run without the mutex, and a slow
    // disk does not hold up add().
    const std::lock_guard lock(mutex_);
    folders = folders_;
  }
  // Folders are resolved on every check: one may be created or re-linked after it was allowed,
  // and comparing canonical against canonical is what keeps links from leading outside.
  return std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) {
    std::error_code folder_error;
    const fs::path allowed = fs::canonical(folder, folder_error);
    // A folder that cannot be resolved now admits nothing, but the others are still tried.
    return !folder_error && lies_within(target, allowed);
  });
}

std::optional<fs::path> asset_protocol_path(std::string_view uri) {
  if (!uri.starts_with(kAssetAddressPrefix)) return std::nullopt;
  std::string_view encoded = uri.substr(kAssetAddressPrefix.size());
  // The query and fragment are cut before decoding, so a "%3F" that belongs to a file name
  // survives.
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  const std::string path = percent_decode(encoded);
  // The prefix's own "/" is not part of the path: "%2Fhome%2Fan" after it gives "/home/an", while
  // a plain "home/an" is refused. A NUL would end the path early in C calls.
  if (!path.starts_with('/') || path.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(path);
}

}  // namespace tamsork::shell
