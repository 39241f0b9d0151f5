/*
 * Checks how folder names are made from free text, how path texts are joined, and how folders are
 * created on disk. The first two work on text alone and are tested with tables; creation runs on
 * real trees below a temporary folder. Failures to create come back as values, either as warnings
 * or as a reason for refusal, so the tests compare exact messages along with what is on disk
 * afterwards.
 */
#include "tamsork_notebook/notebook_folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "notebook_test_support.hpp"

namespace tamsork_notebook {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using tamsork::system::testing::entries;

// Quotes vanish before the rest is split into words, which is why "Don't" gives "dont" and not
// "don-t". Runs of other characters become a single dash, with none at the ends. A name that
// leaves no letter or digit falls back to "context", so the slug is not empty.
TEST(ContextFolderSlugTest, WordsJoinedByOneDashWithoutQuotes) {
  const struct {
    std::string name;
    std::string slug;
  } cases[] = {
      {"Don't Stop!", "dont-stop"},
      {"Don\u2019t  stop", "dont-stop"},  // typographic apostrophe
      {"rock 'n' roll", "rock-n-roll"},
      {"  Auth rework  ", "auth-rework"},
      {"...Hello,   World!!", "hello-world"},
      {"V2 Plan", "v2-plan"},
      {"\u00c4rger \u00fcber", "rger-ber"},  // letters outside a to z separate words
      {"\u65e5\u672c\u8a9e", "context"},
      {"!!!", "context"},
      {"", "context"},
  };
  for (const auto& c : cases) EXPECT_EQ(context_folder_slug(c.name), c.slug) << c.name;
}

// Joining is plain text work: "." and ".." are kept as written, so "./../x" below "/nb" gives
// "/nb/./../x". A caller that needs to stay below the base cannot rely on this function for it.
TEST(JoinPathSegmentsTest, SkipsEmptySegmentsAndSplitsAtBothSeparators) {
  const struct {
    std::string base;
    std::string text;
    std::string joined;
  } cases[] = {
      {"/nb", "a\\b//c", "/nb/a/b/c"}, {"/nb", "", "/nb"},
      {"/nb/", "a", "/nb/a"},          {"/nb", "/a/", "/nb/a"},
      {"/nb", "./../x", "/nb/./../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_path_segments(c.base, c.text), c.joined) << c.text;
}

TEST(ScaffoldStartingFoldersTest, KindsAreComparedExactly) {
  const struct {
    std::optional<std::string> kind;
    Strings created;
  } cases[] = {
      {"build", {"context", "plan", "review"}},
      {"investigate", {"context", "discovery", "conclusions"}},
      {"series", {"context", "sessions", "takeaways"}},
      {"custom", {}},
      {std::nullopt, {}},
      {"Build", {}},
      {"build ", {}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // Neither "new" nor "home" exists yet, so a kind with folders also has to bring the missing
    // parents into being.
    const std::string folder = (dir / "new" / "home").string();
    const StartingFoldersResult result = scaffold_starting_folders(folder, c.kind);
    EXPECT_EQ(result.created, c.created) << c.kind.value_or("<none>");
    EXPECT_TRUE(result.existing.empty());
    EXPECT_TRUE(result.warnings.empty());
    // The folder itself is made only for a kind that brings folders.
    EXPECT_EQ(fs::is_directory(folder), !c.created.empty());
    if (!c.created.empty()) {
      // Compared as sets because a listing has no fixed order, whereas result.created above must
      // match in order too.
      EXPECT_EQ(entries(folder), std::set<std::string>(c.created.begin(), c.created.end()));
    }
  }
}

TEST(ScaffoldStartingFoldersTest, ExistingFoldersAndFailuresAreReportedByName) {
  testing::TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home / "discovery");
  { std::ofstream(home / "conclusions") << "a file"; }
  // One call shows all three outcomes: context is made, discovery is already a folder, and a plain
  // file stands where conclusions should go.
  StartingFoldersResult result = scaffold_starting_folders(home.string(), "investigate");
  EXPECT_EQ(result.created, Strings{"context"});
  EXPECT_EQ(result.existing, Strings{"discovery"});
  EXPECT_EQ(result.warnings, Strings{"Could not create conclusions/: File exists (os error 17)"});

  // A folder below a file cannot be made at all.
  { std::ofstream(dir / "plain") << "x"; }
  // Each of the three names gets its own warning, so the first failure does not end the attempts.
  result = scaffold_starting_folders((dir / "plain" / "sub").string(), "series");
  EXPECT_TRUE(result.created.empty());
  EXPECT_EQ(result.warnings,
            (Strings{"Could not create context/: Not a directory (os error 20)",
                     "Could not create sessions/: Not a directory (os error 20)",
                     "Could not create takeaways/: Not a directory (os error 20)"}));
}

// A folder path made inside a notebook: as written, or through links that stay inside it. A
// link on the way that leads out is refused, and nothing is made outside.
TEST(MakeFolderPathWithinTest, LinksOnTheWayMustStayInside) {
  testing::TempDir dir;
  const fs::path root = dir / "nb";
  fs::create_directories(root / "docs");
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", root / "out");
  fs::create_directory_symlink(root / "docs", root / "in");
  // This link lies outside the notebook but points into it. Paths through it are accepted, so what
  // counts is where the links lead, not how the path is spelled.
  fs::create_directory_symlink(root / "docs", dir / "alias");
  const std::string leads_out = "a symbolic link on the way leads out of the notebook";
  const struct {
    fs::path path;
    // Holds the expected reason for refusal; no value means that the folder was made or was
    // already there.
    std::optional<std::string> refused;
    fs::path made;  // the folder then there, links resolved
  } cases[] = {
      {root / "a/b", std::nullopt, root / "a/b"},
      {root, std::nullopt, root},
      {root / "in/new", std::nullopt, root / "docs/new"},
      {dir / "alias/other", std::nullopt, root / "docs/other"},
      {root / "out", leads_out, {}},
      {root / "out/new", leads_out, {}},
      {root / "docs/../out/new", leads_out, {}},
      {dir / "elsewhere", "the folder lies outside the notebook", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(make_folder_path_within(root.string(), c.path.string()), c.refused);
    if (!c.refused) {
      EXPECT_TRUE(fs::is_directory(c.made));
    }
  }
  // Looked at after all cases, so a folder made through "out" before its refusal would still show
  // up here.
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

}  // namespace
}  // namespace tamsork_notebook
