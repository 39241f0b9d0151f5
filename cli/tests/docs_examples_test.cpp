// The command examples users and coding agents copy: every ```bash block of the skill bundle and
// of the README's quick start runs, in order, against one small workspace, and what a ```text
// block right after it shows must be exactly what the commands print. A text block whose last
// line is "..." shows the start of the output only and is compared as a prefix. ```sh blocks are
// not run (building, installing). What differs from run to run is shown in the reader's words:
// the home folder as /home/me, every generated id as <id>.

#include <gtest/gtest.h>

#include <filesystem>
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

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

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
  DocsExamplesTest() : project_(home_ / "projects" / "atlas") {
    fs::create_directories(project_ / ".tamsork");
    build_database("docs_workspace.sql");
    // `tamsork` on PATH is the built tool.
    fs::create_directories(root_ / "bin");
    fs::create_symlink(fs::absolute(TAMSORK_BIN), root_ / "bin" / "tamsork");
  }

  // Runs the examples of `lines[from, to)` of `file` in order, each from the project folder.
  void run_examples(const fs::path& file, std::size_t from = 0,
                    std::optional<std::size_t> to = std::nullopt) {
    const std::vector<std::string> lines = lines_of(read_file(file));
    const std::size_t end = to.value_or(lines.size());
    const std::vector<Example> examples = examples_in(file.filename().string(), lines, from, end);
    // A block the reader would miss would also be a block nobody checks.
    ASSERT_EQ(examples.size(), bash_fences(lines, from, end)) << file;
    ASSERT_FALSE(examples.empty()) << file;

    system::ProcessOptions options;
    options.working_folder = project_.string();
    options.environment = {{"HOME", home_.string()},
                           {"PATH", (root_ / "bin").string() + ":/usr/bin:/bin"},
                           {"TZ", "UTC"}};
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

  fs::path project_;
};

TEST_F(DocsExamplesTest, TheSkillBundleInTheOrderItNamesItsReferences) {
  const fs::path skill(TAMSORK_SKILL_DIR);
  run_examples(skill / "SKILL.md");
  for (const char* reference : {"context-kinds.md", "docs-and-artifacts.md", "groups-lifecycle.md",
                                "project-scope.md", "writing-notes-tasks.md"}) {
    run_examples(skill / "references" / reference);
  }
}

TEST_F(DocsExamplesTest, TheReadmeQuickStart) {
  const fs::path readme(TAMSORK_README);
  const std::vector<std::string> lines = lines_of(read_file(readme));
  std::optional<std::size_t> from;
  std::size_t to = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "## Quick start") {
      from = i + 1;
    } else if (from && i > *from && lines[i].starts_with("## ")) {
      to = i;
      break;
    }
  }
  ASSERT_TRUE(from) << "the README has no \"## Quick start\"";
  run_examples(readme, *from, to);
}

}  // namespace
}  // namespace tamsork::cli::testing
