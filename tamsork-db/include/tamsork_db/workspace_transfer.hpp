#pragma once

// Moving the whole workspace database between machines and keeping safety copies of it: the
// exported workspace file (a scrubbed copy stamped with `workspace_meta`), its inspection,
// workspace backups in the data folder, the staged import with its one-time report, and the
// notebook locations that need checking after an import.
//
// Every file this writes (exports, backups, the staged import) is written under a temporary
// name beside its target, synced and renamed into place, with mode 0600: such files hold the
// agents' API keys. Side databases are opened by plain path, so "?", "#" and "%" in a path
// are ordinary characters.
//
// Failures are thrown as TransferError, whose text is the message the user sees.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db::workspace {

// The log target of the workspace transfer.
inline constexpr std::string_view kLogTarget = "tamsork_app::workspace_transfer";

// The format version of the exported workspace file that this build writes, and the highest
// it reads.
inline constexpr std::int32_t kWorkspaceFileFormat = 1;

inline constexpr std::string_view kStagedImportName = "pending-import.db";
inline constexpr std::string_view kImportReportName = "last-import.json";

// A failure of the workspace transfer; what() is the whole message.
class TransferError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs `work` on the live workspace connection. The application passes its shared
// connection's lock; every operation below holds it only for its single statements, never
// across file copies or folder walks.
using LiveDatabase = std::function<void(const std::function<void(Connection&)>& work)>;

// A LiveDatabase over a connection the caller owns (tests, tools).
LiveDatabase live_database(Connection& connection);

// The four counts of a workspace (context and general notes together, and tasks likewise).
using tamsork_db::WorkspaceCounts;

JsonObject serialize_counts(const WorkspaceCounts& counts);

// True when the database has a table of that name. "Failed to inspect schema: <cause>".
bool workspace_table_exists(Connection& connection, std::string_view table);

// Rows of a table, 0 for a missing one. Only fixed table names may be passed.
// "Failed to count <table>: <cause>" (or the schema error above).
std::int64_t count_table_rows(Connection& connection, std::string_view table);

WorkspaceCounts count_workspace_rows(Connection& connection);

// Size of what the path names (links followed), 0 when it cannot be read.
std::uint64_t file_size_or_zero(const std::filesystem::path& path);

// The host name printed by `hostname`, trimmed; "unknown" when there is none.
std::string source_machine_name();

// ---- Export ----

struct WorkspaceExportResult {
  std::string path;
  std::uint64_t bytes = 0;
  WorkspaceCounts counts;
  std::int64_t exported_at = 0;  // milliseconds since the Unix epoch
  bool secrets_excluded = false;
};

JsonObject serialize_export_result(const WorkspaceExportResult& result);

// Writes a copy of the live database to `destination`: without the install identity, without
// the agents' API keys unless `include_secrets`, stamped with `workspace_meta`. Cleared values
// do not survive in the file's free pages. A destination that is the live database or one of
// its side files is refused; an existing file at the destination is replaced only once the
// new copy is complete.
WorkspaceExportResult write_workspace_snapshot(const LiveDatabase& live,
                                               const std::filesystem::path& destination,
                                               bool include_secrets);

// ---- Inspection ----

struct WorkspaceFileInfo {
  std::string path;
  std::uint64_t bytes = 0;
  WorkspaceCounts counts;
  std::optional<std::int32_t> schema_version;
  std::optional<std::string> app_version;
  std::optional<std::int64_t> exported_at;
  std::optional<std::string> source_machine;
  bool has_meta = false;
  bool target_is_populated = false;
};

JsonObject serialize_file_info(const WorkspaceFileInfo& info);

// Checks that the file is a workspace database of a format this build reads and describes it;
// never writes to it or to the live database.
WorkspaceFileInfo read_workspace_file_info(const std::filesystem::path& path,
                                           const LiveDatabase& live);

// ---- Data folder and backups ----

// The data folder: HOME (else USERPROFILE) joined with ".tamsork"; not created.
// "Could not determine home directory".
std::filesystem::path app_home_dir();

// The `backups` folder of the data folder, created when missing.
std::filesystem::path ensure_backups_dir();

// Writes "tamsork-<local %Y%m%d-%H%M%S>.db", a complete copy of the live database, into the
// backups folder and returns its path as text. A backup of the same second is replaced. A
// backups folder made for a backup that failed is removed again.
std::string backup_workspace_db(const LiveDatabase& live);

struct BackupEntry {
  std::string path;
  std::uint64_t bytes = 0;
  std::int64_t created_at = 0;  // modification time, milliseconds
};

// Every ".db" file of the backups folder (which is created when missing), newest first.
std::vector<BackupEntry> list_workspace_backups();

JsonObject serialize_backup_list(const std::vector<BackupEntry>& entries);

// ---- Staged import ----

struct WorkspaceStageResult {
  std::string backup_path;
  WorkspaceCounts counts;
};

JsonObject serialize_stage_result(const WorkspaceStageResult& result);

// Written by the staging; the start that deals with the staged file adds what became of it.
struct WorkspaceImportReport {
  std::int64_t imported_at = 0;  // milliseconds since the Unix epoch
  std::string backup_path;
  // kImportApplied, kImportSetAside or kImportNotApplied; nothing until a start dealt with it.
  std::optional<std::string> outcome;
  std::string detail;  // why it was set aside or not applied
  std::string file;    // where the staged file is now, when it was not applied
  bool operator==(const WorkspaceImportReport&) const = default;
};

// The import is in place; `backup_path` holds the workspace it replaced.
inline constexpr std::string_view kImportApplied = "applied";
// The staged file is no workspace this build reads: it lies at `file`, the workspace stays.
inline constexpr std::string_view kImportSetAside = "setAside";
// The staged file could not be applied at this start and stays staged at `file`.
inline constexpr std::string_view kImportNotApplied = "notApplied";

// The report's file form: {"importedAt":<n>,"backupPath":"<path>"}, compact, then with an
// outcome "outcome", "detail" and "file".
std::string import_report_text(const WorkspaceImportReport& report);

// The report read back: both keys once each, in any order, with their types; other keys are
// ignored. Nothing when the text is not such a report.
std::optional<WorkspaceImportReport> parse_import_report(std::string_view text);

JsonObject serialize_import_report(const std::optional<WorkspaceImportReport>& report);

std::filesystem::path last_import_report_path();

// Checks the file and copies it through SQLite, inside one read of it, into a new file beside
// `pending-import.db` in the data folder; the copy must pass SQLite's integrity check and hold
// `confirmed`, the counts the person was shown and agreed to import, or nothing is staged and
// the error says why ("This file is damaged, …", "This file has changed since you looked inside
// it: it now holds <counts>, …"). Then it backs up the live workspace, renames the copy over
// any earlier staged file (one rename: one of the two is staged at every moment) and writes
// `last-import.json`; the result's counts are the copy's. A staging that fails leaves no copy,
// journal or backup of its own (nor a backups folder it made), and one that is killed leaves
// partial files that the next staging or start sweeps. The set-up step of the next start puts
// the staged file in place of the database. The staged file itself is refused as a source.
WorkspaceStageResult stage_workspace_import(const std::filesystem::path& path,
                                            const LiveDatabase& live,
                                            const WorkspaceCounts& confirmed);

// What SQLite's integrity check finds wrong in the database file at `path`, opened read-only
// by its plain name: the first finding, with how many more there are, or nothing when the file
// is whole. Throws Error when the file cannot be read.
std::optional<std::string> integrity_problems_of(const std::filesystem::path& path);

// The report of the last staging, handed over once: the file is removed when it was read.
// Nothing when there is none or its content is not a report. One without an outcome was
// taken before a start dealt with the staged file: there is nothing to tell of it yet.
std::optional<WorkspaceImportReport> take_last_import_report();

// Removes what killed stagings and backups left in the data folder and its backups folder:
// partial files whose process is gone and whose lock nobody holds.
void sweep_dead_stagings(const std::filesystem::path& data_folder);

// What the start makes of a staged file: a workspace this build reads (the check a staging
// makes: SQLite finds it whole, it has a projects table, neither its export format nor its
// schema stamp (`PRAGMA user_version`) is newer than this build's), or one to set aside (not a
// file, damaged, not a workspace, newer), or one that could not be read this time (any other
// error, a permission among them: it is not set aside for that).
enum class StagedFileVerdict { workspace, set_aside, unreadable };
struct StagedFileCheck {
  StagedFileVerdict verdict;
  std::string reason;       // why it is set aside, or the error that stopped the reading
  std::string_view label;  // of a file set aside: kDamaged, kNotAWorkspace or kNewerFormat
};
inline constexpr std::string_view kDamaged = "damaged";
inline constexpr std::string_view kNotAWorkspace = "not-a-workspace";
inline constexpr std::string_view kNewerFormat = "newer-format";
StagedFileCheck check_staged_file(const std::filesystem::path& path);

// ---- Ordering of stagings and the start ----

// The lock of the data folder itself (flock), held while a staging puts its file in place and
// while the start removes the file it applied. A staging is placed in the order of
// confirmation: its file carries the moment it was confirmed as its modification time, and a
// staging confirmed earlier than the file in place is refused, so the later confirmation wins
// whichever finishes first. TransferError when the folder cannot be locked.
class StagingLock {
 public:
  explicit StagingLock(const std::filesystem::path& data_folder);
  StagingLock(const StagingLock&) = delete;
  StagingLock& operator=(const StagingLock&) = delete;
  ~StagingLock();

 private:
  int fd_ = -1;
};

// ---- The start's import ----

// What import_staged_workspace did.
struct StagedImportResult {
  enum class Outcome {
    applied,          // the workspace now holds the staged one; `backup_path` the one replaced
    already_applied,  // an earlier start applied this very file and was stopped before removing it
    set_aside,        // `check` says why the staged file is no workspace this build reads
    not_applied,      // `error` says what stood in the way this time; the file stays staged
    workspace_damaged,  // SQLite cannot write the workspace itself (`error`): nothing changed
  };
  Outcome outcome = Outcome::not_applied;
  StagedFileCheck check{StagedFileVerdict::workspace, {}, {}};
  std::string backup_path;  // empty when there was no workspace to back up
  std::string error;
  std::string identity;  // of the staged file read: see remove_applied_staged_file
};

// Writes the staged workspace at `staged` into the workspace database at `database` (made when
// there is none) through SQLite, the way every program writes it: under the write lock, which
// other programs wait for (up to their busy timeout), a backup of the workspace's last commit
// is written into `backups_folder` (as backup_workspace_db names it, checked whole) and then, in
// the same transaction, the workspace's tables, indexes, triggers and views are replaced by the
// staged file's, its rows copied, its schema stamp taken, and the staged file's identity
// recorded, so that a start stopped before removing the staged file never applies it again.
// The file is never replaced: programs that hold it open go on with the new workspace, and its
// permission bits, owner and journal mode stay. The staged file is opened once, read-only, and
// the checks of check_staged_file are made on that opening. A failure leaves the workspace as
// it was; a stop at any moment leaves the old workspace or the new one.
StagedImportResult import_staged_workspace(const std::filesystem::path& staged,
                                           const std::filesystem::path& database,
                                           const std::filesystem::path& backups_folder);

// Removes the staged file once it has been applied, under the staging lock, unless another
// staging has put a new file there since (it is then left for the next start). 0, or the error
// number of a removal that failed.
int remove_applied_staged_file(const std::filesystem::path& staged, const std::string& identity);

// A backup of the database file at `database`, nobody else's connection needed, into
// `backups_folder` as backup_workspace_db makes one; a file SQLite finds damaged is backed up
// as its bytes (with its log). A readable file's log is then folded into it and emptied, or
// the backup fails, so that its side files hold nothing the file lacks. Returns the backup's
// path as text; TransferError.
std::string backup_database_file(const std::filesystem::path& database,
                                 const std::filesystem::path& backups_folder);

// ---- Notebook locations ----

struct ProjectLocation {
  std::string id;
  std::string name;
  std::string path;
  std::string notebook_root_name;
  bool folder_exists = false;
  bool notebook_exists = false;
  std::optional<std::uint32_t> doc_count;
  bool git_repo = false;
  std::optional<std::string> git_url;
};

inline constexpr std::uint32_t kMaxCountedDocs = 2000;
inline constexpr std::size_t kMaxDocDepth = 8;

// Adds the Markdown files under `folder` to `count`, down to kMaxDocDepth folders below the
// start and up to kMaxCountedDocs, skipping hidden entries, `target` and `node_modules`.
void count_markdown_docs(const std::filesystem::path& folder, std::size_t depth,
                         std::uint32_t& count);

// Every notebook, by name, with what this machine has of its folders.
// "Failed to read projects: <cause>".
std::vector<ProjectLocation> list_project_locations(const LiveDatabase& live);

JsonObject serialize_project_locations(const std::vector<ProjectLocation>& locations);

// Points the notebook at another project folder, which must exist. A notebook id that no
// notebook has is refused.
void relocate_project(const LiveDatabase& live, const std::string& project_id,
                      const std::string& new_path);

// True when the workspace has no notebook.
bool is_workspace_empty(const LiveDatabase& live);

}  // namespace tamsork_db::workspace
