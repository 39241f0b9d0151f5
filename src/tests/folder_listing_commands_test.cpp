// Folder listings for the page: one folder's entries, the scan for project folders by their
// marker entries, and the walk that offers a project's code and text files as context.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tamsork_system/testing/unprivileged.hpp"
#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testing::field_of;
using testing::keys_of;

// Gives the tests a scratch tree under the harness's own folder. Nothing creates that tree up
// front: it comes into being with a test's first touch or folder call, so a test that makes
// neither has no root at all.
class FolderListingTest : public testing::DbCommandTest {
 protected:
  fs::path root() const { return h_.dir() / "tree"; }

  // A file of `size` bytes at `path`, its folders made.
  static void touch(const fs::path& path, std::size_t size = 0) {
    // An ofstream doesn't make missing folders. Without this step the file would silently not be
    // written and a test would run on a tree it didn't set up.
    fs::create_directories(path.parent_path());
    // Opening truncates, so touching a path twice leaves the size of the last call. With the
    // default size of 0 the file exists but is empty.
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  }
  static void folder(const fs::path& path) { fs::create_directories(path); }
};

// Directory listing ---------------------------------------------------------------------------

TEST_F(FolderListingTest, ListsFoldersFirstThenNamesInByteOrder) {
  // The expected order follows raw byte values: "." is 0x2E, "B" is 0x42 and "c" is 0x63, so the
  // folders come out as .git, B, c. The files, listed after them, run .hidden, A, a, a.txt by the
  // same rule.
  for (const char* name : {"c", "B", ".git"}) folder(root() / name);
  for (const char* name : {"a.txt", "A", "a", ".hidden", "back\\slash"}) touch(root() / name);
  // A link to a folder counts as a non-folder in this listing: it is expected among the files,
  // with is_dir false, although its target is a folder.
  fs::create_directory_symlink(root() / "c", root() / "link");

  const Json listed = h_.ok("list_directory", {{"path", root().string()}});
  struct Expected {
    std::string name;
    std::string path;
    bool is_dir;
  };
  const std::string base = root().string() + "/";
  // The backslash name shows that the two text fields differ: name keeps the character as it is on
  // disk, while path has it turned into "/". The path of such an entry therefore doesn't lead back
  // to the file.
  const std::vector<Expected> expected{
      {".git", base + ".git", true},    {"B", base + "B", true},
      {"c", base + "c", true},          {".hidden", base + ".hidden", false},
      {"A", base + "A", false},         {"a", base + "a", false},
      {"a.txt", base + "a.txt", false}, {"back\\slash", base + "back/slash", false},
      {"link", base + "link", false},
  };
  // The loop below indexes both lists by the same counter, so a size mismatch has to end the test
  // here. The dump shows what was listed instead.
  ASSERT_EQ(listed.size(), expected.size()) << listed.dump();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Vectors compare element by element, so this pins the order of the keys as well as their
    // presence.
    EXPECT_EQ(keys_of(listed[i]), (Strings{"name", "path", "is_dir"}));
    EXPECT_EQ(listed[i]["name"], expected[i].name) << i;
    EXPECT_EQ(listed[i]["path"], expected[i].path) << i;
    EXPECT_EQ(listed[i]["is_dir"], expected[i].is_dir) << i;
  }
}

TEST_F(FolderListingTest, ListingPathsAndNamesAsText) {
  folder(root() / "empty");
  // An empty folder is a success with an empty array, distinct from the errors given for paths
  // that can't be listed.
  EXPECT_EQ(h_.ok("list_directory", {{"path", (root() / "empty").string()}}), Json::array());

  touch(root() / "x" / "note.md");
  // Not UTF-8: sent with U+FFFD, the name would lead nowhere, so it is left out.
  touch(root() / "x" / "caf\xE9.md");
  // The path is sent with a trailing "/". The expected entry path has a single slash before
  // note.md, so the separator must not be doubled when the entry name is joined on.
  const Json listed = h_.ok("list_directory", {{"path", (root() / "x").string() + "/"}});
  EXPECT_EQ(field_of(listed, "name"), Strings{"note.md"});
  EXPECT_EQ(field_of(listed, "path"), Strings{(root() / "x" / "note.md").string()});
}

TEST_F(FolderListingTest, ListingFailsWithTheSystemsWordsAlone) {
  touch(root() / "file.md");
  struct Case {
    std::string path;
    std::string error;
  };
  // The whole message is compared, so neither the path nor a prefix may be added to the system's
  // text. An empty path fails like a missing one and doesn't fall back to the current folder.
  const Case cases[] = {
      {(root() / "missing").string(), "No such file or directory (os error 2)"},
      {(root() / "file.md").string(), "Not a directory (os error 20)"},
      {"~/tamsork-no-such-folder", "No such file or directory (os error 2)"},
      {"", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(h_.error("list_directory", {{"path", c.path}}), c.error);
}

// Project folder scan -------------------------------------------------------------------------

TEST_F(FolderListingTest, ScanReportsTheRootAndItsSubfoldersByMarkers) {
  // This folder lies outside the scanned tree and is reachable only through the link "linked". Its
  // go.mod must still be found there, so the scan looks through links to folders, unlike is_dir in
  // the plain listing.
  const fs::path outside = h_.dir() / "outside";
  touch(outside / "go.mod");
  touch(root() / ".git" / "HEAD");
  touch(root() / "package.json");
  touch(root() / "api" / "Cargo.toml");
  folder(root() / "Docs");
  touch(root() / "web" / "package.json");
  touch(root() / "Beta" / ".git" / "HEAD");
  touch(root() / "alpha" / "pyproject.toml");
  touch(root() / "alpha" / "requirements.txt");
  touch(root() / "vault" / ".obsidian" / "app.json");
  touch(root() / "vault" / ".git");  // a file counts as well as a folder
  // A marker is matched by name, whatever kind of entry it is: build.gradle is a folder here. With
  // pom.xml beside it the folder has two Java markers, yet "Java" is expected once. The same goes
  // for the two Python files in alpha.
  folder(root() / "java" / "build.gradle");
  touch(root() / "java" / "pom.xml");
  folder(root() / "odd" / "package.json");
  folder(root() / "back\\slash");
  fs::create_directory_symlink(outside, root() / "linked");
  // The target doesn't exist, so this link is no folder and must be missing from the result.
  fs::create_directory_symlink(h_.dir() / "gone", root() / "broken");
  touch(root() / "plain");
  // Every one of these holds a .git entry, which would otherwise earn a "Git" marker. Their
  // absence from the result shows that the name decides before the markers are considered.
  for (const char* skipped :
       {".cache", "node_modules", "dist", "venv", "build", "target", "__pycache__"}) {
    touch(root() / skipped / ".git");
  }
  // The skipped names are matched with case: "build" and "dist" are dropped above, while these two
  // stay. The context walk differs, as it leaves out "Build/a.ts".
  folder(root() / "Build");
  folder(root() / "Dist");

  const Json found = h_.ok("scan_project_folders", {{"path", root().string()}});
  struct Expected {
    std::string name;
    Strings markers;
    bool is_root;
  };
  // Three groups in order: the root, the subfolders with markers, then those without. Within a
  // group the names sort without regard to case, which puts Beta after api. In byte order "B"
  // would come before both alpha and api.
  const std::vector<Expected> expected{
      {"tree", {"Git", "Node"}, true},
      {"alpha", {"Python"}, false},
      {"api", {"Rust"}, false},
      {"Beta", {"Git"}, false},
      {"java", {"Java"}, false},
      {"linked", {"Go"}, false},
      {"odd", {"Node"}, false},
      {"vault", {"Git", "Obsidian"}, false},
      {"web", {"Node"}, false},
      {"back\\slash", {}, false},
      {"Build", {}, false},
      {"Dist", {}, false},
      {"Docs", {}, false},
  };
  ASSERT_EQ(found.size(), expected.size()) << found.dump();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(keys_of(found[i]), (Strings{"name", "path", "markers", "isRoot"}));
    EXPECT_EQ(found[i]["name"], expected[i].name) << i;
    EXPECT_EQ(found[i]["markers"], expected[i].markers) << expected[i].name;
    EXPECT_EQ(found[i]["isRoot"], expected[i].is_root) << expected[i].name;
  }
  EXPECT_EQ(found[0]["path"], root().string());
  EXPECT_EQ(found[1]["path"], (root() / "alpha").string());
  // Index 9 is the backslash folder, the first one without markers. Its path gets the same change
  // to "/" as in the plain listing, while its name is unchanged.
  EXPECT_EQ(found[9]["path"], root().string() + "/back/slash");
}

TEST_F(FolderListingTest, ScanLeavesOutARootWithoutMarkers) {
  // The .tamsork folder is itself the marker, so "one" is a marked candidate and sorts ahead of
  // the bare "two".
  touch(root() / "one" / ".tamsork" / "x.md");
  folder(root() / "two");
  const Json found = h_.ok("scan_project_folders", {{"path", root().string() + "/"}});
  // The root "tree" has no marker and must not appear, though a subfolder without markers does.
  // The marker condition applies to the root alone.
  EXPECT_EQ(field_of(found, "name"), (Strings{"one", "two"}));
  EXPECT_EQ(found[0]["markers"], Strings{"Tamsork"});
  EXPECT_EQ(found[0]["path"], root().string() + "/one");
  for (const auto& candidate : found) EXPECT_EQ(candidate["isRoot"], false);

  // A root named through a trailing "/" keeps its own name.
  touch(root() / "one" / "two" / "go.mod");
  // In std::filesystem the last component of a path ending in "/" is empty, so taking the name
  // directly would give "". The path, in contrast, is returned exactly as sent, slash included.
  const Json nested = h_.ok("scan_project_folders", {{"path", (root() / "one").string() + "/"}});
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0]["name"], "one");
  EXPECT_EQ(nested[0]["path"], (root() / "one").string() + "/");
  EXPECT_EQ(nested[1]["path"], (root() / "one" / "two").string());
}

TEST_F(FolderListingTest, ScanTakesTheFirst500SubfoldersTheSystemLists) {
  // The cap of 500 cuts off in the order the system lists entries, before sorting. Sorting first
  // and cutting afterwards would pick a different set from these 600 folders.
  for (int i = 0; i < 600; ++i) folder(root() / ("f" + std::to_string(i)));
  Strings first_listed;
  // Directory order is unspecified, so the expected set is read from the same folder rather than
  // written down. This relies on two passes over an unchanged folder giving the same order.
  for (const auto& entry : fs::directory_iterator(root())) {
    if (first_listed.size() == 500) break;
    first_listed.push_back(entry.path().filename().string());
  }
  // Plain byte order is enough here: the names are "f" plus digits, so ignoring case changes
  // nothing, and with no markers they form one group.
  std::sort(first_listed.begin(), first_listed.end());

  const Json found = h_.ok("scan_project_folders", {{"path", root().string()}});
  EXPECT_EQ(field_of(found, "name"), first_listed);
}

TEST_F(FolderListingTest, ScanRefusesWhatIsNotAFolder) {
  touch(root() / "file.md");
  // A file, a missing path and an empty path share one message, which repeats the path as sent.
  // For the empty path it ends right after the colon and space.
  for (const std::string& path :
       {(root() / "file.md").string(), (root() / "missing").string(), std::string()}) {
    EXPECT_EQ(h_.error("scan_project_folders", {{"path", path}}), "Not a folder: " + path);
  }
}

// Project context files -----------------------------------------------------------------------

TEST_F(FolderListingTest, ContextFilesKeepCodeAndTextAndSortByRelativePath) {
  const fs::path project = h_.dir() / "build";  // its own name is never skipped
  // Covers the ways a file is accepted: by a whole name without an extension, by extension in
  // either case (notes.MD), and inside the dot folders .tamsork and .github.
  const Strings listed{
      ".env",
      ".env.local",
      ".env.example",
      "Dockerfile",
      "Makefile",
      "README",
      "LICENSE",
      "notes.MD",
      "package.json",
      "a.md",
      "B.md",
      "src/z.ts",
      "src-old/a.ts",
      "sub/deep/x.rs",
      ".tamsork/note.md",
      ".github/workflows/ci.yml",
  };
  // Skipped folder names apply at any depth and without regard to case, as "Build" and
  // "sub/NODE_MODULES" show. Lock files are left out although .json is otherwise accepted, and
  // Dockerfile.dev isn't covered by the name Dockerfile.
  const Strings left_out{
      "Package-Lock.json", "yarn.lock",  "Dockerfile.dev",   "notes.log",  "image.png",
      "node_modules/x.js", "dist/x.js",  ".git/config.json", "Build/a.ts", "sub/NODE_MODULES/a.ts",
      "vendor/lib.go",     "caf\xE9.md",
  };
  for (const auto& name : listed) touch(project / name);
  for (const auto& name : left_out) touch(project / name);
  // The size limit is inclusive: 262144 bytes is 256 * 1024 and stays in, one byte more is left
  // out.
  touch(project / "exact.md", 262144);
  touch(project / "over.md", 262145);
  fs::create_symlink(project / "missing.md", project / "gone.md");

  const Json files = h_.ok("get_project_context_files", {{"projectPath", project.string()}});
  // Sorting ignores case and compares the relative path as one string, not folder by folder. So
  // "src-old/a.ts" precedes "src/z.ts", because "-" (0x2D) is lower than "/" (0x2F).
  EXPECT_EQ(
      field_of(files, "relativePath"),
      (Strings{".env", ".env.example", ".env.local", ".github/workflows/ci.yml", ".tamsork/note.md",
               "a.md", "B.md", "Dockerfile", "exact.md", "LICENSE", "Makefile", "notes.MD",
               "package.json", "README", "src-old/a.ts", "src/z.ts", "sub/deep/x.rs"}));
  const Json& deep = files[files.size() - 1];
  EXPECT_EQ(keys_of(deep), (Strings{"name", "path", "relativePath"}));
  EXPECT_EQ(deep["name"], "x.rs");
  EXPECT_EQ(deep["path"], (project / "sub" / "deep" / "x.rs").string());
}

TEST_F(FolderListingTest, ContextWalkFollowsLinksToFoldersOnce) {
  const fs::path base = h_.dir() / "cycle";
  const fs::path project = base / "project";
  touch(project / "a.md");
  touch(base / "outside" / "x.md");
  // The targets "." and ".." are resolved from the folder holding the link, so "self" is the
  // project and "up" is its parent. Following them without remembering visited folders would never
  // end, and would list a.md and x.md again under longer paths.
  fs::create_directory_symlink(base / "outside", project / "ext");
  fs::create_directory_symlink(".", project / "self");
  fs::create_directory_symlink("..", project / "up");  // holds the project and "outside"

  const Json files = h_.ok("get_project_context_files", {{"projectPath", project.string()}});
  EXPECT_EQ(field_of(files, "relativePath"), (Strings{"a.md", "ext/x.md"}));
  // The path keeps the route through the link, not the real place under "outside", so it agrees
  // with the relative path.
  EXPECT_EQ(files[1]["path"], (project / "ext" / "x.md").string());
}

TEST_F(FolderListingTest, ContextWalkStopsAt50000FilesKeepingTheFirstMet) {
  // Walk order: the project's direct folders by rank (src, docs, .tamsork, .github), and only
  // then the level below.
  const fs::path project = h_.dir() / "large";
  // ASSERT_GE needs a function returning void, which this lambda is. When it fails it leaves the
  // lambda, not the test around it.
  const auto make = [&](const fs::path& folder_path, int count) {
    folder(folder_path);
    for (int i = 0; i < count; ++i) {
      const std::string file = (folder_path / ("f" + std::to_string(i) + ".md")).string();
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << file;
      ::close(fd);
    }
  };
  // The counts place the limit inside .tamsork: 49990 from src and 5 from docs make 49995, leaving
  // room for 5 of its 10 files. Nothing is left for .github or for src/deeper.
  make(project / "src", 49'990);
  make(project / "docs", 5);
  make(project / ".tamsork", 10);
  make(project / ".github", 5);
  make(project / "src" / "deeper", 1);

  const Json files = h_.ok("get_project_context_files", {{"projectPath", project.string()}});
  ASSERT_EQ(files.size(), 50'000u);
  std::size_t in_docs = 0, in_notebook = 0, in_dot = 0, deeper = 0;
  for (const auto& file : files) {
    const std::string relative = file["relativePath"];
    // starts_with gives a bool, which adds 1 or 0.
    in_docs += relative.starts_with("docs/");
    in_notebook += relative.starts_with(".tamsork/");
    in_dot += relative.starts_with(".github/");
    deeper += relative.starts_with("src/deeper/");
  }
  EXPECT_EQ(in_docs, 5u);
  EXPECT_EQ(in_notebook, 5u);
  EXPECT_EQ(in_dot, 0u);
  // A walk that went into src/deeper before moving on to docs would have counted its file, so zero
  // here proves the level order.
  EXPECT_EQ(deeper, 0u);
}

TEST_F(FolderListingTest, ContextFilesOfAPathThatIsNoFolder) {
  touch(root() / "file.md");
  struct Case {
    std::string path;
    std::string error;
  };
  const std::string file = (root() / "file.md").string();
  const std::string missing = (root() / "missing").string();
  // Here a missing path and a file get different messages, unlike in the folder scan. The empty
  // path is treated as missing.
  const Case cases[] = {
      {missing, "Notebook folder does not exist: " + missing},
      {"", "Notebook folder does not exist: "},
      {file, "Notebook folder is not a directory: " + file},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h_.error("get_project_context_files", {{"projectPath", c.path}}), c.error);
  }
}

TEST_F(FolderListingTest, UnreadableFoldersArePassedOver) {
  // Permission bits don't stop the superuser, so the folders locked below would still be listed
  // and the expectations would fail.
  TAMSORK_SKIP_AS_SUPERUSER("root lists folders without read permission");
  touch(root() / "a.md");
  touch(root() / "locked" / "b.md");
  fs::permissions(root() / "locked", fs::perms::none);
  EXPECT_EQ(field_of(h_.ok("get_project_context_files", {{"projectPath", root().string()}}),
                     "relativePath"),
            Strings{"a.md"});
  // Without read permission but with execute, the folder can be entered but its entries can't be
  // listed. The context walk passes over even its own starting folder and answers with an empty
  // array, while the listing and the scan report the system's error.
  fs::permissions(root(), fs::perms::owner_write | fs::perms::owner_exec);
  EXPECT_EQ(h_.ok("get_project_context_files", {{"projectPath", root().string()}}), Json::array());
  EXPECT_EQ(h_.error("list_directory", {{"path", root().string()}}),
            "Permission denied (os error 13)");
  EXPECT_EQ(h_.error("scan_project_folders", {{"path", root().string()}}),
            "Permission denied (os error 13)");
  // Permissions are given back because removing a tree needs to list and change its folders.
  fs::permissions(root(), fs::perms::owner_all);
  fs::permissions(root() / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace tamsork::commands
