// The tool's read queries: their orders, scopes and filters, and the column readers' failures.

#include "tamsork_db/command_reads.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamsork_db/lib.hpp"
#include "test_support.hpp"

namespace tamsork_db::reads {
namespace {

// Pulls one field out of each record, mostly the id, so an expected order can be written as a
// short list.
template <typename Record, typename Field>
std::vector<Field> column(const std::vector<Record>& records, Field Record::*member) {
  std::vector<Field> values;
  for (const auto& record : records) values.push_back(record.*member);
  return values;
}

using Ids = std::vector<std::string>;

// Each test opens a fresh database file with notebooks "p1" and "p2" and one active context, "c1",
// in "p1". Tests add their rows with plain SQL, so the reads are checked without help from the
// write functions.
class CommandReadsTest : public ::testing::Test {
 protected:
  CommandReadsTest() : db_(init_database_at(dir_ / "tamsork.db")) {
    db_.execute(
        "INSERT INTO projects (id, name, path, created_at, updated_at) VALUES"
        " ('p1', 'Atlas', '/w/atlas', 1, 1700000000000),"
        " ('p2', 'Beta', '/w/beta', 1, 1800000000000);"
        "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at)"
        " VALUES ('c1', 'p1', 'One', 'active', 1, 1);");
  }

  // Declared before the connection because the constructor builds the database path from it.
  // Destruction runs in reverse, so the connection is gone before the directory object is.
  testing::TempDir dir_;
  Connection db_;
};

TEST_F(CommandReadsTest, NotebooksComeMostRecentlyUpdatedFirstWithTheirFolderName) {
  db_.execute("UPDATE projects SET notebook_root_name = '.' WHERE id = 'p1'");
  const auto notebooks = list_notebook_summaries(db_);
  ASSERT_EQ(notebooks.size(), 2u);
  // "p2" has the later update time and comes first. Its folder name was never set, so this also
  // checks the default, while "p1" shows the value stored above.
  EXPECT_EQ(notebooks[0], (NotebookSummary{"p2", "Beta", "/w/beta", ".tamsork"}));
  EXPECT_EQ(notebooks[1], (NotebookSummary{"p1", "Atlas", "/w/atlas", "."}));
}

TEST_F(CommandReadsTest, ContextsComeByStatusRankThenMostRecentAndFilterByExactStatus) {
  // "c1" is removed first because it would otherwise appear among the active contexts. The
  // completed, archived and unknown statuses share update time 9, higher than the active ones, so
  // an order by time alone would put them on top.
  db_.execute(
      "DELETE FROM session_contexts;"
      "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at)"
      " VALUES ('odd', 'p1', 'O', 'paused', 1, 9), ('arch', 'p1', 'A', 'archived', 1, 9),"
      " ('done', 'p1', 'D', 'completed', 1, 9), ('next', 'p1', 'N', 'next', 1, 1),"
      " ('old', 'p1', 'X', 'active', 1, 1), ('new', 'p1', 'Y', 'active', 1, 5),"
      " ('tie', 'p1', 'T', 'active', 2, 5), ('other', 'p2', 'Z', 'active', 1, 1);");
  // Among the active ones, "tie" and "new" were both updated at 5 and the later creation wins;
  // "old" follows with 1. The unknown status "paused" sorts after the known ones.
  EXPECT_EQ(column(list_notebook_contexts(db_, "p1", std::nullopt), &ContextSummary::id),
            (Ids{"tie", "new", "old", "next", "done", "arch", "odd"}));
  EXPECT_EQ(column(list_notebook_contexts(db_, "p1", "archived"), &ContextSummary::id),
            (Ids{"arch"}));
  // The filter is case-sensitive, so a capital letter finds nothing.
  EXPECT_TRUE(list_notebook_contexts(db_, "p1", "Active").empty());
}

TEST_F(CommandReadsTest, NotesComeByTypeRankThenIndexWithTheListOfAMembership) {
  // Six notes and the insight share index 0 and equal times or differ in type, which leaves the
  // type rank to order them. The three decisions share a type, so their index and update time
  // decide.
  db_.execute(
      "INSERT INTO session_context_notes (id, context_id, title, note_type, order_index,"
      " created_at, updated_at) VALUES"
      " ('plain', 'c1', 'a', 'note', 0, 1, 1), ('insight', 'c1', 'b', 'insight', 0, 1, 1),"
      " ('idea', 'c1', 'c', 'idea', 0, 1, 1), ('mem', 'c1', 'd', 'memory', 0, 1, 1),"
      " ('q', 'c1', 'e', 'question', 0, 1, 1), ('flag', 'c1', 'f', 'flag', 0, 1, 1),"
      " ('dec-null', 'c1', 'g', 'decision', NULL, 1, 1),"
      " ('dec-old', 'c1', 'h', 'decision', 3, 1, 1), ('dec-new', 'c1', 'i', 'decision', 3, 1, 2);"
      "INSERT INTO session_context_note_lists (id, context_id, title, created_at, updated_at)"
      " VALUES ('L', 'c1', 'List', 1, 1);"
      "INSERT INTO session_context_list_notes (list_id, note_id, created_at)"
      " VALUES ('L', 'q', 1);");
  const auto notes = list_scope_notes(db_, ReadScope::context("c1"));
  // Decisions at index 3 come newest update first, and the one without an index follows them.
  // "insight" does not rank with "memory" in this read, although canonical_note_type maps one to
  // the other.
  EXPECT_EQ(column(notes, &NoteSummary::id), (Ids{"dec-new", "dec-old", "dec-null", "flag", "q",
                                                  "mem", "idea", "plain", "insight"}));
  // Position 4 is "q", the one note with a membership row; the others must have no list.
  EXPECT_EQ(notes[4].list_id, "L");
  EXPECT_EQ(notes[0].list_id, std::nullopt);
}

TEST_F(CommandReadsTest, TasksKeepTheirTimesInTheFormTheirScopeStores) {
  // Context tasks carry their times as text and notebook tasks as integers. The short texts such
  // as 'x' and 'u1' show that the read passes text on without parsing it.
  db_.execute(
      "INSERT INTO session_context_tasks (id, context_id, title, status, completed_at,"
      " order_index, created_at, updated_at) VALUES"
      " ('done', 'c1', 'a', 'completed', '2024-03-04T23:30:00+00:00', 0, 'x', 'u1'),"
      " ('open2', 'c1', 'b', 'open', NULL, 1, 'a', 'u2'),"
      " ('open1', 'c1', 'c', 'open', NULL, 0, 'b', 'u3'),"
      " ('urgent', 'c1', 'd', 'urgent', NULL, 9, 'c', 'u4');"
      "INSERT INTO project_tasks (id, project_id, title, status, completed_at, created_at,"
      " updated_at) VALUES ('pt-done', 'p1', 'e', 'completed', 1700000000, 1, 5),"
      " ('pt-open', 'p1', 'f', 'in_progress', NULL, 1, 6);");
  const auto tasks = list_scope_tasks(db_, ReadScope::context("c1"), false);
  // Status outranks index: "urgent" leads despite index 9, the open tasks follow by index, and the
  // completed one is last despite index 0.
  EXPECT_EQ(column(tasks, &TaskSummary::id), (Ids{"urgent", "open1", "open2", "done"}));
  EXPECT_EQ(tasks[3].completed_at, StoredTime(std::string("2024-03-04T23:30:00+00:00")));
  EXPECT_EQ(tasks[3].updated_at, StoredTime(std::string("u1")));

  const auto general = list_scope_tasks(db_, ReadScope::notebook("p1"), false);
  EXPECT_EQ(column(general, &TaskSummary::id), (Ids{"pt-open", "pt-done"}));
  // The same field that held text for a context task holds an integer here, so a caller of
  // StoredTime has to handle both forms.
  EXPECT_EQ(general[1].completed_at, StoredTime(std::int64_t{1700000000}));
  EXPECT_EQ(general[0].completed_at, std::nullopt);
  // Passing true leaves completed tasks out, which is why "pt-done" is gone.
  EXPECT_EQ(column(list_scope_tasks(db_, ReadScope::notebook("p1"), true), &TaskSummary::id),
            (Ids{"pt-open"}));
  // Completed tasks are counted on their own, so the number is available even when the listing
  // leaves them out.
  EXPECT_EQ(count_completed_tasks(db_, ReadScope::notebook("p1")), 1);
  EXPECT_EQ(count_completed_tasks(db_, ReadScope::context("c1")), 1);
}

TEST_F(CommandReadsTest, ListsComeFlatByIndexAcrossDepths) {
  // The child has a lower index than its parent, which makes a nested order and a flat one give
  // different results.
  db_.execute(
      "INSERT INTO project_task_lists (id, project_id, title, parent_list_id, order_index,"
      " created_at, updated_at) VALUES ('parent', 'p1', 'P', NULL, 1, 1, 1),"
      " ('child', 'p1', 'C', 'parent', 0, 2, 2), ('late', 'p1', 'L', NULL, 1, 3, 3);"
      "INSERT INTO project_note_lists (id, project_id, title, created_at, updated_at)"
      " VALUES ('notes', 'p1', 'N', 1, 1);");
  const auto lists = list_item_lists(db_, ReadScope::notebook("p1"), true);
  // The child comes first with index 0. "parent" and "late" share index 1 and come out oldest
  // first.
  EXPECT_EQ(column(lists, &ListSummary::id), (Ids{"child", "parent", "late"}));
  EXPECT_EQ(lists[0].parent_list_id, "parent");
  // The last argument chooses the kind of list: true reads task lists, false note lists.
  EXPECT_EQ(column(list_item_lists(db_, ReadScope::notebook("p1"), false), &ListSummary::id),
            (Ids{"notes"}));
}

TEST_F(CommandReadsTest, GroupsAndMembersComeInTheirPositions) {
  // Two groups share position 0 and differ in the case of their first letter, and both members
  // share position 0, so the tie-breaks are exercised as well as the positions.
  db_.execute(
      "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at)"
      " VALUES ('c2', 'p1', 'Two', 'next', 1, 1);"
      "INSERT INTO context_groups (id, project_id, name, position, created_at, updated_at)"
      " VALUES ('gb', 'p1', 'beta', 0, 1, 1), ('gB', 'p1', 'Bravo', 0, 1, 1),"
      " ('g0', 'p1', 'zulu', -1, 1, 1);"
      "INSERT INTO context_group_members (id, group_id, context_id, position, created_at,"
      " updated_at) VALUES ('m1', 'gb', 'c2', 0, 2, 2), ('m2', 'gb', 'c1', 0, 1, 1);");
  // Position -1 sorts ahead of 0. In the tie "Bravo" precedes "beta", which an order that ignores
  // case would reverse.
  EXPECT_EQ(column(list_notebook_groups(db_, "p1"), &GroupSummary::id), (Ids{"g0", "gB", "gb"}));
  // "c1" was inserted second but created first, so the result does not follow insertion order.
  EXPECT_EQ(column(list_group_members(db_, "gb"), &GroupMemberSummary::context_id),
            (Ids{"c1", "c2"}));
  EXPECT_EQ(column(list_context_groups(db_, "c2"), &GroupSummary::id), (Ids{"gb"}));
}

// The records of `rows` that belong to `key`, in their order.
template <typename Row, typename Record>
std::vector<Record> of_key(const std::vector<Row>& rows, std::string Row::*key_member,
                           Record Row::*record_member, std::string_view key) {
  // The member pointers let one helper serve groups, group members and the per-context records,
  // each of which pairs an owner's id with a record.
  std::vector<Record> records;
  for (const Row& row : rows) {
    if (row.*key_member == key) records.push_back(row.*record_member);
  }
  return records;
}

TEST_F(CommandReadsTest, WorkspaceWideReadsKeepEachNotebooksOrder) {
  // Spreads contexts and groups over both notebooks, with "c1" from the fixture as a fifth
  // context. 'ga' and 'gb' share a position, so their names must break the tie the same way in
  // both reads.
  db_.execute(
      "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at)"
      " VALUES ('a-done', 'p1', 'D', 'completed', 1, 9), ('a-new', 'p1', 'N', 'active', 1, 5),"
      " ('b-next', 'p2', 'X', 'next', 1, 1), ('b-act', 'p2', 'Y', 'active', 1, 2);"
      "INSERT INTO context_groups (id, project_id, name, position, created_at, updated_at)"
      " VALUES ('ga', 'p1', 'b', 1, 1, 1), ('gb', 'p1', 'a', 1, 1, 1), ('gc', 'p2', 'z', 0, 1, 1),"
      " ('gd', 'p1', 'y', 0, 1, 1);");
  const auto contexts = list_all_contexts(db_);
  EXPECT_EQ(contexts.size(), 5u);
  const auto groups = list_all_groups(db_);
  EXPECT_EQ(groups.size(), 4u);
  // Filtering the wide read down to one notebook must give exactly that notebook's own read, order
  // included. How the notebooks follow each other in the wide result is left open.
  for (const std::string notebook : {"p1", "p2"}) {
    // A context record carries its project_id itself, so it is filtered directly instead of
    // through of_key.
    std::vector<ContextSummary> in_notebook;
    for (const auto& context : contexts) {
      if (context.project_id == notebook) in_notebook.push_back(context);
    }
    EXPECT_EQ(in_notebook, list_notebook_contexts(db_, notebook, std::nullopt)) << notebook;
    EXPECT_EQ(of_key(groups, &NotebookGroup::project_id, &NotebookGroup::group, notebook),
              list_notebook_groups(db_, notebook))
        << notebook;
  }
  // A literal order backs up the comparison above, which would also pass if both reads were wrong
  // in the same way.
  EXPECT_EQ(column(list_notebook_contexts(db_, "p1", std::nullopt), &ContextSummary::id),
            (Ids{"a-new", "c1", "a-done"}));
}

TEST_F(CommandReadsTest, MembersOfSeveralGroupsAtOnce) {
  // "c3" belongs to "p2" but sits in "g3", a group of "p1". The notebook read must therefore go by
  // the group's notebook and not by the member's.
  db_.execute(
      "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at)"
      " VALUES ('c2', 'p1', 'Two', 'next', 1, 1), ('c3', 'p2', 'Three', 'active', 1, 1);"
      "INSERT INTO context_groups (id, project_id, name, position, created_at, updated_at)"
      " VALUES ('g1', 'p1', 'one', 0, 1, 1), ('g2', 'p1', 'two', 1, 1, 1),"
      " ('g3', 'p1', 'none', 2, 1, 1), ('g4', 'p2', 'other', 0, 1, 1);"
      "INSERT INTO context_group_members (id, group_id, context_id, position, created_at,"
      " updated_at) VALUES ('m1', 'g1', 'c2', 1, 1, 1), ('m2', 'g1', 'c1', 0, 5, 5),"
      " ('m3', 'g2', 'c2', 0, 2, 2), ('m4', 'g2', 'c1', 0, 1, 1), ('m5', 'g4', 'c3', 0, 1, 1),"
      " ('m6', 'g3', 'c3', 0, 1, 1);");
  const auto in_notebook = list_notebook_group_members(db_, "p1");
  const auto fellows = list_fellow_group_members(db_, "c2");
  // One loop checks both wide reads against the single-group read. "g4" must be missing from the
  // notebook's rows, and "g3" and "g4" from the rows of c2's groups.
  for (const std::string group : {"g1", "g2", "g3", "g4"}) {
    const auto members = list_group_members(db_, group);
    EXPECT_EQ(of_key(in_notebook, &GroupMemberRow::group_id, &GroupMemberRow::member, group),
              group == "g4" ? std::vector<GroupMemberSummary>{} : members)
        << group;
    // c2 is in g1 and g2 only.
    EXPECT_EQ(of_key(fellows, &GroupMemberRow::group_id, &GroupMemberRow::member, group),
              group == "g1" || group == "g2" ? members : std::vector<GroupMemberSummary>{})
        << group;
  }
  // Two members each in "g1" and "g2" and one in "g3" make five; a larger number would mean rows
  // from a group the loop does not name.
  EXPECT_EQ(in_notebook.size(), 5u);
  // "g1" is ordered by position although "c1" was created later, whereas "g2" ties on position and
  // puts the earlier created "c1" first.
  EXPECT_EQ(column(list_group_members(db_, "g1"), &GroupMemberSummary::context_id),
            (Ids{"c1", "c2"}));
  EXPECT_EQ(column(list_group_members(db_, "g2"), &GroupMemberSummary::context_id),
            (Ids{"c1", "c2"}));
}

TEST_F(CommandReadsTest, ReadsOfAGroupsMembersMatchTheReadsOfEachMember) {
  // "out" shares the notebook but not the group, and has one row of each kind that must stay out
  // of the results. "d3" is a folder link in the documents table, which the file read has to skip.
  db_.execute(
      "INSERT INTO session_contexts (id, project_id, name, status, kind, created_at, updated_at)"
      " VALUES ('c2', 'p1', 'Two', 'next', 'build', 1, 1), ('out', 'p1', 'Out', 'active', NULL,"
      " 1, 1);"
      "INSERT INTO context_groups (id, project_id, name, position, created_at, updated_at)"
      " VALUES ('g', 'p1', 'g', 0, 1, 1);"
      "INSERT INTO context_group_members (id, group_id, context_id, position, created_at,"
      " updated_at) VALUES ('m1', 'g', 'c2', 0, 1, 1), ('m2', 'g', 'c1', 1, 1, 1);"
      "INSERT INTO session_context_notes (id, context_id, title, note_type, order_index,"
      " created_at, updated_at) VALUES ('n1', 'c1', 'a', 'note', 0, 1, 1),"
      " ('n2', 'c1', 'b', 'decision', 0, 1, 1), ('n3', 'c2', 'c', 'idea', 0, 1, 1),"
      " ('n4', 'out', 'd', 'note', 0, 1, 1);"
      "INSERT INTO session_context_tasks (id, context_id, title, status, order_index, created_at,"
      " updated_at, completed_at) VALUES ('t1', 'c1', 'a', 'completed', 0, 'x', 'y', 'z'),"
      " ('t2', 'c1', 'b', 'urgent', 1, 'x', 'y', NULL), ('t3', 'c2', 'c', 'open', 0, 'x', 'y',"
      " NULL), ('t4', 'out', 'd', 'open', 0, 'x', 'y', NULL);"
      "INSERT INTO session_context_documents (id, context_id, file_path, file_name, link_type,"
      " order_index, created_at, updated_at) VALUES ('d2', 'c1', 'b.md', 'b', 'file', 1, 1, 1),"
      " ('d1', 'c1', 'a.md', 'a', 'file', 0, 2, 2), ('d3', 'c1', 'x', 'x', 'folder', 0, 1, 1),"
      " ('d4', 'out', 'o.md', 'o', 'file', 0, 1, 1), ('d5', 'c2', 'c.md', 'c', 'file', 0, 1, 1);"
      "INSERT INTO session_context_linked_folders (id, context_id, folder_path, created_at)"
      " VALUES ('f2', 'c1', 'later', 9), ('f1', 'c1', 'docs', 3), ('f3', 'out', 'o', 1),"
      " ('f4', 'c2', 'two', 4);");
  // Group position decides here: "c2" comes first although its status "next" ranks below the
  // active "c1" in a notebook listing.
  EXPECT_EQ(column(list_group_member_contexts(db_, "g"), &ContextSummary::id), (Ids{"c2", "c1"}));
  // "c2" is the single "next" context of "p1", so the two reads must produce the same full record,
  // its kind included.
  EXPECT_EQ(list_group_member_contexts(db_, "g").front(),
            list_notebook_contexts(db_, "p1", "next").front());

  const auto notes = list_group_member_notes(db_, "g");
  const auto tasks = list_group_member_tasks(db_, "g");
  const auto folders = list_group_member_linked_folders(db_, "g");
  const auto links = list_group_member_file_links(db_, "g");
  // Each read returns three rows: two from "c1" and one from "c2". The total would rise if a row
  // of "out" or the folder link came through.
  EXPECT_EQ(notes.size() + tasks.size() + folders.size() + links.size(), 12u);
  for (const std::string context : {"c1", "c2", "out"}) {
    // A member's rows must equal its own single-context read in content and order, and a context
    // outside the group must have none.
    const bool member = context != "out";
    using NoteRow = ContextRecord<NoteSummary>;
    using TaskRow = ContextRecord<TaskSummary>;
    using FolderRow = ContextRecord<LinkedFolderSummary>;
    using LinkRow = ContextRecord<FileLinkSummary>;
    const auto scope = ReadScope::context(context);
    EXPECT_EQ(of_key(notes, &NoteRow::context_id, &NoteRow::record, context),
              member ? list_scope_notes(db_, scope) : std::vector<NoteSummary>{})
        << context;
    // The completed task "t1" is expected too, because the group read is compared with the listing
    // that keeps completed tasks.
    EXPECT_EQ(of_key(tasks, &TaskRow::context_id, &TaskRow::record, context),
              member ? list_scope_tasks(db_, scope, false) : std::vector<TaskSummary>{})
        << context;
    EXPECT_EQ(of_key(folders, &FolderRow::context_id, &FolderRow::record, context),
              member ? list_linked_folders(db_, context) : std::vector<LinkedFolderSummary>{})
        << context;
    EXPECT_EQ(of_key(links, &LinkRow::context_id, &LinkRow::record, context),
              member ? list_file_links(db_, context) : std::vector<FileLinkSummary>{})
        << context;
  }
}

TEST_F(CommandReadsTest, DocumentsAndFoldersOfAContext) {
  db_.execute(
      "INSERT INTO session_context_documents (id, context_id, file_path, file_name, link_type,"
      " order_index, created_at, updated_at) VALUES ('d2', 'c1', 'b.md', 'b', 'file', 1, 1, 1),"
      " ('d1', 'c1', 'a.md', 'a', 'file', 0, 2, 2), ('d3', 'c1', 'x', 'x', 'folder', 0, 1, 1);"
      "INSERT INTO session_context_linked_folders (id, context_id, folder_path, created_at)"
      " VALUES ('f2', 'c1', 'later', 9), ('f1', 'c1', 'docs', 3);");
  // "d1" was created later but has the lower index, so index decides. The folder link "d3" would
  // show up here if the link type were ignored.
  EXPECT_EQ(column(list_file_links(db_, "c1"), &FileLinkSummary::id), (Ids{"d1", "d2"}));
  // Folders have no index in these rows and come by creation time, 3 before 9, although they were
  // inserted the other way round.
  EXPECT_EQ(list_linked_folders(db_, "c1"),
            (std::vector<LinkedFolderSummary>{{"docs", 3}, {"later", 9}}));
}

TEST_F(CommandReadsTest, SingleValueReadsAreAbsentForAMissingRow) {
  db_.execute("UPDATE session_contexts SET retro = 'went well' WHERE id = 'c1'");
  EXPECT_EQ(read_context_retro(db_, "c1"), "went well");
  // A missing context gives an empty result instead of an error, so the caller cannot take it for
  // a failed read.
  EXPECT_EQ(read_context_retro(db_, "nope"), std::nullopt);
  EXPECT_EQ(read_context_status(db_, "c1"), "active");
  EXPECT_EQ(read_context_status(db_, "nope"), std::nullopt);
}

TEST_F(CommandReadsTest, AColumnThatCannotBeReadFailsTheWholeQuery) {
  // SQLite keeps text that does not look like a number as text, even in an integer column, so a
  // notebook task can hold a time its reader cannot take.
  db_.execute(
      "INSERT INTO project_tasks (id, project_id, title, status, completed_at, created_at,"
      " updated_at) VALUES ('t', 'p1', 'x', 'completed', '2024-01-01', 1, 1)");
  try {
    list_scope_tasks(db_, ReadScope::notebook("p1"), false);
    // Reached just when the read accepts the bad value. Without it the test would pass even though
    // nothing was thrown.
    FAIL() << "expected an error";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::custom);
    // The message has to name the column; the rest of the text is left unchecked because it comes
    // from the layer below.
    EXPECT_TRUE(std::string(error.what()).starts_with("Custom Error: Reading completed_at: "))
        << error.what();
  }
}

TEST_F(CommandReadsTest, ColumnReadersTellNullMissingAndMistypedApart) {
  // A single row with a NULL, a text and an integer is enough to try each reader on a right type,
  // a wrong type and an absent column, with no table involved.
  Statement statement = db_.prepare("SELECT NULL AS n, 'text' AS t, 7 AS i");
  ASSERT_TRUE(statement.step());
  const Row row = statement.row();
  EXPECT_EQ(get_row_optional_text(row, "n"), std::nullopt);
  // The optional readers treat an absent column like NULL, while the strict ones fail on both, as
  // the checks further down show.
  EXPECT_EQ(get_row_optional_text(row, "absent"), std::nullopt);
  EXPECT_EQ(get_row_optional_integer(row, "absent"), std::nullopt);
  EXPECT_EQ(get_row_text(row, "t"), "text");
  EXPECT_EQ(get_row_integer(row, "i"), 7);

  // Returns the bare message without the "Custom Error: " prefix that what() adds, which is why
  // the expected texts start at "Reading".
  auto failure_of = [&row](auto read, const char* column) -> std::string {
    try {
      read(row, column);
    } catch (const Error& error) {
      return error.message();
    }
    return "no failure";
  };
  const auto text = [](const Row& r, const char* c) { return get_row_text(r, c); };
  const auto integer = [](const Row& r, const char* c) { return get_row_integer(r, c); };
  // Wrapped like the two readers above so that failure_of can call each of them in the same way.
  const auto optional_text = [](const Row& r, const char* c) {
    return get_row_optional_text(r, c);
  };
  EXPECT_TRUE(failure_of(text, "n").starts_with("Reading n: "));
  EXPECT_TRUE(failure_of(text, "absent").starts_with("Reading absent: "));
  EXPECT_TRUE(failure_of(text, "i").starts_with("Reading i: "));
  EXPECT_TRUE(failure_of(integer, "t").starts_with("Reading t: "));
  // Optional covers absence, not a wrong type: an integer in a text column still fails.
  EXPECT_TRUE(failure_of(optional_text, "i").starts_with("Reading i: "));
}

TEST_F(CommandReadsTest, RepositoriesAndTheStoredSelection) {
  // "r1" is inserted second with the lower index, so the expected order cannot come from
  // insertion.
  db_.execute(
      "INSERT INTO project_repos (id, project_id, name, path, description, order_index,"
      " created_at, updated_at) VALUES ('r2', 'p1', 'web', '/srv/web', NULL, 1, 1, 1),"
      " ('r1', 'p1', 'api', '~/api', 'Backend', 0, 2, 2);"
      "UPDATE projects SET selected_repo_id = 'r2' WHERE id = 'p1';");
  // The path "~/api" comes back as stored, with the tilde not expanded, and a NULL description
  // stays absent.
  EXPECT_EQ(list_notebook_repo_rows(db_, "p1"),
            (std::vector<RepoRow>{{"r1", "api", "~/api", "Backend"},
                                  {"r2", "web", "/srv/web", std::nullopt}}));
  EXPECT_EQ(read_selected_repo_id(db_, "p1"), "r2");
  // A notebook that exists but has no selection gives an empty value.
  EXPECT_EQ(read_selected_repo_id(db_, "p2"), std::nullopt);
  EXPECT_EQ(list_repo_links(db_).size(), 2u);
}

TEST_F(CommandReadsTest, TitlesOfEveryContextOfANotebookNewestFirst) {
  // Both notes were created at 1, so the update time is what puts "newer" first.
  db_.execute(
      "INSERT INTO session_context_notes (id, context_id, title, created_at, updated_at)"
      " VALUES ('n1', 'c1', 'older', 1, 1), ('n2', 'c1', 'newer', 1, 2);");
  const auto titles = list_context_titles(db_, "p1", true);
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0].title, "newer");
  // With false the two notes are not returned, and "p2" is empty because it has no contexts.
  EXPECT_TRUE(list_context_titles(db_, "p1", false).empty());
  EXPECT_TRUE(list_context_titles(db_, "p2", true).empty());
}

}  // namespace
}  // namespace tamsork_db::reads
