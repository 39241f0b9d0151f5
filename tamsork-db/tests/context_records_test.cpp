// How a context is assembled for the user interface: note types, list memberships and the
// linked paths built from folder and file links.

#include "tamsork_db/context_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamsork_db/note_types.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

// Blanks are trimmed and ASCII case folded before old names are mapped, so " Insight " becomes
// "insight" and then "memory", and "OBJECTIVE" becomes "idea". Matching is on the whole word: the
// plural "ideas" is unknown and falls back to "note", as do a missing, an empty and a blank type.
TEST(NoteTypesTest, CanonicalFormsFoldAsciiCaseAndOldNames) {
  const struct {
    std::optional<std::string> given;
    std::string canonical;
  } cases[] = {
      {std::nullopt, "note"},   {" Insight ", "memory"},  {"OBJECTIVE", "idea"}, {"Flag", "flag"},
      {"decision", "decision"}, {"question", "question"}, {"ideas", "note"},     {"", "note"},
      {"  ", "note"},           {"\u00a0idea", "idea"},  // a no-break space is trimmed like any
                                                         // Unicode blank
      {"\u00c4rger", "note"},                            // only ASCII letters fold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_note_type(c.given), c.canonical) << c.given.value_or("<none>");
  }
}

// Notebook "p1" holds two contexts, so rows planted in "c2" show whether a read of "c1" stays
// within its own context.
class ContextRecordsTest : public ::testing::Test {
 protected:
  ContextRecordsTest() {
    folder_ = ws_.add_notebook("p1");
    ws_.add_context("c1", "p1");
    ws_.add_context("c2", "p1");
  }

  Connection& db() { return ws_.db(); }
  // Plain joining with no normalising: in_notebook("docs") is the notebook's folder followed by
  // "/.tamsork/docs", the exact text a resolved link has to equal.
  std::string in_notebook(const std::string& relative) const {
    return folder_ + "/.tamsork/" + relative;
  }

  testing::WorkspaceDb ws_;
  std::string folder_;
};

// The time of the membership row decides, not the list's own time or the insertion order:
// "two-lists" joined "late" at 20 and "early" at 10, so it reports "early" although the "late" row
// is inserted first.
TEST_F(ContextRecordsTest, NotesCarryTheEarliestMembershipOfTheirOwnContext) {
  db().execute(
      "INSERT INTO session_context_notes (id, context_id, title, note_type, order_index,"
      " created_at, updated_at) VALUES"
      " ('two-lists', 'c1', 'a', 'insight', 1, 1, 1), ('loose', 'c1', 'b', 'Objective', NULL, 1, "
      "1),"
      " ('foreign', 'c1', 'c', 'odd', 0, 1, 1);"
      "INSERT INTO session_context_note_lists (id, context_id, title, created_at, updated_at)"
      " VALUES ('late', 'c1', 'L', 1, 1), ('early', 'c1', 'E', 1, 1), ('other', 'c2', 'O', 1, 1);"
      "INSERT INTO session_context_list_notes (list_id, note_id, created_at) VALUES"
      " ('late', 'two-lists', 20), ('early', 'two-lists', 10), ('other', 'foreign', 1);");

  const std::vector<ContextNote> notes = list_context_notes(db(), "c1");
  // Fatal on purpose, since the lines below index three elements.
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].id, "loose");  // NULL index first
  EXPECT_EQ(notes[0].note_type, "idea");
  EXPECT_EQ(notes[0].list_id, std::nullopt);
  EXPECT_EQ(notes[1].id, "foreign");
  // The stored type "odd" is unknown, so the read turns it into "note"; types are made canonical
  // on reading and not just on writing.
  EXPECT_EQ(notes[1].note_type, "note");
  EXPECT_EQ(notes[1].list_id, std::nullopt);  // a list of another context does not count
  EXPECT_EQ(notes[2].id, "two-lists");
  EXPECT_EQ(notes[2].note_type, "memory");
  EXPECT_EQ(notes[2].list_id, "early");

  // Read for several contexts at once, each context gets what its own read gives.
  const auto both = context_note_list_memberships_of(db(), {"c1", "c2", "none"});
  // at() throws for an absent key, so these lines also demand an entry for both contexts, while
  // the unknown id "none" must get no entry at all, not an empty one.
  EXPECT_EQ(both.at("c1"), context_note_list_memberships(db(), "c1"));
  EXPECT_EQ(both.at("c2"), context_note_list_memberships(db(), "c2"));
  EXPECT_FALSE(both.contains("none"));
  EXPECT_EQ(both.at("c1").at("two-lists"), "early");
}

TEST_F(ContextRecordsTest, AnUnreadableMembershipIsACustomError) {
  // The note id is a blob, which SQLite stores unchanged even in a text column, so reading it as
  // text fails. No note has that id, hence foreign keys are switched off before the insert.
  db().execute(
      "PRAGMA foreign_keys = OFF;"
      "INSERT INTO session_context_note_lists (id, context_id, title, created_at, updated_at)"
      " VALUES ('L', 'c1', 'L', 1, 1);"
      "INSERT INTO session_context_list_notes (list_id, note_id, created_at)"
      " VALUES ('L', X'6869', 1);");
  const auto error = testing::error_of([&] { context_note_list_memberships(db(), "c1"); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind(), ErrorKind::custom);
  // rfind with position 0 tests for a prefix; the detail after the colon is left open.
  EXPECT_EQ(std::string(error->message()).rfind("Invalid note list membership note_id: ", 0), 0u)
      << error->message();
}

TEST_F(ContextRecordsTest, LinkedPathsListFoldersOnceThenUncoveredFiles) {
  const std::string docs = in_notebook("docs");
  // "f-abs" is the absolute spelling of "docs" with a trailing slash, so it resolves to the folder
  // "f-rel" already gives. "f-inner" lies inside "docs" but is still listed, because a parent
  // folder hides files, not linked folders.
  db().prepare(
          "INSERT INTO session_context_linked_folders (id, context_id, folder_path, created_at)"
          " VALUES ('f-rel', 'c1', 'docs', 1), ('f-abs', 'c1', ?, 2),"
          " ('f-inner', 'c1', 'docs/inner', 3), ('f-other', 'c2', 'elsewhere', 1)")
      .bind(1, docs + "/")
      .run();
  // "d-covered" drops out because a linked folder contains it, and "d-folder-link" because its
  // link type is not "file". The others are inserted out of order, so their place in the result
  // has to come from order_index: 1, 2, 3.
  db().execute(
      "INSERT INTO session_context_documents (id, context_id, file_path, file_name, link_type,"
      " order_index, created_at, updated_at) VALUES"
      " ('d-covered', 'c1', 'docs/inner/deep.md', 'deep.md', 'file', 0, 1, 1),"
      " ('d-out', 'c1', 'notes/b.md', 'b.md', 'file', 2, 1, 1),"
      " ('d-out-case', 'c1', 'Notes/B.md', 'B.md', 'file', 3, 1, 1),"
      " ('d-first', 'c1', '/abs/a.md', 'a.md', 'file', 1, 1, 1),"
      " ('d-folder-link', 'c1', 'notes/c.md', 'c.md', 'folder', 0, 1, 1);");
  // The absolute form of notes/b.md resolves to the same text and is listed once.
  db().prepare(
          "INSERT INTO session_context_documents (id, context_id, file_path, file_name,"
          " link_type, order_index, created_at, updated_at)"
          " VALUES ('d-dup', 'c1', ?, 'b.md', 'file', 4, 1, 1)")
      .bind(1, in_notebook("notes/b.md"))
      .run();

  const NotebookRef notebook = get_notebook(db(), "p1");
  const auto folders = list_linked_folder_paths(db(), notebook, "c1");
  ASSERT_EQ(folders.size(), 2u);  // the absolute form of docs is the same folder
  // Of the two spellings the earlier row survives, with its own id and its time of 1 instead of 2.
  EXPECT_EQ(folders[0], (ResolvedLinkedFolder{"f-rel", docs, 1}));
  EXPECT_EQ(folders[1].id, "f-inner");

  const auto paths = build_linked_paths(db(), notebook, "c1");
  std::vector<std::string> texts;
  // Type and path go into one text, so a single comparison checks type, path and order together.
  for (const LinkedPath& p : paths) texts.push_back(p.path_type + " " + p.path);
  // Folders come first, then files. Paths are compared with case, so "notes/b.md" and "Notes/B.md"
  // both stay.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "folder " + docs,
                       "folder " + in_notebook("docs/inner"),
                       "file /abs/a.md",
                       "file " + in_notebook("notes/b.md"),
                       "file " + in_notebook("Notes/B.md"),
                   }));
  // An unknown context gives an empty list here, whereas get_context_row throws for one.
  EXPECT_TRUE(build_linked_paths(db(), notebook, "no-such-context").empty());
}

TEST_F(ContextRecordsTest, AssemblyLooksUpTheNotebookAndAMissingContextIsNotFound) {
  SessionContext context = assemble_session_context(db(), get_context_row(db(), "c1"));
  EXPECT_EQ(context.id, "c1");
  EXPECT_TRUE(context.notes.empty());
  EXPECT_TRUE(context.linked_paths.empty());

  const auto missing = testing::error_of([&] { get_context_row(db(), "nope"); });
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->kind(), ErrorKind::record_not_found);
  EXPECT_EQ(missing->message(), "Context not found: nope");

  // The change is made to the row in memory alone; the database stays intact. The failure
  // therefore shows that assembly finds the notebook through the project_id of the row it is
  // handed. Unlike a missing context, a missing notebook is a custom error.
  SessionContextRow orphan = get_context_row(db(), "c1");
  orphan.project_id = "gone";
  EXPECT_EQ(testing::error_text([&] { assemble_session_context(db(), orphan); }),
            "Custom Error: Notebook not found: gone");
}

}  // namespace
}  // namespace tamsork_db
