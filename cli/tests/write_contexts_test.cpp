// The context writes end to end: create-context, update-context, complete-context,
// archive-context and next-context run by the built tool against a notebook made in a
// temporary folder (fixtures/writes_contexts.sql, the notebook folder $ROOT/pay/.tamsork), its
// output compared with fixtures/writes_contexts_*.tesh, then the rows and folders checked.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tamsork_db/context_operations.hpp"
#include "tamsork_db/context_state_operations.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_system/process.hpp"
#include "test_support.hpp"
#include "tool_fixture.hpp"

namespace tamsork::cli {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::Rows;
using testing::write_file;

// The Payments notebook of the fixture, its database at $HOME/.tamsork/tamsork.db.
class ContextWrites : public testing::ToolWorkspace {
 protected:
  ContextWrites() : notebook_(root_ / "pay" / ".tamsork") {
    fs::create_directories(notebook_);
    build_database("writes_contexts.sql");
  }

  fs::path notebook_;
};

TEST_F(ContextWrites, CreateContext) {
  fs::create_directories(notebook_ / "billing" / "plan");
  write_file(notebook_ / "reports" / "review", "not a folder");
  check_transcript("writes_contexts_create.tesh");

  // New contexts are active, each in the next tab after the seven active ones of the fixture.
  EXPECT_EQ(rows("SELECT name, description, status, kind, tab_order FROM session_contexts "
                 "WHERE created_at > 1000 ORDER BY tab_order"),
            (Rows{"Checkout Flow|Ship it|active|build|7", "Billing|NULL|active|build|8",
                  "Reports|NULL|active|build|9", "Notebook wide|NULL|active|investigate|10",
                  "Loose|NULL|active|NULL|11", "Blank folder|NULL|active|NULL|12",
                  "Docs A|NULL|active|NULL|13", "Docs B|NULL|active|NULL|14",
                  "Docs C|NULL|active|NULL|15", "Slash|NULL|active|NULL|16",
                  "Away|NULL|active|series|17", "!!!|NULL|active|NULL|18"}));
  EXPECT_EQ(rows("SELECT c.name, f.folder_path FROM session_context_linked_folders f "
                 "JOIN session_contexts c ON c.id = f.context_id WHERE c.created_at > 1000 "
                 "ORDER BY c.tab_order"),
            (Rows{"Checkout Flow|checkout-flow", "Billing|billing", "Reports|reports",
                  "Notebook wide|.", "Blank folder|blank-folder", "Docs A|docs/x", "Docs B|docs/x",
                  "Docs C|docs/z", "Away|" + (home_ / "away").string(), "!!!|context"}));

  for (const char* made : {"checkout-flow/context", "checkout-flow/plan", "checkout-flow/review",
                           "billing/context", "billing/review", "reports/context", "reports/plan",
                           "blank-folder", "docs/x", "docs/z", "context"}) {
    EXPECT_TRUE(fs::is_directory(notebook_ / made)) << made;
  }
  for (const char* name : {"context", "sessions", "takeaways"}) {
    EXPECT_TRUE(fs::is_directory(home_ / "away" / name)) << name;
  }
  EXPECT_TRUE(fs::is_regular_file(notebook_ / "reports" / "review"));
  // Neither the notebook root nor the context without a kind is scaffolded.
  EXPECT_FALSE(fs::exists(notebook_ / "discovery"));
  EXPECT_FALSE(fs::exists(notebook_ / "context" / "plan"));
  // The refused commands made nothing.
  EXPECT_FALSE(fs::exists(notebook_ / "fresh"));
  EXPECT_FALSE(fs::exists(root_ / "pay" / "outside"));
  EXPECT_EQ(rows("SELECT count(*) FROM session_contexts WHERE name IN ('Outside', 'Drive') "
                 "OR lower(trim(name)) = 'checkout flow'"),
            Rows{"1"});
}

TEST_F(ContextWrites, AFolderThatCannotBeLinkedIsAWarning) {
  {
    auto db = open();
    db.execute(
        "CREATE TRIGGER no_links BEFORE INSERT ON session_context_linked_folders "
        "BEGIN SELECT RAISE(ABORT, 'links are frozen'); END;");
  }
  auto result = run({"create-context", "Frozen", "--kind", "build", "--notebook", "Payments"});
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  const std::string first =
      "Created context 'Frozen' as build in Payments (no linked folder)\n"
      "Starting folders: context/, plan/, review/\n"
      "Could not link the folder " +
      (notebook_ / "frozen").string() + ": ";
  EXPECT_TRUE(result.standard_output.starts_with(first)) << result.standard_output;
  EXPECT_NE(result.standard_output.find("links are frozen"), std::string::npos);
  EXPECT_TRUE(result.standard_output.ends_with("\n"));
  // The context is kept without a link; the folders stay on disk.
  EXPECT_EQ(rows("SELECT status, kind FROM session_contexts WHERE name = 'Frozen'"),
            Rows{"active|build"});
  EXPECT_EQ(rows("SELECT count(*) FROM session_context_linked_folders f JOIN session_contexts c "
                 "ON c.id = f.context_id WHERE c.name = 'Frozen'"),
            Rows{"0"});
  EXPECT_TRUE(fs::is_directory(notebook_ / "frozen" / "review"));
}

TEST_F(ContextWrites, UpdateContext) {
  fs::create_directories(notebook_ / "auth" / "context");
  check_transcript("writes_contexts_update.tesh");

  EXPECT_EQ(rows("SELECT id, name, description, kind, updated_at > 1000 FROM session_contexts "
                 "WHERE id IN ('ctx-auth', 'ctx-later', 'ctx-plain', 'ctx-root', 'ctx-spike', "
                 "'ctx-welcome', 'ctx-old') ORDER BY id"),
            (Rows{"ctx-auth|Auth rework|Rework auth|series|1", "ctx-later|Later|NULL|NULL|1",
                  "ctx-old|Old|NULL|NULL|0", "ctx-plain|PLAIN V2|Kept|build|1",
                  "ctx-root|Root only|NULL|series|1", "ctx-spike|Spike|NULL|investigate|1",
                  "ctx-welcome|Welcome|NULL|custom|1"}));
  for (const char* made : {"spike/context", "spike/discovery", "spike/conclusions", "auth/context",
                           "auth/sessions", "auth/takeaways"}) {
    EXPECT_TRUE(fs::is_directory(notebook_ / made)) << made;
  }
  // The stored kind's folders are not made when another kind is given, nor any in the root.
  EXPECT_FALSE(fs::exists(notebook_ / "auth" / "plan"));
  EXPECT_FALSE(fs::exists(notebook_ / "sessions"));
  EXPECT_FALSE(fs::exists(notebook_ / "context"));
}

TEST_F(ContextWrites, AFailedUpdateKeepsTheRowButNotTheFolders) {
  {
    auto db = open();
    db.execute(
        "CREATE TRIGGER frozen BEFORE UPDATE ON session_contexts "
        "BEGIN SELECT RAISE(ABORT, 'contexts are frozen'); END;");
  }
  auto result = run(
      {"update-context", "Spike", "--scaffold", "--name", "New name", "--notebook", "Payments"});
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_TRUE(result.standard_error.starts_with("tamsork: database error: "))
      << result.standard_error;
  EXPECT_NE(result.standard_error.find("contexts are frozen"), std::string::npos);
  EXPECT_EQ(rows("SELECT name, updated_at FROM session_contexts WHERE id = 'ctx-spike'"),
            Rows{"Spike|100"});
  // Folders are made before the row changes and are no part of the transaction.
  EXPECT_TRUE(fs::is_directory(notebook_ / "spike" / "discovery"));
}

TEST_F(ContextWrites, StatusChanges) {
  check_transcript("writes_contexts_status.tesh");

  // id, status, tab, completed, retro. Reopening and unarchiving take the last active tab,
  // moving to Next the last one there; completing and archiving clear the tab.
  EXPECT_EQ(rows("SELECT id, status, tab_order, completed_at IS NOT NULL, retro "
                 "FROM session_contexts ORDER BY id"),
            (Rows{"ctx-auth|active|4|0|NULL", "ctx-blank|completed|NULL|1|   ",
                  "ctx-done|completed|NULL|1|Done well", "ctx-later|next|0|0|NULL",
                  "ctx-old|active|5|0|NULL", "ctx-plain|active|2|0|Learned a lot",
                  "ctx-retro|completed|NULL|1|Went well", "ctx-root|active|0|0|NULL",
                  "ctx-spike|active|3|0|NULL", "ctx-welcome|active|1|0|NULL"}));
  // Completing a completed context again is handed on: its completion time is now.
  EXPECT_EQ(rows("SELECT completed_at > 200 FROM session_contexts WHERE id = 'ctx-done'"),
            Rows{"1"});
}

TEST_F(ContextWrites, BatchElements) {
  write_file(root_ / "changes.json",
             R"([{"op": "update-context", "name": "Spike two", "kind": "build"},
                 {"op": "archive-context"}, {"op": "next-context"},
                 {"op": "complete-context", "retro": "Found it"}])");
  write_file(root_ / "reopen.json",
             R"([{"op": "complete-context", "reopen": true},
                 {"op": "archive-context", "unarchive": true},
                 {"op": "next-context", "active": true},
                 {"op": "update-context", "kind": "custom", "scaffold": true}])");
  write_file(root_ / "complete_then_next.json",
             R"([{"op": "complete-context"}, {"op": "next-context"}])");
  write_file(root_ / "unknown_kind.json",
             R"([{"op": "archive-context"},
                 {"op": "update-context", "kind": " Weekly ", "scaffold": true}])");
  check_transcript("writes_contexts_batch.tesh");

  EXPECT_EQ(rows("SELECT id, name, status, kind, retro, completed_at IS NOT NULL "
                 "FROM session_contexts WHERE id IN ('ctx-spike', 'ctx-plain', 'ctx-auth') "
                 "ORDER BY id"),
            (Rows{"ctx-auth|Auth rework|active|build|NULL|0", "ctx-plain|Plain|active|NULL|NULL|0",
                  "ctx-spike|Spike two|active|custom|Found it|0"}));
}

// Each context write of the tool leaves the file as the library's own operation leaves a twin of
// it, as the app would write it: the same tabs, and no tab-order marker for every later opening
// to check again; that opening writes nothing. The writes keep the tabs numbered 0 to n-1
// (the last tab leaves, a tab is added at the end), so nothing is left to renumber.
TEST_F(ContextWrites, WritesLeaveTheFileAsTheLibraryOperationsDo) {
  using tamsork_db::Connection;
  write_file(root_ / "last.json",
             R"([{"op": "update-context", "name": "Plain two"}, {"op": "next-context"},
                 {"op": "next-context", "active": true}, {"op": "archive-context"}])");
  struct Case {
    std::vector<std::string> tool;
    std::function<void(Connection&)> library;
  };
  const Case cases[] = {
      {{"create-context", "Fresh", "--no-folder"},
       [](Connection& db) {
         tamsork_db::create_context(db, "nb-pay", "Fresh", std::nullopt, std::nullopt);
       }},
      {{"update-context", "Spike", "--name", "Spike two"},
       [](Connection& db) {
         tamsork_db::update_context(db, "ctx-spike", "Spike two",
                                    tamsork_db::DescriptionChange::keep(), std::nullopt);
       }},
      {{"complete-context", "Plain"},
       [](Connection& db) { tamsork_db::set_context_completed(db, "ctx-plain", true, {}); }},
      {{"complete-context", "Shipped", "--reopen"},
       [](Connection& db) { tamsork_db::set_context_completed(db, "ctx-done", false, {}); }},
      {{"archive-context", "Plain"},
       [](Connection& db) { tamsork_db::set_context_archived(db, "ctx-plain", true); }},
      {{"archive-context", "Old", "--unarchive"},
       [](Connection& db) { tamsork_db::set_context_archived(db, "ctx-old", false); }},
      {{"next-context", "Plain"},
       [](Connection& db) { tamsork_db::set_context_next(db, "ctx-plain", true); }},
      {{"next-context", "Later", "--active"},
       [](Connection& db) { tamsork_db::set_context_next(db, "ctx-later", false); }},
      {{"batch", "Plain", "--file", (root_ / "last.json").string()},
       [](Connection& db) {
         tamsork_db::update_context(db, "ctx-plain", "Plain two",
                                    tamsork_db::DescriptionChange::keep(), std::nullopt);
         tamsork_db::set_context_next(db, "ctx-plain", true);
         tamsork_db::set_context_next(db, "ctx-plain", false);
         tamsork_db::set_context_archived(db, "ctx-plain", true);
       }},
  };
  const std::string tabs =
      "SELECT name, status, tab_order FROM session_contexts ORDER BY status, tab_order, name";
  const std::string markers =
      "SELECT name FROM migration_markers WHERE name LIKE 'tab_order_unchecked:%'";
  const fs::path twin = root_ / "twin.db";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool.front() + " " + c.tool[1]);
    for (const fs::path& file : {database(), twin}) {
      for (const char* side : {"", "-wal", "-shm"}) fs::remove(file.string() + side);
    }
    build_database("writes_contexts.sql");
    {
      // The file as the app leaves it: the fixture's own inserts marked the notebook.
      auto db = open();
      db.execute("DELETE FROM migration_markers WHERE name LIKE 'tab_order_unchecked:%'");
      db.execute("VACUUM INTO '" + tamsork_db::quote_sql_literal(twin.string()) + "'");
    }

    std::vector<std::string> args = c.tool;
    args.insert(args.end(), {"--notebook", "Payments"});
    const auto result = run(args);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    Rows twin_tabs;
    Rows twin_markers;
    {
      auto db = tamsork_db::open_workspace_database(twin, tamsork_db::OpenMode::read_write);
      c.library(db);
      twin_tabs = tamsork_db::testing::query(db, tabs);
      twin_markers = tamsork_db::testing::query(db, markers);
    }
    EXPECT_EQ(rows(tabs), twin_tabs);
    EXPECT_EQ(rows(markers), twin_markers);
    EXPECT_EQ(rows(markers), Rows{});

    auto again = tamsork_db::open_workspace_database(database(), tamsork_db::OpenMode::read_write);
    EXPECT_EQ(sqlite3_total_changes(again.handle()), 0);
  }
}

}  // namespace
}  // namespace tamsork::cli
