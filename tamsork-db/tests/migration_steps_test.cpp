// Behaviour of single migration steps, each against a small database built by hand and then
// brought up to date with run_migrations.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <utility>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/context_operations.hpp"
#include "tamsork_db/context_state_operations.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/migrations.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::LogCapture;
using ::testing::Not;
using testing::query;
using testing::Rows;
using testing::scalar;
using ::testing::StartsWith;
using testing::TempDir;

// The log name under which run_migrations reports. Tests pass it to LogCapture::messages and
// mostly compare whole message texts, so rewording a migration's log line breaks tests here.
constexpr const char* kMigrationsLog = "tamsork_db::migrations";

// Looks the name up in sqlite_master and counts only entries of type table, so a view or index
// with that name does not count. scalar returns text, hence the comparison with "0". The name is
// pasted into the SQL, so it must not contain a single quote.
bool has_table(Connection& db, const std::string& name) {
  return scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '" + name +
                        "'") != "0";
}

// Opens the file without bringing it up to date, which lets a test build old tables first. The
// file name is fixed, so a second call with the same TempDir reaches the same database;
// StaleViewsDoNotStopTableRebuilds relies on that to reopen its file.
Connection open_db(const TempDir& dir) {
  return Connection::open(dir / "steps.db", OpenMode::read_write_create);
}

// A database already at the current schema, for the steps that run at every opening.
Connection migrated_db(const TempDir& dir) {
  // This first run creates the current tables. Tests then insert their rows and call
  // run_migrations a second time, and it is that second run they examine.
  auto db = open_db(dir);
  run_migrations(db);
  return db;
}

// The notebook table of the oldest release, so that the one-time steps have not run yet.
constexpr const char* kOldProjectsTable = R"sql(
  CREATE TABLE projects (
    id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, path TEXT NOT NULL, description TEXT,
    tags TEXT, git_connected INTEGER NOT NULL DEFAULT 0, git_url TEXT, git_branch TEXT,
    git_remote TEXT, last_commit_sha TEXT, last_synced_at INTEGER, created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL, last_opened_at INTEGER);
)sql";

// Sets only columns that exist in kOldProjectsTable as well as in the current schema, so it works
// both before and after the migrations. Columns added later get their defaults. Both times are 0,
// and several notebooks may be given the same path.
void insert_project(Connection& db, const std::string& id, const std::string& path) {
  db.prepare("INSERT INTO projects (id, name, path, created_at, updated_at) VALUES (?, ?, ?, 0, 0)")
      .bind_all(id, "Notebook " + id, path)
      .run();
}

// ---------------------------------------------------------------------------------------------
// Tab order of active contexts, renumbered at every opening.

struct TabContext {
  const char* id;
  const char* project;
  const char* status;
  // An empty value is stored as NULL, meaning an active context that has no tab number yet.
  std::optional<int> tab_order;
  int updated_at;
  int created_at;
  // The tab_order after the second run. An empty value means the column must still read NULL,
  // which happens only for a context the renumbering does not touch.
  std::optional<int> expected;
};

struct TabOrderCase {
  const char* name;
  std::vector<TabContext> contexts;
};

TEST(MigrationTabOrder, RenumbersActiveContextsOfEachNotebook) {
  // The order is by tab_order with NULL last, then updated_at descending, then created_at
  // descending. In the first case b (2), a (5) and d (9) become 0, 1 and 2, c without a number
  // gets 3, and e keeps 7 because its status is not active. In the second, y leads with update 20;
  // x and z tie on 10, and z goes first because it was created at 5 rather than 1.
  const TabOrderCase cases[] = {
      {"existing order kept, contexts without a tab last, other statuses untouched",
       {{"a", "nb1", "active", 5, 10, 1, 1},
        {"b", "nb1", "active", 2, 10, 1, 0},
        {"c", "nb1", "active", std::nullopt, 10, 1, 3},
        {"d", "nb1", "active", 9, 10, 1, 2},
        {"e", "nb1", "next", 7, 10, 1, 7}}},
      {"without tab order: newest update first, then newest creation",
       {{"x", "nb1", "active", std::nullopt, 10, 1, 2},
        {"y", "nb1", "active", std::nullopt, 20, 1, 0},
        {"z", "nb1", "active", std::nullopt, 10, 5, 1}}},
      {"equal tab orders: newest update first",
       {{"p", "nb1", "active", 1, 5, 1, 1}, {"q", "nb1", "active", 1, 9, 1, 0}}},
      {"each notebook counts from 0; a notebook without active contexts is not touched",
       {{"a", "nb1", "active", 3, 1, 1, 0},
        {"b", "nb2", "active", 8, 1, 1, 1},
        {"c", "nb2", "active", 1, 1, 1, 0},
        {"d", "nb3", "completed", 4, 1, 1, 4},
        {"e", "nb3", "archived", std::nullopt, 1, 1, std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto db = migrated_db(dir);
    // All three notebooks are inserted for every case, even one that uses only nb1, so each
    // context's project_id names a stored row.
    for (const char* project : {"nb1", "nb2", "nb3"}) insert_project(db, project, "/p");
    for (const auto& context : c.contexts) {
      db.prepare(
            "INSERT INTO session_contexts (id, project_id, name, status, tab_order, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)")
          .bind_all(context.id, context.project, context.id, context.status, context.tab_order,
                    context.created_at, context.updated_at)
          .run();
    }
    // The contexts were written with plain SQL and arbitrary numbers, so this run is the one that
    // has to put them in order.
    run_migrations(db);
    for (const auto& context : c.contexts) {
      // Each context is looked up by its own id rather than through a sorted list, so contexts
      // that must stay untouched are checked in the same way as renumbered ones.
      EXPECT_EQ(scalar(db, std::string("SELECT tab_order FROM session_contexts WHERE id = '") +
                               context.id + "'"),
                context.expected ? std::to_string(*context.expected) : "NULL")
          << "context " << context.id;
    }
  }
}

// The active tabs of one notebook, by tab order: "id=order" each.
std::string tabs_of(Connection& db, const std::string& project) {
  // The result puts a whole notebook into one comparable string such as "a=0 c=1 d=2", or an empty
  // string when it has no active contexts. Repeated numbers are listed by id, so a broken
  // numbering also prints in a fixed order: two tabs at 0 and two at 1 give "a=0 d=0 b=1 c=1".
  std::string out;
  // COALESCE is needed because joining NULL with || makes the whole expression NULL, which would
  // hide the id of a context that has no tab number.
  for (const auto& row : query(db, "SELECT id || '=' || COALESCE(tab_order, 'NULL') FROM "
                                   "session_contexts WHERE project_id = '" +
                                       project + "' AND status = 'active' ORDER BY tab_order, id")) {
    out += (out.empty() ? "" : " ") + row;
  }
  return out;
}

// Counts the markers that flag a notebook's tab numbering as still to be checked. The count covers
// the whole file, so "0" means that neither nb1 nor nb2 is waiting for the next opening. Like
// scalar, it returns text.
std::string unchecked_markers(Connection& db) {
  return scalar(db, "SELECT COUNT(*) FROM migration_markers WHERE name LIKE 'tab_order_unchecked:%'");
}

// Notebook nb1 with active tabs a=0 b=1 c=2 d=3, nb2 with x=0 y=1, made by this program. The
// updates are a second apart, so that recency settles ties.
void make_two_notebooks(const std::filesystem::path& file) {
  // The connection is local and goes away when the function returns, so the callers open the
  // finished file afresh instead of sharing this connection.
  auto db = init_database_at(file);
  insert_project(db, "nb1", "/p1");
  insert_project(db, "nb2", "/p2");
  // The six contexts get times 100 to 105 in creation order: a=100, b=101, c=102, d=103, x=104 and
  // y=105. When two tabs share a number, the one created later here therefore comes first, unless
  // a case changes its updated_at.
  int second = 100;
  for (const auto& [project, id] : std::vector<std::pair<std::string, std::string>>{
           {"nb1", "a"}, {"nb1", "b"}, {"nb1", "c"}, {"nb1", "d"}, {"nb2", "x"}, {"nb2", "y"}}) {
    // create_context chooses the id and the tab number itself. Creating the contexts in list order
    // is what yields a=0 to d=3 in nb1 and x=0, y=1 in nb2.
    const std::string made = create_context(db, project, id, std::nullopt, std::nullopt).id;
    // Swaps the generated id for a one-letter one that the expected strings can name, and replaces
    // the real times with the fixed ones. tab_order is left out so that the number given by
    // create_context stays.
    db.prepare("UPDATE session_contexts SET id = ?, updated_at = ?, created_at = ? WHERE id = ?")
        .bind_all(id, second, second, made)
        .run();
    ++second;
  }
}

// Another program (plain SQLite, none of this library) writes the file; the next opening must
// leave every notebook's active tabs numbered 0 to n-1 in the renumbering's order, and the one
// after it must find nothing to write.
TEST(MigrationTabOrder, AnOpeningRenumbersWhatAnotherProgramWroteToTheFile) {
  struct Case {
    const char* name;
    const char* other_program;
    const char* nb1;
    const char* nb2;
  };
  // In the first case b and d both hold 3; d was updated at 500 and b at 101, so d becomes 0 and b
  // becomes 1, then a with 7 becomes 2 and c without a number comes last as 3. In the fourth case
  // n takes tab 0 like x, but its time 50 is older than x's 104, so x stays first and y moves to
  // 2. The last case drops the three triggers before writing, so the opening must notice the
  // changed numbers without their help.
  const Case cases[] = {
      {"gaps, a repeat and a tab without a number",
       "UPDATE session_contexts SET tab_order = 7 WHERE id = 'a';"
       "UPDATE session_contexts SET tab_order = 3 WHERE id = 'b';"
       "UPDATE session_contexts SET tab_order = NULL WHERE id = 'c';"
       "UPDATE session_contexts SET tab_order = 3, updated_at = 500 WHERE id = 'd';",
       "d=0 b=1 a=2 c=3", "x=0 y=1"},
      {"a tab removed from the middle", "DELETE FROM session_contexts WHERE id = 'b';",
       "a=0 c=1 d=2", "x=0 y=1"},
      {"a context moved in from the other notebook",
       "UPDATE session_contexts SET project_id = 'nb1', tab_order = 0, updated_at = 900 "
       "WHERE id = 'x';",
       "x=0 a=1 b=2 c=3 d=4", "y=0"},
      {"a new active context with a taken tab",
       "INSERT INTO session_contexts (id, project_id, name, status, tab_order, created_at, "
       "updated_at) VALUES ('n', 'nb2', 'n', 'active', 0, 50, 50);",
       "a=0 b=1 c=2 d=3", "x=0 n=1 y=2"},
      {"an archived context made active without a tab",
       "UPDATE session_contexts SET status = 'archived', tab_order = NULL WHERE id = 'a';"
       "UPDATE session_contexts SET status = 'active' WHERE id = 'a';",
       "b=0 c=1 d=2 a=3", "x=0 y=1"},
      {"an older program that rebuilt the table and lost its triggers",
       "DROP TRIGGER session_contexts_tabs_after_insert;"
       "DROP TRIGGER session_contexts_tabs_after_delete;"
       "DROP TRIGGER session_contexts_tabs_after_update;"
       "UPDATE session_contexts SET tab_order = 9 WHERE id = 'a';"
       "UPDATE session_contexts SET tab_order = 5 WHERE id = 'y';",
       "b=0 c=1 d=2 a=3", "x=0 y=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "tabs.db";
    make_two_notebooks(file);

    sqlite3* other = nullptr;
    // The raw SQLite call bypasses Connection, so none of the library's setup applies to this
    // handle. What reacts to these writes is only what is stored in the file itself, such as the
    // triggers.
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    char* error = nullptr;
    // The result is kept and checked only after the clean-up below. A failing ASSERT_EQ leaves the
    // test function at once, and here that would skip freeing the message and closing the handle.
    const int result = sqlite3_exec(other, c.other_program, nullptr, nullptr, &error);
    // The text is copied before sqlite3_free releases it, and a null pointer, which SQLite leaves
    // when there was no error, becomes an empty string.
    const std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(other);
    ASSERT_EQ(result, SQLITE_OK) << message;

    {
      // This connection lives only in the inner block, so it is gone before the file is opened
      // again and the second opening starts from what was stored.
      auto db = init_database_at(file);
      EXPECT_EQ(tabs_of(db, "nb1"), c.nb1);
      EXPECT_EQ(tabs_of(db, "nb2"), c.nb2);
      // The opening has to clear its markers as well as renumber; a marker left behind would make
      // later openings check the notebook again.
      EXPECT_EQ(unchecked_markers(db), "0");
    }
    auto again = init_database_at(file);
    // sqlite3_total_changes counts the rows inserted, updated or deleted since this connection was
    // opened, including by triggers. Zero therefore shows that opening an already numbered file
    // wrote no rows.
    EXPECT_EQ(sqlite3_total_changes(again.handle()), 0);
    EXPECT_EQ(tabs_of(again, "nb1"), c.nb1);
  }
}

// This program's own writes to the tabs leave the file so that the next opening writes nothing
// when the numbering is still 0 to n-1; a write that leaves a gap or a repeat is renumbered by
// the next opening, as before.
TEST(MigrationTabOrder, OwnWritesLeaveWorkForTheOpeningOnlyWhenTheNumberingBroke) {
  struct Case {
    const char* name;
    // Receives a connection that init_database_at has already brought up to date, and changes the
    // tabs through the library's own functions.
    std::function<void(Connection&)> write;
    // The tabs straight after the write, while the same connection is still open and before
    // another opening can repair them.
    const char* nb1_after_write;
    const char* nb1_after_opening;
  };
  // Removing the last tab leaves 0 to 2 and needs no repair, while removing b leaves a=0 c=2 d=3
  // with a gap. In the last case only d and c are given, so they become 0 and 1 and collide with
  // a=0 and b=1. The next opening settles both ties by recency: d before a and c before b, which
  // gives d=0 a=1 c=2 b=3.
  const Case cases[] = {
      {"a new context takes the next tab",
       [](Connection& db) {
         // The generated id is replaced by e so that the expected string can name it. This extra
         // UPDATE goes through the same file, so it too must not leave a marker behind.
         const std::string id = create_context(db, "nb1", "e", std::nullopt, std::nullopt).id;
         db.prepare("UPDATE session_contexts SET id = 'e' WHERE id = ?").bind(1, id).run();
       },
       "a=0 b=1 c=2 d=3 e=4", "a=0 b=1 c=2 d=3 e=4"},
      {"every tab reordered",
       [](Connection& db) { reorder_context_tabs(db, "nb1", {"d", "c", "b", "a"}, "active"); },
       "d=0 c=1 b=2 a=3", "d=0 c=1 b=2 a=3"},
      {"the last tab archived",
       [](Connection& db) { set_context_archived(db, "d", true); }, "a=0 b=1 c=2",
       "a=0 b=1 c=2"},
      {"the last context deleted", [](Connection& db) { delete_context(db, "d"); },
       "a=0 b=1 c=2", "a=0 b=1 c=2"},
      {"a middle tab archived", [](Connection& db) { set_context_archived(db, "b", true); },
       "a=0 c=2 d=3", "a=0 c=1 d=2"},
      {"a middle context deleted", [](Connection& db) { delete_context(db, "a"); },
       "b=1 c=2 d=3", "b=0 c=1 d=2"},
      {"two tabs reordered, the others keep their numbers",
       [](Connection& db) { reorder_context_tabs(db, "nb1", {"d", "c"}, "active"); },
       "a=0 d=0 b=1 c=1", "d=0 a=1 c=2 b=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "tabs.db";
    make_two_notebooks(file);
    // Derived from the two expected strings, so a new case needs no separate flag. "a=0 c=2 d=3"
    // against "a=0 c=1 d=2" gives true, and equal strings give false. Both the marker check and
    // the count of written rows below depend on it.
    const bool broke = std::string(c.nb1_after_write) != c.nb1_after_opening;
    {
      auto db = init_database_at(file);
      c.write(db);
      // Checked inside the block, before the connection goes away, so it shows the effect of the
      // write alone.
      EXPECT_EQ(tabs_of(db, "nb1"), c.nb1_after_write);
      // A broken numbering is left marked for the opening to find; a write that leaves the
      // tabs numbered right drops its marker, so no later opening checks the notebook again.
      EXPECT_EQ(unchecked_markers(db) != "0", broke);
    }
    auto db = init_database_at(file);
    EXPECT_EQ(tabs_of(db, "nb1"), c.nb1_after_opening);
    // No case writes to nb2, so its numbers must survive both the write and the repair of nb1.
    EXPECT_EQ(tabs_of(db, "nb2"), "x=0 y=1");
    // The count starts at zero for this new connection and so covers only the opening. It must be
    // nonzero exactly when the numbering was broken: a needed repair must write rows, and a sound
    // file must not be written to.
    EXPECT_EQ(sqlite3_total_changes(db.handle()) != 0, broke);
  }
}

// ---------------------------------------------------------------------------------------------
// Notebook-relative paths. Only paths inside the notebook folder are rewritten: a path in the
// project folder outside it stays absolute, because a relative path is read back against the
// notebook folder and would name another file. The project path is a plain prefix.

struct PathCase {
  const char* name;
  // Stored as the notebook's path. The notebook folder inside it is .tamsork, the default name,
  // because insert_project sets none.
  const char* project_path;
  const char* marker_path;
  // The stored path after the second run. It equals marker_path wherever the path must be left
  // alone.
  const char* expected;
};

TEST(MigrationPathPortability, MarkerPathsInsideTheNotebookBecomeRelative) {
  // A path is shortened only when it begins with the project path followed by /.tamsork/, and then
  // everything up to and including that slash is cut: /home/ana/proj/.tamsork/docs/x.md becomes
  // docs/x.md. The cases after "already relative" guard against matching with LIKE, where an
  // underscore matches one character, a percent sign matches a run of characters, and ASCII letter
  // case is ignored by default. With LIKE, /home/ana/axb would pass for /home/ana/a_b.
  const PathCase cases[] = {
      {"inside the notebook folder", "/home/ana/proj", "/home/ana/proj/.tamsork/docs/x.md",
       "docs/x.md"},
      {"project folder outside the notebook", "/home/ana/proj", "/home/ana/proj/build/notes.txt",
       "/home/ana/proj/build/notes.txt"},
      {"outside the project", "/home/ana/proj", "/home/bob/other.md", "/home/bob/other.md"},
      {"already relative", "/home/ana/proj", "docs/x.md", "docs/x.md"},
      {"sibling folder sharing the prefix", "/home/ana/proj", "/home/ana/project2/.tamsork/x.md",
       "/home/ana/project2/.tamsork/x.md"},
      {"letter case differs", "/home/ana/proj", "/home/ana/PROJ/.tamsork/x.md",
       "/home/ana/PROJ/.tamsork/x.md"},
      {"underscore in the project path", "/home/ana/a_b", "/home/ana/a_b/.tamsork/x.md", "x.md"},
      {"underscore is no wildcard", "/home/ana/a_b", "/home/ana/axb/.tamsork/x.md",
       "/home/ana/axb/.tamsork/x.md"},
      {"percent in the project path", "/home/ana/100%", "/home/ana/100%/.tamsork/q.md", "q.md"},
      {"percent is no wildcard", "/home/ana/100%", "/home/ana/100-and-more/.tamsork/q.md",
       "/home/ana/100-and-more/.tamsork/q.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The markers table has to exist before the row can be inserted. The rewrite is then seen in
    // the second run, which shows that it is not limited to the first upgrade.
    auto db = migrated_db(dir);
    insert_project(db, "nb1", c.project_path);
    db.prepare(
          "INSERT INTO markers (id, project_id, entity_path, entity_type, created_at) "
          "VALUES ('m1', 'nb1', ?, 'file', 0)")
        .bind_all(c.marker_path)
        .run();
    run_migrations(db);
    EXPECT_EQ(scalar(db, "SELECT entity_path FROM markers WHERE id = 'm1'"), c.expected);
  }
}

// Shortening m1 would give dup.md, which m2 already holds in the same notebook, so m1 keeps its
// absolute path. m3 has no such rival and is shortened. m4 becomes dup.md too, because the path
// has to be unique only within one notebook and m4 belongs to nb2.
TEST(MigrationPathPortability, MarkerWhoseRelativeFormExistsIsLeftUnchanged) {
  TempDir dir;
  auto db = migrated_db(dir);
  insert_project(db, "nb1", "/home/ana/proj");
  insert_project(db, "nb2", "/home/ana/proj");
  db.execute(R"sql(
    INSERT INTO markers (id, project_id, entity_path, entity_type, created_at) VALUES
      ('m1', 'nb1', '/home/ana/proj/.tamsork/dup.md', 'file', 0),
      ('m2', 'nb1', 'dup.md', 'file', 0),
      ('m3', 'nb1', '/home/ana/proj/.tamsork/other.md', 'file', 0),
      ('m4', 'nb2', '/home/ana/proj/.tamsork/dup.md', 'file', 0);
  )sql");
  // Failing on the unique index here would fail every opening of this file.
  ASSERT_NO_THROW(run_migrations(db));
  EXPECT_EQ(query(db, "SELECT id, entity_path FROM markers ORDER BY id"),
            (Rows{"m1|/home/ana/proj/.tamsork/dup.md", "m2|dup.md", "m3|other.md", "m4|dup.md"}));
}

// Each fm_documents row carries its own project_path, which can differ from the notebook's present
// path. f1 lies under the row's /old/place and is shortened to a.md. f2 lies under the notebook's
// /new/place but not under its row's project_path, so it stays absolute.
TEST(MigrationPathPortability, FrontMatterRowsAreMeasuredAgainstTheirOwnProjectPath) {
  TempDir dir;
  auto db = migrated_db(dir);
  insert_project(db, "nb1", "/new/place");
  db.execute(R"sql(
    INSERT INTO fm_documents (id, project_id, project_path, resource_path, resource_name,
                              resource_type, frontmatter_json, frontmatter_hash, indexed_at,
                              updated_at) VALUES
      ('f1', 'nb1', '/old/place', '/old/place/.tamsork/a.md', 'a.md', 'file', '{}', 'h', 0, 0),
      ('f2', 'nb1', '/old/place', '/new/place/.tamsork/b.md', 'b.md', 'file', '{}', 'h', 0, 0);
  )sql");
  run_migrations(db);
  EXPECT_EQ(query(db, "SELECT id, resource_path FROM fm_documents ORDER BY id"),
            (Rows{"f1|a.md", "f2|/new/place/.tamsork/b.md"}));
}

// ---------------------------------------------------------------------------------------------
// Notebook descriptions that an earlier release generated are cleared once.

TEST(MigrationGeneratedDescriptions, ClearedOnlyAtTheFirstUpgrade) {
  // Only the exact form is cleared: "Created with ", a number, then " file" or " files", with
  // matching letter case and nothing after it. The last four cases each miss it in one way: a
  // small first letter, a full stop at the end, no number, and further text.
  const std::vector<std::pair<const char*, const char*>> cases = {
      // description, expected afterwards (nullptr: cleared)
      {"Created with 1 file", nullptr},
      {"Created with 12 files", nullptr},
      {"created with 3 files", "created with 3 files"},
      {"Created with 3 files.", "Created with 3 files."},
      {"Created with files", "Created with files"},
      {"Created with 3 files for the demo", "Created with 3 files for the demo"},
  };
  TempDir dir;
  auto db = open_db(dir);
  // The table must be created before the first run_migrations, since a database that has already
  // been migrated would have the one-time clearing behind it.
  db.execute(kOldProjectsTable);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The case index makes the id, nb0 to nb5, and the checking loop below builds the same ids to
    // find its rows again.
    insert_project(db, "nb" + std::to_string(i), "/p");
    db.prepare("UPDATE projects SET description = ? WHERE id = ?")
        .bind_all(cases[i].first, "nb" + std::to_string(i))
        .run();
  }
  {
    // The capture ends with this block, so the one created for the second run does not overlap
    // with it.
    LogCapture log;
    run_migrations(db);
    // The number in the message is the count of rows cleared: nb0 and nb1 out of the six.
    EXPECT_THAT(log.messages(kMigrationsLog), Contains("Cleared 2 generated project descriptions"));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(
        scalar(db, "SELECT description FROM projects WHERE id = 'nb" + std::to_string(i) + "'"),
        cases[i].second ? cases[i].second : "NULL")
        << cases[i].first;
  }

  // A matching description written after the first upgrade is the user's own.
  db.execute("UPDATE projects SET description = 'Created with 2 files' WHERE id = 'nb2'");
  // Created after the first upgrade, so the check that nothing was cleared sees messages from the
  // second run only.
  LogCapture log;
  run_migrations(db);
  EXPECT_EQ(scalar(db, "SELECT description FROM projects WHERE id = 'nb2'"),
            "Created with 2 files");
  EXPECT_THAT(log.messages(kMigrationsLog), Not(Contains(StartsWith("Cleared "))));
}

// ---------------------------------------------------------------------------------------------
// Blank notebook folder names are repaired at every opening; SQLite's TRIM removes spaces only.

TEST(MigrationNotebookRootName, BlankNamesGetTheDefault) {
  // The name is trimmed only to decide whether it is blank, and what is stored is not trimmed: "
  // notes " keeps both spaces. A tab survives TRIM, so "\t" does not count as blank and stays.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", ".tamsork"}, {"   ", ".tamsork"}, {"\t", "\t"}, {".", "."}, {" notes ", " notes "},
  };
  TempDir dir;
  // The notebook_root_name column is not in the oldest projects table, so the database has to be
  // migrated before these names can be stored.
  auto db = migrated_db(dir);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    insert_project(db, "nb" + std::to_string(i), "/p");
    db.prepare("UPDATE projects SET notebook_root_name = ? WHERE id = ?")
        .bind_all(cases[i].first, "nb" + std::to_string(i))
        .run();
  }
  run_migrations(db);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(scalar(db, "SELECT notebook_root_name FROM projects WHERE id = 'nb" +
                             std::to_string(i) + "'"),
              cases[i].second)
        << "stored '" << cases[i].first << "'";
  }
}

// ---------------------------------------------------------------------------------------------
// Groups built from the legacy context_connections table.

struct GroupContext {
  const char* id;
  const char* project;
  const char* name;
};

// One row of context_connections. The direction from source to target does not affect the result:
// a link from c4 to c3 gives the same members in the same order as one from c3 to c4.
struct Link {
  const char* project;
  const char* source;
  const char* target;
};

struct BackfillCase {
  const char* name;
  std::vector<GroupContext> contexts;
  std::vector<Link> links;
  Rows groups;   // project|name|position|description, by notebook and position
  Rows members;  // group name|position|context
  // The full log line expected from the run, with the number of groups and of memberships over all
  // notebooks.
  const char* log;
};

// The three index names contain the table's name, which is how expect_connections_dropped can look
// for leftovers of both the table and its indexes with one pattern.
constexpr const char* kConnectionsTable = R"sql(
  CREATE TABLE context_connections (
    id INTEGER PRIMARY KEY, project_id TEXT NOT NULL, source_context_id TEXT NOT NULL,
    target_context_id TEXT NOT NULL, created_at INTEGER NOT NULL);
  CREATE INDEX idx_context_connections_project_id ON context_connections(project_id);
  CREATE INDEX idx_context_connections_source ON context_connections(source_context_id);
  CREATE INDEX idx_context_connections_target ON context_connections(target_context_id);
)sql";

// Expects a migrated database, because it writes to session_contexts. The current schema has no
// context_connections, so the table is added by hand afterwards, and the next run_migrations then
// finds it as it would in an old file.
void build_connections(Connection& db, const std::vector<GroupContext>& contexts,
                       const std::vector<Link>& links) {
  for (const char* project : {"nb1", "nb2"}) insert_project(db, project, "/p");
  for (const auto& context : contexts) {
    db.prepare(
          "INSERT INTO session_contexts (id, project_id, name, created_at, updated_at) "
          "VALUES (?, ?, ?, 1, 1)")
        .bind_all(context.id, context.project, context.name)
        .run();
  }
  // Created even when links is empty, which is what the test of an empty connections table needs.
  db.execute(kConnectionsTable);
  // Links get creation times 1, 2, 3 and so on in the order they are listed, which gives each one
  // a distinct, known age.
  int created = 0;
  for (const auto& link : links) {
    db.prepare(
          "INSERT INTO context_connections (project_id, source_context_id, target_context_id, "
          "created_at) VALUES (?, ?, ?, ?)")
        .bind_all(link.project, link.source, link.target, ++created)
        .run();
  }
}

// The log must have been capturing before run_migrations was called, otherwise the message about
// the drop is not in it.
void expect_connections_dropped(Connection& db, const LogCapture& log) {
  // The query does not restrict the type, so an index left behind fails the check just as the
  // table would.
  EXPECT_EQ(query(db, "SELECT name FROM sqlite_master WHERE name LIKE '%context_connections%'"),
            Rows{});
  EXPECT_THAT(log.messages(kMigrationsLog),
              Contains("Dropped context_connections — contexts now group instead of linking"));
}

TEST(MigrationGroupBackfill, BuildsNamedGroupsFromConnections) {
  // Each set of linked contexts becomes one group. A single link joins both names in sorted order;
  // otherwise the context with the most links gives the name, and a tie goes to the smaller name.
  // In the chain of four, Yan and Xia have two links each, so the group is called Xia. Members are
  // numbered by context id, not by name: Beta (c1) precedes Alpha (c2). The self-link of c0 uses
  // up position 0, so the two real groups get 1 and 2, and P + Q comes first although its link was
  // added last.
  const BackfillCase cases[] = {
      {"one link names the group after both contexts",
       {{"c1", "nb1", "Beta"}, {"c2", "nb1", "Alpha"}},
       {{"nb1", "c1", "c2"}},
       {"nb1|Alpha + Beta|0|NULL"},
       {"Alpha + Beta|0|c1", "Alpha + Beta|1|c2"},
       "Backfilled 1 context groups (2 memberships) from context_connections"},
      {"two links between one pair: the smaller name",
       {{"c1", "nb1", "Beta"}, {"c2", "nb1", "Alpha"}},
       {{"nb1", "c1", "c2"}, {"nb1", "c2", "c1"}},
       {"nb1|Alpha|0|NULL"},
       {"Alpha|0|c1", "Alpha|1|c2"},
       "Backfilled 1 context groups (2 memberships) from context_connections"},
      {"a chain is named after its best-connected context",
       {{"c1", "nb1", "Ann"}, {"c2", "nb1", "Zed"}, {"c3", "nb1", "Cat"}},
       {{"nb1", "c1", "c2"}, {"nb1", "c3", "c2"}},
       {"nb1|Zed|0|NULL"},
       {"Zed|0|c1", "Zed|1|c2", "Zed|2|c3"},
       "Backfilled 1 context groups (3 memberships) from context_connections"},
      {"a chain of four: the smaller of the two middle names",
       {{"c1", "nb1", "Ann"}, {"c2", "nb1", "Yan"}, {"c3", "nb1", "Xia"}, {"c4", "nb1", "Bea"}},
       {{"nb1", "c1", "c2"}, {"nb1", "c2", "c3"}, {"nb1", "c3", "c4"}},
       {"nb1|Xia|0|NULL"},
       {"Xia|0|c1", "Xia|1|c2", "Xia|2|c3", "Xia|3|c4"},
       "Backfilled 1 context groups (4 memberships) from context_connections"},
      {"a self-link makes no group but uses its number",
       {{"c0", "nb1", "Solo"},
        {"c1", "nb1", "P"},
        {"c2", "nb1", "Q"},
        {"c3", "nb1", "R"},
        {"c4", "nb1", "S"}},
       {{"nb1", "c0", "c0"}, {"nb1", "c4", "c3"}, {"nb1", "c1", "c2"}},
       {"nb1|P + Q|1|NULL", "nb1|R + S|2|NULL"},
       {"P + Q|0|c1", "P + Q|1|c2", "R + S|0|c3", "R + S|1|c4"},
       "Backfilled 2 context groups (4 memberships) from context_connections"},
      {"each notebook numbers its groups from 0",
       {{"c1", "nb1", "A"}, {"c2", "nb1", "B"}, {"c3", "nb2", "C"}, {"c4", "nb2", "D"}},
       {{"nb2", "c4", "c3"}, {"nb1", "c1", "c2"}},
       {"nb1|A + B|0|NULL", "nb2|C + D|0|NULL"},
       {"A + B|0|c1", "A + B|1|c2", "C + D|0|c3", "C + D|1|c4"},
       "Backfilled 2 context groups (4 memberships) from context_connections"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto db = migrated_db(dir);
    build_connections(db, c.contexts, c.links);
    // Starts after migrated_db and build_connections, so the messages come only from the run that
    // converts the links.
    LogCapture log;
    run_migrations(db);
    EXPECT_EQ(query(db,
                    "SELECT project_id, name, position, description FROM context_groups "
                    "ORDER BY project_id, position"),
              c.groups);
    // Ordering by notebook, group position and member position gives the rows one fixed sequence,
    // so a wrong member position shows up as a difference.
    EXPECT_EQ(query(db,
                    "SELECT g.name, m.position, m.context_id FROM context_group_members m "
                    "JOIN context_groups g ON g.id = m.group_id "
                    "ORDER BY g.project_id, g.position, m.position"),
              c.members);
    EXPECT_THAT(log.messages(kMigrationsLog), Contains(c.log));
    expect_connections_dropped(db, log);
  }
}

TEST(MigrationGroupBackfill, EmptyConnectionsTableIsDroppedWithoutGroups) {
  TempDir dir;
  auto db = migrated_db(dir);
  // One context but no links: the context alone must not be turned into a group.
  build_connections(db, {{"c1", "nb1", "A"}}, {});
  LogCapture log;
  run_migrations(db);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM context_groups"), "0");
  EXPECT_THAT(log.messages(kMigrationsLog), Not(Contains(StartsWith("Backfilled "))));
  expect_connections_dropped(db, log);
}

// A link may name a context deleted while foreign keys were not enforced. The opening must
// still succeed (failing would fail every opening) and the legacy table must go.
TEST(MigrationGroupBackfill, LinkToDeletedContextDoesNotStopTheOpening) {
  TempDir dir;
  auto db = migrated_db(dir);
  // The link from c8 names a context that was never inserted. The sound link between c1 and c2
  // stands beside it to show that one bad link does not stop the others from being converted.
  build_connections(db, {{"c1", "nb1", "Alpha"}, {"c2", "nb1", "Beta"}, {"c8", "nb1", "Kappa"}},
                    {{"nb1", "c1", "c2"}, {"nb1", "c8", "gone"}});
  LogCapture log;
  ASSERT_NO_THROW(run_migrations(db));
  // Groups named after Kappa or gone are filtered out, so the test leaves open whether the broken
  // link yields a group. It fixes only that Alpha + Beta exists at position 0.
  EXPECT_EQ(query(db,
                  "SELECT name, position FROM context_groups "
                  "WHERE name NOT LIKE 'Kappa%' AND name NOT LIKE 'gone%'"),
            (Rows{"Alpha + Beta|0"}));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM context_group_members WHERE context_id = 'gone'"),
            "0");
  EXPECT_EQ(query(db, "PRAGMA foreign_key_check"), Rows{});
  expect_connections_dropped(db, log);
}

// ---------------------------------------------------------------------------------------------
// Copy of the older task model into the general task tables.

constexpr const char* kLegacyTaskTables = R"sql(
  CREATE TABLE tasks (
    id TEXT PRIMARY KEY NOT NULL, title TEXT, description TEXT, status TEXT, group_id TEXT,
    created_at, updated_at);
  CREATE TABLE task_projects (task_id TEXT NOT NULL, project_id TEXT NOT NULL);
)sql";
// Kept apart from the other legacy tables because some old files lack it. created_at and
// updated_at have no declared type here or in tasks, so SQLite stores each value as given: with an
// INTEGER column the text '1234' would be turned into a number on insertion, and the conversion of
// texts would go untested.
constexpr const char* kLegacyTaskGroupsTable = R"sql(
  CREATE TABLE task_groups (
    id TEXT PRIMARY KEY NOT NULL, project_id TEXT NOT NULL, name TEXT NOT NULL, parent_id TEXT,
    created_at, updated_at);
)sql";

// Stops short of running the migrations, so the caller can add tasks first and the copy happens in
// its own run_migrations. with_groups decides whether task_groups exists, which in turn decides
// whether a task's group can become its list.
Connection legacy_task_db(const TempDir& dir, bool with_groups) {
  auto db = open_db(dir);
  db.execute(kOldProjectsTable);
  insert_project(db, "nb1", "/p");
  db.execute(kLegacyTaskTables);
  if (with_groups) db.execute(kLegacyTaskGroupsTable);
  return db;
}

// group, created and updated are pasted in as they are, so a text must bring its own quotes: pass
// "'g1'" or "NULL". id is quoted here and also used as the title, by which the tests find the
// copied task. Each task is linked to nb1, because without a row in task_projects it would belong
// to no notebook.
void add_legacy_task(Connection& db, const std::string& id, const std::string& group,
                     const std::string& created, const std::string& updated) {
  // Times are SQL literals so each case keeps the storage class an old build wrote.
  db.execute("INSERT INTO tasks VALUES ('" + id + "', '" + id + "', NULL, 'open', " + group + ", " +
             created + ", " + updated + "); INSERT INTO task_projects VALUES ('" + id +
             "', 'nb1');");
}

struct TimeCase {
  const char* name;
  const char* created;  // SQL literal
  const char* updated;
  std::optional<std::int64_t> expected_created;  // nullopt: the time of the run
  std::optional<std::int64_t> expected_updated;  // nullopt: the time of the run
};

TEST(MigrationLegacyTaskCopy, ConvertsEveryKindOfStoredTime) {
  // Fractions are cut off, not rounded: 1500.7 becomes 1500. The two date texts lie one second
  // apart and so do their results. A missing updated takes the converted created, but the reverse
  // does not hold: with created missing and updated 700, created becomes the time of the run.
  // Blank texts and texts that are no date are treated like missing values, for both columns.
  const TimeCase cases[] = {
      {"integers", "1000", "2000", 1000, 2000},
      {"real", "1500.7", "1600.2", 1500, 1600},
      {"texts of digits", "'1234'", "'5678'", 1234, 5678},
      {"date texts, read as UTC", "'2024-03-01 10:00:00'", "'2024-03-01 10:00:01'", 1709287200,
       1709287201},
      {"missing updated takes created", "'2024-03-01 10:00:00'", "NULL", 1709287200, 1709287200},
      {"no date at all", "'abc'", "'abc'", std::nullopt, std::nullopt},
      {"missing created", "NULL", "700", std::nullopt, 700},
      {"blank texts", "'   '", "''", std::nullopt, std::nullopt},
  };
  TempDir dir;
  auto db = legacy_task_db(dir, false);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    add_legacy_task(db, "t" + std::to_string(i), "NULL", cases[i].created, cases[i].updated);
  }
  // The clock is read just before and just after the run, because the time the migration uses
  // cannot be known exactly. Any value between the two, ends included, is accepted.
  auto before = static_cast<std::int64_t>(std::time(nullptr));
  run_migrations(db);
  auto after = static_cast<std::int64_t>(std::time(nullptr));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // typeof is read together with the value because a text '1234' and a number 1234 look the same
    // once printed; only the type shows that the conversion took place.
    auto row = query(db,
                     "SELECT typeof(created_at), typeof(updated_at), created_at, updated_at "
                     "FROM project_tasks WHERE title = 't" +
                         std::to_string(i) + "'");
    // Must stop here on failure, since row[0] is read next and would not exist if the task had not
    // been copied.
    ASSERT_EQ(row.size(), 1u);
    std::vector<std::string> parts;
    std::string rest = row[0];
    // Splits a row such as "integer|integer|1000|2000" at its bars. Each pass takes the part
    // before the first bar and erases it together with the bar. The last part has no bar after it,
    // so it is added after the loop, which makes four parts.
    for (std::size_t bar; (bar = rest.find('|')) != std::string::npos; rest.erase(0, bar + 1)) {
      parts.push_back(rest.substr(0, bar));
    }
    parts.push_back(rest);
    EXPECT_EQ(parts[0] + "|" + parts[1], "integer|integer");
    // With an expected number the text must match exactly; without one the value must be the time
    // of the run, so it is compared with before and after.
    auto check = [&](const std::string& value, std::optional<std::int64_t> expected) {
      if (expected) {
        EXPECT_EQ(value, std::to_string(*expected));
      } else {
        auto seconds = std::stoll(value);
        EXPECT_GE(seconds, before);
        EXPECT_LE(seconds, after);
      }
    };
    check(parts[2], c.expected_created);
    check(parts[3], c.expected_updated);
  }
}

// Numbers start at 0 in each list, and tasks without a list form a list of their own. There, a
// leads with update 30; b and c tie on 20, and b goes first because it was created at 5 rather
// than 2. In g1, e (50) comes before d (10). The list keeps the id of the old group.
TEST(MigrationLegacyTaskCopy, OrdersEachListByUpdatedThenCreated) {
  TempDir dir;
  auto db = legacy_task_db(dir, true);
  db.execute("INSERT INTO task_groups VALUES ('g1', 'nb1', 'Group', NULL, 1, 1)");
  add_legacy_task(db, "a", "NULL", "1", "30");
  add_legacy_task(db, "b", "NULL", "5", "20");
  add_legacy_task(db, "c", "NULL", "2", "20");
  add_legacy_task(db, "d", "'g1'", "1", "10");
  add_legacy_task(db, "e", "'g1'", "1", "50");
  run_migrations(db);
  EXPECT_EQ(query(db, "SELECT title, order_index, list_id FROM project_tasks ORDER BY title"),
            (Rows{"a|0|NULL", "b|1|NULL", "c|2|NULL", "d|1|g1", "e|0|g1"}));
}

// The task names group g1, but the file has no task_groups table to look it up in. The task must
// still be copied, with list_id NULL instead of an id that leads nowhere.
TEST(MigrationLegacyTaskCopy, WithoutGroupTableTasksHaveNoList) {
  TempDir dir;
  auto db = legacy_task_db(dir, false);
  add_legacy_task(db, "a", "'g1'", "1", "2");
  LogCapture log;
  run_migrations(db);
  EXPECT_EQ(query(db, "SELECT title, list_id FROM project_tasks"), (Rows{"a|NULL"}));
  // The marker shows that the copy counts as done even though there were no groups to carry over.
  EXPECT_TRUE(migration_applied(db, markers::kProjectTasks));
  EXPECT_THAT(log.messages(kMigrationsLog),
              Contains("Legacy tasks migrated to project_tasks tables"));
}

TEST(MigrationLegacyTaskCopy, WithoutLinkTableNothingIsCopiedAndTasksAreDropped) {
  TempDir dir;
  auto db = open_db(dir);
  db.execute(kOldProjectsTable);
  // Written out here instead of using kLegacyTaskTables, because that would also create
  // task_projects, the table whose absence is being tested. Without it nothing tells which
  // notebook the task belongs to.
  db.execute(
      "CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT, description TEXT, status TEXT, "
      "group_id TEXT, created_at, updated_at);"
      "INSERT INTO tasks VALUES ('a', 'a', NULL, 'open', NULL, 1, 1);");
  LogCapture log;
  run_migrations(db);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM project_tasks"), "0");
  // The step is marked as applied although it copied nothing, and tasks is dropped all the same,
  // so the legacy task does not survive this upgrade.
  EXPECT_TRUE(migration_applied(db, markers::kProjectTasks));
  EXPECT_FALSE(has_table(db, "tasks"));
  EXPECT_THAT(log.messages(kMigrationsLog),
              Contains("Legacy task tables missing; project tasks migration skipped"));
}

// ---------------------------------------------------------------------------------------------

TEST(MigrationLegacyTasksFk, RecognisesTheDeclarationInStoredText) {
  // Letter case is ignored, and the table name may stand in double quotes or have a space after
  // it. The rest is compared as plain text: two spaces before REFERENCES or single quotes around
  // the name are not recognised. A reference to tasks on another column, such as list_id, does not
  // count, and neither does an empty text.
  const std::pair<const char*, bool> cases[] = {
      {"CREATE TABLE t (id TEXT, linked_task_id TEXT REFERENCES tasks(id))", true},
      {"CREATE TABLE t (LINKED_TASK_ID Text References TASKS(id))", true},
      {"CREATE TABLE t (linked_task_id TEXT REFERENCES \"tasks\"(id))", true},
      {"CREATE TABLE t (linked_task_id TEXT REFERENCES \"TASKS\" (id))", true},
      {"CREATE TABLE t (linked_task_id TEXT  REFERENCES tasks(id))", false},
      {"CREATE TABLE t (linked_task_id TEXT REFERENCES 'tasks'(id))", false},
      {"CREATE TABLE t (linked_task_id TEXT, list_id TEXT REFERENCES tasks(id))", false},
      {"CREATE TABLE t (linked_task_id TEXT)", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(has_legacy_tasks_fk(text), expected) << text;
  }
}

// ---------------------------------------------------------------------------------------------
// Integration preferences: retired entries removed, starting rows restored, one default kept.

constexpr const char* kIntegrationsTable = R"sql(
  CREATE TABLE integration_preferences (
    id TEXT PRIMARY KEY, label TEXT NOT NULL, enabled INTEGER NOT NULL DEFAULT 1,
    sort_order INTEGER NOT NULL DEFAULT 0,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now') * 1000),
    is_default INTEGER NOT NULL DEFAULT 0);
)sql";
// Sets no default on any row. Cases that need one add it themselves, so the case shows in one
// place which entry starts as the default.
constexpr const char* kStartingRows = R"sql(
  INSERT INTO integration_preferences (id, label, sort_order) VALUES
    ('terminal', 'Terminal', 0), ('cursor', 'Cursor', 1), ('vscode', 'VSCode', 2),
    ('antigravity', 'Antigravity', 3), ('codex', 'Codex', 4);
)sql";

struct IntegrationCase {
  const char* name;
  // A std::string, because several cases join the two SQL constants above with their own
  // statements.
  std::string setup;
  Rows expected;  // id|label|enabled|sort_order|is_default, by id
  // Whether the run must report adding is_default, which is true only for a table that was created
  // without it.
  bool column_added;
};

TEST(MigrationIntegrationPreferences, KeepsExactlyTheExpectedDefault) {
  // The five starting rows, all enabled and with vscode as the default. Several cases end here
  // from different beginnings, so the list is shared.
  const Rows vscode_default = {"antigravity|Antigravity|1|3|0", "codex|Codex|1|4|0",
                               "cursor|Cursor|1|1|0", "terminal|Terminal|1|0|0",
                               "vscode|VSCode|1|2|1"};
  // zed and finder are removed, and if one of them was the default, or if there was none, vscode
  // takes over. An existing default on a remaining row wins: with terminal as the default, the
  // restored vscode row gets 0. That terminal row also keeps its label, its sort order 9 and its
  // enabled value 0, so being disabled does not cost it the default.
  const IntegrationCase cases[] = {
      {"older table without the default column",
       "CREATE TABLE integration_preferences (id TEXT PRIMARY KEY, label TEXT NOT NULL, "
       "enabled INTEGER NOT NULL DEFAULT 1, sort_order INTEGER NOT NULL DEFAULT 0, "
       "updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now') * 1000));"
       "INSERT INTO integration_preferences (id, label, sort_order) VALUES "
       "('zed', 'Zed', 5), ('terminal', 'Terminal', 0);",
       vscode_default, true},
      {"zed was the default",
       std::string(kIntegrationsTable) + kStartingRows +
           "INSERT INTO integration_preferences (id, label, sort_order, "
           "is_default) VALUES ('zed', 'Zed', 5, 1);",
       vscode_default, false},
      {"finder was the default",
       std::string(kIntegrationsTable) + kStartingRows +
           "INSERT INTO integration_preferences (id, label, sort_order, "
           "is_default) VALUES ('finder', 'Finder', 6, 1);",
       vscode_default, false},
      {"another default stays the only one",
       std::string(kIntegrationsTable) + kStartingRows +
           "UPDATE integration_preferences SET is_default = 1 WHERE id = 'cursor';",
       {"antigravity|Antigravity|1|3|0", "codex|Codex|1|4|0", "cursor|Cursor|1|1|1",
        "terminal|Terminal|1|0|0", "vscode|VSCode|1|2|0"},
       false},
      {"removed starting rows return, a changed row keeps its changes",
       std::string(kIntegrationsTable) +
           "INSERT INTO integration_preferences (id, label, enabled, sort_order, is_default) "
           "VALUES ('terminal', 'My terminal', 0, 9, 1);",
       {"antigravity|Antigravity|1|3|0", "codex|Codex|1|4|0", "cursor|Cursor|1|1|0",
        "terminal|My terminal|0|9|1", "vscode|VSCode|1|2|0"},
       false},
      {"a restored vscode becomes the default when there is none",
       std::string(kIntegrationsTable) + "INSERT INTO integration_preferences (id, label, "
                                         "sort_order) VALUES ('cursor', 'Cursor', 1);",
       vscode_default, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Not migrated yet, because the table from the case has to be in place before the first run.
    auto db = open_db(dir);
    db.execute(c.setup);
    LogCapture log;
    run_migrations(db);
    EXPECT_EQ(
        query(db,
              "SELECT id, label, enabled, sort_order, is_default FROM integration_preferences "
              "ORDER BY id"),
        c.expected);
    // The matcher is kept in a variable so that both branches test for the same text, once for its
    // presence and once for its absence.
    auto added = ::testing::Contains("Added is_default column to integration_preferences");
    if (c.column_added) {
      EXPECT_THAT(log.messages(kMigrationsLog), added);
    } else {
      EXPECT_THAT(log.messages(kMigrationsLog), Not(added));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Removal of legacy tables.

// A legacy table still referenced by a row of another table cannot be dropped while foreign
// keys are enforced: the drop is logged as skipped and the opening goes on.
TEST(MigrationLegacyTables, RefusedDropIsLoggedAndSkipped) {
  TempDir dir;
  auto db = open_db(dir);
  // The row pin1 refers to cp1, so dropping checkpoints would break a reference and SQLite
  // refuses. library_items has nothing pointing at it and shows that the clean-up carries on with
  // other tables after the refusal.
  db.execute(R"sql(
    CREATE TABLE checkpoints (id TEXT PRIMARY KEY NOT NULL);
    CREATE TABLE checkpoint_pins (id TEXT PRIMARY KEY NOT NULL,
                                  checkpoint_id TEXT REFERENCES checkpoints(id));
    INSERT INTO checkpoints VALUES ('cp1');
    INSERT INTO checkpoint_pins VALUES ('pin1', 'cp1');
    CREATE TABLE library_items (id TEXT PRIMARY KEY NOT NULL);
  )sql");
  LogCapture log;
  ASSERT_NO_THROW(run_migrations(db));

  auto messages = log.messages(kMigrationsLog);
  // Compares only the beginning of the message, because the rest is the error text from SQLite.
  // rfind with start position 0 can match only at the very beginning, so it works as a starts-with
  // test.
  auto skipped = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.rfind("Could not drop legacy table checkpoints (skipping): ", 0) == 0;
  });
  // Stops the test when the message was not logged, since the next check reads through the
  // iterator.
  ASSERT_NE(skipped, messages.end());
  EXPECT_THAT(*skipped, HasSubstr("FOREIGN KEY"));
  auto complete = std::find(messages.begin(), messages.end(), "Legacy table cleanup complete");
  auto blocks = std::find(messages.begin(), messages.end(), "Dropped legacy blocks tables");
  // Iterators into the same vector compare by position, so this checks the order of the messages:
  // the refused drop, then the end of the clean-up, then the blocks tables.
  EXPECT_TRUE(skipped < complete && complete < blocks);
  EXPECT_THAT(messages, Contains("Dropped legacy table: library_items"));
  EXPECT_THAT(messages, Contains("Legacy table walkthroughs not present, skipping"));

  // The refused table must keep its row, so the failed drop may not have emptied it on the way.
  EXPECT_EQ(query(db, "SELECT id FROM checkpoints"), (Rows{"cp1"}));
  EXPECT_FALSE(has_table(db, "library_items"));
}

struct LinkedLegacyCase {
  const char* name;
  const char* setup;
  // The tables that must be gone after one run, whichever of them is the parent.
  std::vector<const char*> dropped;
};

// Legacy tables that refer to each other go children first, so the parent's implicit delete
// finds no referencing row while foreign keys are enforced.
TEST(MigrationLegacyTables, LinkedLegacyTablesAreDroppedChildrenFirst) {
  // Every case stores a child row that really points at a parent row. With empty tables the drops
  // would succeed in either order and the test would prove nothing.
  const LinkedLegacyCase cases[] = {
      {"library items of a collection",
       R"sql(
         CREATE TABLE library_collections (id TEXT PRIMARY KEY NOT NULL, name TEXT);
         CREATE TABLE library_items (id TEXT PRIMARY KEY NOT NULL,
                                     collection_id TEXT REFERENCES library_collections(id));
         INSERT INTO library_collections VALUES ('lc1', 'Kits');
         INSERT INTO library_items VALUES ('li1', 'lc1');
       )sql",
       {"library_collections", "library_items"}},
      {"maps in a map group",
       R"sql(
         CREATE TABLE map_groups (id TEXT PRIMARY KEY NOT NULL, name TEXT);
         CREATE TABLE maps (id TEXT PRIMARY KEY NOT NULL, project_id TEXT,
                            group_id TEXT REFERENCES map_groups(id));
         INSERT INTO map_groups VALUES ('mg1', 'Old');
         INSERT INTO maps VALUES ('m1', NULL, 'mg1');
       )sql",
       {"map_groups", "maps"}},
      {"legacy tasks in a task group",
       R"sql(
         CREATE TABLE task_groups (id TEXT PRIMARY KEY NOT NULL, project_id TEXT, name TEXT,
                                   parent_id TEXT, created_at, updated_at);
         CREATE TABLE tasks (id TEXT PRIMARY KEY NOT NULL, title TEXT, description TEXT,
                             status TEXT, group_id TEXT REFERENCES task_groups(id),
                             created_at, updated_at);
         INSERT INTO task_groups VALUES ('g1', 'nb1', 'Group', NULL, 1, 1);
         INSERT INTO tasks VALUES ('t1', 'Task', NULL, 'open', 'g1', 1, 1);
       )sql",
       {"task_groups", "tasks"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto db = open_db(dir);
    db.execute(c.setup);
    LogCapture log;
    ASSERT_NO_THROW(run_migrations(db));
    for (const char* table : c.dropped) EXPECT_FALSE(has_table(db, table)) << table;
    // A refused drop logs a text containing "(skipping)", as RefusedDropIsLoggedAndSkipped shows.
    // The notice for a table that does not exist ends in ", skipping" without brackets, so it does
    // not disturb this check.
    EXPECT_THAT(log.messages(kMigrationsLog), Not(Contains(HasSubstr("(skipping)"))));
  }
}

}  // namespace
}  // namespace tamsork_db

namespace tamsork_db {
namespace {

// A view of an older release that names a table which is gone makes SQLite refuse every
// table rename unless the rebuilds ask for the legacy rename rules.
TEST(MigrationRebuilds, StaleViewsDoNotStopTableRebuilds) {
  TempDir dir;
  {
    // Lives only in the inner block, so the old file is complete and this connection is gone
    // before the migrations open it through a new one.
    auto db = open_db(dir);
    db.execute(kOldProjectsTable);
    insert_project(db, "p", "/p");
    // Both tables are older forms that force a rebuild: the status check of session_context_tasks
    // does not allow in_progress, and session_contexts has no completed_at. SQLite cannot alter a
    // CHECK in place, so the table has to be built anew under another name and renamed, and it is
    // that rename which v_stale would stop. SQLite accepts the view here because it looks up the
    // tables of a view only when the view is used.
    db.execute(R"sql(
      CREATE VIEW v_stale AS SELECT * FROM gone_table;
      CREATE TABLE session_contexts (id TEXT PRIMARY KEY NOT NULL, project_id TEXT NOT NULL,
        group_id TEXT, name TEXT NOT NULL, description TEXT,
        status TEXT NOT NULL DEFAULT 'active' CHECK(status IN ('active', 'archived')),
        tab_order INTEGER, view TEXT, last_open_doc_path TEXT,
        created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
      INSERT INTO session_contexts (id, project_id, name, created_at, updated_at)
        VALUES ('c', 'p', 'C', 0, 0);
      CREATE TABLE session_context_tasks (id TEXT PRIMARY KEY NOT NULL,
        context_id TEXT NOT NULL REFERENCES session_contexts(id) ON DELETE CASCADE,
        title TEXT NOT NULL, description TEXT,
        status TEXT NOT NULL DEFAULT 'open' CHECK(status IN ('open', 'completed')),
        completed_at TEXT, order_index INTEGER NOT NULL DEFAULT 0, linked_task_id TEXT,
        created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
      INSERT INTO session_context_tasks (id, context_id, title, created_at, updated_at)
        VALUES ('t', 'c', 'Task', 'x', 'x');
    )sql");
  }
  auto db = open_db(dir);
  ASSERT_NO_THROW(run_migrations(db));
  // The task must come through the rebuild with its title and status, which shows that the rows
  // were carried over and not just the table definition.
  EXPECT_EQ(scalar(db, "SELECT title || '|' || status FROM session_context_tasks"), "Task|open");
  // sqlite_master holds the CREATE statement of the table as it now stands, so finding in_progress
  // in it proves that the table was really rebuilt with the wider check.
  EXPECT_NE(scalar(db, "SELECT sql FROM sqlite_master WHERE name = 'session_context_tasks'")
                .find("in_progress"),
            std::string::npos);
  EXPECT_NE(scalar(db, "SELECT sql FROM sqlite_master WHERE name = 'session_contexts'")
                .find("completed_at"),
            std::string::npos);
  // The connection keeps its usual rename rules and its key enforcement afterwards.
  EXPECT_EQ(scalar(db, "PRAGMA legacy_alter_table"), "0");
  // Enforcement is a setting of the connection, not of the file, so it is read on the same
  // connection that ran the rebuilds. If it stayed off, later deletes through this connection
  // would no longer cascade.
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), "1");
}

}  // namespace
}  // namespace tamsork_db
