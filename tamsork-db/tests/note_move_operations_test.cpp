// Moving notes and note lists: where every row ends, which ids and positions it keeps, which
// rows stay untouched, the exact refusals, and that a failed move leaves nothing behind.

#include "tamsork_db/note_move_operations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tamsork_db/move_scope.hpp"
#include "tamsork_db/time.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

using testing::error_text;
using testing::query;
using testing::Rows;
using Opt = std::optional<std::string>;
// These name the scope only. The id of the destination comes separately, from Target::context for
// kCtx and from Target::notebook for kNb.
constexpr auto kCtx = MoveScope::context;
constexpr auto kNb = MoveScope::project;
using tamsork_db::testing::kOld;

// Notebook "nb" with contexts c1 and c2, notebook "nb2" with context x1.
//
//   c1: lists L1 (top, 0) > L1a (3); L2 (top, 1)
//       notes n_top (top, 0); n_in (L1, 0); n_sub (L1a, 1); n_out (L2 @5 and L1a @12, 2)
//   c2: lists M1 (top, 0), M2 (top, 1); note m_top (top, 0)
//   nb: lists P1 (top, 0) > P1a (2); P2 (top, 1)
//       notes p_top (top, 0); p_in (P1, 0); p_sub (P1a, 1)
//   x1: list X1; note x_note.   nb2: list Q1.
class World {
 public:
  // Rows go in from owner to member: notebooks, contexts, lists with a parent before its child,
  // notes, and memberships last. Keep that order when adding rows, so that each id a row refers to
  // already exists when it is inserted.
  World() {
    ws_.add_notebook("nb");
    ws_.add_notebook("nb2");
    ws_.add_context("c1", "nb");
    ws_.add_context("c2", "nb");
    ws_.add_context("x1", "nb2");
    ctx_list("L1", "c1", std::nullopt, 0);
    ctx_list("L1a", "c1", "L1", 3);
    ctx_list("L2", "c1", std::nullopt, 1);
    ctx_list("M1", "c2", std::nullopt, 0);
    ctx_list("M2", "c2", std::nullopt, 1);
    ctx_list("X1", "x1", std::nullopt, 0);
    nb_list("P1", "nb", std::nullopt, 0);
    nb_list("P1a", "nb", "P1", 2);
    nb_list("P2", "nb", std::nullopt, 1);
    nb_list("Q1", "nb2", std::nullopt, 0);
    ctx_note("n_top", "c1", 0);
    ctx_note("n_in", "c1", 0);
    ctx_note("n_sub", "c1", 1);
    ctx_note("n_out", "c1", 2);
    ctx_note("m_top", "c2", 0);
    ctx_note("x_note", "x1", 0);
    ctx_member("L1", "n_in", 10);
    ctx_member("L1a", "n_sub", 11);
    // n_out is the one note with two memberships. The L2 row carries the earlier time, 5 against
    // 12, so note_at reports L2 until a move deletes that row, and L1a afterwards.
    ctx_member("L2", "n_out", 5);
    ctx_member("L1a", "n_out", 12);
    nb_note("p_top", "nb", 0);
    nb_note("p_in", "nb", 0);
    nb_note("p_sub", "nb", 1);
    nb_member("P1", "p_in", 10);
    nb_member("P1a", "p_sub", 11);
  }

  Connection& db() { return ws_.db(); }

  // The default type ends in a space, so a move that trimmed or normalised the type would be
  // caught. The creation time 50 differs from the 60 of nb_note, and updated_at starts at kOld, so
  // a row that was written can be told from one that was left alone.
  void ctx_note(const std::string& id, const std::string& context,
                std::optional<std::int64_t> order, const std::string& type = "Insight ") {
    db().prepare(
            "INSERT INTO session_context_notes (id, context_id, title, description, order_index,"
            " note_type, created_at, updated_at) VALUES (?, ?, ?, 'd', ?, ?, 50, ?)")
        .bind_all(id, context, "t-" + id, order, type, kOld)
        .run();
  }
  // The values differ from those of ctx_note on purpose of comparison: NULL description, type
  // 'idea', created at 60. After a move between scopes they show that the stored values travelled
  // with the note and were not replaced by defaults.
  void nb_note(const std::string& id, const std::string& notebook,
               std::optional<std::int64_t> order) {
    db().prepare(
            "INSERT INTO project_notes (id, project_id, title, description, order_index,"
            " note_type, created_at, updated_at) VALUES (?, ?, ?, NULL, ?, 'idea', 60, ?)")
        .bind_all(id, notebook, "t-" + id, order, kOld)
        .run();
  }
  // Context lists start expanded (is_collapsed 0) and created at 40, general lists collapsed (1)
  // and created at 45. The subtree test reads both columns back after a move, so changing them
  // here means changing its expectations too.
  void ctx_list(const std::string& id, const std::string& context, Opt parent, int order) {
    db().prepare(
            "INSERT INTO session_context_note_lists (id, context_id, title, parent_list_id,"
            " is_collapsed, order_index, created_at, updated_at) VALUES (?, ?, ?, ?, 0, ?, 40, ?)")
        .bind_all(id, context, "t-" + id, parent, order, kOld)
        .run();
  }
  void nb_list(const std::string& id, const std::string& notebook, Opt parent, int order) {
    db().prepare(
            "INSERT INTO project_note_lists (id, project_id, title, parent_list_id, is_collapsed,"
            " order_index, created_at, updated_at) VALUES (?, ?, ?, ?, 1, ?, 45, ?)")
        .bind_all(id, notebook, "t-" + id, parent, order, kOld)
        .run();
  }
  // The caller picks the creation time, which lets a test see whether a membership was kept, as in
  // "L1@10", or written anew with the current time. It also decides which list note_at reports.
  void ctx_member(const std::string& list, const std::string& note, std::int64_t created) {
    db().prepare(
            "INSERT INTO session_context_list_notes (list_id, note_id, created_at) "
            "VALUES (?, ?, ?)")
        .bind_all(list, note, created)
        .run();
  }
  void nb_member(const std::string& list, const std::string& note, std::int64_t created) {
    db().prepare("INSERT INTO project_list_notes (list_id, note_id, created_at) VALUES (?, ?, ?)")
        .bind_all(list, note, created)
        .run();
  }

  // "context:<context>:<list or ->:<order>" / "project:…" for a note, from its earliest
  // membership; "missing" when it is in neither table, "both" when in both.
  std::string note_at(const std::string& id) {
    // Both tables are searched even after a hit. A move between scopes that copied the note but
    // did not delete the original would otherwise look correct; here it gives "both".
    std::vector<std::string> found;
    for (auto [scope, table, owner, members] :
         {std::tuple{"context", "session_context_notes", "context_id",
                     "session_context_list_notes"},
          std::tuple{"project", "project_notes", "project_id", "project_list_notes"}}) {
      // The order index belongs to the note, not to the membership, so a note in two lists has a
      // single index for both. The subquery picks the list with the lowest created_at and yields
      // NULL for a note in no list, which is printed as "-".
      Statement s = db().prepare(std::string("SELECT n.") + owner +
                                 " AS owner, COALESCE(n.order_index, 'NULL') AS o, "
                                 "(SELECT list_id FROM " +
                                 members +
                                 " m WHERE m.note_id = n.id ORDER BY created_at "
                                 "LIMIT 1) AS list FROM " +
                                 table + " n WHERE n.id = ?");
      s.bind(1, id);
      if (s.step()) {
        const Row r = s.row();
        found.push_back(std::string(scope) + ":" + r.text("owner") + ":" +
                        r.opt_text("list").value_or("-") + ":" +
                        (r.is_null("o") ? "NULL" : std::to_string(r.int64("o"))));
      }
    }
    if (found.empty()) return "missing";
    return found.size() == 1 ? found.front() : "both";
  }

  // "context:<context>:<parent or ->:<order>" / "project:…" for a note list.
  std::string list_at(const std::string& id) {
    std::vector<std::string> found;
    for (auto [scope, table, owner] :
         {std::tuple{"context", "session_context_note_lists", "context_id"},
          std::tuple{"project", "project_note_lists", "project_id"}}) {
      // Unlike a note, a list holds its parent in its own row, so no membership table is needed. A
      // list at the top level has a NULL parent and is printed with "-", for example
      // "context:c1:-:1" for L2.
      Statement s =
          db().prepare(std::string("SELECT ") + owner +
                       " AS owner, parent_list_id, order_index FROM " + table + " WHERE id = ?");
      s.bind(1, id);
      if (s.step()) {
        const Row r = s.row();
        found.push_back(std::string(scope) + ":" + r.text("owner") + ":" +
                        r.opt_text("parent_list_id").value_or("-") + ":" +
                        std::to_string(r.int64("order_index")));
      }
    }
    if (found.empty()) return "missing";
    return found.size() == 1 ? found.front() : "both";
  }

  // Every membership of a note in either table, "<list>@<created_at>", sorted.
  Rows memberships(const std::string& id) {
    Rows rows;
    // UNION ALL covers both membership tables, so a row left behind in the old scope turns up as
    // an extra entry. The sort is by text and not by time: "L1a@12" comes before "L2@5" because
    // '1' sorts before '2'.
    Statement s = db().prepare(
        "SELECT list_id || '@' || created_at AS m FROM (SELECT list_id, note_id, created_at FROM"
        " session_context_list_notes UNION ALL SELECT list_id, note_id, created_at FROM"
        " project_list_notes) WHERE note_id = ? ORDER BY m");
    s.bind(1, id);
    while (s.step()) rows.push_back(s.row().text("m"));
    return rows;
  }

  // A column of a row, as text ("NULL" for NULL).
  std::string column(const std::string& table, const std::string& column, const std::string& id) {
    // Table and column names cannot be bound as parameters, so they are joined into the SQL, while
    // the id is bound. The cast makes numbers come back as text, which is why callers compare with
    // "1" or std::to_string(kOld).
    Statement s = db().prepare("SELECT COALESCE(CAST(" + column + " AS TEXT), 'NULL') AS v FROM " +
                               table + " WHERE id = ?");
    s.bind(1, id);
    // Callers that pass the result to std::stoll get an exception for "missing" or "NULL", so a
    // row that vanished fails the test there instead of passing as some number.
    return s.step() ? s.row().text("v") : "missing";
  }

  // Every row a move may touch, to show that a failed move leaves all of them as they were.
  Rows snapshot() {
    Rows all;
    for (const char* table :
         {"session_context_notes", "project_notes", "session_context_note_lists",
          "project_note_lists", "session_context_list_notes", "project_list_notes",
          "session_contexts"}) {
      // Sorting by the first two columns makes the result independent of the order in which SQLite
      // stores or finds the rows. One column would not do for memberships, where a list id can
      // occur many times. Each row is prefixed with its table, so the same row moved to another
      // table counts as a difference.
      for (auto& row : query(db(), std::string("SELECT * FROM ") + table + " ORDER BY 1, 2")) {
        all.push_back(std::string(table) + ": " + row);
      }
    }
    return all;
  }

 private:
  testing::WorkspaceDb ws_;
};

// Filled by position: scope, context, notebook, list. The id that does not fit the scope is
// ignored, which several cases show by passing "ignored" there. An absent list means the top
// level, but an empty string is taken as an id and looked up.
struct Target {
  MoveScope scope;
  Opt context;
  Opt notebook;
  Opt list;
};

// Taking the ids by value lets the cases pass a braced list. The result is the number of notes
// that really moved, which can be lower than the number of ids.
std::uint64_t move(World& w, std::vector<std::string> ids, MoveScope source, const Target& t) {
  return move_notes(w.db(), ids, source, t.scope, t.context, t.notebook, t.list);
}

NoteListMoveResult move_list(World& w, const std::string& id, MoveScope source, const Target& t) {
  return move_note_list(w.db(), id, source, t.scope, t.context, t.notebook, t.list);
}

// Moving notes ---------------------------------------------------------------------------------

TEST(MoveNotesTest, EachSourceAndDestinationKindKeepsTheNoteAndPutsItOnTop) {
  struct Case {
    const char* name;
    const char* note;
    MoveScope source;
    Target target;
    const char* at;                                           // where the note ends
    std::vector<std::pair<const char*, const char*>> others;  // and its new neighbours
    // Prefixes such as "L1@", since the time after the '@' is the moment of the move and not known
    // beforehand. An empty list means that the note must end without any membership.
    Rows memberships;
  };
  // A note that arrives takes index 0 and pushes the notes of that level down by one. For p_in
  // into L1a, n_sub goes from 1 to 2 and n_out from 2 to 3. n_out shifts as a member of L1a
  // although note_at shows it under L2, its earlier membership. Notes of the same owner on other
  // levels stay: p_top keeps 0 when n_in enters P1.
  const Case cases[] = {
      {"list to the top level of its context",
       "n_in",
       kCtx,
       {kCtx, "c1", {}, {}},
       "context:c1:-:0",
       {{"n_top", "context:c1:-:1"}},
       {}},
      {"top level into a list of its context",
       "n_top",
       kCtx,
       {kCtx, "c1", {}, "L1"},
       "context:c1:L1:0",
       {{"n_in", "context:c1:L1:1"}},
       {"L1@"}},
      {"list to a list of another context",
       "n_out",
       kCtx,
       {kCtx, "c2", "ignored", "M1"},
       "context:c2:M1:0",
       {{"m_top", "context:c2:-:0"}},
       {"M1@"}},
      {"context into a general list",
       "n_in",
       kCtx,
       {kNb, "ignored", "nb", "P1"},
       "project:nb:P1:0",
       {{"p_in", "project:nb:P1:1"}, {"p_top", "project:nb:-:0"}},
       {"P1@"}},
      {"general list into a context sublist",
       "p_in",
       kNb,
       {kCtx, "c1", {}, "L1a"},
       "context:c1:L1a:0",
       {{"n_sub", "context:c1:L1a:2"}, {"n_out", "context:c1:L2:3"}},
       {"L1a@"}},
      {"general list back to the general top level",
       "p_in",
       kNb,
       {kNb, {}, "nb", {}},
       "project:nb:-:0",
       {{"p_top", "project:nb:-:1"}, {"p_sub", "project:nb:P1a:1"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, because a move shifts indexes and the expected positions are
    // counted from the starting layout.
    World w;
    // Read from the source table before the move, since after a change of scope the note is no
    // longer there. The same columns are then read from the destination table and must match.
    const std::string table = c.source == kCtx ? "session_context_notes" : "project_notes";
    const std::string created = w.column(table, "created_at", c.note);
    const std::string type = w.column(table, "note_type", c.note);
    // Taken before the move and in whole seconds, so a correct stamp may equal it. Hence the
    // comparisons below use "not earlier than" and not "later than".
    const std::int64_t start = time::now_unix_seconds();

    EXPECT_EQ(move(w, {c.note}, c.source, c.target), 1u);

    EXPECT_EQ(w.note_at(c.note), c.at);
    for (const auto& [id, at] : c.others) EXPECT_EQ(w.note_at(id), at) << id;
    const std::string now_table =
        c.target.scope == kCtx ? "session_context_notes" : "project_notes";
    EXPECT_EQ(w.column(now_table, "title", c.note), std::string("t-") + c.note);
    EXPECT_EQ(w.column(now_table, "created_at", c.note), created);
    EXPECT_EQ(w.column(now_table, "note_type", c.note), type) << "copied as stored";
    EXPECT_GE(std::stoll(w.column(now_table, "updated_at", c.note)), start);
    // One membership at most, stamped with the move's time.
    Rows got = w.memberships(c.note);
    // An ASSERT and not an EXPECT: the loop below indexes both vectors with the same i and would
    // run past the end of c.memberships if the sizes differed.
    ASSERT_EQ(got.size(), c.memberships.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_THAT(got[i], ::testing::StartsWith(c.memberships[i]));
      // The part after the '@' is the membership's creation time. A note moved this way gets a new
      // membership with the current time, unlike the notes of a moved list, whose memberships keep
      // theirs.
      EXPECT_GE(std::stoll(got[i].substr(got[i].find('@') + 1)), start);
    }
  }
}

TEST(MoveNotesTest, MovedNotesStandOnTopInTheGivenOrderAndTheLeftLevelIsNotRenumbered) {
  World w;
  w.ctx_note("x", "c1", 1);
  w.ctx_member("L1", "x", 20);
  w.ctx_note("z", "c1", std::nullopt);  // a NULL index at the destination counts as 0
  w.ctx_member("L1", "z", 21);
  w.ctx_note("a", "c2", 4);
  w.ctx_note("b", "c2", 7);

  // Ids are handled last to first, each going to index 0, which leaves them in the given order.
  // After b: b 0, n_in 1, x 2, z 1. After a: a 0, b 1, n_in 2, x 3, z 2. Handling them first to
  // last would put b above a.
  EXPECT_EQ(move(w, {"a", "b"}, kCtx, {kCtx, "c1", {}, "L1"}), 2u);

  EXPECT_EQ(w.note_at("a"), "context:c1:L1:0");
  EXPECT_EQ(w.note_at("b"), "context:c1:L1:1");
  EXPECT_EQ(w.note_at("n_in"), "context:c1:L1:2");
  EXPECT_EQ(w.note_at("x"), "context:c1:L1:3");
  EXPECT_EQ(w.note_at("z"), "context:c1:L1:2");
  EXPECT_EQ(w.note_at("n_top"), "context:c1:-:0") << "other levels are not shifted";
  EXPECT_EQ(w.note_at("m_top"), "context:c2:-:0") << "the level left keeps its indexes";
  // The context rows are not stamped by a move, neither the one left nor the one entered. Their
  // updated_at is still the 1 they started with, where a stamp would be the current time.
  EXPECT_EQ(w.column("session_contexts", "updated_at", "c1"), "1");
  EXPECT_EQ(w.column("session_contexts", "updated_at", "c2"), "1");
}

TEST(MoveNotesTest, RepeatedIdsAndNotesAlreadyInPlaceAreNotCounted) {
  World w;
  // n_top is moved in first (ids are handled last to first) and pushes n_in down, which is
  // already in L1 and so is neither written nor moved to the top.
  EXPECT_EQ(move(w, {"n_in", "n_in", "n_top", "n_top"}, kCtx, {kCtx, "c1", {}, "L1"}), 1u);
  // Four ids give a count of 1: the repeats add nothing, and n_in stands in L1 already. Its index
  // still goes from 0 to 1, because n_top arrives above it.
  EXPECT_EQ(w.note_at("n_top"), "context:c1:L1:0");
  EXPECT_EQ(w.note_at("n_in"), "context:c1:L1:1");
  // Being pushed down does not stamp a note: n_in has a new index but its old updated_at. Note
  // lists differ here, as new siblings of a moved list are stamped.
  EXPECT_EQ(w.column("session_context_notes", "updated_at", "n_in"), std::to_string(kOld));
  // The original time 10 shows that the membership was left in place and not deleted and inserted
  // again.
  EXPECT_EQ(w.memberships("n_in"), Rows{"L1@10"});

  // The same at the general top level.
  EXPECT_EQ(move(w, {"p_top"}, kNb, {kNb, {}, "nb", {}}), 0u);
  EXPECT_EQ(w.column("project_notes", "updated_at", "p_top"), std::to_string(kOld));
}

TEST(MoveNotesTest, AnEmptyIdListMovesNothingAndChecksNoTarget) {
  World w;
  const Rows before = w.snapshot();
  // The target has neither a context id nor an existing list, and either would be refused if there
  // were a note to move. With no ids the call returns 0 before looking at it.
  EXPECT_EQ(move(w, {}, kCtx, {kCtx, {}, {}, "no-such-list"}), 0u);
  EXPECT_EQ(w.snapshot(), before);
}

TEST(MoveNotesTest, RefusalsLeaveEveryRowAsItWas) {
  struct Case {
    const char* name;
    std::function<void(World&)> setup;
    std::vector<std::string> ids;
    MoveScope source;
    Target target;
    const char* error;
  };
  // For cases that need nothing beyond the standard world. The two collision cases use setup to
  // add a note whose id is already taken in the destination scope.
  const auto none = [](World&) {};
  // The source scope selects the table to search, and a note found only in the other table counts
  // as not found. Ids must be free in the whole destination table: in the first collision case
  // p_top sits in c2, yet the move to c1 is refused. A destination in another notebook is refused
  // whether the note starts in a context or among the general notes.
  const Case cases[] = {
      {"context target without id",
       none,
       {"n_top"},
       kCtx,
       {kCtx, {}, "nb", {}},
       "Custom Error: Context destination requires target_context_id"},
      {"notebook target without id",
       none,
       {"n_top"},
       kCtx,
       {kNb, "c1", {}, {}},
       "Custom Error: Notebook destination requires target_project_id"},
      {"missing context",
       none,
       {"n_top"},
       kCtx,
       {kCtx, "nope", {}, {}},
       "RecordNotFound Error: Context not found: nope"},
      {"missing notebook",
       none,
       {"n_top"},
       kCtx,
       {kNb, {}, "nope", {}},
       "RecordNotFound Error: Notebook not found: nope"},
      {"a context list named for the notebook",
       none,
       {"n_top"},
       kCtx,
       {kNb, {}, "nb", "L1"},
       "RecordNotFound Error: List not found: L1"},
      {"an empty list id is an id",
       none,
       {"n_top"},
       kCtx,
       {kCtx, "c1", {}, ""},
       "RecordNotFound Error: List not found: "},
      {"list of another context",
       none,
       {"n_top"},
       kCtx,
       {kCtx, "c2", {}, "L1"},
       "Custom Error: Destination list does not belong to target context"},
      {"list of another notebook",
       none,
       {"p_top"},
       kNb,
       {kNb, {}, "nb", "Q1"},
       "Custom Error: Destination list does not belong to target notebook"},
      {"source scope does not match",
       none,
       {"n_top"},
       kNb,
       {kCtx, "c1", {}, {}},
       "RecordNotFound Error: Project note not found: n_top"},
      {"general note named as context note",
       none,
       {"p_top"},
       kCtx,
       {kNb, {}, "nb", {}},
       "RecordNotFound Error: Context note not found: p_top"},
      {"context of another notebook",
       none,
       {"x_note"},
       kCtx,
       {kCtx, "c1", {}, {}},
       "Custom Error: Cross-notebook moves are not supported"},
      {"general note to another notebook",
       none,
       {"p_top"},
       kNb,
       {kNb, {}, "nb2", {}},
       "Custom Error: Cross-notebook moves are not supported"},
      {"context note to another notebook",
       none,
       {"n_top"},
       kCtx,
       {kNb, {}, "nb2", {}},
       "Custom Error: Cross-notebook moves are not supported"},
      {"id taken in the destination context",
       [](World& w) { w.ctx_note("p_top", "c2", 3); },
       {"p_top"},
       kNb,
       {kCtx, "c1", {}, {}},
       "Custom Error: Move collision: destination context already has note id p_top. Rename or "
       "duplicate the destination note before retrying."},
      {"id taken among the general notes",
       [](World& w) { w.nb_note("n_top", "nb", 3); },
       {"n_top"},
       kCtx,
       {kNb, {}, "nb", "P1"},
       "Custom Error: Move collision: destination notebook already has note id n_top. Rename or "
       "duplicate the destination note before retrying."},
      // n_sub is handled first and moves; the missing note then undoes it.
      {"a later note is missing",
       none,
       {"ghost", "n_sub"},
       kCtx,
       {kCtx, "c2", {}, {}},
       "RecordNotFound Error: Context note not found: ghost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.setup(w);
    // Taken after setup, so the rows added for a collision belong to the expected state and must
    // survive the refusal as well.
    const Rows before = w.snapshot();
    EXPECT_EQ(error_text([&] { move(w, c.ids, c.source, c.target); }), c.error);
    EXPECT_EQ(w.snapshot(), before);
  }
}

TEST(MoveNotesTest, AFailureOnTheSecondNoteUndoesTheFirst) {
  struct Case {
    const char* name;
    const char* trigger;
    Target target;
  };
  // The triggers sit on the statements that the two kinds of move use: within the context scope
  // the row is updated in place, while a change of scope inserts a row into the other table. Both
  // fire for n_top only, so the move of n_in goes through first.
  const Case cases[] = {
      {"within the context scope",
       "CREATE TRIGGER stop BEFORE UPDATE OF context_id ON session_context_notes "
       "WHEN NEW.id = 'n_top' BEGIN SELECT RAISE(ABORT, 'stopped'); END",
       {kCtx, "c2", {}, "M1"}},
      {"into the general notes",
       "CREATE TRIGGER stop BEFORE INSERT ON project_notes "
       "WHEN NEW.id = 'n_top' BEGIN SELECT RAISE(ABORT, 'stopped'); END",
       {kNb, {}, "nb", "P1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // The trigger has to exist before the move but does not show in the snapshot, which reads
    // table rows and not the schema.
    w.db().execute(c.trigger);
    const Rows before = w.snapshot();
    // n_in goes first, then n_top fails.
    EXPECT_THAT(error_text([&] {
                  // n_top is listed first because ids are handled from the end. With the order
                  // reversed the failure would come before anything was written, and the test
                  // would no longer show an undo.
                  move(w, {"n_top", "n_in"}, kCtx, c.target);
                }),
                ::testing::HasSubstr("stopped"));
    EXPECT_EQ(w.snapshot(), before);
    // The failed move must also close the transaction it opened. If it stayed open, later writes
    // on this connection would silently become part of it.
    EXPECT_FALSE(w.db().in_transaction());
  }
}

TEST(MoveNotesTest, RunsAsOnePartOfACallersTransaction) {
  World w;
  const Rows before = w.snapshot();
  {
    // SQLite refuses a BEGIN inside an open transaction, so the move has to fit into the caller's.
    // It must not commit either: the outer transaction is dropped without a commit, and the last
    // check expects the move to be gone with it.
    Transaction outer(w.db());
    EXPECT_EQ(move(w, {"n_top"}, kCtx, {kCtx, "c2", {}, {}}), 1u);
    // Inside the transaction the same connection already sees the note in c2, which shows that the
    // later rollback has something to undo.
    EXPECT_EQ(w.note_at("n_top"), "context:c2:-:0");
  }  // the caller rolls back
  EXPECT_EQ(w.snapshot(), before);
}

// Moving note lists ----------------------------------------------------------------------------

TEST(MoveNoteListTest, EachSourceAndDestinationKindMovesTheWholeSubtree) {
  struct Case {
    const char* name;
    const char* list;
    MoveScope source;
    Target target;
    // moved_list_ids holds the root and its descendants, and moved_count counts notes, not lists.
    // L1 with L1a gives 3 for n_in, n_sub and n_out, where n_out counts once although it is in two
    // lists. affected_context_ids names the contexts on either side, one entry if both are the
    // same, none for the general lists.
    NoteListMoveResult result;
    std::vector<std::pair<const char*, const char*>> lists;  // list -> where it ends
    std::vector<std::pair<const char*, const char*>> notes;  // note -> where it ends
    std::vector<std::pair<const char*, Rows>> memberships;
  };
  // Only the root gets a new parent and index 0; its new siblings move down and the level it left
  // keeps its gaps. For L1 to c2: M1 goes from 0 to 1, M2 from 1 to 2, L2 stays at 1 in c1, and
  // L1a keeps parent L1 and index 3. Notes keep their indexes and their memberships in the moved
  // lists, with the original times.
  const Case cases[] = {
      {"under another parent of its context",
       "L1",
       kCtx,
       {kCtx, "c1", "ignored", "L2"},
       {{"L1", "L1a"}, {"n_in", "n_sub", "n_out"}, {"c1"}, 3},
       {{"L1", "context:c1:L2:0"}, {"L1a", "context:c1:L1:3"}, {"L2", "context:c1:-:1"}},
       {{"n_in", "context:c1:L1:0"}, {"n_out", "context:c1:L2:2"}},
       {{"n_out", {"L1a@12", "L2@5"}}}},
      {"to the top level of another context",
       "L1",
       kCtx,
       {kCtx, "c2", {}, {}},
       {{"L1", "L1a"}, {"n_in", "n_sub", "n_out"}, {"c1", "c2"}, 3},
       {{"L1", "context:c2:-:0"},
        {"L1a", "context:c2:L1:3"},
        {"M1", "context:c2:-:1"},
        {"M2", "context:c2:-:2"},
        {"L2", "context:c1:-:1"}},
       {{"n_in", "context:c2:L1:0"}, {"n_sub", "context:c2:L1a:1"}, {"n_out", "context:c2:L1a:2"}},
       // n_out leaves L2, a list of the context it left.
       {{"n_out", {"L1a@12"}}, {"n_sub", {"L1a@11"}}}},
      {"from a context into the general lists",
       "L1",
       kCtx,
       {kNb, {}, "nb", "P2"},
       {{"L1", "L1a"}, {"n_in", "n_sub", "n_out"}, {"c1"}, 3},
       {{"L1", "project:nb:P2:0"}, {"L1a", "project:nb:L1:3"}, {"L2", "context:c1:-:1"}},
       {{"n_in", "project:nb:L1:0"}, {"n_sub", "project:nb:L1a:1"}, {"n_out", "project:nb:L1a:2"}},
       {{"n_out", {"L1a@12"}}, {"n_in", {"L1@10"}}}},
      {"from the general lists into a context list",
       "P1",
       kNb,
       {kCtx, "c2", "nb2", "M1"},
       {{"P1", "P1a"}, {"p_in", "p_sub"}, {"c2"}, 2},
       {{"P1", "context:c2:M1:0"}, {"P1a", "context:c2:P1:2"}, {"P2", "project:nb:-:1"}},
       {{"p_in", "context:c2:P1:0"}, {"p_sub", "context:c2:P1a:1"}, {"p_top", "project:nb:-:0"}},
       {{"p_sub", {"P1a@11"}}}},
      {"within the general lists",
       "P1",
       kNb,
       {kNb, "c1", "nb", "P2"},
       {{"P1", "P1a"}, {"p_in", "p_sub"}, {}, 2},
       {{"P1", "project:nb:P2:0"}, {"P1a", "project:nb:P1:2"}},
       {{"p_in", "project:nb:P1:0"}, {"p_sub", "project:nb:P1a:1"}},
       {{"p_in", {"P1@10"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const std::int64_t start = time::now_unix_seconds();

    NoteListMoveResult result = move_list(w, c.list, c.source, c.target);

    // List ids are compared in order, the root before its child. Note ids are compared in any
    // order, so callers should not rely on how they are sorted.
    EXPECT_EQ(result.moved_list_ids, c.result.moved_list_ids);
    EXPECT_THAT(result.moved_note_ids,
                ::testing::UnorderedElementsAreArray(c.result.moved_note_ids));
    EXPECT_EQ(result.affected_context_ids, c.result.affected_context_ids);
    EXPECT_EQ(result.moved_count, c.result.moved_count);
    for (const auto& [id, at] : c.lists) EXPECT_EQ(w.list_at(id), at) << id;
    for (const auto& [id, at] : c.notes) EXPECT_EQ(w.note_at(id), at) << id;
    for (const auto& [id, rows] : c.memberships) EXPECT_EQ(w.memberships(id), rows) << id;

    const bool to_context = c.target.scope == kCtx;
    const std::string lists = to_context ? "session_context_note_lists" : "project_note_lists";
    const std::string notes = to_context ? "session_context_notes" : "project_notes";
    for (const std::string& id : result.moved_list_ids) {
      EXPECT_EQ(w.column(lists, "title", id), "t-" + id);
      // The collapsed state and the creation time identify where the list came from, so they must
      // still show the source scope's values after the row has changed tables.
      EXPECT_EQ(w.column(lists, "is_collapsed", id), c.source == kCtx ? "0" : "1") << id;
      EXPECT_EQ(w.column(lists, "created_at", id), c.source == kCtx ? "40" : "45") << id;
      // Within the general lists only the root and its new siblings are written.
      if (c.source == kNb && !to_context && id != c.list) {
        EXPECT_EQ(w.column(lists, "updated_at", id), std::to_string(kOld)) << id;
      } else {
        // In the other cases the whole subtree is stamped. This includes L1a when L1 merely goes
        // under L2 in the same context, although L1a keeps its parent, index and context.
        EXPECT_GE(std::stoll(w.column(lists, "updated_at", id)), start) << id;
      }
    }
    for (const std::string& id : result.moved_note_ids) {
      EXPECT_EQ(w.column(notes, "note_type", id), c.source == kCtx ? "Insight " : "idea") << id;
      EXPECT_EQ(w.column(notes, "created_at", id), c.source == kCtx ? "50" : "60") << id;
      // Inside the general lists the notes are not written, as their notebook, index and
      // memberships stay the same. In the other cases each moved note is stamped, even when it
      // remains in its context.
      if (c.source == kNb && !to_context) {
        EXPECT_EQ(w.column(notes, "updated_at", id), std::to_string(kOld)) << id;
      } else {
        EXPECT_GE(std::stoll(w.column(notes, "updated_at", id)), start) << id;
      }
    }
  }
}

TEST(MoveNoteListTest, TheNewSiblingsMoveDownAndAreStampedWhileTheOldOnesStay) {
  World w;
  const std::int64_t start = time::now_unix_seconds();
  // L1a goes without its parent. Its index 3 counted among the children of L1 and is replaced by 0
  // at the top level of c2.
  move_list(w, "L1a", kCtx, {kCtx, "c2", {}, {}});
  EXPECT_EQ(w.list_at("L1a"), "context:c2:-:0");
  EXPECT_EQ(w.list_at("M1"), "context:c2:-:1");
  // A new sibling is stamped along with its shift from 0 to 1. Notes that are pushed down by a
  // moved note keep their old updated_at.
  EXPECT_GE(std::stoll(w.column("session_context_note_lists", "updated_at", "M1")), start);
  // L1 was L1a's parent and L2 a list of the level above: neither is written.
  EXPECT_EQ(w.column("session_context_note_lists", "updated_at", "L1"), std::to_string(kOld));
  EXPECT_EQ(w.list_at("L2"), "context:c1:-:1");
  EXPECT_EQ(w.column("session_context_note_lists", "updated_at", "L2"), std::to_string(kOld));
  EXPECT_EQ(w.column("session_contexts", "updated_at", "c1"), "1");
  EXPECT_EQ(w.column("session_contexts", "updated_at", "c2"), "1");
}

TEST(MoveNoteListTest, NotesKeepOldContextMembershipsOnlyWhenTheContextStaysTheSame) {
  struct Case {
    const char* name;
    Target target;
    Rows n_out;
  };
  // L2 belongs to c1, so n_out can stay in it only while the note itself stays in c1. In the other
  // two cases the L2 row has to go, or a list would hold a note of another owner. The membership
  // in L1a travels with the moved list and keeps its time 12.
  const Case cases[] = {
      {"same context: the outside list keeps the note", {kCtx, "c1", {}, "L2"}, {"L1a@12", "L2@5"}},
      {"another context: it leaves the outside list", {kCtx, "c2", {}, "M2"}, {"L1a@12"}},
      {"general lists: it leaves the outside list", {kNb, {}, "nb", {}}, {"L1a@12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // A second outside list of c1 and one of c2 (the destination's lists are no old lists).
    w.ctx_list("L3", "c1", std::nullopt, 4);
    // n_sub now has two memberships like n_out, L1a@11 inside the moved list and L3@30 outside it.
    // Both notes therefore end with the same number of rows, 2 in the same context and 1
    // elsewhere, which the size check below uses.
    w.ctx_member("L3", "n_sub", 30);
    move_list(w, "L1a", kCtx, c.target);
    EXPECT_EQ(w.memberships("n_out"), c.n_out);
    EXPECT_EQ(w.memberships("n_sub").size(), c.n_out.size());
    EXPECT_EQ(w.memberships("n_in"), Rows{"L1@10"}) << "not in the moved subtree";
  }
}

TEST(MoveNoteListTest, AListAlreadyInPlaceWritesNothing) {
  struct Case {
    const char* list;
    MoveScope scope;
    Target target;
    NoteListMoveResult result;
  };
  // In place means the same owner and the same parent; the index does not matter. L1a stays at 3
  // under L1 and is not lifted to 0. The result still names the subtree and its context, but no
  // notes and a count of 0, so a caller can tell from the count that no note was moved.
  const Case cases[] = {
      {"L1", kCtx, {kCtx, "c1", {}, {}}, {{"L1", "L1a"}, {}, {"c1"}, 0}},
      {"L1a", kCtx, {kCtx, "c1", {}, "L1"}, {{"L1a"}, {}, {"c1"}, 0}},
      {"P1a", kNb, {kNb, {}, "nb", "P1"}, {{"P1a"}, {}, {}, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    World w;
    const Rows before = w.snapshot();
    EXPECT_EQ(move_list(w, c.list, c.scope, c.target), c.result);
    EXPECT_EQ(w.snapshot(), before);
  }
}

TEST(MoveNoteListTest, AListWithoutNotesMovesAcrossScopesWithACountOfZero) {
  World w;
  // Index 5 shows that the root is given a new position, 0, while its child Ea keeps the index it
  // had. P1 moves down to 1 even though the arriving list brings no notes.
  w.ctx_list("E", "c2", std::nullopt, 5);
  w.ctx_list("Ea", "c2", "E", 0);
  // Only c2, the context left, is reported as affected, because a destination among the general
  // lists has no context. Both lists are named although the count of moved notes is 0.
  EXPECT_EQ(move_list(w, "E", kCtx, {kNb, {}, "nb", {}}),
            (NoteListMoveResult{{"E", "Ea"}, {}, {"c2"}, 0}));
  EXPECT_EQ(w.list_at("E"), "project:nb:-:0");
  EXPECT_EQ(w.list_at("Ea"), "project:nb:E:0");
  EXPECT_EQ(w.list_at("P1"), "project:nb:-:1");
}

TEST(MoveNoteListTest, RefusalsLeaveEveryRowAsItWas) {
  struct Case {
    const char* name;
    const char* list;
    MoveScope source;
    Target target;
    const char* error;
  };
  // A list placed under itself or a descendant would form a loop with no path from the top level,
  // so the check must cover the whole subtree and not just the root. The texts speak of a parent
  // list here, where moving notes speaks of a list, and callers see that difference.
  const Case cases[] = {
      {"into itself",
       "L1",
       kCtx,
       {kCtx, "c1", {}, "L1"},
       "Custom Error: Cannot move a list into itself or one of its descendants"},
      {"below itself",
       "L1",
       kCtx,
       {kCtx, "c1", {}, "L1a"},
       "Custom Error: Cannot move a list into itself or one of its descendants"},
      {"source scope does not match",
       "L1",
       kNb,
       {kNb, {}, "nb", {}},
       "RecordNotFound Error: Project note list not found: L1"},
      {"general list named as a context list",
       "P1",
       kCtx,
       {kNb, {}, "nb", {}},
       "RecordNotFound Error: Context note list not found: P1"},
      {"context target without id",
       "L1",
       kCtx,
       {kCtx, {}, "nb", {}},
       "Custom Error: Context destination requires target_context_id"},
      {"notebook target without id",
       "L1",
       kCtx,
       {kNb, "c1", {}, {}},
       "Custom Error: Notebook destination requires target_project_id"},
      {"missing context",
       "L1",
       kCtx,
       {kCtx, "nope", {}, {}},
       "RecordNotFound Error: Context not found: nope"},
      {"missing notebook",
       "L1",
       kCtx,
       {kNb, {}, "nope", {}},
       "RecordNotFound Error: Notebook not found: nope"},
      {"a context list as general parent",
       "L2",
       kCtx,
       {kNb, {}, "nb", "M1"},
       "RecordNotFound Error: Parent list not found: M1"},
      {"parent in another context",
       "L2",
       kCtx,
       {kCtx, "c2", {}, "L1"},
       "Custom Error: Destination parent list does not belong to target context"},
      {"parent in another notebook",
       "P2",
       kNb,
       {kNb, {}, "nb", "Q1"},
       "Custom Error: Destination parent list does not belong to target notebook"},
      {"to a context of another notebook",
       "L1",
       kCtx,
       {kCtx, "x1", {}, {}},
       "Custom Error: Cross-notebook moves are not supported"},
      {"general list to another notebook",
       "P1",
       kNb,
       {kNb, {}, "nb2", {}},
       "Custom Error: Cross-notebook moves are not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const Rows before = w.snapshot();
    // The whole error text is compared, including the prefix that separates a missing record from
    // a broken rule, so rewording a message breaks this test.
    EXPECT_EQ(error_text([&] { move_list(w, c.list, c.source, c.target); }), c.error);
    EXPECT_EQ(w.snapshot(), before);
  }
}

TEST(MoveNoteListTest, AFailureAfterTheFirstRowUndoesTheWholeMove) {
  struct Case {
    const char* name;
    std::function<void(World&)> setup;
    Target target;
    const char* error;
  };
  // Each failure strikes after a row could pass. The first trigger lets L1 in and stops L1a. The
  // second counts the notes in c2 before each update: m_top alone gives 1, so the first note
  // passes, then the count is 2 and the next one is stopped. In the third, L1 is free but L1a is
  // taken, and the clash surfaces as SQLite's own UNIQUE error.
  const Case cases[] = {
      {"the second list refused in the other scope",
       [](World& w) {
         w.db().execute(
             "CREATE TRIGGER stop BEFORE INSERT ON project_note_lists WHEN NEW.id = 'L1a' "
             "BEGIN SELECT RAISE(ABORT, 'stopped'); END");
       },
       {kNb, {}, "nb", {}},
       "stopped"},
      {"the second note refused in another context",
       [](World& w) {
         w.db().execute(
             "CREATE TRIGGER stop BEFORE UPDATE OF context_id ON session_context_notes "
             "WHEN NEW.context_id = 'c2' AND (SELECT COUNT(*) FROM session_context_notes "
             "WHERE context_id = 'c2') > 1 BEGIN SELECT RAISE(ABORT, 'stopped'); END");
       },
       {kCtx, "c2", {}, {}},
       "stopped"},
      {"an id the general lists already hold",
       [](World& w) { w.nb_list("L1a", "nb", {}, 9); },
       {kNb, {}, "nb", {}},
       "UNIQUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.setup(w);
    const Rows before = w.snapshot();
    // The source is the same in each case, L1 with its child L1a and three notes. Only part of the
    // message is compared, since the rest comes from SQLite.
    EXPECT_THAT(error_text([&] { move_list(w, "L1", kCtx, c.target); }),
                ::testing::HasSubstr(c.error));
    EXPECT_EQ(w.snapshot(), before);
    EXPECT_FALSE(w.db().in_transaction());
  }
}

TEST(MoveNoteListTest, ResultJsonKeepsItsKeyOrder) {
  const JsonObject json = serialize_note_list_move_result({{"L1", "L1a"}, {"n"}, {"c1", "c2"}, 1});
  // Comparing the dumped text and not parsed values pins the order and spelling of the keys as
  // well as their contents.
  EXPECT_EQ(json.dump(), R"({"movedListIds":["L1","L1a"],"movedNoteIds":["n"],)"
                         R"("affectedContextIds":["c1","c2"],"movedCount":1})");
}

// Scopes and destinations ----------------------------------------------------------------------

TEST(MoveScopeTest, ScopeTextsAreExact) {
  EXPECT_EQ(parse_move_scope("context"), MoveScope::context);
  EXPECT_EQ(parse_move_scope("project"), MoveScope::project);
  // Nothing is trimmed or folded to lower case. "notebook" is refused too, although the error
  // texts call the project scope by that word.
  for (const char* text : {"Context", "PROJECT", " context", "", "notebook"}) {
    EXPECT_EQ(parse_move_scope(text), std::nullopt) << text;
  }
  struct JsonCase {
    const char* json;
    std::optional<MoveScope> scope;
  };
  // Two forms are accepted: the bare string, or an object with a single key that names the scope
  // and has null as its value. Another value, a second key, different case, an array or a plain
  // null gives no scope, and none of them throws.
  const JsonCase forms[] = {
      {R"("context")", MoveScope::context},
      {R"({"project": null})", MoveScope::project},
      {R"({"context": 1})", std::nullopt},
      {R"({"context": null, "project": null})", std::nullopt},
      {R"({"Context": null})", std::nullopt},
      {R"(["context"])", std::nullopt},
      {"null", std::nullopt},
  };
  for (const JsonCase& form : forms) {
    EXPECT_EQ(move_scope_from_json(JsonObject::parse(form.json)), form.scope) << form.json;
  }
  EXPECT_EQ(move_scope_text(MoveScope::context), "context");
  EXPECT_EQ(move_scope_text(MoveScope::project), "project");
  // The rejected text is quoted exactly as it was given, with its capital letter, so a caller can
  // see why it did not match.
  EXPECT_EQ(unknown_move_scope_reason("Context"),
            "unknown variant `Context`, expected `context` or `project`");
}

TEST(MoveScopeTest, DestinationsResolveForNoteAndTaskListsWithTheirRoleTexts) {
  World w;
  // The standard world has no task lists, so one is added per scope: T1 in context c1 and PT in
  // notebook nb. Their ids differ from those of the note lists, which lets the cases below tell
  // which table was searched.
  w.db().execute(
      "INSERT INTO session_context_task_lists (id, context_id, title, order_index, created_at,"
      " updated_at) VALUES ('T1', 'c1', 't', 0, 1, 1);"
      "INSERT INTO project_task_lists (id, project_id, title, order_index, created_at,"
      " updated_at) VALUES ('PT', 'nb', 't', 0, 1, 1);");
  const auto resolve = [&](MoveListFamily family, MoveListRole role, const Target& t) {
    return resolve_move_destination(w.db(), family, role, t.scope, t.context, t.notebook, t.list);
  };
  using F = MoveListFamily;
  using R = MoveListRole;
  // For a context the notebook is looked up from the context itself: c1 gives "nb", and the "nb2"
  // passed in is ignored.
  EXPECT_EQ(resolve(F::tasks, R::member, {kCtx, "c1", "nb2", "T1"}),
            (MoveDestination{"c1", "nb", "T1"}));
  // A general destination has no context id, even though "c1" was passed. Code that reads the
  // context must therefore expect it to be empty.
  EXPECT_EQ(resolve(F::notes, R::parent, {kNb, "c1", "nb", "P1"}),
            (MoveDestination{std::nullopt, "nb", "P1"}));
  // container_id is the id of whatever directly owns the list, here the notebook because the
  // destination is general.
  EXPECT_EQ(resolve(F::tasks, R::parent, {kNb, {}, "nb", "PT"}).container_id(), "nb");
  EXPECT_EQ(resolve(F::notes, R::member, {kCtx, "c2", {}, {}}).scope(), kCtx);

  struct Case {
    MoveListFamily family;
    MoveListRole role;
    Target target;
    const char* error;
  };
  // The family together with the scope selects the table, so an existing list of the other family
  // or scope is reported as not found. Only a list that was found is checked for its owner. The
  // role changes just the wording: "List" for a member and "Parent list" for a parent, likewise
  // "Destination list" and "Destination parent list".
  const Case cases[] = {
      {F::tasks, R::member, {kCtx, "c1", {}, "L1"}, "RecordNotFound Error: List not found: L1"},
      {F::notes, R::member, {kCtx, "c1", {}, "T1"}, "RecordNotFound Error: List not found: T1"},
      {F::tasks,
       R::parent,
       {kNb, {}, "nb", "T1"},
       "RecordNotFound Error: Parent list not found: T1"},
      {F::tasks,
       R::member,
       {kCtx, "c2", {}, "T1"},
       "Custom Error: Destination list does not belong to target context"},
      {F::tasks,
       R::parent,
       {kCtx, "c2", {}, "T1"},
       "Custom Error: Destination parent list does not belong to target context"},
      {F::tasks,
       R::parent,
       {kNb, {}, "nb2", "PT"},
       "Custom Error: Destination parent list does not belong to target notebook"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text([&] { resolve(c.family, c.role, c.target); }), c.error);
  }
}

}  // namespace
}  // namespace tamsork_db
