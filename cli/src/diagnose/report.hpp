#pragma once

// `tamsork diagnose`: a support report of numbers only. The tool's version, the machine, and the
// block of every database file: the workspace database and each backup in the `backups` folder
// beside it. Read-only: it never opens the database the tool's usual way, so it also works on a
// file that is missing, damaged or of another release.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args/command.hpp"
#include "diagnose/system_probe.hpp"
#include "outcome.hpp"

namespace tamsork::cli::diagnose {

// A modification time: whole seconds since the Unix epoch and the nanoseconds beyond them.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  auto operator<=>(const FileTime&) const = default;
};

// An entry of the backups folder that counts as a backup.
struct BackupFile {
  std::string path;   // the folder joined with the entry's name
  std::string name;   // the entry's name as the folder lists it
  FileTime modified;  // the entry's own time; the epoch when it cannot be read
};

// The file whose block comes first: `--db` with "~" expanded, else $HOME/.tamsork/tamsork.db
// (".tamsork/tamsork.db" when HOME is unset or empty). It need not exist.
std::string diagnose_database_path(const std::optional<std::string>& db);

// The `backups` folder beside `database_path`; the relative "backups" when the path has no
// parent (it is empty or a root).
std::string backups_folder_of(std::string_view database_path);

// `path` as the report shows it: "~/" and the rest when it lies inside HOME (set and not empty),
// compared component by component; else the whole path. Invalid UTF-8 is shown as U+FFFD.
std::string diagnose_display_path(std::string_view path);

// The entries of `folder` whose names end in ".db" after at least one other character, newest
// first (the greater name first for equal times); empty when the folder cannot be listed.
std::vector<BackupFile> collect_backup_files(const std::string& folder);

// `time` in the local time zone as "%Y-%m-%d %H:%M".
std::string local_time_text(FileTime time);

// The whole report for the `--db` value `db`, asking `probe` about the machine.
std::string diagnose_report(const std::optional<std::string>& db, SystemProbe& probe);

// The report with the machine's own probe. It has no failure: every problem is told in it.
Task<std::string> run_diagnose(std::optional<std::string> db);

// The entry's hand-over for `diagnose`: the report for the `--db` of `cli`.
Task<CommandOutcome> run(const Cli& cli);

}  // namespace tamsork::cli::diagnose
