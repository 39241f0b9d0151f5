// Finding what a write names: lists by id, title or path (and making missing levels), notes,
// tasks and groups, all read through the write's open transaction.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli_error.hpp"
#include "tamsork_db/lib.hpp"
#include "test_support.hpp"
#include "workspace/items.hpp"
#include "workspace/tool_database.hpp"
#include "write/apply.hpp"
#include "write/resolve.hpp"

namespace tamsork::cli::write {
namespace {

using tamsork_db::testing::query;
using tamsork_db::testing::Rows;
using tamsork_db::testing::scalar;
using tamsork_db::testing::TempDir;

// A leading slash leaves no trace in the segments, so "/Inbox" and "Inbox" give the same result
// here; that the first one starts at the top has to be read from the text itself, which
// ListsByIdTitleOrPath covers. Blank pieces are dropped after trimming, so "/" and " / " name
// nothing, while blanks inside a title stay.
TEST(PathSegmentsTest, SplitsAtSlashesTrimsAndDropsEmptyPieces) {
  using Segments = std::vector<std::string>;
  const struct {
    const char* text;
    Segments segments;
  } cases[] = {
      {"Roadmap/Q3", {"Roadmap", "Q3"}},
      {"Roadmap / Q3", {"Roadmap", "Q3"}},
      {"Roadmap//Q3/", {"Roadmap", "Q3"}},
      {"/Inbox", {"Inbox"}},
      {"  Inbox  ", {"Inbox"}},
      {"a\u00a0/\u2003b", {"a", "b"}},  // Unicode white space is trimmed too
      {"one two/three", {"one two", "three"}},
      {"/", {}},
      {" / ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(path_segments(c.text), c.segments);
  }
}

TEST(ListKindPhraseTest, NamesTheKind) {
  // The messages the list tests expect contain these words, as in "No task list titled".
  EXPECT_EQ(list_kind_phrase(ListKind::note), "note list");
  EXPECT_EQ(list_kind_phrase(ListKind::task), "task list");
}

// One notebook with a context. Its note lists:
//   Ideas (nl-ideas)
//   Project (nl-project)
//     Ideas (nl-p-ideas)
//     Docs (nl-p-docs)
//       Drafts (nl-drafts)
//   Twin (nl-twin1), " twin " (nl-twin2)
// one task list "Backlog", and the notebook's own general note list "Ideas".
constexpr const char* kWorkspace = R"sql(
INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at)
VALUES ('nb-a', 'Atlas', '/nowhere/atlas', '.tamsork', 1, 1);
INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at)
VALUES ('ctx-a', 'nb-a', 'Alpha', 'active', 1, 1);
INSERT INTO session_context_note_lists (id, context_id, title, parent_list_id, order_index, created_at, updated_at)
VALUES
  ('nl-ideas', 'ctx-a', 'Ideas', NULL, 0, 1, 1),
  ('nl-project', 'ctx-a', 'Project', NULL, 1, 1, 1),
  ('nl-p-ideas', 'ctx-a', 'Ideas', 'nl-project', 0, 1, 1),
  ('nl-p-docs', 'ctx-a', 'Docs', 'nl-project', 1, 1, 1),
  ('nl-drafts', 'ctx-a', 'Drafts', 'nl-p-docs', 0, 1, 1),
  ('nl-twin1', 'ctx-a', 'Twin', NULL, 2, 1, 1),
  ('nl-twin2', 'ctx-a', ' twin ', NULL, 3, 1, 1);
INSERT INTO session_context_task_lists (id, context_id, title, parent_list_id, order_index, created_at, updated_at)
VALUES ('tl-backlog', 'ctx-a', 'Backlog', NULL, 0, 1, 1);
INSERT INTO project_note_lists (id, project_id, title, parent_list_id, order_index, created_at, updated_at)
VALUES ('gl-ideas', 'nb-a', 'Ideas', NULL, 0, 1, 1);
INSERT INTO session_context_notes (id, context_id, title, description, note_type, order_index, created_at, updated_at)
VALUES
  ('n-plan', 'ctx-a', 'Plan', NULL, 'note', 0, 1, 1),
  ('n-same1', 'ctx-a', 'Same', NULL, 'note', 1, 1, 1),
  ('n-same2', 'ctx-a', ' same ', NULL, 'decision', 0, 1, 1);
INSERT INTO session_context_tasks (id, context_id, title, status, order_index, created_at, updated_at)
VALUES
  ('t-open', 'ctx-a', 'Write docs', 'open', 0, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00'),
  ('t-done', 'ctx-a', 'Ship it', 'completed', 1, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00'),
  ('t-twin1', 'ctx-a', 'Twin task', 'open', 2, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00'),
  ('t-twin2', 'ctx-a', 'twin task', 'urgent', 3, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');
INSERT INTO project_tasks (id, project_id, title, status, order_index, created_at, updated_at)
VALUES ('gt-1', 'nb-a', 'Write docs', 'open', 0, 1, 1);
INSERT INTO context_groups (id, project_id, name, description, position, created_at, updated_at)
VALUES
  ('g-rel', 'nb-a', 'Release', 'Ship', 0, 1, 1),
  ('g-twin1', 'nb-a', 'Twin', NULL, 1, 1, 1),
  ('g-twin2', 'nb-a', ' twin ', NULL, 2, 1, 1);
)sql";

class WriteResolveTest : public ::testing::Test {
 protected:
  // The initialiser of database_ uses dir_, so dir_ must stay declared before it. Destruction runs
  // the other way round, which ends the connection before the directory object goes.
  WriteResolveTest()
      : database_{{{"nb-a", "Atlas", "/nowhere/atlas", ".tamsork"}},
                  "/",
                  std::nullopt,
                  std::nullopt,
                  tamsork_db::init_database_at(dir_ / "tamsork.db")} {
    // Run outside any Transaction, so these rows are there for good and a rollback in outcome()
    // brings a test back to exactly them.
    database_.connection.execute(kWorkspace);
  }

  // Repeats the row ctx-a of kWorkspace by hand, so a change there must be made here too. The
  // target points into database_.notebooks and is valid as long as that vector is neither changed
  // nor gone.
  WriteTarget context_target() const {
    return {
        workspace::ContextSummary{"ctx-a", "nb-a", "Alpha", std::nullopt, "active", std::nullopt},
        &database_.notebooks.front(), false};
  }
  // No context means the notebook's own general lists, notes and tasks.
  WriteTarget notebook_target() const {
    return {std::nullopt, &database_.notebooks.front(), false};
  }

  // "ok:<what `body` returns>" or the message of the CliError it throws. What `body` writes
  // is rolled back afterwards unless `keep` is set.
  std::string outcome(const WriteTarget& target,
                      const std::function<std::string(WriteContext&)>& body, bool keep = false) {
    // One transaction per call: the body sees what it makes itself, and the rollback keeps the
    // cases of a table from affecting one another.
    tamsork_db::Transaction transaction(database_.connection);
    WriteContext context{transaction, database_, target};
    std::string result;
    try {
      result = "ok:" + body(context);
    } catch (const CliError& error) {
      // A name that cannot be resolved is the user's to correct and has the kind Message. A
      // database error fails the test here, even if its text happened to be the expected one.
      EXPECT_EQ(error.kind, CliError::Kind::Message) << error.message;
      result = error.message;
    }
    // This also runs after a caught CliError, so with `keep` set the rows written before a failure
    // would stay.
    if (keep) transaction.commit();
    return result;
  }

  std::string resolve_list(const WriteTarget& target, ListKind kind, const std::string& text,
                           bool create, bool keep = false) {
    return outcome(
        target,
        [&](WriteContext& context) {
          // The id is returned because it tells lists of the same title apart.
          return resolve_list_target(context, target, kind, text, create).id;
        },
        keep);
  }

  Rows note_lists() {
    return query(database_.connection,
                 "SELECT title, IFNULL(parent_list_id, '-'), order_index, is_collapsed "
                 "FROM session_context_note_lists ORDER BY parent_list_id, order_index, title");
  }

  TempDir dir_;
  workspace::ToolDatabase database_;
};

TEST_F(WriteResolveTest, ListsByIdTitleOrPath) {
  // A slash anywhere makes the text a path from the top. Ideas alone fits nl-ideas and nl-p-ideas
  // and is refused, but "/Ideas" and "Ideas/" can only mean nl-ideas. When a deeper level fails,
  // the message names it and the title it was looked for under. "Twin/Ideas" already stops at
  // Twin, and the hint then offers just the id.
  const struct {
    const char* text;
    const char* outcome;
  } cases[] = {
      {"nl-project", "ok:nl-project"},
      {"  project  ", "ok:nl-project"},
      {"PROJECT", "ok:nl-project"},
      // An id matches only as written.
      {"NL-PROJECT", "No note list titled \"NL-PROJECT\". Use its exact title or id."},
      // A title finds a list at any depth; a path starts at the top.
      {"Drafts", "ok:nl-drafts"},
      {"Project/Docs/Drafts", "ok:nl-drafts"},
      {" Project / docs //Drafts/ ", "ok:nl-drafts"},
      {"Project/Ideas", "ok:nl-p-ideas"},
      {"/Ideas", "ok:nl-ideas"},
      {"Ideas/", "ok:nl-ideas"},
      {"nl-project/Ideas", "ok:nl-p-ideas"},
      {"/Drafts", "No note list titled \"Drafts\". Use its exact title or id."},
      {"Ideas",
       "More than one note list is titled \"Ideas\". Pass the id, or the path (parent/child):\n"
       "- Ideas nl-ideas\n- Ideas nl-p-ideas"},
      {" twin ",
       "More than one note list is titled \"twin\". Pass the id, or the path (parent/child):\n"
       "- Twin nl-twin1\n- twin nl-twin2"},
      {"Twin/Ideas",
       "More than one note list is titled \"Twin\". Pass the id:\n"
       "- Twin nl-twin1\n- twin nl-twin2"},
      {"Project/Missing", "No note list titled \"Missing\" under \"Project\"."},
      {"Project/Docs/Ideas", "No note list titled \"Ideas\" under \"Docs\"."},
      {"Missing/Ideas", "No note list titled \"Missing\". Use its exact title or id."},
      {"Missing", "No note list titled \"Missing\". Use its exact title or id."},
      {"/", "Name the note list: its exact title, path (parent/child) or id."},
      {" // ", "Name the note list: its exact title, path (parent/child) or id."},
      {"  ", "Name the note list: its exact title, path (parent/child) or id."},
      {"", "Name the note list: its exact title, path (parent/child) or id."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(resolve_list(context_target(), ListKind::note, c.text, false), c.outcome);
  }
  // The number of note lists in kWorkspace; a lookup without the create flag must add none.
  EXPECT_EQ(note_lists().size(), 7U);
}

TEST_F(WriteResolveTest, ListsAreLookedForAmongTheirKindAndScopeOnly) {
  EXPECT_EQ(resolve_list(context_target(), ListKind::task, "Backlog", false), "ok:tl-backlog");
  // Project exists, but as a note list, and the two kinds are looked up apart.
  EXPECT_EQ(resolve_list(context_target(), ListKind::task, "Project", false),
            "No task list titled \"Project\". Use its exact title or id.");
  EXPECT_EQ(resolve_list(context_target(), ListKind::task, "/", false),
            "Name the task list: its exact title, path (parent/child) or id.");
  // Ideas is ambiguous in the context, where two lists have that title, but unique among the
  // notebook's general lists. Even an exact id from the context, as in the next check, is unknown
  // here.
  EXPECT_EQ(resolve_list(notebook_target(), ListKind::note, "Ideas", false), "ok:gl-ideas");
  EXPECT_EQ(resolve_list(notebook_target(), ListKind::note, "nl-ideas", false),
            "No note list titled \"nl-ideas\". Use its exact title or id.");
  // The context's Backlog is outside this scope, so the flag makes a new list. It is kept because
  // its id is read back after the transaction has ended.
  const std::string made = resolve_list(notebook_target(), ListKind::task, "Backlog", true, true);
  // Needs no filter: kWorkspace puts no row into project_task_lists, so the list just made is the
  // only one.
  EXPECT_EQ(made, "ok:" + scalar(database_.connection, "SELECT id FROM project_task_lists"));
  EXPECT_EQ(scalar(database_.connection, "SELECT COUNT(*) FROM session_context_task_lists"), "1");
}

TEST_F(WriteResolveTest, TheCreateFlagFindsOrMakesEveryLevelFromTheTop) {
  // Existing levels are found, also by id, and nothing is made.
  EXPECT_EQ(resolve_list(context_target(), ListKind::note, " project / DOCS ", true),
            "ok:nl-p-docs");
  EXPECT_EQ(resolve_list(context_target(), ListKind::note, "nl-project/Ideas", true),
            "ok:nl-p-ideas");
  // Two lists fit the first level, and the flag does not settle that by making a third: the walk
  // stops there and x is not made.
  EXPECT_EQ(resolve_list(context_target(), ListKind::note, "Twin/x", true),
            "More than one note list is titled \"Twin\". Pass the id:\n"
            "- Twin nl-twin1\n- twin nl-twin2");
  EXPECT_EQ(resolve_list(context_target(), ListKind::note, " / ", true),
            "Name the note list: its exact title, path (parent/child) or id.");
  EXPECT_EQ(note_lists().size(), 7U);

  // A missing level is made under its parent, first among its siblings, and so is every level
  // after it; a second run finds them.
  const std::string made =
      resolve_list(context_target(), ListKind::note, "Project/Docs/Drafts/New/Deeper", true, true);
  // Follows the chain by parent: New must lie directly in nl-drafts and Deeper in New, so a level
  // made in the wrong place would not be found.
  const std::string deeper = scalar(database_.connection,
                                    "SELECT id FROM session_context_note_lists WHERE title = "
                                    "'Deeper' AND parent_list_id = (SELECT id FROM "
                                    "session_context_note_lists WHERE title = 'New' AND "
                                    "parent_list_id = 'nl-drafts')");
  EXPECT_EQ(made, "ok:" + deeper);
  // The lower-case path must give the same id, which shows that both new lists were found and no
  // second pair was made.
  EXPECT_EQ(resolve_list(context_target(), ListKind::note, "project/docs/drafts/new/deeper", true),
            made);
  // The 7 of kWorkspace plus New and Deeper.
  EXPECT_EQ(note_lists().size(), 9U);

  // A single title with the flag is a top-level list: Drafts exists only nested, so a new
  // top-level one is made, first among the top-level lists.
  resolve_list(context_target(), ListKind::note, "Drafts", true, true);
  // Drafts at 0 moves its siblings down by one, from Ideas, 0 to 1, to the second Twin, 3 to 4.
  // Without the flag the same text would have found nl-drafts. The older lists read 1 in the last
  // column although kWorkspace does not set it: that is the column's default.
  EXPECT_EQ(query(database_.connection,
                  "SELECT title, order_index, is_collapsed FROM session_context_note_lists "
                  "WHERE parent_list_id IS NULL ORDER BY order_index"),
            (Rows{"Drafts|0|1", "Ideas|1|1", "Project|2|1", "Twin|3|1", " twin |4|1"}));
}

TEST_F(WriteResolveTest, MadeListsAreCollapsedForNotesAndExpandedForTasksInBothScopes) {
  for (const auto& target : {context_target(), notebook_target()}) {
    // Both lists are kept, since the check below reads the four tables after these transactions
    // have ended.
    resolve_list(target, ListKind::note, "Fresh notes", true, true);
    resolve_list(target, ListKind::task, "Fresh tasks", true, true);
  }
  // The label in front of each value tells which of the four tables a wrong one came from.
  EXPECT_EQ(query(database_.connection,
                  "SELECT 'context note', is_collapsed FROM session_context_note_lists WHERE "
                  "title = 'Fresh notes' UNION ALL SELECT 'context task', is_collapsed FROM "
                  "session_context_task_lists WHERE title = 'Fresh tasks' UNION ALL SELECT "
                  "'general note', is_collapsed FROM project_note_lists WHERE title = 'Fresh "
                  "notes' UNION ALL SELECT 'general task', is_collapsed FROM project_task_lists "
                  "WHERE title = 'Fresh tasks'"),
            (Rows{"context note|1", "context task|0", "general note|1", "general task|0"}));
}

TEST_F(WriteResolveTest, ACreatedLevelIsSeenInTheSameTransactionOnly) {
  const std::string made = outcome(context_target(), [&](WriteContext& context) {
    // Neither A nor B exists, so the flag makes both. The result stands for the last level, which
    // is why its title is B.
    const auto first = resolve_list_target(context, context_target(), ListKind::task, "A/B", true);
    // The second walk, in the same transaction, finds both levels made by the first.
    const auto again = resolve_list_target(context, context_target(), ListKind::task, "A/B", false);
    EXPECT_EQ(first, again);
    return first.title;
  });
  EXPECT_EQ(made, "ok:B");
  // Never committed: rolled back.
  EXPECT_EQ(scalar(database_.connection, "SELECT COUNT(*) FROM session_context_task_lists"), "1");
}

TEST_F(WriteResolveTest, NotesAndTasksByIdOrTitle) {
  const auto note = [&](const std::string& text) {
    return outcome(context_target(), [&](WriteContext& context) {
      return resolve_note_target(context, context_target(), text).id;
    });
  };
  // Takes the target as well, because the same title is asked for in both scopes: "Write docs" is
  // t-open in the context and gt-1 in the notebook.
  const auto task = [&](const WriteTarget& target, const std::string& text) {
    return outcome(target, [&](WriteContext& context) {
      return resolve_task_target(context, target, text).id;
    });
  };
  EXPECT_EQ(note(" plan "), "ok:n-plan");
  EXPECT_EQ(note("n-same1"), "ok:n-same1");
  // Candidates come in the notes' read order: decisions first.
  EXPECT_EQ(note("SAME"),
            "More than one note is titled \"SAME\". Pass the id:\n- same n-same2\n- Same n-same1");
  // The start of a title is not a match; the whole title has to agree.
  EXPECT_EQ(note("Pla"), "No note titled \"Pla\". Use its exact title or id.");
  EXPECT_EQ(note(" "), "Name the note: its exact title or id.");
  EXPECT_EQ(task(context_target(), "ship IT"), "ok:t-done");
  EXPECT_EQ(task(context_target(), "Write docs"), "ok:t-open");
  EXPECT_EQ(task(notebook_target(), "Write docs"), "ok:gt-1");
  EXPECT_EQ(task(notebook_target(), "t-open"),
            "No task titled \"t-open\". Use its exact title or id.");
  // Status comes before position in the order of the candidates: the urgent t-twin2 at 3 is named
  // before the open t-twin1 at 2.
  EXPECT_EQ(task(context_target(), "twin task"),
            "More than one task is titled \"twin task\". Pass the id:\n"
            "- twin task t-twin2\n- Twin task t-twin1");
  EXPECT_EQ(task(context_target(), ""), "Name the task: its exact title or id.");
  // The row itself comes back.
  outcome(context_target(), [&](WriteContext& context) {
    // The status is not part of the text looked for, so checking it proves that the stored row was
    // read.
    const TaskSummary found = resolve_task_target(context, context_target(), "Ship it");
    EXPECT_EQ(found.status, "completed");
    EXPECT_EQ(found.title, "Ship it");
    return found.id;
  });
}

// Titles on both sides of the plain/other split of the title lookup: case, blanks at the ends
// (Unicode ones too), letters whose lower case is not ASCII's, the Kelvin sign (lower case "k"),
// the capital I with dot (lower case two characters), a title that is another row's id.
constexpr const char* kTrickyTitles = R"sql(
INSERT INTO session_context_tasks (id, context_id, title, status, order_index, created_at, updated_at)
VALUES
  ('t-u1', 'ctx-a', 'Äpfel kaufen', 'open', 4, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00'),
  ('t-u2', 'ctx-a', 'äPFEL KAUFEN', 'completed', 5, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00'),
  ('t-kelvin', 'ctx-a', 'Check 5 ' || char(8490), 'open', 6, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00'),
  ('t-k', 'ctx-a', 'check 5 k', 'in_progress', 7, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00'),
  ('t-idot', 'ctx-a', char(304) || 'zmir', 'open', 8, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00'),
  ('t-nbsp', 'ctx-a', char(160) || 'Ship it' || char(8195), 'urgent', 9, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00'),
  ('t-tab', 'ctx-a', 'Tab' || char(9) || 'inside', 'open', 10, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00'),
  ('t-blank', 'ctx-a', '  Write docs ', 'open', 11, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00'),
  ('t-id-title', 'ctx-a', 't-open', 'open', 12, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');
INSERT INTO project_tasks (id, project_id, title, status, order_index, created_at, updated_at)
VALUES
  ('gt-2', 'nb-a', 'WRITE DOCS ', 'open', 1, 1, 1),
  ('gt-3', 'nb-a', 'Äpfel', 'open', 2, 1, 1);
INSERT INTO session_context_notes (id, context_id, title, description, note_type, order_index, created_at, updated_at)
VALUES
  ('n-u1', 'ctx-a', 'Über', NULL, 'idea', 2, 1, 1),
  ('n-u2', 'ctx-a', 'üBER', 'x', 'flag', 3, 1, 1),
  ('n-kelvin', 'ctx-a', char(8490) || 'ey', NULL, 'note', 4, 1, 1),
  ('n-key', 'ctx-a', 'KEY', NULL, 'note', 5, 1, 1);
INSERT INTO project_notes (id, project_id, title, description, note_type, order_index, created_at, updated_at)
VALUES
  ('gn-1', 'nb-a', 'Plan', NULL, 'note', 0, 1, 1),
  ('gn-2', 'nb-a', char(8195) || 'plan', NULL, 'idea', 1, 1, 1),
  ('gn-3', 'nb-a', 'Über', NULL, 'note', 2, 1, 1);
)sql";

// What the whole-scope resolver answers with every row of the scope loaded: the rule the
// lookup through the title indexes must keep.
std::string whole_scope_outcome(const std::vector<workspace::TitledItem>& items,
                                const std::string& text, std::string_view kind) {
  // Puts the answer in the form outcome() uses, so the two lookups can be compared as text. The
  // kind word goes into the messages and must be the one the direct lookup uses.
  try {
    return "ok:" + workspace::resolve_list_path(items, text, kind).id;
  } catch (const CliError& error) {
    return error.message;
  }
}

TEST_F(WriteResolveTest, TheIndexedLookupAnswersAsAWholeScopeResolver) {
  database_.connection.execute(kTrickyTitles);
  std::vector<std::string> texts = {"",
                                    "   ",
                                    "Nothing",
                                    "äpfel kaufen",
                                    "ÄPFEL KAUFEN",
                                    "  äpfel kaufen\u3000",
                                    "check 5 k",
                                    "CHECK 5 K",
                                    "check 5 \u212a",
                                    "i\u0307zmir",
                                    "\u0130ZMIR",
                                    "izmir",
                                    "ship it",
                                    "SHIP IT\u00a0",
                                    "tab\tinside",
                                    "Tab inside",
                                    "write docs",
                                    "t-open",
                                    "T-OPEN",
                                    "über",
                                    "ÜBER",
                                    "key",
                                    "\u212aEY",
                                    "plan",
                                    "PLAN",
                                    "äpfel",
                                    "n-u1",
                                    "gn-2",
                                    "gt-3"};
  for (const char* table :
       {"session_context_tasks", "session_context_notes", "project_tasks", "project_notes"}) {
    // Adds the id and the title of every row in the four tables, so both scopes are also asked for
    // names that exist only in the other. char(31) joins the two in one column and the text is cut
    // at the first one, so blanks and tabs in a title do no harm.
    for (const std::string& row :
         query(database_.connection, std::string("SELECT id || char(31) || title FROM ") + table)) {
      const std::size_t cut = row.find('\x1f');
      texts.push_back(row.substr(0, cut));
      texts.push_back(row.substr(cut + 1));
    }
  }
  // The scope is loaded in its read order, which also decides the order of the candidates in a
  // message. The answers to all texts go into one string, so a single comparison covers them.
  const auto loaded = [&](const WriteTarget& target, bool tasks) {
    return outcome(target, [&](WriteContext& context) {
      std::vector<workspace::TitledItem> items;
      const auto scope = read_scope(target);
      if (tasks) {
        for (const auto& task :
             tamsork_db::reads::list_scope_tasks(context.connection(), scope, false)) {
          items.push_back({task.id, task.title});
        }
      } else {
        for (const auto& note : tamsork_db::reads::list_scope_notes(context.connection(), scope)) {
          items.push_back({note.id, note.title});
        }
      }
      std::string all;
      for (const std::string& text : texts) {
        all += whole_scope_outcome(items, text, tasks ? "task" : "note") + "\n";
      }
      return all;
    });
  };
  const auto indexed = [&](const WriteTarget& target, bool tasks) {
    return outcome(target, [&](WriteContext& context) {
      std::string all;
      for (const std::string& text : texts) {
        // Caught here and not left to outcome(), which would end the loop at the first refused
        // text and leave the later ones unasked.
        try {
          all += "ok:" +
                 (tasks ? resolve_task_target(context, target, text).id
                        : resolve_note_target(context, target, text).id) +
                 "\n";
        } catch (const CliError& error) {
          EXPECT_EQ(error.kind, CliError::Kind::Message) << error.message;
          all += error.message + "\n";
        }
      }
      return all;
    });
  };
  for (const auto& target : {context_target(), notebook_target()}) {
    for (bool tasks : {true, false}) {
      SCOPED_TRACE(std::string(target.context ? "context " : "notebook ") +
                   (tasks ? "tasks" : "notes"));
      // Covers ids, titles, misses and ambiguities, down to the wording and the order of the
      // candidates.
      EXPECT_EQ(indexed(target, tasks), loaded(target, tasks));
    }
  }
  // A few answers spelled out, so the comparison above cannot pass on two equal wrong ones.
  const auto task = [&](const std::string& text) {
    return outcome(context_target(), [&](WriteContext& context) {
      return resolve_task_target(context, context_target(), text).id;
    });
  };
  // The Kelvin sign becomes k in lower case, so both titles fit; the in_progress task is named
  // before the open one.
  EXPECT_EQ(task("CHECK 5 K"),
            "More than one task is titled \"CHECK 5 K\". Pass the id:\n"
            "- check 5 k t-k\n- Check 5 \u212a t-kelvin");
  EXPECT_EQ(task("\u0130ZMIR"), "ok:t-idot");
  EXPECT_EQ(task("i\u0307zmir"), "ok:t-idot");
  // An id wins over a title: t-id-title has the title t-open, and still the answer is the task
  // with that id and not an ambiguity.
  EXPECT_EQ(task("t-open"), "ok:t-open");
  // The no-break space and the em space around one of the titles are trimmed both for matching and
  // for display. The urgent task is named before the completed one.
  EXPECT_EQ(task("SHIP IT"),
            "More than one task is titled \"SHIP IT\". Pass the id:\n"
            "- Ship it t-nbsp\n- Ship it t-done");
}

// Counts what the statements run on a connection return and execute, from the moment it is
// made until it is destroyed.
class StatementCounter {
 public:
  // Tracing starts after the old step counts are cleared. SQLite holds one trace callback per
  // connection, so a second counter on the same connection would take over from the first.
  explicit StatementCounter(tamsork_db::Connection& connection) : db_(connection.handle()) {
    // The connection keeps statements compiled between uses; what they ran before is not
    // counted.
    for (sqlite3_stmt* kept = sqlite3_next_stmt(db_, nullptr); kept != nullptr;
         kept = sqlite3_next_stmt(db_, kept)) {
      // The last argument sets the statement's count back to 0 as it is read.
      sqlite3_stmt_status(kept, SQLITE_STMTSTATUS_VM_STEP, 1);
    }
    sqlite3_trace_v2(db_, SQLITE_TRACE_ROW | SQLITE_TRACE_PROFILE, &StatementCounter::on_event,
                     this);
  }
  // An empty mask and no callback end the tracing; without this SQLite would go on calling
  // on_event with the address of a counter that is gone.
  ~StatementCounter() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  // SQLite holds the address of this object, and the destructor of a copy would end the tracing
  // for the original.
  StatementCounter(const StatementCounter&) = delete;
  StatementCounter& operator=(const StatementCounter&) = delete;

  std::int64_t rows = 0;      // result rows of every statement
  std::int64_t vm_steps = 0;  // virtual machine steps: grows with every row a statement visits

 private:
  // Static because SQLite takes a plain function; self is the pointer handed over in the
  // constructor. A row event comes for each returned row, a profile event when a statement
  // finishes.
  static int on_event(unsigned event, void* self, void* statement, void*) {
    auto* counter = static_cast<StatementCounter*>(self);
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    if (event == SQLITE_TRACE_ROW) ++counter->rows;
    if (event == SQLITE_TRACE_PROFILE) {
      // Read and cleared in one call, so a kept statement that runs again adds just the steps of
      // its new run.
      counter->vm_steps += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
    }
    return 0;
  }

  // Not owned: the connection must outlive the counter, whose destructor still uses the handle.
  sqlite3* db_;
};

TEST_F(WriteResolveTest, FindingANoteOrTaskReadsNoOtherRowOfItsScope) {
  // Rows of plain titles with long descriptions, added to both scopes in two rounds.
  const auto add_rows = [&](int from, int to) {
    // The recursive query yields the numbers from `from` to `to` inclusive, so (1, 20) adds 20
    // rows to each table and (21, 600) another 580. The tasks go to the context and the notes to
    // the notebook, at positions from 101 on, after the fixture's own.
    database_.connection.execute(
        "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) +
        " UNION ALL SELECT i + 1 "
        "FROM n WHERE i < " +
        std::to_string(to) +
        ") "
        "INSERT INTO session_context_tasks (id, context_id, title, description, status, "
        "order_index, created_at, updated_at) SELECT 'big-' || i, 'ctx-a', 'Task ' || i, "
        "printf('%.2000c', 'x'), 'open', 100 + i, '2024-01-01T00:00:00+00:00', "
        "'2024-01-01T00:00:00+00:00' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT " +
        std::to_string(from) +
        " UNION ALL SELECT i + 1 "
        "FROM n WHERE i < " +
        std::to_string(to) +
        ") "
        "INSERT INTO project_notes (id, project_id, title, description, note_type, "
        "order_index, created_at, updated_at) SELECT 'gbig-' || i, 'nb-a', 'Note ' || i, "
        "printf('%.2000c', 'x'), 'note', 100 + i, 1, 1 FROM n;");
  };
  // What each lookup costs: rows returned and steps run, by lookup.
  const auto costs = [&] {
    std::vector<std::string> out;
    const auto measure = [&](const std::string& what, const auto& body) {
      // Not committed, so the list delete measured last is undone and the second run of costs()
      // finds Backlog and its tasks again.
      tamsork_db::Transaction transaction(database_.connection);
      const WriteTarget context_scope = context_target();
      const WriteTarget notebook_scope = notebook_target();
      // The label decides the scope: one that starts with "task" runs on the context, the others
      // on the notebook. The target used in the body has to agree with it.
      WriteContext context{transaction, database_,
                           what.starts_with("task") ? context_scope : notebook_scope};
      // Made after the transaction and destroyed before it, so starting and rolling back are not
      // counted.
      StatementCounter counter(database_.connection);
      // A miss and the twins end in a CliError. What was read until then is the cost wanted, so
      // the error itself is dropped.
      try {
        body(context);
      } catch (const CliError&) {
      }
      out.push_back(what + " rows " + std::to_string(counter.rows) + " steps " +
                    std::to_string(counter.vm_steps));
    };
    // The ways a lookup can go: by title, by id, with two candidates and with none. Number 7
    // belongs to the first round of rows, so it is there in both measurements.
    for (const char* text : {"task 7", "big-7", "TWIN TASK", "no such task"}) {
      measure(std::string("task ") + text,
              [&](WriteContext& context) { resolve_task_target(context, context_target(), text); });
    }
    for (const char* text : {"note 7", "gbig-7", "no such note"}) {
      measure(std::string("note ") + text, [&](WriteContext& context) {
        resolve_note_target(context, notebook_target(), text);
      });
    }
    measure("notes titled note 7",
            [&](WriteContext& context) { notes_titled(context, notebook_target(), "NOTE 7"); });
    // Deleting a list counts what goes with it from the list's side.
    measure("task list delete", [&](WriteContext& context) {
      apply_write_op(op::DeleteList{ListKind::task, "Backlog"}, context);
    });
    return out;
  };
  // Gives the delete two tasks to count. Run outside measure(), so it holds for both rounds.
  database_.connection.execute(
      "UPDATE session_context_tasks SET list_id = 'tl-backlog' WHERE id IN ('t-open', 't-done')");
  add_rows(1, 20);
  const std::vector<std::string> small = costs();
  add_rows(21, 600);
  // The same statements, returning the same rows and running the same steps, however many rows
  // the scope holds: no other row is read.
  EXPECT_EQ(costs(), small);
  // Found by the id, the row itself; by a title, its candidates and then the row; two rows for
  // two twins; a miss reads nothing but its candidates.
  for (const std::string& line : small) {
    // The limit below is for lookups; deleting a list does more than find one row.
    if (line.starts_with("task list")) continue;
    // 6 is the length of " rows ", and stoll stops at the blank before "steps".
    const std::int64_t rows = std::stoll(line.substr(line.find(" rows ") + 6));
    EXPECT_LE(rows, 4) << line;
  }
}

TEST_F(WriteResolveTest, GroupsOfTheTargetsNotebook) {
  const auto group = [&](const std::string& text) {
    return outcome(notebook_target(), [&](WriteContext& context) {
      const auto found = resolve_group_target(context, text);
      // Unlike an unknown list, note or task, an unknown group is not an error: the result is
      // empty and the caller can act on it.
      return found ? found->id + "|" + found->name : std::string("absent");
    });
  };
  EXPECT_EQ(group("g-rel"), "ok:g-rel|Release");
  EXPECT_EQ(group(" release "), "ok:g-rel|Release");
  EXPECT_EQ(group("Nothing"), "ok:absent");
  // Without a name the message offers the notebook's groups to choose from, with their names
  // trimmed.
  EXPECT_EQ(group("  "),
            "Name the group: its exact name or id.\nIn Atlas:\n- Release\n- Twin\n- twin");
  EXPECT_EQ(group("TWIN"),
            "More than one group in the Atlas notebook is named \"TWIN\". Pass the id:\n"
            "- Twin g-twin1\n- twin g-twin2");
  // Not inside a transaction that is rolled back, so the groups stay deleted for both checks that
  // follow.
  database_.connection.execute("DELETE FROM context_groups");
  EXPECT_EQ(group(""), "Name the group: its exact name or id.\nNo groups yet.");
  EXPECT_EQ(group("Release"), "ok:absent");
}

TEST_F(WriteResolveTest, AFailedReadIsADatabaseError) {
  // Makes the lookup's own query fail, so the error comes from the database and not from the name.
  database_.connection.execute("DROP TABLE session_context_note_lists");
  tamsork_db::Transaction transaction(database_.connection);
  const WriteTarget target = context_target();
  // Built by hand, because outcome() expects errors of the kind Message.
  WriteContext context{transaction, database_, target};
  try {
    resolve_list_target(context, target, ListKind::note, "Ideas", false);
    FAIL() << "the table is gone";
  } catch (const CliError& error) {
    EXPECT_EQ(error.kind, CliError::Kind::Database);
    // The table's name in the message shows that the dropped table caused the failure and not some
    // other step of the lookup.
    EXPECT_NE(error.message.find("session_context_note_lists"), std::string::npos) << error.message;
  }
}

}  // namespace
}  // namespace tamsork::cli::write
