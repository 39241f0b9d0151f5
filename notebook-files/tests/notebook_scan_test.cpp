/*
 * Checks the record that a walk of a notebook builds: sets of path keys for files and folders, and
 * a map from file names to the full paths where they were found. Most tests lay out a real tree,
 * scan it and then read the sets directly or through the lookup functions. Keys are in lower case
 * while the map keeps names and paths as found, so expected values are built with key() for the
 * sets and at() for the map. Links get the most cases, since they can form loops, lead outside or
 * offer several paths to one file.
 */
#include "tamsork_notebook/notebook_scan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "notebook_test_support.hpp"
#include "tamsork_notebook/path_keys.hpp"

namespace tamsork_notebook {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::TempDir;
using ::testing::UnorderedElementsAre;

using tamsork_notebook::testing::touch;

// The order of an unordered set is unspecified; sorting makes failure messages repeatable and lets
// ElementsAre be used on the result.
std::vector<std::string> sorted(const std::unordered_set<std::string>& keys) {
  std::vector<std::string> out(keys.begin(), keys.end());
  std::sort(out.begin(), out.end());
  return out;
}

// A notebook folder below a temporary folder, with `outside` beside it for links that leave.
class NotebookScanTest : public ::testing::Test {
 protected:
  NotebookScanTest() {
    fs::create_directories(notebook_);
    fs::create_directories(outside_);
  }

  std::string at(const std::string& relative) const { return (notebook_ / relative).string(); }
  // Puts the whole path into key form, the temporary folder's part included, so
  // key("docs/notes.md") equals the key of Docs/Notes.MD.
  std::string key(const std::string& relative) const { return path_key(at(relative)); }
  NotebookScan scan() const { return scan_notebook_blocking_task(notebook_.string()); }

  // Has to be declared before the two paths, whose initialisers read it.
  TempDir dir_;
  // The capital P makes a key differ from the path it stands for, since "Project" becomes
  // "project". A comparison that mixed up the two forms would therefore fail.
  fs::path notebook_ = dir_.path() / "Project" / ".tamsork";
  fs::path outside_ = dir_.path() / "Elsewhere";
};

TEST_F(NotebookScanTest, RecordsEveryFileAndFolderIncludingHiddenOnes) {
  touch(notebook_ / "Plan.md");
  touch(notebook_ / "Docs" / "Notes.MD");
  touch(notebook_ / ".git" / "objects" / "pack");
  // A second Plan.md, so that one name has to map to two paths.
  touch(notebook_ / "node_modules" / "lib" / "Plan.md");
  fs::create_directories(notebook_ / "empty");

  const NotebookScan result = scan();

  EXPECT_THAT(sorted(result.files),
              UnorderedElementsAre(key("plan.md"), key("docs/notes.md"), key(".git/objects/pack"),
                                   key("node_modules/lib/plan.md")));
  EXPECT_THAT(sorted(result.folders),
              UnorderedElementsAre(path_key(notebook_.string()), key("docs"), key(".git"),
                                   key(".git/objects"), key("node_modules"),
                                   key("node_modules/lib"), key("empty")));
  // Names keep their case and map to full paths as found, not to keys.
  ASSERT_TRUE(result.files_by_name.contains("Plan.md"));
  EXPECT_THAT(result.files_by_name.at("Plan.md"),
              UnorderedElementsAre(at("Plan.md"), at("node_modules/lib/Plan.md")));
  EXPECT_TRUE(result.files_by_name.contains("Notes.MD"));
  EXPECT_FALSE(result.files_by_name.contains("notes.md"));
}

// Nothing is thrown, and even the given folder is missing from the folders, so an empty set of
// folders tells this case from a notebook that exists but has no files.
TEST_F(NotebookScanTest, AFolderThatIsMissingOrAFileGivesAnEmptyScan) {
  touch(dir_.path() / "plain-file");
  for (const fs::path& folder : {dir_.path() / "missing", dir_.path() / "plain-file"}) {
    const NotebookScan result = scan_notebook_blocking_task(folder.string());
    EXPECT_TRUE(result.files.empty()) << folder;
    EXPECT_TRUE(result.folders.empty()) << folder;
    EXPECT_TRUE(result.files_by_name.empty()) << folder;
  }
}

TEST_F(NotebookScanTest, TheWalkedFolderIsRecordedUnderTheTextItWasGiven) {
  touch(notebook_ / "a.md");
  // A trailing separator leaves the key unchanged and the entries' paths well formed.
  const NotebookScan result = scan_notebook_blocking_task(notebook_.string() + "/");
  EXPECT_TRUE(notebook_scan_has_folder(result, notebook_.string()));
  EXPECT_THAT(result.files_by_name.at("a.md"), ElementsAre(at("a.md")));
}

TEST_F(NotebookScanTest, ALinkLoopEndsTheWalkAndEveryFileIsRecordedOnce) {
  touch(notebook_ / "a" / "note.md");
  // Three kinds of loop: an absolute link to the root, a link to its own folder, and a relative
  // link that leaves the folder and comes back to it.
  fs::create_directory_symlink(notebook_, notebook_ / "a" / "to-root");
  fs::create_directory_symlink(".", notebook_ / "a" / "self");
  fs::create_directory_symlink("../a", notebook_ / "a" / "b-to-a");

  const NotebookScan result = scan();

  EXPECT_THAT(result.files_by_name.at("note.md"), ElementsAre(at("a/note.md")));
  EXPECT_THAT(sorted(result.files), ElementsAre(key("a/note.md")));
  // The links themselves are folders that exist; only their contents are not walked again.
  EXPECT_THAT(sorted(result.folders),
              UnorderedElementsAre(path_key(notebook_.string()), key("a"), key("a/to-root"),
                                   key("a/self"), key("a/b-to-a")));
}

TEST_F(NotebookScanTest, ALinkLeadingOutOfTheNotebookIsNotWalked) {
  touch(outside_ / "secret.md");
  touch(outside_ / "single.md");
  fs::create_directory_symlink(outside_, notebook_ / "out");
  fs::create_symlink(outside_ / "single.md", notebook_ / "single-link.md");

  const NotebookScan result = scan();

  // The link itself counts as a folder of the notebook, though nothing behind it is recorded.
  EXPECT_TRUE(notebook_scan_has_folder(result, at("out")));
  EXPECT_FALSE(notebook_scan_has_file(result, at("out/secret.md")));
  EXPECT_FALSE(result.files_by_name.contains("secret.md"));
  // A link to a single file is a file of the notebook at the link's path.
  EXPECT_TRUE(notebook_scan_has_file(result, at("single-link.md")));
  // The map has no entry under the target's own name, since the file is known here by the link's
  // name.
  EXPECT_FALSE(result.files_by_name.contains("single.md"));
}

TEST_F(NotebookScanTest, AFolderLinkedFromInsideIsWalkedUnderItsOwnPath) {
  // Whatever order the system lists "alias" and "real" in, the real path is the one recorded.
  touch(notebook_ / "real" / "deep" / "file.md");
  // One alias sorts before "real" and the other after it, so even a sorted listing puts a link on
  // each side. A walk that entered "alias" at once and then took "real" as already done would
  // record the file as alias/deep/file.md.
  fs::create_directory_symlink("real", notebook_ / "alias");
  fs::create_directory_symlink("real", notebook_ / "zz-alias");

  const NotebookScan result = scan();

  EXPECT_THAT(result.files_by_name.at("file.md"), ElementsAre(at("real/deep/file.md")));
  EXPECT_TRUE(notebook_scan_has_folder(result, at("alias")));
  EXPECT_TRUE(notebook_scan_has_folder(result, at("zz-alias")));
  EXPECT_FALSE(notebook_scan_has_folder(result, at("alias/deep")));
}

// The starting folder may itself be a link. Everything is then recorded below the link's path, not
// below the folder it points to, so lookups must use the same path as the scan.
TEST_F(NotebookScanTest, ANotebookFolderReachedThroughALinkIsWalked) {
  touch(notebook_ / "sub" / "a.md");
  const fs::path link = dir_.path() / "linked-notebook";
  fs::create_directory_symlink(notebook_, link);

  const NotebookScan result = scan_notebook_blocking_task(link.string());

  EXPECT_TRUE(notebook_scan_has_folder(result, link.string()));
  EXPECT_TRUE(notebook_scan_has_file(result, (link / "sub" / "a.md").string()));
}

// A link whose target does not exist is neither a file nor a folder, so it appears in neither set.
TEST_F(NotebookScanTest, DanglingLinksAndOtherEntriesAreLeftOut) {
  fs::create_symlink(notebook_ / "nowhere.md", notebook_ / "dangling.md");
  fs::create_directory_symlink(notebook_ / "no-folder", notebook_ / "dangling-folder");
  touch(notebook_ / "kept.md");

  const NotebookScan result = scan();

  EXPECT_THAT(sorted(result.files), ElementsAre(key("kept.md")));
  EXPECT_THAT(sorted(result.folders), ElementsAre(path_key(notebook_.string())));
}

TEST_F(NotebookScanTest, AFolderWalkedDirectlyAddsOnlyWhatIsBelowIt) {
  touch(notebook_ / "sub" / "a.md");
  NotebookScan result;
  // Fills the scan it is handed and leaves out the starting folder; a full scan, by contrast,
  // lists its root among the folders.
  scan_notebook_folder(notebook_ / "sub", result);
  EXPECT_THAT(sorted(result.files), ElementsAre(key("sub/a.md")));
  EXPECT_TRUE(result.folders.empty());
}

TEST_F(NotebookScanTest, LookupsCompareByPathKey) {
  touch(notebook_ / "Docs" / "Plan.md");
  const NotebookScan result = scan();

  struct Case {
    std::string path;
    bool file;
    bool folder;
  };
  const std::string root = notebook_.string();
  // A lookup turns the path into a key first: "\Docs\Plan.md" and "/DOCS/PLAN.MD" below the root
  // both end in "/docs/plan.md". A trailing separator is dropped as well, so "/Docs/Plan.md/"
  // still finds the file. The empty path has the key "/", which this scan does not hold.
  const Case cases[] = {
      {root + "/Docs/Plan.md", true, false},
      {root + "/DOCS/PLAN.MD", true, false},
      {root + "\\Docs\\Plan.md", true, false},
      {root + "/Docs/Plan.md/", true, false},
      {root + "/Docs", false, true},
      {root + "/docs/", false, true},
      {root, false, true},
      {root + "/", false, true},
      {root + "/Docs/Other.md", false, false},
      {"Docs/Plan.md", false, false},  // relative texts are never in a scan of full paths
      {"", false, false},
  };
  for (const Case& c : cases) {
    // Both lookups run for each path, which also shows that a file is not reported as a folder or
    // the other way round.
    EXPECT_EQ(notebook_scan_has_file(result, c.path), c.file) << c.path;
    EXPECT_EQ(notebook_scan_has_folder(result, c.path), c.folder) << c.path;
  }
}

TEST(UniqueRelocationCandidateTest, OneOtherFileOfTheNameIsTheCandidate) {
  // Filled by hand without touching the disk. Only the name map is set, so the answer has to come
  // from it alone.
  NotebookScan scan;
  scan.files_by_name["plan.md"] = {"/nb/new/plan.md"};
  // Two other files bear this name, and with no way to choose between them neither is offered.
  scan.files_by_name["twice.md"] = {"/nb/a/twice.md", "/nb/b/twice.md"};
  scan.files_by_name["stay.md"] = {"/nb/Old/Stay.md"};
  scan.files_by_name["mixed.md"] = {"/nb/OLD/mixed.md", "/nb/new/mixed.md"};

  struct Case {
    std::string name;
    std::string old_path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"plan.md", "/nb/old/plan.md", "/nb/new/plan.md"},
      {"twice.md", "/nb/old/twice.md", std::nullopt},
      // The only file of the name is the old path itself (in another case): nothing to offer.
      {"stay.md", "/nb/old/stay.md", std::nullopt},
      // The old path is skipped by key; the one other file remains.
      {"mixed.md", "/nb/old/mixed.md", "/nb/new/mixed.md"},
      {"PLAN.md", "/nb/old/PLAN.md", std::nullopt},  // names match exactly
      {"absent.md", "/nb/absent.md", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unique_relocation_candidate(scan, c.name, c.old_path), c.expected) << c.name;
  }
}

TEST(WalkFolderTreeTest, WithoutConfinementALinkOutIsWalkedOnce) {
  TempDir dir;
  touch(dir / "root" / "a.md");
  touch(dir / "shared" / "b.md");
  fs::create_directory_symlink(dir / "shared", dir / "root" / "one");
  fs::create_directory_symlink(dir / "shared", dir / "root" / "two");
  fs::create_directory_symlink(dir / "root", dir / "shared" / "back");

  std::vector<std::string> files;
  std::vector<std::string> folders;
  // With false the walk may leave the starting folder, so only the record of folders already
  // walked keeps it from going round through "back" for ever.
  walk_folder_tree(dir / "root", false, [&](const FolderWalkEntry& entry) {
    // Works on the text alone and does not resolve links, so a file reached through "one" stays
    // "one/b.md".
    const std::string relative = entry.path.lexically_relative(dir / "root").string();
    (entry.is_folder ? folders : files).push_back(relative);
  });

  // "shared" is walked through the first link met; "back" leads to the root, already walked.
  ASSERT_EQ(files.size(), 2U);
  // The root's own file has to come before anything reached through a link, whichever the system
  // lists first.
  EXPECT_EQ(files[0], "a.md");
  EXPECT_THAT(files[1], ::testing::AnyOf("one/b.md", "two/b.md"));
  // A superset, because "back" is also reported, below either "one" or "two" depending on the
  // listing.
  EXPECT_THAT(folders, ::testing::IsSupersetOf({"one", "two"}));
  // Two matches would mean that "shared" had been walked through both links.
  EXPECT_EQ(std::count_if(folders.begin(), folders.end(),
                          [](const std::string& f) { return f.ends_with("/back"); }),
            1);
}

}  // namespace
}  // namespace tamsork_notebook
