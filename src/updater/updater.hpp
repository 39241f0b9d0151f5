#pragma once

// The texts the user sees when an update cannot be checked or installed.

#include <string>

namespace tamsork::core {

std::string unreachable_update_server_text(const std::string& download_page);
std::string update_download_failed_text(const std::string& download_page);
inline constexpr const char* kNoNewerVersionText =
    "No newer version is available yet. Try again in a few minutes.";

// The user's text for an updater error text: the unreachable-server text when no endpoint
// gave a usable release document, an explanation appended when the release lacks this
// platform, otherwise the text itself.
std::string friendly_updater_error(const std::string& error, const std::string& download_page);

}  // namespace tamsork::core
