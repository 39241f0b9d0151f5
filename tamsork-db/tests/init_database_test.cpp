// Finding the data folder, opening it, and the version stamp that decides whether the next
// opening makes a pre-migration copy.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/logging.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;

using testing::error_of;
using testing::names_in;
using testing::user_version;
using testing::warn_line;

// Makes a folder the working directory for a while, so a path built from an empty home
// would land somewhere we can look at.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

std::int64_t user_version_of(const fs::path& database) {
  auto connection = Connection::open(database, OpenMode::read_only);
  return user_version(connection);
}

bool has_table(Connection& connection, const std::string& table) {
  auto statement =
      connection.prepare("SELECT COUNT(*) AS n FROM sqlite_master WHERE type='table' AND name=?");
  statement.bind(1, table);
  EXPECT_TRUE(statement.step());
  return statement.row().int64("n") > 0;
}

// The notebook table as a release before the pin column left it, with one notebook.
constexpr const char* kOldProjectsSql = R"sql(
CREATE TABLE projects (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  path TEXT NOT NULL,
  notebook_root_name TEXT NOT NULL DEFAULT '.tamsork',
  description TEXT,
  tags TEXT,
  git_connected INTEGER NOT NULL DEFAULT 0,
  git_url TEXT,
  git_branch TEXT,
  git_remote TEXT,
  last_commit_sha TEXT,
  last_synced_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_opened_at INTEGER
);
INSERT INTO projects (id, name, path, created_at, updated_at)
VALUES ('nb-1', 'Alpha', '/work/alpha', 1700000000000, 1700000000000);
)sql";

void make_old_database(const fs::path& database, std::optional<std::int64_t> stamp) {
  auto connection = Connection::open(database, OpenMode::read_write_create);
  connection.execute(kOldProjectsSql);
  if (stamp) connection.execute("PRAGMA user_version = " + std::to_string(*stamp));
}

// ---------------------------------------------------------------------------------------
// Home folder and data folder

TEST(HomeDirectoryTest, ResolvesHomeThenUserProfileAndTreatsEmptyAsUnset) {
  struct Case {
    const char* name;
    std::optional<std::string> home;     // "<home>" stands for the first temporary folder
    std::optional<std::string> profile;  // "<profile>" for the second
    const char* expected;                // "home", "profile" or nullptr for the error
  };
  const std::vector<Case> cases = {
      {"HOME wins over USERPROFILE", "<home>", "<profile>", "home"},
      {"HOME alone", "<home>", std::nullopt, "home"},
      {"HOME unset", std::nullopt, "<profile>", "profile"},
      {"HOME empty", "", "<profile>", "profile"},
      {"both unset", std::nullopt, std::nullopt, nullptr},
      {"HOME empty, USERPROFILE unset", "", std::nullopt, nullptr},
      {"both empty", "", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    TempDir profile;
    TempDir cwd;
    auto resolve = [&](const std::optional<std::string>& value) -> std::optional<std::string> {
      if (value == "<home>") return home.path().string();
      if (value == "<profile>") return profile.path().string();
      return value;
    };
    ScopedEnv home_env("HOME", resolve(c.home));
    ScopedEnv profile_env("USERPROFILE", resolve(c.profile));
    ScopedCwd in_cwd(cwd.path());

    if (c.expected != nullptr) {
      const fs::path& base = std::string(c.expected) == "home" ? home.path() : profile.path();
      EXPECT_EQ(home_directory(), base);
      EXPECT_EQ(get_database_path(), base / ".tamsork" / "tamsork.db");
      EXPECT_TRUE(fs::is_directory(base / ".tamsork"));
      // Finding the path makes the folder; the file is the connection's business.
      EXPECT_FALSE(fs::exists(base / ".tamsork" / "tamsork.db"));
      continue;
    }

    auto home_error = error_of([] { home_directory(); });
    ASSERT_TRUE(home_error);
    EXPECT_EQ(home_error->message(), "Could not determine home directory");

    LogCapture log;
    auto error = error_of([] { init_database(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ErrorKind::custom);
    EXPECT_EQ(error->message(), "Failed to get database path: Could not determine home directory");
    EXPECT_STREQ(error->what(),
                 "Custom Error: Failed to get database path: Could not determine home directory");
    // No connection was attempted and nothing was written anywhere.
    EXPECT_THAT(log.lines(), ::testing::IsEmpty());
    EXPECT_THAT(names_in(cwd.path()), ::testing::IsEmpty());
  }
}

TEST(DataFolderTest, IsCreatedWithMissingParents) {
  TempDir dir;
  const fs::path home = dir / "not" / "yet";
  ScopedEnv home_env("HOME", home.string());

  EXPECT_EQ(get_database_path(), home / ".tamsork" / "tamsork.db");
  EXPECT_TRUE(fs::is_directory(home / ".tamsork"));
}

TEST(DataFolderTest, FailureToCreateItIsACustomError) {
  TempDir dir;
  std::ofstream(dir / "plain-file") << "x";
  // A regular file in the middle of the path stops the creation even for root.
  ScopedEnv home_env("HOME", (dir / "plain-file" / "home").string());

  auto path_error = error_of([] { get_database_path(); });
  ASSERT_TRUE(path_error);
  EXPECT_EQ(path_error->kind(), ErrorKind::custom);
  EXPECT_THAT(path_error->message(), StartsWith("Failed to create .tamsork directory: "));

  auto error = error_of([] { init_database(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ErrorKind::custom);
  EXPECT_THAT(error->what(), StartsWith("Custom Error: Failed to get database path: Failed to "
                                        "create .tamsork directory: "));
}

TEST(DataFolderTest, PlainFileInItsPlaceMakesConnectingFail) {
  TempDir home;
  std::ofstream(home / ".tamsork") << "not a folder";
  ScopedEnv home_env("HOME", home.path().string());
  LogCapture log;

  auto error = error_of([] { init_database(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ErrorKind::connection);
  EXPECT_TRUE(fs::is_regular_file(home / ".tamsork"));
  EXPECT_EQ(log.messages(logging::kDb),
            std::vector<std::string>{"Connecting to database at: sqlite://" +
                                     (home / ".tamsork" / "tamsork.db").string() + "?mode=rwc"});
}

TEST(InitDatabaseTest, OpensTheDatabaseInTheHomeDataFolder) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  LogCapture log;

  auto connection = init_database();

  const fs::path database = home / ".tamsork" / "tamsork.db";
  ASSERT_TRUE(fs::is_regular_file(database));
  EXPECT_EQ(user_version(connection), 7000);
  EXPECT_TRUE(has_table(connection, "session_contexts"));
  struct stat info {};
  ASSERT_EQ(::stat(database.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto db_lines = log.messages(logging::kDb);
  ASSERT_FALSE(db_lines.empty());
  EXPECT_EQ(db_lines.front(),
            "Connecting to database at: sqlite://" + database.string() + "?mode=rwc");
  EXPECT_EQ(db_lines.back(), "Database initialized successfully");
}

// ---------------------------------------------------------------------------------------
// Version text and stamp

TEST(SchemaVersionTest, EncodesTheFirstThreeNumbers) {
  struct Case {
    const char* text;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {"0.7.0", 7000},
      {"1.2.3", 1002003},
      {" 0 . 7 . 0 ", 7000},
      {"x.7", 7000},
      {"", 0},
      {"2", 2000000},
      {"1.2.3.4", 1002003},
      {"1.2.x", 1002000},
      {"\t1\n.2.3", 1002003},
      {"0.7.5-beta", 7000},  // a part that is not a number counts 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(schema_version_from_text(c.text), c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(CURRENT_SCHEMA_VERSION, 7000);
  EXPECT_EQ(schema_version_from_text(kReleaseVersion), CURRENT_SCHEMA_VERSION);
}

TEST(StampTest, RaisesALowerStampAndNeverLowersOne) {
  struct Case {
    std::int64_t stored;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {0, 7000}, {-1, 7000}, {6999, 7000}, {7000, 7000}, {7001, 7001}, {8000, 8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir dir;
    auto connection = Connection::open(dir / "t.db", OpenMode::read_write_create);
    connection.execute("PRAGMA user_version = " + std::to_string(c.stored));
    stamp_schema_version(connection);
    EXPECT_EQ(user_version(connection), c.expected);
  }
}

// A read-only connection shows whether the stamp tried to write: a failed write is only a
// warning, and a current or newer stamp must not be written at all.
TEST(StampTest, WritesNothingWhenCurrentAndOnlyWarnsWhenTheWriteFails) {
  struct Case {
    std::int64_t stored;
    bool expect_warning;
  };
  for (const auto& c : std::vector<Case>{{7000, false}, {8000, false}, {6003, true}}) {
    SCOPED_TRACE(c.stored);
    TempDir dir;
    {
      auto writer = Connection::open(dir / "t.db", OpenMode::read_write_create);
      writer.execute("CREATE TABLE t (x INTEGER); PRAGMA user_version = " +
                     std::to_string(c.stored));
    }
    auto reader = Connection::open(dir / "t.db", OpenMode::read_only);
    LogCapture log;

    EXPECT_NO_THROW(stamp_schema_version(reader));

    EXPECT_EQ(user_version(reader), c.stored);
    const auto lines = log.lines();
    if (c.expect_warning) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_THAT(lines[0], StartsWith(warn_line("tamsork_db",
                                                 "Failed to record the database version stamp: ")));
    } else {
      EXPECT_THAT(lines, ::testing::IsEmpty());
    }
  }
}

TEST(StampTest, OpeningStampsUpwardsAndCopiesOnlyOlderFiles) {
  struct Case {
    const char* name;
    bool make_file;
    std::optional<std::int64_t> stored;
    std::int64_t expected;
    const char* copy_prefix;  // nullptr: no backups folder at all
  };
  const std::vector<Case> cases = {
      {"new file", false, std::nullopt, 7000, nullptr},
      {"file from before stamps", true, std::nullopt, 7000, "pre-migrate-unknown-to-0.7.0-"},
      {"older release", true, 6003, 7000, "pre-migrate-0.6.3-to-0.7.0-"},
      {"current release", true, 7000, 7000, nullptr},
      {"newer release", true, 8000, 8000, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path database = dir / "tamsork.db";
    if (c.make_file) make_old_database(database, c.stored);

    {
      auto connection = init_database_at(database);
      // Every step is guarded, so the migrations run whatever the stamp says.
      EXPECT_TRUE(has_table(connection, "clips"));
    }

    EXPECT_EQ(user_version_of(database), c.expected);
    if (c.copy_prefix == nullptr) {
      EXPECT_FALSE(fs::exists(dir / "backups"));
    } else {
      const auto copies = names_in(dir / "backups");
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_THAT(copies[0], StartsWith(c.copy_prefix));
    }
  }
}

// ---------------------------------------------------------------------------------------
// A failing migration

// A context table of an old release that lacks both the completion fields and `view`: the
// completion-fields rebuild copies `view` and so cannot succeed.
constexpr const char* kContextsWithoutViewSql = R"sql(
CREATE TABLE session_contexts (
  id TEXT PRIMARY KEY NOT NULL,
  project_id TEXT NOT NULL,
  group_id TEXT,
  name TEXT NOT NULL,
  description TEXT,
  status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'archived', 'completed')),
  tab_order INTEGER,
  last_open_doc_path TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
INSERT INTO session_contexts (id, project_id, name, status, tab_order, created_at, updated_at)
VALUES ('ctx-1', 'nb-1', 'Old context', 'active', 0, 100, 200);
PRAGMA user_version = 6003;
)sql";

TEST(MigrationFailureTest, KeepsTheOldStampAndReportsNoSuccess) {
  TempDir dir;
  const fs::path database = dir / "tamsork.db";
  {
    auto connection = Connection::open(database, OpenMode::read_write_create);
    connection.execute(kContextsWithoutViewSql);
  }

  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    LogCapture log;

    auto error = error_of([&] { init_database_at(database); });

    ASSERT_TRUE(error) << "the rebuild must fail on the missing column";
    const auto db_lines = log.messages(logging::kDb);
    EXPECT_THAT(db_lines, ::testing::Contains("Running database migrations..."));
    EXPECT_THAT(db_lines, ::testing::Not(::testing::Contains("Database initialized successfully")));
    // Only the first attempt copies; the second finds the copy for this pair of versions.
    EXPECT_EQ(std::count_if(db_lines.begin(), db_lines.end(),
                            [](const std::string& line) {
                              return line.rfind("Backed up the database before migrating: ", 0) ==
                                     0;
                            }),
              attempt == 1 ? 1 : 0);
    // Steps after the failing one do not run; on the second attempt the note-section
    // migration before it is already recorded and stays silent.
    const auto steps = log.messages(logging::kMigrations);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), attempt == 1 ? "Migrated context note sections to note lists"
                                         : "session_context tables created or already exist");

    auto connection = Connection::open(database, OpenMode::read_write);
    EXPECT_EQ(user_version(connection), 6003);
    // The half-run rebuild left nothing behind: the old table and its row are intact.
    EXPECT_FALSE(has_table(connection, "session_contexts_v2"));
    auto statement = connection.prepare("SELECT name FROM session_contexts WHERE id = 'ctx-1'");
    ASSERT_TRUE(statement.step());
    EXPECT_EQ(statement.row().text("name"), "Old context");
    // The one-time migration before the failure is recorded, the later ones are not.
    auto markers = connection.prepare("SELECT name FROM migration_markers ORDER BY name");
    std::vector<std::string> names;
    while (markers.step()) names.push_back(markers.row().text("name"));
    EXPECT_EQ(names, std::vector<std::string>{"migrate_session_context_note_sections_to_lists_v1"});
  }

  // The copy made before the first attempt stays the only one for this pair of versions.
  const auto copies = names_in(dir / "backups");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_THAT(copies[0], StartsWith("pre-migrate-0.6.3-to-0.7.0-"));
}

}  // namespace
}  // namespace tamsork_db
