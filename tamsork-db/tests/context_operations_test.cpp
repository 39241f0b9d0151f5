// Listing, creating and editing contexts, with the rules they share: the kind words, unique
// names within a notebook and the next tab slot of a status.

#include "tamsork_db/context_operations.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tamsork_db/context_records.hpp"
#include "tamsork_db/time.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

using testing::error_text;
using testing::query;
using testing::Rows;
using testing::scalar;

// Shared rules ----------------------------------------------------------------------------------

TEST(ContextKindTest, AcceptsTheFourWordsInAnyCaseAndBlankMeansNone) {
  // A missing kind and a blank one both come out as nullopt, so callers have a single way to say
  // no kind. Anything else is trimmed and lower-cased before it is compared: " Build " becomes
  // "build", and the no-break space and newline around "series" are trimmed as well.
  const struct {
    std::optional<std::string> given;
    std::optional<std::string> kind;
  } cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},
      {" \t\u3000", std::nullopt},  // an ideographic space is a blank too
      {" Build ", "build"},         {"INVESTIGATE", "investigate"},
      {"\u00a0series\n", "series"}, {"custom", "custom"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_context_kind(c.given), c.kind) << c.given.value_or("<none>");
  }
}

TEST(ContextKindTest, AnyOtherWordIsRefusedQuotingTheTextAsGiven) {
  // The whole trimmed word has to match, so "builds" fails and the inner blank of "b uild" is not
  // removed. The last word has a dotted capital I, whose lower-case form is not a plain "i", so it
  // does not turn into "build".
  for (const std::string given : {" Research ", "builds", "b uild", "BUİLD"}) {
    // The message quotes the raw text, blanks included: " Research " appears with its outer blanks
    // and capital, not as the trimmed word that was compared.
    EXPECT_EQ(error_text([&] { parse_context_kind(given); }),
              "Custom Error: Unknown context kind '" + given +
                  "' (expected one of: build, investigate, series, custom)");
  }
}

// A workspace with notebooks p1 and p2 whose contexts the tests write with chosen columns.
class ContextsDb : public ::testing::Test {
 protected:
  // Both notebooks have to exist before a test calls seed, because a context row with an unknown
  // project_id is refused by a foreign key.
  ContextsDb() {
    ws_.add_notebook("p1");
    ws_.add_notebook("p2");
  }

  Connection& db() { return ws_.db(); }

  // Made for designated initializers, so a test spells out just the columns it depends on. C++
  // wants them in declaration order: status before tab_order, completed_at before created_at and
  // updated_at.
  struct Seed {
    std::string id;
    std::string project = "p1";
    std::string name = {};  // the id when empty
    std::string status = "active";
    // nullopt is bound as SQL NULL, which the ordering and tab slot rules treat differently from
    // 0.
    std::optional<std::int64_t> tab_order = std::nullopt;
    std::optional<std::int64_t> completed_at = std::nullopt;
    std::int64_t created_at = 1;
    // The small default lies far before the current time, so an edit that stamps the clock always
    // yields a larger value.
    std::int64_t updated_at = 1;
  };
  // Writes the row with plain SQL instead of create_context, so no name, kind or slot rule
  // applies. That allows states the operations would not produce themselves, such as the status
  // "Active" or a completed context without completed_at.
  void seed(const Seed& s) {
    db().prepare(
            "INSERT INTO session_contexts (id, project_id, name, status, tab_order, completed_at,"
            " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .bind_all(s.id, s.project, s.name.empty() ? s.id : s.name, s.status, s.tab_order,
                  s.completed_at, s.created_at, s.updated_at)
        .run();
  }
  // Counts the contexts of all notebooks together, so a row written under the wrong notebook shows
  // up too.
  std::int64_t context_count() {
    return std::stoll(scalar(db(), "SELECT COUNT(*) FROM session_contexts"));
  }

  testing::WorkspaceDb ws_;
};

using ContextRulesTest = ContextsDb;

// Status plays no part in the clash: the archived "Research" and the completed "Ärger" still hold
// their names. Lower-casing covers letters beyond ASCII, so "äRGER" meets "Ärger", and an empty
// candidate meets the stored name of three blanks because both trim to nothing.
TEST_F(ContextRulesTest, NamesClashWhenEqualAfterTrimmingAndFullLowerCasing) {
  seed({.id = "research", .name = "Research", .status = "archived"});
  seed({.id = "alpha", .name = "  Alpha\u00a0"});
  seed({.id = "umlaut", .name = "\u00c4rger", .status = "completed"});
  seed({.id = "blank", .name = "   "});
  seed({.id = "elsewhere", .project = "p2", .name = "Other"});
  const struct {
    std::string candidate;
    // Id of a context to leave out of the comparison, as a rename needs; nullopt compares against
    // every context of the notebook.
    std::optional<std::string> exclude;
    std::string error;  // empty: the name is free
  } cases[] = {
      {" research ", std::nullopt, "A context named \"Research\" already exists in this notebook"},
      {"Research 2", std::nullopt, ""},
      // The message names the stored name trimmed but in its own case.
      {"ALPHA", std::nullopt, "A context named \"Alpha\" already exists in this notebook"},
      {"\u00e4RGER", std::nullopt,
       "A context named \"\u00c4rger\" already exists in this notebook"},
      {"", std::nullopt, "A context named \"\" already exists in this notebook"},
      // The context being renamed does not clash with itself.
      {"research", "research", ""},
      // Names of other notebooks do not count.
      {"other", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // error_text answers "no error" when the call throws nothing, so free names and clashes go
    // through the same comparison.
    const std::string expected = c.error.empty() ? "no error" : "Custom Error: " + c.error;
    EXPECT_EQ(error_text([&] { ensure_unique_context_name(db(), "p1", c.candidate, c.exclude); }),
              expected)
        << c.candidate;
  }
  // The check does not verify that the notebook exists. An unknown one merely has no names to
  // clash with, and refusing it is left to the foreign key when the row is inserted.
  EXPECT_EQ(error_text([&] { ensure_unique_context_name(db(), "nope", "Research", {}); }),
            "no error");
}

// The slot is the largest tab_order of the notebook and status plus one, or 0 when there is none.
// With active orders 0, 1 and 5 it is 6, so the gap from 2 to 4 is not filled.
TEST_F(ContextRulesTest, TabSlotFollowsTheLargestOrderOfExactlyThatStatus) {
  EXPECT_EQ(next_active_tab_order(db(), "p1"), 0);
  seed({.id = "no-order", .status = "active"});
  EXPECT_EQ(next_active_tab_order(db(), "p1"), 0) << "NULL tab orders do not count";
  seed({.id = "a0", .tab_order = 0});
  seed({.id = "a1", .tab_order = 1});
  seed({.id = "a5", .tab_order = 5});
  seed({.id = "n9", .status = "next", .tab_order = 9});
  seed({.id = "c20", .status = "completed", .tab_order = 20});
  // Status is compared case-sensitively: were "Active" counted as "active", the expected slot
  // below would be 31 instead of 6.
  seed({.id = "cap", .status = "Active", .tab_order = 30});
  seed({.id = "other", .project = "p2", .tab_order = 40});
  EXPECT_EQ(next_active_tab_order(db(), "p1"), 6);
  EXPECT_EQ(next_tab_order_for_status(db(), "p1", "next"), 10);
  EXPECT_EQ(next_tab_order_for_status(db(), "p1", "archived"), 0);
  // Slots are counted per notebook: the order 40 in p2 gives 41 here and had no effect on the 6 of
  // p1.
  EXPECT_EQ(next_tab_order_for_status(db(), "p2", "active"), 41);
}

// Listing ---------------------------------------------------------------------------------------

using ListContextsTest = ContextsDb;

// "<type> <path>" per linked path, in order.
std::vector<std::string> paths_of(const std::vector<LinkedPath>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.path_type + " " + p.path);
  return out;
}

std::vector<std::string> ids_of(const std::vector<SessionContext>& contexts) {
  std::vector<std::string> ids;
  for (const auto& c : contexts) ids.push_back(c.id);
  return ids;
}

// Each status has its own order. Active goes by tab_order with NULL first and the newer updated_at
// breaking ties, completed by latest completed_at with NULL last, and archived by latest
// updated_at, then latest created_at. Without a status, all are listed by latest updated_at.
TEST_F(ListContextsTest, OrderAndFilterFollowTheStatusAskedFor) {
  seed({.id = "a-null", .tab_order = std::nullopt, .updated_at = 1});
  seed({.id = "a0", .tab_order = 0, .updated_at = 1});
  seed({.id = "a1-old", .tab_order = 1, .updated_at = 2});
  seed({.id = "a1-new", .tab_order = 1, .updated_at = 3});
  // The most recently updated active context has the highest slot, so it comes last under "active"
  // but ahead of the other active ones in the unfiltered list.
  seed({.id = "a2", .tab_order = 2, .updated_at = 9});
  seed({.id = "n0", .status = "next", .tab_order = 0, .updated_at = 4});
  // Without completed_at this row sorts last among the completed ones although its updated_at of
  // 50 is the largest, which shows that updated_at does not decide there.
  seed({.id = "c-none", .status = "completed", .updated_at = 50});
  seed({.id = "c-early", .status = "completed", .completed_at = 10, .updated_at = 40});
  seed({.id = "c-late", .status = "completed", .completed_at = 20, .updated_at = 30});
  // ar-a and ar-b share updated_at 7, so created_at decides and ar-b (2) precedes ar-a (1); ar-c
  // leads with updated_at 8 despite its older created_at.
  seed({.id = "ar-a", .status = "archived", .created_at = 1, .updated_at = 7});
  seed({.id = "ar-b", .status = "archived", .created_at = 2, .updated_at = 7});
  seed({.id = "ar-c", .status = "archived", .created_at = 1, .updated_at = 8});
  seed({.id = "elsewhere", .project = "p2", .updated_at = 100});
  const struct {
    std::optional<std::string> status;
    std::vector<std::string> ids;
  } cases[] = {
      {"active", {"a-null", "a0", "a1-new", "a1-old", "a2"}},
      {"next", {"n0"}},
      {"completed", {"c-late", "c-early", "c-none"}},
      {"archived", {"ar-c", "ar-b", "ar-a"}},
      {"Active", {}},
      {std::nullopt,
       {"c-none", "c-early", "c-late", "a2", "ar-c", "ar-b", "ar-a", "n0", "a1-new", "a1-old",
        "a-null", "a0"}},
  };
  for (const auto& c : cases) {
    // Equal updated_at and created_at (a-null and a0) have no fixed order between them.
    std::vector<std::string> got = ids_of(list_project_contexts(db(), "p1", c.status));
    std::vector<std::string> expected = c.ids;
    if (!c.status) {
      // Has to stop the test on a mismatch, because the next line indexes the second to last
      // element and would read out of range on a shorter list.
      ASSERT_EQ(got.size(), expected.size());
      // Brings the one undecided pair into the order the table uses: if the list ends in a0,
      // a-null, the two are swapped to a-null, a0.
      if (got[got.size() - 2] == "a0") std::swap(got[got.size() - 2], got.back());
    }
    EXPECT_EQ(got, expected) << c.status.value_or("<none>");
  }
}

TEST_F(ListContextsTest, NotebookWithoutContextsListsNothingAndUnknownNotebookFails) {
  // A status that matches nothing, such as "bogus", is a filter without results and not an error;
  // the full listing fails only for the unknown notebook.
  for (std::optional<std::string> status :
       {std::optional<std::string>{}, std::optional<std::string>{"active"},
        std::optional<std::string>{"completed"}, std::optional<std::string>{"bogus"}}) {
    EXPECT_TRUE(list_project_contexts(db(), "p2", status).empty());
  }
  EXPECT_EQ(error_text([&] { list_project_contexts(db(), "nope", std::nullopt); }),
            "Custom Error: Notebook not found: nope");
  // The light list does not look the notebook up.
  EXPECT_TRUE(list_project_context_names(db(), "nope").empty());
}

// A list assignment counts only if the list belongs to the same context as the note. n-foreign is
// a note of c1 placed in l2, a list of c2, so it is listed under c1 with no list id.
TEST_F(ListContextsTest, NotesGoToTheirOwnContextWithListsOfThatContextOnly) {
  seed({.id = "c1", .updated_at = 2});
  seed({.id = "c2", .updated_at = 1});
  // Inserted out of order on purpose: the notes must come back by order_index with NULL first,
  // that is n-null, n-a (0), n-b (1), n-foreign (2).
  db().execute(
      "INSERT INTO session_context_note_lists (id, context_id, title, created_at, updated_at)"
      " VALUES ('l1', 'c1', 'L1', 1, 1), ('l2', 'c2', 'L2', 1, 1);"
      "INSERT INTO session_context_notes (id, context_id, title, order_index, note_type,"
      " created_at, updated_at) VALUES"
      " ('n-b', 'c1', 'b', 1, 'insight', 1, 1), ('n-null', 'c1', 'n', NULL, 'note', 1, 1),"
      " ('n-a', 'c1', 'a', 0, 'note', 1, 1), ('n-foreign', 'c1', 'f', 2, 'note', 1, 1),"
      " ('m-1', 'c2', 'm', 0, 'Objective', 1, 1);"
      "INSERT INTO session_context_list_notes (list_id, note_id, created_at) VALUES"
      " ('l1', 'n-b', 5), ('l2', 'n-foreign', 1), ('l2', 'm-1', 1);");
  const std::vector<SessionContext> contexts = list_project_contexts(db(), "p1", std::nullopt);
  // Fixes which context sits at index 0 and which at 1 before both are indexed below; c1 comes
  // first because its updated_at is larger.
  ASSERT_EQ(ids_of(contexts), (std::vector<std::string>{"c1", "c2"}));

  const struct {
    std::string id;
    std::optional<std::string> list_id;
    // The type as read, not as stored: n-b is stored as "insight" and reads as "memory", and below
    // m-1 goes from "Objective" to "idea".
    std::string note_type;
  } expected_c1[] = {{"n-null", std::nullopt, "note"},
                     {"n-a", std::nullopt, "note"},
                     {"n-b", "l1", "memory"},
                     {"n-foreign", std::nullopt, "note"}};
  // Equal sizes are required before the loop indexes both sequences with one counter.
  ASSERT_EQ(contexts[0].notes.size(), std::size(expected_c1));
  for (std::size_t i = 0; i < std::size(expected_c1); ++i) {
    EXPECT_EQ(contexts[0].notes[i].id, expected_c1[i].id);
    EXPECT_EQ(contexts[0].notes[i].list_id, expected_c1[i].list_id) << expected_c1[i].id;
    EXPECT_EQ(contexts[0].notes[i].note_type, expected_c1[i].note_type) << expected_c1[i].id;
  }
  ASSERT_EQ(contexts[1].notes.size(), 1u);
  EXPECT_EQ(contexts[1].notes[0].list_id, "l2");
  EXPECT_EQ(contexts[1].notes[0].note_type, "idea");
  // Each context as listed is the context as assembled alone.
  for (const SessionContext& listed : contexts) {
    EXPECT_EQ(listed.notes, list_context_notes(db(), listed.id)) << listed.id;
  }
}

// A file below a folder linked by the same context is not listed again, and folder_member rows are
// left out. So c1 shows the folder docs and notes/b.md, while c2, which does not link docs, lists
// docs/a.md as a file of its own.
TEST_F(ListContextsTest, LinkedPathsAreThoseOfEachContextAlone) {
  seed({.id = "c1", .updated_at = 2});
  seed({.id = "c2", .updated_at = 1});
  // Relative paths in the tables are resolved against this folder, so the expected values are
  // absolute.
  const std::string notebook = ws_.dir().path().string() + "/p1/.tamsork";
  // The second link of c1 names the same folder as the first, written as an absolute path with a
  // capital and a trailing slash. The two collapse into one entry, which keeps the spelling
  // "docs".
  db().prepare(
          "INSERT INTO session_context_linked_folders (id, context_id, folder_path, created_at)"
          " VALUES ('f1', 'c1', 'docs', 1), ('f1-again', 'c1', ?, 2), ('f2', 'c2', 'plans', 1)")
      .bind_all(notebook + "/Docs/")
      .run();
  db().execute(
      "INSERT INTO session_context_documents (id, context_id, file_path, file_name, link_type,"
      " order_index, created_at, updated_at) VALUES"
      " ('inside', 'c1', 'docs/a.md', 'a.md', 'file', 0, 1, 1),"
      " ('outside', 'c1', 'notes/b.md', 'b.md', 'file', 1, 1, 1),"
      " ('member', 'c1', 'x/c.md', 'c.md', 'folder_member', 2, 1, 1),"
      " ('other', 'c2', 'docs/a.md', 'a.md', 'file', 0, 1, 1);");
  const std::vector<SessionContext> contexts = list_project_contexts(db(), "p1", std::nullopt);
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_EQ(paths_of(contexts[0].linked_paths),
            (std::vector<std::string>{"folder " + notebook + "/docs",
                                      "file " + notebook + "/notes/b.md"}));
  EXPECT_EQ(paths_of(contexts[1].linked_paths),
            (std::vector<std::string>{"folder " + notebook + "/plans",
                                      "file " + notebook + "/docs/a.md"}));
  const NotebookRef ref = get_notebook(db(), "p1");
  for (const SessionContext& listed : contexts) {
    // The list gathers paths for all contexts at once; this holds it to the same result as
    // assembling one context by itself.
    EXPECT_EQ(paths_of(listed.linked_paths), paths_of(build_linked_paths(db(), ref, listed.id)))
        << listed.id;
  }
}

using testing::StatementCounter;

TEST_F(ListContextsTest, CostsAFixedNumberOfQueriesHoweverManyContexts) {
  {
    // The counter lives in its own block, so it is gone before the loop below makes another one on
    // the same connection.
    StatementCounter counter(db());
    list_project_contexts(db(), "p1", std::nullopt);
    EXPECT_EQ(counter.count(), 2) << "notebook and contexts only";
  }
  // The rounds add up: the second adds four contexts to the one already there, so it lists five at
  // the same price.
  for (int n : {1, 4}) {
    for (int i = 0; i < n; ++i) {
      const std::string id = "n" + std::to_string(n) + "-" + std::to_string(i);
      seed({.id = id, .project = "p1"});
      db().prepare(
              "INSERT INTO session_context_notes (id, context_id, title, created_at, updated_at)"
              " VALUES (?, ?, 't', 1, 1)")
          .bind_all(id + "-note", id)
          .run();
    }
    // Created after the inserts so that they are not counted.
    StatementCounter counter(db());
    list_project_contexts(db(), "p1", std::nullopt);
    // Two queries for the notebook and its contexts, plus four that fetch the contents of all
    // contexts together. The number holds as long as the ids fit into one statement; longer id
    // lists are split.
    EXPECT_EQ(counter.count(), 6) << n << " more contexts";
  }
}

// With at most three variables per statement, seven ids cannot go into one query and need at least
// three rounds, such as 3, 3 and 1. Every context must still get its own notes and folder,
// wherever the splits fall.
TEST_F(ListContextsTest, IdListsLongerThanTheVariableLimitAreSplitWithoutLosingRows) {
  for (int i = 0; i < 7; ++i) {
    const std::string id = "c" + std::to_string(i);
    // Falling updated_at values, from 100 for c0 to 94 for c6, make the listing order equal to the
    // loop order.
    seed({.id = id, .updated_at = 100 - i});
    // The second note is inserted ahead of the first, so the expected order can only come from
    // order_index.
    db().prepare(
            "INSERT INTO session_context_notes (id, context_id, title, order_index, created_at,"
            " updated_at) VALUES (?, ?, 'second', 1, 1, 1), (?, ?, 'first', 0, 1, 1)")
        .bind_all(id + "-2", id, id + "-1", id)
        .run();
    db().prepare(
            "INSERT INTO session_context_linked_folders (id, context_id, folder_path, created_at)"
            " VALUES (?, ?, ?, 1)")
        .bind_all(id + "-f", id, "folder-" + id)
        .run();
  }
  // Lowered only after the rows are written, because seed alone binds eight values and would fail
  // under a limit of three.
  sqlite3_limit(db().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 3);
  const std::vector<SessionContext> contexts = list_project_contexts(db(), "p1", std::nullopt);
  ASSERT_EQ(contexts.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    const std::string id = "c" + std::to_string(i);
    EXPECT_EQ(contexts[i].id, id);
    ASSERT_EQ(contexts[i].notes.size(), 2u) << id;
    EXPECT_EQ(contexts[i].notes[0].id, id + "-1");
    ASSERT_EQ(contexts[i].linked_paths.size(), 1u) << id;
    EXPECT_TRUE(contexts[i].linked_paths[0].path.ends_with("/folder-" + id));
  }
}

// Creating --------------------------------------------------------------------------------------

using CreateContextTest = ContextsDb;

TEST_F(CreateContextTest, StoresAnActiveContextInTheNextSlotWithNameAsGiven) {
  seed({.id = "old", .tab_order = 4});
  // The clock is read on both sides of the call, so created_at can be checked against a range
  // without knowing the exact second.
  const std::int64_t before = time::now_unix_seconds();
  const SessionContext created = create_context(db(), "p1", "  Spaced  ", "", " Build ");
  const std::int64_t after = time::now_unix_seconds();

  EXPECT_EQ(created.name, "  Spaced  ");
  EXPECT_EQ(created.description, "");
  EXPECT_EQ(created.kind, "build");
  EXPECT_EQ(created.status, "active");
  // One past the order 4 of the seeded context.
  EXPECT_EQ(created.tab_order, 5);
  EXPECT_FALSE(created.is_welcome);
  EXPECT_EQ(created.created_at, created.updated_at);
  EXPECT_GE(created.created_at, before);
  EXPECT_LE(created.created_at, after);
  EXPECT_TRUE(created.notes.empty());
  EXPECT_TRUE(created.linked_paths.empty());
  EXPECT_EQ(created.id.size(), 36u);
  // Reads the row itself, since the returned struct alone would not prove what was stored. The
  // empty description stays an empty string rather than NULL, and the two times are compared
  // inside SQL because their value is not known beforehand.
  EXPECT_EQ(query(db(),
                  "SELECT project_id, group_id, name, description, status, tab_order, view,"
                  " last_open_doc_path, completed_at, retro, is_welcome, kind,"
                  " created_at = updated_at FROM session_contexts WHERE id = '" +
                      created.id + "'"),
            Rows{"p1|NULL|  Spaced  ||active|5|NULL|NULL|NULL|NULL|0|build|1"});

  // An empty name is accepted as long as no other name in the notebook trims to nothing. A missing
  // description and a blank kind are both stored as NULL, and the slot follows the 5 just taken.
  const SessionContext plain = create_context(db(), "p1", "", std::nullopt, "  ");
  EXPECT_EQ(plain.tab_order, 6);
  // COALESCE is needed because joining text with NULL in SQL makes the whole result NULL.
  EXPECT_EQ(scalar(db(),
                   "SELECT COALESCE(description, 'NULL') || '|' || COALESCE(kind, 'NULL')"
                   " || '|' || name FROM session_contexts WHERE id = '" +
                       plain.id + "'"),
            "NULL|NULL|");
}

// The cases fail at successive stages: the name check, the kind check that precedes it, and the
// insert. In the last one "Fresh" passes the name check, since an unknown notebook has no names,
// and the foreign key stops the row.
TEST_F(CreateContextTest, RefusalsStoreNothing) {
  seed({.id = "research", .name = "Research", .status = "archived"});
  const struct {
    std::string project;
    std::string name;
    std::optional<std::string> kind;
    std::string error;
  } cases[] = {
      {"p1", " research ", std::nullopt,
       "Custom Error: A context named \"Research\" already exists in this notebook"},
      // The kind is checked before anything is read, so it wins over every other fault.
      {"nope", "Research", "research",
       "Custom Error: Unknown context kind 'research' (expected one of: build, investigate, "
       "series, custom)"},
      {"nope", "Fresh", std::nullopt, "Execution Error: FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text([&] { create_context(db(), c.project, c.name, std::nullopt, c.kind); }),
              c.error)
        << c.name;
    // Only the seeded context remains after each refusal.
    EXPECT_EQ(context_count(), 1) << c.name;
  }
  // A refused call must also end the transaction it opened, or later statements on this connection
  // would silently join it.
  EXPECT_FALSE(db().in_transaction());
}

TEST_F(CreateContextTest, JoinsTheCallersTransaction) {
  {
    // Never committed, so leaving the block rolls it back and takes the created context along.
    Transaction caller(db());
    create_context(db(), "p1", "Undone", std::nullopt, std::nullopt);
    // create_context must not commit a transaction it did not open, otherwise the caller could no
    // longer undo the row.
    EXPECT_TRUE(db().in_transaction());
  }
  EXPECT_EQ(context_count(), 0);
}

// Notes, for every run of the name check, whether a transaction was open around it.
class NameCheckWatcher {
 public:
  // SQLite keeps the raw pointer to this object, so the watcher must stay at its address until the
  // destructor removes the callback. A connection holds one trace callback at a time, so this
  // replaces an earlier one.
  explicit NameCheckWatcher(Connection& db) : db_(db) {
    sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_STMT, &NameCheckWatcher::on_statement, this);
  }
  // An empty mask and a null callback switch tracing off; without this SQLite would call into a
  // destroyed object at the next statement.
  ~NameCheckWatcher() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }
  const std::vector<bool>& in_transaction() const { return in_transaction_; }

 private:
  // Static because SQLite takes a plain C function pointer; the object comes back through self.
  // For this event the last two arguments are the prepared statement and its SQL text.
  static int on_statement(unsigned, void* self, void* statement, void* sql) {
    const char* text = static_cast<const char*>(sql);
    // The name check is recognized by how its SQL begins. If that wording changes, nothing is
    // recorded and the expected list of two entries no longer matches.
    if (text != nullptr && std::string_view(text).starts_with("SELECT id, name FROM")) {
      sqlite3* handle = sqlite3_db_handle(static_cast<sqlite3_stmt*>(statement));
      // SQLite reports autocommit as 0 while an explicit transaction is open, so true means the
      // check ran inside one.
      static_cast<NameCheckWatcher*>(self)->in_transaction_.push_back(
          sqlite3_get_autocommit(handle) == 0);
    }
    return 0;
  }
  Connection& db_;
  // One entry per run of the check, in the order the runs happened.
  std::vector<bool> in_transaction_;
};

// Another program could otherwise slip an equal name in between the check and the write.
TEST_F(CreateContextTest, NameCheckAndWriteShareOneTransaction) {
  NameCheckWatcher watcher(db());
  const SessionContext created = create_context(db(), "p1", "First", std::nullopt, std::nullopt);
  // The new name has a different key from "First", which is what makes the update run the check a
  // second time.
  update_context(db(), created.id, "Renamed", DescriptionChange::keep(), std::nullopt);
  // One entry from the create and one from the update, so a check that was skipped would fail here
  // too.
  EXPECT_EQ(watcher.in_transaction(), (std::vector<bool>{true, true}));
  EXPECT_FALSE(db().in_transaction());
}

// Editing ---------------------------------------------------------------------------------------

class UpdateContextTest : public ContextsDb {
 protected:
  UpdateContextTest() {
    // The known updated_at of 5 lets the tests tell an edit, which stamps the current time, from a
    // refusal, which leaves 5.
    seed({.id = "c1", .name = "Alpha", .tab_order = 3, .updated_at = 5});
    db().execute(
        "UPDATE session_contexts SET description = 'desc', kind = 'build', view = 'board'"
        " WHERE id = 'c1'");
    seed({.id = "c2", .name = "  Beta "});
    // Placed in p2 so that renaming c1 in p1 to an empty name finds no clash.
    seed({.id = "blank", .project = "p2", .name = " "});
  }
  // The columns an edit may touch, and one it must not.
  std::string stored(const std::string& id) {
    // view and tab_order have no COALESCE, so this suits only rows where both are set, as in c1; a
    // NULL in either would make the whole text NULL.
    return scalar(db(),
                  "SELECT name || '|' || COALESCE(description, 'NULL') || '|' ||"
                  " COALESCE(kind, 'NULL') || '|' || view || '|' || tab_order"
                  " FROM session_contexts WHERE id = '" +
                      id + "'");
  }
  std::int64_t updated_at(const std::string& id) {
    return std::stoll(
        scalar(db(), "SELECT updated_at FROM session_contexts WHERE id = '" + id + "'"));
  }
};

// The key is the trimmed, lower-cased name. " ALPHA " keeps the key of "Alpha" and is stored with
// its blanks, while "beta" and "\tBETA" both reach the key of the stored "  Beta " and are
// refused.
TEST_F(UpdateContextTest, NameChangesAreCheckedOnlyWhenTheKeyChanges) {
  const struct {
    std::optional<std::string> name;
    std::string stored_or_error;
  } cases[] = {
      {std::nullopt, "Alpha|desc|build|board|3"},
      {" ALPHA ", " ALPHA |desc|build|board|3"},  // same key: stored exactly, no check
      {"beta", "Custom Error: A context named \"Beta\" already exists in this notebook"},
      {"\tBETA", "Custom Error: A context named \"Beta\" already exists in this notebook"},
      {"", "|desc|build|board|3"},  // an empty name is free here (the blank one is in p2)
      {"Gamma", "Gamma|desc|build|board|3"},
  };
  for (const auto& c : cases) {
    // Puts the name and time back before each case, since the successful ones change both and the
    // checks below compare against these values.
    db().execute("UPDATE session_contexts SET name = 'Alpha', updated_at = 5 WHERE id = 'c1'");
    const std::string error = error_text(
        [&] { update_context(db(), "c1", c.name, DescriptionChange::keep(), std::nullopt); });
    if (error == "no error") {
      EXPECT_EQ(stored("c1"), c.stored_or_error) << c.name.value_or("<none>");
      // The time moves on even when no name is given, so an edit that changes nothing still counts
      // as an update.
      EXPECT_GT(updated_at("c1"), 5);
    } else {
      EXPECT_EQ(error, c.stored_or_error) << c.name.value_or("<none>");
      EXPECT_EQ(stored("c1"), "Alpha|desc|build|board|3");
      EXPECT_EQ(updated_at("c1"), 5);
    }
  }
}

// The description has three choices because NULL and empty text are different values: keep leaves
// it, clear stores NULL, and set_to stores the text untrimmed. The kind has no such choice:
// nullopt and blank both keep the old one, so an edit cannot remove it here.
TEST_F(UpdateContextTest, DescriptionAndKindChoices) {
  const struct {
    DescriptionChange description;
    std::optional<std::string> kind;
    std::string stored;
  } cases[] = {
      {DescriptionChange::keep(), " SERIES ", "Alpha|desc|series|board|3"},
      {DescriptionChange::clear(), std::nullopt, "Alpha|NULL|build|board|3"},
      {DescriptionChange::set_to(""), "  ", "Alpha||build|board|3"},  // a blank kind keeps
      {DescriptionChange::set_to(" new "), "", "Alpha| new |build|board|3"},
  };
  for (const auto& c : cases) {
    // Restores both columns, so each case starts from "desc" and "build" and not from the result
    // of the one before.
    db().execute(
        "UPDATE session_contexts SET description = 'desc', kind = 'build' WHERE id = 'c1'");
    update_context(db(), "c1", std::nullopt, c.description, c.kind);
    EXPECT_EQ(stored("c1"), c.stored);
  }
}

// The second case has two faults, an unknown id and an unknown kind, and the kind is reported, so
// it is checked before the context is looked up.
TEST_F(UpdateContextTest, RefusalsChangeNothing) {
  const struct {
    std::string id;
    std::optional<std::string> kind;
    std::string error;
  } cases[] = {
      {"c1", "research",
       "Custom Error: Unknown context kind 'research' (expected one of: build, investigate, "
       "series, custom)"},
      {"nope", "research",
       "Custom Error: Unknown context kind 'research' (expected one of: build, investigate, "
       "series, custom)"},
      {"nope", "build", "RecordNotFound Error: Context not found: nope"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text([&] {
                // The name and description passed along would be valid changes, so a write made
                // ahead of the refusal would show up in the stored row.
                update_context(db(), c.id, "Renamed", DescriptionChange::clear(), c.kind);
              }),
              c.error);
    EXPECT_EQ(stored("c1"), "Alpha|desc|build|board|3");
    EXPECT_EQ(updated_at("c1"), 5);
  }
  EXPECT_FALSE(db().in_transaction());
}

TEST_F(UpdateContextTest, AnswersWithTheAssembledContext) {
  const std::string notebook = ws_.dir().path().string() + "/p1/.tamsork";
  db().execute(
      "INSERT INTO session_context_notes (id, context_id, title, note_type, created_at,"
      " updated_at) VALUES ('n1', 'c1', 'note', 'insight', 1, 1);"
      "INSERT INTO session_context_linked_folders (id, context_id, folder_path, created_at)"
      " VALUES ('f1', 'c1', 'docs', 1);");
  // Requests no change at all, so what comes back shows the reading side: the notes with their
  // types as read, and the linked paths made absolute.
  const SessionContext answer =
      update_context(db(), "c1", std::nullopt, DescriptionChange::keep(), std::nullopt);
  EXPECT_GT(answer.updated_at, 5);
  // The answer carries the time that was stored, not the one from before the edit.
  EXPECT_EQ(answer.updated_at, updated_at("c1"));
  EXPECT_EQ(answer.tab_order, 3);
  EXPECT_EQ(answer.view, "board");
  ASSERT_EQ(answer.notes.size(), 1u);
  EXPECT_EQ(answer.notes[0].note_type, "memory");
  EXPECT_EQ(paths_of(answer.linked_paths),
            std::vector<std::string>{"folder " + notebook + "/docs"});
}

TEST_F(UpdateContextTest, AFailedAssemblyLeavesTheWriteStored) {
  // Only a damaged file has a context whose notebook row is gone.
  db().execute("PRAGMA foreign_keys = OFF; DELETE FROM projects WHERE id = 'p1';");
  // The row is written before the context is assembled, and looking up the notebook for the answer
  // fails only after that. An error from this call therefore does not mean the edit was undone.
  EXPECT_EQ(error_text([&] {
              update_context(db(), "c1", "Kept", DescriptionChange::keep(), std::nullopt);
            }),
            "Custom Error: Notebook not found: p1");
  EXPECT_EQ(stored("c1"), "Kept|desc|build|board|3");
  // The retro update behaves the same way: it throws, yet its text stays stored.
  EXPECT_EQ(error_text([&] { update_context_retro(db(), "c2", "kept"); }),
            "Custom Error: Notebook not found: p1");
  EXPECT_EQ(scalar(db(), "SELECT retro FROM session_contexts WHERE id = 'c2'"), "kept");
}

TEST_F(UpdateContextTest, RetroIsStoredAsGivenWhateverTheStatus) {
  // An active context with completed_at set is an odd mix, used to show that storing a retro
  // changes neither of the two.
  db().execute("UPDATE session_contexts SET completed_at = 77 WHERE id = 'c1'");
  for (const std::string retro : {"went well", ""}) {
    const SessionContext answer = update_context_retro(db(), "c1", retro);
    EXPECT_EQ(answer.retro, retro);
    EXPECT_EQ(answer.status, "active");
    EXPECT_EQ(answer.tab_order, 3);
    EXPECT_EQ(answer.completed_at, 77);
    EXPECT_GT(answer.updated_at, 5);
  }
  // Asked in SQL so that an empty retro is told apart from NULL: the empty text is kept as a value
  // and does not clear the column.
  EXPECT_EQ(scalar(db(),
                   "SELECT retro IS NOT NULL AND retro = '' FROM session_contexts"
                   " WHERE id = 'c1'"),
            "1");
  EXPECT_EQ(error_text([&] { update_context_retro(db(), "nope", "x"); }),
            "RecordNotFound Error: Context not found: nope");
}

// Folder links ----------------------------------------------------------------------------------

using LinkFolderTest = ContextsDb;

TEST_F(LinkFolderTest, StoresTheNotebookRelativeFormOnceAndAnswersTheMembers) {
  seed({.id = "c1"});
  const std::string notebook = ws_.dir().path().string() + "/p1/.tamsork";
  const std::string folder = notebook + "/docs/deep";
  // The folder has to exist on disk, because linking refuses a path that is not a directory.
  std::filesystem::create_directories(folder);
  { std::ofstream(folder + "/plan.md") << "# plan"; }
  // The second round links the same folder again: it must answer with the same member and add no
  // second row.
  for (int round = 0; round < 2; ++round) {
    const std::int64_t before = time::now_unix_seconds();
    const std::vector<ContextDocument> members = link_folder_to_context(db(), "c1", folder);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].context_id, "c1");
    // Members are the files found in the folder, given with absolute paths, while the link itself
    // is stored relative to the notebook.
    EXPECT_EQ(members[0].file_path, folder + "/plan.md");
    EXPECT_EQ(members[0].link_type, "folder_member");
    EXPECT_EQ(members[0].source_path, folder);
    EXPECT_EQ(members[0].order_index, 0);
    EXPECT_GE(members[0].created_at, before);
    EXPECT_EQ(members[0].created_at, members[0].updated_at);
  }
  EXPECT_EQ(query(db(), "SELECT context_id, folder_path FROM session_context_linked_folders"),
            Rows{"c1|docs/deep"});
  // A trailing slash names the same folder, so the existing link is answered, with its path made
  // absolute and the slash dropped.
  EXPECT_EQ(record_folder_link(db(), "c1", folder + "/").folder_path, folder);
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM session_context_linked_folders"), "1");
}

TEST_F(LinkFolderTest, RefusalsWriteNothing) {
  seed({.id = "c1"});
  const std::string notebook = ws_.dir().path().string() + "/p1/.tamsork";
  // The notebook folder must exist, so that linking it to the unknown context fails on the context
  // and not on the path.
  std::filesystem::create_directories(notebook);
  { std::ofstream(notebook + "/file.md") << "x"; }
  // The length is given explicitly because the literal would otherwise end at its NUL byte, and
  // the path would be just the existing notebook folder.
  const std::string with_nul = notebook + std::string("\0/x", 3);
  const struct {
    std::string context;
    std::string path;
    std::string error;
  } cases[] = {
      {"c1", notebook + "/missing", "Custom Error: Not a directory: " + notebook + "/missing"},
      {"c1", notebook + "/file.md", "Custom Error: Not a directory: " + notebook + "/file.md"},
      // The text shown stops at the NUL byte; the folder before it exists but is not linked.
      {"c1", with_nul, "Custom Error: Not a directory: " + notebook},
      {"nope", notebook, "RecordNotFound Error: Context not found: nope"},
      // Its relative form is empty, which reads back as the notebook folder.
      {"c1", "/", "Custom Error: Cannot link the root folder of the file system: /"},
      {"c1", "//", "Custom Error: Cannot link the root folder of the file system: //"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text([&] { link_folder_to_context(db(), c.context, c.path); }), c.error);
  }
  // Counts the links of all contexts, so it also covers the refused link to the unknown one.
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM session_context_linked_folders"), "0");
}

}  // namespace
}  // namespace tamsork_db
