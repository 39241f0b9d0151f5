// The exported workspace file: the scrubbed, stamped copy, where it may be written, and the
// inspection of such files before an import.

#include "tamsork_db/workspace_transfer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tamsork_db/side_files.hpp"
#include "tamsork_system/testing/unprivileged.hpp"
#include "test_support.hpp"
#include "workspace_test_support.hpp"

namespace tamsork_db::testing {
namespace {

namespace fs = std::filesystem;
using namespace workspace;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Files of this process grow to `bytes` at most while this lives: a write past it fails as it
// does on a full disk, and the signal such a write raises is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uintmax_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    signal_before_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(bytes), before_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, signal_before_);
  }

 private:
  rlimit before_{};
  void (*signal_before_)(int) = SIG_DFL;
};

using ExportTest = WorkspaceTest;

TEST_F(ExportTest, CopyLosesIdentityAndKeysKeepsTheRestAndIsStamped) {
  const fs::path destination = dir_ / "out" / "nested" / "workspace.db";
  const WorkspaceExportResult result = write_workspace_snapshot(live(), destination, false);

  EXPECT_EQ(result.path, destination.string());
  EXPECT_EQ(result.bytes, fs::file_size(destination));
  EXPECT_EQ(counts_of(result.counts), "1,1,5,3");
  EXPECT_TRUE(result.secrets_excluded);
  EXPECT_NEAR(static_cast<double>(result.exported_at),
              static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()),
              60'000);

  // Cleared values are gone from the file's bytes, free pages included.
  const std::string bytes = file_bytes(destination);
  EXPECT_EQ(bytes.find(kSecretKey), std::string::npos);
  EXPECT_EQ(bytes.find(kSecretEmail), std::string::npos);
  EXPECT_EQ(bytes.find("install-123"), std::string::npos);

  struct stat info {};
  ASSERT_EQ(::stat(destination.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(names_in(destination.parent_path()), std::vector<std::string>{"workspace.db"});

  auto copy = Connection::open(destination, OpenMode::read_only);
  EXPECT_EQ(scalar(copy, "SELECT COUNT(*) FROM agent_api_keys"), "0");
  EXPECT_EQ(scalar(copy,
                   "SELECT display_name, install_id, supabase_user_id, email, last_activity_ping "
                   "FROM user_profile"),
            "Dana|NULL|NULL|NULL|NULL");
  EXPECT_EQ(scalar(copy, "SELECT COUNT(*) FROM project_notes"), "3");
  EXPECT_EQ(scalar(copy, "PRAGMA user_version"), scalar(live_connection(), "PRAGMA user_version"));
  EXPECT_EQ(scalar(copy,
                   "SELECT id, schema_version, app_version, exported_at, counts "
                   "FROM workspace_meta"),
            "1|1|0.7.0|" + std::to_string(result.exported_at) +
                R"(|{"projects":1,"contexts":1,"notes":5,"tasks":3})");
  EXPECT_NE(scalar(copy, "SELECT source_machine FROM workspace_meta"), "");

  // The live database is never changed.
  EXPECT_EQ(scalar(live_connection(), "SELECT api_key FROM agent_api_keys"), kSecretKey);
  EXPECT_EQ(scalar(live_connection(), "SELECT install_id FROM user_profile"), "install-123");
  EXPECT_EQ(
      scalar(live_connection(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'workspace_meta'"),
      "0");
}

TEST_F(ExportTest, SecretsStayWhenAskedFor) {
  const fs::path destination = dir_ / "with-keys.db";
  const auto result = write_workspace_snapshot(live(), destination, true);
  EXPECT_FALSE(result.secrets_excluded);
  auto copy = Connection::open(destination, OpenMode::read_only);
  EXPECT_EQ(scalar(copy, "SELECT api_key FROM agent_api_keys"), kSecretKey);
  // The identity goes whatever the flag says.
  EXPECT_EQ(scalar(copy, "SELECT install_id FROM user_profile"), "NULL");
}

TEST_F(ExportTest, DestinationNamesTheFileItSpells) {
  for (const std::string name : {"O'Brien/workspace.db", "we?ird#na%me.db", "file:local.db"}) {
    SCOPED_TRACE(name);
    const fs::path destination = dir_ / name;
    write_workspace_snapshot(live(), destination, false);
    auto copy = Connection::open(destination, OpenMode::read_only);
    EXPECT_EQ(scalar(copy, "SELECT name FROM projects"), "Alpha");
  }
}

TEST_F(ExportTest, ExistingFileIsReplacedAndFolderRefused) {
  const fs::path file = dir_ / "old.db";
  std::ofstream(file) << "an older export";
  write_workspace_snapshot(live(), file, false);
  auto copy = Connection::open(file, OpenMode::read_only);
  EXPECT_EQ(scalar(copy, "SELECT COUNT(*) FROM projects"), "1");

  const fs::path folder = dir_ / "a-folder.db";
  fs::create_directories(folder);
  EXPECT_EQ(transfer_error([&] { write_workspace_snapshot(live(), folder, false); }),
            "Failed to overwrite existing file: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(ExportTest, LiveDatabaseAndItsSideFilesAreRefused) {
  const std::string before = file_bytes(live_path());
  fs::create_symlink(live_path(), dir_ / "link-to-live.db");
  const std::vector<fs::path> destinations = {
      live_path(),
      data_folder() / "." / "tamsork.db",
      dir_ / "home" / ".." / "home" / ".tamsork" / "tamsork.db-wal",
      data_folder() / "tamsork.db-shm",
      data_folder() / "tamsork.db-journal",
      dir_ / "link-to-live.db",
  };
  for (const auto& destination : destinations) {
    SCOPED_TRACE(destination);
    EXPECT_THAT(transfer_error([&] { write_workspace_snapshot(live(), destination, false); }),
                StartsWith("Refusing to export over the live workspace database: "));
  }
  EXPECT_EQ(file_bytes(live_path()), before);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link-to-live.db"));
  EXPECT_EQ(scalar(live_connection(), "SELECT api_key FROM agent_api_keys"), kSecretKey);
}

TEST_F(ExportTest, FailureAfterTheSnapshotLeavesNoCopyAndKeepsTheOldFile) {
  // A metadata table of another shape makes the stamp fail after the keys were cleared.
  live_connection().execute("CREATE TABLE workspace_meta (id INTEGER PRIMARY KEY)");
  const fs::path fresh = dir_ / "fresh.db";
  EXPECT_THAT(transfer_error([&] { write_workspace_snapshot(live(), fresh, false); }),
              StartsWith("Failed to stamp workspace metadata: "));
  EXPECT_FALSE(fs::exists(fresh));

  const fs::path kept = dir_ / "kept.db";
  std::ofstream(kept) << "the previous export";
  EXPECT_THAT(transfer_error([&] { write_workspace_snapshot(live(), kept, false); }),
              StartsWith("Failed to stamp workspace metadata: "));
  EXPECT_EQ(file_bytes(kept), "the previous export");
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"home", "kept.db"}));
}

TEST_F(ExportTest, MetadataOfAnEarlierExportIsReplaced) {
  live_connection().execute(
      "CREATE TABLE workspace_meta (id INTEGER PRIMARY KEY CHECK (id = 1), schema_version "
      "INTEGER NOT NULL, app_version TEXT NOT NULL, exported_at INTEGER NOT NULL, "
      "source_machine TEXT NOT NULL, counts TEXT NOT NULL);"
      "INSERT INTO workspace_meta VALUES (1, 1, '0.1.0', 5, 'old-box', '{}');");
  const auto result = write_workspace_snapshot(live(), dir_ / "again.db", false);
  auto copy = Connection::open(dir_ / "again.db", OpenMode::read_only);
  EXPECT_EQ(query(copy, "SELECT app_version, exported_at FROM workspace_meta"),
            Rows{"0.7.0|" + std::to_string(result.exported_at)});
}

TEST(ExportShapeTest, ProfileWithoutIdentityColumnsAndMissingTablesAreTolerated) {
  TempDir dir;
  auto live = Connection::open(dir / "old.db", OpenMode::read_write_create);
  live.execute(
      "CREATE TABLE projects (id TEXT PRIMARY KEY);"
      "CREATE TABLE session_context_tasks (id TEXT);"
      "CREATE TABLE user_profile (id TEXT, email TEXT);"
      "INSERT INTO projects VALUES ('p');"
      "INSERT INTO session_context_tasks VALUES ('a'), ('b');"
      "INSERT INTO user_profile VALUES ('local', 'kept@example.org');");
  const auto result = write_workspace_snapshot(live_database(live), dir / "copy.db", false);
  EXPECT_EQ(counts_of(result.counts), "1,0,0,2");
  EXPECT_FALSE(result.secrets_excluded);  // nothing to clear
  auto copy = Connection::open(dir / "copy.db", OpenMode::read_only);
  EXPECT_EQ(scalar(copy, "SELECT email FROM user_profile"), "kept@example.org");
}

TEST(SourceMachineTest, HostnameOutputTrimmedOrUnknown) {
  struct Case {
    const char* script;  // nullptr: no hostname program at all
    const char* expected;
  };
  const Case cases[] = {
      {"printf '  box-1 \\n'", "box-1"},
      {"printf ' \\t\\n'", "unknown"},
      {"printf '\\377\\376'", "unknown"},
      {"echo ignored-status; exit 3", "ignored-status"},
      {nullptr, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script ? c.script : "(missing)");
    TempDir bin;
    if (c.script) {
      std::ofstream(bin / "hostname") << "#!/bin/sh\n" << c.script << "\n";
      fs::permissions(bin / "hostname", fs::perms::owner_all);
    }
    ScopedEnv path("PATH", bin.path().string());
    EXPECT_EQ(source_machine_name(), c.expected);
  }
}

// ---- Inspection ----

using InspectTest = WorkspaceTest;

TEST_F(InspectTest, ExportedFileIsDescribed) {
  const fs::path file = dir_ / "in?spect#%.db";
  const auto exported = write_workspace_snapshot(live(), file, false);
  const std::string before = file_bytes(file);
  const auto modified = fs::last_write_time(file);

  const WorkspaceFileInfo info = read_workspace_file_info(file, live());
  EXPECT_EQ(info.path, file.string());
  EXPECT_EQ(info.bytes, fs::file_size(file));
  EXPECT_EQ(counts_of(info.counts), "1,1,5,3");
  EXPECT_TRUE(info.has_meta);
  EXPECT_EQ(info.schema_version, 1);
  EXPECT_EQ(info.app_version, "0.7.0");
  EXPECT_EQ(info.exported_at, exported.exported_at);
  EXPECT_TRUE(info.source_machine.has_value());
  EXPECT_TRUE(info.target_is_populated);

  // Nothing was written to the inspected file, nor beside it.
  EXPECT_EQ(file_bytes(file), before);
  EXPECT_EQ(fs::last_write_time(file), modified);
  EXPECT_FALSE(fs::exists(dir_ / "in?spect#%.db-journal"));

  const JsonObject json = serialize_file_info(info);
  EXPECT_EQ(json["schemaVersion"], 1);
  EXPECT_EQ(json["counts"].dump(), R"({"projects":1,"contexts":1,"notes":5,"tasks":3})");
}

// The picked file's last writer died and left its log: the inspection counts what the log
// holds and leaves the file, its time and its side files as they were, and the import staged
// from it takes the logged rows along.
TEST_F(InspectTest, ADeadWritersLogIsCountedAndLeftAsItWas) {
  const fs::path folder = dir_ / "picked";
  const fs::path file = folder / "workspace.db";
  write_workspace_snapshot(live(), file, false);
  write_and_die(file,
                "INSERT INTO projects (id, name, path, notebook_root_name, created_at, "
                "updated_at) VALUES ('p9', 'Logged', '/logged', '.tamsork', 1, 1)");
  const auto before = file_states(folder);

  EXPECT_EQ(read_workspace_file_info(file, live()).counts.projects, 2);
  EXPECT_EQ(file_states(folder), before);

  EXPECT_EQ(stage_workspace_import(file, live(), read_workspace_file_info(file, live()).counts)
                .counts.projects,
            2);
  EXPECT_EQ(file_states(folder), before);
  auto staged = Connection::open(data_folder() / "pending-import.db", OpenMode::read_only);
  EXPECT_EQ(scalar(staged, "SELECT name FROM projects WHERE id = 'p9'"), "Logged");
}

// Another program holds the picked file open, its newest rows committed in its log and not yet
// in the file: the inspection counts them, and the staged file holds them too.
TEST_F(InspectTest, AHeldFileIsStagedWithWhatItsLogHolds) {
  const fs::path file = dir_ / "held.db";
  write_workspace_snapshot(live(), file, false);
  std::string rows;
  for (int n = 0; n < 200; ++n) {
    const std::string id = "h" + std::to_string(n);
    rows +=
        "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at) "
        "VALUES ('" +
        id + "', '" + id + "', '/held/" + id + "', '.tamsork', 1, 1);";
  }
  HeldWriter holder(file, rows);

  EXPECT_EQ(read_workspace_file_info(file, live()).counts.projects, 201);
  EXPECT_EQ(stage_workspace_import(file, live(), read_workspace_file_info(file, live()).counts)
                .counts.projects,
            201);
  auto staged = Connection::open(data_folder() / "pending-import.db", OpenMode::read_only);
  EXPECT_EQ(scalar(staged, "SELECT COUNT(*) FROM projects"), "201");
  EXPECT_EQ(scalar(staged, "PRAGMA integrity_check"), "ok");
}

// The tool keeps an emptied log and its index beside the file after each run. Nothing is
// logged then: the file is read where it is, and the temporary folder is never needed. A log
// that holds rows is copied with the file; when that copy cannot be made, the failure says so
// instead of calling the file unreadable.
TEST_F(InspectTest, AnEmptiedLogIsReadInPlaceAndAFailedCopyIsToldAsSuch) {
  TAMSORK_SKIP_AS_SUPERUSER("a read-only temporary folder does not bind root");
  const fs::path folder = dir_ / "picked";
  fs::create_directories(folder);
  const fs::path kept = folder / "kept.db";
  write_workspace_snapshot(live(), kept, false);
  {
    auto tool = Connection::open(kept, OpenMode::read_write);
    tool.execute("PRAGMA journal_mode = WAL");
    keep_side_files_at_close(tool);
    tool.execute(
        "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at) "
        "VALUES ('p9', 'Kept', '/kept', '.tamsork', 1, 1)");
  }
  ASSERT_EQ(fs::file_size(kept.string() + "-wal"), 0u);
  ASSERT_TRUE(fs::exists(kept.string() + "-shm"));
  const fs::path logged = folder / "logged.db";
  write_workspace_snapshot(live(), logged, false);
  write_and_die(logged,
                "INSERT INTO projects (id, name, path, notebook_root_name, created_at, "
                "updated_at) VALUES ('p9', 'Logged', '/logged', '.tamsork', 1, 1)");
  const auto before = file_states(folder);

  TempDir temporary;
  ScopedEnv read_only_temporary("TMPDIR", temporary.path().string());
  fs::permissions(temporary.path(), fs::perms::owner_read | fs::perms::owner_exec);

  EXPECT_EQ(read_workspace_file_info(kept, live()).counts.projects, 2);
  const std::string refused = transfer_error([&] { read_workspace_file_info(logged, live()); });
  EXPECT_THAT(refused, StartsWith("Could not read the changes logged beside " + logged.string()));
  EXPECT_THAT(refused, HasSubstr(temporary.path().string()));
  EXPECT_THAT(refused, HasSubstr("Permission denied"));

  fs::permissions(temporary.path(), fs::perms::owner_all);
  EXPECT_EQ(file_states(folder), before);
  EXPECT_EQ(names_in(temporary.path()), std::vector<std::string>{});
}

// A log with rows that the checking user may not read, beside a file that its writer still
// holds or that its writer died with: the check names the log and why it cannot be read, and
// does not call the file itself unreadable.
TEST_F(InspectTest, AnUnreadableLogIsNamedWithItsCause) {
  TAMSORK_SKIP_AS_SUPERUSER("permission bits do not bind root");
  for (const bool writer_alive : {true, false}) {
    SCOPED_TRACE(writer_alive ? "the writer holds the file" : "the writer died");
    const fs::path file = dir_ / (writer_alive ? "held.db" : "left.db");
    write_workspace_snapshot(live(), file, false);
    const std::string logged =
        "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at) "
        "VALUES ('p9', 'Logged', '/logged', '.tamsork', 1, 1)";
    std::optional<HeldWriter> writer;
    if (writer_alive) {
      writer.emplace(file, logged);
    } else {
      write_and_die(file, logged);
    }
    const fs::path log = file.string() + "-wal";
    fs::permissions(log, fs::perms::owner_write);
    const std::string refused = transfer_error([&] { read_workspace_file_info(file, live()); });
    fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_THAT(refused, StartsWith(log.string() + " cannot be read (Permission denied) and may "
                                    "hold changes that " + file.string() + " lacks: "));
  }
}

TEST_F(InspectTest, BackupWithoutMetadataPassesAndTargetReflectsTheLiveWorkspace) {
  const fs::path file = dir_ / "plain.db";
  live_connection().execute("VACUUM INTO '" + file.string() + "'");
  live_connection().execute("DELETE FROM projects");

  const auto info = read_workspace_file_info(file, live());
  EXPECT_FALSE(info.has_meta);
  EXPECT_FALSE(info.schema_version || info.app_version || info.exported_at || info.source_machine);
  EXPECT_EQ(info.counts.projects, 1);
  EXPECT_GT(info.bytes, 0u);
  EXPECT_FALSE(info.target_is_populated);
  const JsonObject json = serialize_file_info(info);
  EXPECT_TRUE(json["schemaVersion"].is_null());
  EXPECT_TRUE(json["sourceMachine"].is_null());
}

TEST_F(InspectTest, FilesThatAreNotReadableWorkspacesAreRefused) {
  std::ofstream(dir_ / "notes.txt") << "just some text, long enough to look like a header....\n";
  {
    auto other = Connection::open(dir_ / "other.db", OpenMode::read_write_create);
    other.execute("CREATE TABLE something (x)");
  }
  EXPECT_EQ(transfer_error([&] { read_workspace_file_info(dir_ / "missing.db", live()); }),
            "File not found: " + (dir_ / "missing.db").string());
  EXPECT_THAT(transfer_error([&] { read_workspace_file_info(dir_ / "notes.txt", live()); }),
              ::testing::AnyOf(StartsWith("Not a readable SQLite file: "),
                               StartsWith("Failed to inspect schema: ")));
  EXPECT_EQ(transfer_error([&] { read_workspace_file_info(dir_ / "other.db", live()); }),
            "This file is not a Tamsork workspace (no projects table).");
}

TEST_F(InspectTest, FormatVersionsAboveOneAreRefused) {
  struct Case {
    const char* rows;
    bool has_meta;
    const char* error;  // empty when the file passes
  };
  const Case cases[] = {
      {"INSERT INTO workspace_meta VALUES (1, 2, '9.0.0', 7, 'm', '{}')", true,
       "This workspace was exported by a newer version of Tamsork (format v2, this build reads "
       "v1). Update Tamsork and try again."},
      {"INSERT INTO workspace_meta VALUES (1, 1, '0.7.0', 7, 'm', '{}')", true, ""},
      {"INSERT INTO workspace_meta VALUES (1, 0, '0.7.0', 7, 'm', '{}')", true, ""},
      {"INSERT INTO workspace_meta VALUES (1, 'two', 3.5, 'x', NULL, '{}')", true, ""},
      {"SELECT 1", false, ""},  // a table without row 1
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    const fs::path file = dir_ / ("meta-" + std::to_string(n++) + ".db");
    {
      auto db = Connection::open(file, OpenMode::read_write_create);
      db.execute(
          "CREATE TABLE projects (id TEXT);"
          "CREATE TABLE workspace_meta (id INTEGER PRIMARY KEY, schema_version, app_version, "
          "exported_at, source_machine, counts);");
      db.execute(c.rows);
    }
    if (*c.error != '\0') {
      EXPECT_EQ(transfer_error([&] { read_workspace_file_info(file, live()); }), c.error);
      continue;
    }
    const auto info = read_workspace_file_info(file, live());
    EXPECT_EQ(info.has_meta, c.has_meta);
  }
  // Unreadable columns give null one by one.
  const auto odd = read_workspace_file_info(dir_ / "meta-3.db", live());
  EXPECT_FALSE(odd.schema_version.has_value());
  EXPECT_FALSE(odd.app_version.has_value());
  EXPECT_EQ(odd.source_machine, std::nullopt);
  EXPECT_FALSE(odd.exported_at.has_value());
}

// ---- Staging a file ----

// The staged copy is made by SQLite, in one read, checked whole before it takes the staged
// name, and only when it holds what the person confirmed; a staging that fails leaves nothing.
class StagedCopyTest : public WorkspaceTest {
 protected:
  // An exported workspace with `rows` more tasks of `bytes` each in its context.
  fs::path exported_with_tasks(const std::string& name, int rows, int bytes) {
    const fs::path file = dir_ / name;
    write_workspace_snapshot(live(), file, false);
    auto db = Connection::open(file, OpenMode::read_write);
    db.prepare(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
          "INSERT INTO session_context_tasks (id, context_id, title, description, created_at, "
          "updated_at) SELECT 'bulk' || i, 'c1', 'bulk', hex(randomblob(? / 2)), 1, 1 FROM n")
        .bind_all(rows, bytes)
        .run();
    return file;
  }

  WorkspaceStageResult stage(const fs::path& file, const WorkspaceCounts& confirmed) {
    return stage_workspace_import(file, live(), confirmed);
  }

  fs::path staged() const { return data_folder() / "pending-import.db"; }

  // Nothing of a staging is left: no staged file, no backup, no partial copy or its journal.
  void expect_nothing_staged() {
    EXPECT_EQ(names_in(data_folder() / "backups"), std::vector<std::string>{});
    for (const std::string& name : names_in(data_folder())) {
      EXPECT_THAT(name, ::testing::Not(HasSubstr("pending-import"))) << name;
      EXPECT_THAT(name, ::testing::Not(HasSubstr("partial"))) << name;
    }
    EXPECT_FALSE(fs::exists(data_folder() / "last-import.json"));
  }
};

TEST_F(StagedCopyTest, AFileWithDamagedPagesStagesNothingAndSaysWhy) {
  // Twenty pages of garbage in the middle of a table that no count reads, whose pages come
  // last in the file: the look counts the file as sound.
  const fs::path file = dir_ / "damaged.db";
  write_workspace_snapshot(live(), file, false);
  {
    auto db = Connection::open(file, OpenMode::read_write);
    db.execute(
        "CREATE TABLE attachments (content BLOB);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO attachments SELECT randomblob(3000) FROM n");
  }
  const auto pages = fs::file_size(file) / 4096;
  ASSERT_GT(pages, 300u);
  {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(20 * 4096, '\xa5');
    out.seekp(static_cast<std::streamoff>((pages - 150) * 4096));
    out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const WorkspaceCounts seen = read_workspace_file_info(file, live()).counts;
  EXPECT_EQ(counts_of(seen), "1,1,5,3");

  const std::string refused = transfer_error([&] { stage(file, seen); });
  EXPECT_THAT(refused, StartsWith("This file is damaged, so nothing was staged. SQLite's "
                                  "integrity check found: "));
  expect_nothing_staged();
}

TEST_F(StagedCopyTest, AFileThatChangedSinceTheLookIsRefusedWithWhatItHoldsNow) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    const char* now;  // the counts as the refusal words them
    const char* counted;
    const char* projects;
  };
  const Case cases[] = {
      {"grown",
       [](const fs::path& file) {
         auto db = Connection::open(file, OpenMode::read_write);
         db.execute(
             "INSERT INTO projects (id, name, path, created_at, updated_at) VALUES "
             "('p7', 'Seven', '/seven', 1, 1), ('p8', 'Eight', '/eight', 1, 1)");
       },
       "3 notebooks, 1 context, 5 notes, 3 tasks", "3,1,5,3", "3"},
      {"replaced by an empty workspace",
       [this](const fs::path& file) {
         const fs::path empty = dir_ / "empty.db";
         migrated_database_at(empty);
         fs::rename(empty, file);
       },
       "0 notebooks, 0 contexts, 0 notes, 0 tasks", "0,0,0,0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / "picked.db";
    write_workspace_snapshot(live(), file, false);
    const WorkspaceCounts confirmed = read_workspace_file_info(file, live()).counts;
    ASSERT_EQ(counts_of(confirmed), "1,1,5,3");
    c.change(file);

    EXPECT_EQ(transfer_error([&] { stage(file, confirmed); }),
              std::string("This file has changed since you looked inside it: it now holds ") +
                  c.now + ", not the 1 notebook, 1 context, 5 notes, 3 tasks you confirmed. " +
                  "Nothing was staged.");
    expect_nothing_staged();

    // Confirmed as it is now, it is staged.
    const WorkspaceCounts now = read_workspace_file_info(file, live()).counts;
    EXPECT_EQ(counts_of(stage(file, now).counts), c.counted);
    {
      auto copy = Connection::open(staged(), OpenMode::read_only);
      EXPECT_EQ(scalar(copy, "SELECT COUNT(*) FROM projects"), c.projects);
    }
    fs::remove(staged());
    fs::remove(data_folder() / "last-import.json");
    fs::remove_all(data_folder() / "backups");
  }
}

// Copies the pages that the log of the database at `path` holds into the file itself, from the
// second page up to the middle of the file, as a checkpoint does page by page before it is
// done: what the file and its log hold together stays the same.
void fold_half_of_the_log(const fs::path& path, const fs::path& scratch) {
  {
    auto reader = Connection::open(path, OpenMode::read_only);
    auto image = Connection::open(scratch, OpenMode::read_write_create);
    sqlite3_backup* backup = sqlite3_backup_init(image.handle(), "main", reader.handle(), "main");
    ASSERT_NE(backup, nullptr);
    ASSERT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
    ASSERT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
  }
  const std::string pages = file_bytes(scratch);
  const std::size_t half = std::min(pages.size(), fs::file_size(path)) / 4096 / 2;
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(4096);
  out.write(pages.data() + 4096, static_cast<std::streamsize>((half - 1) * 4096));
}

// The picked file is in write-ahead-log mode and nobody holds it when it is looked at. Right
// after the look has counted, another program rewrites every long description and, still
// holding the file, is halfway through folding its log into it when the copy is made.
TEST_F(StagedCopyTest, AFileWrittenBetweenTheLookAndTheCopyIsStagedWhole) {
  const fs::path file = exported_with_tasks("written.db", 200, 8000);
  {
    auto db = Connection::open(file, OpenMode::read_write);
    db.execute("PRAGMA journal_mode = WAL");
  }
  ASSERT_EQ(names_in(dir_.path()), (std::vector<std::string>{"home", "written.db"}));
  const WorkspaceCounts confirmed = read_workspace_file_info(file, live()).counts;

  std::optional<HeldWriter> writer;
  int calls = 0;
  const LiveDatabase looked_then_written = [&](const std::function<void(Connection&)>& work) {
    live()(work);
    // The look's second question to the live workspace comes once it has counted the file.
    if (++calls != 2) return;
    writer.emplace(file, "UPDATE session_context_tasks SET description = hex(randomblob(1500))");
    fold_half_of_the_log(file, dir_ / "scratch.db");
  };
  const WorkspaceStageResult result = stage_workspace_import(file, looked_then_written, confirmed);
  ASSERT_TRUE(writer.has_value());
  EXPECT_EQ(counts_of(result.counts), counts_of(confirmed));

  auto copy = Connection::open(staged(), OpenMode::read_only);
  EXPECT_EQ(scalar(copy, "PRAGMA integrity_check"), "ok");
  // The copy holds the file of one moment: as the look read it, or as its writer left it
  // (which one depends on whether the look could read under the writer's locks), never pages
  // of both.
  const std::string rewritten = scalar(
      copy, "SELECT COUNT(*) FROM session_context_tasks WHERE length(description) = 3000");
  EXPECT_TRUE(rewritten == "0" || rewritten == "201") << rewritten;
}

// Another program keeps rewriting long task descriptions in the picked file, opening and
// closing it each round, while it is staged again and again: every staged copy is whole, and a
// round that is refused, because the writer changed the file under every copy the look took,
// leaves the staged file of an earlier round as it was.
TEST_F(StagedCopyTest, AFileBeingWrittenIsStagedWholeOrNotAtAll) {
  const fs::path file = exported_with_tasks("busy.db", 700, 8000);
  const WorkspaceCounts confirmed = read_workspace_file_info(file, live()).counts;
  BusyWriter writer(
      file,
      "UPDATE session_context_tasks SET description = hex(randomblob(CASE WHEN random() % 2 = 0 "
      "THEN 4000 ELSE 1500 END)) WHERE id IN (SELECT id FROM session_context_tasks "
      "ORDER BY random() LIMIT 150)");
  // Which file holds the staged name: a staging that succeeds renames a new one into place.
  const auto staged_identity = [this]() -> std::optional<std::pair<dev_t, ino_t>> {
    struct stat status {};
    if (::stat(staged().c_str(), &status) != 0) return std::nullopt;
    return std::pair{status.st_dev, status.st_ino};
  };
  int staged_whole = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto before = staged_identity();
    const std::string earlier = before ? file_bytes(staged()) : "";
    try {
      stage(file, confirmed);
    } catch (const TransferError& e) {
      // Refusing because the writer never let go is sound; any other refusal of a sound file,
      // or a staging that is not whole, is not.
      EXPECT_THAT(e.what(), HasSubstr(" changed while it was read, 5 times over: its writer is "
                                      "busy; try again"));
      EXPECT_EQ(staged_identity(), before);
      if (before) {
        EXPECT_EQ(file_bytes(staged()), earlier);
      }
      continue;
    }
    ASSERT_TRUE(staged_identity().has_value());
    EXPECT_NE(staged_identity(), before);
    auto copy = Connection::open(staged(), OpenMode::read_only);
    EXPECT_EQ(scalar(copy, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(scalar(copy, "SELECT COUNT(*) FROM session_context_tasks"), "701");
    ++staged_whole;
  }
  writer.stop();
  EXPECT_GT(staged_whole, 0);
}

// Writes stop at a size that the live workspace's backup fits in and the picked file does not,
// as on a disk that is full: three stagings in a row leave nothing of theirs behind.
TEST_F(StagedCopyTest, AFailedStagingLeavesNoPartialCopyNoJournalAndNoBackup) {
  const fs::path file = exported_with_tasks("large.db", 600, 4000);
  const WorkspaceCounts confirmed = read_workspace_file_info(file, live()).counts;
  const std::uintmax_t limit = 2 * 1024 * 1024;
  ASSERT_LT(fs::file_size(live_path()) * 2, limit);
  ASSERT_GT(fs::file_size(file), limit);
  const auto before = names_in(data_folder());
  {
    FileSizeLimit full_disk(limit);
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_THAT(transfer_error([&] { stage(file, confirmed); }),
                  StartsWith("Failed to stage workspace: "));
    }
  }
  expect_nothing_staged();
  EXPECT_EQ(names_in(data_folder()), before);
}

// A failure after the backup was taken (a folder where the earlier staging would be) takes
// that backup away again, and the copy with it.
TEST_F(StagedCopyTest, AFailureAfterTheBackupLeavesNeitherBackupNorCopy) {
  const fs::path file = dir_ / "picked.db";
  write_workspace_snapshot(live(), file, false);
  const WorkspaceCounts confirmed = read_workspace_file_info(file, live()).counts;
  fs::create_directories(staged() / "inner");
  ensure_backups_dir();
  const auto before = names_in(data_folder());

  EXPECT_THAT(transfer_error([&] { stage(file, confirmed); }),
              StartsWith("Failed to clear previous staged import: "));
  EXPECT_EQ(names_in(data_folder() / "backups"), std::vector<std::string>{});
  EXPECT_EQ(names_in(data_folder()), before);
  EXPECT_TRUE(fs::exists(staged() / "inner"));
}

}  // namespace
}  // namespace tamsork_db::testing
