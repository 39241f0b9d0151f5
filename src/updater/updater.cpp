/*
 * Builds the user's wording for update failures: two fixed sentences that carry the download page,
 * and a mapping from raw updater error text to one of them, to an extended text, or to the raw
 * text itself.
 */
#include "updater/updater.hpp"

namespace tamsork::core {

std::string unreachable_update_server_text(const std::string& download_page) {
  return "Couldn't reach the update server. Check your connection and try again, or download "
         "the latest version from " +
         download_page + ".";
}

std::string update_download_failed_text(const std::string& download_page) {
  return "Couldn't download the update. Check your connection and try again, or download the "
         "latest version from " +
         download_page + ".";
}

std::string friendly_updater_error(const std::string& error, const std::string& download_page) {
  const auto contains = [&](const char* fragment) {
    return error.find(fragment) != std::string::npos;
  };
  // Both spellings, with and without the full stop after "release", give the same text; matching
  // is by substring, so other words around it do not matter.
  if (contains("Could not fetch a valid release. JSON from the remote") ||
      contains("Could not fetch a valid release JSON from the remote")) {
    return unreachable_update_server_text(download_page);
  }
  if (contains("No Release found") || contains("No release found")) {
    return error +
           ". The manifest did not contain an entry for this platform/target. For Apple Silicon, "
           "include platforms.darwin-aarch64.";
  }
  return error;
}

}  // namespace tamsork::core
