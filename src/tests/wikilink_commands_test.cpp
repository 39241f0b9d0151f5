// The wiki-link rewrite after a rename, called as the page calls it: arguments by key, the
// answer's JSON with its keys in order, and the argument errors of the command layer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using testing::DbCommandHarness;

// The argument-error texts in the last test spell this command name out in full instead of using
// the constant, so a new name has to be entered in both places.
constexpr const char* kCommand = "update_wikilinks_for_rename";

using tamsork_db::testing::write_file;

using tamsork_db::testing::read_file;

// Registers the notebook "nb" at `atlas`, whose documents live in its `.tamsork` subfolder. gtest
// builds a new fixture for each test, so the harness and the registration are not carried over
// from one test to the next.
class WikilinkCommandsTest : public ::testing::Test {
 protected:
  WikilinkCommandsTest() { h_.add_notebook("nb", project_); }

  Json rename_args(const fs::path& from, const fs::path& to) const {
    return {
        {"projectPath", project_.string()}, {"oldPath", from.string()}, {"newPath", to.string()}};
  }

  // Has to stay declared before the two paths: members are initialised in declaration order,
  // `project_` calls `h_.dir()`, and `notebook_` builds on `project_`.
  DbCommandHarness h_;
  fs::path project_ = h_.dir() / "atlas";
  fs::path notebook_ = project_ / ".tamsork";
};

TEST_F(WikilinkCommandsTest, RewritesLinksAndAnswersTheTouchedFiles) {
  // Two link forms in one file. The path form keeps its folder and becomes `notes/roadmap`; the
  // bare ` Plan ` matches despite its spaces and capital, loses the spaces and keeps its alias.
  write_file(notebook_ / "notes" / "other.md", "[[notes/plan]] and [[ Plan |the plan]]");
  // The rename has already happened on disk: this is the document under its new path, and no
  // `plan.md` exists. Its own `[[plan]]` is left alone, and it is missing from the answer.
  write_file(notebook_ / "notes" / "roadmap.md", "[[plan]]");
  // A link that carries the extension is not rewritten, so this file must come back unchanged.
  write_file(notebook_ / "quiet.md", "[[plan.md]]");

  const Json answer = h_.ok(
      kCommand, rename_args(notebook_ / "notes" / "plan.md", notebook_ / "notes" / "roadmap.md"));

  // Touched files are named relative to the notebook folder and without `.md`. Comparing the
  // dumped text also pins the order of the keys.
  EXPECT_EQ(answer.dump(), R"({"updatedFiles":["notes/other"],"failedFiles":[]})");
  EXPECT_EQ(read_file(notebook_ / "notes" / "other.md"),
            "[[notes/roadmap]] and [[roadmap|the plan]]");
  EXPECT_EQ(read_file(notebook_ / "notes" / "roadmap.md"), "[[plan]]");
  EXPECT_EQ(read_file(notebook_ / "quiet.md"), "[[plan.md]]");
}

TEST_F(WikilinkCommandsTest, AnUnregisteredProjectUsesItsDefaultNotebookFolder) {
  // `loose` is never passed to `add_notebook`, so the command has to find its documents through
  // the `.tamsork` folder below the project path.
  const fs::path unregistered = h_.dir() / "loose";
  write_file(unregistered / ".tamsork" / "doc.md", "[[plan]]");

  const Json answer = h_.ok(kCommand, {{"projectPath", unregistered.string()},
                                       {"oldPath", (unregistered / ".tamsork/plan.md").string()},
                                       {"newPath", (unregistered / ".tamsork/next.md").string()}});

  EXPECT_EQ(answer.dump(), R"({"updatedFiles":["doc"],"failedFiles":[]})");
  EXPECT_EQ(read_file(unregistered / ".tamsork" / "doc.md"), "[[next]]");
}

TEST_F(WikilinkCommandsTest, NothingToRewriteAnswersTwoEmptyLists) {
  write_file(notebook_ / "doc.md", "[[plan]]");
  // First the notebook folder itself as the renamed path, then a project folder that does not
  // exist although both file paths lie in a real notebook. The second would turn `[[plan]]` into
  // `[[next]]` if the file paths chose the notebook.
  const Json cases[] = {
      rename_args(notebook_, notebook_ / "elsewhere"),
      {{"projectPath", (h_.dir() / "missing").string()},
       {"oldPath", (notebook_ / "plan.md").string()},
       {"newPath", (notebook_ / "next.md").string()}},
  };
  for (const Json& args : cases) {
    EXPECT_EQ(h_.ok(kCommand, args).dump(), R"({"updatedFiles":[],"failedFiles":[]})")
        << args.dump();
  }
  EXPECT_EQ(read_file(notebook_ / "doc.md"), "[[plan]]");
}

TEST_F(WikilinkCommandsTest, ArgumentErrorsComeFromTheCommandLayer) {
  write_file(notebook_ / "doc.md", "[[plan]]");
  const std::string old_path = (notebook_ / "plan.md").string();
  struct Case {
    Json args;
    std::string error;
  };
  // An absent key and a null value are told apart: the first is a missing required key, the second
  // an invalid type.
  const Case cases[] = {
      {{{"oldPath", old_path}, {"newPath", "x"}},
       "invalid args `projectPath` for command `update_wikilinks_for_rename`: command "
       "update_wikilinks_for_rename missing required key projectPath"},
      {{{"projectPath", project_.string()}, {"oldPath", old_path}},
       "invalid args `newPath` for command `update_wikilinks_for_rename`: command "
       "update_wikilinks_for_rename missing required key newPath"},
      {{{"projectPath", project_.string()}, {"oldPath", nullptr}, {"newPath", "x"}},
       "invalid args `oldPath` for command `update_wikilinks_for_rename`: invalid type: null, "
       "expected a string"},
      {{{"projectPath", 7}, {"oldPath", old_path}, {"newPath", "x"}},
       "invalid args `projectPath` for command `update_wikilinks_for_rename`: invalid type: "
       "integer `7`, expected a string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h_.error(kCommand, c.args), c.error) << c.args.dump();
  }
  // The file links to the document named by `old_path`, so a refused call that still did its work
  // would show up here.
  EXPECT_EQ(read_file(notebook_ / "doc.md"), "[[plan]]");
}

}  // namespace
}  // namespace tamsork::commands
