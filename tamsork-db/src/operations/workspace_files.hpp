#pragma once

// File work that the workspace transfer shares: files written under a temporary name beside
// their target and renamed into place, and the texts of paths and causes.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/untouched_view.hpp"
#include "tamsork_db/workspace_transfer.hpp"

namespace tamsork_db::workspace::detail {

// The path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// "<system message> (os error N)"; for EFBIG "the file is larger than this system allows (os
// error 27)".
std::string os_cause(int error);

// The SQL layer's text of a database failure.
std::string sql_cause(const Error& error);
// The same for a failure of a statement on `connection`, except that a write refused for the
// file's size limit is told as os_cause(EFBIG) rather than SQLite's "disk I/O error".
std::string sql_cause(const Error& error, Connection& connection);

// stat() of the path, links followed; nothing when it cannot be examined.
std::optional<struct stat> stat_of(const std::filesystem::path& path);

// True when both paths name the same existing file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The absolute path with every link of its existing part resolved; the path made absolute
// when even that fails.
std::filesystem::path resolved(const std::filesystem::path& path);

// A new, empty file with mode 0600 beside `target`, under a hidden name that ends in
// ".partial" (never ".db", so a backup listing never shows it), locked while this lives.
// commit() syncs it and renames it over the target; until then the target is untouched, and a
// file never committed is removed when this goes, with any journal or log that SQLite left
// beside it. What a killed run left is swept by sweep_dead_partials.
class PartialFile {
 public:
  // Throws TransferError "<failure_prefix>: <cause>" when the file cannot be made.
  PartialFile(const std::filesystem::path& target, std::string_view failure_prefix);
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile();

  // Absolute, so SQLite never reads it as a URI.
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }

  // Syncs the file: 0 or the error number. Its lock stays held until it has its name.
  int sync();
  // Renames it over the target (after sync()), then syncs the folder: 0 or the error number.
  int rename_into_place();
  // Removes the file now.
  void discard();

 private:
  std::filesystem::path target_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool placed_ = false;
};

// Removes from `folder` the partial files (and SQLite's side files beside them) of runs that
// died: nobody holds the file's lock. A live run's files, and any file this cannot judge, stay.
void sweep_dead_partials(const std::filesystem::path& folder);

// Writes the database that `source` reads, log included, into the existing empty file at
// `destination` through SQLite's backup, page by page, inside one read of `source`: the read it
// has open, or one begun here and ended at the return. What other programs write meanwhile
// never mixes into the copy. The copy is left in rollback-journal mode, whatever mode the
// source is in, with no side file. Throws Error.
void copy_database_into(Connection& source, const std::filesystem::path& destination);

// Checks that the database is a workspace (a projects table) and fills `info`'s counts and
// what its `workspace_meta` holds. Throws TransferError.
void describe_workspace(Connection& file, WorkspaceFileInfo& info);

// "This workspace was exported by a newer version of Tamsork …" for a format this build does
// not read.
void refuse_newer_format(const WorkspaceFileInfo& info);

// What SQLite's integrity check finds wrong in the database (`schema`, "main" or an attached
// one's name): its first finding, with how many more there are, or nothing when the database
// is whole. Throws Error.
std::optional<std::string> integrity_problems(Connection& database,
                                              std::string_view schema = "main");

// The checks of check_staged_file, made on the database `schema` of `connection` ("main", or
// the name under which the staged file is attached).
StagedFileCheck check_staged_schema(Connection& connection, std::string_view schema);

// The verdict on a staged file that SQLite could not read: damaged, or unreadable this time
// (with the permission named when it is one).
StagedFileCheck staged_read_failure(const Error& error, const std::filesystem::path& path);

// "tamsork-<local %Y%m%d-%H%M%S>.db" in `folder`: the name of a workspace backup.
std::filesystem::path backup_destination(const std::filesystem::path& folder);

// read_workspace_file_info that hands back, when the check passes, its view of the file still
// open, inside the read in which it counted: a copy of what the check saw is taken from it.
WorkspaceFileInfo read_workspace_file_info_keeping(const std::filesystem::path& path,
                                                   const LiveDatabase& live,
                                                   std::optional<UntouchedView>& kept);

// Reads column `column` of the statement's first row as an integer; no row, or a value that
// is not an integer, gives 0. A failing statement throws its Error.
std::int64_t first_integer_or_zero(Statement& statement, std::string_view column);

}  // namespace tamsork_db::workspace::detail
