// The data folder, workspace backups and their listing, the staged import and its report.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tamsork_db/workspace_transfer.hpp"
#include "test_support.hpp"
#include "workspace_test_support.hpp"

namespace tamsork_db::testing {
namespace {

namespace fs = std::filesystem;
using namespace workspace;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

void set_mtime(const fs::path& path, long seconds) {
  // The first entry is the access time, the second the modification time. lutimes changes a
  // symbolic link itself, which lets the listing test date a link whose target does not exist.
  const timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::lutimes(path.c_str(), times), 0);
}

// True when `copy` holds the pages of `original` and nothing else: the same bytes but for the
// counters that a copy made through SQLite's backup stamps anew in the file's header (the
// change counter, the schema cookie and the version that wrote it).
bool page_for_page_copy(const fs::path& copy, const fs::path& original) {
  std::string a = file_bytes(copy);
  std::string b = file_bytes(original);
  // The SQLite header is 100 bytes long, and the last range blanked below covers bytes 92 to 99,
  // so a shorter file has to be turned away before the replacements.
  if (a.size() != b.size() || a.size() < 100) return false;
  for (auto [offset, length] : {std::pair{24, 4}, {40, 4}, {92, 8}}) {
    a.replace(offset, length, length, '\0');
    b.replace(offset, length, length, '\0');
  }
  return a == b;
}

// Keeps only the permission bits. A path that cannot be read gives 0, so a comparison with 0600
// also fails when the file is missing.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST(AppHomeDirTest, HomeThenProfileThenNothing) {
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> profile;
    std::optional<std::string> expected;  // nothing: no home directory
  };
  // HOME wins whenever it is set and readable as text. An empty value still counts and gives the
  // relative path ".tamsork", while the lone byte 0xff is not valid UTF-8 and falls through to
  // USERPROFILE.
  const Case cases[] = {
      {"/h", "/p", "/h/.tamsork"},
      {std::nullopt, "/p", "/p/.tamsork"},
      {"", "/p", ".tamsork"},  // an empty HOME is used as it is
      {std::string("\xff"), "/p", "/p/.tamsork"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv profile("USERPROFILE", c.profile);
    if (c.expected) {
      EXPECT_EQ(app_home_dir(), fs::path(*c.expected));
    } else {
      EXPECT_EQ(transfer_error([] { app_home_dir(); }), "Could not determine home directory");
      // Listing and taking the report both need the data folder, so they fail with the same
      // message as the lookup itself instead of answering with an empty result.
      EXPECT_EQ(transfer_error([] { list_workspace_backups(); }),
                "Could not determine home directory");
      EXPECT_EQ(transfer_error([] { take_last_import_report(); }),
                "Could not determine home directory");
    }
  }
}

using BackupTest = WorkspaceTest;

TEST_F(BackupTest, BackupIsAFullPrivateCopyUnderTheStampedName) {
  const std::string path = backup_workspace_db(live());
  EXPECT_THAT(path, MatchesRegex(".*/\\.tamsork/backups/tamsork-[0-9]{8}-[0-9]{6}\\.db"));
  EXPECT_EQ(fs::path(path).parent_path(), data_folder() / "backups");
  EXPECT_EQ(mode_of(path), 0600u);

  auto copy = Connection::open(path, OpenMode::read_only);
  // The copy holds the API key and the install id as they are in the live database, which is why
  // the mode checked above must shut out other users.
  EXPECT_EQ(scalar(copy, "SELECT api_key FROM agent_api_keys"), kSecretKey);
  EXPECT_EQ(scalar(copy, "SELECT install_id FROM user_profile"), "install-123");
  EXPECT_EQ(scalar(copy, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'workspace_meta'"), "0");
  EXPECT_EQ(scalar(copy, "SELECT COUNT(*) FROM project_notes"), "3");

  // Within one second, the later backup replaces the earlier; nothing half-written is left.
  live_connection().execute("DELETE FROM project_notes WHERE id = 'g1'");
  const std::string again = backup_workspace_db(live());
  // The name is stamped to the second, so the two calls share a path only when no second boundary
  // falls between them. Otherwise both files exist and there is no replacement to check.
  if (again == path) {
    auto later = Connection::open(again, OpenMode::read_only);
    EXPECT_EQ(scalar(later, "SELECT COUNT(*) FROM project_notes"), "2");
  }
  // An extension other than .db here would be a partial file or an SQLite journal left behind by
  // one of the backups.
  for (const auto& entry : fs::directory_iterator(data_folder() / "backups")) {
    EXPECT_EQ(entry.path().extension(), ".db") << entry.path();
  }
}

TEST_F(BackupTest, DataFolderWithAQuoteInItsPath) {
  // An apostrophe ends an SQL string literal, so this path would break a backup that put the file
  // name into a statement unescaped.
  const fs::path home = dir_ / "O'Neil's home";
  ScopedEnv env("HOME", home.string());
  const std::string path = backup_workspace_db(live());
  EXPECT_EQ(fs::path(path).parent_path(), home / ".tamsork" / "backups");
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(BackupTest, ListingShowsDbFilesNewestFirst) {
  const fs::path backups = data_folder() / "backups";
  EXPECT_TRUE(list_workspace_backups().empty());  // the folder is made on the way
  ASSERT_TRUE(fs::is_directory(backups));

  // The time is set after the stream, a temporary, has been closed at the end of its statement; a
  // later write would replace it with the current time.
  auto write = [&](const std::string& name, const std::string& content, long mtime) {
    std::ofstream(backups / name) << content;
    set_mtime(backups / name, mtime);
  };
  write("tamsork-20240101-000000.db", "older", 1'700'000'000);
  write("pre-migrate-6000-to-7000-20240102-000000.db", "pre", 1'700'000'100);
  write("same-time-a.db", "a", 1'600'000'000);
  // The four entries that must be left out get the newest time, so one let in by mistake would
  // show up at the front. The name ".db" has no extension for std::filesystem, because its only
  // dot is the leading one.
  write("notes.txt", "text", 1'800'000'000);
  write("upper.DB", "upper", 1'800'000'000);
  write("x.db-journal", "journal", 1'800'000'000);
  write(".db", "dot", 1'800'000'000);
  fs::create_symlink("nowhere", backups / "dangling.db");  // described, never followed
  // The oldest time of all puts the link last, at index 3, where its size is checked below.
  set_mtime(backups / "dangling.db", 1'500'000'000);

  const auto entries = list_workspace_backups();
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(fs::path(entry.path).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"pre-migrate-6000-to-7000-20240102-000000.db",
                                             "tamsork-20240101-000000.db", "same-time-a.db",
                                             "dangling.db"}));
  EXPECT_EQ(entries[0].bytes, 3u);
  // File times are in seconds and created_at is in milliseconds: 1,700,000,100 becomes
  // 1,700,000,100,000. The 3 bytes above are the content "pre".
  EXPECT_EQ(entries[0].created_at, 1'700'000'100'000);
  EXPECT_EQ(entries[0].path, (backups / names[0]).string());
  // A symbolic link's size is the length of its target text, and "nowhere" has 7 characters.
  EXPECT_EQ(entries[3].bytes, 7u);  // the link's own size

  const JsonObject json = serialize_backup_list(entries);
  EXPECT_EQ(json[1].dump(), R"({"path":")" + (backups / names[1]).string() +
                                R"(","bytes":5,"createdAt":1700000000000})");
}

// With equal times the sort has nothing to go by and must leave entries in the order the directory
// gave them. The expected order is therefore read from the folder itself, which does not change
// between the two listings.
TEST_F(BackupTest, EqualTimesKeepTheListingOrder) {
  const fs::path backups = ensure_backups_dir();
  for (const char* name : {"b.db", "a.db", "c.db", "d.db"}) {
    std::ofstream(backups / name) << name;
    set_mtime(backups / name, 1'650'000'000);
  }
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(backups)) {
    listed.push_back(entry.path().filename().string());
  }
  std::vector<std::string> names;
  for (const auto& entry : list_workspace_backups()) {
    names.push_back(fs::path(entry.path).filename().string());
  }
  EXPECT_EQ(names, listed);
}

TEST_F(BackupTest, AFailedBackupLeavesNoBackupsFolderItMade) {
  const fs::path backups = data_folder() / "backups";
  // Throws without ever calling the work it is given, so the backup fails at its first use of the
  // database.
  const LiveDatabase failing = [](const std::function<void(Connection&)>&) {
    throw Error(ErrorKind::execution, "disk I/O error", SQLITE_IOERR_WRITE);
  };
  // The folder must be missing at this point, or the check after the failure could not tell a
  // folder the backup made from one that was already there.
  ASSERT_FALSE(fs::exists(backups));
  EXPECT_EQ(transfer_error([&] { backup_workspace_db(failing); }),
            "Failed to back up workspace: disk I/O error");
  EXPECT_FALSE(fs::exists(backups));

  // A folder that was there before stays, with what it held.
  fs::create_directories(backups);
  EXPECT_EQ(transfer_error([&] { backup_workspace_db(failing); }),
            "Failed to back up workspace: disk I/O error");
  EXPECT_TRUE(fs::is_directory(backups));
  EXPECT_TRUE(fs::is_empty(backups));
}

// ---- Staged import ----

using StageTest = WorkspaceTest;

TEST_F(StageTest, StagingCopiesTheFileBacksUpAndWritesTheReport) {
  // A second workspace, exported, is what gets staged.
  TempDir other_dir;
  auto other = init_database_at(other_dir / "tamsork.db");
  other.execute(
      "INSERT INTO projects (id, name, path, created_at, updated_at) VALUES "
      "('o1', 'Other', '/x', 1, 1), ('o2', 'Second', '/y', 1, 1)");
  const fs::path file = other_dir / "export.db";
  write_workspace_snapshot(live_database(other), file, false);

  // Taken before the staging as a lower bound for importedAt; the comparison below allows one
  // millisecond of slack.
  const auto before = std::chrono::system_clock::now();
  const WorkspaceStageResult result =
      stage_workspace_import(file, live(), read_workspace_file_info(file, live()).counts);
  const fs::path staged = data_folder() / "pending-import.db";

  EXPECT_EQ(result.counts.projects, 2);
  EXPECT_THAT(result.backup_path, MatchesRegex(".*/backups/tamsork-[0-9-]+\\.db"));
  EXPECT_TRUE(fs::is_regular_file(result.backup_path));
  // A plain byte comparison would not do, since the staged file may differ from its source in the
  // header counters that the helper blanks.
  EXPECT_TRUE(page_for_page_copy(staged, file));
  EXPECT_EQ(mode_of(staged), 0600u);

  const std::string report = file_bytes(data_folder() / "last-import.json");
  const auto parsed = parse_import_report(report);
  ASSERT_TRUE(parsed.has_value());
  // Parsing the report and writing it again must give the same bytes, which pins down the key
  // order and the lack of spaces as well as the values.
  EXPECT_EQ(report, import_report_text(*parsed));
  EXPECT_EQ(report, R"({"importedAt":)" + std::to_string(parsed->imported_at) +
                        R"(,"backupPath":")" + result.backup_path + R"("})");
  EXPECT_GE(
      parsed->imported_at,
      std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count() - 1);
  EXPECT_EQ(serialize_stage_result(result).dump(),
            R"({"backupPath":")" + result.backup_path +
                R"(","counts":{"projects":2,"contexts":0,"notes":0,"tasks":0}})");

  // Staging again replaces the staged file and the report.
  const fs::path backup_copy = dir_ / "a-backup.db";
  // The first backup is copied out of the backups folder before it is staged. The second staging
  // makes a backup of its own, which within the same second would take the same name and replace
  // the source.
  fs::copy_file(result.backup_path, backup_copy);
  const auto second = stage_workspace_import(
      backup_copy, live(), read_workspace_file_info(backup_copy, live()).counts);
  EXPECT_TRUE(page_for_page_copy(staged, backup_copy));
  // The backup was made from the live workspace, which has one project, not from the exported file
  // with two.
  EXPECT_EQ(second.counts.projects, 1);
  EXPECT_EQ(take_last_import_report()->backup_path, second.backup_path);
}

TEST_F(StageTest, RefusedFilesStageNothingAndTakeNoBackup) {
  const fs::path backups = data_folder() / "backups";
  std::ofstream(dir_ / "text.db") << "not a database at all, but long enough for a header";
  struct Case {
    fs::path path;
    std::string error_start;
  };
  // An empty prefix matches every message, so for the text file only the refusal and its lack of
  // traces are checked.
  const Case cases[] = {
      {dir_ / "missing.db", "File not found: "},
      {dir_ / "text.db", ""},  // whichever step the SQL layer reports
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string error =
        transfer_error([&] { stage_workspace_import(c.path, live(), WorkspaceCounts{}); });
    EXPECT_THAT(error, StartsWith(c.error_start));
    EXPECT_FALSE(fs::exists(data_folder() / "pending-import.db"));
    EXPECT_FALSE(fs::exists(data_folder() / "last-import.json"));
    // Either state is fine: no backups folder at all, or one that holds nothing.
    EXPECT_TRUE(!fs::exists(backups) || fs::is_empty(backups));
  }
}

TEST_F(StageTest, TheStagedFileItselfIsRefusedBeforeAnythingIsRemoved) {
  const fs::path file = dir_ / "export.db";
  write_workspace_snapshot(live(), file, false);
  const WorkspaceCounts confirmed = read_workspace_file_info(file, live()).counts;
  stage_workspace_import(file, live(), confirmed);
  const fs::path staged = data_folder() / "pending-import.db";
  // Contents and backup count are recorded after the first staging, so the refusals below can be
  // shown to have changed neither.
  const std::string staged_bytes = file_bytes(staged);
  const auto backups_before = list_workspace_backups().size();
  fs::create_symlink(staged, dir_ / "link-to-staged.db");

  for (const fs::path& source :
       {staged, data_folder() / "." / "pending-import.db", dir_ / "link-to-staged.db"}) {
    SCOPED_TRACE(source);
    // All three spellings lead to one file: the path itself, the path with a "." step, and a link
    // to it. Comparing path text would catch only the first, and replacing the staged file with
    // itself as the source would put the only copy at risk.
    EXPECT_EQ(transfer_error([&] { stage_workspace_import(source, live(), confirmed); }),
              "Cannot stage the pending import itself: " + source.string());
  }
  EXPECT_EQ(file_bytes(staged), staged_bytes);
  EXPECT_EQ(list_workspace_backups().size(), backups_before);
}

TEST_F(StageTest, ReportIsHandedOverOnce) {
  const fs::path report = data_folder() / "last-import.json";
  EXPECT_EQ(take_last_import_report(), std::nullopt);

  // The keys are in another order than the writer uses and "extra" is unknown; neither stops the
  // report from being read.
  std::ofstream(report) << R"({"backupPath":"/b/x.db","extra":[1],"importedAt":1700000000123})";
  EXPECT_EQ(take_last_import_report(), (WorkspaceImportReport{1'700'000'000'123, "/b/x.db"}));
  EXPECT_FALSE(fs::exists(report));
  EXPECT_EQ(take_last_import_report(), std::nullopt);

  // Content that is not a report: nothing, and the file is gone all the same.
  for (const char* text :
       {"not json", R"({"importedAt":1})", R"({"importedAt":1.5,"backupPath":"x"})",
        R"({"importedAt":1,"backupPath":7})",
        R"({"importedAt":1,"backupPath":"a","backupPath":"b"})",
        R"({"importedAt":1,"backupPath":"a"} trailing)", "[1,2]"}) {
    SCOPED_TRACE(text);
    // The file is written anew in each round, because taking the report removes it even when its
    // content is refused. The cases cover a missing key, a fractional time, a wrong type, a
    // repeated key, trailing text and a value that is not an object.
    std::ofstream(report) << text;
    EXPECT_EQ(take_last_import_report(), std::nullopt);
    EXPECT_FALSE(fs::exists(report));
  }
  // White space around the object and a negative time are both accepted.
  EXPECT_EQ(parse_import_report(" {\"importedAt\":-5,\"backupPath\":\"p\"}\n "),
            (WorkspaceImportReport{-5, "p"}));

  // What the start adds: all three keys, as text, or the report cannot be read.
  WorkspaceImportReport dealt_with{9, "/b/y.db", std::string(kImportSetAside), "it is not a file",
                                   "/d/pending-import.db.not-a-workspace-1"};
  EXPECT_EQ(import_report_text(dealt_with),
            R"({"importedAt":9,"backupPath":"/b/y.db","outcome":"setAside",)"
            R"("detail":"it is not a file","file":"/d/pending-import.db.not-a-workspace-1"})");
  // Reading back the written text must restore all five fields, and the JSON object must print
  // exactly as that text does.
  EXPECT_EQ(parse_import_report(import_report_text(dealt_with)), dealt_with);
  EXPECT_EQ(serialize_import_report(dealt_with).dump(), import_report_text(dealt_with));
  for (const char* text :
       {R"({"importedAt":1,"backupPath":"a","outcome":"applied"})",
        R"({"importedAt":1,"backupPath":"a","outcome":1,"detail":"","file":""})"}) {
    SCOPED_TRACE(text);
    // An outcome without its detail and file, or one that is a number, makes the whole report
    // unreadable; it is not reduced to the two basic keys.
    EXPECT_EQ(parse_import_report(text), std::nullopt);
  }

  // Bytes that are not UTF-8 cannot be read: an error on every call, and the file stays.
  std::ofstream(report) << "{\"importedAt\":1,\"backupPath\":\"\xff\"}";
  // The second round shows that the first failure did not use the report up.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(transfer_error([] { take_last_import_report(); }),
              "Failed to read report: stream did not contain valid UTF-8");
    EXPECT_TRUE(fs::exists(report));
  }
}

TEST_F(StageTest, ReportWithTheStagingStillPendingLeavesTheStagedFile) {
  const fs::path file = dir_ / "export.db";
  write_workspace_snapshot(live(), file, false);
  stage_workspace_import(file, live(), read_workspace_file_info(file, live()).counts);
  // Taking the report removes only last-import.json; the staged database stays in place to be
  // applied.
  EXPECT_TRUE(take_last_import_report().has_value());
  EXPECT_TRUE(fs::exists(data_folder() / "pending-import.db"));
  EXPECT_EQ(serialize_import_report(std::nullopt).dump(), "null");
  // A report without an outcome leaves out all three extra keys instead of writing them as null or
  // empty.
  EXPECT_EQ(serialize_import_report(WorkspaceImportReport{3, "p"}).dump(),
            R"({"importedAt":3,"backupPath":"p"})");
}

// A staging that fails after its backup removes the backup, and the backups folder it made.
TEST_F(StageTest, AStagingThatFailsAfterItsBackupLeavesNoBackupsFolder) {
  const fs::path file = dir_ / "export.db";
  write_workspace_snapshot(live(), file, false);
  // A directory that is not empty stands where the staged file belongs, so clearing that name
  // fails with error 21, and it does so after the backup has been made.
  fs::create_directories(data_folder() / "pending-import.db" / "inner");
  EXPECT_EQ(transfer_error([&] {
              stage_workspace_import(file, live(), read_workspace_file_info(file, live()).counts);
            }),
            "Failed to clear previous staged import: Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(data_folder() / "backups"));
  EXPECT_TRUE(fs::exists(data_folder() / "pending-import.db" / "inner"));
}

// The names in `folder` of partial files and what SQLite made beside them.
std::vector<std::string> partials_in(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& name : names_in(folder)) {
    // The search looks anywhere in the name, so a file such as "x.partial-journal" counts too.
    if (name.find(".partial") != std::string::npos) found.push_back(name);
  }
  return found;
}

// A staging killed with SIGKILL while it backs up (its copy made, its backup begun) leaves its
// partial files; the next staging sweeps them, and leaves a live run's.
TEST_F(StageTest, AKilledStagingsLeftoversAreSweptByTheNext) {
  const fs::path file = dir_ / "export.db";
  write_workspace_snapshot(live(), file, false);
  const WorkspaceCounts confirmed = read_workspace_file_info(file, live()).counts;
  const fs::path backups = data_folder() / "backups";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    try {
      // The child opens its own connection, because an SQLite connection must not be carried
      // across a fork.
      auto own = Connection::open(live_path(), OpenMode::read_write);
      const LiveDatabase plain = live_database(own);
      // At the backup's statement the run says so and waits to be killed.
      const LiveDatabase stalling = [&](const std::function<void(Connection&)>& work) {
        // Uses of the database before the backup has a partial file go straight through. The first
        // one that finds such a file reports to the parent and stops there, so the kill lands at a
        // known point.
        if (!partials_in(backups).empty()) {
          (void)!::write(ready[1], "k", 1);
          for (;;) ::pause();
        }
        plain(work);
      };
      stage_workspace_import(file, stalling, confirmed);
    } catch (...) {
    }
    ::_exit(1);
  }
  ASSERT_GT(child, 0);
  ::close(ready[1]);
  char signal_byte = 0;
  // If the child ends without writing, the read returns 0 instead of blocking, because the parent
  // has already closed its own copy of the write end.
  const bool stalled = ::read(ready[0], &signal_byte, 1) == 1;
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  // Waiting for the child makes sure it is gone, and its file locks with it, before the next
  // staging looks at its leftovers. The stall is asserted only afterwards, so a failure leaves no
  // process behind.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  ASSERT_TRUE(stalled) << "the staging ended before its backup";
  ASSERT_EQ(partials_in(data_folder()).size(), 1u);
  ASSERT_EQ(partials_in(backups).size(), 1u);
  EXPECT_FALSE(fs::exists(data_folder() / "pending-import.db"));

  // A live run holds its partial file's lock.
  const std::string live_run = ".pending-import.db." + std::to_string(::getpid()) + "-99.partial";
  std::ofstream(data_folder() / live_run) << "being written";
  const int held = ::open((data_folder() / live_run).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file, not to the process, so the staging below is kept out by
  // it even though it runs in this same process and opens the file again.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  stage_workspace_import(file, live(), confirmed);
  ::close(held);
  EXPECT_EQ(partials_in(data_folder()), std::vector<std::string>{live_run});
  EXPECT_TRUE(partials_in(backups).empty());
  EXPECT_TRUE(fs::is_regular_file(data_folder() / "pending-import.db"));
}

// The new staged file takes the staged name by one rename over the earlier: there is never a
// moment without a staged import.
TEST_F(StageTest, TheNewStagedFileReplacesTheEarlierByOneRename) {
  const fs::path file = dir_ / "export.db";
  write_workspace_snapshot(live(), file, false);
  const WorkspaceCounts confirmed = read_workspace_file_info(file, live()).counts;
  stage_workspace_import(file, live(), confirmed);

  // Non-blocking, so that the read loop below ends once the queue is empty instead of waiting for
  // more events.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch starts after the first staging, so that its rename into place is not counted.
  ASSERT_GE(::inotify_add_watch(watch, data_folder().c_str(), IN_DELETE | IN_MOVED_TO), 0);
  stage_workspace_import(file, live(), confirmed);
  std::vector<std::string> events;
  alignas(inotify_event) char buffer[16 * 1024];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string name = event->len > 0 ? event->name : "";
      if (name == "pending-import.db") {
        events.push_back((event->mask & IN_DELETE) ? "removed" : "renamed in");
      }
      // Events vary in length: a fixed header followed by len bytes of padded name. Stepping by
      // the header size alone would land inside the name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  // Removing the old file before the rename would give two entries, "removed" and then "renamed
  // in".
  EXPECT_EQ(events, std::vector<std::string>{"renamed in"});
}

// A copy stopped by the file size limit (SIGXFSZ ignored, as a shell's `ulimit -f` with the
// signal trapped) is told as such, not as SQLite's "disk I/O error".
TEST_F(StageTest, AFileLargerThanTheSystemAllowsIsToldSo) {
  // Random bytes as hex give 200 titles of 2,000 characters, about 400,000 in all, so the export
  // passes the 256 KiB asserted below and is more than twice the child's limit.
  live_connection().execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
      "INSERT INTO project_notes (id, project_id, title, created_at, updated_at) "
      "SELECT 'big' || i, 'p1', hex(randomblob(1000)), 1, 1 FROM n");
  const fs::path file = dir_ / "export.db";
  write_workspace_snapshot(live(), file, false);
  const WorkspaceCounts confirmed = read_workspace_file_info(file, live()).counts;
  ASSERT_GT(fs::file_size(file), 256u * 1024);
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(answer[0]);
    std::string text = "no error";
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process, and an unprivileged process cannot raise a lowered
    // hard limit again, so it is set only in the child.
    const rlimit limit{128 * 1024, 128 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) text = "setrlimit failed";
    try {
      auto own = Connection::open(live_path(), OpenMode::read_write);
      stage_workspace_import(file, live_database(own), confirmed);
    } catch (const std::exception& e) {
      text = e.what();
    }
    (void)!::write(answer[1], text.data(), text.size());
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ::close(answer[1]);
  std::string text;
  char buffer[512];
  // Reads until the child exits and the last write end closes. A staging that succeeded would send
  // "no error" and fail the comparison.
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(answer[0]);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(text,
            "Failed to stage workspace: the file is larger than this system allows (os "
            "error 27)");
  EXPECT_FALSE(fs::exists(data_folder() / "pending-import.db"));
  EXPECT_TRUE(partials_in(data_folder()).empty());
}

// Two stagings at once: the later confirmation is the one staged even when the earlier finishes
// last, and the earlier is told; the later one's backup stays.
TEST_F(StageTest, TheLaterConfirmationWinsTwoStagingsAtOnce) {
  TempDir other_dir;
  auto other = init_database_at(other_dir / "tamsork.db");
  other.execute(
      "INSERT INTO projects (id, name, path, created_at, updated_at) "
      "VALUES ('o1', 'Other', '/x', 1, 1)");
  const fs::path later_file = other_dir / "later.db";
  write_workspace_snapshot(live_database(other), later_file, false);
  const fs::path earlier_file = dir_ / "earlier.db";
  write_workspace_snapshot(live(), earlier_file, false);
  const WorkspaceCounts earlier_counts = read_workspace_file_info(earlier_file, live()).counts;
  const WorkspaceCounts later_counts = read_workspace_file_info(later_file, live()).counts;

  // The earlier staging, confirmed first, waits at its look until the later one is done.
  std::promise<void> at_look;
  // The two promises fix the order without sleeping: the main thread starts its staging once the
  // earlier one is waiting, and the earlier one goes on once the later one has finished.
  std::promise<void> later_done;
  std::shared_future<void> later_done_seen = later_done.get_future().share();
  std::string earlier_answer;
  std::thread earlier([&] {
    try {
      auto own = Connection::open(live_path(), OpenMode::read_write);
      const LiveDatabase plain = live_database(own);
      // Only the first use of the database waits. Later uses pass straight through, since setting
      // the promise a second time would throw.
      bool waited = false;
      const LiveDatabase stalling = [&](const std::function<void(Connection&)>& work) {
        if (!waited) {
          waited = true;
          at_look.set_value();
          later_done_seen.wait();
        }
        plain(work);
      };
      stage_workspace_import(earlier_file, stalling, earlier_counts);
      earlier_answer = "staged";
    } catch (const std::exception& e) {
      earlier_answer = e.what();
    }
  });
  at_look.get_future().wait();
  std::string later_answer = "staged";
  WorkspaceStageResult later;
  // An exception is kept as text so that the promise is still set and the thread joined; leaving
  // with the thread unjoined would end the whole test program.
  try {
    later = stage_workspace_import(later_file, live(), later_counts);
  } catch (const std::exception& e) {
    later_answer = e.what();
  }
  later_done.set_value();
  // The join also makes earlier_answer readable here, since the other thread writes it without a
  // lock.
  earlier.join();

  EXPECT_EQ(later_answer, "staged");
  EXPECT_EQ(earlier_answer,
            "Another import, confirmed after this one, was staged while this one was being "
            "prepared; that one will be applied, and this one was not staged.");
  auto staged = Connection::open(data_folder() / "pending-import.db", OpenMode::read_only);
  // Only the later file holds project o1, so this tells which of the two was staged.
  EXPECT_EQ(scalar(staged, "SELECT group_concat(id) FROM projects"), "o1");
  const auto report = parse_import_report(file_bytes(data_folder() / "last-import.json"));
  ASSERT_TRUE(report.has_value());
  // The report must name the later staging's backup; the earlier one, though it finished last,
  // must not have overwritten it.
  EXPECT_EQ(report->backup_path, later.backup_path);
  EXPECT_TRUE(fs::is_regular_file(later.backup_path));
  EXPECT_TRUE(partials_in(data_folder()).empty());
}

}  // namespace
}  // namespace tamsork_db::testing
