/*
 * Checks the command that makes a new project folder, copies source files into its notebook folder
 * and registers it in `projects`. Each test writes its sources to a temporary folder, calls the
 * command through `h_`, then looks at the copies and the rows. Together the tests fix the order of
 * the work: arguments and names are checked before anything is created, and the row is added only
 * after the copying has succeeded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "command_harness.hpp"

namespace tamsork::commands::testing {
namespace {

namespace fs = std::filesystem;

using tamsork_db::testing::read_file;

using tamsork_db::testing::write_file;

// The `sourceFiles` value: pairs of a source path and a second text.
Json pairs(std::initializer_list<std::pair<std::string, std::string>> list) {
  Json array = Json::array();
  for (const auto& [first, second] : list) array.push_back(Json::array({first, second}));
  return array;
}

class CreateNewProjectTest : public DbCommandTest {
 protected:
  // A null `root` leaves `notebookRootName` out of the call, which is a different input from a
  // blank name, although both end in the default folder.
  Json args(const fs::path& target, Json sources, Json root = nullptr) {
    Json a = {{"targetPath", target.string()},
              {"projectTitle", "My notes"},
              {"sourceFiles", std::move(sources)}};
    if (!root.is_null()) a["notebookRootName"] = std::move(root);
    return a;
  }
  // Sources live in a temporary folder of their own, apart from the targets. Reusing a name
  // overwrites the earlier text.
  std::string source(const std::string& name, const std::string& text) {
    write_file(sources_.path() / name, text);
    return (sources_.path() / name).string();
  }
  tamsork_db::testing::TempDir sources_;
};

TEST_F(CreateNewProjectTest, CopiesTheSourcesAndRegistersTheNotebook) {
  const fs::path target = h_.dir() / "new" / "project";
  const std::string a = source("a.md", "# A\n");
  const std::string b = source("b.md", "bee");
  // The middle source does not exist and is passed over without an error, and the one after it is
  // still copied. Copies take the file name of the source; the second texts `x`, `y` and `z` have
  // no effect on it.
  const Json reply =
      h_.ok("create_new_project",
            args(target, pairs({{a, "x"}, {(h_.dir() / "missing.md").string(), "y"}, {b, "z"}})));
  EXPECT_EQ(reply, Json(target.string()));
  EXPECT_EQ(read_file(target / ".tamsork" / "a.md"), "# A\n");
  EXPECT_EQ(read_file(target / ".tamsork" / "b.md"), "bee");
  // The id is random, so only its length of 36 is compared. The 1 before it is the result of
  // `created_at = updated_at`.
  EXPECT_EQ(
      rows("SELECT name, path, notebook_root_name, description, tags, git_connected, "
           "is_pinned, created_at = updated_at, length(id) FROM projects"),
      (std::vector<std::string>{"My notes|" + target.string() + "|.tamsork|NULL|NULL|0|0|1|36"}));
}

TEST_F(CreateNewProjectTest, NotebookFolderNameDecidesWhereCopiesLand) {
  struct Case {
    Json requested;
    std::string stored;
    std::string copy_folder;  // relative to the project folder
  };
  // Outer blanks are trimmed before the name is used: ` notes ` gives `notes`, and three blanks
  // give the default, as a missing name does. A dot stands for the project folder itself, so its
  // copy lands directly in the target.
  const Case cases[] = {
      {nullptr, ".tamsork", ".tamsork"},
      {" . ", ".", ""},
      {"   ", ".tamsork", ".tamsork"},
      {" notes ", "notes", "notes"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case needs a fresh folder, `p0` to `p3`, because an existing target is refused.
    const fs::path target = h_.dir() / ("p" + std::to_string(n++));
    const std::string file = source("f.md", "text");
    h_.ok("create_new_project", args(target, pairs({{file, ""}}), c.requested));
    EXPECT_EQ(read_file(target / c.copy_folder / "f.md"), "text") << c.requested.dump();
    EXPECT_EQ(sql("SELECT notebook_root_name FROM projects WHERE path = '" + target.string() + "'"),
              c.stored);
  }
}

TEST_F(CreateNewProjectTest, RefusalsChangeNothing) {
  fs::create_directories(h_.dir() / "exists");
  struct Case {
    fs::path target;
    Json root;
    std::string error;
  };
  // Blanks around a name are trimmed, but one inside it, as in `my notes`, is refused. Both name
  // checks have to run before the project folder is created, which the missing `a` and `b` confirm
  // below.
  const Case cases[] = {
      {h_.dir() / "exists", nullptr,
       "Target path already exists: " + (h_.dir() / "exists").string()},
      {h_.dir() / "a", "..", "Notebook folder name cannot be '.' or '..'"},
      {h_.dir() / "b", "my notes", "Notebook folder name cannot contain spaces"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h_.error("create_new_project", args(c.target, Json::array(), c.root)), c.error);
  }
  EXPECT_FALSE(fs::exists(h_.dir() / "a"));
  EXPECT_FALSE(fs::exists(h_.dir() / "b"));
  EXPECT_EQ(sql("SELECT count(*) FROM projects"), "0");
}

TEST_F(CreateNewProjectTest, UnreadableSourceStopsBeforeRegistering) {
  const fs::path target = h_.dir() / "p";
  const std::string good = source("good.md", "ok");
  // The length is given because the content is binary. Bytes such as 0xff can't occur in UTF-8, so
  // reading this file as text fails.
  const std::string image = source("image.png", std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10));
  const std::string error =
      h_.error("create_new_project", args(target, pairs({{good, ""}, {image, ""}})));
  EXPECT_EQ(error.rfind("Failed to read source file " + image + ": ", 0), 0u) << error;
  // Copying goes in list order and is not undone: the file before the unreadable one stays on
  // disk, while the notebook is not registered.
  EXPECT_EQ(read_file(target / ".tamsork" / "good.md"), "ok");
  EXPECT_FALSE(fs::exists(target / ".tamsork" / "image.png"));
  EXPECT_EQ(sql("SELECT count(*) FROM projects"), "0");
}

// The pair is rejected while the arguments are being read, so the project folder is never made.
TEST_F(CreateNewProjectTest, MalformedSourcePairIsAnArgumentError) {
  const std::string error = h_.error(
      "create_new_project", args(h_.dir() / "p", Json::array({Json::array({"only one"})})));
  EXPECT_NE(error.find("invalid length 1, expected a tuple of size 2"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(h_.dir() / "p"));
}

}  // namespace
}  // namespace tamsork::commands::testing
