// Starting an agent: command line, login shell, search path, folders and the configuration.

#include "agent/agent_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "command_harness.hpp"
#include "tamsork_system/testing/scoped_env.hpp"

namespace tamsork::core {
namespace {

using system::testing::ScopedEnv;

TEST(AgentProcessTest, CommandLineJoinsWithoutQuoting) {
  EXPECT_EQ(agent_command_line("agent", {}), "agent ");
  EXPECT_EQ(agent_command_line("agent", {"--mode", "acp"}), "agent --mode acp");
  EXPECT_EQ(agent_command_line("a", {"two words", "$HOME"}), "a two words $HOME");
}

TEST(AgentProcessTest, LoginShellFromShellElseZshElseSh) {
  {
    ScopedEnv shell("SHELL", "/bin/dash");
    EXPECT_EQ(agent_login_shell(), "/bin/dash");
  }
  ScopedEnv shell("SHELL", std::nullopt);
  EXPECT_EQ(agent_login_shell(), ::access("/bin/zsh", X_OK) == 0 ? "/bin/zsh" : "/bin/sh");
}

TEST(AgentProcessTest, SearchPathKeepsTheInheritedEntriesAndAddsEachFolderOnce) {
  const bool codex = std::filesystem::exists("/Applications/Codex.app/Contents/Resources/rg");
  ASSERT_FALSE(codex) << "the expected values assume no Codex bundle";
  EXPECT_EQ(build_agent_search_path("/usr/bin:/custom", std::nullopt),
            "/usr/bin:/custom:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:"
            "/usr/local/sbin:/bin:/usr/sbin:/sbin");
  // Equal paths, written differently, are one path; empty and repeated entries stay.
  EXPECT_EQ(build_agent_search_path("/usr//bin/::/x:/x", "/app/Resources"),
            "/usr//bin/::/x:/x:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:"
            "/usr/local/sbin:/app/Resources:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(build_agent_search_path(std::nullopt, std::nullopt),
            "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:/usr/bin:/bin:"
            "/usr/sbin:/sbin");
  // An entry with ":" cannot be joined: no PATH is set at all.
  EXPECT_EQ(build_agent_search_path(std::nullopt, "/odd:dir"), std::nullopt);
}

TEST(AgentProcessTest, NotebookFoldersFromTheTextAlone) {
  struct Case {
    const char* working_directory;
    const char* project;
    const char* notebook;
    const char* process_folder;
  };
  const Case cases[] = {
      {"  /p/.tamsork ", "/p", "/p/.tamsork", "/p"},
      {"/p/.tamsork/", "/p", "/p/.tamsork", "/p"},
      {"/p/docs", "/p/docs", "/p/docs/.tamsork", "/p/docs"},
      {"/.tamsork", "/", "/.tamsork", "/"},
      {"/p/.tamsorkx", "/p/.tamsorkx", "/p/.tamsorkx/.tamsork", "/p/.tamsorkx"},
      {"   ", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.working_directory);
    auto [project, notebook] = split_notebook_dir(c.working_directory);
    EXPECT_EQ(project, c.project);
    EXPECT_EQ(notebook, c.notebook);
    EXPECT_EQ(agent_process_folder(c.working_directory), c.process_folder);
  }
}

TEST(AgentProcessTest, WorkspaceResolvesToTheDeepestRegisteredNotebook) {
  commands::testing::DbCommandHarness h;
  const auto outer = h.dir() / "outer";
  const auto inner = outer / "inner";
  h.add_notebook("outer", outer);
  h.add_notebook("inner", inner, "notes");
  h.add_notebook("flat", h.dir() / "flat", ".");
  commands::SharedStates& states = h.states();
  struct Case {
    std::string working_directory;
    std::string project;
    std::string notebook;
  };
  const Case cases[] = {
      {(inner / "src").string(), inner.string(), (inner / "notes").string()},
      {(inner / "notes" / "x").string() + "/", inner.string(), (inner / "notes").string()},
      {(outer / ".tamsork").string(), outer.string(), (outer / ".tamsork").string()},
      // A name that merely begins like a project folder is not inside it.
      {outer.string() + "x", outer.string() + "x", outer.string() + "x/.tamsork"},
      {(h.dir() / "flat" / "a").string(), (h.dir() / "flat").string(), (h.dir() / "flat").string()},
      {"", "", ".tamsork"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.working_directory);
    auto [project, notebook] = resolve_agent_workspace(c.working_directory, states);
    EXPECT_EQ(project, c.project);
    EXPECT_EQ(notebook, c.notebook);
  }
  // Without the database the text alone decides.
  commands::SharedStates no_database;
  auto [project, notebook] = resolve_agent_workspace((inner / "src").string(), no_database);
  EXPECT_EQ(project, (inner / "src").string());
}

TEST(AgentProcessTest, ConfigurationShape) {
  const Json full = Json::parse(
      R"({"id":"a","displayName":"A","command":"c","args":["x"],"env":{"B":"1","A":"2"},"workingDirectory":"","extra":1})");
  EXPECT_EQ(check_agent_config(full), std::nullopt);
  AgentConfig config = read_agent_config(full);
  EXPECT_EQ(config.env, (std::vector<std::pair<std::string, std::string>>{{"B", "1"}, {"A", "2"}}));
  struct Case {
    const char* value;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"id":"a","displayName":"A","command":"c","args":[]})",
       "missing field `workingDirectory`"},
      {R"({"id":"a","displayName":"A","command":"c","args":[1],"workingDirectory":""})",
       "invalid type: integer `1`, expected a string"},
      {R"({"id":"a","displayName":"A","command":"c","args":[],"env":{"X":true},"workingDirectory":""})",
       "invalid type: boolean `true`, expected a string"},
      {R"([])", "invalid type: sequence, expected struct AgentConfig"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_agent_config(Json::parse(c.value)), c.reason) << c.value;
  EXPECT_EQ(check_agent_config(Json::parse(
                R"({"id":"a","displayName":"A","command":"c","args":[],"workingDirectory":""})")),
            std::nullopt)
      << "env may be left out";
}

}  // namespace
}  // namespace tamsork::core
