#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "tamsork_db/connection.hpp"

namespace tamsork_db {

// Release version of this build and its schema version (major × 1,000,000 + minor × 1,000 +
// patch).
inline constexpr std::string_view kReleaseVersion = "0.7.0";
std::int64_t schema_version_from_text(std::string_view version);
inline constexpr std::int64_t CURRENT_SCHEMA_VERSION = 7000;

// The home folder: HOME, else USERPROFILE; a variable that is unset or empty does not count.
// Throws Error(custom) "Could not determine home directory".
std::filesystem::path home_directory();

// The data folder `.tamsork` in the home folder.
std::filesystem::path data_directory();

// `<home>/.tamsork/tamsork.db`, creating the data folder when it is missing. Throws
// Error(custom) with "Could not determine home directory" or "Failed to create .tamsork
// directory: <cause>".
std::filesystem::path get_database_path();

// Opens the workspace database in the data folder, backs it up when an upgrade is due, runs
// every migration step and stamps the version. Throws the database error of the first failure
// ("Failed to get database path: …" when the data folder cannot be found or made).
Connection init_database();

// The same steps on the database file at `database_path`.
Connection init_database_at(const std::filesystem::path& database_path);

// What an opening by a program that may not write the file does with a file that this build
// would migrate.
enum class OutdatedFile {
  read_as_it_is,  // read it when unread_without_migrating() finds nothing lacking
  refuse,         // refuse it: the caller is there to bring the file up to date
};

// The opening that the application, the tool and the migration driver share: connect with
// `mode`, then decide once whether this program may write the file. It may when it asks for
// writing, the connection takes writes (SQLite did not open the file read-only, no look reads
// it in another user's stead) and this program may write the file and make files beside it.
// A program that may write it backs it up when an upgrade is due, migrates and stamps it;
// opening a current file writes nothing. A program that may not write it never backs up,
// migrates, corrects or stamps, and never begins a write transaction: it reads a file that
// reads as this build reads it (`outdated`), else refuses it with Error(connection) "<path> was
// written by an earlier version: open it once with a program that may write it". All waiting
// for other programs' locks during the opening is bounded by one busy timeout. A file that SQLite
// finds damaged while backing it up stops the opening (Error(custom)) before any step has changed
// it; any other backup failure is logged and the migration goes on.
Connection open_workspace_database(const std::filesystem::path& database_path, OpenMode mode,
                                   OutdatedFile outdated = OutdatedFile::read_as_it_is);

// Raises PRAGMA user_version to CURRENT_SCHEMA_VERSION when it is lower; never lowers it.
// A failure is logged as a warning and swallowed: the opening still succeeds.
void stamp_schema_version(Connection& connection);

}  // namespace tamsork_db
