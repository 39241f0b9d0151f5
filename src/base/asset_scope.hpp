#pragma once

// The scopes of local files the page may reach by path: the asset protocol's, which starts from
// the built-in patterns and only grows while the application runs, and the file facility's,
// which is fixed.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsork::shell {

// The built-in scope of the asset protocol.
inline constexpr std::string_view kAssetProtocolScope = "$HOME/**";

// The scope of the page's file facility (window.tamsork.fs); it never grows.
inline constexpr std::string_view kFileFacilityScope[] = {"$APPDATA/**", "$HOME/**"};

// The application's own data folder, "$APPDATA": the id's folder in the XDG data folder.
std::filesystem::path application_data_folder();

class AssetScope {
 public:
  // Resolves "$HOME" in each pattern to `home` and "$APPDATA" to `app_data` (absolute paths;
  // without `app_data` a pattern naming it is refused). Throws std::invalid_argument, as
  // allow_pattern, for a pattern it cannot take.
  AssetScope(const std::vector<std::string>& patterns, std::filesystem::path home,
             std::filesystem::path app_data = {});

  // Adds "<absolute folder>/**" (or "$HOME/…/**", "$APPDATA/…/**"): the folder and everything
  // below it, at any depth. Adding a folder again changes nothing. Throws std::invalid_argument
  // with the reason for any other form. Safe to call from any thread.
  void allow_pattern(std::string_view pattern);

  // Adds `folder` itself (an absolute path taken literally: no "$HOME", no pattern) and
  // everything below it. Throws std::invalid_argument with the reason for a relative path.
  // Safe to call from any thread.
  void allow_folder(const std::filesystem::path& folder);

  // True when `path` exists and its canonical form (symbolic links and ".." resolved) lies in
  // an allowed folder, whose own canonical form counts. Safe to call from any thread.
  bool is_allowed(const std::filesystem::path& path) const;

  // The same for a path that need not exist: the part of it that exists is resolved as above
  // and the rest is taken as written, with ".." in it undone by name. For an existing path the
  // answer is that of is_allowed. Safe to call from any thread.
  bool covers(const std::filesystem::path& path) const;

 private:
  bool lies_in_folder(const std::filesystem::path& resolved) const;
  std::filesystem::path resolve(std::string_view pattern) const;
  void add(std::filesystem::path folder);

  const std::filesystem::path home_;
  const std::filesystem::path app_data_;
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> folders_;
};

// The local path named by an asset protocol address, "asset://localhost/" followed by the
// percent-encoded absolute path; nullopt for any other address.
std::optional<std::filesystem::path> asset_protocol_path(std::string_view uri);

}  // namespace tamsork::shell
