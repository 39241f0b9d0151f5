/*
 * Keeps one process-wide updater configuration behind a mutex: readers take a copy under the lock,
 * and a scoped override exchanges it and later puts the earlier one back.
 */
#include "updater/updater_config.hpp"

#include <sys/utsname.h>

#include <mutex>
#include <utility>

namespace tamsork::core {
namespace {

std::mutex& config_mutex() {
  static std::mutex mutex;
  return mutex;
}

UpdaterConfig& active_config() {
  static UpdaterConfig config;
  return config;
}

}  // namespace

UpdaterConfig updater_config() {
  std::lock_guard<std::mutex> lock(config_mutex());
  return active_config();
}

ScopedUpdaterConfig::ScopedUpdaterConfig(UpdaterConfig config) {
  std::lock_guard<std::mutex> lock(config_mutex());
  // Nested overrides must end in reverse order, since the second one's previous_ holds the first
  // one's configuration.
  previous_ = std::exchange(active_config(), std::move(config));
}

ScopedUpdaterConfig::~ScopedUpdaterConfig() {
  std::lock_guard<std::mutex> lock(config_mutex());
  active_config() = std::move(previous_);
}

std::string updater_target(const UpdaterConfig& config) {
  if (!config.target.empty()) return config.target;
  struct utsname names {};
  if (::uname(&names) != 0) return "linux-unknown";
  // On a 64-bit x86 machine this gives "linux-x86_64".
  return std::string("linux-") + names.machine;
}

const char* updater_protocols(const UpdaterConfig& config) {
  return config.allow_plain_http ? "http,https" : "https";
}

}  // namespace tamsork::core
