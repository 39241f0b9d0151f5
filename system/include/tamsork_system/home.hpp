#pragma once

// The home folder, looked up from the environment. Each caller has its own rule for a value
// that is unset, empty or not UTF-8, so each rule has a name here instead of a copy at the
// caller.

#include <optional>
#include <string>

namespace tamsork::system::home {

// HOME when it is set, not empty and valid UTF-8. An empty HOME would turn every absolute
// path into "~/…" when paths are shown, and "~/x" into "/x" when they are expanded.
std::optional<std::string> usable_home();

// HOME exactly as the environment holds it (empty included), nullopt when unset: what a
// shell would use for the tool's default paths.
std::optional<std::string> home_as_set();

// HOME when set and valid UTF-8 (empty included), else USERPROFILE under the same rule.
std::optional<std::string> home_or_profile_as_set();

// Why the data folder's home could not be found.
enum class Problem { none, not_set, not_unicode };

struct DataHome {
  std::optional<std::string> folder;
  Problem problem = Problem::none;
  std::string raw;  // the value that was not UTF-8, for the error text
};

// The home of the data folder: usable HOME, else USERPROFILE when set, not empty and valid
// UTF-8. `problem` says why USERPROFILE did not do when neither did.
DataHome data_home();

}  // namespace tamsork::system::home
