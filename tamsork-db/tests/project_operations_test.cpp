/*
 * Checks how notebooks are listed and pinned, how registry JSON is parsed into entries, and how a
 * legacy registry in the home folder is imported into the projects table. The parser tests hand
 * text straight to read_project_entries, while the import tests write a file, run
 * migrate_legacy_project_registry and then inspect the result, the table and the backup. Together
 * they fix the order of an import: find the home folder, copy the registry, decode and parse it,
 * then insert the entries in one transaction.
 */
#include "tamsork_db/project_operations.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "test_support.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::query;
using testing::scalar;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WorkspaceDb;

// The rows go in shuffled, so insertion order cannot pass for the sorted one. Being pinned
// outranks time: p-new, opened at 20, comes before u-new, opened at 30. The NULL time sorts behind
// 5, the oldest real one.
TEST(ListProjectsTest, PinnedFirstThenMostRecentlyOpenedWithNeverOpenedLast) {
  WorkspaceDb w;
  w.db().execute(
      "INSERT INTO projects (id, name, path, created_at, updated_at, is_pinned, last_opened_at)"
      " VALUES ('u-never', 'n', '/n', 1, 1, 0, NULL), ('p-old', 'n', '/n', 1, 1, 1, 10),"
      " ('u-new', 'n', '/n', 1, 1, 0, 30), ('p-new', 'n', '/n', 1, 1, 1, 20),"
      " ('u-old', 'n', '/n', 1, 1, 0, 5)");
  std::vector<std::string> ids;
  for (const Project& p : list_projects(w.db())) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"p-new", "p-old", "u-new", "u-old", "u-never"}));
}

TEST(SetProjectPinnedTest, SetsThePinAndTimeOnly) {
  WorkspaceDb w;
  w.add_notebook("nb");
  // The repeated true shows that storing the value a notebook already has is accepted and still
  // returns the row.
  for (bool pinned : {true, true, false}) {
    const Project stored = set_project_pinned(w.db(), "nb", pinned);
    EXPECT_EQ(stored.is_pinned, pinned);
    // Current times are near 1.7e12 in milliseconds but 1.7e9 in seconds, so this bound catches a
    // wrong unit as well as a time that was not refreshed.
    EXPECT_GT(stored.updated_at, 1'600'000'000'000);  // milliseconds
    EXPECT_EQ(stored.created_at, 1);
    EXPECT_EQ(scalar(w.db(), "SELECT is_pinned FROM projects"), pinned ? "1" : "0");
  }
  auto error = error_of([&] { set_project_pinned(w.db(), "missing", true); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Custom Error: Notebook not found");
}

TEST(ReadProjectEntriesTest, ReadsObjectsAndArraysAndIgnoresUnknownKeys) {
  const std::string text = R"([
    {"id": "1", "title": "One", "description": "", "path": "/one", "extra": {"deep": [1, {"x": null}]}},
    ["2", "Two \u00e9\ud83d\ude00", "d\n", "/two"]
  ])";
  const auto entries = read_project_entries(text);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (ProjectEntry{"1", "One", "", "/one"}));
  EXPECT_EQ(entries[1], (ProjectEntry{"2", "Two é😀", "d\n", "/two"}));
  EXPECT_TRUE(read_project_entries(" [ ] \n").empty());
}

// Lines count from 1 and columns give the characters read on the line, so input ending right after
// a newline is at column 0. A missing field is known only at the closing brace, here character 35.
// A fifth array element is refused at the comma announcing it, character 18.
TEST(ReadProjectEntriesTest, RefusalsNameTheProblemAndPlace) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 2"},
      {R"([{"id":"1","title":"t","path":"/p"}])",
       "missing field `description` at line 1 column 35"},
      {R"([{"id":"1","id":"2"}])", "duplicate field `id` at line 1 column 15"},
      {R"([{"id":1}])", "invalid type: integer `1`, expected a string at line 1 column 8"},
      {R"([{"id":null}])", "invalid type: null, expected a string at line 1 column 11"},
      {R"(["x"])", "invalid type: string \"x\", expected struct ProjectEntry at line 1 column 4"},
      {R"([["1","t","d"]])",
       "invalid length 3, expected struct ProjectEntry with 4 elements at line 1 column 14"},
      {R"([["1","t","d","p","q"]])", "trailing characters at line 1 column 18"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"([{"id":"1",}])", "trailing comma at line 1 column 12"},
      {R"([{"id" "1"}])", "expected `:` at line 1 column 8"},
      // Separators of lists and objects, the entries' own and those of skipped values.
      {R"([["1","t","d","p"] ["2"]])", "expected `,` or `]` at line 1 column 20"},
      {R"([["1","t","d","p"],])", "trailing comma at line 1 column 20"},
      {R"([["1","t","d",]])", "trailing comma at line 1 column 15"},
      {R"([["1" "t"]])", "expected `,` or `]` at line 1 column 7"},
      {R"([{"id":"1" "title":"t"}])", "expected `,` or `}` at line 1 column 12"},
      {R"([{"x":[1 2]}])", "expected `,` or `]` at line 1 column 10"},
      {R"([{"x":[1,]}])", "trailing comma at line 1 column 10"},
      {R"([{"x":{"a":1 "b":2}}])", "expected `,` or `}` at line 1 column 14"},
      {R"([{"x":{"a":1,}}])", "trailing comma at line 1 column 14"},
      {R"([{"x":[1,2)", "EOF while parsing a list at line 1 column 10"},
      {"[{\"x\":{\"a\":1\n", "EOF while parsing an object at line 2 column 0"},
  };
  for (const Case& c : cases) {
    try {
      read_project_entries(c.text);
      // Reached only if the text was accepted. ADD_FAILURE records that without leaving the loop,
      // so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const RegistryFormatError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
}

// A parser that recurses once per bracket without a limit would exhaust the stack here and kill
// the whole test program, so an ordinary exception is the required outcome, even inside the value
// of an unknown key.
TEST(ReadProjectEntriesTest, DeepNestingIsRefusedNotOverflowed) {
  const std::string text = "[{\"x\":" + std::string(100000, '[') + "}]";
  EXPECT_THROW(read_project_entries(text), RegistryFormatError);
}

// The second argument replaces the struct name in the message; the cases above, which omit it, get
// ProjectEntry.
TEST(ReadProjectEntriesTest, NamesTheRecordItWasAskedFor) {
  try {
    read_project_entries("[1]", "LegacyProjectEntry");
    ADD_FAILURE();
  } catch (const RegistryFormatError& e) {
    EXPECT_EQ(std::string(e.what()),
              "invalid type: integer `1`, expected struct LegacyProjectEntry at line 1 column 2");
  }
}

// A workspace database and a private home folder holding (or not) the legacy registry.
class LegacyImportTest : public ::testing::Test {
 protected:
  // HOME leads to the temporary folder and USERPROFILE is unset, so neither variable points at the
  // real home folder of the person running the tests.
  LegacyImportTest()
      : home_env_("HOME", home_.path().string()), profile_env_("USERPROFILE", std::nullopt) {}

  fs::path registry() const { return home_.path() / ".tamsork" / "projectRegistry.json"; }
  fs::path backup() const { return home_.path() / ".tamsork" / "projectRegistry.json.backup"; }
  // Binary mode keeps the bytes exactly as given, which the byte-for-byte backup comparisons need.
  // The unnamed stream closes at the end of its statement, so the text is on disk before an import
  // starts.
  void write_registry(const std::string& text) {
    fs::create_directories(registry().parent_path());
    std::ofstream(registry(), std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string, so tests about absence ask fs::exists
  // instead.
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string failure() {
    auto error = error_of([&] { migrate_legacy_project_registry(w_.db()); });
    return error ? error->what() : "no error";
  }

  // home_ must stay declared before home_env_, because members are initialised in declaration
  // order and the HOME value comes from home_.path(). Destruction runs in reverse, so the database
  // goes first and the folder last.
  TempDir home_;
  ScopedEnv home_env_;
  ScopedEnv profile_env_;
  WorkspaceDb w_;
};

// A missing registry is a normal outcome, not an error: the result equals a default one and its
// backup path serialises as null.
TEST_F(LegacyImportTest, NoRegistryDoesNothing) {
  const RegistryMigrationResult result = migrate_legacy_project_registry(w_.db());
  EXPECT_EQ(result, RegistryMigrationResult{});
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_EQ(serialize_registry_migration_result(result).dump(),
            R"({"projects_migrated":0,"errors":[],"backup_path":null})");
}

TEST_F(LegacyImportTest, NoHomeIsAFailure) {
  // The fixture has already unset USERPROFILE, so with HOME gone too there is nothing left to find
  // the folder by.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(failure(), "Custom Error: Could not find home directory");
}

// A known id is reported in errors but does not stop the import. The empty description of the
// first entry is stored as NULL, and its unknown key x is ignored.
TEST_F(LegacyImportTest, ImportsNewEntriesAndSkipsKnownOnes) {
  w_.add_notebook("known");
  const std::string text = R"([
    {"id": "1700000000123", "title": "Numbered", "description": "", "path": "/n", "x": 1},
    {"id": "known", "title": "K", "description": "d", "path": "/k"},
    {"id": "0b1d-uuid", "title": "Uuid", "description": "about", "path": "/u"}
  ])";
  write_registry(text);
  const RegistryMigrationResult first = migrate_legacy_project_registry(w_.db());
  EXPECT_EQ(first.projects_migrated, 2u);
  EXPECT_EQ(first.errors, std::vector<std::string>{"Project known already exists, skipping"});
  EXPECT_EQ(first.backup_path, backup().string());
  EXPECT_EQ(read(backup()), text);
  EXPECT_EQ(read(registry()), text);  // the registry itself is never touched

  EXPECT_EQ(query(w_.db(),
                  "SELECT id, name, path, description, notebook_root_name, tags, git_connected,"
                  " is_pinned, selected_repo_id FROM projects WHERE id != 'known' ORDER BY id"),
            (testing::Rows{"0b1d-uuid|Uuid|/u|about|.tamsork|NULL|0|0|NULL",
                           "1700000000123|Numbered|/n|NULL|.tamsork|NULL|0|0|NULL"}));
  // A numeric id is the creation time; every row of one run shares the run's time.
  EXPECT_EQ(scalar(w_.db(), "SELECT created_at FROM projects WHERE id = '1700000000123'"),
            "1700000000123");
  // Counting distinct values proves the shared time without knowing it: two rows stamped by
  // separate clock reads could give 2.
  EXPECT_EQ(scalar(w_.db(), "SELECT count(DISTINCT updated_at) FROM projects WHERE id != 'known'"),
            "1");
  EXPECT_EQ(scalar(w_.db(), "SELECT created_at = updated_at FROM projects WHERE id = '0b1d-uuid'"),
            "1");

  // The registry is still in place after an import, so a second run sees it all again. Each entry
  // is then skipped by id, in registry order rather than table order.
  const RegistryMigrationResult second = migrate_legacy_project_registry(w_.db());
  EXPECT_EQ(second.projects_migrated, 0u);
  EXPECT_EQ(second.errors,
            (std::vector<std::string>{"Project 1700000000123 already exists, skipping",
                                      "Project known already exists, skipping",
                                      "Project 0b1d-uuid already exists, skipping"}));
}

// An id that parses as a whole signed 64-bit number becomes created_at; otherwise the run's time
// is used, making created_at equal updated_at. So +42 gives 42 and -7 gives -7, while 12x has a
// stray letter, the twenty nines overflow and a lone + has no digits.
TEST_F(LegacyImportTest, CreationTimeFromSignedDecimalIdsOnly) {
  write_registry(R"([["+42","a","","/a"],["-7","b","","/b"],["12x","c","","/c"],)"
                 R"(["99999999999999999999","d","","/d"],["+","e","","/e"]])");
  EXPECT_EQ(migrate_legacy_project_registry(w_.db()).projects_migrated, 5u);
  const auto rows = query(w_.db(),
                          "SELECT id, created_at = updated_at, created_at FROM projects"
                          " ORDER BY id");
  ASSERT_EQ(rows.size(), 5u);
  // The run's time is not predictable, so the row's own tail after the four characters +|1| is
  // reused and only the id and the equality flag are really compared. The prefixes below serve the
  // same purpose.
  EXPECT_EQ(rows[0], "+|1|" + rows[0].substr(4));
  EXPECT_EQ(rows[1], "+42|0|42");
  EXPECT_EQ(rows[2], "-7|0|-7");
  EXPECT_EQ(rows[3].substr(0, 5), "12x|1");
  EXPECT_EQ(rows[4].substr(0, 23), "99999999999999999999|1|");
}

TEST_F(LegacyImportTest, EmptyArrayMakesABackupOnly) {
  write_registry("[]");
  const RegistryMigrationResult result = migrate_legacy_project_registry(w_.db());
  EXPECT_EQ(result.projects_migrated, 0u);
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(result.backup_path, backup().string());
  EXPECT_TRUE(fs::exists(backup()));
}

// The copy is made before the content is looked at, so a registry that cannot be decoded or parsed
// still leaves an exact backup. Invalid UTF-8 is a read failure, reported before any parsing.
TEST_F(LegacyImportTest, UnreadableRegistriesFailAfterTheBackup) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "Custom Error: Failed to parse registry: EOF while parsing a value at line 1 column 0"},
      {R"([{"id":"1","title":"t","path":"/p"}])",
       "Custom Error: Failed to parse registry: missing field `description` at line 1 column 35"},
      {"[\"\xff\"]", "Custom Error: Failed to read registry: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    // Without this a backup from the previous case could be mistaken for the current one.
    fs::remove(backup());
    write_registry(c.text);
    EXPECT_EQ(failure(), c.message);
    EXPECT_EQ(read(backup()), c.text);
  }
  EXPECT_EQ(scalar(w_.db(), "SELECT count(*) FROM projects"), "0");
}

TEST_F(LegacyImportTest, BackupFailureStopsBeforeAnyInsert) {
  // A folder where the registry should be cannot be copied.
  fs::create_directories(registry());
  const std::string message = failure();
  // rfind with position 0 can match only at the start, which makes it a prefix test; the system's
  // own wording after it is left open.
  EXPECT_EQ(message.rfind("Custom Error: Backup failed: ", 0), 0u) << message;
  EXPECT_NE(message.find("(os error "), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(LegacyImportTest, BackupKeepsThePermissionsAndReplacesAnOldOne) {
  write_registry("[]");
  ::chmod(registry().c_str(), 0640);
  // The old content is longer than the new two bytes, so a copy that failed to truncate would
  // leave its tail behind.
  std::ofstream(backup()) << "old backup that is longer";
  migrate_legacy_project_registry(w_.db());
  EXPECT_EQ(read(backup()), "[]");
  struct stat info {};
  ASSERT_EQ(::stat(backup().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(LegacyImportTest, AFailedInsertIsListedAndTheRestGoOn) {
  // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so the rows
  // before and after the bad one can still be committed together.
  w_.db().execute(
      "CREATE TRIGGER refuse_bad BEFORE INSERT ON projects WHEN NEW.id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  write_registry(R"([["a","A","","/a"],["bad","B","","/b"],["c","C","","/c"]])");
  const RegistryMigrationResult result = migrate_legacy_project_registry(w_.db());
  EXPECT_EQ(result.projects_migrated, 2u);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].rfind("Notebook bad migration failed: Execution Error: ", 0), 0u)
      << result.errors[0];
  EXPECT_EQ(query(w_.db(), "SELECT id FROM projects ORDER BY id"), (testing::Rows{"a", "c"}));
  EXPECT_FALSE(w_.db().in_transaction());
}

TEST_F(LegacyImportTest, InsertsLandInOneCommit) {
  std::string text = "[";
  for (int i = 0; i < 50; ++i) {
    text += std::string(i ? "," : "") + "[\"id" + std::to_string(i) + "\",\"t\",\"\",\"/p\"]";
  }
  write_registry(text + "]");
  int commits = 0;
  // SQLite calls the hook for each commit, and returning 0 lets the commit proceed; any other
  // value would turn it into a rollback. One commit per row would count 50.
  sqlite3_commit_hook(
      w_.db().handle(),
      [](void* count) {
        ++*static_cast<int*>(count);
        return 0;
      },
      &commits);
  EXPECT_EQ(migrate_legacy_project_registry(w_.db()).projects_migrated, 50u);
  // The hook holds a pointer to the local commits, while the connection lives on in the fixture,
  // so it is removed before that variable goes out of scope.
  sqlite3_commit_hook(w_.db().handle(), nullptr, nullptr);
  EXPECT_EQ(commits, 1);
}

}  // namespace
}  // namespace tamsork_db
