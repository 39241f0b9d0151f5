// tamsork-db-migrate [database path]
//
// Opens the workspace database (by default the one in the data folder), backs it up when an
// upgrade is due, runs every migration step and stamps the schema version. It is the
// library's own driver: it leaves an empty path, or a file of any earlier release, current.

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "tamsork_db/lib.hpp"
#include "tamsork_db/migration_backup.hpp"

namespace {

void register_loggers() {
  const bool colour = std::getenv("NO_COLOR") == nullptr;
  for (const char* target :
       {"tamsork_db", "tamsork_db::migrations", "tamsork_db::migration_backup"}) {
    auto logger = colour ? spdlog::stderr_color_mt(target) : spdlog::stderr_logger_mt(target);
    if (!colour) logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] [%n] %v");
    logger->set_level(spdlog::level::info);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 ||
      (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
    std::fprintf(stderr, "usage: tamsork-db-migrate [database path]\n");
    return argc > 2 ? 2 : 0;
  }
  register_loggers();
  try {
    auto connection =
        argc == 2 ? tamsork_db::init_database_at(argv[1]) : tamsork_db::init_database();
    std::printf("schema version %lld\n",
                static_cast<long long>(tamsork_db::read_user_version(connection)));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamsork-db-migrate: %s\n", e.what());
    return 3;
  }
}
