// The skill bundle shipped in the source tree: its manifest matches its files, it holds only
// what agents should get, and every command example of its Markdown runs with the built tool
// against a private workspace and prints what the text shows.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "skills/skill_cli_link.hpp"
#include "skill_test_support.hpp"
#include "skills/skill_install.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_system/process.hpp"

namespace tamsork::testing {
namespace {

namespace fs = std::filesystem;

fs::path source_bundle() { return fs::canonical(skills::development_skill_dir()); }

TEST(SkillBundleTest, ManifestRecordsTheBundleAsItIs) {
  const auto manifest = nlohmann::json::parse(read_skill_file(source_bundle() / "manifest.json"));
  const std::string hint =
      "skills/tamsork changed without its manifest: run "
      "`cmake --build <build dir> --target update-skill-manifest`";
  EXPECT_EQ(manifest.at("digest"), skills::bundle_digest(source_bundle())) << hint;
  for (std::string_view name : skills::CURRENT_SKILL_FILES) {
    const std::string text = read_skill_file(source_bundle() / name);
    EXPECT_FALSE(text.empty()) << name;
    EXPECT_EQ(manifest.at("files").at(std::string(name)), skills::sha256_hex(text))
        << name << ": " << hint;
  }
  EXPECT_EQ(manifest.at("version"), skills::read_manifest_version(source_bundle()));
  EXPECT_GE(skills::read_manifest_version(source_bundle()), 1u);

  const auto known = skills::known_skill_digests();
  EXPECT_EQ(std::find(known.begin(), known.end(), manifest.at("digest").get<std::string>()),
            known.end())
      << "the current bundle is not an earlier one";
  for (std::string_view digest : known) {
    EXPECT_TRUE(std::regex_match(std::string(digest), std::regex("[0-9a-f]{64}"))) << digest;
  }
}

TEST(SkillBundleTest, BundleHoldsTheSkillFilesAndTheManifestOnly) {
  std::vector<std::string> files;
  skills::collect_skill_files(source_bundle(), source_bundle(), files);
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected(skills::CURRENT_SKILL_FILES.begin(),
                                    skills::CURRENT_SKILL_FILES.end());
  expected.emplace_back("manifest.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  const std::string skill = read_skill_file(source_bundle() / "SKILL.md");
  EXPECT_EQ(skill.rfind("---\nname: tamsork\ndescription: ", 0), 0u);
}

// A workspace with the notebook Atlas at $HOME/projects/atlas (also linked as its repository),
// the tool linked where agents find it (~/.tamsork/bin/tamsork) and that folder first on PATH.
class SkillExamplesTest : public ::testing::Test {
 protected:
  SkillExamplesTest()
      : home_(fs::canonical(dir_.path()) / "home"), project_(home_ / "projects/atlas") {
    fs::create_directories(project_ / ".tamsork");
    fs::create_directories(home_ / ".tamsork");
    auto db = tamsork_db::init_database_at(home_ / ".tamsork" / "tamsork.db");
    db.prepare(
          "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at) "
          "VALUES ('nb-atlas', 'Atlas', ?, '.tamsork', 1, 1)")
        .bind_all(project_.string())
        .run();
    // The user linked the project folder as a repository, so the tool finds the notebook there.
    db.prepare(
          "INSERT INTO project_repos (id, project_id, name, path, description, order_index, "
          "created_at, updated_at) VALUES ('repo-atlas', 'nb-atlas', 'atlas', ?, NULL, 0, 1, 1)")
        .bind_all(project_.string())
        .run();
    skills::link_cli_tool(TAMSORK_CLI_BIN, home_ / ".tamsork");
  }

  // Runs the ```bash blocks of `file` in order; a ```text block right after one lists lines
  // its output must hold, in that order.
  void run_examples(const fs::path& file) {
    const std::string text = read_skill_file(file);
    const std::regex block("```(\\w+)\\n([\\s\\S]*?)```");
    std::optional<std::string> last_output;
    int commands = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), block);
         it != std::sregex_iterator(); ++it) {
      const std::string kind = (*it)[1];
      const std::string body = (*it)[2];
      if (kind == "bash") {
        ++commands;
        system::ProcessOptions options;
        options.working_folder = project_.string();
        options.environment = {
            {"HOME", home_.string()},
            {"USERPROFILE", std::nullopt},
            {"PATH", (home_ / ".tamsork/bin").string() + ":" + std::string(std::getenv("PATH"))}};
        const auto run = system::run_process("bash", {"-e", "-c", body}, options);
        EXPECT_EQ(run.exit_status, 0) << file.filename() << ":\n" << body << run.standard_error;
        last_output = as_shown(run.standard_output);
      } else if (kind == "text") {
        ASSERT_TRUE(last_output) << file.filename() << ": output shown before any command";
        std::istringstream expected(body);
        std::size_t from = 0;
        for (std::string line; std::getline(expected, line);) {
          const auto at = last_output->find(line + "\n", from);
          EXPECT_NE(at, std::string::npos) << file.filename() << ": missing \"" << line << "\" in\n"
                                           << *last_output;
          if (at != std::string::npos) from = at + line.size();
        }
        last_output.reset();
      }
    }
    EXPECT_GT(commands, 0) << file.filename();
  }

  // The output as the documents show it: the home folder as /home/me, generated ids as <id>.
  std::string as_shown(std::string output) const {
    static const std::regex kId("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    const std::string home = home_.string();
    for (auto at = output.find(home); at != std::string::npos; at = output.find(home, at)) {
      output.replace(at, home.size(), "/home/me");
    }
    return std::regex_replace(output, kId, "<id>");
  }

  tamsork_db::testing::TempDir dir_;
  fs::path home_;
  fs::path project_;
};

TEST_F(SkillExamplesTest, SkillMdExamplesRun) { run_examples(source_bundle() / "SKILL.md"); }

// Each reference runs in a workspace of its own, so each stands on its own.
class SkillReferenceExamplesTest : public SkillExamplesTest,
                                   public ::testing::WithParamInterface<const char*> {};

TEST_P(SkillReferenceExamplesTest, ExamplesRun) {
  run_examples(source_bundle() / "references" / GetParam());
}

INSTANTIATE_TEST_SUITE_P(References, SkillReferenceExamplesTest,
                         ::testing::Values("context-kinds.md", "docs-and-artifacts.md",
                                           "groups-lifecycle.md", "project-scope.md",
                                           "writing-notes-tasks.md"));

}  // namespace
}  // namespace tamsork::testing
