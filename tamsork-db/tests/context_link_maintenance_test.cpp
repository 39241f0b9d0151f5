/*
 * Checks how the stored paths of contexts follow changes on disk: renames, deletions, repairs of
 * single links and a reconcile run over a whole context. The fixture writes link rows straight
 * into the tables with stored paths, relative to the notebook folder, while the operations are
 * mostly called with absolute paths; the rows are then read back as short texts and compared.
 * Links need no file behind them, so a test creates files only where the disk matters. Rename,
 * delete and reconcile compare by path key, which ignores letter case, and the fixed old
 * timestamps tell rows that were written from rows left alone.
 */
#include "tamsork_db/context_link_maintenance.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::query;
using testing::scalar;

// A notebook "nb" whose folder exists on disk, with contexts and links added by stored path.
class LinkMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = workspace_.add_notebook("nb");
    notebook_ = fs::path(project_) / ".tamsork";
    fs::create_directories(notebook_);
    workspace_.add_context("c1", "nb");
    workspace_.add_context("c2", "nb");
  }

  Connection& db() { return workspace_.db(); }
  // Turns a stored path into the absolute one that the operations are given; the rows keep the
  // relative text.
  std::string full(const std::string& relative) const { return (notebook_ / relative).string(); }

  void write_file(const std::string& relative) {
    fs::create_directories((notebook_ / relative).parent_path());
    std::ofstream(notebook_ / relative) << "x";
  }

  // Adds only the row, so the link counts as missing until write_file makes its file. The folder
  // text 'rel' and the times of 5 are fixed marks: a repair has to keep the first two of these
  // three, and a changed updated_at shows that a row was written.
  void link_file(const std::string& id, const std::string& context, const std::string& stored,
                 int order = 0, const std::string& type = "file") {
    const std::string name = fs::path(stored).filename().string();
    db().prepare(
            "INSERT INTO session_context_documents (id, context_id, file_path, file_name,"
            " link_type, relative_folder, order_index, created_at, updated_at)"
            " VALUES (?, ?, ?, ?, ?, 'rel', ?, 5, 5)")
        .bind_all(id, context, stored, name, type, order)
        .run();
  }

  void link_folder(const std::string& id, const std::string& context, const std::string& stored,
                   std::int64_t created_at = 5) {
    db().prepare(
            "INSERT INTO session_context_linked_folders (id, context_id, folder_path, created_at)"
            " VALUES (?, ?, ?, ?)")
        .bind_all(id, context, stored, created_at)
        .run();
  }

  // Leaves updated_at as add_context set it, so last_open() can show whether the operation under
  // test touched the context.
  void set_last_open(const std::string& context, const std::string& stored) {
    db().prepare("UPDATE session_contexts SET last_open_doc_path = ? WHERE id = ?")
        .bind_all(stored, context)
        .run();
  }

  // One text for each row, such as d1=docs/a.md:a.md, so a test sees at once whether path and name
  // changed together.
  std::vector<std::string> file_links() {
    return query(db(),
                 "SELECT id || '=' || file_path || ':' || file_name FROM"
                 " session_context_documents ORDER BY id");
  }
  std::vector<std::string> folder_links() {
    return query(db(),
                 "SELECT id || '=' || folder_path FROM session_context_linked_folders"
                 " ORDER BY id");
  }
  // Gives texts such as c2=docs2/y.md:1, with the time last. COALESCE is needed because joining
  // NULL with || would make the whole text NULL.
  std::vector<std::string> last_open() {
    return query(db(),
                 "SELECT id || '=' || COALESCE(last_open_doc_path, 'NULL') || ':' ||"
                 " updated_at FROM session_contexts ORDER BY id");
  }

  testing::WorkspaceDb workspace_;
  std::string project_;
  fs::path notebook_;
};

TEST_F(LinkMaintenanceTest, FolderRenameCarriesEveryLinkBelowItAndKeepsTheRestOfEachPath) {
  link_file("d1", "c1", "docs/a.md");
  link_file("d2", "c1", "Docs/Sub/B.md");
  link_file("d3", "c2", "docs-old/x.md");
  link_folder("f1", "c1", "docs");
  link_folder("f2", "c2", "docs/sub");
  set_last_open("c1", "docs/a.md");
  set_last_open("c2", "docs2/y.md");

  // The match ignores letter case but needs a whole path component: Docs/Sub/B.md becomes
  // guide/Sub/B.md with the case of its rest intact, while docs-old and docs2 merely share the
  // first letters and stay.
  rewrite_context_paths(db(), "nb", full("docs"), full("guide"), PathKind::folder);

  EXPECT_EQ(file_links(), (std::vector<std::string>{"d1=guide/a.md:a.md", "d2=guide/Sub/B.md:B.md",
                                                    "d3=docs-old/x.md:x.md"}));
  EXPECT_EQ(folder_links(), (std::vector<std::string>{"f1=guide", "f2=guide/sub"}));
  const auto contexts = last_open();
  // The part after the colon is the time of the rename, which the test can't know, so it is cut
  // off. The untouched c2 can be compared whole, with its old time of 1.
  EXPECT_EQ(contexts[0].substr(0, contexts[0].find(':')), "c1=guide/a.md");
  EXPECT_EQ(contexts[1], "c2=docs2/y.md:1");
  // Rows the rename touched carry its time; the others keep theirs.
  EXPECT_NE(scalar(db(), "SELECT updated_at FROM session_context_documents WHERE id = 'd1'"), "5");
  EXPECT_EQ(scalar(db(), "SELECT updated_at FROM session_context_documents WHERE id = 'd3'"), "5");
}

TEST_F(LinkMaintenanceTest, FolderMovedOntoAFolderTheContextLinksLeavesOneLink) {
  link_folder("fa", "c1", "a");
  link_folder("fb", "c1", "b");
  link_folder("fc", "c2", "a");

  // Giving fa the path b would leave c1 with two links to one folder, so fa is dropped and fb
  // survives. File links behave differently: there a collision fails the whole rewrite.
  rewrite_context_paths(db(), "nb", full("a"), full("b"), PathKind::folder);

  // c1 already linked b: its link of a goes; c2 had only a, which now names b.
  EXPECT_EQ(folder_links(), (std::vector<std::string>{"fb=b", "fc=b"}));
}

TEST_F(LinkMaintenanceTest, FileHandlingChangesOnlyPathsEqualToTheOldOne) {
  link_file("d1", "c1", "docs");
  link_file("d2", "c1", "docs/a.md");
  link_folder("f1", "c1", "docs");
  set_last_open("c2", "DOCS");

  // With PathKind::file nothing below the path is carried along, so docs/a.md stays. The folder
  // link f1 stays too, although its text equals the old path. The last open path DOCS does match,
  // since letter case is ignored.
  rewrite_context_paths(db(), "nb", full("docs"), full("guide"), PathKind::file);

  EXPECT_EQ(file_links(), (std::vector<std::string>{"d1=guide:guide", "d2=docs/a.md:a.md"}));
  EXPECT_EQ(folder_links(), (std::vector<std::string>{"f1=docs"}));
  // Eight characters cover c2=guide and leave out the time that follows.
  EXPECT_EQ(last_open()[1].substr(0, 8), "c2=guide");
}

// Moving x.md onto y.md would give c1 the same path twice, which the table's unique rule refuses.
// The last open path named x.md as well, and it must keep both its text and its time, so links and
// contexts change together or not at all.
TEST_F(LinkMaintenanceTest, ARewriteThatCollidesChangesNothing) {
  link_file("d1", "c1", "x.md");
  link_file("d2", "c1", "y.md");
  set_last_open("c1", "x.md");
  const auto before_links = file_links();
  const auto before_contexts = last_open();

  EXPECT_NE(error_text([&] {
              rewrite_context_paths(db(), "nb", full("x.md"), full("y.md"), PathKind::file);
            }).find("UNIQUE"),
            std::string::npos);
  EXPECT_EQ(file_links(), before_links);
  EXPECT_EQ(last_open(), before_contexts);
}

TEST_F(LinkMaintenanceTest, AnUnknownNotebookIsReported) {
  EXPECT_EQ(error_text([&] { rewrite_context_paths(db(), "nope", "a", "b", PathKind::file); }),
            "Custom Error: Notebook not found: nope");
  EXPECT_EQ(error_text([&] { clean_context_paths(db(), "nope", "a", PathKind::file); }),
            "Custom Error: Notebook not found: nope");
}

TEST_F(LinkMaintenanceTest, LinksOfOtherNotebooksAreNeverTouched) {
  // Both notebooks share one project folder, so their stored paths stand for the same files. What
  // limits the rewrite and the clean-up is therefore the notebook id, not the place on disk.
  workspace_.add_notebook("other", project_);  // the same folders, another notebook
  workspace_.add_context("o1", "other");
  link_file("d1", "o1", "docs/a.md");
  link_folder("f1", "o1", "docs");

  rewrite_context_paths(db(), "nb", full("docs"), full("guide"), PathKind::folder);
  clean_context_paths(db(), "nb", full("docs/a.md"), PathKind::file);

  EXPECT_EQ(file_links(), (std::vector<std::string>{"d1=docs/a.md:a.md"}));
  EXPECT_EQ(folder_links(), (std::vector<std::string>{"f1=docs"}));
}

TEST_F(LinkMaintenanceTest, DeletingAFolderRemovesEverythingWithinIt) {
  link_file("d1", "c1", "docs");
  link_file("d2", "c1", "Docs/a.md");
  link_file("d3", "c2", "docs2/x.md");
  link_folder("f1", "c1", "docs");
  link_folder("f2", "c2", "docs/sub");
  link_folder("f3", "c2", "doc");
  set_last_open("c1", "docs/a.md");
  set_last_open("c2", "docs2/x.md");

  // Takes the path itself and all that lies below it, in every context of the notebook and
  // whatever the letter case. The neighbours docs2 and doc show that a shared beginning is not
  // enough.
  clean_context_paths(db(), "nb", full("docs"), PathKind::folder);

  EXPECT_EQ(file_links(), (std::vector<std::string>{"d3=docs2/x.md:x.md"}));
  EXPECT_EQ(folder_links(), (std::vector<std::string>{"f3=doc"}));
  // A last open path inside the deleted folder is cleared to NULL; the other context keeps its
  // path and its time.
  EXPECT_EQ(last_open()[0].substr(0, 8), "c1=NULL:");
  EXPECT_EQ(last_open()[1], "c2=docs2/x.md:1");
}

TEST_F(LinkMaintenanceTest, DeletingAFileMatchesByPathKeyAndLeavesFolders) {
  link_file("d1", "c1", "Notes/A.md");
  link_file("d2", "c2", "notes/a.md");
  link_file("d3", "c2", "notes/b.md");
  link_file("d4", "c2", "notes/a.md.bak");
  link_folder("f1", "c1", "notes/a.md");

  // Notes/A.md and notes/a.md have the same key, so the links of both contexts go. The longer name
  // a.md.bak is another file, and the folder link f1 stays because the kind is file, although its
  // text is equal.
  clean_context_paths(db(), "nb", full("notes/a.md"), PathKind::file);

  EXPECT_EQ(file_links(),
            (std::vector<std::string>{"d3=notes/b.md:b.md", "d4=notes/a.md.bak:a.md.bak"}));
  EXPECT_EQ(folder_links(), (std::vector<std::string>{"f1=notes/a.md"}));
}

TEST_F(LinkMaintenanceTest, DeletingTheNotebookFolderRemovesOnlyLinksToItself) {
  link_file("d1", "c1", "a.md");
  link_folder("f1", "c1", ".");
  link_folder("f2", "c1", "docs");

  // The notebook folder is stored as ".", and "within" is decided on that text: neither a.md nor
  // docs begins with "./", so only f1 matches.
  clean_context_paths(db(), "nb", notebook_.string(), PathKind::folder);

  EXPECT_EQ(file_links(), (std::vector<std::string>{"d1=a.md:a.md"}));
  EXPECT_EQ(folder_links(), (std::vector<std::string>{"f2=docs"}));
}

// Repairs -----------------------------------------------------------------------------------

TEST_F(LinkMaintenanceTest, FileRepairRefusesWhatItMustNotTouch) {
  link_file("d1", "c1", "gone.md");
  link_file("legacy", "c1", "docs/x.md", 0, "folder_member");
  write_file("here.md");
  // This file exists, so the first three cases can't fail for want of a target; each has to be
  // refused for its own reason.
  const std::string here = full("here.md");
  struct Case {
    std::string context;
    std::string document;
    std::string path;
    std::string error;
  };
  // The cases go one check further each time: no row with that id, a row of another context, a row
  // that is no file link, and at last a target that is not on disk. Ids of folder members have no
  // row behind them, hence the first error.
  const std::vector<Case> cases = {
      {"c1", "virtual-folder-member::c1::a::b", here,
       "RecordNotFound Error: Document not found: virtual-folder-member::c1::a::b"},
      {"c2", "d1", here, "Custom Error: Document does not belong to this context"},
      {"c1", "legacy", here, "Custom Error: Only explicit file links can be repaired"},
      {"c1", "d1", full("missing.md"), "Custom Error: File does not exist: " + full("missing.md")},
  };
  const auto before = file_links();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(error_text([&] { repair_context_file_link(db(), c.context, c.document, c.path); }),
              c.error);
  }
  EXPECT_EQ(file_links(), before);
}

TEST_F(LinkMaintenanceTest, FileRepairKeepsTheLinksIdentityAndPlace) {
  link_file("d1", "c1", "gone.md", 7);
  write_file("docs/found.md");

  const ContextDocument repaired =
      repair_context_file_link(db(), "c1", "d1", full("docs/found.md"));

  EXPECT_EQ(repaired.id, "d1");
  EXPECT_EQ(repaired.file_path, full("docs/found.md"));
  EXPECT_EQ(repaired.file_name, "found.md");
  EXPECT_EQ(repaired.order_index, 7);
  EXPECT_EQ(repaired.relative_folder, "rel");
  EXPECT_EQ(repaired.created_at, 5);
  EXPECT_GT(repaired.updated_at, 5);
  EXPECT_FALSE(repaired.issue.has_value());
  EXPECT_EQ(file_links(), (std::vector<std::string>{"d1=docs/found.md:found.md"}));
}

TEST_F(LinkMaintenanceTest, FileRepairStoresPathsInTheirStoredForm) {
  link_file("d1", "c1", "gone.md");
  const testing::TempDir outside;
  std::ofstream(outside.path() / "far.md") << "x";

  // A target outside the notebook folder is stored whole, as there is no relative form for it.
  repair_context_file_link(db(), "c1", "d1", (outside.path() / "far.md").string());
  EXPECT_EQ(file_links(),
            (std::vector<std::string>{"d1=" + (outside.path() / "far.md").string() + ":far.md"}));

  // The notebook folder itself: "." has no name, so the old one stays.
  repair_context_file_link(db(), "c1", "d1", notebook_.string());
  EXPECT_EQ(file_links(), (std::vector<std::string>{"d1=.:far.md"}));
}

TEST_F(LinkMaintenanceTest, FileRepairOntoAnotherLinkOfTheContextFailsAndChangesNothing) {
  link_file("d1", "c1", "gone.md");
  link_file("d2", "c1", "taken.md");
  write_file("taken.md");
  const auto before = file_links();

  // The context already links taken.md through d2, so the unique rule refuses the update. The two
  // links are not merged, and d1 keeps its missing path.
  EXPECT_NE(error_text([&] {
              repair_context_file_link(db(), "c1", "d1", full("taken.md"));
            }).find("UNIQUE"),
            std::string::npos);
  EXPECT_EQ(file_links(), before);
}

TEST_F(LinkMaintenanceTest, FolderRepairMovesTheOldRowOntoTheNewPath) {
  fs::create_directories(notebook_ / "new");
  link_folder("old", "c1", "old", 3);
  link_folder("new", "c1", "new", 9);
  link_file("d1", "c1", "old/a.md");

  // The surviving row is the old one: it keeps the id old and the time 3 and takes the path new,
  // while the row dated 9 gives way. The old folder need not exist on disk, and the separator at
  // the end of the new path is dropped. File links below the old folder are not rewritten.
  repair_context_folder_link(db(), "c1", full("old"), full("new") + "/");

  EXPECT_EQ(folder_links(), (std::vector<std::string>{"old=new"}));
  EXPECT_EQ(scalar(db(), "SELECT created_at FROM session_context_linked_folders"), "3");
  EXPECT_EQ(file_links(), (std::vector<std::string>{"d1=old/a.md:a.md"}));
}

TEST_F(LinkMaintenanceTest, FolderRepairNeverLosesALink) {
  fs::create_directories(notebook_ / "new");
  link_folder("new", "c1", "new");

  // The same folder twice: nothing to do, and the link stays.
  repair_context_folder_link(db(), "c1", full("new"), full("new"));
  EXPECT_EQ(folder_links(), (std::vector<std::string>{"new=new"}));

  // An old folder the context does not link: the new folder's link must survive the refusal.
  EXPECT_EQ(error_text([&] { repair_context_folder_link(db(), "c1", full("old"), full("new")); }),
            "Custom Error: Folder is not linked to this context: " + full("old"));
  EXPECT_EQ(folder_links(), (std::vector<std::string>{"new=new"}));

  EXPECT_EQ(
      error_text([&] { repair_context_folder_link(db(), "c1", full("new"), full("nowhere")); }),
      "Custom Error: Not a directory: " + full("nowhere"));
  // The two paths are equal here as well, so this shows that the context is looked up before the
  // case with nothing to do is settled.
  EXPECT_EQ(error_text([&] { repair_context_folder_link(db(), "zz", full("new"), full("new")); }),
            "RecordNotFound Error: Context not found: zz");
}

// Reconcile ---------------------------------------------------------------------------------

TEST_F(LinkMaintenanceTest, ReconcileRepairsOnlyLinksWhoseFileIsFoundWithoutDoubt) {
  write_file("moved/plan.md");  // the one plan.md: a safe repair
  write_file("a/twin.md");      // two twin.md: no repair
  write_file("b/twin.md");
  write_file("Present/Case.md");  // present under another letter case
  link_file("plan", "c1", "plan.md");
  link_file("twin", "c1", "twin.md");
  link_file("case", "c1", "present/case.md");
  link_folder("f1", "c1", ".");
  link_folder("f2", "c1", "gone");
  link_folder("f3", "c1", "Gone/", 6);  // the same folder by path key: counted once

  const ContextLinkReconcileReport dry = reconcile_context_links(db(), "c1", false);
  // The three numbers are links repaired, files still missing and folders missing. Here plan and
  // twin are missing files, and gone, linked in two spellings, is one missing folder. The link
  // case does not count, because its file is found by path key.
  EXPECT_EQ(dry, (ContextLinkReconcileReport{0, 2, 1}));
  // A second dry run with the same numbers shows that the first one wrote nothing.
  EXPECT_EQ(reconcile_context_links(db(), "c1", false), dry);
  EXPECT_EQ(scalar(db(), "SELECT file_path FROM session_context_documents WHERE id = 'plan'"),
            "plan.md");

  // Only plan is repaired, which takes one from the missing files: {0, 2, 1} becomes {1, 1, 1}.
  // The twin stays missing, as two candidates leave a doubt.
  EXPECT_EQ(reconcile_context_links(db(), "c1", true), (ContextLinkReconcileReport{1, 1, 1}));
  EXPECT_EQ(scalar(db(), "SELECT file_path FROM session_context_documents WHERE id = 'plan'"),
            "moved/plan.md");
}

// A link outside the notebook folder whose file is there is neither counted nor re-pointed at
// a file of the same name inside; one whose file is gone is, as any other.
TEST_F(LinkMaintenanceTest, ReconcileChecksLinksOutsideTheNotebookFolderByTheirFiles) {
  const fs::path project(project_);
  std::ofstream(project / "README.md") << "x";
  fs::create_directories(project / "src");
  write_file("copies/README.md");
  write_file("copies/gone.md");
  link_file("readme", "c1", (project / "README.md").string());
  link_file("gone", "c1", (project / "gone.md").string());
  link_folder("src", "c1", (project / "src").string());
  link_folder("lost", "c1", (project / "lost").string());

  EXPECT_EQ(reconcile_context_links(db(), "c1", false), (ContextLinkReconcileReport{0, 1, 1}));
  // The only gone.md left is the copy inside the notebook, so that link is pointed at it and no
  // file is missing any more. The lost folder is counted but not repaired, so its 1 remains.
  EXPECT_EQ(reconcile_context_links(db(), "c1", true), (ContextLinkReconcileReport{1, 0, 1}));
  EXPECT_EQ(file_links(),
            (std::vector<std::string>{"gone=copies/gone.md:gone.md",
                                      "readme=" + (project / "README.md").string() + ":README.md"}));
}

TEST_F(LinkMaintenanceTest, ReconcileOfAMissingNotebookFolderCountsEverythingMissing) {
  link_file("d1", "c1", "a.md");
  link_folder("f1", "c1", ".");
  fs::remove_all(notebook_);
  // Even the link "." counts as a missing folder now. There are no files to search for a
  // candidate, so asking for repairs changes nothing.
  EXPECT_EQ(reconcile_context_links(db(), "c1", true), (ContextLinkReconcileReport{0, 1, 1}));
}

// Both links look for same.md and there is one such file, so each repair taken alone is without
// doubt. The second then meets the path the first has just stored and fails. The count of 1 at the
// end shows that the first repair is kept, unlike a rename, which is undone as a whole.
TEST_F(LinkMaintenanceTest, AFailingSafeRepairKeepsTheRepairsBeforeIt) {
  write_file("new/same.md");
  link_file("first", "c1", "old1/same.md");
  link_file("second", "c1", "old2/same.md");

  EXPECT_NE(error_text([&] { reconcile_context_links(db(), "c1", true); }).find("UNIQUE"),
            std::string::npos);
  EXPECT_EQ(scalar(db(),
                   "SELECT COUNT(*) FROM session_context_documents"
                   " WHERE file_path = 'new/same.md'"),
            "1");
}

}  // namespace
}  // namespace tamsork_db
