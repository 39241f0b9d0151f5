// The opening as several programs live with it: a current file is only read, two openers of
// one old file never do a step twice, a crash leaves nothing half-done, a damaged file is left
// alone, and waiting for another program's lock is bounded.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tamsork_system/testing/unprivileged.hpp"
#include "tamsork_db/connection.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/migration_backup.hpp"
#include "tamsork_db/migrations.hpp"
#include "tamsork_db/title_lookup.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;
using testing::for_each_read_only_place;
using ::testing::HasSubstr;
using testing::names_in;
using testing::query;
using testing::scalar;
using testing::TempDir;

// Opens in binary mode so that the bytes come back untranslated. A file that cannot be opened
// gives an empty string rather than an error.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Equality compares the bytes and the modification time, so a write that puts the same bytes back
// still counts as a change.
struct FileState {
  std::string bytes;
  std::int64_t mtime_ns;
  bool operator==(const FileState&) const = default;
};

// The stat call comes first and throws for a missing file, which file_bytes alone would report as
// an empty one. Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005.
FileState state_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("stat failed");
  return {file_bytes(path), info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
}

fs::path fixture(const char* name) { return fs::path(TAMSORK_DB_FIXTURES_DIR) / name; }

// Removes the opening hook when a test ends, also on failure.
struct HookGuard {
  // A hook left in place would be called by the openings of later tests: one hook here throws, and
  // another refers to locals that are gone by then.
  ~HookGuard() { testing::set_opening_hook(nullptr); }
};

// A current file with a notebook, some contexts and every kind of row that the per-opening
// corrections look at, all already correct.
fs::path make_current_workspace(const TempDir& dir) {
  fs::path path = dir / "tamsork.db";
  auto db = init_database_at(path);
  // The rows sit where the corrections would put them: the active contexts are numbered 0 and 1,
  // the archived one keeps its 7 because only active rows are numbered, and the marker and
  // document paths are relative to the notebook folder.
  db.execute(
      "INSERT INTO projects (id, name, path, created_at, updated_at)"
      " VALUES ('p1', 'One', '/home/u/one', 1, 1);"
      "INSERT INTO session_contexts (id, project_id, name, status, tab_order, created_at,"
      " updated_at) VALUES ('c1', 'p1', 'A', 'active', 0, 1, 1),"
      " ('c2', 'p1', 'B', 'active', 1, 1, 1), ('c3', 'p1', 'C', 'archived', 7, 1, 1);"
      "INSERT INTO markers (id, project_id, entity_path, entity_type, created_at)"
      " VALUES ('m1', 'p1', 'notes/a.md', 'file', 1);"
      "INSERT INTO fm_documents (id, project_id, project_path, resource_path, resource_name,"
      " resource_type, frontmatter_json, frontmatter_hash, indexed_at, updated_at)"
      " VALUES ('d1', 'p1', '/home/u/one', 'notes/a.md', 'a.md', 'file', '{}', 'h', 1, 1);");
  return path;
}

// Runs `sql` on the file with a plain connection, as another program would change it.
void amend(const fs::path& path, const std::string& sql) {
  auto db = Connection::open(path, OpenMode::read_write);
  db.execute(sql);
}

// Opening a current file ------------------------------------------------------------------

TEST(CurrentFileOpeningTest, LeavesBytesAndTimeAsTheyWere) {
  TempDir dir;
  fs::path path = make_current_workspace(dir);
  // Taken once make_current_workspace has returned and closed its connection, so the writes that
  // set the file up are not counted against the openings below.
  FileState before = state_of(path);
  // The file system's clock must be able to show a write.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  struct Opener {
    const char* name;
    OpenMode mode;
  };
  // Both modes ask for write access, so leaving the file alone has to come from the opening itself
  // and not from a refused write.
  for (auto [name, mode] :
       {Opener{"application", OpenMode::read_write_create}, Opener{"tool", OpenMode::read_write}}) {
    SCOPED_TRACE(name);
    auto db = open_workspace_database(path, mode);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM session_contexts"), "3");
  }
  // One comparison after both openings is enough, since a write by either would change the time.
  EXPECT_TRUE(state_of(path) == before);
  EXPECT_FALSE(fs::exists(dir / "backups"));
}

TEST(CurrentFileOpeningTest, WorksOnAConnectionThatCannotWrite) {
  // SQLite refuses every write on a read-only connection, whoever runs the test.
  TempDir dir;
  fs::path path = make_current_workspace(dir);
  auto db = open_workspace_database(path, OpenMode::read_only);
  EXPECT_EQ(scalar(db, "SELECT name FROM projects"), "One");
}

TEST(CurrentFileOpeningTest, WorksOnAReadOnlyFileAndInAReadOnlyFolder) {
  TAMSORK_SKIP_AS_SUPERUSER("permissions do not bind root");
  // The first callback has to write in order to build the workspace; the second gets the path back
  // and opens it once writing is denied.
  for_each_read_only_place([](TempDir& dir) { return make_current_workspace(dir); },
                           [](const fs::path& path) {
                             // Asks for read_write on purpose: the opening has to cope with being
                             // denied it, without the caller choosing read_only.
                             auto db = open_workspace_database(path, OpenMode::read_write);
                             EXPECT_EQ(scalar(db, "SELECT name FROM projects"), "One");
                           });
}

// The per-opening corrections ----------------------------------------------------------------

TEST(OpeningCorrectionsTest, ACurrentFileStillGetsEveryDataCorrection) {
  TempDir dir;
  fs::path path = make_current_workspace(dir);
  // Each statement spoils data that one correction looks after and leaves tables and indexes
  // alone. The sample values must stay wrong in just that way, or the expectations below would
  // pass without any correction.
  amend(path,
        "UPDATE projects SET notebook_root_name = '  ';"
        "UPDATE session_contexts SET tab_order = 5 WHERE id = 'c1';"
        "UPDATE session_contexts SET tab_order = NULL WHERE id = 'c2';"
        "INSERT INTO session_context_documents (id, context_id, file_path, file_name, link_type,"
        " created_at, updated_at) VALUES ('doc', 'c1', 'x', 'x', 'folder_member', 1, 1);"
        "INSERT INTO context_groups (id, project_id, name, created_at, updated_at)"
        " VALUES ('g', 'p1', 'G', 1, 1);"
        "INSERT INTO context_group_members (id, group_id, context_id, description, created_at,"
        " updated_at) VALUES ('gm', 'g', 'c1', 'old text', 1, 1);"
        "UPDATE markers SET entity_path = '/home/u/one/.tamsork/notes/b.md';"
        "UPDATE fm_documents SET resource_path = '/home/u/one/tamsork/notes/c.md';"
        "DELETE FROM integration_preferences WHERE id = 'codex';");
  // The schema has to count as current here, otherwise a migration could repair the rows and the
  // test would say nothing about the corrections of every opening. The lambda closes its
  // connection before the real opening starts.
  ASSERT_TRUE([&] {
    auto db = Connection::open(path, OpenMode::read_only);
    return schema_is_current(db);
  }());

  auto db = open_workspace_database(path, OpenMode::read_write);
  EXPECT_EQ(scalar(db, "SELECT notebook_root_name FROM projects"), ".tamsork");
  // c1 had 5 and c2 had NULL, which sorts as 2147483647, so c1 becomes 0 and c2 becomes 1. c3 is
  // archived and keeps 7.
  EXPECT_EQ(query(db, "SELECT id, tab_order FROM session_contexts ORDER BY id"),
            (testing::Rows{"c1|0", "c2|1", "c3|7"}));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM session_context_documents"), "0");
  EXPECT_EQ(scalar(db, "SELECT description FROM context_group_members"), "NULL");
  EXPECT_EQ(scalar(db, "SELECT entity_path FROM markers"), "notes/b.md");
  EXPECT_EQ(scalar(db, "SELECT resource_path FROM fm_documents"), "notes/c.md");
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM integration_preferences WHERE id = 'codex'"), "1");

  // Now nothing is left to correct: the next opening writes nothing.
  FileState corrected = state_of(path);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The returned connection is a temporary that closes at the end of this statement, so the state
  // is read after this opening is over.
  open_workspace_database(path, OpenMode::read_write);
  EXPECT_TRUE(state_of(path) == corrected);
}

// A current workspace changed by `amendment` as an earlier build would have left it: not
// current until the opening that follows, which it then is.
Connection opened_after_amendment(const TempDir& dir, const std::string& amendment) {
  fs::path path = make_current_workspace(dir);
  amend(path, amendment);
  // Proves that the amendment matters; without this a misspelt or harmless one would let the test
  // pass for nothing. EXPECT is used because the ASSERT macros cannot stand in a function that
  // returns a value.
  EXPECT_FALSE([&] {
    auto db = Connection::open(path, OpenMode::read_only);
    return schema_is_current(db);
  }());
  auto db = open_workspace_database(path, OpenMode::read_write);
  EXPECT_TRUE(schema_is_current(db));
  // The file lies in the caller's folder, so the caller must keep `dir` alive for as long as it
  // uses this connection.
  return db;
}

TEST(OpeningCorrectionsTest, AFileMadeCurrentWithoutTheCheckIndexesGetsThem) {
  TempDir dir;
  auto db = opened_after_amendment(dir,
                                   "DROP INDEX idx_session_context_documents_folder_member;"
                                   "DROP INDEX idx_context_group_members_description;");
  EXPECT_EQ(scalar(db,
                   "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN"
                   " ('idx_session_context_documents_folder_member',"
                   " 'idx_context_group_members_description')"),
            "2");
}

TEST(OpeningCorrectionsTest, AFileOfAnEarlierShapeGetsTheFirstItemIndexesAndTheStampColumns) {
  // What an earlier build left: each amendment alone makes the file not current, and the
  // opening that follows brings the whole shape.
  const std::vector<std::string> amendments = {
      "DROP INDEX idx_session_context_tasks_level_order",
      "DROP INDEX idx_session_context_notes_context_order",
      "CREATE INDEX idx_fm_props_doc ON fm_properties(doc_id)",
      "CREATE INDEX idx_fm_props_project_key ON fm_properties(project_id, key_path)",
      "ALTER TABLE fm_documents DROP COLUMN page_artifact_type",
  };
  // The first two amendments remove an index that must exist, the next two add one that must not,
  // and the last removes a column. A new folder for each keeps one repair from hiding the lack of
  // another.
  for (const std::string& amendment : amendments) {
    SCOPED_TRACE(amendment);
    TempDir dir;
    auto db = opened_after_amendment(dir, amendment);
    // The query names all four indexes but only two may come back, so one check shows both that
    // the missing ones were made and that the superfluous ones were dropped.
    EXPECT_EQ(query(db,
                    "SELECT name FROM sqlite_master WHERE type = 'index' AND name IN"
                    " ('idx_session_context_tasks_level_order',"
                    " 'idx_session_context_notes_context_order', 'idx_fm_props_doc',"
                    " 'idx_fm_props_project_key') ORDER BY name"),
              (testing::Rows{"idx_session_context_notes_context_order",
                             "idx_session_context_tasks_level_order"}));
    EXPECT_EQ(query(db,
                    "SELECT name FROM pragma_table_info('fm_documents') WHERE name IN"
                    " ('file_size', 'file_mtime_ns', 'page_front_matter', 'page_artifact_type')"
                    " ORDER BY name"),
              (testing::Rows{"file_mtime_ns", "file_size", "page_artifact_type",
                             "page_front_matter"}));
  }
}

TEST(OpeningCorrectionsTest, AFileWithoutATitleLookupIndexGetsItAsANewFileHasIt) {
  TempDir fresh_dir;
  const std::string definitions_sql =
      "SELECT name || ' ' || sql FROM sqlite_master WHERE type = 'index' AND name LIKE "
      "'%title' ORDER BY name";
  // The list holds the SQL text of each index besides its name, so an upgraded file whose index
  // has the right name but another collation or condition would not match.
  const testing::Rows fresh = [&] {
    auto db = init_database_at(fresh_dir / "fresh.db");
    return query(db, definitions_sql);
  }();
  // Each table has a folded and an unplain index, hence twice the number of entries. An index
  // missing from a new file would otherwise be missing from both sides of the comparison below.
  ASSERT_EQ(fresh.size(), 2 * std::size(title_lookup::kTitleIndexes));
  for (const auto& table : title_lookup::kTitleIndexes) {
    // Drops one index at a time, so each must by itself make the file not current.
    for (std::string_view index : {table.folded, table.unplain}) {
      SCOPED_TRACE(index);
      TempDir dir;
      auto db = opened_after_amendment(dir, "DROP INDEX " + std::string(index));
      // Compares the full list, so the opening must restore the dropped index and leave the others
      // as they were.
      EXPECT_EQ(query(db, definitions_sql), fresh);
    }
  }
}

TEST(TitleLookupIndexTest, TheLookupsAreAnsweredByTheIndexesAlone) {
  TempDir dir;
  auto db = init_database_at(dir / "tamsork.db");
  for (const auto& table : title_lookup::kTitleIndexes) {
    SCOPED_TRACE(table.table);
    // Both lookups are limited to one owner through this condition. ElementsAre with a single
    // matcher also demands a plan of exactly one row, so an added sort or second scan fails the
    // test. SQLite can seek on the title only if the index has the same NOCASE collation as the
    // comparison.
    const std::string owned = " FROM " + std::string(table.table) + " WHERE " +
                              std::string(table.scope_column) + " = 'x'";
    // The plans of the two arms of the lookup: one seek, and the partial index read whole.
    EXPECT_THAT(
        query(db,
              "EXPLAIN QUERY PLAN SELECT id, title" + owned + " AND title = 'a' COLLATE NOCASE"),
        ::testing::ElementsAre(HasSubstr("USING INDEX " + std::string(table.folded) + " (" +
                                         std::string(table.scope_column) + "=? AND title=?)")));
    // COVERING means that id and title both come from the index without a visit to the table;
    // selecting a column the index lacks would lose that.
    EXPECT_THAT(
        query(db, "EXPLAIN QUERY PLAN SELECT id, title" + owned + " AND " +
                      std::string(title_lookup::kUnplainTitle)),
        ::testing::ElementsAre(HasSubstr("USING COVERING INDEX " + std::string(table.unplain))));
  }
}

// The order that the tab numbering must give, written the slow way: one notebook at a time,
// sorted by the previous number (NULL as 2147483647), most recently updated, most recently
// created, then id.
std::map<std::string, std::int64_t> expected_tab_numbers(Connection& db) {
  std::map<std::string, std::int64_t> numbers;
  for (const auto& notebook : query(db, "SELECT DISTINCT project_id FROM session_contexts")) {
    // Tuples compare field by field from the left, so the order of the fields is the order of the
    // sort keys. The times are stored negated to put the latest first: updates at 4 and 1 become
    // -4 and -1, and -4 sorts ahead.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string>> tabs;
    auto statement = db.prepare(
        "SELECT id, tab_order, updated_at, created_at FROM session_contexts"
        " WHERE project_id = ? AND status = 'active'");
    statement.bind(1, notebook);
    while (statement.step()) {
      Row row = statement.row();
      // A NULL ties with a stored 2147483647, where the times and the id then decide, and comes
      // before 2147483648.
      tabs.emplace_back(row.opt_int64("tab_order").value_or(2147483647), -row.int64("updated_at"),
                        -row.int64("created_at"), row.text("id"));
    }
    std::sort(tabs.begin(), tabs.end());
    // Numbering starts again at 0 for each notebook. One without active contexts has an empty list
    // and adds nothing.
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      numbers[std::get<3>(tabs[i])] = static_cast<std::int64_t>(i);
    }
  }
  return numbers;
}

TEST(OpeningCorrectionsTest, TabNumberingMatchesTheOneByOneOrderOnAScrambledTable) {
  TempDir dir;
  fs::path path = make_current_workspace(dir);
  std::map<std::string, std::int64_t> untouched;
  std::map<std::string, std::int64_t> expected;
  {
    auto db = Connection::open(path, OpenMode::read_write);
    db.execute("DELETE FROM session_contexts");
    db.execute(
        "INSERT INTO projects (id, name, path, created_at, updated_at)"
        " VALUES ('p2', 'Two', '/home/u/two', 1, 1), ('p3', 'Three', '/home/u/three', 1, 1)");
    // A fixed seed gives repeated runs of the same build the same table, so a failure can be
    // reproduced.
    std::mt19937 random(20261216);
    // Active stands three times among six entries, so about half of the rows take part in the
    // numbering and the rest must stay out of it.
    const char* statuses[] = {"active", "active", "active", "next", "archived", "completed"};
    // One transaction around the 300 inserts spares a commit for each row.
    Transaction transaction(db);
    auto insert = db.prepare(
        "INSERT INTO session_contexts (id, project_id, name, status, tab_order, created_at,"
        " updated_at) VALUES (?, ?, 'n', ?, ?, ?, ?)");
    for (int i = 0; i < 300; ++i) {
      insert.reset();
      std::optional<std::int64_t> tab;
      // Gaps, repeats, negatives, NULLs and numbers at and beyond the NULL stand-in.
      switch (random() % 6) {
        case 0:
          break;
        case 1:
          tab = 2147483647;
          break;
        case 2:
          // Gives 2147483648 to 2147483650, which must sort after the NULLs; an order that put
          // NULL last of all would fail here.
          tab = 2147483648LL + random() % 3;
          break;
        case 3:
          // The cast comes before the minus because random() is unsigned and negating it directly
          // would wrap. The results are 0 to -3.
          tab = -static_cast<std::int64_t>(random() % 4);
          break;
        default:
          tab = random() % 40;
      }
      // The random part of the id makes id order differ from insertion order, and the trailing
      // counter keeps ids unique. Times run only from 0 to 4 so that many rows tie on them and the
      // later sort keys get to decide.
      insert.bind_all("ctx-" + std::to_string(random() % 100000) + "-" + std::to_string(i),
                      "p" + std::to_string(1 + random() % 3), statuses[random() % 6], tab,
                      static_cast<std::int64_t>(random() % 5),
                      static_cast<std::int64_t>(random() % 5));
      insert.run();
    }
    transaction.commit();
    // Has to be worked out before the opening below, which overwrites the tab_order values that
    // this order is computed from.
    expected = expected_tab_numbers(db);
    for (const auto& row : query(db,
                                 "SELECT id, COALESCE(tab_order, 'NULL') FROM session_contexts"
                                 " WHERE status != 'active'")) {
      // query joins the columns with a bar, so the id is the part before the first one.
      untouched[row.substr(0, row.find('|'))] = 0;
    }
  }

  auto db = open_workspace_database(path, OpenMode::read_write);
  std::map<std::string, std::int64_t> numbered;
  for (const auto& row : query(db,
                               "SELECT id, tab_order FROM session_contexts"
                               " WHERE status = 'active'")) {
    auto bar = row.find('|');
    numbered[row.substr(0, bar)] = std::stoll(row.substr(bar + 1));
  }
  EXPECT_EQ(numbered, expected);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM session_contexts WHERE status != 'active'"),
            std::to_string(untouched.size()));
}

// Two openers of one old file ----------------------------------------------------------------

// Opens `path` in this thread; when the first opener reaches `point` holding the write lock,
// a second program opens the same file in another thread. Both must succeed.
void open_twice_racing_at(const fs::path& path, const std::string& point) {
  HookGuard guard;
  // Remembered because the second opener calls the same hook from its own thread.
  const auto first_thread = std::this_thread::get_id();
  std::thread second;
  std::string second_error;
  std::atomic<bool> started = false;
  testing::set_opening_hook([&](std::string_view reached) {
    // Without the thread check the second opener would start a further thread on reaching the
    // point, and assigning to a std::thread that is still joinable ends the process. `started`
    // guards against the first thread arriving at the point again.
    if (reached != point || started || std::this_thread::get_id() != first_thread) return;
    started = true;  // only the first thread gets here
    // The hook returns without waiting for this thread. Joining here would hang, as the second
    // opener needs the lock that the first still holds.
    second = std::thread([&] {
      // An exception that leaves a thread's function ends the process, so the message is kept and
      // checked after the join.
      try {
        open_workspace_database(path, OpenMode::read_write);
      } catch (const std::exception& e) {
        second_error = e.what();
      }
    });
  });
  std::string first_error;
  // Caught rather than passed on, because unwinding past a joinable `second` would end the process
  // as well.
  try {
    open_workspace_database(path, OpenMode::read_write);
  } catch (const std::exception& e) {
    first_error = e.what();
  }
  // Not joinable if the point was never reached. The join also makes it sound to read
  // second_error, which the other thread writes without a lock.
  if (second.joinable()) second.join();
  // If a step is renamed or skipped there is no race at all, and this keeps the test from passing
  // silently.
  EXPECT_TRUE(started) << "the race point " << point << " was never reached";
  EXPECT_EQ(first_error, "");
  EXPECT_EQ(second_error, "");
}

TEST(ConcurrentOpeningTest, OneTimeCopyOfLegacyTasksHappensOnce) {
  TempDir dir;
  fs::path path = dir / "tamsork.db";
  testing::build_database_from_script(path, fixture("older_task_model.sql"));
  std::string expected;
  {
    // The expected count comes from the same script opened by a single program in its own folder,
    // so the fixture can change without a number to update here.
    TempDir alone;
    fs::path copy = alone / "tamsork.db";
    testing::build_database_from_script(copy, fixture("older_task_model.sql"));
    auto db = open_workspace_database(copy, OpenMode::read_write);
    expected = scalar(db, "SELECT COUNT(*) FROM project_tasks");
  }
  // With no tasks to copy, copying twice would also give 0 and the comparison below would prove
  // nothing.
  ASSERT_NE(expected, "0");

  open_twice_racing_at(path, "step 26");
  // A plain read-only connection looks at what the two openers left, without a third opening that
  // could change it.
  auto db = Connection::open(path, OpenMode::read_only);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM project_tasks"), expected);
}

TEST(ConcurrentOpeningTest, ColumnChecksAndTableRebuildsDoNotCollide) {
  // Step 37 adds a column after a check, step 18 rebuilds the context table under its own lock.
  for (const char* point : {"step 37", "step 17", "step 19"}) {
    SCOPED_TRACE(point);
    TempDir dir;
    fs::path path = dir / "tamsork.db";
    testing::build_database_from_script(path, fixture("oldest_release.sql"));
    open_twice_racing_at(path, point);
    auto db = Connection::open(path, OpenMode::read_only);
    EXPECT_TRUE(schema_is_current(db));
  }
}

// A crash in the middle ----------------------------------------------------------------------

TEST(CrashDuringOpeningTest, GroupsBackfillAndTheDropOfItsSourceLandTogether) {
  // Groups and members are joined into one string such as 2/5, so a single comparison covers both
  // counts.
  std::string expected;
  {
    TempDir alone;
    fs::path copy = alone / "tamsork.db";
    testing::build_database_from_script(copy, fixture("groups_maps_bridge.sql"));
    auto db = open_workspace_database(copy, OpenMode::read_write);
    expected = scalar(db,
                      "SELECT COUNT(*) || '/' || (SELECT COUNT(*) FROM context_group_members)"
                      " FROM context_groups");
  }

  TempDir dir;
  fs::path path = dir / "tamsork.db";
  testing::build_database_from_script(path, fixture("groups_maps_bridge.sql"));
  {
    HookGuard guard;
    // Throwing from the hook abandons the opening at the point where the groups exist but their
    // source has not yet been dropped for good.
    testing::set_opening_hook([](std::string_view point) {
      if (point == "groups built") throw std::runtime_error("power cut");
    });
    EXPECT_THROW(open_workspace_database(path, OpenMode::read_write), std::runtime_error);
  }
  {
    // The source table must survive the failed opening, since the next one can only rebuild the
    // groups from it.
    auto db = Connection::open(path, OpenMode::read_only);
    EXPECT_TRUE(table_exists(db, "context_connections"));
  }
  // The guard's block has ended, so this opening runs without the hook. It must drop the source
  // and reach the counts of an undisturbed opening, with nothing doubled by the first attempt.
  auto db = open_workspace_database(path, OpenMode::read_write);
  EXPECT_FALSE(table_exists(db, "context_connections"));
  EXPECT_EQ(scalar(db,
                   "SELECT COUNT(*) || '/' || (SELECT COUNT(*) FROM context_group_members)"
                   " FROM context_groups"),
            expected);
}

// Backups --------------------------------------------------------------------------------------

// A current file made to look like one of release 0.6.3, so that opening it backs it up.
fs::path make_old_workspace(const TempDir& dir) {
  fs::path path = make_current_workspace(dir);
  // The version is the minor number times 1000 plus the patch: 0.6.3 gives 6003, and 0.7.0 would
  // be 7000. Only the number changes; the tables keep their current shape.
  amend(path, "PRAGMA user_version = 6003");
  return path;
}

TEST(OpeningBackupTest, AFileUnderTheLabelThatIsNoDatabaseDoesNotCount) {
  // An empty file, one cut off inside the SQLite header text, and one that never was a database.
  for (const char* content : {"", "SQLite for", "not a database at all, just text"}) {
    SCOPED_TRACE(std::string("content: ") + content);
    TempDir dir;
    fs::path path = make_old_workspace(dir);
    fs::create_directories(dir / "backups");
    std::string stale = "pre-migrate-0.6.3-to-0.7.0-20260101-000000.db";
    // The stream is a temporary, so the text is flushed and the file closed before the opening
    // looks at the folder.
    std::ofstream(dir / "backups" / stale) << content;

    open_workspace_database(path, OpenMode::read_write);
    auto names = names_in(dir / "backups");
    ASSERT_EQ(names.size(), 2u);
    // Two names mean that the stale file did not stand in for a backup. The check relies on the
    // new copy's time stamp sorting after that of the stale name.
    EXPECT_TRUE(looks_like_database(dir / "backups" / names[1])) << names[1];
    // A copy written under a temporary name must not be left lying beside the finished one.
    for (const auto& name : names) EXPECT_THAT(name, ::testing::EndsWith(".db"));
  }
}

TEST(OpeningBackupTest, PruningKeepsTheCopyThisOpeningMade) {
  TempDir dir;
  fs::path path = make_old_workspace(dir);
  fs::path folder = dir / "backups";
  fs::create_directories(folder);
  // Four copies of other upgrades whose times lie ahead of the clock.
  for (int i = 0; i < 4; ++i) {
    // These are copies of a real database, so pruning cannot pass over them as files that are
    // none.
    fs::path other = folder / ("pre-migrate-0.5." + std::to_string(i) + "-to-0.6.0-x.db");
    fs::copy_file(path, other);
    // The times lie 24 to 27 hours ahead, which makes the copy of this opening the oldest in the
    // folder. Pruning by age alone would pick it first.
    fs::last_write_time(other, fs::file_time_type::clock::now() + std::chrono::hours(24 + i));
  }
  open_workspace_database(path, OpenMode::read_write);
  auto names = names_in(folder);
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.starts_with("pre-migrate-0.6.3"); }),
            1);
}

// Overwrites the last page of the file, which holds rows of some table or index.
void damage_last_page(const fs::path& path) {
  // The file must hold at least 4096 bytes, SQLite's default page size; the size is unsigned, and
  // the subtraction below would wrap for a smaller one.
  auto size = fs::file_size(path);
  // Opened for reading and writing together because writing alone would truncate the file. The
  // length stays the same and only the content of the last page is lost.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(size - 4096));
  std::string garbage(4096, '\xA5');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

TEST(OpeningBackupTest, ADamagedFileStopsTheOpeningAndIsLeftAsItWas) {
  struct Case {
    const char* name;
    // A plain function pointer takes damage_last_page as well as the lambda below, which converts
    // because it captures nothing.
    void (*damage)(const fs::path&);
  };
  const Case cases[] = {
      {"damaged page", damage_last_page},
      {"not a database",
       [](const fs::path& path) {
         // Replaces the whole file with 8192 bytes that lack the SQLite header, so it already
         // fails to be recognised as a database.
         std::ofstream(path, std::ios::trunc) << std::string(8192, 'x');
       }},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    TempDir dir;
    fs::path path = make_old_workspace(dir);
    {
      auto db = Connection::open(path, OpenMode::read_write);
      Transaction transaction(db);
      auto insert = db.prepare(
          "INSERT INTO clips (id, project_id, name, content, created_at, updated_at)"
          " VALUES (?, 'p1', 'clip', ?, 1, 1)");
      // 200 clips of 300 characters make at least 60000 bytes, more than 14 pages of 4096, so that
      // the file's end is filled with data that a check will read.
      for (int i = 0; i < 200; ++i) {
        insert.reset();
        insert.bind_all("clip-" + std::to_string(i), std::string(300, 'c')).run();
      }
      transaction.commit();
    }
    test_case.damage(path);
    // Taken after the damage: the opening must keep even the broken bytes, neither repairing nor
    // stamping them.
    FileState before = state_of(path);

    auto error = testing::error_of([&] { open_workspace_database(path, OpenMode::read_write); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), ErrorKind::custom) << error->what();
    EXPECT_THAT(error->message(), HasSubstr("damaged"));
    EXPECT_TRUE(state_of(path) == before);
    // The folder may have been created before the damage was noticed, but no copy of a damaged
    // file may stay in it.
    if (fs::exists(dir / "backups")) {
      EXPECT_THAT(names_in(dir / "backups"), ::testing::IsEmpty());
    }
  }
}

// Waiting for another program ------------------------------------------------------------------

TEST(OpeningWaitTest, ALockHeldThroughoutCostsOneBusyTimeoutNotOnePerStage) {
  TempDir dir;
  // The old version number makes the opening go through both a backup and a migration, the two
  // stages that could each wait for the lock.
  fs::path path = make_old_workspace(dir);
  auto holder = Connection::open(path, OpenMode::read_write);
  // EXCLUSIVE takes the lock at once, whereas a plain BEGIN would take none until its first
  // statement.
  holder.execute("BEGIN EXCLUSIVE");

  // The steady clock is not moved by changes to the system time, which could otherwise falsify the
  // measured wait.
  auto started = std::chrono::steady_clock::now();
  auto error = testing::error_of([&] { open_workspace_database(path, OpenMode::read_write); });
  auto waited = std::chrono::steady_clock::now() - started;
  holder.execute("ROLLBACK");

  ASSERT_TRUE(error.has_value());
  EXPECT_THAT(error->message(), HasSubstr("locked"));
  // The backup and the migration each used to wait the whole timeout: twice it at least.
  EXPECT_LT(waited, std::chrono::milliseconds(Connection::kBusyTimeoutMs * 2))
      << "a later stage waited the whole timeout again";
  // The lower bound shows that the opening did wait for the holder instead of giving up at once.
  // With a timeout of T the wait must lie from T up to, but not including, 2T.
  EXPECT_GE(waited, std::chrono::milliseconds(Connection::kBusyTimeoutMs));
}

// Creating the file ------------------------------------------------------------------------

TEST(OpeningCreateTest, AFileMadeThroughADanglingLinkIsPrivate) {
  TempDir dir;
  // The target does not exist yet, so the opening has to create it through the link.
  fs::create_symlink(dir / "target.db", dir / "tamsork.db");
  open_workspace_database(dir / "tamsork.db", OpenMode::read_write_create);
  // The database must appear at the target; replacing the link itself with a file would leave the
  // target missing.
  ASSERT_TRUE(fs::is_regular_file(dir / "target.db"));
  // Exactly read and write for the owner, 0600. The mask keeps just the nine permission bits, so
  // special mode bits do not affect the comparison.
  EXPECT_EQ(fs::status(dir / "target.db").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace tamsork_db
