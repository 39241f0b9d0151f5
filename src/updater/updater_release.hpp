#pragma once

// The release document served at the update endpoints, version order, the update check and
// the minimum supported version.
//
// A release document is a JSON object:
//   "version"          the release's semantic version (required)
//   "notes"            release notes (text, optional)
//   "pub_date"         publication date (text, optional)
//   "platforms"        per platform key ("linux-x86_64", …) an object with "url", the address
//                      of the update archive, and "signature", the Base64 text of its
//                      signature file (updater_signature.hpp)
//   "minimum_version"  the lowest version still supported (read by read_minimum_version only)

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "updater/updater_config.hpp"

namespace tamsork::core {

struct ReleasePlatform {
  std::string url;
  // Empty when the release carries no signature; such a release is never installed.
  std::string signature;
};

struct ReleaseDocument {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, ReleasePlatform> platforms;
};

// Throws UpdaterError naming what makes `body` no valid release document.
ReleaseDocument parse_release_document(const std::string& body);

// Negative, zero or positive as `a` orders before, with or after `b` by semantic-version
// precedence. Throws UpdaterError for a text that is no semantic version.
int compare_versions(const std::string& a, const std::string& b);

struct UpdateCheck {
  bool available = false;
  std::string version;
  std::optional<std::string> notes;
  // This machine's entry, when an update is available.
  ReleasePlatform platform;
};

// Asks the endpoints in order; the first valid release document decides. Each request may
// take `time_limit`. Throws UpdaterError: "Could not fetch a valid release JSON from the
// remote…" when no endpoint gave one, "No release found for the platform <key>…" when a
// newer release has no entry for this machine.
UpdateCheck check_for_update(const UpdaterConfig& config, std::chrono::milliseconds time_limit);

// The trimmed "minimum_version" text of the first endpoint that answers a successful JSON
// response, or nothing when that document has none. Throws UpdaterError with the client's
// text when no HTTP client can be made, and with unreachable_update_server_text() when no
// endpoint answered.
std::optional<std::string> read_minimum_version(const UpdaterConfig& config,
                                                std::chrono::milliseconds time_limit);

}  // namespace tamsork::core
