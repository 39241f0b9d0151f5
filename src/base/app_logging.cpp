/*
 * Decides whether log output is coloured and registers one spdlog logger per listed target, all
 * writing through a single console sink.
 */
#include "base/app_logging.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "base/app_log.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/unlistable_names.hpp"

namespace tamsork {

// An unset variable or "" gives true, while "1" gives false.
bool log_colours_enabled(const std::optional<std::string>& no_color) {
  // Only a readable, non-empty value turns colours off.
  return !no_color || no_color->empty() || !tamsork_db::utf8::is_valid(*no_color);
}

void install_app_logging(bool colours) {
  // The shared sink locks around each write, so lines from different targets do not mix.
  auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
      colours ? spdlog::color_mode::always : spdlog::color_mode::never);
  // %^ and %$ enclose the coloured part, here the level alone.
  sink->set_pattern("%Y-%m-%dT%H:%M:%S.%f %^%l%$ %v");
  for (std::string_view target :
       {app_log::kApp, app_log::kCommands, app_log::kWatcher, app_log::kCache,
        app_log::kAgentCommands, app_log::kAuthCallback, app_log::kNotebookUpdate,
        app_log::kSkillSeed, app_log::kWorkspaceTransfer,
        // The notebook walks' notes of names they left out.
        tamsork_notebook::kNotebookFilesLog}) {
    auto logger = std::make_shared<spdlog::logger>(std::string(target), sink);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    // register_logger throws when the name is taken, so dropping it first lets a repeated call
    // replace the loggers.
    spdlog::drop(std::string(target));
    spdlog::register_logger(logger);
  }
}

}  // namespace tamsork
