/*
 * Sends each event to the spdlog logger whose name is its target, looked up anew on every call, so
 * loggers registered later take effect at once.
 */
#include "base/app_log.hpp"

#include <spdlog/spdlog.h>

#include <string>

namespace tamsork::app_log {
namespace {

void write(std::string_view target, spdlog::level::level_enum level, std::string_view message) {
  // The message is passed as an argument to "{}", so braces inside it are printed and not parsed
  // as a format.
  if (auto logger = spdlog::get(std::string(target))) logger->log(level, "{}", message);
}

}  // namespace

void debug(std::string_view target, std::string_view message) {
  write(target, spdlog::level::debug, message);
}
void info(std::string_view target, std::string_view message) {
  write(target, spdlog::level::info, message);
}
void warn(std::string_view target, std::string_view message) {
  write(target, spdlog::level::warn, message);
}
void error(std::string_view target, std::string_view message) {
  write(target, spdlog::level::err, message);
}

}  // namespace tamsork::app_log
