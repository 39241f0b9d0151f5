/*
 * Sends messages to the spdlog logger registered under the target name.
 */
#include "tamsork_db/logging.hpp"

#include <spdlog/spdlog.h>

#include <string>

namespace tamsork_db::logging {
namespace {

void write(std::string_view target, spdlog::level::level_enum level, std::string_view message) {
  // Without a registered logger the message is dropped silently.
  auto logger = spdlog::get(std::string(target));
  // The fixed "{}" format keeps braces in the message from being read as placeholders.
  if (logger) logger->log(level, "{}", message);
}

}  // namespace

void info(std::string_view target, std::string_view message) {
  write(target, spdlog::level::info, message);
}

void warn(std::string_view target, std::string_view message) {
  write(target, spdlog::level::warn, message);
}

}  // namespace tamsork_db::logging
