// Context groups: the reads with their members, the name rules, creating, renaming and
// deleting groups, and adding, removing and ordering members.

#include "tamsork_db/group_operations.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/time.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

using testing::error_text;
using testing::query;
using testing::Rows;
using testing::scalar;
using Strings = std::vector<std::string>;

// Records each statement SQLite starts, and whether a transaction was open around it.
class StatementLog {
 public:
  explicit StatementLog(Connection& db) : db_(db) {
    // Passes this object's address to SQLite, so the log must stay where it is while it is
    // registered; that is why copying is deleted below. A connection holds one trace callback at a
    // time, so only one log per connection can be active.
    sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_STMT, &StatementLog::on_statement, this);
  }
  // An empty mask and a null callback switch tracing off. Without this the connection would go on
  // calling into a destroyed log. The connection must still be open at this point.
  ~StatementLog() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  // Counts executions, not distinct texts: a prepared statement run twice counts twice.
  int count() const { return static_cast<int>(statements_.size()); }
  // For each statement that starts with `prefix`: true when it ran inside a transaction.
  std::vector<bool> in_transaction(std::string_view prefix) const {
    // One entry per matching execution, in the order they ran, so a comparison with a vector
    // checks both the number of statements and their state. The prefix is case-sensitive and must
    // match the SQL text exactly, quotes included.
    std::vector<bool> out;
    for (const auto& [sql, inside] : statements_) {
      if (std::string_view(sql).starts_with(prefix)) out.push_back(inside);
    }
    return out;
  }
  // Tells a statement that never ran from one that ran outside a transaction, since either way the
  // list holds no true.
  bool ran(std::string_view prefix) const { return !in_transaction(prefix).empty(); }

 private:
  // For a statement event SQLite passes the prepared statement and its SQL text as the last two
  // arguments; the object registered in the constructor comes back as the second.
  static int on_statement(unsigned, void* self, void* statement, void* sql) {
    const char* text = static_cast<const char*>(sql);
    // Trigger bodies come with a leading comment; they are not statements of their own.
    if (text == nullptr || std::string_view(text).starts_with("--")) return 0;
    sqlite3* handle = sqlite3_db_handle(static_cast<sqlite3_stmt*>(statement));
    // Autocommit is off exactly while an explicit transaction is open, so 0 means inside. The text
    // is copied into a string, because the pointer is SQLite's own.
    static_cast<StatementLog*>(self)->statements_.emplace_back(text,
                                                               sqlite3_get_autocommit(handle) == 0);
    return 0;
  }
  Connection& db_;
  std::vector<std::pair<std::string, bool>> statements_;
};

class GroupsDb : public ::testing::Test {
 protected:
  // Every test starts with two notebooks, four contexts in "nb" and a completed one in "other",
  // and no groups. Tests that count contexts rely on these five.
  GroupsDb() {
    workspace_.add_notebook("nb");
    workspace_.add_notebook("other");
    for (const char* id : {"a", "b", "c", "d"}) workspace_.add_context(id, "nb");
    workspace_.add_context("foreign", "other", "completed");
  }

  Connection& db() { return workspace_.db(); }

  // A group row with a chosen position and creation time.
  void seed_group(const std::string& id, const std::string& project, const std::string& name,
                  int position, std::int64_t created_at = 1) {
    // Writes the row directly instead of through create_group, so that tests can set equal
    // positions, gaps and old timestamps. Both timestamps get the same value, which makes a later
    // change of updated_at visible.
    db().prepare(
            "INSERT INTO context_groups (id, project_id, name, position, created_at, updated_at)"
            " VALUES (?, ?, ?, ?, ?, ?)")
        .bind_all(id, project, name, position, created_at, created_at)
        .run();
  }
  void seed_member(const std::string& group, const std::string& context, int position,
                   std::int64_t created_at = 1) {
    // The membership id is built as "group/context", so expected rows can name it, for example
    // "g/a".
    db().prepare(
            "INSERT INTO context_group_members (id, group_id, context_id, position, created_at,"
            " updated_at) VALUES (?, ?, ?, ?, ?, ?)")
        .bind_all(group + "/" + context, group, context, position, created_at, created_at)
        .run();
  }

  // "context@position" of each member of the group, stored order.
  Strings stored_members(const std::string& group) {
    // Each row becomes one string such as "a@0", so membership, position and order are checked in
    // one comparison. The context id breaks ties between equal positions.
    return query(db(),
                 "SELECT context_id || '@' || position FROM context_group_members"
                 " WHERE group_id = '" +
                     group + "' ORDER BY position, context_id");
  }
  // Every group and membership row, to show that a refused call changed nothing.
  Rows everything() {
    // Selects all columns, so even a touched updated_at makes two snapshots differ. Ordering by id
    // keeps the snapshots comparable.
    Rows rows = query(db(), "SELECT * FROM context_groups ORDER BY id");
    for (auto& row : query(db(), "SELECT * FROM context_group_members ORDER BY id")) {
      rows.push_back(row);
    }
    return rows;
  }

  testing::WorkspaceDb workspace_;
};

// Reduces the answer to its ids in the order given, so that one comparison checks both selection
// and order.
Strings group_ids(const std::vector<ContextGroupWithMembers>& groups) {
  Strings ids;
  for (const auto& entry : groups) ids.push_back(entry.group.id);
  return ids;
}

Strings member_contexts(const ContextGroupWithMembers& group) {
  Strings ids;
  for (const auto& member : group.members) ids.push_back(member.context_id);
  return ids;
}

// Reads ---------------------------------------------------------------------------------------

using GroupReadsTest = GroupsDb;

TEST_F(GroupReadsTest, NotebooksWithoutGroupsAndUnknownIdsGiveEmptyLists) {
  // A group in the other notebook makes sure the empty answer comes from filtering by notebook,
  // not from an empty table.
  seed_group("g", "other", "Elsewhere", 0);
  EXPECT_TRUE(list_project_groups(db(), "nb").empty());
  EXPECT_TRUE(list_project_groups(db(), "no-such-notebook").empty());
  EXPECT_TRUE(list_context_groups(db(), "a").empty());
  EXPECT_TRUE(list_context_groups(db(), "no-such-context").empty());
  EXPECT_TRUE(load_groups_with_members(db(), {}).empty());
}

TEST_F(GroupReadsTest, GroupsAndMembersComeByPositionThenCreationTime) {
  // Rows are inserted out of order on purpose. "early" and "late" share position 1, so the
  // creation times 10 and 20 decide; "first" comes first despite the latest time. Among its
  // members a and b share position 0 and are ordered by 3 before 9.
  seed_group("late", "nb", "Late", 1, 20);
  seed_group("early", "nb", "Early", 1, 10);
  seed_group("first", "nb", "First", 0, 30);
  seed_group("empty", "nb", "Empty", 7);
  seed_member("first", "c", 2, 5);
  seed_member("first", "b", 0, 9);
  seed_member("first", "a", 0, 3);
  seed_member("late", "d", 4);

  const auto groups = list_project_groups(db(), "nb");
  EXPECT_EQ(group_ids(groups), (Strings{"first", "early", "late", "empty"}));
  EXPECT_EQ(member_contexts(groups[0]), (Strings{"a", "b", "c"}));
  // A group without members between two that have some shows that members are assigned by group id
  // and not by running position.
  EXPECT_TRUE(groups[1].members.empty());
  EXPECT_EQ(member_contexts(groups[2]), (Strings{"d"}));
  EXPECT_TRUE(groups[3].members.empty());
}

TEST_F(GroupReadsTest, MembersCarryTheirContextsFieldsWhateverTheirNotebook) {
  seed_group("g", "nb", "Mixed", 0);
  // Fills the optional fields of one context so that the test sees both cases: values carried over
  // for "foreign", empty optionals for "a".
  db().execute(
      "UPDATE session_contexts SET name = 'Far away', completed_at = 1234, description = 'desc',"
      " kind = 'series' WHERE id = 'foreign'");
  seed_member("g", "foreign", 0, 11);
  seed_member("g", "a", 1, 12);

  const auto groups = list_project_groups(db(), "nb");
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].members.size(), 2u);
  // The first six fields come from the membership row, the rest from the context. A member from
  // another notebook is listed like any other.
  EXPECT_EQ(groups[0].members[0],
            (ContextGroupMember{"g/foreign", "g", "foreign", 0, 11, 11, "Far away", "completed",
                                1234, "desc", "series"}));
  EXPECT_EQ(groups[0].members[1], (ContextGroupMember{"g/a", "g", "a", 1, 12, 12, "a", "active",
                                                      std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(GroupReadsTest, AMembershipWithoutItsContextIsLeftOutAndTheGroupStays) {
  seed_group("g", "nb", "Holes", 0);
  seed_member("g", "a", 0);
  db().execute("PRAGMA foreign_keys = OFF");
  seed_member("g", "ghost", 1);
  // Switched on again before the read, so that the code under test runs with the usual setting.
  db().execute("PRAGMA foreign_keys = ON");

  const auto groups = list_project_groups(db(), "nb");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(member_contexts(groups[0]), (Strings{"a"}));
}

TEST_F(GroupReadsTest, ContextGroupsListEveryMemberOfEachGroupByGroupPosition) {
  seed_group("second", "nb", "Second", 3);
  seed_group("first", "nb", "First", 1);
  seed_group("unrelated", "nb", "Unrelated", 0);
  seed_member("second", "b", 0);
  seed_member("second", "a", 1);
  seed_member("first", "a", 0);
  seed_member("first", "c", 1);
  seed_member("unrelated", "d", 0);

  // Context a belongs to two of the three groups, and each is returned with all its members, not
  // just a. Positions 1 and 3 decide the order, against the order of insertion.
  const auto groups = list_context_groups(db(), "a");
  EXPECT_EQ(group_ids(groups), (Strings{"first", "second"}));
  EXPECT_EQ(member_contexts(groups[0]), (Strings{"a", "c"}));
  EXPECT_EQ(member_contexts(groups[1]), (Strings{"b", "a"}));
}

TEST_F(GroupReadsTest, TheLoaderKeepsTheOrderOfTheGroupsItIsGiven) {
  seed_group("x", "nb", "X", 0);
  seed_group("y", "other", "Y", 1);
  seed_member("x", "a", 0);
  seed_member("y", "foreign", 0);
  auto x = entities::find_by_id<ContextGroup>(db(), "x");
  auto y = entities::find_by_id<ContextGroup>(db(), "y");
  // The groups are passed against their position order and come from different notebooks, so
  // neither a sort nor a notebook filter inside the loader would go unnoticed.
  const auto loaded = load_groups_with_members(db(), {*y, *x});
  EXPECT_EQ(group_ids(loaded), (Strings{"y", "x"}));
  EXPECT_EQ(loaded[0].group, *y);
  EXPECT_EQ(member_contexts(loaded[0]), (Strings{"foreign"}));
  EXPECT_EQ(member_contexts(loaded[1]), (Strings{"a"}));
}

TEST_F(GroupReadsTest, CostAFixedNumberOfStatementsHoweverManyGroups) {
  // The second round adds its 12 groups to the one from the first, which gives the 13 expected
  // below. Equal statement counts in both rounds rule out a query per group.
  for (int groups : {1, 12}) {
    for (int i = 0; i < groups; ++i) {
      const std::string id = "g" + std::to_string(groups) + "-" + std::to_string(i);
      seed_group(id, "nb", id, i);
      seed_member(id, "a", 0);
      seed_member(id, "b", 1);
    }
    {
      // The block ends this log before the next one registers on the same connection; otherwise
      // the older destructor would switch off the newer trace.
      StatementLog log(db());
      EXPECT_EQ(list_project_groups(db(), "nb").size(), groups == 1 ? 1u : 13u);
      EXPECT_EQ(log.count(), 3) << groups;
    }
    {
      StatementLog log(db());
      list_context_groups(db(), "a");
      EXPECT_EQ(log.count(), 4) << groups;
    }
  }
  StatementLog log(db());
  EXPECT_TRUE(list_context_groups(db(), "d").empty());
  // With no memberships found, the look-up stops after its first statement.
  EXPECT_EQ(log.count(), 1) << "no group is read for a context in none";
}

TEST_F(GroupReadsTest, IdListsLongerThanTheVariableLimitAreSplitWithoutLosingOrder) {
  for (int i = 0; i < 7; ++i) {
    const std::string id = "g" + std::to_string(i);
    // Positions run against the ids, so that each slice's own order is not the answer's.
    seed_group(id, "nb", id, 10 - i);
    seed_member(id, "a", 1, 1);
    seed_member(id, "b", 0, 1);
    // Shares position 1 with a but has the earlier creation time, which gives the member order b,
    // c, a.
    seed_member(id, "c", 1, 0);
  }
  // Lowers the limit for this connection only. Seven group ids cannot fit into three variables, so
  // the reads must split the list and then restore the order across the slices.
  sqlite3_limit(db().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 3);
  // Both calls finish before the loop body starts, and their results must be identical: every
  // group contains a.
  for (const auto& groups : {list_project_groups(db(), "nb"), list_context_groups(db(), "a")}) {
    EXPECT_EQ(group_ids(groups), (Strings{"g6", "g5", "g4", "g3", "g2", "g1", "g0"}));
    for (const auto& group : groups) {
      EXPECT_EQ(member_contexts(group), (Strings{"b", "c", "a"})) << group.group.id;
    }
  }
}

TEST_F(GroupReadsTest, JsonCarriesTheGroupKeysThenMembers) {
  seed_group("g", "nb", "Named", 2, 7);
  seed_group("empty", "nb", "Empty", 3, 8);
  seed_member("g", "a", 0, 9);
  const auto groups = list_project_groups(db(), "nb");
  const JsonObject json = serialize_context_group_with_members(groups[0]);
  // Compares the dumped text, so the order of the keys is checked as well as their values. Missing
  // optional values appear as null instead of being left out.
  EXPECT_EQ(
      json.dump(),
      R"({"id":"g","projectId":"nb","name":"Named","description":null,"position":2,)"
      R"("createdAt":7,"updatedAt":7,"members":[{"id":"g/a","groupId":"g","contextId":"a",)"
      R"("position":0,"createdAt":9,"updatedAt":9,"contextName":"a","contextStatus":"active",)"
      R"("contextCompletedAt":null,"contextDescription":null,"contextKind":null}]})");
  // A group without members gets an empty array, so a reader can always iterate over the key.
  EXPECT_EQ(serialize_context_group_with_members(groups[1])["members"], JsonObject::array());
}

// Names ---------------------------------------------------------------------------------------

TEST(GroupNameTest, NamesAreTrimmedAndMustNotBeBlank) {
  struct Case {
    std::string given;
    std::string expected;
  };
  const Case cases[] = {
      {"Alpha", "Alpha"},
      {"  Alpha beta \t", "Alpha beta"},
      {"\xC2\xA0Nbsp\xE2\x80\x83", "Nbsp"},  // no-break space and em space
  };
  // Only the ends are trimmed; the space inside "Alpha beta" stays, and so does the letter case.
  for (const Case& c : cases) EXPECT_EQ(validate_group_name(c.given), c.expected) << c.given;
  // The last two are a no-break space and an ideographic space: trimming only ASCII white space
  // would accept them as names.
  for (std::string blank : {"", "   ", "\n\t", "\xC2\xA0", "\xE3\x80\x80"}) {
    EXPECT_EQ(error_text([&] { validate_group_name(blank); }),
              "Custom Error: Group name cannot be empty")
        << blank;
  }
}

using GroupNameUniquenessTest = GroupsDb;

TEST_F(GroupNameUniquenessTest, NamesClashAfterFullLowerCasing) {
  // The stored spelling differs from the given ones in case, so the expected messages show which
  // of the two is quoted: the stored one.
  seed_group("alpha", "nb", "Alpha", 0);
  seed_group("umlaut", "nb", "\xC3\x84rger", 1);  // Ärger
  seed_group("elsewhere", "other", "Beta", 0);
  struct Case {
    std::string name;
    std::optional<std::string> excluded;
    std::string expected;
  };
  // The excluded value is the id of the group being renamed, which may keep its own name. It hides
  // only that group, so excluding "umlaut" does not help against "alpha", and it is compared
  // exactly, so "ALPHA" does not exclude the id "alpha". Beta exists only in the other notebook
  // and is free here.
  const Case cases[] = {
      {"alpha", std::nullopt,
       "Custom Error: A group named \"Alpha\" already exists in this notebook"},
      {"ALPHA", std::nullopt,
       "Custom Error: A group named \"Alpha\" already exists in this notebook"},
      {"\xC3\xA4RGER", std::nullopt,  // äRGER: only a full case mapping finds it
       "Custom Error: A group named \"\xC3\x84rger\" already exists in this notebook"},
      {"alpha", "umlaut", "Custom Error: A group named \"Alpha\" already exists in this notebook"},
      {"alpha", "alpha", "no error"},
      {"ALPHA", "ALPHA", "Custom Error: A group named \"Alpha\" already exists in this notebook"},
      {"Beta", std::nullopt, "no error"},
      {"Alphas", std::nullopt, "no error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text([&] { ensure_unique_group_name(db(), "nb", c.name, c.excluded); }),
              c.expected)
        << c.name;
  }
}

// Creating, updating, deleting ------------------------------------------------------------------

using GroupWritesTest = GroupsDb;

TEST_F(GroupWritesTest, CreateStoresTrimmedTextsAfterTheNotebooksGroups) {
  const std::int64_t before = time::now_unix_seconds();
  // A description of nothing but white space is stored as no description, not as an empty text.
  const ContextGroup first = create_group(db(), "nb", "  Alpha ", std::string(" \t"));
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_EQ(first.project_id, "nb");
  EXPECT_EQ(first.name, "Alpha");
  EXPECT_EQ(first.description, std::nullopt);
  EXPECT_EQ(first.position, 0);
  EXPECT_GE(first.created_at, before);
  // Two clock readings around the call bound the timestamp, which avoids depending on one exact
  // second.
  EXPECT_LE(first.created_at, time::now_unix_seconds());
  EXPECT_EQ(first.updated_at, first.created_at);
  // The returned group equals the stored row in every field, so callers need no second read.
  EXPECT_EQ(entities::find_by_id<ContextGroup>(db(), first.id), first);

  const ContextGroup second = create_group(db(), "nb", "Beta", std::string(" Notes "));
  EXPECT_EQ(second.description, "Notes");
  EXPECT_EQ(second.position, 1);

  // The same name in another notebook, and a notebook that does not exist, are accepted.
  EXPECT_EQ(create_group(db(), "other", "alpha", std::nullopt).position, 0);
  // No check is made that the notebook exists: a group with an unknown project id is stored as
  // given.
  EXPECT_EQ(create_group(db(), "nowhere", "Alpha", std::nullopt).project_id, "nowhere");
}

TEST_F(GroupWritesTest, NewGroupsGoAfterTheHighestPositionAndDeletionsLeaveGaps) {
  // Both notebooks get positions 0, 1 and 5. One then shows the gap being kept, the other shows
  // the highest position dropping after a deletion.
  for (const std::string project : {"nb", "other"}) {
    seed_group(project + "0", project, "Zero", 0);
    seed_group(project + "1", project, "One", 1);
    seed_group(project + "5", project, "Five", 5);
  }
  seed_group("far", "elsewhere", "Far", 40);
  // The highest position plus one, 5 + 1 = 6, and not the number of groups, which would give 3.
  // The group at position 40 belongs to another notebook and does not count.
  EXPECT_EQ(create_group(db(), "nb", "Next", std::nullopt).position, 6);
  delete_context_group(db(), "other5");
  // With position 5 deleted the highest is 1, so the next is 2. Positions are not remembered after
  // a deletion.
  EXPECT_EQ(create_group(db(), "other", "Next", std::nullopt).position, 2);
}

TEST_F(GroupWritesTest, CreateRefusesBadNamesAndWritesNothing) {
  seed_group("alpha", "nb", "Alpha", 0);
  const Rows before = everything();
  EXPECT_EQ(error_text([&] { create_group(db(), "nb", " \xC2\xA0 ", std::nullopt); }),
            "Custom Error: Group name cannot be empty");
  // The name is trimmed before the comparison, so the surrounding spaces do not get it past the
  // check.
  EXPECT_EQ(error_text([&] { create_group(db(), "nb", " ALPHA ", std::nullopt); }),
            "Custom Error: A group named \"Alpha\" already exists in this notebook");
  EXPECT_EQ(everything(), before);
  // A refusal must also end the transaction that the call opened, or the next write on this
  // connection would silently run inside it.
  EXPECT_FALSE(db().in_transaction());
}

// Another program could otherwise slip a clashing name or an equal position in between.
TEST_F(GroupWritesTest, CheckAndWriteShareOneTransaction) {
  StatementLog log(db());
  const ContextGroup group = create_group(db(), "nb", "Alpha", std::nullopt);
  update_group(db(), group.id, "Beta", std::nullopt);
  // Five look-ups share this prefix: two from creating (name check, read-back) and three from
  // updating (look-up, name check, read-back). The parentheses matter, as braces would build a
  // vector of two elements instead of five.
  EXPECT_EQ(log.in_transaction("SELECT \"id\", \"project_id\", \"name\""),
            (std::vector<bool>(5, true)))
      << "name checks, read-backs and the update's look-up";
  EXPECT_EQ(log.in_transaction("SELECT position FROM context_groups"), (std::vector<bool>{true}));
  EXPECT_EQ(log.in_transaction("INSERT INTO"), (std::vector<bool>{true}));
  EXPECT_EQ(log.in_transaction("UPDATE"), (std::vector<bool>{true}));
  EXPECT_FALSE(db().in_transaction());
}

TEST_F(GroupWritesTest, WritesJoinTheCallersTransaction) {
  seed_group("g", "nb", "Kept", 0);
  seed_member("g", "a", 0);
  {
    // Never committed, so leaving the block rolls back everything done inside it.
    Transaction caller(db());
    create_group(db(), "nb", "Undone", std::nullopt);
    create_group_with_members(db(), "nb", "Undone too", std::nullopt, {"b"});
    delete_context_group(db(), "g");
    // Still open after three writes, each of which would commit on its own without an outer
    // transaction. Had one of them committed here, the rollback could not undo it.
    EXPECT_TRUE(db().in_transaction());
  }
  EXPECT_EQ(query(db(), "SELECT name FROM context_groups"), (Rows{"Kept"}));
  EXPECT_EQ(stored_members("g"), (Strings{"a@0"}));
}

TEST_F(GroupWritesTest, UpdateRenamesAndReplacesTheDescription) {
  seed_group("g", "nb", "Alpha", 4, 100);
  db().execute("UPDATE context_groups SET description = 'old' WHERE id = 'g'");
  seed_group("beta", "nb", "Beta", 5);

  // Changing only the case of the group's own name is no clash, because the check leaves out the
  // group itself. The missing description clears the old one instead of keeping it.
  const ContextGroup renamed = update_group(db(), "g", " ALPHA ", std::nullopt);
  EXPECT_EQ(renamed.name, "ALPHA");
  EXPECT_EQ(renamed.description, std::nullopt);
  EXPECT_EQ(renamed.position, 4);
  EXPECT_EQ(renamed.created_at, 100);
  // One second of slack, since the clock may tick between the write and this check.
  EXPECT_GE(renamed.updated_at, time::now_unix_seconds() - 1);
  EXPECT_EQ(entities::find_by_id<ContextGroup>(db(), "g"), renamed);

  EXPECT_EQ(update_group(db(), "g", "Gamma", std::string(" new ")).description, "new");
  EXPECT_EQ(update_group(db(), "g", "Gamma", std::string("  ")).description, std::nullopt);
}

TEST_F(GroupWritesTest, UpdateReportsAMissingGroupFirstThenTheName) {
  seed_group("g", "nb", "Alpha", 0);
  seed_group("beta", "nb", "Beta", 1);
  const Rows before = everything();
  struct Case {
    std::string id;
    std::string name;
    std::string expected;
  };
  // An unknown group is reported even when the name would be refused too, so the look-up comes
  // before the name checks. Ids are matched exactly: "G" is not "g".
  const Case cases[] = {
      {"missing", "", "RecordNotFound Error: Group not found: missing"},
      {"missing", "Beta", "RecordNotFound Error: Group not found: missing"},
      {"G", "Fine", "RecordNotFound Error: Group not found: G"},
      {"g", " ", "Custom Error: Group name cannot be empty"},
      {"g", "beta", "Custom Error: A group named \"Beta\" already exists in this notebook"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text([&] { update_group(db(), c.id, c.name, std::nullopt); }), c.expected)
        << c.id << " " << c.name;
  }
  EXPECT_EQ(everything(), before);
}

TEST_F(GroupWritesTest, DeleteRemovesTheGroupAndItsMembershipsOnly) {
  seed_group("g", "nb", "Doomed", 0);
  seed_group("kept", "nb", "Kept", 1);
  seed_member("g", "a", 0);
  seed_member("g", "b", 1);
  seed_member("kept", "a", 0);
  delete_context_group(db(), "g");
  EXPECT_EQ(query(db(), "SELECT id FROM context_groups"), (Rows{"kept"}));
  EXPECT_TRUE(stored_members("g").empty());
  EXPECT_EQ(stored_members("kept"), (Strings{"a@0"}));
  // All five contexts from the fixture are still there: deleting a group removes memberships,
  // never the contexts themselves.
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM session_contexts"), "5");

  const Rows before = everything();
  // Deleting an unknown id is no error, so the call can be repeated.
  EXPECT_EQ(error_text([&] { delete_context_group(db(), "g"); }), "no error");
  EXPECT_EQ(everything(), before);
}

// Creating with members -----------------------------------------------------------------------

using CreateWithMembersTest = GroupsDb;

TEST_F(CreateWithMembersTest, RepeatedIdsCountOnceAndAllShareOneTime) {
  db().execute("UPDATE session_contexts SET status = 'completed', completed_at = 9 WHERE id = 'c'");
  // The repeated a is dropped before positions are given out. The list a, b, a, c is stored as
  // a@0, b@1, c@2, without a gap where the duplicate stood.
  const ContextGroupWithMembers created =
      create_group_with_members(db(), "nb", " Crew ", std::string("desc"), {"a", "b", "a", "c"});
  EXPECT_EQ(created.group.name, "Crew");
  EXPECT_EQ(created.group.description, "desc");
  EXPECT_EQ(created.group.position, 0);
  EXPECT_EQ(member_contexts(created), (Strings{"a", "b", "c"}));
  for (std::size_t i = 0; i < created.members.size(); ++i) {
    const ContextGroupMember& member = created.members[i];
    EXPECT_EQ(member.position, static_cast<std::int32_t>(i));
    EXPECT_EQ(member.group_id, created.group.id);
    EXPECT_EQ(member.id.size(), 36u);
    // Group and members are stamped with a single clock reading, so they are equal even if the
    // second changes during the call.
    EXPECT_EQ(member.created_at, created.group.created_at);
    EXPECT_EQ(member.updated_at, created.group.created_at);
  }
  EXPECT_EQ(created.group.updated_at, created.group.created_at);
  EXPECT_EQ(created.members[2].context_status, "completed");
  EXPECT_EQ(created.members[2].context_completed_at, 9);
  EXPECT_EQ(stored_members(created.group.id), (Strings{"a@0", "b@1", "c@2"}));
  // The group's description is not copied to its members.
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM context_group_members WHERE description IS NULL"),
            "3");

  const auto empty = create_group_with_members(db(), "nb", "Empty", std::nullopt, {});
  EXPECT_TRUE(empty.members.empty());
  // An empty member list is valid and still takes the next position.
  EXPECT_EQ(empty.group.position, 1);
}

TEST_F(CreateWithMembersTest, AnyRefusalLeavesNeitherGroupNorMembers) {
  seed_group("alpha", "nb", "Alpha", 0);
  // The name now differs from the id, which shows that the message quotes the context's name and
  // not its id.
  db().execute("UPDATE session_contexts SET name = 'Far away' WHERE id = 'foreign'");
  const Rows before = everything();
  struct Case {
    std::string name;
    Strings ids;
    std::string expected;
  };
  // The name is checked before the members, so the first two cases never reach the missing id.
  // Members are then judged in list order: whichever of "missing" and "foreign" stands first
  // decides the error. Context ids are case-sensitive, so "A" is unknown.
  const Case cases[] = {
      {" ", {"missing"}, "Custom Error: Group name cannot be empty"},
      {"alpha",
       {"missing"},
       "Custom Error: A group named \"Alpha\" already exists in this notebook"},
      {"New", {"a", "missing", "foreign"}, "RecordNotFound Error: Context not found: missing"},
      {"New",
       {"a", "foreign", "missing"},
       "Custom Error: Context \"Far away\" belongs to another notebook"},
      {"New", {"A"}, "RecordNotFound Error: Context not found: A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        error_text([&] { create_group_with_members(db(), "nb", c.name, std::nullopt, c.ids); }),
        c.expected)
        << c.name;
    // Checked after every case, so a leftover row is blamed on the case that wrote it.
    EXPECT_EQ(everything(), before) << c.name;
  }
  EXPECT_FALSE(db().in_transaction());
}

TEST_F(CreateWithMembersTest, LongMemberListsAreReadInSlices) {
  Strings ids;
  // Counts down, so the given order m11 to m0 differs from any order by id that a query might
  // return.
  for (int i = 11; i >= 0; --i) {
    ids.push_back("m" + std::to_string(i));
    workspace_.add_context(ids.back(), "nb");
  }
  // Room for the group's own insert, not for the twelve contexts at once.
  sqlite3_limit(db().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 8);
  Strings given = ids;
  // Repeats the first id at the very end, so duplicates have to be found across the whole list and
  // not only within one slice.
  given.push_back("m11");
  const auto created = create_group_with_members(db(), "nb", "Many", std::nullopt, given);
  EXPECT_EQ(member_contexts(created), ids);
  ids.push_back("foreign");
  // The foreign context is the last of 13 ids, so it cannot be in the first slice. The ownership
  // check has to cover all of them.
  EXPECT_EQ(error_text([&] { create_group_with_members(db(), "nb", "More", std::nullopt, ids); }),
            "Custom Error: Context \"foreign\" belongs to another notebook");
}

// Membership ----------------------------------------------------------------------------------

using MembershipTest = GroupsDb;

TEST_F(MembershipTest, AddPutsTheContextAfterTheHighestPosition) {
  seed_group("g", "nb", "Group", 0);
  const std::int64_t before = time::now_unix_seconds();
  const ContextGroupMember first = add_context_to_group(db(), "g", "a");
  EXPECT_EQ(first.position, 0);
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_EQ(first.group_id, "g");
  EXPECT_EQ(first.context_name, "a");
  EXPECT_GE(first.created_at, before);
  EXPECT_EQ(first.updated_at, first.created_at);

  // Creates a gap by moving the only member to position 4. The next one must get 5, where counting
  // members would give 1.
  db().execute("UPDATE context_group_members SET position = 4 WHERE context_id = 'a'");
  EXPECT_EQ(add_context_to_group(db(), "g", "b").position, 5);
  // A context of another notebook is joined all the same.
  const ContextGroupMember foreign = add_context_to_group(db(), "g", "foreign");
  EXPECT_EQ(foreign.position, 6);
  EXPECT_EQ(foreign.context_status, "completed");
  EXPECT_EQ(stored_members("g"), (Strings{"a@4", "b@5", "foreign@6"}));
}

TEST_F(MembershipTest, AddingAMemberAgainReturnsItAsStoredAndWritesNothing) {
  seed_group("g", "nb", "Group", 0);
  // Position and time are values that a fresh insert would not produce, so the returned row is
  // recognisably the stored one.
  seed_member("g", "a", 3, 17);
  seed_member("g", "b", 9);
  const Rows before = everything();
  // Started after the seeding, so that only statements of the call under test, and the reads that
  // follow it, are recorded.
  StatementLog log(db());
  const ContextGroupMember again = add_context_to_group(db(), "g", "a");
  EXPECT_EQ(again, (ContextGroupMember{"g/a", "g", "a", 3, 17, 17, "a", "active", std::nullopt,
                                       std::nullopt, std::nullopt}));
  EXPECT_EQ(everything(), before);
  // Equal rows alone would not rule out an update that wrote the same values; the log does.
  EXPECT_FALSE(log.ran("INSERT"));
  EXPECT_FALSE(log.ran("UPDATE"));
}

TEST_F(MembershipTest, AddChecksTheGroupBeforeTheContext) {
  seed_group("g", "nb", "Group", 0);
  const Rows before = everything();
  struct Case {
    std::string group;
    std::string context;
    std::string expected;
  };
  // With both ids unknown it is the group that is reported, so its look-up comes first.
  const Case cases[] = {
      {"missing", "missing", "RecordNotFound Error: Group not found: missing"},
      {"missing", "a", "RecordNotFound Error: Group not found: missing"},
      {"g", "nobody", "RecordNotFound Error: Context not found: nobody"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text([&] { add_context_to_group(db(), c.group, c.context); }), c.expected);
  }
  EXPECT_EQ(everything(), before);
  EXPECT_FALSE(db().in_transaction());
}

// Another program could otherwise add the same context, or take the same position, in between.
TEST_F(MembershipTest, AddRunsItsLookUpsAndInsertInOneTransaction) {
  seed_group("g", "nb", "Group", 0);
  StatementLog log(db());
  add_context_to_group(db(), "g", "a");
  // The prefixes tell the look-ups apart by their column lists: the group, the context and the
  // membership row, then the highest position and the insert.
  for (const char* prefix :
       {"SELECT \"id\", \"project_id\", \"name\"", "SELECT \"id\", \"project_id\", \"group_id\"",
        "SELECT \"id\", \"group_id\"", "SELECT position", "INSERT"}) {
    // Exactly one entry each, so a look-up repeated outside the transaction would fail here as
    // well.
    EXPECT_EQ(log.in_transaction(prefix), (std::vector<bool>{true})) << prefix;
  }
}

TEST_F(MembershipTest, RemoveLeavesTheOtherPositionsAndIgnoresStrangers) {
  seed_group("g", "nb", "Group", 0);
  seed_member("g", "a", 0);
  seed_member("g", "b", 1);
  seed_member("g", "c", 2);
  // The gap at position 1 stays. Later additions go after the highest position, so gaps do no
  // harm.
  remove_context_from_group(db(), "g", "b");
  EXPECT_EQ(stored_members("g"), (Strings{"a@0", "c@2"}));
  const Rows before = everything();
  // A context that is no member, an unknown group and an id in the wrong case are all ignored
  // without an error.
  remove_context_from_group(db(), "g", "d");
  remove_context_from_group(db(), "missing", "a");
  remove_context_from_group(db(), "g", "A");
  EXPECT_EQ(everything(), before);
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM session_contexts WHERE id = 'b'"), "1");
}

TEST_F(MembershipTest, ReorderRewritesEveryPositionAndUpdateTime) {
  seed_group("g", "nb", "Group", 0);
  // Starts with a gap and with two members sharing position 4, so the first reorder also has to
  // turn this into 0, 1, 2.
  seed_member("g", "a", 0);
  seed_member("g", "b", 4);
  seed_member("g", "c", 4);
  seed_group("other-group", "nb", "Other", 1);
  // The same context in a second group, with a position of its own, catches an update that matches
  // on the context without the group.
  seed_member("other-group", "a", 7);
  const std::int64_t before = time::now_unix_seconds();

  reorder_group_members(db(), "g", {"a", "b", "c"});
  EXPECT_EQ(stored_members("g"), (Strings{"a@0", "b@1", "c@2"}));
  // All three rows count, including a, whose position was already 0: every member is rewritten,
  // not only those that moved. The creation time of 1 from the seeding must survive.
  EXPECT_EQ(scalar(db(),
                   "SELECT COUNT(*) FROM context_group_members WHERE group_id = 'g'"
                   " AND updated_at >= " +
                       std::to_string(before) + " AND created_at = 1"),
            "3");
  reorder_group_members(db(), "g", {"c", "a", "b"});
  EXPECT_EQ(stored_members("g"), (Strings{"c@0", "a@1", "b@2"}));
  EXPECT_EQ(stored_members("other-group"), (Strings{"a@7"}));
}

TEST_F(MembershipTest, ReorderRefusesAnythingButAPermutationOfTheMembers) {
  seed_group("g", "nb", "Group", 0);
  seed_member("g", "a", 0);
  seed_member("g", "b", 1);
  seed_group("empty", "nb", "Empty", 1);
  const Rows before = everything();
  struct Case {
    std::string group;
    Strings ids;
  };
  // Comparing sizes is not enough, since {a, a} has the right length but lacks b, and neither is
  // checking that each member occurs, since {a, b, a} names them all. An unknown group counts as
  // one without members, so any id given for it is refused with the same message.
  const Case cases[] = {
      {"g", {"a", "b", "a"}},  // every member named, one twice
      {"g", {"a", "a"}},      {"g", {"a"}}, {"g", {"a", "b", "c"}},
      {"g", {"a", "B"}},      {"g", {}},    {"empty", {"a"}},
      {"missing", {"a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text([&] { reorder_group_members(db(), c.group, c.ids); }),
              "Custom Error: Reorder list must contain each of the group's members exactly once")
        << c.group << " " << c.ids.size();
  }
  EXPECT_EQ(everything(), before);
  EXPECT_FALSE(db().in_transaction());

  // An empty list matches a group without members, and an unknown group looks the same, so both
  // calls succeed and write nothing.
  reorder_group_members(db(), "empty", {});
  reorder_group_members(db(), "missing", {});
  EXPECT_EQ(everything(), before);
}

// A member added by another program between the check and the updates would keep a clashing
// position otherwise.
TEST_F(MembershipTest, ReorderChecksAndWritesInOneTransaction) {
  seed_group("g", "nb", "Group", 0);
  seed_member("g", "a", 0);
  seed_member("g", "b", 1);
  StatementLog log(db());
  reorder_group_members(db(), "g", {"b", "a"});
  EXPECT_EQ(log.in_transaction("SELECT context_id"), (std::vector<bool>{true}));
  // One update per member, both inside the transaction that also covers the check.
  EXPECT_EQ(log.in_transaction("UPDATE"), (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace tamsork_db
