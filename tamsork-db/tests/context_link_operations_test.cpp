/*
 * Checks linking, listing, reordering, unlinking and refreshing the files and folders of a
 * context, and the two questions asked about paths: which ones the contexts of a notebook claim,
 * and which contexts a change to one path would touch. The test suites share one fixture,
 * LinkTest, under different names; it puts rows straight into the tables and keeps real folders
 * for the calls that look at the disk. Tests of refusals take a snapshot of the rows, make the
 * failing calls and compare again. Others count or trace SQL statements, since the number and
 * order of queries are part of what is fixed here.
 */
#include "tamsork_db/context_link_operations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tamsork_db/context_details.hpp"
#include "tamsork_db/path_keys.hpp"
#include "tamsork_db/time.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::error_text;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::query;
using testing::Rows;
using testing::scalar;
using ::testing::UnorderedElementsAre;
using testing::WorkspaceDb;

using tamsork_db::testing::touch;

using testing::StatementCounter;

// Notebook "nb" with its project folder <temp>/proj and notebook folder <temp>/proj/.tamsork on
// disk, its contexts "ctx" and "other", and a folder <temp>/elsewhere outside the project.
class LinkTest : public ::testing::Test {
 protected:
  // The member outside_ is set from ws_ by its own initialiser before this body runs, so ws_ has
  // to stay declared ahead of it.
  LinkTest() {
    project_ = ws_.add_notebook("nb", (ws_.dir().path() / "proj").string());
    notebook_ = fs::path(project_) / ".tamsork";
    fs::create_directories(notebook_);
    fs::create_directories(outside_);
    ws_.add_context("ctx", "nb");
    ws_.add_context("other", "nb");
  }

  Connection& db() { return ws_.db(); }
  std::string at(const std::string& relative) const { return (notebook_ / relative).string(); }

  // The stored file name is the word "name" whatever the path is. In a listing, "name" therefore
  // marks a stored link, while a real file name comes from reading a linked folder.
  void add_document(const std::string& id, const std::string& stored_path, int order_index,
                    const std::string& link_type = "file", const std::string& context = "ctx",
                    const std::optional<std::string>& source_path = std::nullopt) {
    db().prepare(
            "INSERT INTO session_context_documents (id, context_id, file_path, file_name, "
            "link_type, source_path, order_index, created_at, updated_at) "
            "VALUES (?, ?, ?, 'name', ?, ?, ?, 5, 6)")
        .bind_all(id, context, stored_path, link_type, source_path, order_index)
        .run();
  }
  void add_folder(const std::string& id, const std::string& stored_path, std::int64_t created_at,
                  const std::string& context = "ctx") {
    db().prepare(
            "INSERT INTO session_context_linked_folders (id, context_id, folder_path, created_at) "
            "VALUES (?, ?, ?, ?)")
        .bind_all(id, context, stored_path, created_at)
        .run();
  }
  // A context whose notebook row is gone.
  void add_orphan_context() {
    db().execute("PRAGMA foreign_keys = OFF");
    ws_.add_context("orphan", "ghost");
    db().execute("PRAGMA foreign_keys = ON");
  }

  Rows documents() {
    return query(db(),
                 "SELECT id, context_id, file_path, link_type, order_index FROM "
                 "session_context_documents ORDER BY id");
  }
  Rows folders() {
    return query(db(),
                 "SELECT context_id, folder_path FROM session_context_linked_folders ORDER BY id");
  }
  // Every row the link operations could touch, for checks that nothing was written.
  Rows everything() {
    // Whole rows are taken, times included, and in a fixed order, so two equal snapshots mean that
    // not even a timestamp changed.
    Rows rows = query(db(), "SELECT * FROM session_context_documents ORDER BY id");
    for (auto& row : query(db(), "SELECT * FROM session_context_linked_folders ORDER BY id")) {
      rows.push_back(row);
    }
    for (auto& row : query(db(), "SELECT * FROM session_contexts ORDER BY id")) rows.push_back(row);
    return rows;
  }

  WorkspaceDb ws_;
  std::string project_;
  fs::path notebook_;
  fs::path outside_ = ws_.dir().path() / "elsewhere";
};

// "<file name>:<order index>" of each document, in list order.
std::vector<std::string> names_and_positions(const std::vector<ContextDocument>& documents) {
  std::vector<std::string> out;
  for (const ContextDocument& d : documents) {
    out.push_back(d.file_name + ":" + std::to_string(d.order_index));
  }
  return out;
}

// Listing ---------------------------------------------------------------------------------------

using ContextDocumentsTest = LinkTest;

TEST_F(ContextDocumentsTest, MissingContextOrNotebookFailsAndAnEmptyContextListsNothing) {
  add_orphan_context();
  EXPECT_EQ(error_text([&] { get_context_documents(db(), "nope"); }),
            "RecordNotFound Error: Context not found: nope");
  // The context exists here, so the failure comes from the second look-up, that of its notebook.
  EXPECT_EQ(error_text([&] { get_context_documents(db(), "orphan"); }),
            "Custom Error: Notebook not found: ghost");
  EXPECT_EQ(error_text([&] { plan_context_documents(db(), "nope"); }),
            "RecordNotFound Error: Context not found: nope");
  EXPECT_THAT(get_context_documents(db(), "ctx"), IsEmpty());
}

TEST_F(ContextDocumentsTest, AFileInsideALinkedFolderIsListedOnceAsItsMember) {
  touch(notebook_ / "docs" / "plan.md");
  touch(notebook_ / "loose.md");
  add_document("explicit", "docs/plan.md", 0);
  add_document("loose", "loose.md", 1);
  add_document("under-missing", "gone/x.md", 2);
  add_folder("docs", "docs", 10);
  add_folder("gone", "gone", 11);

  // The file docs/plan.md is both linked and inside the linked folder docs, and only the member is
  // listed. The link under gone is hidden as well, though that folder is not on disk and brings no
  // members.
  std::vector<ContextDocument> listed = get_context_documents(db(), "ctx");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "loose");
  EXPECT_EQ(listed[0].file_path, at("loose.md"));
  // A member has no row, so its id is put together from the context id, the key of the folder and
  // the key of the file.
  EXPECT_EQ(listed[1].id, "virtual-folder-member::ctx::" + tamsork_notebook::path_key(at("docs")) +
                              "::" + tamsork_notebook::path_key(at("docs/plan.md")));
  EXPECT_EQ(listed[1].link_type, "folder_member");
  EXPECT_EQ(listed[1].source_path, at("docs"));
  // Members are numbered from the count of file links listed before them, not from the largest
  // position. One link, loose, is listed, so the first member gets 1.
  EXPECT_EQ(listed[1].order_index, 1);
  // The time comes from the folder's link, which was added with 10.
  EXPECT_EQ(listed[1].created_at, 10);

  // Hiding a file link deleted nothing: once the folders are unlinked, explicit and under-missing
  // show up again at their old positions 0 and 2.
  unlink_folder_from_context(db(), "ctx", at("docs"));
  unlink_folder_from_context(db(), "ctx", "gone");
  listed = get_context_documents(db(), "ctx");
  std::vector<std::string> ids;
  for (const ContextDocument& d : listed) ids.push_back(d.id);
  EXPECT_THAT(ids, ElementsAre("explicit", "loose", "under-missing"));
}

TEST_F(ContextDocumentsTest, TheTwoStepListingAgreesWithTheOneStepListing) {
  touch(notebook_ / "one" / "a.md");
  touch(notebook_ / "one" / "inner" / "b.md");
  touch(notebook_ / "two" / "c.md");
  touch(notebook_ / "x.md");
  touch(outside_ / "far.md");
  add_document("p0", "x.md", 0);
  add_document("p1", (outside_ / "far.md").string(), 1);
  add_document("p5", "missing.md", 5);
  // The folder is linked as "one", yet this link counts as inside it, because letter case is
  // ignored when links are held against folders.
  add_document("covered", "ONE/a.md", 3);
  add_document("legacy", "two/c.md", 9, "folder_member");
  add_folder("two", "two", 2);
  add_folder("one", "one", 1);
  add_folder("inner", "one/inner", 0);
  add_folder("one-again", "One/", 5);

  const std::vector<ContextDocument> one_step = get_context_documents(db(), "ctx");
  // Three file links are listed, at 0, 1 and 5, so the members start at 3 and position 5 occurs
  // twice. The link to missing.md is listed even without a file. Folder inner lies within one, and
  // One/ is the same folder again, yet b.md and a.md appear once each. The stored legacy row is
  // not listed; c.md comes from its folder.
  EXPECT_THAT(names_and_positions(one_step),
              ElementsAre("name:0", "name:1", "name:5", "a.md:3", "b.md:4", "c.md:5"));
  const std::vector<ContextDocument> two_steps =
      list_planned_documents(plan_context_documents(db(), "ctx"));
  ASSERT_EQ(two_steps.size(), one_step.size());
  for (std::size_t i = 0; i < one_step.size(); ++i) {
    // The casts limit the comparison to the ContextDocumentRow part of each document.
    EXPECT_EQ(static_cast<const ContextDocumentRow&>(two_steps[i]),
              static_cast<const ContextDocumentRow&>(one_step[i]))
        << i;
  }
}

// Linking a file ----------------------------------------------------------------------------------

using LinkFileTest = LinkTest;

TEST_F(LinkFileTest, StoresTheNotebookFormAndAnswersTheAbsolutePath) {
  touch(notebook_ / "docs" / "plan.md");
  touch(fs::path(project_) / "src" / "main.cpp");
  touch(outside_ / "far.md");
  fs::create_directories(notebook_ / "folder");
  // The cases show that only a final separator is removed: folder/ is stored as folder, while
  // folder/. and folder/.. keep their dots. The name of folder/. is still folder, but folder/..
  // has none, so it is empty.
  const struct {
    std::string given;
    std::string stored;
    std::string answered;
    std::string file_name;
  } cases[] = {
      {at("docs/plan.md"), "docs/plan.md", at("docs/plan.md"), "plan.md"},
      {(outside_ / "far.md").string(), (outside_ / "far.md").string(),
       (outside_ / "far.md").string(), "far.md"},
      // Inside the project but outside the notebook folder: kept whole, so it reads back as
      // the same file.
      {project_ + "/src/main.cpp", project_ + "/src/main.cpp", project_ + "/src/main.cpp",
       "main.cpp"},
      // A folder is accepted as a file link; its name is its last component.
      {at("folder") + "/", "folder", at("folder"), "folder"},
      {at("folder") + "/.", "folder/.", at("folder/."), "folder"},
      {at("folder") + "/..", "folder/..", at("folder/.."), ""},
  };
  const std::int64_t before = time::now_unix_seconds();
  int position = 0;
  for (const auto& c : cases) {
    const ContextDocument answer = link_file_to_context(db(), "ctx", c.given);
    EXPECT_EQ(answer.context_id, "ctx") << c.given;
    EXPECT_EQ(answer.file_path, c.answered) << c.given;
    EXPECT_EQ(answer.file_name, c.file_name) << c.given;
    EXPECT_EQ(answer.link_type, "file");
    EXPECT_EQ(answer.source_path, std::nullopt);
    EXPECT_EQ(answer.relative_folder, "");
    // The context starts without links, so the six cases take the positions 0 to 5 in turn.
    EXPECT_EQ(answer.order_index, position++) << c.given;
    EXPECT_GE(answer.created_at, before);
    EXPECT_EQ(answer.created_at, answer.updated_at);
    EXPECT_FALSE(answer.issue);
    // Joining NULL with || would make the whole text NULL, so IFNULL puts a word in its place. The
    // text ends in a bar because relative_folder is empty.
    EXPECT_EQ(scalar(db(),
                     "SELECT file_path || '|' || file_name || '|' || "
                     "IFNULL(source_path, 'NULL') || '|' || relative_folder FROM "
                     "session_context_documents WHERE id = '" +
                         answer.id + "'"),
              c.stored + "|" + c.file_name + "|NULL|")
        << c.given;
  }
}

TEST_F(LinkFileTest, LinkingAgainAnswersTheStoredRowWhateverItsType) {
  touch(notebook_ / "a.md");
  touch(notebook_ / "b.md");
  const ContextDocument first = link_file_to_context(db(), "ctx", at("a.md"));
  // The second call finds the row by its stored text and answers it with the same id, position and
  // times, so linking twice is harmless.
  const ContextDocument again = link_file_to_context(db(), "ctx", at("a.md"));
  EXPECT_EQ(static_cast<const ContextDocumentRow&>(again),
            static_cast<const ContextDocumentRow&>(first));
  // Another spelling of the stored text is another link.
  touch(notebook_ / "A.md");
  // The look-up compares the stored text exactly, unlike the listing, which ignores letter case
  // when it holds links against folders.
  EXPECT_NE(link_file_to_context(db(), "ctx", at("A.md")).id, first.id);

  add_document("legacy", "b.md", 7, "folder_member");
  // A row of another type with the same path is answered as it stands, and no file link is added
  // beside it. The count of 3 covers a.md, A.md and this row.
  EXPECT_EQ(link_file_to_context(db(), "ctx", at("b.md")).id, "legacy");
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM session_context_documents"), "3");
}

TEST_F(LinkFileTest, ANewLinkGoesAfterTheLargestFilePositionGapsKept) {
  for (const char* name : {"a.md", "b.md", "c.md", "d.md", "e.md"}) touch(notebook_ / name);
  const auto link = [&](const char* name) {
    return link_file_to_context(db(), "ctx", at(name)).order_index;
  };
  EXPECT_EQ(link("a.md"), 0);
  EXPECT_EQ(link("b.md"), 1);
  // This link takes position 2 and is then removed, which leaves 1 as the largest, so d.md gets 2
  // again.
  const std::string c = link_file_to_context(db(), "ctx", at("c.md")).id;
  unlink_file_from_context(db(), "ctx", c);
  EXPECT_EQ(link("d.md"), 2);
  const std::string a = scalar(db(),
                               "SELECT id FROM session_context_documents WHERE "
                               "file_path = 'a.md'");
  // Removing a.md from position 0 leaves a gap that is not filled: the largest position is 2, so
  // the next link gets 3.
  unlink_file_from_context(db(), "ctx", a);
  EXPECT_EQ(link("e.md"), 3);

  // Legacy rows and other contexts' links do not take positions.
  add_document("legacy", "zz.md", 50, "folder_member");
  add_document("theirs", "yy.md", 60, "file", "other");
  touch(notebook_ / "f.md");
  EXPECT_EQ(link("f.md"), 4);
  // Positions are counted for each context by itself: the largest in other is 60, so this link
  // gets 61, while the same file got 4 in ctx.
  EXPECT_EQ(link_file_to_context(db(), "other", at("f.md")).order_index, 61);
}

TEST_F(LinkFileTest, RefusalsWriteNothing) {
  touch(notebook_ / "kept.md");
  // The file has to exist while it is linked and is removed afterwards; this makes a link whose
  // file is gone.
  link_file_to_context(db(), "ctx", at("kept.md"));
  fs::remove(notebook_ / "kept.md");
  add_orphan_context();
  touch(notebook_ / "new.md");
  const Rows before = everything();
  // The length of 2 is needed because a plain C string would end at the NUL byte and add nothing.
  const std::string with_nul = at("new.md") + std::string("\0x", 2);
  const struct {
    std::string context;
    std::string path;
    std::string error;
  } cases[] = {
      {"nope", at("new.md"), "RecordNotFound Error: Context not found: nope"},
      {"orphan", at("new.md"), "Custom Error: Notebook not found: ghost"},
      {"ctx", at("missing.md"), "Custom Error: File does not exist: " + at("missing.md")},
      // Already linked, but gone from the disk: the disk is asked first.
      {"ctx", at("kept.md"), "Custom Error: File does not exist: " + at("kept.md")},
      // Checked as given, not against the notebook folder.
      {"ctx", "new.md", "Custom Error: File does not exist: new.md"},
      // The text shown stops at the NUL byte; the file before it exists but is not linked.
      {"ctx", with_nul, "Custom Error: File does not exist: " + at("new.md")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text([&] { link_file_to_context(db(), c.context, c.path); }), c.error)
        << c.path;
  }
  EXPECT_EQ(everything(), before);
}

TEST_F(LinkFileTest, APositionPastTheIntegerRangeFailsAndStoresNothing) {
  // One more than this largest 32-bit value would be 2147483648, which no longer fits the
  // position, so the link has to fail rather than wrap round to a negative place.
  add_document("last", "last.md", std::numeric_limits<std::int32_t>::max());
  touch(notebook_ / "next.md");
  const Rows before = everything();
  EXPECT_THAT(error_text([&] { link_file_to_context(db(), "ctx", at("next.md")); }),
              ::testing::HasSubstr("order_index"));
  EXPECT_EQ(everything(), before);
}

TEST_F(LinkFileTest, TheLookUpAndTheInsertShareOneTransaction) {
  touch(notebook_ / "a.md");
  std::vector<std::string> statements;
  // SQLite calls this for each statement as it begins to run. A lambda can serve as the C callback
  // only without captures, so the list is handed over through the context pointer.
  sqlite3_trace_v2(
      db().handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* out, void*, void* sql) {
        static_cast<std::vector<std::string>*>(out)->push_back(static_cast<const char*>(sql));
        return 0;
      },
      &statements);
  link_file_to_context(db(), "ctx", at("a.md"));
  // Tracing has to stop here, because the connection outlives the local list that the callback
  // writes to.
  sqlite3_trace_v2(db().handle(), 0, nullptr, nullptr);

  // Gives the index of the first statement holding the text, or the size of the list when there is
  // none. For that reason the commit is checked against the size first; whatever lies before it
  // was then surely found.
  const auto position = [&](std::string_view part) {
    return std::find_if(statements.begin(), statements.end(),
                        [&](const std::string& s) { return s.find(part) != std::string::npos; }) -
           statements.begin();
  };
  const auto begin = position("BEGIN IMMEDIATE");
  const auto commit = position("COMMIT");
  ASSERT_LT(commit, static_cast<long>(statements.size()));
  // BEGIN IMMEDIATE takes the write lock before the look-up, so no other connection can add the
  // same path or position between the reads and the insert.
  EXPECT_LT(begin, position("\"file_path\" = ?"));
  EXPECT_LT(position("MAX(order_index)"), commit);
  EXPECT_LT(position("INSERT INTO session_context_documents"), commit);
}

// Reordering --------------------------------------------------------------------------------------

using ReorderDocumentsTest = LinkTest;

TEST_F(ReorderDocumentsTest, WritesPositionsInListOrderAndLeavesTheRest) {
  add_document("a", "a.md", 0);
  add_document("b", "b.md", 1);
  add_document("c", "c.md", 2);
  add_document("unnamed", "u.md", 7);
  const std::int64_t before = time::now_unix_seconds();
  // An id given twice is written twice and the last place counts: c gets 0 and then 3, with a at 1
  // and b at 2. The row unnamed is not in the list and keeps its 7.
  reorder_context_documents(db(), "ctx", {"c", "a", "b", "c"});
  EXPECT_EQ(query(db(), "SELECT id, order_index FROM session_context_documents ORDER BY id"),
            (Rows{"a|1", "b|2", "c|3", "unnamed|7"}));
  // One distinct time for three rows: the call stamps all it writes with the same moment.
  EXPECT_EQ(scalar(db(),
                   "SELECT COUNT(DISTINCT updated_at) FROM session_context_documents"
                   " WHERE id IN ('a', 'b', 'c')"),
            "1");
  EXPECT_GE(std::stoll(scalar(db(),
                              "SELECT updated_at FROM session_context_documents "
                              "WHERE id = 'a'")),
            before);
  EXPECT_EQ(scalar(db(), "SELECT updated_at FROM session_context_documents WHERE id = 'unnamed'"),
            "6");

  const Rows kept = everything();
  reorder_context_documents(db(), "ctx", {});
  // With an empty list there is nothing to check, so even an unknown context gives no error.
  reorder_context_documents(db(), "no-such-context", {});
  EXPECT_EQ(everything(), kept);
}

TEST_F(ReorderDocumentsTest, AFailureStopsTheLoopAndKeepsWhatWasWritten) {
  add_document("a", "a.md", 0);
  add_document("b", "b.md", 1);
  add_document("theirs", "t.md", 0, "file", "other");
  add_document("legacy", "l.md", 5, "folder_member");
  const std::string virtual_id = "virtual-folder-member::ctx::/x::/x/a.md";
  const struct {
    std::vector<std::string> ids;
    std::string error;
  } cases[] = {
      {{"b", "missing", "a"}, "RecordNotFound Error: Document not found: missing"},
      {{"b", virtual_id}, "RecordNotFound Error: Document not found: " + virtual_id},
      {{"b", "theirs"}, "Custom Error: Document does not belong to this map"},
      {{"b", "legacy"}, "Custom Error: Only explicit file links can be reordered"},
  };
  for (const auto& c : cases) {
    // Puts both rows back to 9, so each case starts alike and a 0 at b can only come from the call
    // under test.
    db().execute("UPDATE session_context_documents SET order_index = 9 WHERE id IN ('a', 'b')");
    EXPECT_EQ(error_text([&] { reorder_context_documents(db(), "ctx", c.ids); }), c.error);
    // The first id, b, was written before the second failed, and that write stays. In the first
    // case a comes after the failing id and is not reached, so it still has 9.
    EXPECT_EQ(query(db(), "SELECT id, order_index FROM session_context_documents ORDER BY id"),
              (Rows{"a|9", "b|0", "legacy|5", "theirs|0"}))
        << c.error;
  }
  // The context itself is not looked up; the call fails when the document turns out to belong to
  // another one.
  EXPECT_EQ(error_text([&] { reorder_context_documents(db(), "no-such-context", {"a"}); }),
            "Custom Error: Document does not belong to this map");
  EXPECT_FALSE(db().in_transaction());
}

// Unlinking -------------------------------------------------------------------------------------

using UnlinkTest = LinkTest;

TEST_F(UnlinkTest, UnlinkingAFileRemovesThatRowAndLeavesAGap) {
  add_document("a", "a.md", 0);
  add_document("b", "b.md", 1);
  add_document("c", "c.md", 2);
  const std::string context_before =
      scalar(db(), "SELECT updated_at FROM session_contexts WHERE id = 'ctx'");
  unlink_file_from_context(db(), "ctx", "b");
  // The row c keeps its 2; later links are not moved up to fill the hole.
  EXPECT_EQ(query(db(), "SELECT id, order_index FROM session_context_documents ORDER BY id"),
            (Rows{"a|0", "c|2"}));
  EXPECT_EQ(scalar(db(), "SELECT updated_at FROM session_contexts WHERE id = 'ctx'"),
            context_before);
}

TEST_F(UnlinkTest, FileRefusalsDeleteNothing) {
  add_document("theirs", "t.md", 0, "file", "other");
  add_document("legacy", "l.md", 0, "folder_member");
  const std::string virtual_id = "virtual-folder-member::ctx::/x::/x/a.md";
  const Rows before = everything();
  // Each row breaks one rule only: theirs is a proper file link of another context, and legacy
  // belongs to ctx but has the wrong type. A member's id has no row, so it reads as not found.
  const struct {
    std::string id;
    std::string error;
  } cases[] = {
      {"missing", "RecordNotFound Error: Document not found: missing"},
      {virtual_id, "RecordNotFound Error: Document not found: " + virtual_id},
      {"theirs", "Custom Error: Document does not belong to this map"},
      {"legacy", "Custom Error: Only explicit file links can be unlinked directly"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text([&] { unlink_file_from_context(db(), "ctx", c.id); }), c.error);
  }
  EXPECT_EQ(everything(), before);
  EXPECT_FALSE(db().in_transaction());
}

TEST_F(UnlinkTest, AFolderIsFoundByItsStoredFormInAnySpellingOfSeparators) {
  // The given path is brought to its stored form before the look-up, so absolute paths,
  // backslashes, a last separator and a leading .tamsork/ lead to the same row. A folder outside
  // the notebook is matched by its whole path.
  const struct {
    std::string stored;
    std::string given;
  } cases[] = {
      {"docs/deep", at("docs/deep")},
      {"docs/deep", at("docs/deep") + "/"},
      {"docs/deep", "docs\\deep\\"},
      {"docs/deep", ".tamsork/docs/deep"},
      {".", notebook_.string()},
      {(outside_ / "far").string(), (outside_ / "far").string() + "/"},
  };
  for (const auto& c : cases) {
    add_folder("f", c.stored, 1);
    // The same folder linked by the other context shows that the unlinking stays within ctx.
    add_folder("theirs", c.stored, 1, "other");
    unlink_folder_from_context(db(), "ctx", c.given);
    EXPECT_EQ(folders(), (Rows{"other|" + c.stored})) << c.given;
    // Both ids are used again in the next case, so the table has to be empty.
    db().execute("DELETE FROM session_context_linked_folders");
  }
}

TEST_F(UnlinkTest, AFolderTakesItsLegacyMembersButNotFileLinksOrOtherSpellings) {
  add_folder("docs", "docs", 1);
  add_folder("upper", "Docs", 2);
  add_document("inside", "docs/a.md", 0);
  add_document("member", "docs/b.md", 0, "folder_member", "ctx", "docs");
  add_document("member-elsewhere", "misc/c.md", 0, "folder_member", "ctx", "misc");
  add_document("member-theirs", "docs/b.md", 0, "folder_member", "other", "docs");

  // The stored text has to match exactly, so the link Docs stays. Old member rows go when they
  // belong to this context and name docs as their source; the file link docs/a.md stays, although
  // its file lies in that folder.
  unlink_folder_from_context(db(), "ctx", at("docs"));
  EXPECT_EQ(folders(), (Rows{"ctx|Docs"}));
  EXPECT_EQ(query(db(), "SELECT id FROM session_context_documents ORDER BY id"),
            (Rows{"inside", "member-elsewhere", "member-theirs"}));

  // Not linked (any more): no error, nothing changes.
  const Rows before = everything();
  unlink_folder_from_context(db(), "ctx", at("docs"));
  unlink_folder_from_context(db(), "ctx", "never-linked");
  EXPECT_EQ(everything(), before);
}

TEST_F(UnlinkTest, AFolderUnlinkIsAllOrNothingAndNeedsTheContextAndNotebook) {
  add_folder("docs", "docs", 1);
  add_document("member", "docs/b.md", 0, "folder_member", "ctx", "docs");
  // RAISE(ABORT) undoes the failing statement but leaves a surrounding transaction open. The last
  // two checks of this test therefore need the operation to close its own transaction, with the
  // member row still in place.
  db().execute(
      "CREATE TRIGGER refuse BEFORE DELETE ON session_context_linked_folders "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  add_orphan_context();
  const Rows before = everything();
  EXPECT_EQ(error_text([&] { unlink_folder_from_context(db(), "ctx", "docs"); }),
            "Execution Error: refused");
  EXPECT_EQ(error_text([&] { unlink_folder_from_context(db(), "nope", "docs"); }),
            "RecordNotFound Error: Context not found: nope");
  EXPECT_EQ(error_text([&] { unlink_folder_from_context(db(), "orphan", "docs"); }),
            "Custom Error: Notebook not found: ghost");
  EXPECT_EQ(everything(), before);
  EXPECT_FALSE(db().in_transaction());
}

// Refreshing ------------------------------------------------------------------------------------

using RefreshFolderTest = LinkTest;

TEST_F(RefreshFolderTest, ListsTheFolderDatedByItsLinkAndWritesNothing) {
  touch(notebook_ / "docs" / "b.md");
  touch(notebook_ / "docs" / "sub" / "a.md");
  add_folder("docs", "docs", 77);
  const Rows before = everything();
  LogCapture logs;

  // The three spellings resolve to one folder and find the link dated 77. Listing alone numbers
  // the members from 0, since no file links come before them.
  for (const std::string& given : {at("docs"), std::string("docs\\"), at("docs") + "/"}) {
    const std::vector<ContextDocument> listed = refresh_context_folder_links(db(), "ctx", given);
    std::vector<std::string> lines;
    for (const ContextDocument& d : listed) {
      EXPECT_EQ(d.source_path, at("docs"));
      EXPECT_EQ(d.link_type, "folder_member");
      EXPECT_EQ(d.created_at, 77);
      EXPECT_EQ(d.updated_at, 77);
      lines.push_back(d.relative_folder + "|" + d.file_name + "|" + std::to_string(d.order_index));
    }
    EXPECT_THAT(lines, ElementsAre("|b.md|0", "sub|a.md|1")) << given;
  }
  // The message names the resolved absolute path rather than the text given, so the three calls
  // log the same line.
  EXPECT_EQ(
      logs.messages("tamsork_db::context_operations"),
      std::vector<std::string>(3, "Refreshing map folder links: map=ctx, path=" + at("docs")));

  // Not linked by this context: the same files, dated now.
  const std::int64_t now = time::now_unix_seconds();
  const std::vector<ContextDocument> unlinked = refresh_context_folder_links(db(), "other", "docs");
  ASSERT_EQ(unlinked.size(), 2u);
  EXPECT_GE(unlinked[0].created_at, now);
  EXPECT_EQ(everything(), before);
}

TEST_F(RefreshFolderTest, AMissingFolderGivesNothingWithAWarning) {
  touch(notebook_ / "file.md");
  LogCapture logs;
  // A file in place of a folder counts as a missing folder, and so does a path with a NUL byte in
  // it. None of them is an error; the list is just empty.
  for (const std::string& given :
       {std::string("gone"), std::string("file.md"), at("docs") + std::string("\0x", 2)}) {
    EXPECT_THAT(refresh_context_folder_links(db(), "ctx", given), IsEmpty()) << given;
  }
  const std::vector<std::string> messages = logs.messages("tamsork_db::context_operations");
  // Each of the three calls logs its start and then the warning, so the warnings are at the odd
  // places 1, 3 and 5.
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0], "Refreshing map folder links: map=ctx, path=" + at("gone"));
  EXPECT_EQ(messages[1], "Context folder not found: " + at("gone"));
  EXPECT_EQ(messages[3], "Context folder not found: " + at("file.md"));
}

TEST_F(RefreshFolderTest, TheNotebookFolderItselfAndUnknownRows) {
  touch(notebook_ / "top.md");
  touch(notebook_ / "in" / "deep.md");
  for (const char* given : {"", "."}) {
    // The file in/deep.md comes before top.md, just as docs/b.md came before docs/sub/a.md above:
    // the order follows the path, not the depth.
    EXPECT_THAT(names_and_positions(refresh_context_folder_links(db(), "ctx", given)),
                ElementsAre("deep.md:0", "top.md:1"))
        << given;
  }
  add_orphan_context();
  EXPECT_EQ(error_text([&] { refresh_context_folder_links(db(), "nope", ""); }),
            "RecordNotFound Error: Context not found: nope");
  EXPECT_EQ(error_text([&] { refresh_context_folder_links(db(), "orphan", ""); }),
            "Custom Error: Notebook not found: ghost");
}

// Path claims -----------------------------------------------------------------------------------

using PathClaimsTest = LinkTest;

// Writes a claim as kind, context id, name, status and path. The paths are the stored texts and
// are not made absolute.
std::vector<std::string> claim_lines(const std::vector<ContextPathClaim>& claims) {
  std::vector<std::string> out;
  for (const ContextPathClaim& c : claims) {
    out.push_back(c.path_kind + " " + c.context_id + " " + c.context_name + " " + c.context_status +
                  " " + c.path);
  }
  return out;
}

TEST_F(PathClaimsTest, EveryStoredLinkOfEveryStatusFilesFirst) {
  ws_.add_context("done", "nb", "archived");
  ws_.add_notebook("nb2");
  ws_.add_context("foreign", "nb2");
  add_document("d1", "docs/plan.md", 0);
  add_document("d2", "docs/plan.md", 0, "file", "other");
  add_document("d3", "docs/plan.md", 0, "file", "done");
  add_document("legacy", "docs/old.md", 0, "folder_member", "ctx", "docs");
  add_document("theirs", "x.md", 0, "file", "foreign");
  add_folder("f1", "docs", 1);
  add_folder("f2", "/abs/folder", 1, "done");
  add_folder("f3", "y", 1, "foreign");

  // Archived contexts count as well, and old member rows are claims of kind file. The foreign
  // context belongs to another notebook, so its file and its folder are left out, which gives four
  // file claims and two folder claims.
  const std::vector<ContextPathClaim> claims = get_project_context_path_claims(db(), "nb");
  const std::vector<std::string> lines = claim_lines(claims);
  // The checks below cut the list after four entries, so a shorter list must end the test here.
  ASSERT_EQ(lines.size(), 6u);
  // Files come before folders, but the order within each kind is not fixed, so both parts are
  // compared without regard to order.
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              UnorderedElementsAre(
                  "file ctx ctx active docs/plan.md", "file other other active docs/plan.md",
                  "file done done archived docs/plan.md", "file ctx ctx active docs/old.md"));
  EXPECT_THAT(
      std::vector<std::string>(lines.begin() + 4, lines.end()),
      UnorderedElementsAre("folder ctx ctx active docs", "folder done done archived /abs/folder"));

  // Which file claim comes first is open, so the expected text takes its values from the claim
  // itself. What is fixed is the set of keys, their order and the kind.
  EXPECT_EQ(serialize_context_path_claim(claims.front()).dump(),
            R"({"contextId":")" + claims.front().context_id + R"(","contextName":")" +
                claims.front().context_name + R"(","contextStatus":")" +
                claims.front().context_status + R"(","path":")" + claims.front().path +
                R"(","pathKind":"file"})");
}

TEST_F(PathClaimsTest, WithoutContextsNoLinkTableIsRead) {
  ws_.add_notebook("empty");
  for (const char* notebook : {"empty", "unknown"}) {
    StatementCounter counter(db());
    EXPECT_THAT(get_project_context_path_claims(db(), notebook), IsEmpty());
    // The one statement reads the contexts. It also serves an unknown notebook, which gives an
    // empty answer here, whereas the path impact below fails for it.
    EXPECT_EQ(counter.count(), 1) << notebook;
  }
  StatementCounter counter(db());
  get_project_context_path_claims(db(), "nb");
  // One statement for the contexts and one for each of the two link tables.
  EXPECT_EQ(counter.count(), 3);
}

TEST_F(PathClaimsTest, IdListsPastTheVariableLimitAreSplit) {
  for (int i = 0; i < 7; ++i) {
    const std::string id = "c" + std::to_string(i);
    ws_.add_context(id, "nb");
    add_document(id + "-d", id + ".md", 0, "file", id);
    add_folder(id + "-f", id, 1, id);
  }
  // Set after the rows are in, because the inserts above bind more than three values each. With
  // the two contexts of the fixture there are nine ids, too many for one statement under this
  // limit.
  sqlite3_limit(db().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 3);
  const std::vector<ContextPathClaim> claims = get_project_context_path_claims(db(), "nb");
  ASSERT_EQ(claims.size(), 14u);
  // All file claims still come before all folder claims, so the pieces of the id list must not
  // show in the order of the answer.
  for (std::size_t i = 0; i < claims.size(); ++i) {
    EXPECT_EQ(claims[i].path_kind, i < 7 ? "file" : "folder") << i;
  }
}

// Path impact -----------------------------------------------------------------------------------

using PathImpactTest = LinkTest;

// Writes an impact as the context's name followed by the numbers of file links, folder links and
// last open paths that match.
std::vector<std::string> impact_lines(const std::vector<ContextPathImpact>& impacts) {
  std::vector<std::string> out;
  for (const ContextPathImpact& i : impacts) {
    out.push_back(i.context_name + " " + std::to_string(i.explicit_file_count) + " " +
                  std::to_string(i.linked_folder_count) + " " +
                  std::to_string(i.last_open_doc_count));
  }
  return out;
}

class PathImpactCasesTest : public LinkTest {
 protected:
  PathImpactCasesTest() {
    // Named so that byte order differs from case-blind order.
    rename("ctx", "beta");
    rename("other", "Beta");
    ws_.add_context("alpha", "nb", "completed");
    ws_.add_context("quiet", "nb");
    ws_.add_notebook("nb2");
    ws_.add_context("foreign", "nb2");

    add_document("b1", "docs/plan.md", 0, "file", "ctx");
    // For the folder docs this context should count b1 and b2 as files and bf1 and bf2 as folders,
    // giving "beta 2 2 0". The paths docs2/a.md and doc are neighbours that must not match, and
    // the old member row is not counted although its path lies in docs.
    add_document("b2", "docs/sub/b.md", 1, "file", "ctx");
    add_document("b3", "docs2/a.md", 2, "file", "ctx");
    add_document("b4", "doc", 3, "file", "ctx");
    add_document("b5", "./dot.md", 4, "file", "ctx");
    add_document("legacy", "docs/legacy.md", 5, "folder_member", "ctx", "docs");
    add_document("B1", "Docs/Plan.md", 0, "file", "other");
    add_document("a1", "docs", 0, "file", "alpha");
    add_document("q1", "elsewhere.md", 0, "file", "quiet");
    add_document("f1", "docs/plan.md", 0, "file", "foreign");
    add_folder("bf1", "docs", 1, "ctx");
    add_folder("bf2", "docs/sub", 2, "ctx");
    add_folder("Bf1", "docs2", 1, "other");
    // This link covers the whole notebook but does not lie within docs, so it counts only when the
    // notebook folder itself is asked about.
    add_folder("af1", ".", 1, "alpha");
    db().execute(
        "UPDATE session_contexts SET last_open_doc_path = 'docs/plan.md' WHERE id = 'alpha'");
    db().execute(
        "UPDATE session_contexts SET last_open_doc_path = 'elsewhere.md' WHERE id = 'quiet'");
  }
  void rename(const std::string& id, const std::string& name) {
    db().prepare("UPDATE session_contexts SET name = ? WHERE id = ?").bind_all(name, id).run();
  }
};

// Upper-case letters have smaller byte values than lower-case ones, so Beta comes before alpha and
// beta. Contexts with nothing to count are left out, which is why quiet appears in the last case
// alone.
TEST_F(PathImpactCasesTest, CountsMatchesPerContextSortedByNameBytes) {
  // Folder mode needs the exact word folder: "Folder" and an empty kind both act as file mode. The
  // path docs with an empty kind therefore finds only alpha's file link of that name, and not
  // beta's folder link.
  const struct {
    std::string path;
    std::string kind;
    std::vector<std::string> lines;
  } cases[] = {
      // File mode: one key, whatever the case or spelling; folders are not read.
      {"Docs/Plan.md", "file", {"Beta 1 0 0", "alpha 0 0 1", "beta 1 0 0"}},
      {at("docs/plan.md"), "file", {"Beta 1 0 0", "alpha 0 0 1", "beta 1 0 0"}},
      {".tamsork/docs/plan.md", "Folder", {"Beta 1 0 0", "alpha 0 0 1", "beta 1 0 0"}},
      {"docs", "", {"alpha 1 0 0"}},
      {"nothing.md", "file", {}},
      // Folder mode: the folder itself and everything below, not a sibling sharing a prefix.
      {"docs", "folder", {"Beta 1 0 0", "alpha 1 0 1", "beta 2 2 0"}},
      {at("docs") + "/", "folder", {"Beta 1 0 0", "alpha 1 0 1", "beta 2 2 0"}},
      {"docs/sub", "folder", {"beta 1 1 0"}},
      // The notebook folder is the text ".": only "." and "./…" lie within it.
      {notebook_.string(), "folder", {"alpha 0 1 0", "beta 1 0 0"}},
      {"elsewhere.md", "file", {"quiet 1 0 1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(impact_lines(get_context_path_impact(db(), "nb", c.path, c.kind)), c.lines)
        << c.path << " as " << c.kind;
  }
}

TEST_F(PathImpactCasesTest, AtMostFourStatementsAndIdsAreSplitPastTheLimit) {
  {
    StatementCounter counter(db());
    get_context_path_impact(db(), "nb", "docs", "folder");
    // The notebook, its contexts, the file links and the folder links take one statement each.
    EXPECT_EQ(counter.count(), 4);
  }
  {
    StatementCounter counter(db());
    get_context_path_impact(db(), "nb", "docs", "file");
    // File mode does not read the folder links, which saves one statement.
    EXPECT_EQ(counter.count(), 3);
  }
  // The notebook has four contexts, so two variables for each statement force the id lists apart.
  // The counts must be the same as in the unsplit run above.
  sqlite3_limit(db().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 2);
  EXPECT_EQ(impact_lines(get_context_path_impact(db(), "nb", "docs", "folder")),
            (std::vector<std::string>{"Beta 1 0 0", "alpha 1 0 1", "beta 2 2 0"}));
}

TEST_F(PathImpactTest, UnknownNotebookFailsAndNoContextsReadNoLinks) {
  EXPECT_EQ(error_text([&] { get_context_path_impact(db(), "nope", "a.md", "file"); }),
            "Custom Error: Notebook not found: nope");
  ws_.add_notebook("empty");
  StatementCounter counter(db());
  EXPECT_THAT(get_context_path_impact(db(), "empty", "a.md", "folder"), IsEmpty());
  // The notebook and its contexts are read; with no contexts there is no reason to ask for links.
  EXPECT_EQ(counter.count(), 2);
}

TEST_F(PathImpactTest, SerialisedWithTheFiveKeysInOrder) {
  // The three counts differ from each other, so a count written under the wrong key would show in
  // the text.
  const ContextPathImpact impact{"c1", "Name", 2, 0, 1};
  EXPECT_EQ(serialize_context_path_impact(impact).dump(),
            R"({"contextId":"c1","contextName":"Name","explicitFileCount":2,)"
            R"("linkedFolderCount":0,"lastOpenDocCount":1})");
}

}  // namespace
}  // namespace tamsork_db
