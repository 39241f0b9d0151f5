// The command examples users and coding agents copy: every ```bash block of the skill bundle and
// of the README's quick start runs, in order, and what a ```text block right after it shows must
// be exactly what the commands print. A text block whose last line is "..." shows the start of
// the output only and is compared as a prefix. ```sh blocks are not run (building, installing).
// What differs from run to run is shown in the reader's words: the home folder as /home/me,
// every generated id as <id>.
//
// The workspace is what the app makes: the steps a user takes in it (registering the project
// folder, linking it as a repository) go through the app's own commands, called by its command
// test tool, on a project folder that holds only what the user put there.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_system/process.hpp"
#include "tool_fixture.hpp"

namespace tamsork::cli::testing {
namespace {

namespace fs = std::filesystem;

struct Example {
  std::string where;  // file:line of the bash block
  std::string script;
  std::optional<std::string> shown;  // the text block after it, line feeds included
  bool excerpt = false;
};

// A fence line's language ("bash", "text", "" for a closing fence), nothing for other lines;
// `indent` receives its indentation.
std::optional<std::string> fence(const std::string& line, std::size_t& indent) {
  indent = line.find_first_not_of(' ');
  if (indent == std::string::npos || line.compare(indent, 3, "```") != 0) return std::nullopt;
  return line.substr(indent + 3);
}

// The fenced block starting at `lines[at]` (the opening fence): its text with the fence's
// indentation removed; `at` moves past the closing fence.
std::string block_at(const std::vector<std::string>& lines, std::size_t& at,
                     const std::string& where) {
  std::size_t indent = 0;
  fence(lines[at], indent);
  std::string text;
  for (++at; at < lines.size(); ++at) {
    std::size_t inner = 0;
    const auto closing = fence(lines[at], inner);
    if (closing && closing->empty()) {
      ++at;
      return text;
    }
    text += (lines[at].size() >= indent ? lines[at].substr(indent) : std::string()) + "\n";
  }
  throw std::runtime_error(where + ": a code block is not closed");
}

// The examples of `lines[from, to)` of `file`.
std::vector<Example> examples_in(const std::string& file, const std::vector<std::string>& lines,
                                 std::size_t from, std::size_t to) {
  std::vector<Example> examples;
  std::size_t at = from;
  while (at < to) {
    std::size_t indent = 0;
    const auto language = fence(lines[at], indent);
    if (!language || language->empty()) {
      ++at;
      continue;
    }
    const std::string where = file + ":" + std::to_string(at + 1);
    const bool runs = *language == "bash";
    std::string text = block_at(lines, at, where);
    if (!runs) continue;
    Example example{where, std::move(text), std::nullopt, false};
    std::size_t next = at;
    while (next < to && lines[next].find_first_not_of(' ') == std::string::npos) ++next;
    if (next < to && fence(lines[next], indent) == "text") {
      std::string shown = block_at(lines, next, where);
      if (shown.ends_with("...\n")) {
        shown.resize(shown.size() - 4);
        example.excerpt = true;
      }
      example.shown = std::move(shown);
      at = next;
    }
    examples.push_back(std::move(example));
  }
  return examples;
}

std::size_t bash_fences(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::size_t count = 0;
  for (std::size_t i = from; i < to; ++i) {
    std::size_t indent = 0;
    if (fence(lines[i], indent) == "bash") ++count;
  }
  return count;
}

// The output as the documents show it: the test's home folder as /home/me, ids as <id>.
std::string as_shown(const std::string& output, const std::string& home) {
  static const std::regex kId("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return std::regex_replace(replace_all(output, home, "/home/me"), kId, "<id>");
}

TEST(DocsOutputTest, HomeAndIdsAreShownInTheReadersWords) {
  EXPECT_EQ(as_shown("Atlas /tmp/x/home/projects/atlas\n"
                     "Old [completed] 4ed82a96-164c-4450-8054-06bd3b20a3de\n/tmp/x/homework\n",
                     "/tmp/x/home"),
            "Atlas /home/me/projects/atlas\nOld [completed] <id>\n/home/mework\n");
}

class DocsExamplesTest : public ToolWorkspace {
 protected:
  // The user's project: a folder with sources and no `.tamsork`.
  DocsExamplesTest() : project_(home_ / "projects" / "atlas") {
    write_file(project_ / "src" / "main.c", "int main(void) { return 0; }\n");
    // `tamsork` on PATH is the built tool.
    fs::create_directories(root_ / "bin");
    fs::create_symlink(fs::absolute(TAMSORK_BIN), root_ / "bin" / "tamsork");
  }

  // A terminal in `folder` whose PATH finds the tool in `tool_folder`.
  system::ProcessOptions user_shell(const fs::path& folder, const fs::path& tool_folder) const {
    system::ProcessOptions options;
    options.working_folder = folder.string();
    options.environment = {{"HOME", home_.string()},
                           {"PATH", tool_folder.string() + ":/usr/bin:/bin"},
                           {"TZ", "UTC"}};
    return options;
  }
  system::ProcessOptions user_shell() const { return user_shell(project_, root_ / "bin"); }

  // One command of the app, as its page calls it; its start makes the database as the app's
  // does. The command's answer.
  nlohmann::json app(const std::string& command, const nlohmann::json& args) const {
    const auto result =
        system::run_process(TAMSORK_INVOKE_BIN, {command, args.dump()}, user_shell());
    if (result.exit_status != 0) {
      throw std::runtime_error(command + " failed: " + result.standard_error);
    }
    return nlohmann::json::parse(result.standard_output);
  }

  // What the app does when the user registers the project folder as Atlas and, in the Git
  // view, links the same folder as a repository.
  void register_and_link_in_the_app() const {
    const nlohmann::json notebook =
        app("db_create_project",
            {{"name", "Atlas"}, {"path", project_.string()}, {"description", nullptr}});
    const nlohmann::json repo = app("db_create_project_repo", {{"projectId", notebook["id"]},
                                                               {"name", "atlas"},
                                                               {"path", project_.string()},
                                                               {"description", nullptr}});
    app("db_select_project_repo", {{"projectId", notebook["id"]}, {"repoId", repo["id"]}});
  }

  // Runs the examples of `lines[from, to)` of `file` in order, each in the terminal `options`
  // describes (by default from the project folder).
  void run_examples(const fs::path& file, std::size_t from = 0,
                    std::optional<std::size_t> to = std::nullopt,
                    std::optional<system::ProcessOptions> terminal = std::nullopt) {
    const std::vector<std::string> lines = tamsork_db::testing::lines_of(read_file(file));
    const std::size_t end = to.value_or(lines.size());
    const std::vector<Example> examples = examples_in(file.filename().string(), lines, from, end);
    // A block the reader would miss would also be a block nobody checks.
    ASSERT_EQ(examples.size(), bash_fences(lines, from, end)) << file;
    ASSERT_FALSE(examples.empty()) << file;

    const system::ProcessOptions options = terminal.value_or(user_shell());
    for (const Example& example : examples) {
      SCOPED_TRACE(example.where + "\n" + example.script);
      const auto result =
          system::run_process("bash", {"-c", "set -euo pipefail\n" + example.script}, options);
      ASSERT_EQ(result.exit_status, 0) << result.standard_error;
      if (!example.shown) continue;
      const std::string output = as_shown(result.standard_output, home_.string());
      if (example.excerpt) {
        EXPECT_EQ(output.substr(0, example.shown->size()), *example.shown);
      } else {
        EXPECT_EQ(output, *example.shown);
      }
    }
  }

  // The quick start's commands before the step in the app, that step, then the commands after
  // it.
  void run_readme_quick_start() {
    const fs::path readme(TAMSORK_README);
    const std::vector<std::string> lines = tamsork_db::testing::lines_of(read_file(readme));
    std::optional<std::size_t> from;
    std::optional<std::size_t> in_the_app;
    std::size_t to = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == "## Quick start") {
        from = i + 1;
      } else if (from && i > *from && lines[i].starts_with("## ")) {
        to = i;
        break;
      } else if (from && !in_the_app &&
                 lines[i].find("**Register a project folder…**") != std::string::npos) {
        in_the_app = i;
      }
    }
    ASSERT_TRUE(from) << "the README has no \"## Quick start\"";
    ASSERT_TRUE(in_the_app) << "the quick start does not say where the notebook is registered";
    // The clone of step 1, in the folder it names, holds the built tool. Step 1's terminal runs
    // the app, so the steps after it start in a second terminal: at home, with the PATH a login
    // gives (the tool is not on it until step 2 puts it there). The terminal goes on from there.
    const fs::path clone_tool = home_ / "tamsork" / "build" / "release" / "cli" / "tamsork";
    fs::create_directories(clone_tool.parent_path());
    fs::create_symlink(fs::absolute(TAMSORK_BIN), clone_tool);
    const fs::path local_bin = home_ / ".local" / "bin";
    run_examples(readme, *from, *in_the_app, user_shell(home_, local_bin));
    register_and_link_in_the_app();
    run_examples(readme, *in_the_app, to, user_shell(project_, local_bin));
    // The context's folders are in the notebook's folder; the user's sources are left alone.
    EXPECT_TRUE(fs::is_directory(project_ / ".tamsork" / "login-rework" / "plan"));
    EXPECT_FALSE(fs::exists(project_ / "login-rework"));
  }

  fs::path project_;
};

// The skill's examples show a notebook whose user made its `.tamsork` folder before registering.
TEST_F(DocsExamplesTest, TheSkillBundleInTheOrderItNamesItsReferences) {
  fs::create_directory(project_ / ".tamsork");
  register_and_link_in_the_app();
  const fs::path skill(TAMSORK_SKILL_DIR);
  run_examples(skill / "SKILL.md");
  for (const char* reference : {"context-kinds.md", "docs-and-artifacts.md", "groups-lifecycle.md",
                                "project-scope.md", "writing-notes-tasks.md"}) {
    run_examples(skill / "references" / reference);
  }
}

// The quick start as written, for a project folder with sources.
TEST_F(DocsExamplesTest, TheReadmeQuickStart) { run_readme_quick_start(); }

// A reader who starts the project with the notebook: the quick start makes the folder itself.
TEST_F(DocsExamplesTest, TheReadmeQuickStartBeforeTheProjectFolderExists) {
  fs::remove_all(project_);
  run_readme_quick_start();
}

// What the quick start warns of: registered without a `.tamsork` folder, the project folder is
// the notebook's folder, and a context's folder is a folder of the user's sources.
TEST_F(DocsExamplesTest, WithoutATamsorkFolderTheProjectFolderIsTheNotebooks) {
  register_and_link_in_the_app();
  const auto result = system::run_process(
      "bash", {"-c", "tamsork create-context Src && tamsork docs Src"}, user_shell());
  ASSERT_EQ(result.exit_status, 0) << result.standard_error;
  const std::string output = as_shown(result.standard_output, home_.string());
  EXPECT_NE(output.find("with folder src/"), std::string::npos) << output;
  EXPECT_NE(output.find("main.c"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(project_ / ".tamsork"));
}

}  // namespace
}  // namespace tamsork::cli::testing
