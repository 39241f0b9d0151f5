// The migration driver as a user runs it: its options, and what it leaves on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/migration_backup.hpp"
#include "tamsork_system/process.hpp"
#include "test_support.hpp"

namespace tamsork_db::testing {
namespace {

namespace fs = std::filesystem;

struct DriverRun {
  tamsork::system::ProcessResult result;
  std::vector<std::string> left_behind;  // what the run left in its working folder
};

DriverRun run_driver(const TempDir& dir, const std::vector<std::string>& args) {
  tamsork::system::ProcessOptions options;
  options.working_folder = dir.path().string();
  // A missing path would upgrade this home's database, never the real one.
  options.environment = {{"HOME", (dir / "home").string()}, {"NO_COLOR", "1"}};
  // A run that waits on a named pipe fails the test instead of holding it.
  options.time_limit = std::chrono::seconds(60);
  DriverRun run{tamsork::system::run_process(TAMSORK_DB_MIGRATE_BIN, args, options), {}};
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    run.left_behind.push_back(entry.path().filename().string());
  }
  return run;
}

TEST(MigrateDriverTest, OptionsCreateNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output_start;  // standard output for 0, standard error otherwise
  };
  const std::vector<Case> cases = {
      {{"--version"}, 0, "tamsork-db-migrate 0.7.0\n"},
      {{"--help"}, 0, "usage: tamsork-db-migrate [--] [database path]\n"},
      {{"-h", "x.db"}, 0, "usage: tamsork-db-migrate"},
      {{"--verbose"}, 2, "tamsork-db-migrate: unknown option '--verbose'\nusage:"},
      {{"-x", "a.db"}, 2, "tamsork-db-migrate: unknown option '-x'\nusage:"},
      {{"a.db", "b.db"}, 2, "tamsork-db-migrate: more than one path: 'b.db'\nusage:"},
      {{""}, 2, "tamsork-db-migrate: the path is empty\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const DriverRun run = run_driver(dir, c.args);
    const std::string& shown =
        c.status == 0 ? run.result.standard_output : run.result.standard_error;
    EXPECT_EQ(run.result.exit_status, c.status) << c.args[0];
    EXPECT_EQ(shown.substr(0, c.output_start.size()), c.output_start) << c.args[0];
    EXPECT_TRUE(run.left_behind.empty()) << c.args[0] << ": " << run.left_behind.front();
  }
}

TEST(MigrateDriverTest, CreatesTheGivenPathAndRefusesAMissingFolder) {
  TempDir dir;
  // After "--" a name starting with a dash is a path.
  const DriverRun made = run_driver(dir, {"--", "-odd.db"});
  EXPECT_EQ(made.result.exit_status, 0) << made.result.standard_error;
  EXPECT_TRUE(made.result.standard_output.starts_with("schema version "));
  EXPECT_TRUE(fs::is_regular_file(dir / "-odd.db"));

  const DriverRun missing = run_driver(dir, {"no-such-folder/tamsork.db"});
  EXPECT_EQ(missing.result.exit_status, 3);
  // After the log lines of the attempt, the reason.
  EXPECT_NE(missing.result.standard_error.find("\ntamsork-db-migrate: "), std::string::npos)
      << missing.result.standard_error;
  EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
}

// A named pipe is never opened to wait on: as the database it is refused at once, and one in the
// backups folder under the name of this upgrade's copy is no copy.
TEST(MigrateDriverTest, ANamedPipeIsRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.db").c_str(), 0600), 0);
  const DriverRun refused = run_driver(dir, {"pipe.db"});
  EXPECT_FALSE(refused.result.timed_out);
  EXPECT_EQ(refused.result.exit_status, 3);
  EXPECT_THAT(
      refused.result.standard_error,
      ::testing::EndsWith("\ntamsork-db-migrate: Connection Error: pipe.db is a named pipe, not a "
                          "database file\n"));

  {
    auto old = Connection::open(dir / "old.db", OpenMode::read_write_create);
    old.execute("CREATE TABLE old_notes (id TEXT); PRAGMA user_version = 6003");
  }
  fs::create_directory(dir / "backups");
  const std::string label = *backup_label(6003, CURRENT_SCHEMA_VERSION);
  ASSERT_EQ(::mkfifo((dir / "backups" / (label + "pipe.db")).c_str(), 0600), 0);
  const DriverRun migrated = run_driver(dir, {"old.db"});
  EXPECT_FALSE(migrated.result.timed_out);
  EXPECT_EQ(migrated.result.exit_status, 0) << migrated.result.standard_error;
  EXPECT_EQ(names_in(dir / "backups").size(), 2u) << "no copy was made beside the pipe";
}

}  // namespace
}  // namespace tamsork_db::testing
