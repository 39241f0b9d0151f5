/*
 * Checks how the stored rows of one context, together with the files on disk, become a
 * ContextDetails value and its JSON. The fixture pairs a workspace database with real temporary
 * folders. A test stores rows and touches files first, then calls details(), because the findings
 * depend on the state of both at that moment. The context tests cover link findings, nesting of
 * linked folders, ordering, errors and the serialised form. The tests near the end call the folder
 * and document reads behind the details directly, where numbering and symlinks are easier to pin
 * down.
 */
#include "tamsork_db/context_details.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tamsork_db/path_keys.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::TempDir;
using testing::WorkspaceDb;

using tamsork_db::testing::touch;

// One context "ctx" of notebook "nb", whose notebook folder is <temp>/proj/.tamsork, with
// helpers that store its links, notes, lists and tasks as rows.
class ContextDetailsTest : public ::testing::Test {
 protected:
  // The notebook is added before the context because a foreign key ties them; storing a context
  // without its notebook needs enforcement switched off. Both folders are created here, so a test
  // that wants one gone has to remove it.
  ContextDetailsTest() {
    project_ = ws_.add_notebook("nb", (ws_.dir().path() / "proj").string());
    notebook_ = fs::path(project_) / ".tamsork";
    fs::create_directories(notebook_);
    fs::create_directories(outside_);
    ws_.add_context("ctx", "nb");
  }

  Connection& db() { return ws_.db(); }
  // Joins without normalising, so at(".") would end in "/."; tests about the notebook folder
  // itself compare with notebook_.string() instead.
  std::string at(const std::string& relative) const { return (notebook_ / relative).string(); }

  // The stored path goes in exactly as given: a relative one is read against the notebook folder,
  // an absolute one stands for itself. No file is created, so a link is broken unless the test
  // also touches its target.
  void add_document(const std::string& id, const std::string& stored_path,
                    const std::string& file_name, int order_index,
                    const std::string& link_type = "file") {
    db().prepare(
            "INSERT INTO session_context_documents (id, context_id, file_path, file_name, "
            "link_type, order_index, created_at, updated_at) VALUES (?, 'ctx', ?, ?, ?, ?, 5, 6)")
        .bind_all(id, stored_path, file_name, link_type, order_index)
        .run();
  }
  // The creation time is the caller's choice because linked folders are listed by it.
  void add_folder(const std::string& id, const std::string& stored_path, std::int64_t created_at) {
    db().prepare(
            "INSERT INTO session_context_linked_folders (id, context_id, folder_path, created_at) "
            "VALUES (?, 'ctx', ?, ?)")
        .bind_all(id, stored_path, created_at)
        .run();
  }

  // Reads anew on each call, so a test can change rows and ask again.
  ContextDetails details() { return get_context_details(db(), "ctx"); }

  WorkspaceDb ws_;
  std::string project_;
  fs::path notebook_;
  // Initialised from ws_, so it must stay declared after it. It lies beside the project folder,
  // hence outside both the project and the notebook folder.
  fs::path outside_ = ws_.dir().path() / "elsewhere";
};

// The findings of the documents, as "<id> <status> <candidate>" ("-" for none).
std::vector<std::string> findings(const std::vector<ContextDocument>& documents) {
  std::vector<std::string> out;
  for (const ContextDocument& d : documents) {
    // The candidate is appended only when there is one, so a "missing" line that ends after its
    // status also proves that no candidate was offered.
    std::string line = d.id + " " + (d.issue ? d.issue->status : "-");
    if (d.issue && d.issue->candidate_path) line += " " + *d.issue->candidate_path;
    out.push_back(line);
  }
  return out;
}

// A missing context and a missing notebook are told apart by error kind as well as by text.
TEST_F(ContextDetailsTest, MissingRowsFailWithTheirOwnTexts) {
  EXPECT_EQ(testing::error_text([&] { get_context_details(db(), "nope"); }),
            "RecordNotFound Error: Context not found: nope");

  // With enforcement on, the row naming the absent notebook "ghost" would be refused. It goes back
  // on before the read, so the lookup runs under the usual settings.
  db().execute("PRAGMA foreign_keys = OFF");
  ws_.add_context("orphan", "ghost");
  db().execute("PRAGMA foreign_keys = ON");
  EXPECT_EQ(testing::error_text([&] { get_context_details(db(), "orphan"); }),
            "Custom Error: Notebook not found: ghost");

  // The scan error is built directly, which checks its wording without having to make a scan fail.
  EXPECT_EQ(std::string(notebook_scan_failed("task cancelled").what()),
            "Custom Error: Failed to scan notebook: task cancelled");
}

TEST_F(ContextDetailsTest, EachFileLinkIsCheckedAgainstOneScan) {
  // Differs from the stored "docs/plan.md" only in case, which must still count as the same place.
  touch(notebook_ / "Docs" / "Plan.md");
  touch(notebook_ / "new" / "moved.md");
  // Two files share this name, so neither can be picked as the new place of "old/twice.md": the
  // link is reported missing, without a candidate.
  touch(notebook_ / "a" / "twice.md");
  touch(notebook_ / "b" / "twice.md");
  touch(notebook_ / "in" / "outside.md");  // the two links outside point at files that are gone

  add_document("same-place-other-case", "docs/plan.md", "plan.md", 0);
  add_document("moved", "old/moved.md", "moved.md", 1);
  add_document("two-candidates", "old/twice.md", "twice.md", 2);
  add_document("outside-with-twin", (outside_ / "outside.md").string(), "outside.md", 3);
  add_document("outside-alone", (outside_ / "lonely.md").string(), "lonely.md", 4);
  add_document("gone", "gone.md", "gone.md", 5);

  const ContextDetails result = details();

  EXPECT_THAT(
      findings(result.documents),
      ElementsAre("same-place-other-case -", "moved repairable " + at("new/moved.md"),
                  "two-candidates missing", "outside-with-twin repairable " + at("in/outside.md"),
                  "outside-alone missing", "gone missing"));
  // Repairable and missing documents share one message; only the status and the candidate tell
  // them apart.
  for (const ContextDocument& d : result.documents) {
    if (d.issue) {
      EXPECT_EQ(d.issue->message, "This linked document is not at its saved path.");
    }
  }
  // The path keeps the stored spelling, made absolute. It doesn't take over the "Docs/Plan.md"
  // found on disk.
  EXPECT_EQ(result.documents[0].file_path, at("docs/plan.md"));
}

TEST_F(ContextDetailsTest, LinkedFoldersAreCheckedAndTheirFilesCarryNoIssue) {
  touch(notebook_ / "Docs" / "a.md");
  touch(notebook_ / "Docs" / "sub" / "b.md");
  add_folder("docs", "Docs", 10);
  add_folder("inner", "Docs/sub", 5);  // inside "Docs": left out although older
  add_folder("lost", "Lost", 20);
  add_document("covered", "Docs/a.md", "a.md", 0);  // listed as the folder's member instead
  add_document("loose", "gone.md", "gone.md", 1);

  const ContextDetails result = details();

  // Explicit links come first, then the folder's files. A member has no row of its own, so its id
  // is composed from the context id, the folder's key and the file's key. "Docs/sub/b.md" appears
  // once, under "Docs", because the nested link was dropped.
  EXPECT_THAT(findings(result.documents),
              ElementsAre("loose missing",
                          "virtual-folder-member::ctx::" + tamsork_notebook::path_key(at("Docs")) +
                              "::" + tamsork_notebook::path_key(at("Docs/a.md")) + " -",
                          "virtual-folder-member::ctx::" + tamsork_notebook::path_key(at("Docs")) +
                              "::" + tamsork_notebook::path_key(at("Docs/sub/b.md")) + " -"));
  // A folder that is gone still keeps its place among the paths; only its entry in linked_folders
  // carries the issue.
  EXPECT_THAT(result.linked_folder_paths, ElementsAre(at("Docs"), at("Lost")));
  ASSERT_EQ(result.linked_folders.size(), 2U);
  EXPECT_EQ(result.linked_folders[0].id, "docs");
  EXPECT_EQ(result.linked_folders[0].created_at, 10);
  EXPECT_FALSE(result.linked_folders[0].issue);
  EXPECT_EQ(result.linked_folders[1].id, "lost");
  ASSERT_TRUE(result.linked_folders[1].issue);
  EXPECT_EQ(result.linked_folders[1].issue->status, "missing");
  EXPECT_EQ(result.linked_folders[1].issue->message, "Folder not found");
  EXPECT_FALSE(result.linked_folders[1].issue->candidate_path);
}

// A directory walk yields what lies below its starting point, not that point itself, so a link to
// "." needs a check of its own. The resulting path has no trailing "/.".
TEST_F(ContextDetailsTest, TheNotebookFolderItselfIsAFoundFolder) {
  add_folder("root", ".", 1);
  const ContextDetails result = details();
  ASSERT_EQ(result.linked_folders.size(), 1U);
  EXPECT_EQ(result.linked_folders[0].folder_path, notebook_.string());
  EXPECT_FALSE(result.linked_folders[0].issue);
}

TEST_F(ContextDetailsTest, AMissingNotebookFolderMakesEveryLinkMissingWithoutFailing) {
  add_document("inside", "plan.md", "plan.md", 0);
  add_document("outside", (outside_ / "plan.md").string(), "plan.md", 1);
  add_folder("root", ".", 1);
  add_folder("docs", "Docs", 2);
  // Removed only after the rows are stored, so the links are intact while the folder to be scanned
  // is not there.
  fs::remove_all(notebook_);

  const ContextDetails result = details();

  // The folder "." covers "plan.md"; the link outside it, whose file is gone, is still checked.
  EXPECT_THAT(findings(result.documents), ElementsAre("outside missing"));
  // "Docs" lies inside ".", so only the outer folder is left to report.
  ASSERT_EQ(result.linked_folders.size(), 1U);
  ASSERT_TRUE(result.linked_folders[0].issue);
  EXPECT_EQ(result.linked_folders[0].issue->message, "Folder not found");
}

// The walk never meets what lies outside the notebook folder: a link there is found by its
// file, and only a link whose file is gone is offered a file of the same name inside.
TEST_F(ContextDetailsTest, LinksOutsideTheNotebookFolderAreCheckedOnTheDisk) {
  const fs::path project(project_);
  touch(project / "README.md");  // the repository's own, beside the notebook folder
  touch(project / "src" / "main.c");
  touch(outside_ / "notes.md");
  fs::create_directories(outside_ / "shared");
  // Each outside name gets a twin inside the notebook folder. Matching by name alone would wrongly
  // offer copies for the three files that still exist; only "gone.md" may get one. "lost.md" has
  // no twin and so stays missing.
  for (const char* twin : {"README.md", "main.c", "notes.md", "gone.md"}) {
    touch(notebook_ / "copies" / twin);
  }
  add_document("readme", (project / "README.md").string(), "README.md", 0);
  add_document("source", (project / "src" / "main.c").string(), "main.c", 1);
  add_document("elsewhere", (outside_ / "notes.md").string(), "notes.md", 2);
  add_document("gone-with-twin", (outside_ / "gone.md").string(), "gone.md", 3);
  add_document("gone-alone", (project / "lost.md").string(), "lost.md", 4);
  add_folder("present", (outside_ / "shared").string(), 1);
  add_folder("absent", (project / "vanished").string(), 2);

  ContextDetails result = details();

  EXPECT_THAT(findings(result.documents),
              ElementsAre("readme -", "source -", "elsewhere -",
                          "gone-with-twin repairable " + at("copies/gone.md"), "gone-alone missing"));
  ASSERT_EQ(result.linked_folders.size(), 2U);
  EXPECT_FALSE(result.linked_folders[0].issue);
  ASSERT_TRUE(result.linked_folders[1].issue);
  EXPECT_EQ(result.linked_folders[1].issue->message, "Folder not found");

  // The same holds when the notebook folder is the project folder itself.
  db().execute("UPDATE projects SET notebook_root_name = '.'");
  // With the root name "." the project folder becomes the notebook folder, so the README and the
  // source file now lie inside it. The checks below use the links under outside_, which remain
  // outside.
  result = details();
  EXPECT_EQ(result.documents[2].id, "elsewhere");
  EXPECT_FALSE(result.documents[2].issue);
  EXPECT_FALSE(result.linked_folders[0].issue);
}

// The whole text is compared, so key order counts too. Unset fields are sent as null and empty
// collections as [], rather than being left out.
TEST_F(ContextDetailsTest, AnEmptyContextHasEveryKeyInOrder) {
  const JsonObject json = serialize_context_details(details());
  EXPECT_EQ(json.dump(),
            R"({"id":"ctx","projectId":"nb","name":"ctx","description":null,"createdAt":1,)"
            R"("updatedAt":1,"completedAt":null,"retro":null,"status":"active","tabOrder":null,)"
            R"("view":null,"lastOpenDocPath":null,"documents":[],"notes":[],"lists":[],)"
            R"("linkedFolderPaths":[],"linkedFolders":[],"tasks":[]})");
}

TEST_F(ContextDetailsTest, TheRowsFieldsAndTheLastOpenDocumentAreSent) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> expected;
  };
  // Null stays null, a relative path is joined to the notebook folder, an absolute one is kept,
  // and "." becomes the folder without a trailing dot. The test creates no "notes/today.md", so
  // the path is resolved without the file having to exist.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"notes/today.md", at("notes/today.md")},
      {"/abs/file.md", "/abs/file.md"},
      {".", notebook_.string()},
  };
  db().execute(
      "UPDATE session_contexts SET description = 'd', completed_at = 7, retro = 'r', "
      "status = 'completed', tab_order = 3, view = 'board', kind = 'build', is_welcome = 1");
  for (const Case& c : cases) {
    // An empty optional is bound as SQL NULL, which gives the first case.
    db().prepare("UPDATE session_contexts SET last_open_doc_path = ?").bind(1, c.stored).run();
    const ContextDetails result = details();
    EXPECT_EQ(result.last_open_doc_path, c.expected) << c.stored.value_or("NULL");
    EXPECT_EQ(result.description, "d");
    EXPECT_EQ(result.completed_at, 7);
    EXPECT_EQ(result.retro, "r");
    EXPECT_EQ(result.status, "completed");
    EXPECT_EQ(result.tab_order, 3);
    EXPECT_EQ(result.view, "board");
  }
}

// Rows are inserted out of order, so the expected sequences can't come from insertion order. Tasks
// go by order_index and then creation time: "t-first" and "t-late" share index 0 and are split by
// date, while "t-next" comes last with index 1 although it is the oldest.
TEST_F(ContextDetailsTest, NotesListsAndTasksComeInTheirOrders) {
  db().execute(R"sql(
    INSERT INTO session_context_note_lists (id, context_id, title, order_index, created_at,
      updated_at) VALUES ('l2', 'ctx', 'Second', 2, 1, 1), ('l0', 'ctx', 'First', 0, 9, 9);
    INSERT INTO session_context_notes (id, context_id, title, order_index, note_type, created_at,
      updated_at) VALUES ('n1', 'ctx', 'One', 1, 'note', 1, 1), ('n0', 'ctx', 'Zero', NULL,
      'note', 1, 1);
    INSERT INTO session_context_list_notes (list_id, note_id, created_at) VALUES ('l2', 'n1', 1);
    INSERT INTO session_context_tasks (id, context_id, title, status, order_index, created_at,
      updated_at) VALUES
      ('t-late', 'ctx', 'Late', 'open', 0, '2025-01-02T00:00:00+00:00', 'u'),
      ('t-first', 'ctx', 'First', 'completed', 0, '2025-01-01T00:00:00+00:00', 'u'),
      ('t-next', 'ctx', 'Next', 'open', 1, '2024-01-01T00:00:00+00:00', 'u');
  )sql");
  // A second context in the same notebook shows that tasks are filtered by context, not by
  // notebook.
  ws_.add_context("other", "nb");
  db().execute(
      "INSERT INTO session_context_tasks (id, context_id, title, status, order_index, "
      "created_at, updated_at) VALUES ('t-other', 'other', 'x', 'open', 0, 'a', 'a')");

  const ContextDetails result = details();

  std::vector<std::string> ids;
  for (const auto& list : result.lists) ids.push_back(list.id);
  EXPECT_THAT(ids, ElementsAre("l0", "l2"));
  ids.clear();
  // The list id comes from the linking table, not from the note's own row. "n0" has a NULL
  // order_index and comes first, as SQLite sorts NULL before numbers in ascending order.
  for (const auto& note : result.notes) ids.push_back(note.id + ":" + note.list_id.value_or("-"));
  EXPECT_THAT(ids, ElementsAre("n0:-", "n1:l2"));
  ids.clear();
  for (const auto& task : result.tasks) ids.push_back(task.id);
  EXPECT_THAT(ids, ElementsAre("t-first", "t-late", "t-next"));
}

TEST_F(ContextDetailsTest, AnUnreadableRowFailsTheWholeCallAndNothingIsWritten) {
  // SQLite's column affinity keeps text that can't be converted to a number, so the insert
  // succeeds and the failure only shows when the row is read.
  db().execute(
      "INSERT INTO session_context_note_lists (id, context_id, title, order_index, created_at, "
      "updated_at) VALUES ('bad', 'ctx', 'Bad', 'not a number', 1, 1)");
  // Taken after the bad insert, so that row isn't counted. The counter covers rows inserted,
  // updated or deleted on this connection since it was opened; an equal value afterwards means the
  // failed read changed none.
  const int changes_before = sqlite3_total_changes(db().handle());
  const std::string error = testing::error_text([&] { details(); });
  EXPECT_THAT(error, ::testing::HasSubstr("order_index"));
  EXPECT_THAT(error, ::testing::StartsWith("Query Error: "));
  EXPECT_EQ(sqlite3_total_changes(db().handle()), changes_before);
}

TEST_F(ContextDetailsTest, SerialisedDetailsCarryIssuesOnlyWhereFound) {
  touch(notebook_ / "new" / "moved.md");
  touch(notebook_ / "here.md");
  add_document("moved", "moved.md", "moved.md", 0);
  add_document("here", "here.md", "here.md", 1);
  add_folder("lost", "Lost", 3);

  const JsonObject json = serialize_context_details(details());

  // The expected path is dumped through JsonObject so that it gets the same quoting and escaping
  // as the real output.
  EXPECT_EQ(json["documents"][0]["issue"].dump(),
            R"({"status":"repairable","message":"This linked document is not at its saved path.",)"
            R"("candidatePath":)" +
                JsonObject(at("new/moved.md")).dump() + "}");
  // Unlike the null fields of the context, an absent issue leaves its key out altogether, and so
  // does an absent candidatePath in the folder below.
  EXPECT_FALSE(json["documents"][1].contains("issue"));
  EXPECT_EQ(json["linkedFolders"].dump(),
            R"([{"id":"lost","folderPath":)" + JsonObject(at("Lost")).dump() +
                R"(,"createdAt":3,"issue":{"status":"missing","message":"Folder not found"}}])");
  EXPECT_EQ(json["linkedFolderPaths"], JsonObject::array({at("Lost")}));
}

// Reads behind the details ------------------------------------------------------------------

TEST(DropNestedFoldersTest, KeepsOuterFoldersByCreationTime) {
  struct Case {
    const char* name;
    std::vector<ResolvedLinkedFolder> input;
    std::vector<std::string> kept_ids;
  };
  // Nesting is decided on normalised paths: "\nb\a\c" counts as a child of "/nb/A". It also goes
  // by whole path components, so "/nb/ab" is not inside "/nb/a" although the text starts the same.
  // Creation time never saves an inner folder; it only orders the survivors, with the key breaking
  // ties, as for "a" and "z", both created at 2.
  const Case cases[] = {
      {"inner dropped although older", {{"inner", "/nb/a/b", 1}, {"outer", "/nb/a", 2}}, {"outer"}},
      {"case and separators name one folder",
       {{"upper", "/nb/A", 3}, {"child", "\\nb\\a\\c", 1}},
       {"upper"}},
      {"siblings by created_at, then key",
       {{"z", "/nb/z", 2}, {"b", "/nb/b", 1}, {"a", "/nb/a", 2}},
       {"b", "a", "z"}},
      {"the root keeps nothing else", {{"x", "/nb/x", 1}, {"root", "/", 9}}, {"root"}},
      {"a name prefix is no parent", {{"ab", "/nb/ab", 1}, {"a", "/nb/a", 2}}, {"ab", "a"}},
      {"kept ones come back by creation time, not depth",
       {{"shallow", "/nb/x", 2}, {"deep", "/nb/a/b/c", 1}},
       {"deep", "shallow"}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ids;
    for (const auto& folder : drop_nested_folders(c.input)) ids.push_back(folder.id);
    EXPECT_EQ(ids, c.kept_ids) << c.name;
  }
}

TEST(FolderMemberDocumentsTest, OneDocumentPerFileSortedByKey) {
  TempDir dir;
  const fs::path folder = dir / "Linked";
  touch(folder / "b.md");
  touch(folder / "A.md");
  touch(folder / "sub" / "deeper" / "c.md");
  touch(folder / ".hidden");
  touch(dir / "shared" / "s.md");
  // A linked directory is followed, and its file is listed under the link's path, "link/s.md", not
  // under the target's.
  fs::create_directory_symlink(dir / "shared", folder / "link");
  // Points back at the folder being walked. The walk must end, and the files must not appear a
  // second time under "sub/loop".
  fs::create_directory_symlink(folder, folder / "sub" / "loop");
  // The target doesn't exist, so this entry must not become a document.
  fs::create_symlink(folder / "none", folder / "dangling.md");

  // 42 is the folder's creation time, which each member takes for both of its timestamps; 7 is the
  // first order_index, so the five files get 7 to 11.
  const std::vector<ContextDocument> docs =
      list_folder_member_documents("ctx", folder.string(), 42, 7);

  std::vector<std::string> lines;
  for (const ContextDocument& d : docs) {
    EXPECT_EQ(d.id, "virtual-folder-member::ctx::" + tamsork_notebook::path_key(folder.string()) +
                        "::" + tamsork_notebook::path_key(d.file_path));
    EXPECT_EQ(d.link_type, "folder_member");
    EXPECT_EQ(d.source_path, folder.string());
    EXPECT_EQ(d.created_at, 42);
    EXPECT_EQ(d.updated_at, 42);
    EXPECT_FALSE(d.issue);
    // The relative folder is empty for files directly inside the linked folder, which shows as two
    // bars in a row.
    lines.push_back(fs::path(d.file_path).lexically_relative(folder).string() + "|" + d.file_name +
                    "|" + d.relative_folder + "|" + std::to_string(d.order_index));
  }
  EXPECT_THAT(lines, ElementsAre(".hidden|.hidden||7", "A.md|A.md||8", "b.md|b.md||9",
                                 "link/s.md|s.md|link|10", "sub/deeper/c.md|c.md|sub/deeper|11"));

  // A folder that is gone and a path that names a file both give an empty list instead of an
  // error.
  EXPECT_TRUE(list_folder_member_documents("ctx", (dir / "missing").string(), 1, 0).empty());
  EXPECT_TRUE(list_folder_member_documents("ctx", (folder / "b.md").string(), 1, 0).empty());
}

// Members are numbered from the count of explicit links listed, not from their highest index:
// three links make the first member 3, although "z.md" already has 5. order_index is therefore not
// unique across the list, as "c.md" gets 5 too, and sorting by it would mix members in among the
// links.
TEST_F(ContextDetailsTest, FolderMembersAreNumberedAfterTheExplicitLinksListed) {
  touch(notebook_ / "one" / "a.md");
  touch(notebook_ / "one" / "b.md");
  touch(notebook_ / "two" / "c.md");
  add_document("p0", "x.md", "x.md", 0);
  add_document("p1", "y.md", "y.md", 1);
  add_document("p5", "z.md", "z.md", 5);
  add_document("legacy", "one/a.md", "a.md", 6, "folder_member");  // never read
  // Added before "one" but created later, so its file comes last: folders are expanded by creation
  // time.
  add_folder("two", "two", 2);
  add_folder("one", "one", 1);

  const NotebookRef notebook = get_notebook(db(), "nb");
  std::vector<std::string> lines;
  for (const ContextDocument& d : list_context_documents(db(), "ctx", notebook)) {
    lines.push_back(d.file_name + ":" + std::to_string(d.order_index));
  }
  EXPECT_THAT(lines, ElementsAre("x.md:0", "y.md:1", "z.md:5", "a.md:3", "b.md:4", "c.md:5"));
}

}  // namespace
}  // namespace tamsork_db
