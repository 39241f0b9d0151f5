/*
 * Builds the diagnose text from top to bottom: the release, the machine, the database's block,
 * then one block for each backup. `run` passes the `--db` value to `run_diagnose`, which calls
 * `diagnose_report` with a probe of its own. The database path is settled first, because the
 * backups folder is derived from it. Paths are worked on as text split into components, so neither
 * step needs the file to exist. A missing database or an empty backups folder becomes a line of
 * the report, not an error.
 */
#include "diagnose/report.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "diagnose/database_file.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_system/home.hpp"
#include "tamsork_system/path_text.hpp"
#include "tamsork_system/utf8.hpp"
#include "workspace/tool_database.hpp"

namespace tamsork::cli::diagnose {
namespace {

// One component of a path text and where it stands in that text. A leading "/" is the root
// component; empty components and "." after the first component are no components at all.
struct Component {
  std::string_view name;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Each component keeps its offsets so that callers can cut the original text instead of joining
// names again: "/a//./b/" gives "/" at 0 to 1, "a" at 1 to 2 and "b" at 6 to 7. ".." is kept as an
// ordinary name. The names are views, so the text behind `path` must outlive the result.
std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  std::size_t at = 0;
  if (path.starts_with('/')) {
    out.push_back({path.substr(0, 1), 0, 1});
    at = 1;
  }
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(at, end - at);
    const bool leading_dot = name == "." && at == 0;
    if (!name.empty() && (name != "." || leading_dot)) out.push_back({name, at, end});
    at = end + 1;
  }
  return out;
}

// lstat gives a symbolic link its own time, not its target's. A failed call or nanoseconds out of
// range give the epoch, which sorts behind every later time.
FileTime modification_time(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return {};
  const auto nanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
  if (nanoseconds < 0 || nanoseconds > 999'999'999) return {};
  return {static_cast<std::int64_t>(status.st_mtim.tv_sec), nanoseconds};
}

// The last dot decides: "a.db" and "a.b.db" pass, ".db" fails because its dot comes first, and
// "a.DB" fails because case counts.
bool has_db_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "db";
}

// Closes the folder on every way out of `collect_backup_files`, an exception while the list grows
// included.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::string diagnose_database_path(const std::optional<std::string>& db) {
  if (db) return workspace::expand_tilde(*db);
  // HOME alone, exactly as set: an empty one leaves the path relative to the working folder.
  const std::string home = system::home::home_as_set().value_or("");
  return system::join_path_text(system::join_path_text(home, ".tamsork"), "tamsork.db");
}

std::string backups_folder_of(std::string_view database_path) {
  const std::vector<Component> parts = components(database_path);
  // No parent: nothing at all, or only the root.
  if (parts.empty() || (parts.size() == 1 && parts.front().name == "/")) return "backups";
  // Cutting at the end of the last component but one drops the file name and the separators before
  // it: "/data/x.db" gives "/data", "/x.db" gives "/", and a lone "x.db" gives an empty parent.
  const std::string parent(parts.size() == 1
                               ? std::string_view()
                               : database_path.substr(0, parts[parts.size() - 2].end));
  return system::join_path_text(parent, "backups");
}

std::string diagnose_display_path(std::string_view path) {
  if (const std::optional<std::string> home = system::home::usable_home()) {
    const std::vector<Component> home_parts = components(*home);
    const std::vector<Component> path_parts = components(path);
    // The size test comes first because std::equal reads as many path components as HOME has.
    // Comparing whole names keeps "/home/annex" from counting as inside "/home/ann".
    const bool inside =
        path_parts.size() >= home_parts.size() &&
        std::equal(home_parts.begin(), home_parts.end(), path_parts.begin(),
                   [](const Component& a, const Component& b) { return a.name == b.name; });
    if (inside) {
      std::string_view rest;
      if (path_parts.size() > home_parts.size()) {
        // For HOME "/home/ann" and the path "/home/ann/x/a.db/", `begin` is 10 and `rest` is
        // "x/a.db", without the trailing slash. HOME itself leaves `rest` empty and is shown as
        // "~/".
        const std::size_t begin = path_parts[home_parts.size()].begin;
        rest = path.substr(begin, path_parts.back().end - begin);
      }
      return "~/" + system::utf8::lossy(rest);
    }
  }
  return system::utf8::lossy(path);
}

std::vector<BackupFile> collect_backup_files(const std::string& folder) {
  std::vector<BackupFile> backups;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return backups;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !has_db_extension(name)) continue;
    BackupFile backup;
    backup.path = system::join_path_text(folder, name);
    // `name` points into the directory entry, which the next readdir may overwrite, so the text is
    // copied.
    backup.name = std::string(name);
    backup.modified = modification_time(backup.path);
    backups.push_back(std::move(backup));
  }
  // Newest first; for one time the greater name first, so that the order never depends on how
  // the folder happens to list its entries.
  std::sort(backups.begin(), backups.end(), [](const BackupFile& a, const BackupFile& b) {
    // Seconds are compared before nanoseconds, so backups saved within the same second still sort
    // by age.
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.name > b.name;
  });
  return backups;
}

std::string local_time_text(FileTime time) {
  std::time_t seconds = static_cast<std::time_t>(time.seconds);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) {
    // localtime_r fails when the year does not fit in std::tm; the epoch is then shown instead.
    seconds = 0;
    ::localtime_r(&seconds, &local);
  }
  char buffer[64];
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
  return std::string(buffer, length);
}

std::string diagnose_report(const std::optional<std::string>& db, SystemProbe& probe) {
  // localtime_r need not read TZ again by itself.
  ::tzset();
  const std::string database = diagnose_database_path(db);
  const std::string backups_folder = backups_folder_of(database);

  std::string report = "Tamsork diagnose (numbers only: no titles or text)\n";
  report += "App: " + std::string(tamsork_db::kReleaseVersion) + "\n";
  report += machine_line(probe);

  report += "\nDatabase: " + diagnose_display_path(database) + "\n";
  struct stat status {};
  // stat follows links, so a link to a missing file also counts as not found.
  if (::stat(database.c_str(), &status) != 0) {
    report += "  Not found\n";
  } else {
    report += diagnose_database_file(database, "  ", true);
  }

  const std::vector<BackupFile> backups = collect_backup_files(backups_folder);
  report += "\nBackups: " + diagnose_display_path(backups_folder) + " (" +
            std::to_string(backups.size()) + ")\n";
  if (backups.empty()) {
    report += "  None\n";
    return report;
  }
  for (const BackupFile& backup : backups) {
    report += "  " + system::utf8::lossy(backup.name) + ", saved " +
              local_time_text(backup.modified) + "\n";
    report += diagnose_database_file(backup.path, "    ", false);
  }
  return report;
}

Task<std::string> run_diagnose(std::optional<std::string> db) {
  LinuxSystemProbe probe;
  co_return diagnose_report(db, probe);
}

Task<CommandOutcome> run(const Cli& cli) {
  std::optional<std::string> db = cli.global.db;
  co_return CommandOutcome(co_await run_diagnose(std::move(db)));
}

}  // namespace tamsork::cli::diagnose
