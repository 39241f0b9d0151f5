// The tool's path rules and the walks of linked folders on a real folder tree: "~" expansion,
// normalised and compared paths, the linked-repository pick, folder layouts, member files and
// symbolic-link cycles.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "read/documents.hpp"
#include "tamsork_system/testing/unprivileged.hpp"
#include "test_support.hpp"
#include "workspace/linked_repo.hpp"
#include "workspace/tool_database.hpp"

namespace tamsork::cli::read {
namespace {

namespace fs = std::filesystem;
using tamsork_db::reads::RepoLink;
using tamsork_db::testing::ScopedEnv;
using tamsork_db::testing::TempDir;
using workspace::expand_tilde;
using workspace::normalize_path;
using workspace::PathNormalizer;
using workspace::pick_linked_notebook;
using workspace::tool_path_key;

// Checks path handling in two stages: first as plain text, with HOME replaced for the scope of a
// test, then against folders and links built in a temporary directory. Each tree test lays out its
// files under a canonical root, runs a walk or lookup and compares whole results, so a change of
// order or wording fails here as well as a wrong path. The tests of a context's documents also
// insert link rows into a small database, collect the entries from rows and disk together, and
// compare the rendered lines.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

// A "~" expands just when it stands alone or comes before a slash, so "~ana" stays as written.
// USERPROFILE holds a different value, so that falling back to it would show up as "/p" in a
// result.
TEST(PathTextTest, TildeExpansionUsesHomeOnly) {
  ScopedEnv home("HOME", "/h");
  ScopedEnv profile("USERPROFILE", "/p");
  EXPECT_EQ(expand_tilde("~/w.db"), "/h/w.db");
  EXPECT_EQ(expand_tilde("~//w.db"), "/h/w.db");
  EXPECT_EQ(expand_tilde("~"), "/h/");
  EXPECT_EQ(expand_tilde("~ana/w.db"), "~ana/w.db");
  EXPECT_EQ(expand_tilde("rel/w.db"), "rel/w.db");
  // With HOME unset the "~/" is dropped and the rest stays relative: "w.db", although USERPROFILE
  // is still set.
  ScopedEnv unset("HOME", std::nullopt);
  EXPECT_EQ(expand_tilde("~/w.db"), "w.db");
}

TEST(PathTextTest, PathKeysAndCleanPaths) {
  const struct {
    const char* path;
    const char* key;
  } keys[] = {{"C:\\Docs\\Plan\\", "c:/docs/plan"},
              {"///", "/"},
              {"", "/"},
              {"/A/\u00C9T\u00C9", "/a/\u00E9t\u00E9"},
              {"/\u039F\u0394\u039F\u03A3", "/\u03BF\u03B4\u03BF\u03C2"}};
  for (const auto& c : keys) EXPECT_EQ(tool_path_key(c.path), c.key) << c.path;

  ScopedEnv home("HOME", "/home/ana");
  // Cleaning is textual: doubled separators, "." parts and a trailing slash go, but ".." stays,
  // because dropping "a/.." would name another folder if "a" were a link. A path with nothing left
  // becomes ".".
  const struct {
    const char* path;
    const char* cleaned;
  } cleans[] = {{"/a//b/./c/", "/a/b/c"},       {"a/../b", "a/../b"}, {"", "."},  {"/", "/"},
                {"~/notes", "/home/ana/notes"}, {"~x", "~x"},         {"./", "."}};
  for (const auto& c : cleans) EXPECT_EQ(clean_path(c.path), c.cleaned) << c.path;
  {
    // An empty HOME leaves "~" in place rather than turning "~/notes" into "/notes".
    ScopedEnv empty("HOME", "");
    EXPECT_EQ(clean_path("~/notes"), "~/notes");
  }
  // A relative path is put under the folder; an absolute one replaces it.
  EXPECT_EQ(join_under("/root/nb", "docs/a.md"), "/root/nb/docs/a.md");
  EXPECT_EQ(join_under("/root/nb", "/abs/a.md"), "/abs/a.md");

  // The display form is trimmed and ends in exactly one slash, so the root stays "/" and does not
  // become "//".
  EXPECT_EQ(folder_display_path(" docs// "), "docs/");
  EXPECT_EQ(folder_display_path("."), "./");
  EXPECT_EQ(folder_display_path("/"), "/");
  // Containment ignores case and a trailing slash, and a folder contains itself. It compares whole
  // path parts: "/w/docsx" begins with the text "/w/docs" but is not inside it.
  EXPECT_TRUE(path_within_folder("/W/Docs/a.md", "/w/docs/"));
  EXPECT_TRUE(path_within_folder("/w/docs", "/w/docs"));
  EXPECT_FALSE(path_within_folder("/w/docsx/a.md", "/w/docs"));
  EXPECT_TRUE(path_within_folder("/anything", "/"));
}

TEST(PathTextTest, StoredPathsResolveInsideTheNotebookFolder) {
  ScopedEnv home("HOME", "/home/ana");
  // The last two fields are the project folder and the name of the notebook folder in it. The
  // trailing slash and the spaces around the name must not reach the resolved path; "." means the
  // project folder itself, and a blank name falls back to ".tamsork".
  const NotebookSummary hidden{"n", "N", "/w/proj/", " .tamsork "};
  const NotebookSummary project_itself{"n", "N", "/w/proj", "."};
  const NotebookSummary blank_name{"n", "N", "/w/proj", "  "};
  EXPECT_EQ(notebook_root_dir(hidden), "/w/proj/.tamsork");
  EXPECT_EQ(notebook_root_dir(project_itself), "/w/proj");
  EXPECT_EQ(notebook_root_dir(blank_name), "/w/proj/.tamsork");
  // Relative arguments resolve against the notebook folder, not the project folder. Absolute and
  // "~" arguments bypass it, and a blank argument gives no path at all rather than the notebook
  // folder, which "." asks for.
  EXPECT_EQ(resolve_folder_argument(hidden, " docs/./a.md "), "/w/proj/.tamsork/docs/a.md");
  EXPECT_EQ(resolve_folder_argument(hidden, "."), "/w/proj/.tamsork");
  EXPECT_EQ(resolve_folder_argument(hidden, "/w/proj/src//x.md"), "/w/proj/src/x.md");
  EXPECT_EQ(resolve_folder_argument(hidden, "~/x.md"), "/home/ana/x.md");
  EXPECT_EQ(resolve_folder_argument(project_itself, "docs"), "/w/proj/docs");
  EXPECT_EQ(resolve_folder_argument(hidden, "  "), std::nullopt);
}

class FolderTreeTest : public ::testing::Test {
 protected:
  // A database holding only the two tables a context's links are read from.
  tamsork_db::Connection open_link_tables() const {
    auto db =
        tamsork_db::Connection::open(root_ / "t.db", tamsork_db::OpenMode::read_write_create);
    // The tables have no keys or constraints, so a test can insert just the rows it needs without
    // any parent rows.
    db.execute(
        "CREATE TABLE session_context_documents (id TEXT, context_id TEXT, file_path TEXT,"
        " link_type TEXT, order_index INTEGER, created_at INTEGER);"
        "CREATE TABLE session_context_linked_folders (context_id TEXT, folder_path TEXT,"
        " created_at INTEGER)");
    return db;
  }

  TempDir dir_;
  // Members are initialised in the order they are declared, so this must stay below dir_, whose
  // folder has to exist for canonical(). Without canonical(), a temporary folder reached through a
  // link would make the expected strings differ from the resolved ones.
  fs::path root_ = fs::canonical(dir_.path());
};

TEST_F(FolderTreeTest, NormalizePathResolvesLinksAndKeepsWhatDoesNotExistYet) {
  fs::create_directories(root_ / "real/repo");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  EXPECT_EQ(normalize_path((root_ / "link/repo").string()), (root_ / "real/repo").string());
  // Links are resolved in the part that exists, and the missing tail "not/yet" is appended to the
  // result, so a path can be normalised before its file is created.
  EXPECT_EQ(normalize_path((root_ / "link/repo/not/yet").string()),
            (root_ / "real/repo/not/yet").string());
  EXPECT_EQ(normalize_path((root_ / "real/./repo/../repo").string()),
            (root_ / "real/repo").string());
  ScopedEnv home("HOME", root_.string());
  // Expansion has to come before link resolution: "~/link" first becomes a path under root_, and
  // only then can the link lead to "real".
  EXPECT_EQ(normalize_path("~/link"), (root_ / "real").string());
}

// One normalizer over many paths answers as a fresh normalisation of each does, whatever it
// resolved or found missing before: under a missing folder, through links, with ".", ".."
// and doubled separators, below a file.
TEST_F(FolderTreeTest, OneNormalizerAnswersAsEachPathAlone) {
  fs::create_directories(root_ / "real/repo");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  fs::create_directory_symlink(root_ / "gone", root_ / "dangling");
  std::ofstream(root_ / "real/file").close();
  const std::string r = root_.string();
  // The order is part of the test: a deep missing path comes before its own parents, and the first
  // path returns at the end, when the normalizer has already answered for the others.
  const std::vector<std::string> paths = {
      r + "/missing/a/b",
      r + "/missing/a",
      r + "/missing",
      r + "/missing/../real",
      r + "/missing/./a//b/",
      r + "/link/repo/new/x",
      r + "/link/repo",
      r + "/link/../real/repo",
      r + "/real/file/below",
      r + "/dangling/x",
      r + "/dangling",
      r + "/real/repo/",
      r + "/link",
      r + "/real/./repo/..",
      r + "/missing/a/b",
  };
  PathNormalizer normalizer;
  for (const std::string& path : paths) {
    EXPECT_EQ(normalizer.normalize(path), normalize_path(path)) << path;
  }
  // The loop only shows that both functions agree, which they would also do if they shared a
  // mistake; these two lines fix actual results.
  EXPECT_EQ(normalizer.normalize(r + "/link/repo/new/x"), r + "/real/repo/new/x");
  EXPECT_EQ(normalizer.normalize(r + "/missing/./a//b/"), r + "/missing/a/b");
}

TEST_F(FolderTreeTest, TheDeepestHoldingRepositoryPicksTheNotebook) {
  const std::string a = (root_ / "a").string();
  const std::string ab = (root_ / "a/b").string();
  const std::string work = (root_ / "a/b/c").string();
  fs::create_directories(work);
  // A second road to a/b: the working folder shortcut/c has to be resolved to a/b/c before it can
  // be matched with a link to a/b.
  fs::create_directory_symlink(root_ / "a/b", root_ / "shortcut");
  // The deepest repository holding the working folder wins, whatever the order of the links: for
  // a/b/c, a/b beats a. Two different notebooks on that same folder leave no pick, even if one
  // path ends in a slash, while the same notebook linked twice is still picked. Whole path parts
  // are compared, so a/bc does not hold a/bcd, and a repository below the working folder does not
  // count.
  const struct {
    std::vector<RepoLink> links;
    std::string working;
    std::optional<std::string> picked;
  } cases[] = {
      {{{"N1", a}, {"N2", ab}}, work, "N2"},
      {{{"N2", ab}, {"N1", a}}, work, "N2"},
      {{{"N1", ab}, {"N2", ab + "/"}}, work, std::nullopt},
      {{{"N1", ab}, {"N1", ab}}, work, "N1"},
      {{{"N1", ab}}, (root_ / "shortcut/c").string(), "N1"},
      {{{"N1", (root_ / "a/bc").string()}}, (root_ / "a/bcd").string(), std::nullopt},
      {{{"N1", ab}}, a, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_linked_notebook(c.working, c.links), c.picked) << c.working;
  }
}

TEST_F(FolderTreeTest, MembersAreEveryFileAndLayoutsShowVisibleSubFolders) {
  const fs::path docs = root_ / "nb/.tamsork/docs";
  touch(docs / "B.md");
  touch(docs / "a.md");
  touch(docs / ".hidden.md");
  touch(docs / "Plan/x.md");
  touch(docs / "archive/one.md");
  touch(docs / "archive/.secret/two.md");
  touch(docs / ".drafts/draft.md");
  fs::create_directories(docs / "empty");
  fs::create_symlink(docs / "a.md", docs / "archive/alias.md");
  fs::create_symlink(root_ / "nowhere", docs / "archive/broken.md");

  const std::string folder = docs.string();
  // Counting and listing differ on purpose-built cases here: the count leaves out two.md below the
  // hidden .secret folder but includes the broken link, while the listing below has two.md and not
  // broken.md.
  EXPECT_EQ(count_files_under((docs / "archive").string()), 3u);  // one, alias, broken

  std::vector<std::string> files;
  list_folder_files(folder, files);
  // The order is by bytes of the path, so "." comes before capitals and capitals before small
  // letters: Plan/x.md stands ahead of a.md. The empty folder adds no line.
  const std::vector<std::string> expected{
      folder + "/.drafts/draft.md", folder + "/.hidden.md",    folder + "/B.md",
      folder + "/Plan/x.md",        folder + "/a.md",          folder + "/archive/.secret/two.md",
      folder + "/archive/alias.md", folder + "/archive/one.md"};
  EXPECT_EQ(files, expected);
}

// A name that is not UTF-8 would be printed under a name that does not exist on disk: such
// files and folders (with what is below them) are left out of the members and their counts.
TEST_F(FolderTreeTest, NamesThatAreNotUtf8AreLeftOut) {
  const fs::path docs = root_ / "nb/docs";
  touch(docs / "a.md");
  // The bytes FF, FE and C0 cannot occur in valid UTF-8. A hex escape takes in as many hex digits
  // as follow it, so each one here is followed by a character that is not a hex digit. In the next
  // line inner.md has a valid name and is left out only because of its folder.
  touch(docs / "bad\xFF.md");
  touch(docs / "sub\xFE/inner.md");
  touch(docs / "ok/b.md");
  touch(docs / "ok/c\xC0.md");

  std::vector<std::string> files;
  list_folder_files(docs.string(), files);
  const std::string d = docs.string();
  EXPECT_EQ(files, (std::vector<std::string>{d + "/a.md", d + "/ok/b.md"}));
  EXPECT_EQ(count_files_under(d), 2u);
}

TEST_F(FolderTreeTest, SymbolicLinkCyclesEndAndEveryFileIsStillListed) {
  const fs::path top = root_ / "top";
  touch(top / "a.md");
  touch(top / "sub/b.md");
  // A loop through two folders, followed by a loop of a folder onto itself. Without a check on the
  // folders being walked, the walk would go down sub/up/sub/up and sub/self/self.
  fs::create_directory_symlink(top, top / "sub/up");
  fs::create_directory_symlink(top / "sub", top / "sub/self");
  fs::create_directory_symlink(top / "sub", top / "sibling");

  std::vector<std::string> files;
  list_folder_files(top.string(), files);
  const std::string t = top.string();
  // The sibling link reaches sub/ by another road, so b.md is listed there too; the links
  // back into folders already being walked are not followed.
  EXPECT_EQ(files, (std::vector<std::string>{t + "/a.md", t + "/sibling/b.md", t + "/sub/b.md"}));
  // The count is 2 where the listing has three lines: b.md counts once although two roads lead to
  // it.
  EXPECT_EQ(count_files_under(t), 2u);
}

TEST_F(FolderTreeTest, LinkedFoldersAreWalkedOnceOutermostFirst) {
  const NotebookSummary notebook{"n", "N", (root_ / "proj").string(), ".tamsork"};
  const std::string base = (root_ / "proj/.tamsork").string();
  // In query order: oldest link first.
  const std::vector<LinkedFolderSummary> linked{
      {"work/plans", 1}, {base + "/WORK/", 2}, {"other", 3}, {"other/", 4}, {"work", 5}};
  const auto folders = walk_linked_folders(notebook, linked);
  ASSERT_EQ(folders.size(), 2u);
  // work/plans lies inside WORK, the same folder as work but linked first; of two links to one
  // folder the first is walked.
  EXPECT_EQ(folders[0].stored_path, base + "/WORK/");
  EXPECT_EQ(folders[1].stored_path, "other");
}

TEST_F(FolderTreeTest, DocumentsOfAContextCombineLinksLayoutsAndMembers) {
  tamsork_db::Connection db = open_link_tables();
  // The three file links end differently. docs/inside.md and docs/gone.md lie in the linked folder
  // docs, so the first appears just as a folder member and the second, having no file, not at all.
  // notes/missing.md lies outside it and keeps its line though the file does not exist.
  db.execute(
      "INSERT INTO session_context_documents VALUES ('d1', 'c', 'notes/missing.md', 'file', 0, 1),"
      " ('d2', 'c', 'docs/inside.md', 'file', 1, 1), ('d3', 'c', 'docs/gone.md', 'file', 2, 1);"
      "INSERT INTO session_context_linked_folders VALUES ('c', 'docs', 1), ('c', 'absent', 2);");
  const NotebookSummary notebook{"n", "N", (root_ / "proj").string(), ".tamsork"};
  const fs::path docs = root_ / "proj/.tamsork/docs";
  touch(docs / "inside.md");
  touch(docs / "Plan/p.md");
  touch(docs / "context/.hidden/h.md");

  const auto entries = collect_context_documents(db, notebook, "c");
  const std::string d = docs.string();
  const std::string nb = (root_ / "proj/.tamsork").string();
  // The heading counts one file, three members and one empty linked folder; the two folder lines
  // at the top are not counted. context shows 0 because its one file is below a hidden folder, yet
  // that file is still listed as a member. The folder Plan satisfies plan/ despite its capital, so
  // only review/ is marked as not created. Members are ordered without regard to case here:
  // inside.md comes before Plan/p.md.
  EXPECT_EQ(render_documents(entries, "build"),
            (std::vector<std::string>{
                "Documents (5)",
                "- [folders] " + d + "/  context (0) \u00B7 Plan (1)",
                "- [build folders] file new docs by what they are:",
                "    context/  background and requirements: pasted tickets, specs, briefs, "
                "existing-system notes",
                "    plan/     design docs, implementation plans, handoffs",
                "    review/   pre-ship review: verification, bug lists, review and rehearsal "
                "feedback  (not created yet)",
                "- [file] notes/missing.md -> " + nb + "/notes/missing.md",
                "- [folder_member] " + d + "/context/.hidden/h.md",
                "- [folder_member] " + d + "/inside.md",
                "- [folder_member] " + d + "/Plan/p.md",
                "- [linked_folder] absent/ -> " + nb +
                    "/absent (empty \u2014 a doc placed here joins this context)",
            }));
  // The kind is matched with its case: "build" gave the folder guide above, "Build" gives nothing.
  EXPECT_TRUE(render_kind_folders("Build", entries).empty());
  EXPECT_TRUE(render_kind_folders(std::nullopt, entries).empty());

  auto compact = entries;
  // Only h.md goes. The other members also have the dot folder .tamsork in their paths, but it
  // lies above the linked folder and so does not make them hidden.
  drop_hidden_folder_members(compact);
  EXPECT_EQ(compact.size(), entries.size() - 1);
}

// A linked folder its reader may not open is not called empty: nothing can be said of its
// documents. One gone from disk, or with a file in its place, has none.
TEST_F(FolderTreeTest, ALinkedFolderThatCannotBeReadIsSaidToBe) {
  TAMSORK_SKIP_AS_SUPERUSER("permission bits do not bind root");
  tamsork_db::Connection db = open_link_tables();
  db.execute(
      "INSERT INTO session_context_linked_folders VALUES ('c', 'closed', 1), ('c', 'shut/inner', 2),"
      " ('c', 'empty', 3), ('c', 'gone', 4), ('c', 'file.md', 5), ('c', 'open', 6);");
  const NotebookSummary notebook{"n", "N", (root_ / "proj").string(), ".tamsork"};
  const fs::path nb = root_ / "proj/.tamsork";
  touch(nb / "closed/secret.md");
  touch(nb / "shut/inner/secret.md");
  touch(nb / "open/plan.md");
  touch(nb / "file.md");
  fs::create_directories(nb / "empty");
  // Permissions may be taken away only after the files are in place. closed cannot be listed at
  // all; shut loses the search bit, so shut/inner cannot be reached although its own permissions
  // are untouched.
  fs::permissions(nb / "closed", fs::perms::none);
  fs::permissions(nb / "shut", fs::perms::owner_read | fs::perms::owner_write);
  // A local object, so the permissions come back however the test body is left, and before the
  // fixture's own members are destroyed. Without them the tree could not be removed.
  struct Restore {
    fs::path nb;
    ~Restore() {
      fs::permissions(nb / "closed", fs::perms::owner_all);
      fs::permissions(nb / "shut", fs::perms::owner_all);
    }
  } restore{nb};

  const auto entries = collect_context_documents(db, notebook, "c");
  const std::string root = nb.string();
  const std::string denied = " (cannot be read: Permission denied (os error 13))";
  const std::string empty = " (empty \u2014 a doc placed here joins this context)";
  // The lines follow the order of the links. open holds a document, so it is represented by that
  // member and has no linked_folder line of its own.
  EXPECT_EQ(render_documents(entries, std::nullopt),
            (std::vector<std::string>{
                "Documents (6)",
                "- [linked_folder] closed/ -> " + root + "/closed" + denied,
                "- [linked_folder] shut/inner/ -> " + root + "/shut/inner" + denied,
                "- [linked_folder] empty/ -> " + root + "/empty" + empty,
                "- [linked_folder] gone/ -> " + root + "/gone" + empty,
                "- [linked_folder] file.md/ -> " + root + "/file.md" + empty,
                "- [folder_member] " + root + "/open/plan.md",
            }));
}

TEST(DocumentLinesTest, FortyEntriesAtMostAndHiddenMembersByTheirOwnPath) {
  std::vector<DocEntry> entries;
  for (int i = 0; i < 45; ++i) {
    const std::string path = "/abs/f" + std::to_string(i) + ".md";
    entries.push_back({path, {}, path, std::nullopt, DocEntryKind::file_link});
  }
  const auto lines = render_documents(entries, std::nullopt);
  // One heading, 40 entries and the closing line make 42; the heading still gives the full 45.
  ASSERT_EQ(lines.size(), 42u);
  EXPECT_EQ(lines[0], "Documents (45)");
  EXPECT_EQ(lines[1], "- [file] /abs/f0.md");
  EXPECT_EQ(lines[41], "- ... 5 more");

  std::vector<DocEntry> members{
      {"/work/docs/.drafts/plan.md", {}, {}, "/work/docs", DocEntryKind::folder_member},
      {"/work/docs/plan.md", {}, {}, "/work/docs", DocEntryKind::folder_member},
      {"/elsewhere/.x/y.md", {}, {}, "/work/docs", DocEntryKind::folder_member},
      {"/work/.docs/y.md", {}, {}, std::nullopt, DocEntryKind::folder_member},
      {"/w/.f/y.md", {}, {}, std::nullopt, DocEntryKind::file_link},
  };
  // The first entry goes because .drafts lies below its linked folder, which moves plan.md to the
  // front.
  drop_hidden_folder_members(members);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].shown, "/work/docs/plan.md");
}

}  // namespace
}  // namespace tamsork::cli::read
