#pragma once

// Where the updater looks for releases and whose signature it trusts. The product's values
// are the defaults; tests replace the active configuration with their own loopback server and
// a key pair made at run time.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tamsork_db/lib.hpp"

namespace tamsork::core {

struct UpdaterConfig {
  // Release documents, tried in this order.
  std::vector<std::string> endpoints{
      "https://download.tamsork.app/latest.json",
      "https://tamsork-releases.s3.amazonaws.com/latest.json",
  };
  // Base64 of the two-line public key file (see updater_signature.hpp).
  std::string public_key =
      "dGFtc29yayB1cGRhdGUgcHVibGljIGtleTogRWQyNTUxOSBrZXkgdGhhdCBzaWducyBUYW1zb3JrIHJl"
      "bGVhc2VzCmJDVEs5REdzUjRYeGpkL21pTFJPNlRyeWxGYTVSbGlDYjcxMGx1SVFWejA9Cg==";
  // Named in the texts that send the user to download the program by hand.
  std::string download_page = "https://tamsork.app/download";
  // The running version; a release is an update only when its version is higher.
  std::string current_version{tamsork_db::kReleaseVersion};
  // The key of this machine's entry in a release's "platforms"; empty: "linux-" and the
  // machine name uname reports.
  std::string target;
  // The program an install replaces: a file or a folder. Unset: the running executable.
  std::optional<std::filesystem::path> installed_program;
  // Plain http is refused unless this is set; only tests against a loopback server set it.
  bool allow_plain_http = false;
};

// The configuration the update commands use now.
UpdaterConfig updater_config();

// Replaces the configuration of the update commands for the life of the object, then puts
// the earlier one back (tests).
class ScopedUpdaterConfig {
 public:
  explicit ScopedUpdaterConfig(UpdaterConfig config);
  ~ScopedUpdaterConfig();
  ScopedUpdaterConfig(const ScopedUpdaterConfig&) = delete;
  ScopedUpdaterConfig& operator=(const ScopedUpdaterConfig&) = delete;

 private:
  UpdaterConfig previous_;
};

// The platform key of this machine: config.target, or "linux-<machine>".
std::string updater_target(const UpdaterConfig& config);

// The protocols the HTTP client may use (also on redirects) under `config`.
const char* updater_protocols(const UpdaterConfig& config);

}  // namespace tamsork::core
