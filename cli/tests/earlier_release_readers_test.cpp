// A workspace as the release before this one left it (fixtures/previous_release.sql of the
// database library's tests: this release's schema without its title-lookup indexes), opened by
// the built tool in every way a person opens it: by its owner, who may write it and so migrates
// it once; by its owner when the file or its folder is read-only (a backup on read-only media,
// a snapshot); by another user when it is shared with `chmod 644`. A program that may not write
// the file reads it as it is and changes nothing of it; a file that lacks what this build reads
// is refused with words that say what to do.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/side_files.hpp"
#include "test_support.hpp"
#include "tool_fixture.hpp"

namespace tamsork::cli {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::TempDir;

const fs::path kPreviousRelease = fs::path(TAMSORK_DB_FIXTURES_DIR) / "previous_release.sql";

constexpr char kNotebooks[] = "Atlas /home/ana/atlas\n";
constexpr char kTasks[] =
    "Context: Release [active]\n"
    "Tasks (2 - open 1, completed 1)\n"
    "- [open] Deploy\n"
    "- [completed] Write the notes (done 2023-11-15)\n";

// What a run of the built tool ended with.
struct EarlierReleaseRun {
  int exit_status = -1;  // -1 when a signal ended it, 122 when it could not become the user
  std::string standard_output;
  std::string standard_error;
};

// Runs the built tool with `args` in a forked child, as the user `as_user` when given (its
// uid and gid: permission bits bind a test run by root only through another user). The tool is
// opened before the drop: that user may not reach the build folder.
EarlierReleaseRun run_tool_as(const fs::path& outputs, const std::vector<std::string>& args,
                              std::optional<passwd> as_user) {
  std::vector<std::string> words{TAMSORK_BIN};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const fs::path out_file = outputs / "stdout.txt";
  const fs::path err_file = outputs / "stderr.txt";
  const int tool = ::open(TAMSORK_BIN, O_RDONLY | O_CLOEXEC);
  if (tool < 0) throw std::runtime_error(std::string("cannot open ") + TAMSORK_BIN);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) ::_exit(120);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (as_user && (::chdir("/") != 0 || ::setgroups(0, nullptr) != 0 ||
                    ::setgid(as_user->pw_gid) != 0 || ::setuid(as_user->pw_uid) != 0)) {
      ::_exit(122);
    }
    ::fexecve(tool, argv.data(), environ);
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(123);
  }
  ::close(tool);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  EarlierReleaseRun run;
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  run.standard_output = testing::read_file(out_file);
  run.standard_error = testing::read_file(err_file);
  return run;
}

// The database file and its log as bytes and modification time, and the names beside them. The
// log's index (-shm) is shared memory that every reader updates, so only its presence counts.
std::map<std::string, std::string> workspace_state(const fs::path& folder) {
  std::map<std::string, std::string> state = tamsork_db::testing::file_states(folder);
  for (auto& [name, line] : state) {
    if (name.ends_with("-shm")) line = "present";
  }
  return state;
}

std::optional<passwd> user_named(const char* name) {
  const passwd* found = ::getpwnam(name);
  if (found == nullptr) return std::nullopt;
  return *found;
}

// Who opens the workspace, and what its permissions let that program do.
enum class Reader {
  owner_writing,           // the owner; file and folder writable
  owner_read_only_file,    // the owner; the file chmod 444
  owner_read_only_folder,  // the owner; the folder chmod 555
  another_user,            // another user; the file chmod 644 in a folder open to all
};

const char* name_of(Reader reader) {
  switch (reader) {
    case Reader::owner_writing:
      return "the owner, writing";
    case Reader::owner_read_only_file:
      return "the owner, read-only file";
    case Reader::owner_read_only_folder:
      return "the owner, read-only folder";
    case Reader::another_user:
      return "another user";
  }
  return "";
}

// One workspace folder per case. Under root, "the owner" is the user nobody, who owns the folder
// and runs the tool, so that the permission bits bind it; another user's case needs root (the
// workspace stays root's, read by nobody). A case that cannot run says so and is skipped.
class EarlierReleaseWorkspace : public ::testing::Test {
 protected:
  EarlierReleaseWorkspace() {
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::create_directories(outputs());
    fs::create_directories(temporary());
    fs::permissions(outputs(), fs::perms::all);
    fs::permissions(temporary(), fs::perms::all);
  }

  fs::path outputs() const { return dir_ / "outputs"; }
  fs::path temporary() const { return dir_ / "tmp"; }
  fs::path folder() const { return dir_ / "workspace"; }
  fs::path database() const { return folder() / "tamsork.db"; }

  // The workspace made by the previous release's schema, and `extra` SQL after it; with the side
  // files that release's tool kept at its close (an emptied log and its index) when asked.
  void make_workspace(bool side_files_kept, const std::string& extra = "") {
    fs::create_directories(folder());
    tamsork_db::testing::build_database_from_script(database(), kPreviousRelease);
    auto db = tamsork_db::Connection::open(database(), tamsork_db::OpenMode::read_write);
    if (!extra.empty()) db.execute(extra);
    if (side_files_kept) {
      tamsork_db::keep_side_files_at_close(db);
      tamsork_db::testing::scalar(db, "SELECT COUNT(*) FROM projects");
    }
  }

  // Sets the permissions of `reader`'s case and answers the user to run the tool as (nothing:
  // this process's own); a skip reason when this process cannot stage the case.
  std::optional<std::string> stage(Reader reader, std::optional<passwd>& as_user) {
    const bool root = ::geteuid() == 0;
    const std::optional<passwd> nobody = user_named("nobody");
    if (root && !nobody) return "run by root on a machine without the user nobody";
    if (reader == Reader::another_user) {
      if (!root) return "another user's reads need a run by root";
      as_user = nobody;
      fs::permissions(database(), fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);
      fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
      return std::nullopt;
    }
    if (root) {
      as_user = nobody;
      for (const fs::path& path : {folder(), database(), fs::path(database().string() + "-wal"),
                                   fs::path(database().string() + "-shm")}) {
        if (fs::exists(path) && ::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
          return "cannot give the workspace to nobody";
        }
      }
    }
    if (reader == Reader::owner_read_only_file) {
      fs::permissions(database(),
                      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    if (reader == Reader::owner_read_only_folder) {
      fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    }
    return std::nullopt;
  }

  // Gives the folder back, so that the case's files can be read and removed.
  void unstage() const {
    fs::permissions(folder(), fs::perms::owner_all);
    fs::permissions(database(), fs::perms::owner_read | fs::perms::owner_write);
  }

  EarlierReleaseRun run(const std::vector<std::string>& args,
                        const std::optional<passwd>& as_user) const {
    std::vector<std::string> words = args;
    words.insert(words.end(), {"--db", database().string(), "--notebook", "Atlas"});
    return run_tool_as(outputs(), words, as_user);
  }

  std::string count_title_indexes() const {
    auto db = tamsork_db::Connection::open(database(), tamsork_db::OpenMode::read_only);
    return tamsork_db::testing::scalar(
        db,
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
        "('idx_session_context_tasks_title', 'idx_session_context_tasks_unplain_title',"
        " 'idx_session_context_notes_title', 'idx_session_context_notes_unplain_title',"
        " 'idx_project_tasks_title', 'idx_project_tasks_unplain_title',"
        " 'idx_project_notes_title', 'idx_project_notes_unplain_title')");
  }

  TempDir dir_;
};

TEST_F(EarlierReleaseWorkspace, EveryReaderReadsItAndOnlyItsOwnerWithWritesChangesIt) {
  const tamsork_db::testing::ScopedEnv private_temporary("TMPDIR", temporary().string());
  struct Case {
    Reader reader;
    bool side_files_kept;
  };
  std::vector<Case> cases;
  for (Reader reader : {Reader::owner_writing, Reader::owner_read_only_file,
                        Reader::owner_read_only_folder, Reader::another_user}) {
    for (bool side_files_kept : {false, true}) cases.push_back({reader, side_files_kept});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.reader)) +
                 (c.side_files_kept ? ", the log and its index kept" : ", the file alone"));
    fs::remove_all(folder());
    make_workspace(c.side_files_kept);
    std::optional<passwd> as_user;
    if (auto skip = stage(c.reader, as_user)) GTEST_SKIP() << *skip;
    const auto before = workspace_state(folder());
    const bool writer = c.reader == Reader::owner_writing;

    // A writer migrates at its first run and changes nothing at the runs after it.
    for (int round = 0; round < (writer ? 2 : 1); ++round) {
      SCOPED_TRACE("run " + std::to_string(round + 1));
      const auto at_start = workspace_state(folder());
      const EarlierReleaseRun notebooks = run({"list-notebooks"}, as_user);
      if (notebooks.exit_status == 122) GTEST_SKIP() << "cannot become the user nobody";
      EXPECT_EQ(notebooks.exit_status, 0) << notebooks.standard_error;
      EXPECT_EQ(notebooks.standard_output, kNotebooks);
      EXPECT_EQ(notebooks.standard_error, "");
      const EarlierReleaseRun tasks = run({"tasks", "Release"}, as_user);
      EXPECT_EQ(tasks.exit_status, 0) << tasks.standard_error;
      EXPECT_EQ(tasks.standard_output, kTasks);
      EXPECT_EQ(tasks.standard_error, "");
      if (round == 1) {
        EXPECT_EQ(workspace_state(folder()), at_start);
      }
    }
    unstage();
    if (writer) {
      EXPECT_EQ(count_title_indexes(), "8");
    } else {
      EXPECT_EQ(workspace_state(folder()), before);
      EXPECT_EQ(count_title_indexes(), "0");
    }
    EXPECT_EQ(tamsork_db::testing::names_in(temporary()), std::vector<std::string>{});
  }
}

// A file that lacks a table or a column this build reads cannot be read as it is: a program that
// may not write it refuses it as the tool refuses a file it cannot open, and changes nothing.
TEST_F(EarlierReleaseWorkspace, AReaderRefusesAFileThatLacksWhatThisBuildReads) {
  const tamsork_db::testing::ScopedEnv private_temporary("TMPDIR", temporary().string());
  struct Case {
    const char* name;
    const char* sql;
    Reader reader;
  };
  for (const Case& c : {
           Case{"a table missing", "DROP TABLE project_repos", Reader::owner_read_only_file},
           Case{"a column missing", "ALTER TABLE session_contexts DROP COLUMN kind",
                Reader::another_user},
           Case{"a one-time migration not made",
                "DELETE FROM migration_markers WHERE name = 'migrate_project_tasks_v1'",
                Reader::owner_read_only_folder},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    make_workspace(false, c.sql);
    std::optional<passwd> as_user;
    // Another user's case needs a run by root; the other cases still run.
    if (stage(c.reader, as_user)) continue;
    const auto before = workspace_state(folder());
    for (const char* command : {"list-notebooks", "tasks"}) {
      SCOPED_TRACE(command);
      std::vector<std::string> args{command};
      if (std::string(command) == "tasks") args.emplace_back("Release");
      const EarlierReleaseRun refused = run(args, as_user);
      if (refused.exit_status == 122) GTEST_SKIP() << "cannot become the user nobody";
      EXPECT_EQ(refused.exit_status, 3);
      EXPECT_EQ(refused.standard_output, "");
      EXPECT_EQ(refused.standard_error,
                "tamsork: database error: Connection Error: " + database().string() +
                    " was written by an earlier version: open it once with a program that may "
                    "write it\n");
    }
    unstage();
    EXPECT_EQ(workspace_state(folder()), before);
  }
}

}  // namespace
}  // namespace tamsork::cli
