// Faults the tool must survive without losing or damaging data, each run against the built tool
// (or the tool's entry in a forked child) on a database in a temporary folder:
//   - eight tool processes writing one database at once while the application holds it open;
//   - a batch killed with SIGKILL part way;
//   - a full disk, a read-only database file and a read-only folder;
//   - files that are no usable database (damaged, cut short, not a database at all);
//   - the process ending before each write statement of a batch and of an upgrade.
// Afterwards the file passes PRAGMA integrity_check and holds every operation wholly or not at
// all. Seeds are fixed and batches small, so the whole file runs in seconds.

#include <fcntl.h>
#include <grp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "entry.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/side_files.hpp"
#include "tamsork_system/process.hpp"
#include "test_support.hpp"
#include "tool_fixture.hpp"

namespace tamsork::cli {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::Rows;
using testing::read_file;
using testing::write_file;

// A notebook with one context; the notebook folder is made by the fixture.
constexpr char kWorkspaceSql[] = R"sql(
INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at)
VALUES ('nb-atlas', 'Atlas', $ROOT || '/atlas', '.tamsork', 1, 1);
INSERT INTO session_contexts (id, project_id, name, description, status, kind, created_at,
                              updated_at)
VALUES ('ctx-release', 'nb-atlas', 'Release', NULL, 'active', NULL, 100, 100);
INSERT INTO session_context_notes (id, context_id, title, description, note_type, order_index,
                                   created_at, updated_at)
VALUES ('n-scope', 'ctx-release', 'Scope', 'Only the API', 'decision', 0, 1, 1);
INSERT INTO session_context_tasks (id, context_id, title, description, status, completed_at,
                                   order_index, list_id, created_at, updated_at)
VALUES ('t-deploy', 'ctx-release', 'Deploy', NULL, 'open', NULL, 0, NULL, 1, 1);
)sql";

// The tables every write of these tests can touch.
const std::vector<std::string> kWrittenTables = {
    "session_context_notes",      "session_context_tasks", "session_context_task_lists",
    "session_context_list_notes", "context_groups",        "context_group_members"};

std::string integrity(const fs::path& database) {
  auto db = tamsork_db::Connection::open(database, tamsork_db::OpenMode::read_write);
  return tamsork_db::testing::scalar(db, "PRAGMA integrity_check");
}

std::int64_t count_rows(const fs::path& database, const std::string& sql) {
  auto db = tamsork_db::Connection::open(database, tamsork_db::OpenMode::read_write);
  return std::stoll(tamsork_db::testing::scalar(db, sql));
}

// A JSON array of `count` add-task elements titled "<prefix>-<n>", each with `description`.
std::string add_task_batch(const std::string& prefix, int count,
                           const std::string& description = "") {
  std::string json = "[";
  for (int n = 0; n < count; ++n) {
    if (n > 0) json += ",\n";
    json += R"({"op": "add-task", "title": ")" + prefix + "-" + std::to_string(n) + "\"";
    if (!description.empty()) json += R"(, "description": ")" + description + "\"";
    json += "}";
  }
  return json + "]";
}

// What a child run by fork ended with.
struct ForkedRun {
  int exit_status = -1;  // -1 when a signal ended it
  int signal = 0;
  std::string standard_error;
};

// Outcomes in a form that reads well in a failure message.
std::string describe(int exit_status, int signal, const std::string& standard_error) {
  return "exit " + std::to_string(exit_status) + ", signal " + std::to_string(signal) +
         ", stderr: " + standard_error;
}

// Runs `body` in a forked child whose standard output goes to `output_file` (else /dev/null)
// and whose standard error goes to `error_file`; the child ends with the status `body` returns.
// Only for a test process that has no other threads running.
template <typename Body>
ForkedRun run_forked(const fs::path& error_file, Body&& body,
                     const std::optional<fs::path>& output_file = std::nullopt) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = output_file ? ::open(output_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)
                                : ::open("/dev/null", O_WRONLY);
    const int err = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || err < 0) ::_exit(120);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  ForkedRun run;
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.standard_error = read_file(error_file);
  return run;
}

class FaultWorkspace : public testing::ToolWorkspace {
 protected:
  FaultWorkspace() {
    fs::create_directories(root_ / "atlas" / ".tamsork");
    auto db = tamsork_db::init_database_at(database());
    db.execute(testing::replace_all(kWorkspaceSql, "$ROOT",
                                    "'" + root_.string() + "'"));  // a mkdtemp name: no quotes
  }

  // Lets another user reach the database's folder through the test's own folders.
  void open_folders_to_others() const {
    const auto open_up = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
    for (const fs::path& path : {root_, home_}) fs::permissions(path, open_up);
  }

  static constexpr fs::perms private_file = fs::perms::owner_read | fs::perms::owner_write;
  static constexpr fs::perms readable =
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  static constexpr fs::perms read_exec =
      readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

  // The tool's arguments for `args` on this database and notebook.
  std::vector<std::string> tool_args(std::vector<std::string> args) const {
    args.insert(args.end(), {"--db", database().string(), "--notebook", "Atlas"});
    return args;
  }

  system::ProcessResult run_tool(const std::vector<std::string>& args) const {
    return system::run_process(TAMSORK_BIN, tool_args(args));
  }

  Rows written_rows() const { return rows_of_tables(kWrittenTables); }

  // The database and its journal put back to the bytes of `copy`.
  void restore(const fs::path& copy) const {
    fs::remove(fs::path(database().string() + "-journal"));
    fs::copy_file(copy, database(), fs::copy_options::overwrite_existing);
  }
};

// ---------------------------------------------------------------------------------------------
// Eight writers and the application at once.

TEST_F(FaultWorkspace, ConcurrentToolWritersAndTheApplicationLoseNothing) {
  constexpr int kWorkers = 8;
  constexpr int kSingles = 2;
  constexpr int kBatchSize = 10;
  constexpr int kAppNotes = 20;
  for (int worker = 0; worker < kWorkers; ++worker) {
    write_file(root_ / ("batch-" + std::to_string(worker) + ".json"),
               add_task_batch("w" + std::to_string(worker) + "-batch", kBatchSize));
  }

  // The application holds its connection for the whole run and writes between the tool's runs.
  auto app = tamsork_db::open_workspace_database(database(), tamsork_db::OpenMode::read_write);

  std::vector<std::vector<system::ProcessResult>> results(kWorkers);
  std::vector<std::thread> workers;
  for (int worker = 0; worker < kWorkers; ++worker) {
    workers.emplace_back([&, worker] {
      const std::string name = "w" + std::to_string(worker);
      for (int n = 0; n < kSingles; ++n) {
        results[worker].push_back(
            run_tool({"add-task", "Release", "--title", name + "-single-" + std::to_string(n)}));
      }
      results[worker].push_back(
          run_tool({"batch", "Release", "--file",
                    (root_ / ("batch-" + std::to_string(worker) + ".json")).string()}));
    });
  }
  std::string app_failure;
  for (int n = 0; n < kAppNotes; ++n) {
    try {
      tamsork_db::Transaction transaction(app);
      app.prepare(
             "INSERT INTO session_context_notes (id, context_id, title, note_type, order_index,"
             " created_at, updated_at) VALUES (?, 'ctx-release', ?, 'note', ?, 1, 1)")
          .bind_all("app-" + std::to_string(n), "app-" + std::to_string(n), n + 1)
          .run();
      transaction.commit();
    } catch (const std::exception& error) {
      app_failure += error.what() + std::string("\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (std::thread& worker : workers) worker.join();

  EXPECT_EQ(app_failure, "");
  std::set<std::string> expected_titles;
  for (int worker = 0; worker < kWorkers; ++worker) {
    const std::string name = "w" + std::to_string(worker);
    for (int n = 0; n < kSingles; ++n)
      expected_titles.insert(name + "-single-" + std::to_string(n));
    for (int n = 0; n < kBatchSize; ++n)
      expected_titles.insert(name + "-batch-" + std::to_string(n));
    ASSERT_EQ(results[worker].size(), 3u);
    for (const system::ProcessResult& result : results[worker]) {
      EXPECT_EQ(result.exit_status, 0)
          << describe(result.exit_status, result.signal, result.standard_error);
      EXPECT_EQ(result.standard_error.find("database is locked"), std::string::npos)
          << result.standard_error;
      EXPECT_EQ(result.standard_error, "");
    }
  }

  // Every title exactly once, nothing else added.
  const Rows titles = rows(
      "SELECT title FROM session_context_tasks WHERE title LIKE 'w%'"
      " ORDER BY title");
  EXPECT_EQ(titles, Rows(expected_titles.begin(), expected_titles.end()));
  EXPECT_EQ(rows("SELECT count(*) FROM session_context_notes WHERE title LIKE 'app-%'"),
            Rows{std::to_string(kAppNotes)});
  EXPECT_EQ(integrity(database()), "ok");
}

// ---------------------------------------------------------------------------------------------
// A batch killed part way.

TEST_F(FaultWorkspace, KilledBatchIsWhollyAbsentOrWhollyPresent) {
  constexpr int kOps = 300;
  const fs::path batch = root_ / "big.json";
  write_file(batch, add_task_batch("k", kOps, "a few words of text"));
  const fs::path pristine = root_ / "pristine.db";
  fs::copy_file(database(), pristine);
  const std::vector<std::string> args = tool_args({"batch", "Release", "--file", batch.string()});
  const std::string batch_count =
      "SELECT count(*) FROM session_context_tasks WHERE title LIKE 'k-%'";

  // One run to its end gives the whole batch and the time it takes.
  const auto started = std::chrono::steady_clock::now();
  const system::ProcessResult whole = system::run_process(TAMSORK_BIN, args);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  ASSERT_EQ(whole.exit_status, 0) << whole.standard_error;
  ASSERT_EQ(count_rows(database(), batch_count), kOps);

  std::mt19937 random(16);
  std::uniform_int_distribution<std::int64_t> delay(0, took.count());
  for (int round = 0; round < 6; ++round) {
    restore(pristine);
    const auto wait = std::chrono::microseconds(delay(random));
    system::Child child = system::Child::spawn(TAMSORK_BIN, args);
    ASSERT_TRUE(child.started());
    std::this_thread::sleep_for(wait);
    child.kill();

    SCOPED_TRACE("killed after " + std::to_string(wait.count()) + " us");
    EXPECT_EQ(integrity(database()), "ok");
    const std::int64_t present = count_rows(database(), batch_count);
    EXPECT_TRUE(present == 0 || present == kOps) << present << " of " << kOps << " ops present";
  }
}

// ---------------------------------------------------------------------------------------------
// A full disk, a read-only file, a read-only folder.

// Runs the built tool in a forked child with the file-size limit `file_size_limit` (SIGXFSZ
// ignored, so a write past it fails with EFBIG as on a full disk) and, when `as_user` is set,
// as that user and group (so that permission bits bind a test run by root).
ForkedRun run_tool_limited(const fs::path& error_file, const std::vector<std::string>& args,
                           std::optional<rlim_t> file_size_limit,
                           std::optional<uid_t> as_user = std::nullopt,
                           const std::optional<fs::path>& output_file = std::nullopt) {
  std::vector<std::string> words{TAMSORK_BIN};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Opened before the drop: the other user may not reach the build folder (a checkout in a
  // private folder), while the file itself is executable by all.
  const int tool = ::open(TAMSORK_BIN, O_RDONLY | O_CLOEXEC);
  if (tool < 0) throw std::runtime_error(std::string("cannot open ") + TAMSORK_BIN);
  const auto start_tool = [&] {
    if (file_size_limit) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*file_size_limit, *file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 121;
    }
    if (as_user) {
      // The inherited working folder may be out of the user's reach as well.
      if (::chdir("/") != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(*as_user) != 0 ||
          ::setuid(*as_user) != 0) {
        return 122;
      }
    }
    ::fexecve(tool, argv.data(), environ);
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(errno));
    return 123;
  };
  const ForkedRun run = run_forked(error_file, start_tool, output_file);
  ::close(tool);
  return run;
}

constexpr uid_t kNobody = 65534;

TEST_F(FaultWorkspace, FullDiskFailsTheWholeWriteWithStatusThree) {
  const fs::path batch = root_ / "big.json";
  // About 600 KiB of new rows: far past the limit set below.
  write_file(batch, add_task_batch("full", 300, std::string(2000, 'x')));
  const Rows before = written_rows();
  const auto size = static_cast<rlim_t>(fs::file_size(database()));

  const ForkedRun run = run_tool_limited(
      root_ / "stderr.txt", tool_args({"batch", "Release", "--file", batch.string()}), size);

  EXPECT_EQ(run.exit_status, 3) << describe(run.exit_status, run.signal, run.standard_error);
  EXPECT_TRUE(run.standard_error.starts_with("tamsork: database error: ")) << run.standard_error;
  EXPECT_EQ(integrity(database()), "ok");
  EXPECT_EQ(written_rows(), before);
}

TEST_F(FaultWorkspace, ReadOnlyFileAndFolderFailAWriteWithStatusThree) {
  // Root ignores permission bits: such a run drops to an ordinary user for the tool.
  std::optional<uid_t> as_user;
  if (::geteuid() == 0) as_user = kNobody;
  const fs::path folder = database().parent_path();
  open_folders_to_others();
  const Rows before = written_rows();
  const std::string before_bytes = read_file(database());

  struct Case {
    const char* name;
    fs::perms file;
    fs::perms folder;
  };
  const fs::perms read_only =
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms read_exec =
      read_only | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  for (const Case& c :
       {Case{"read-only file", read_only, fs::perms::all},
        Case{"read-only folder",
             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                 fs::perms::group_write | fs::perms::others_read | fs::perms::others_write,
             read_exec}}) {
    SCOPED_TRACE(c.name);
    fs::permissions(database(), c.file);
    fs::permissions(folder, c.folder);
    const ForkedRun run = run_tool_limited(root_ / "stderr.txt",
                                           tool_args({"add-task", "Release", "--title", "Blocked"}),
                                           std::nullopt, as_user);
    fs::permissions(folder, fs::perms::owner_all);
    fs::permissions(database(), fs::perms::owner_read | fs::perms::owner_write);
    if (run.exit_status == 122) GTEST_SKIP() << "run by root and cannot drop to another user";

    EXPECT_EQ(run.exit_status, 3) << describe(run.exit_status, run.signal, run.standard_error);
    EXPECT_TRUE(run.standard_error.starts_with("tamsork: database error: ")) << run.standard_error;
    EXPECT_EQ(std::count(run.standard_error.begin(), run.standard_error.end(), '\n'), 1)
        << run.standard_error;
    EXPECT_EQ(read_file(database()), before_bytes);
    EXPECT_EQ(integrity(database()), "ok");
    EXPECT_EQ(written_rows(), before);
  }
}

// The tool keeps its emptied log and the log's index at its end, private as the database was
// then. Made readable to others since, the database reads for them beside those side files;
// when the log holds rows they cannot read, the failure names it.
TEST_F(FaultWorkspace, AReadableFileReadsForAnotherUserBesidePrivateSideFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "side files of another user need a run by root";
  const fs::path folder = database().parent_path();
  open_folders_to_others();
  const fs::path wal = database().string() + "-wal";

  struct Case {
    const char* name;
    bool rows_in_log;
  };
  for (const Case& c : {Case{"emptied log", false}, Case{"rows in the log", true}}) {
    SCOPED_TRACE(c.name);
    fs::permissions(database(), private_file);
    if (c.rows_in_log) {
      tamsork_db::testing::write_and_die(
          database(),
          "INSERT INTO session_context_notes (id, context_id, title, created_at, updated_at) "
          "VALUES ('n-logged', 'ctx-release', 'Logged', 1, 1)");
    } else {
      const auto first = run_tool({"list-contexts"});
      ASSERT_EQ(first.exit_status, 0) << first.standard_error;
      ASSERT_EQ(fs::file_size(wal), 0u);
    }
    ASSERT_EQ(fs::status(wal).permissions(), private_file);
    ASSERT_EQ(fs::status(database().string() + "-shm").permissions(), private_file);
    fs::permissions(database(), readable);
    fs::permissions(folder, read_exec);
    const ForkedRun run =
        run_tool_limited(root_ / "stderr.txt", tool_args({"list-contexts"}), std::nullopt, kNobody);
    fs::permissions(folder, fs::perms::owner_all);
    fs::permissions(database(), private_file);
    if (run.exit_status == 122) GTEST_SKIP() << "cannot drop to another user";

    if (c.rows_in_log) {
      EXPECT_EQ(run.exit_status, 3) << describe(run.exit_status, run.signal, run.standard_error);
      EXPECT_THAT(run.standard_error, ::testing::HasSubstr(wal.string())) << run.standard_error;
    } else {
      EXPECT_EQ(run.exit_status, 0) << describe(run.exit_status, run.signal, run.standard_error);
    }
  }
}

// Another user may read the log, which holds rows, but not its index, which is missing or
// private: the rows are never left out as if the file alone were the workspace. The reader takes
// them from a private copy of the file and the log, which SQLite reads without the index.
TEST_F(FaultWorkspace, ALogReadableWithoutItsIndexIsNeverLeftOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "side files of another user need a run by root";
  const fs::path folder = database().parent_path();
  open_folders_to_others();
  const fs::path wal = database().string() + "-wal";
  const fs::path shm = database().string() + "-shm";
  const tamsork_db::testing::TempDir temporary;
  fs::permissions(temporary.path(), fs::perms::all);
  const tamsork_db::testing::ScopedEnv private_temporary("TMPDIR", temporary.path().string());
  // The owner's own run makes the opening's corrections, which another user may not.
  const auto first = run_tool({"list-contexts"});
  ASSERT_EQ(first.exit_status, 0) << first.standard_error;

  struct Case {
    const char* name;
    bool index_kept;  // private when kept
  };
  for (const Case& c : {Case{"index missing", false}, Case{"index private", true}}) {
    SCOPED_TRACE(c.name);
    const std::string title = std::string("Deploy, ") + c.name;
    tamsork_db::testing::write_and_die(database(), "UPDATE session_context_tasks SET title = '" +
                                                       title + "' WHERE id = 't-deploy'");
    ASSERT_GT(fs::file_size(wal), 32u);
    if (!c.index_kept) fs::remove(shm);
    fs::permissions(database(), readable);
    fs::permissions(wal, readable | fs::perms::owner_write);
    fs::permissions(folder, read_exec);
    const std::string before = read_file(database());
    const ForkedRun run = run_tool_limited(root_ / "stderr.txt", tool_args({"tasks", "Release"}),
                                           std::nullopt, kNobody, root_ / "stdout.txt");
    fs::permissions(folder, fs::perms::owner_all);
    fs::permissions(database(), private_file);
    if (run.exit_status == 122) GTEST_SKIP() << "cannot drop to another user";

    EXPECT_EQ(run.exit_status, 0) << describe(run.exit_status, run.signal, run.standard_error);
    EXPECT_THAT(read_file(root_ / "stdout.txt"), ::testing::HasSubstr(title));
    EXPECT_EQ(read_file(database()), before);
    EXPECT_EQ(tamsork_db::testing::names_in(temporary.path()), std::vector<std::string>{});
    // The owner's next run takes the logged rows in.
    const auto owner = run_tool({"tasks", "Release"});
    EXPECT_THAT(owner.standard_output, ::testing::HasSubstr(title));
  }
}

// The owner's side files are private, kept from a time when the database was (the application
// holds them open, or the tool kept them at its end), and the database is shared with others
// (chmod 644). While each read runs, the owner writes batches, adding a batch of tasks and
// taking it away again, and folds them into the file; another user's reads each show one
// committed state, or are refused with the reason: never a count that was never committed,
// never a sound file called damaged.
TEST_F(FaultWorkspace, AnotherUsersReadsWhileTheOwnerWritesAreCommittedStatesOrRefusals) {
  if (::geteuid() != 0) GTEST_SKIP() << "reads as another user need a run by root";
  constexpr int kBatch = 20;
  constexpr int kReads = 60;
  open_folders_to_others();
  const tamsork_db::testing::TempDir temporary;
  fs::permissions(temporary.path(), fs::perms::all);
  const tamsork_db::testing::ScopedEnv private_temporary("TMPDIR", temporary.path().string());
  {
    // Enough rows that a read spans many pages.
    auto db = open();
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
        "INSERT INTO session_context_tasks (id, context_id, title, description, status, "
        "order_index, created_at, updated_at) SELECT 'base-' || i, 'ctx-release', "
        "'Base ' || i, hex(randomblob(100)), 'open', i, 1, 1 FROM n");
  }
  // The owner's own run makes the opening's corrections, which another user may not.
  const auto first = run_tool({"list-contexts"});
  ASSERT_EQ(first.exit_status, 0) << first.standard_error;
  const std::int64_t base = count_rows(database(), "SELECT COUNT(*) FROM session_context_tasks");
  const std::string add =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kBatch) +
      ") INSERT INTO session_context_tasks (id, context_id, title, description, status, "
      "order_index, created_at, updated_at) SELECT 'written-' || i, 'ctx-release', 'Written', "
      "hex(randomblob(100)), 'open', 5000 + i, 1, 1 FROM n";
  const std::string take_away = "DELETE FROM session_context_tasks WHERE id LIKE 'written-%'";

  struct Case {
    const char* name;
    bool held_open;  // else each batch opens and closes the file, keeping its side files
  };
  for (const Case& c : {Case{"the owner's tool runs one batch after another", false},
                        Case{"the owner holds the file and checkpoints after each batch", true}}) {
    SCOPED_TRACE(c.name);
    {
      // The side files, kept by a run while the database was private. The batches alternate
      // adding and taking away, so each case starts without the rows an earlier one left.
      auto db = open();
      tamsork_db::keep_side_files_at_close(db);
      db.execute("PRAGMA journal_mode = WAL");
      db.execute(take_away);
    }
    for (const char* side : {"-wal", "-shm"}) {
      ASSERT_EQ(fs::status(database().string() + side).permissions(), private_file);
    }
    fs::permissions(database(), readable | fs::perms::owner_write);

    // The owner writes from a 'g' until the next byte, and ends at a 'q'.
    int to_owner[2];
    ASSERT_EQ(::pipe(to_owner), 0);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
      ::close(to_owner[1]);
      try {
        std::optional<tamsork_db::Connection> held;
        int batches = 0;
        for (char told = 0; ::read(to_owner[0], &told, 1) == 1 && told != 'q';) {
          for (pollfd next{to_owner[0], POLLIN, 0}; ::poll(&next, 1, 0) == 0; ++batches) {
            std::optional<tamsork_db::Connection> opened;
            if (c.held_open && !held) held.emplace(open());
            if (!c.held_open) {
              opened.emplace(open());
              tamsork_db::keep_side_files_at_close(*opened);
            }
            tamsork_db::Connection& db = c.held_open ? *held : *opened;
            db.execute("BEGIN IMMEDIATE");
            db.execute(batches % 2 == 0 ? add : take_away);
            db.execute("COMMIT");
            if (c.held_open) db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
          }
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the owner stopped writing: %s\n", e.what());
        ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(to_owner[0]);

    int committed_states = 0;
    bool dropped = true;
    std::vector<std::string> untrue;
    for (int read = 0; read < kReads && dropped; ++read) {
      (void)::write(to_owner[1], "g", 1);
      const ForkedRun run = run_tool_limited(root_ / "stderr.txt", tool_args({"tasks", "Release"}),
                                             std::nullopt, kNobody, root_ / "stdout.txt");
      (void)::write(to_owner[1], "s", 1);
      dropped = run.exit_status != 122;
      const std::string shown = read_file(root_ / "stdout.txt");
      if (run.exit_status == 0) {
        // "Tasks (<n> - open <n>)": the tasks before a batch or after it.
        const auto at = shown.find("Tasks (");
        const std::int64_t told = at == std::string::npos ? -1 : std::atoll(shown.c_str() + at + 7);
        if (told == base || told == base + kBatch) {
          ++committed_states;
        } else {
          untrue.push_back("read " + std::to_string(read) + ": " + std::to_string(told) +
                           " tasks");
        }
        continue;
      }
      const bool refused_with_reason =
          run.exit_status == 3 &&
          (run.standard_error.find(" changed while it was read, 5 times over: its writer is "
                                   "busy; try again") != std::string::npos ||
           run.standard_error.find("-wal cannot be read (Permission denied) and may hold changes "
                                   "that ") != std::string::npos);
      if (dropped && !refused_with_reason) {
        untrue.push_back("read " + std::to_string(read) + ": " +
                         describe(run.exit_status, run.signal, run.standard_error));
      }
    }
    (void)::write(to_owner[1], "q", 1);
    ::close(to_owner[1]);
    int status = 0;
    ::waitpid(owner, &status, 0);
    fs::permissions(database(), private_file);
    if (!dropped) GTEST_SKIP() << "cannot drop to another user";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(untrue, std::vector<std::string>{}) << untrue.size() << " of " << kReads;
    EXPECT_GT(committed_states, 0);
    EXPECT_EQ(integrity(database()), "ok");
    EXPECT_EQ(tamsork_db::testing::names_in(temporary.path()), std::vector<std::string>{});
  }
}

// The owner's run gives the side files it keeps the database's permission bits: shared with
// others, another user then reads under SQLite's locks; made private again, so is its log.
TEST_F(FaultWorkspace, TheOwnersRunGivesItsSideFilesTheDatabasesPermissions) {
  const fs::path wal = database().string() + "-wal";
  const fs::path shm = database().string() + "-shm";
  struct Case {
    const char* name;
    fs::perms file;
  };
  for (const Case& c : {Case{"shared", readable | fs::perms::owner_write},
                        Case{"private again", private_file}}) {
    SCOPED_TRACE(c.name);
    const auto first = run_tool({"list-contexts"});
    ASSERT_EQ(first.exit_status, 0) << first.standard_error;
    fs::permissions(database(), c.file);
    const auto second = run_tool({"list-contexts"});
    ASSERT_EQ(second.exit_status, 0) << second.standard_error;
    EXPECT_EQ(fs::status(wal).permissions(), c.file);
    EXPECT_EQ(fs::status(shm).permissions(), c.file);
  }
}

// ---------------------------------------------------------------------------------------------
// Files that are no usable database.

TEST_F(FaultWorkspace, UnusableFileIsReportedAndLeftAsItWas) {
  const std::string good = read_file(database());
  constexpr std::size_t kPage = 4096;
  ASSERT_GT(good.size(), 4 * kPage);

  // Every page but the first overwritten: the schema and all rows are garbage.
  std::string damaged = good;
  for (std::size_t at = kPage; at < damaged.size(); ++at) damaged[at] = static_cast<char>(0xA5);
  std::string text;
  for (int n = 0; n < 200; ++n) text += "Not a database, only a line of text.\n";

  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"damaged pages", damaged},
      {"cut short in the first page", good.substr(0, 1000)},
      {"cut short after two pages", good.substr(0, 2 * kPage)},
      {"text file", text},
  };
  const fs::path file = root_ / "other.db";
  for (const Case& c : cases) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"tasks", "Release", "--notebook", "Atlas", "--db", file.string()},
             {"add-task", "Release", "--title", "Lost", "--notebook", "Atlas", "--db",
              file.string()}}) {
      SCOPED_TRACE(std::string(c.name) + ": " + args[0]);
      write_file(file, c.bytes);
      const system::ProcessResult result = system::run_process(TAMSORK_BIN, args);
      EXPECT_EQ(result.exit_status, 3)
          << describe(result.exit_status, result.signal, result.standard_error);
      EXPECT_TRUE(result.standard_error.starts_with("tamsork: database error: "))
          << result.standard_error;
      EXPECT_TRUE(read_file(file) == c.bytes) << "the file was changed";
      EXPECT_FALSE(fs::exists(root_ / "other.db-journal"));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The process ending before its Nth write statement.
//
// A forked child runs the tool's entry in this process with a statement hook on every SQLite
// connection it opens (sqlite3_auto_extension): the hook ends the child before the Nth
// statement that writes (or commits) starts. The hook lives only in the child, so the tool
// itself carries no test code.

constexpr int kCrashStatus = 86;

struct CrashPoint {
  int crash_at = 0;      // 0: never
  bool counting = true;  // false: counting starts at the first BEGIN
  int seen = 0;
};
CrashPoint crash_point;

int on_statement(unsigned, void*, void* statement, void* sql) {
  const std::string_view text = sql == nullptr ? "" : static_cast<const char*>(sql);
  // Trigger bodies are reported with a leading comment; they are part of their statement.
  if (text.starts_with("--")) return 0;
  if (!crash_point.counting) {
    if (!text.starts_with("BEGIN")) return 0;
    crash_point.counting = true;
  }
  const bool writes = sqlite3_stmt_readonly(static_cast<sqlite3_stmt*>(statement)) == 0 ||
                      text.starts_with("COMMIT") || text.starts_with("END") ||
                      text.starts_with("RELEASE");
  if (writes && ++crash_point.seen == crash_point.crash_at) ::_exit(kCrashStatus);
  return 0;
}

int install_crash_hook(sqlite3* db, char**, const sqlite3_api_routines*) {
  // Without syncs to the disk, hundreds of runs take seconds instead of minutes. A process
  // that ends leaves its writes in the system's cache all the same, so what the next opening
  // finds is what it would find after the syncs.
  sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &on_statement, nullptr);
  return SQLITE_OK;
}

// Runs the tool's entry with `args` in a forked child that ends before its `crash_at`th
// write statement (counted from the first BEGIN with `from_begin`); 0 runs it to its end and
// leaves the number of write statements it saw in `<error_file>.seen`.
ForkedRun run_with_crash_point(const fs::path& error_file, const std::vector<std::string>& args,
                               int crash_at, bool from_begin) {
  std::vector<std::string> words{"tamsork"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return run_forked(error_file, [&] {
    crash_point = CrashPoint{crash_at, !from_begin, 0};
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install_crash_hook));
    const int status = tamsork_cli_main(static_cast<int>(words.size()), argv.data());
    if (crash_at == 0) {
      std::FILE* seen = std::fopen((error_file.string() + ".seen").c_str(), "w");
      if (seen == nullptr) return 124;
      std::fprintf(seen, "%d", crash_point.seen);
      std::fclose(seen);
    }
    return status;
  });
}

int write_statements_seen(const fs::path& error_file) {
  return std::stoi(read_file(error_file.string() + ".seen"));
}

// The crash points tried for a run of `total` write statements: the first three, the last
// three and about `between` spread evenly in between (every one when that is all of them).
std::vector<int> crash_points(int total, int between) {
  std::set<int> points;
  for (int n = 1; n <= std::min(total, 3); ++n) points.insert(n);
  for (int n = std::max(1, total - 2); n <= total; ++n) points.insert(n);
  const int stride = std::max(1, total / (between + 1));
  for (int n = stride; n < total; n += stride) points.insert(n);
  return {points.begin(), points.end()};
}

// "<table>: <row count>" for every table of the file, and its version stamp.
Rows table_counts(const fs::path& database) {
  auto db = tamsork_db::Connection::open(database, tamsork_db::OpenMode::read_write);
  Rows counts;
  for (const std::string& table : tamsork_db::testing::query(
           db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    counts.push_back(table + ": " +
                     tamsork_db::testing::scalar(db, "SELECT count(*) FROM \"" + table + "\""));
  }
  counts.push_back("user_version: " + tamsork_db::testing::scalar(db, "PRAGMA user_version"));
  return counts;
}

TEST_F(FaultWorkspace, BatchEndedBeforeAnyWriteStatementLeavesNoTrace) {
  const fs::path batch = root_ / "batch.json";
  write_file(batch, R"([
    {"op": "add-note", "title": "Plan", "type": "idea", "description": "Draft"},
    {"op": "add-task", "title": "Ship", "list": "Backend", "create_list": true},
    {"op": "set-task-status", "task": "Ship", "status": "completed"},
    {"op": "update-task", "task": "Deploy", "description": "tonight"},
    {"op": "delete-note", "note": "Scope"},
    {"op": "create-group", "name": "Core"},
    {"op": "add-to-group", "group": "Core"}
  ])");
  const std::vector<std::string> args = tool_args({"batch", "Release", "--file", batch.string()});
  const fs::path pristine = root_ / "pristine.db";
  fs::copy_file(database(), pristine);
  const Rows before = written_rows();
  const fs::path error_file = root_ / "stderr.txt";

  const ForkedRun whole = run_with_crash_point(error_file, args, 0, true);
  ASSERT_EQ(whole.exit_status, 0) << whole.standard_error;
  const Rows after = table_counts(database());
  const int total = write_statements_seen(error_file);
  // The batch's BEGIN, its writes and its COMMIT are each a crash point.
  ASSERT_GT(total, 8);

  // Each crash point is a whole run: the first and last few and a spread between them.
  for (const int crash_at : crash_points(total, 10)) {
    SCOPED_TRACE("ended before write statement " + std::to_string(crash_at));
    restore(pristine);
    const ForkedRun run = run_with_crash_point(error_file, args, crash_at, true);
    ASSERT_EQ(run.exit_status, kCrashStatus)
        << describe(run.exit_status, run.signal, run.standard_error);
    // Reopened: the batch is wholly absent.
    EXPECT_EQ(integrity(database()), "ok");
    EXPECT_EQ(written_rows(), before);
    // Running it again applies it once (tried at a few points: each run costs time).
    if (crash_at == 1 || crash_at == total) {
      const ForkedRun again = run_with_crash_point(error_file, args, 0, true);
      EXPECT_EQ(again.exit_status, 0) << again.standard_error;
      EXPECT_EQ(table_counts(database()), after);
    }
  }
}

TEST_F(FaultWorkspace, UpgradeEndedBeforeAnyWriteStatementFinishesOnReopen) {
  const fs::path old_file = root_ / "old.db";
  tamsork_db::testing::build_database_from_script(
      old_file, fs::path(TAMSORK_CLI_FIXTURES_DIR) / ".." / ".." / ".." / "tamsork-db" / "tests" /
                    "fixtures" / "oldest_release.sql");
  const fs::path upgraded = root_ / "upgraded.db";
  const std::vector<std::string> args = {"list-notebooks", "--db", upgraded.string()};
  const fs::path error_file = root_ / "stderr.txt";
  const auto start_over = [&] {
    fs::remove(fs::path(upgraded.string() + "-journal"));
    fs::remove_all(root_ / "backups");
    fs::copy_file(old_file, upgraded, fs::copy_options::overwrite_existing);
  };

  start_over();
  const ForkedRun whole = run_with_crash_point(error_file, args, 0, false);
  ASSERT_EQ(whole.exit_status, 0) << whole.standard_error;
  const Rows clean = table_counts(upgraded);
  ASSERT_EQ(clean.back(), "user_version: " + std::to_string(tamsork_db::CURRENT_SCHEMA_VERSION));
  const int total = write_statements_seen(error_file);
  ASSERT_GT(total, 1);

  // An upgrade runs hundreds of write statements, each crash point a whole opening and a
  // reopening: a spread of them keeps the run short.
  for (const int crash_at : crash_points(total, 3)) {
    SCOPED_TRACE("ended before write statement " + std::to_string(crash_at) + " of " +
                 std::to_string(total));
    start_over();
    const ForkedRun run = run_with_crash_point(error_file, args, crash_at, false);
    ASSERT_EQ(run.exit_status, kCrashStatus)
        << describe(run.exit_status, run.signal, run.standard_error);
    // The next opening finishes the upgrade: same tables, same rows, nothing twice.
    const ForkedRun reopen = run_with_crash_point(error_file, args, 0, false);
    EXPECT_EQ(reopen.exit_status, 0) << reopen.standard_error;
    EXPECT_EQ(integrity(upgraded), "ok");
    EXPECT_EQ(table_counts(upgraded), clean);
  }
}

}  // namespace
}  // namespace tamsork::cli
