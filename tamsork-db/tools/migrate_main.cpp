// tamsork-db-migrate [--] [database path]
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
#include <optional>
#include <string>

#include "tamsork_db/lib.hpp"
#include "tamsork_db/migration_backup.hpp"

namespace {

void register_loggers() {
  // Only a non-empty NO_COLOR turns colours off.
  const char* no_color = std::getenv("NO_COLOR");
  const bool colour = no_color == nullptr || *no_color == '\0';
  for (const char* target :
       {"tamsork_db", "tamsork_db::migrations", "tamsork_db::migration_backup"}) {
    auto logger = colour ? spdlog::stderr_color_mt(target) : spdlog::stderr_logger_mt(target);
    if (!colour) logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] [%n] %v");
    logger->set_level(spdlog::level::info);
  }
}

// The database in the data folder, the folder made when it is missing.
std::filesystem::path default_database_path() {
  try {
    return tamsork_db::get_database_path();
  } catch (const tamsork_db::Error& e) {
    throw tamsork_db::Error::custom("Failed to get database path: " + e.message());
  }
}

constexpr const char* kUsage = "usage: tamsork-db-migrate [--] [database path]\n";
constexpr const char* kHelp =
    "\n"
    "Upgrades the Tamsork database at the path (by default ~/.tamsork/tamsork.db) to the\n"
    "current schema, copying an older file to backups/ beside it first, and creates it\n"
    "when the file does not exist (the folder of a given path must exist). A file it may\n"
    "not write is never changed: it is refused when it needs upgrading.\n"
    "\n"
    "  -h, --help   show this help\n"
    "  --version    show the version\n"
    "  --           the next argument is the path, even if it starts with '-'\n";

// What the command line asks for; a usage error names what was wrong.
struct Request {
  enum class Kind { migrate, help, version, usage_error } kind = Kind::migrate;
  std::optional<std::string> path;
  std::string error;
};

Request parse(int argc, char** argv) {
  Request request;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && (arg == "-h" || arg == "--help")) {
      request.kind = Request::Kind::help;
      return request;
    } else if (!options_done && arg == "--version") {
      request.kind = Request::Kind::version;
      return request;
    } else if (!options_done && arg.size() > 1 && arg.front() == '-') {
      return {Request::Kind::usage_error, std::nullopt, "unknown option '" + arg + "'"};
    } else if (request.path) {
      return {Request::Kind::usage_error, std::nullopt, "more than one path: '" + arg + "'"};
    } else if (arg.empty()) {
      return {Request::Kind::usage_error, std::nullopt, "the path is empty"};
    } else {
      request.path = arg;
    }
  }
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  const Request request = parse(argc, argv);
  switch (request.kind) {
    case Request::Kind::help:
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    case Request::Kind::version:
      std::printf("tamsork-db-migrate %.*s\n", static_cast<int>(tamsork_db::kReleaseVersion.size()),
                  tamsork_db::kReleaseVersion.data());
      return 0;
    case Request::Kind::usage_error:
      std::fprintf(stderr, "tamsork-db-migrate: %s\n%s", request.error.c_str(), kUsage);
      return 2;
    case Request::Kind::migrate:
      break;
  }
  register_loggers();
  try {
    // A file this program may not write is never migrated; one that needs migrating is then
    // refused rather than reported as done.
    const std::filesystem::path path =
        request.path ? std::filesystem::path(*request.path) : default_database_path();
    auto connection = tamsork_db::open_workspace_database(
        path, tamsork_db::OpenMode::read_write_create, tamsork_db::OutdatedFile::refuse);
    std::printf("schema version %lld\n",
                static_cast<long long>(tamsork_db::read_user_version(connection)));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamsork-db-migrate: %s\n", e.what());
    return 3;
  }
}
