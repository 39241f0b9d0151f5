// The opening of a program that may not write the file (a read-only connection, a read-only file
// or folder): it never migrates, corrects, stamps or backs up, and never begins a write
// transaction. A file of the previous release (fixtures/previous_release.sql: this release's
// schema without its title-lookup indexes) reads as it is; the migration driver, whose work is
// the upgrade, refuses it instead of reporting it done.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/migrations.hpp"
#include "tamsork_system/process.hpp"
#include "tamsork_system/testing/unprivileged.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;
using testing::file_states;
using testing::scalar;
using testing::TempDir;

// The driver as the cases run again as `nobody` can start it.
const char* const kDriverInReach =
    tamsork::system::testing::reachable_program(TAMSORK_DB_MIGRATE_BIN);

// The fixture as the cases run again as `nobody` can read it (the checkout may lie in a private
// folder): copied into that run's folder as the programs are.
const fs::path kPreviousReleaseScript = tamsork::system::testing::reachable_program(
    TAMSORK_DB_FIXTURES_DIR "/previous_release.sql");

constexpr char kTitleIndexCount[] =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE '%title'";

fs::path make_previous_release_file(const TempDir& dir) {
  const fs::path path = dir / "tamsork.db";
  testing::build_database_from_script(path, kPreviousReleaseScript);
  return path;
}

// Records every point of the opening that a write transaction of a step reaches.
struct StepsReached {
  StepsReached() {
    testing::set_opening_hook([this](std::string_view point) {
      std::lock_guard lock(mutex);
      points.emplace_back(point);
    });
  }
  ~StepsReached() { testing::set_opening_hook(nullptr); }
  std::mutex mutex;
  std::vector<std::string> points;
};

TEST(OpeningWithoutWritingTest, APreviousReleasesFileReadsAsItIsWhereNothingMayBeWritten) {
  {
    // A read-only connection binds every user, root too.
    SCOPED_TRACE("a read-only connection");
    TempDir dir;
    const fs::path path = make_previous_release_file(dir);
    const auto before = file_states(dir.path());
    StepsReached steps;
    {
      auto db = open_workspace_database(path, OpenMode::read_only);
      EXPECT_EQ(scalar(db, "SELECT group_concat(title, ', ') FROM session_context_tasks"),
                "Deploy, Write the notes");
      EXPECT_EQ(scalar(db, kTitleIndexCount), "0");
    }
    EXPECT_EQ(steps.points, std::vector<std::string>{});
    EXPECT_EQ(file_states(dir.path()), before);
  }

  struct Case {
    const char* name;
    OpenMode mode;
  };
  TAMSORK_SKIP_AS_SUPERUSER("permissions do not bind root");
  for (const Case& c : {Case{"the application's opening", OpenMode::read_write_create},
                        Case{"the tool's opening", OpenMode::read_write}}) {
    SCOPED_TRACE(c.name);
    StepsReached steps;
    TempDir* place = nullptr;
    std::map<std::string, std::string> before;
    testing::for_each_read_only_place(
        [&](TempDir& dir) {
          place = &dir;
          const fs::path path = make_previous_release_file(dir);
          before = file_states(dir.path());
          return path;
        },
        [&](const fs::path& path) {
          {
            auto db = open_workspace_database(path, c.mode);
            EXPECT_EQ(scalar(db, "SELECT group_concat(title, ', ') FROM session_context_tasks"),
                      "Deploy, Write the notes");
            EXPECT_EQ(scalar(db, kTitleIndexCount), "0");
          }
          EXPECT_EQ(file_states(place->path()), before);
        });
    EXPECT_EQ(steps.points, std::vector<std::string>{});
  }
}

// The driver is there to upgrade: a file it may not write is refused when it needs upgrading,
// and a current one is reported as it is. Neither changes.
TEST(OpeningWithoutWritingTest, TheMigrationDriverRefusesAReadOnlyFileItCannotUpgrade) {
  TAMSORK_SKIP_AS_SUPERUSER("permissions do not bind root");
  struct Case {
    const char* name;
    bool current;
  };
  for (const Case& c : {Case{"the previous release's file", false}, Case{"a current file", true}}) {
    SCOPED_TRACE(c.name);
    testing::for_each_read_only_place(
        [&](TempDir& dir) {
          const fs::path path = dir / "tamsork.db";
          if (c.current) {
            init_database_at(path);
          } else {
            testing::build_database_from_script(path, kPreviousReleaseScript);
          }
          return path;
        },
        [&](const fs::path& path) {
          const auto before = file_states(path.parent_path());
          tamsork::system::ProcessOptions options;
          options.environment = {{"NO_COLOR", "1"}};
          const auto run =
              tamsork::system::run_process(kDriverInReach, {"--", path.string()}, options);
          if (c.current) {
            EXPECT_EQ(run.exit_status, 0) << run.standard_error;
            EXPECT_EQ(run.standard_output, "schema version 7000\n");
          } else {
            EXPECT_EQ(run.exit_status, 3);
            EXPECT_EQ(run.standard_output, "");
            EXPECT_TRUE(run.standard_error.ends_with(
                "tamsork-db-migrate: Connection Error: " + path.string() +
                " was written by an earlier version: open it once with a program that may "
                "write it\n"))
                << run.standard_error;
          }
          EXPECT_EQ(file_states(path.parent_path()), before);
        });
  }
}

}  // namespace
}  // namespace tamsork_db
