// Starting an agent: command line, login shell, search path, folders and the configuration.

#include "agent/agent_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "command_harness.hpp"
#include "tamsork_system/testing/scoped_env.hpp"

namespace tamsork::core {
namespace {

using system::testing::ScopedEnv;

// With no arguments the separating space still follows the command, so "agent" becomes "agent ".
// An argument's own spaces and dollar signs pass through unescaped: "two words" can no longer be
// told from two arguments.
TEST(AgentProcessTest, CommandLineJoinsWithoutQuoting) {
  EXPECT_EQ(agent_command_line("agent", {}), "agent ");
  EXPECT_EQ(agent_command_line("agent", {"--mode", "acp"}), "agent --mode acp");
  EXPECT_EQ(agent_command_line("a", {"two words", "$HOME"}), "a two words $HOME");
}

TEST(AgentProcessTest, LoginShellFromShellElseZshElseSh) {
  {
    // The inner block ends this override before the next one on the same variable begins.
    ScopedEnv shell("SHELL", "/bin/dash");
    EXPECT_EQ(agent_login_shell(), "/bin/dash");
  }
  ScopedEnv shell("SHELL", std::nullopt);
  // The expected shell is worked out on the running machine, so the test holds both with and
  // without an executable /bin/zsh.
  EXPECT_EQ(agent_login_shell(), ::access("/bin/zsh", X_OK) == 0 ? "/bin/zsh" : "/bin/sh");
}

TEST(AgentProcessTest, SearchPathKeepsTheInheritedEntriesAndAddsEachFolderOnce) {
  const bool codex = std::filesystem::exists("/Applications/Codex.app/Contents/Resources/rg");
  // Stops the test at once on a machine that has the bundle, instead of letting the comparisons
  // below fail one after another.
  ASSERT_FALSE(codex) << "the expected values assume no Codex bundle";
  // Inherited entries keep their place in front. /usr/bin is already among them, so the added part
  // goes from /usr/local/sbin straight to /bin.
  EXPECT_EQ(build_agent_search_path("/usr/bin:/custom", std::nullopt),
            "/usr/bin:/custom:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:"
            "/usr/local/sbin:/bin:/usr/sbin:/sbin");
  // Equal paths, written differently, are one path; empty and repeated entries stay.
  EXPECT_EQ(build_agent_search_path("/usr//bin/::/x:/x", "/app/Resources"),
            "/usr//bin/::/x:/x:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:"
            "/usr/local/sbin:/app/Resources:/bin:/usr/sbin:/sbin");
  // With nothing inherited, /usr/bin now appears in the added part, between /usr/local/sbin and
  // /bin. A folder given as second argument goes in just before these system folders, as
  // /app/Resources did above.
  EXPECT_EQ(build_agent_search_path(std::nullopt, std::nullopt),
            "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:/usr/bin:/bin:"
            "/usr/sbin:/sbin");
  // An entry with ":" cannot be joined: no PATH is set at all.
  EXPECT_EQ(build_agent_search_path(std::nullopt, "/odd:dir"), std::nullopt);
}

// What an agent that ended early said: only a missing configured program is "not found", and
// the error stream's lines reach the page cleaned and bounded.
TEST(AgentProcessTest, HowAnAgentThatEndedEarlyIsReported) {
  AgentConfig config;
  config.command = "my-agent --acp";
  config.env = {{"PATH", "/usr/bin:/bin"}};
  // The shell's line names the configured program itself; that is what separates the first case
  // from the second, where the status is also 127 but the missing program is node.
  const std::vector<std::string> shell_said = {"/bin/sh: 1: my-agent: not found"};
  const std::string lost = "Agent process disconnected";
  // Status 127 alone does not prove that the program is missing. It takes a shell line naming it,
  // or a path that does not exist, such as /no/such/agent; /bin/sh exists and $AGENT is not a
  // plain name, so both get the bare status.
  const struct {
    std::string command;
    // The flag tells a signal (true, 9) from an exit status (false, 127). Without a value the
    // caller's own message is used, and error lines are still appended to it.
    std::optional<AgentExit> exit;
    std::vector<std::string> lines;
    std::string message;
  } cases[] = {
      {"my-agent --acp", AgentExit{false, 127}, shell_said,
       "Agent program not found: my-agent is in no folder of the login shell's PATH"},
      // Found by the login shell's profile, and ended by a command of its own that is missing.
      {"my-agent --acp",
       AgentExit{false, 127},
       {"my-agent: line 3: node: command not found"},
       "Agent process exited with status 127.\nIts last error output:\n"
       "my-agent: line 3: node: command not found"},
      {"sh -c missing",
       AgentExit{false, 127},
       {"sh: 1: missing: not found"},
       "Agent process exited with status 127.\nIts last error output:\nsh: 1: missing: not found"},
      {"/no/such/agent", AgentExit{false, 127}, {}, "Agent program not found: /no/such/agent"},
      {"/bin/sh -c x", AgentExit{false, 127}, {}, "Agent process exited with status 127"},
      {"$AGENT", AgentExit{false, 127}, {}, "Agent process exited with status 127"},
      {"my-agent",
       AgentExit{true, 9},
       {"bye"},
       "Agent process was ended by signal 9 (SIGKILL).\nIts last error output:\nbye"},
      {"my-agent", std::nullopt, {}, lost},
      {"my-agent", std::nullopt, {"still here"}, lost + ".\nIts last error output:\nstill here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    config.command = c.command;
    EXPECT_EQ(agent_ending_message(config, c.exit, c.lines, lost), c.message);
  }

  // The shells order the line differently: zsh puts the program last, bash puts it before the
  // reason. Both must be recognised.
  EXPECT_TRUE(shell_reported_missing({"zsh:1: command not found: my-agent"}, "my-agent"));
  EXPECT_TRUE(shell_reported_missing({"bash: line 1: my-agent: command not found"}, "my-agent"));
  // The name must match as a whole, not as the end of a longer one.
  EXPECT_FALSE(shell_reported_missing({"sh: 1: not-my-agent: not found"}, "my-agent"));

  // Escape sequences vanish with their contents, including the window title up to its closing
  // \x07. A tab becomes a space, and blanks at both ends go, so a line of nothing else comes out
  // empty.
  const struct {
    std::string line;
    std::string kept;
  } lines[] = {
      {"\x1b[1;31merr:\x1b[0m\tno key\r", "err: no key"},
      {"\x1b]0;title\x07 done \x7f", "done"},
      {"  \x1b[2K  ", ""},
      // Cut at a character boundary.
      {std::string(11, 'a') + "\xc3\xa9", std::string(11, 'a') + "…"},
  };
  // The limit counts bytes: eleven letters and the two-byte é make 13, and a cut at 12 would split
  // the é, so it is dropped whole. The ellipsis comes on top of the limit.
  for (const auto& l : lines) EXPECT_EQ(clean_error_line(l.line, 12), l.kept) << l.line;

  AgentErrorTail tail;
  for (int i = 0; i < 100; ++i) tail.add("line " + std::to_string(i));
  tail.add(std::string(5000, 'x'));
  // An empty line takes no slot, so the long line stays last.
  tail.add("");
  tail.close();
  const auto kept = tail.lines_by(std::chrono::steady_clock::now());
  ASSERT_EQ(kept.size(), AgentErrorTail::kMaxLines);
  EXPECT_EQ(kept.front(), "line 93");
  EXPECT_EQ(kept.back(), std::string(AgentErrorTail::kMaxLineBytes, 'x') + "…");
}

TEST(AgentProcessTest, NotebookFoldersFromTheTextAlone) {
  struct Case {
    const char* working_directory;
    const char* project;
    const char* notebook;
    // Equals the project in each case, so an agent configured with the notebook folder still
    // starts in its parent.
    const char* process_folder;
  };
  // Blanks around the text and a trailing slash are ignored. Only a last component of exactly
  // .tamsork counts as the notebook; otherwise .tamsork is appended to the project. Blank text
  // gives empty results throughout.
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
  // The third argument sets the notebook folder relative to the project, in place of .tamsork; "."
  // makes the project folder its own notebook.
  h.add_notebook("inner", inner, "notes");
  h.add_notebook("flat", h.dir() / "flat", ".");
  commands::SharedStates& states = h.states();
  struct Case {
    std::string working_directory;
    std::string project;
    std::string notebook;
  };
  // inner/src lies in both outer and inner, and the deeper one wins. A path inside the notebook
  // folder still leads back to its project. Empty text gives the relative .tamsork here, whereas
  // split_notebook_dir gives an empty notebook for blank text.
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
  // The same path gave inner while the notebooks were registered; now src itself is the project.
  auto [project, notebook] = resolve_agent_workspace((inner / "src").string(), no_database);
  EXPECT_EQ(project, (inner / "src").string());
}

TEST(AgentProcessTest, ConfigurationShape) {
  const Json full = Json::parse(
      R"({"id":"a","displayName":"A","command":"c","args":["x"],"env":{"B":"1","A":"2"},"workingDirectory":"","extra":1})");
  // No value means the configuration is accepted; the unknown field "extra" does not prevent that.
  EXPECT_EQ(check_agent_config(full), std::nullopt);
  AgentConfig config = read_agent_config(full);
  // The variables keep the order in which they were written, B before A, so the list must not pass
  // through a sorted map.
  EXPECT_EQ(config.env, (std::vector<std::pair<std::string, std::string>>{{"B", "1"}, {"A", "2"}}));
  struct Case {
    const char* value;
    const char* reason;
  };
  // Checking reaches into the elements of args and the values of env, and the reason quotes the
  // offending value. The first case also lacks env, yet only workingDirectory is reported.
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
