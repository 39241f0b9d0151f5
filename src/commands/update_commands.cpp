/*
 * Answers three commands: checking for an update, installing it, and reading the minimum version.
 * Each body copies the updater configuration into a job, awaits that job through
 * `runtime.blocking`, and rethrows an UpdaterError as the CommandError the page gets. The install
 * checks again by itself, downloads, and asks for the relaunch last, after the job has returned
 * without an error.
 */
#include "commands/update_commands.hpp"

#include <chrono>
#include <string>

#include "base/app_log.hpp"
#include "commands/command_rows.hpp"
#include "updater/relaunch.hpp"
#include "updater/updater.hpp"
#include "updater/updater_config.hpp"
#include "updater/updater_error.hpp"
#include "updater/updater_http.hpp"
#include "updater/updater_install.hpp"
#include "updater/updater_release.hpp"

namespace tamsork::commands {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kCheckLimit = 10s;
constexpr std::chrono::milliseconds kInstallLimit = 600s;
constexpr std::chrono::milliseconds kMinimumVersionLimit = 10s;

// Missing notes give a null `body`, not a missing key, so the object has both keys either way.
Json update_info(const core::UpdateCheck& check) {
  Json info = Json::object();
  info["version"] = check.version;
  info["body"] = check.notes ? Json(*check.notes) : Json(nullptr);
  return info;
}

Task<Json> check_for_update_body(CommandContext& ctx) {
  const core::UpdaterConfig config = core::updater_config();
  auto job = [config] { return core::check_for_update(config, kCheckLimit); };
  core::UpdateCheck check;
  try {
    check = co_await ctx.runtime.blocking(job);
  } catch (const core::UpdaterError& e) {
    app_log::warn(app_log::kCommands, std::string("Update check failed: ") + e.what());
    throw CommandError(core::friendly_updater_error(e.what(), config.download_page));
  }
  // Null means no newer version; a failed check throws instead, so the two stay distinct.
  co_return check.available ? update_info(check) : Json(nullptr);
}

Task<Json> install_update_body(CommandContext& ctx) {
  const core::UpdaterConfig config = core::updater_config();
  // The release comes from a fresh check here, so no earlier check_for_update is needed. This
  // check and the download below each get the full 600 s.
  auto check_job = [config] { return core::check_for_update(config, kInstallLimit); };
  core::UpdateCheck check;
  try {
    check = co_await ctx.runtime.blocking(check_job);
  } catch (const core::UpdaterError& e) {
    app_log::warn(app_log::kCommands,
                  std::string("Update check before install failed: ") + e.what());
    throw CommandError(core::friendly_updater_error(e.what(), config.download_page));
  }
  if (!check.available) throw CommandError(core::kNoNewerVersionText);

  auto install_job = [config, check, events = ctx.services.events] {
    core::download_and_install(config, check, kInstallLimit, events);
    return true;
  };
  try {
    co_await ctx.runtime.blocking(install_job);
  } catch (const core::UpdaterError& e) {
    const std::string text = e.what();
    app_log::warn(app_log::kCommands, "Update install failed: " + text);
    // Matched as a substring, so the network error is found inside longer text too. It comes
    // before the general wording because a failed download has its own text.
    if (text.find(core::kNetworkError) != std::string::npos) {
      throw CommandError(core::update_download_failed_text(config.download_page));
    }
    throw CommandError(core::friendly_updater_error(text, config.download_page));
  }
  // The new program is in place: the windows close and the process starts it anew; the page
  // is gone by the time this reply would reach it.
  core::request_relaunch(*ctx.services.windows);
  co_return nullptr;
}

Task<Json> read_minimum_version_body(CommandContext& ctx) {
  const core::UpdaterConfig config = core::updater_config();
  auto job = [config] { return core::read_minimum_version(config, kMinimumVersionLimit); };
  std::optional<std::string> version;
  try {
    version = co_await ctx.runtime.blocking(job);
  } catch (const core::UpdaterError& e) {
    // The updater's text goes out unchanged here, with no friendly wording and no log line.
    throw CommandError(e.what());
  }
  co_return version ? Json(*version) : Json(nullptr);
}

}  // namespace

std::vector<CommandRow> update_command_rows() {
  // Only the install needs services: `events` goes to the download and `windows` to the relaunch.
  const std::vector<ServiceName> install_services{ServiceName::events, ServiceName::windows};
  std::vector<CommandRow> rows;
  rows.push_back(awaiting_row("check_for_update", {}, {}, {}, check_for_update_body));
  rows.push_back(awaiting_row("install_update", {}, {}, install_services, install_update_body));
  rows.push_back(awaiting_row("read_minimum_version", {}, {}, {}, read_minimum_version_body));
  return rows;
}

}  // namespace tamsork::commands
