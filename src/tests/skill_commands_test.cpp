// The skill commands as the page calls them, against a private HOME, and the refresh at
// start-up, with agents' folders absent, current, broken, custom and holding the user's files.

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "skill_test_support.hpp"
#include "skills/skill_cli_link.hpp"
#include "skills/skill_refresh.hpp"
#include "target_log_capture.hpp"

namespace tamsork::testing {
namespace {

namespace fs = std::filesystem;
using commands::Json;
using skills::SkillAgent;

// The commands run through the harness and use the bundle the program locates itself, while the
// refresh tests pass in bundle_, which they may rewrite.
class SkillCommandsTest : public SkillHomeTest {
 protected:
  fs::path real_bundle() const { return skills::locate_bundled_skill(); }
  // Shortens each target to "agent:state", with a "+" when it is up to date, in the order of the
  // status. For example, agent codex with state managed and up_to_date true becomes
  // "codex:managed+", and a missing copy that is not up to date becomes "codex:missing".
  std::vector<std::string> states(const Json& status) const {
    std::vector<std::string> out;
    for (const auto& target : status.at("targets")) {
      out.push_back(target.at("agent").get<std::string>() + ":" +
                    target.at("state").get<std::string>() +
                    (target.at("up_to_date").get<bool>() ? "+" : ""));
    }
    return out;
  }
  // The line logged when readying the tool fails, as it does with no tool beside the test program.
  // Tests count it to tell whether a command tried that step at all.
  std::string not_ready_line() const {
    return "warning tamsork command not ready: " + skills::find_bundled_cli().string() +
           " --version failed";
  }

  // Declared before the harness, so it captures from before the harness is built until after it is
  // destroyed.
  TargetLogCapture log_{"tamsork_app::skill_seed"};
  commands::testing::DbCommandHarness h_;
};

TEST_F(SkillCommandsTest, InstallFillsEveryAgentOptsInAndReadiesTheTool) {
  Json status = h_.ok("get_skill_status");
  EXPECT_EQ(commands::testing::keys_of(status),
            (std::vector<std::string>{"bundle_version", "opted_in", "targets", "can_restore"}));
  EXPECT_EQ(states(status),
            (std::vector<std::string>{"codex:missing", "claude:missing", "cursor:missing"}));
  EXPECT_EQ(status.at("bundle_version"), skills::read_manifest_version(real_bundle()));
  EXPECT_GE(status.at("bundle_version").get<int>(), 1);

  status = h_.ok("install_tamsork_skill");
  EXPECT_EQ(states(status),
            (std::vector<std::string>{"codex:managed+", "claude:managed+", "cursor:managed+"}));
  EXPECT_EQ(status.at("opted_in"), true);
  EXPECT_EQ(status.at("can_restore"), false);
  // Readying the tool failed here and the install still succeeded, so that failure is logged and
  // doesn't stop the copying.
  EXPECT_EQ(log_.count(not_ready_line()), 1u) << "the tool was made ready first";
  EXPECT_EQ(read_skill_file(codex() / "SKILL.md"), read_skill_file(real_bundle() / "SKILL.md"));
  EXPECT_TRUE(fs::exists(codex() / "manifest.json"));

  // Again: nothing to copy, the same answer.
  const auto written = fs::last_write_time(codex() / "SKILL.md");
  EXPECT_EQ(h_.ok("install_tamsork_skill"), status);
  // The unchanged write time shows that the file was left alone, which equal contents could not
  // prove.
  EXPECT_EQ(fs::last_write_time(codex() / "SKILL.md"), written);
}

TEST_F(SkillCommandsTest, InstallForOneAgentBacksUpAForeignCopy) {
  write_skill_file(agent_dir(SkillAgent::claude) / "SKILL.md", "my own skill");
  // Only the named agent is filled: the other two stay missing.
  const Json status = h_.ok("install_tamsork_skill_for", {{"agent", "claude"}});
  EXPECT_EQ(states(status),
            (std::vector<std::string>{"codex:missing", "claude:managed+", "cursor:missing"}));
  ASSERT_TRUE(fs::is_directory(backups()));
  // There was one foreign copy, so the first entry is taken as its backup. Only the start of its
  // name is checked, as the rest is chosen at run time.
  const fs::path backup = fs::directory_iterator(backups())->path();
  EXPECT_EQ(backup.filename().string().rfind("claude-", 0), 0u);
  EXPECT_EQ(read_skill_file(backup / "SKILL.md"), "my own skill");
  EXPECT_EQ(log_.count("info Backed up unrecognized Tamsork skill to " + backup.string()), 1u);

  // Agent names are matched with their case. An unknown name and a missing argument give different
  // errors.
  EXPECT_EQ(h_.error("install_tamsork_skill_for", {{"agent", "Claude"}}),
            "Unknown skill agent: Claude");
  EXPECT_EQ(h_.error("install_tamsork_skill_for", Json::object()),
            "invalid args `agent` for command `install_tamsork_skill_for`: command "
            "install_tamsork_skill_for missing required key agent");
}

TEST_F(SkillCommandsTest, RestoreFollowsTheOptIn) {
  write_skill_file(codex() / "SKILL.md", "");  // broken
  // This file makes the broken copy worth a backup, since replacing the folder would otherwise
  // lose it.
  write_skill_file(codex() / "keep.md", "the user's");
  write_skill_file(agent_dir(SkillAgent::claude) / "SKILL.md", "custom");

  Json status = h_.ok("restore_tamsork_skill");
  // Restoring for all agents repairs the folders that exist and doesn't create one for cursor.
  EXPECT_EQ(states(status),
            (std::vector<std::string>{"codex:managed+", "claude:managed+", "cursor:missing"}));
  EXPECT_EQ(status.at("opted_in"), false);
  EXPECT_EQ(log_.count(not_ready_line()), 0u) << "not opted in: the tool is left alone";
  std::size_t backed_up = 0;
  // The order of a directory listing is not fixed, so the codex backup is found by its prefix and
  // the total is checked afterwards.
  for (const auto& entry : fs::directory_iterator(backups())) {
    ++backed_up;
    if (entry.path().filename().string().rfind("codex-", 0) == 0) {
      EXPECT_EQ(read_skill_file(entry.path() / "keep.md"), "the user's");
    }
  }
  EXPECT_EQ(backed_up, 2u);

  skills::write_skill_settings(true);
  // Named directly, cursor gets a copy although it had none, unlike in the restore for all agents
  // above.
  status = h_.ok("restore_tamsork_skill_for", {{"agent", "cursor"}});
  EXPECT_EQ(states(status),
            (std::vector<std::string>{"codex:managed+", "claude:managed+", "cursor:managed+"}));
  // The log spans the whole test, so one line in total means that only the restore after the
  // opt-in tried to ready the tool.
  EXPECT_EQ(log_.count(not_ready_line()), 1u);
}

TEST_F(SkillCommandsTest, ReplaceOverwritesButKeepsTheUsersCopy) {
  write_skill_file(codex() / "SKILL.md", "custom");
  const Json status = h_.ok("replace_tamsork_skill_for", {{"agent", "codex"}});
  EXPECT_EQ(states(status)[0], "codex:managed+");
  // Replacing opts the user in, which restoring does not.
  EXPECT_EQ(status.at("opted_in"), true);
  const fs::path backup = fs::directory_iterator(backups())->path();
  EXPECT_EQ(read_skill_file(backup / "SKILL.md"), "custom");
}

TEST_F(SkillCommandsTest, RemovingTheLastCopyTakesTheLinkAndTheOptIn) {
  h_.ok("install_tamsork_skill_for", {{"agent", "codex"}});
  h_.ok("install_tamsork_skill_for", {{"agent", "cursor"}});
  // Linked by hand, because the commands look for a tool beside the test program and normally find
  // none there.
  skills::link_cli_tool(TAMSORK_CLI_BIN, home_ / ".tamsork");
  const fs::path link = home_ / ".tamsork" / "bin" / "tamsork";

  Json status = h_.ok("remove_tamsork_skill_for", {{"agent", "codex"}});
  EXPECT_EQ(states(status),
            (std::vector<std::string>{"codex:missing", "claude:missing", "cursor:managed+"}));
  // Cursor still has a managed copy, so the opt-in and the link must stay until that one goes too.
  EXPECT_EQ(status.at("opted_in"), true);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(backups())) << "our own copy needs no backup";

  status = h_.ok("remove_tamsork_skill_for", {{"agent", "cursor"}});
  EXPECT_EQ(status.at("opted_in"), false);
  // Checked without following the link, so a link left behind with a missing target would still
  // fail the test.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(SkillCommandsTest, RemoveAllBacksUpCustomCopiesAndOptsOut) {
  h_.ok("install_tamsork_skill");
  // The edit comes after the install, so a copy that began as the bundle's own now counts as the
  // user's and is backed up before removal.
  write_skill_file(agent_dir(SkillAgent::claude) / "SKILL.md", "edited by the user");
  const Json status = h_.ok("remove_tamsork_skill");
  EXPECT_EQ(states(status),
            (std::vector<std::string>{"codex:missing", "claude:missing", "cursor:missing"}));
  EXPECT_EQ(status.at("opted_in"), false);
  // This was false after a plain install and is true here, where a backup exists.
  EXPECT_EQ(status.at("can_restore"), true);
  const fs::path backup = fs::directory_iterator(backups())->path();
  EXPECT_EQ(backup.filename().string().rfind("claude-", 0), 0u);
  EXPECT_EQ(read_skill_file(backup / "SKILL.md"), "edited by the user");

  // Nothing left: still succeeds and writes the opt-in.
  skills::write_skill_settings(true);
  // With no copy left to remove, the command still has to clear the opt-in set just before.
  EXPECT_EQ(h_.ok("remove_tamsork_skill").at("opted_in"), false);
}

TEST_F(SkillCommandsTest, ErrorsNameThePathAndTheCause) {
  // A file where the agent's own folder should be.
  write_skill_file(home_ / ".claude", "not a folder");
  const std::string error = h_.error("install_tamsork_skill");
  EXPECT_EQ(error.rfind("Failed to create " + (agent_dir(SkillAgent::claude)).string(), 0), 0u)
      << error;
  // The error number differs between platforms, so only its marker is looked for.
  EXPECT_NE(error.find("(os error "), std::string::npos) << error;
  // The first agent went through, the third was not touched, the opt-in is unchanged.
  EXPECT_TRUE(fs::exists(codex() / "SKILL.md"));
  // Agents are handled in the order codex, claude, cursor, and the first failure ends the run.
  // Copies already made are kept, and the opt-in is not written.
  EXPECT_FALSE(fs::exists(agent_dir(SkillAgent::cursor)));
  EXPECT_FALSE(skills::read_skill_settings());

  // HOME stays unset until the end of the test. Installing then fails, while asking for the status
  // still succeeds with an empty list of targets.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(h_.error("install_tamsork_skill"), "Could not determine home directory");
  EXPECT_EQ(h_.ok("get_skill_status").at("targets"), Json::array());
}

TEST_F(SkillCommandsTest, ReadmeIsTheBundlesSkillText) {
  EXPECT_EQ(h_.ok("get_skill_readme").get<std::string>(),
            read_skill_file(real_bundle() / "SKILL.md"));
}

using SkillRefreshTest = SkillCommandsTest;

TEST_F(SkillRefreshTest, RefreshTouchesOnlyExistingFolders) {
  const fs::path older = dir_.path() / "older";
  // The copy is taken before the bundle is rewritten below, otherwise codex would start out
  // current and there would be nothing to refresh.
  copy_skill_folder(bundle_, older);
  write_skill_file(bundle_ / "SKILL.md", "the new bundle\n");
  // codex: an earlier bundle seen as the user's (no known digests here); claude: broken with
  // a file of the user's; cursor: absent.
  copy_skill_folder(older, codex());
  write_skill_file(agent_dir(SkillAgent::claude) / "SKILL.md", "");
  write_skill_file(agent_dir(SkillAgent::claude) / "mine.md", "mine");

  skills::refresh_managed_skills(bundle_, TAMSORK_CLI_BIN, home_);
  EXPECT_TRUE(fs::is_symlink(home_ / ".tamsork" / "bin" / "tamsork"));
  for (SkillAgent agent : {SkillAgent::codex, SkillAgent::claude}) {
    EXPECT_EQ(read_skill_file(agent_dir(agent) / "SKILL.md"), "the new bundle\n");
    EXPECT_EQ(log_.count("info Refreshed managed Tamsork skill at " + agent_dir(agent).string()),
              1u);
  }
  // Not even the agent's parent folder may appear, so a refresh never sets up an agent that had no
  // copy.
  EXPECT_FALSE(fs::exists(home_ / ".cursor"));
  std::size_t backed_up = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(backups())) ++backed_up;
  // One backup for codex, whose older text is not recognized, and one for claude because of
  // mine.md.
  EXPECT_EQ(backed_up, 2u);

  // Up to date now: a second start logs nothing more.
  const auto lines = log_.lines().size();
  skills::refresh_managed_skills(bundle_, TAMSORK_CLI_BIN, home_);
  // Comparing the number of lines covers the link as well as the agents: neither may log again.
  EXPECT_EQ(log_.lines().size(), lines);
}

TEST_F(SkillRefreshTest, AFailedLinkSkipsEveryAgentAndOneFailedAgentOnlyItself) {
  write_skill_file(codex() / "SKILL.md", "custom");
  // The link is made before any agent is handled, so a refused tool path ends the refresh with one
  // warning.
  skills::refresh_managed_skills(bundle_, "/Volumes/Tamsork/tamsork-command", home_);
  EXPECT_EQ(log_.count("warning Skipping Tamsork skill refresh: /Volumes/Tamsork/tamsork-command "
                       "isn't in an installed app (disk image or translocated copy)"),
            1u);
  EXPECT_EQ(read_skill_file(codex() / "SKILL.md"), "custom");

  // The backups folder cannot be made: codex fails, claude still gets refreshed.
  write_skill_file(backups(), "a file in the way");
  // An empty SKILL.md with no other file needs no backup, so claude can be refreshed while the
  // backups folder can't be made. The custom text of codex does need one, so codex fails.
  write_skill_file(agent_dir(SkillAgent::claude) / "SKILL.md", "");
  skills::refresh_managed_skills(bundle_, TAMSORK_CLI_BIN, home_);
  const auto failed = "warning Tamsork skill refresh failed at " + codex().string() +
                      ": Failed to create " + backups().string() + ": ";
  bool found = false;
  // The line ends with a cause from the system, so the lines are searched by prefix instead of
  // counted whole.
  for (const auto& line : log_.lines()) found = found || line.rfind(failed, 0) == 0;
  EXPECT_TRUE(found);
  EXPECT_EQ(read_skill_file(agent_dir(SkillAgent::claude) / "SKILL.md"),
            read_skill_file(bundle_ / "SKILL.md"));
}

TEST_F(SkillRefreshTest, NotOptedInNothingHappens) {
  write_skill_file(codex() / "SKILL.md", "custom");
  // Takes no arguments and reads the opt-in itself. The empty log and the absent bin folder show
  // that it stops before the link step, not just before the copies.
  skills::refresh_managed_skills_task();
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_FALSE(fs::exists(home_ / ".tamsork" / "bin"));
  EXPECT_EQ(read_skill_file(codex() / "SKILL.md"), "custom");
}

}  // namespace
}  // namespace tamsork::testing
