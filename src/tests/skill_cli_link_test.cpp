// The command-line tool's link in the data folder: the version probe, linking and re-linking,
// refusing a disk image, removing the link and the earlier script's leftovers.

#include "skills/skill_cli_link.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "skill_test_support.hpp"
#include "tamsork_system/process.hpp"
#include "target_log_capture.hpp"

namespace tamsork::testing {
namespace {

namespace fs = std::filesystem;
using skills::SkillError;

// Programs are written as small shell scripts, so each test decides how the tool answers the
// version probe.
class SkillCliLinkTest : public SkillHomeTest {
 protected:
  fs::path data() const { return home_ / ".tamsork"; }
  fs::path link() const { return data() / "bin" / "tamsork"; }

  // The script needs execute permission, because the probe starts it as a program. It lies
  // directly in the temporary folder and not under data(), so tests can still check that nothing
  // was created there.
  fs::path script(const std::string& name, const std::string& body) const {
    const fs::path file = dir_.path() / name;
    write_skill_file(file, "#!/bin/sh\n" + body + "\n");
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }
};

TEST_F(SkillCliLinkTest, ProbePassesOnlyAQuickCleanExit) {
  EXPECT_TRUE(skills::probe_program_version(TAMSORK_CLI_BIN));
  // This script exits with 9 unless its first argument is --version, so a pass also proves which
  // argument the probe hands over.
  EXPECT_TRUE(skills::probe_program_version(script("ok", "[ \"$1\" = --version ] || exit 9")));
  // Printing a version is not enough: the exit status decides.
  EXPECT_FALSE(skills::probe_program_version(script("fails", "echo tamsork 1.0; exit 1")));
  EXPECT_FALSE(skills::probe_program_version(script("killed", "kill -9 $$")));
  EXPECT_FALSE(skills::probe_program_version(dir_.path() / "absent"));
}

TEST_F(SkillCliLinkTest, ProbeKillsAProgramThatNeverEnds) {
  const auto start = std::chrono::steady_clock::now();
  // With exec, sleep takes the place of the shell, so killing the started process ends the sleep
  // itself and leaves no child behind.
  EXPECT_FALSE(skills::probe_program_version(script("hangs", "exec sleep 60")));
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that a slow program gets at least 5 seconds before it is given up.
  EXPECT_GE(took, std::chrono::seconds(5));
  // A probe that waited for the program would have taken its whole minute.
  EXPECT_LT(took, std::chrono::seconds(60)) << "the probe waited for the program to end";
}

TEST_F(SkillCliLinkTest, LinkIsMadeOnceAndRunsTheTool) {
  TargetLogCapture log({"tamsork_app::skill_seed"});
  const fs::path tool = TAMSORK_CLI_BIN;
  skills::link_cli_tool(tool, data());
  // read_symlink gives the path stored in the link without resolving it, so this checks the exact
  // text written.
  EXPECT_EQ(fs::read_symlink(link()), tool);
  const auto run = system::run_process(link().string(), {"--version"});
  EXPECT_EQ(run.standard_output, "tamsork 0.7.0\n");
  const std::string line =
      "info Linked the tamsork command at " + link().string() + " to " + tool.string();
  EXPECT_EQ(log.count(line), 1u);

  // Already right, also when written with "." and doubled separators: left alone, no line.
  const fs::path spelled = tool.parent_path().string() + "/./" + "/" + tool.filename().string();
  skills::link_cli_tool(spelled, data());
  // The link still holds the first spelling, so the two paths were compared by meaning and the
  // link was not rewritten.
  EXPECT_EQ(fs::read_symlink(link()), tool);
  EXPECT_EQ(log.count(line), 1u);

  // A link to another program is replaced.
  const fs::path other = script("other", "exit 0");
  skills::link_cli_tool(other, data());
  EXPECT_EQ(fs::read_symlink(link()), other);
  // The new link's temporary name must be gone. symlink_status doesn't follow links, so a dangling
  // one would be noticed too, where a plain exists would call it absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "bin" / ".tamsork.new")));
}

TEST_F(SkillCliLinkTest, WhatStandsAtTheLinkPath) {
  const fs::path tool = TAMSORK_CLI_BIN;
  write_skill_file(link(), "a regular file");
  skills::link_cli_tool(tool, data());
  EXPECT_EQ(fs::read_symlink(link()), tool);

  fs::remove(link());
  // Unlike a regular file, a folder at the link path is not replaced. The error is matched by its
  // beginning only, because the cause after it comes from the system.
  fs::create_directories(link() / "inside");
  EXPECT_EQ(skill_error_of([&] {
              skills::link_cli_tool(tool, data());
            }).rfind("Failed to replace " + link().string() + ": ", 0),
            0u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "bin" / ".tamsork.new")));
}

TEST_F(SkillCliLinkTest, RefusalsCreateNothing) {
  // The message speaks of the place and not of a failed --version, so the location is judged
  // before the program is probed.
  EXPECT_EQ(skill_error_of([&] { skills::link_cli_tool("/Volumes/Tamsork/tamsork-command", data()); }),
            "/Volumes/Tamsork/tamsork-command isn't in an installed app (disk image or "
            "translocated copy)");
  const std::string translocated = "/private/var/folders/x/AppTranslocation/y/tamsork-command";
  EXPECT_EQ(skill_error_of([&] { skills::link_cli_tool(translocated, data()); }),
            translocated + " isn't in an installed app (disk image or translocated copy)");
  const fs::path failing = script("failing", "exit 1");
  EXPECT_EQ(skill_error_of([&] { skills::link_cli_tool(failing, data()); }),
            failing.string() + " --version failed");
  // Even the bin folder is absent, so each refusal came before the first change on disk.
  EXPECT_FALSE(fs::exists(data() / "bin"));
}

TEST_F(SkillCliLinkTest, ReadyLogsWhyItIsNot) {
  TargetLogCapture log({"tamsork_app::skill_seed"});
  // A tool that isn't ready is only logged here: an exception from this call would fail the test.
  skills::ensure_cli_ready();  // the test program has no tamsork beside it
  const fs::path expected = skills::find_bundled_cli();
  if (fs::exists(expected)) GTEST_SKIP() << "a tool lies beside the test program";
  EXPECT_EQ(
      log.count("warning tamsork command not ready: " + expected.string() + " --version failed"),
      1u);
  // The root has no folder beside it to look in. The next check works on the path alone, so
  // nothing has to exist under /opt/app.
  EXPECT_EQ(skill_error_of([] { skills::bundled_cli_beside("/"); }),
            "Cannot resolve the bundled tamsork program");
  EXPECT_EQ(skills::bundled_cli_beside("/opt/app/bin/tamsork_app"),
            fs::path("/opt/app/bin/tamsork"));
}

TEST_F(SkillCliLinkTest, RemovingTakesTheLinkAndTheLeftovers) {
  skills::link_cli_tool(TAMSORK_CLI_BIN, data());
  write_skill_file(data() / "lib" / "tamsork_context.py", "print()");
  write_skill_file(data() / "lib" / "__pycache__" / "tamsork_context.cpython-311.pyc", "c");
  // A cache file of another module must survive, which also keeps its folders from being emptied
  // and removed.
  write_skill_file(data() / "lib" / "__pycache__" / "other.cpython-311.pyc", "c");

  // Takes no path, so it has to find by itself the same data folder that data() names.
  skills::remove_cli_link();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
  EXPECT_FALSE(fs::exists(data() / "bin")) << "the emptied bin folder goes";
  EXPECT_FALSE(fs::exists(data() / "lib" / "tamsork_context.py"));
  EXPECT_FALSE(fs::exists(data() / "lib" / "__pycache__" / "tamsork_context.cpython-311.pyc"));
  EXPECT_TRUE(fs::exists(data() / "lib" / "__pycache__" / "other.cpython-311.pyc"));

  // Nothing left to remove: success, and empty folders go.
  fs::remove_all(data() / "lib");
  fs::create_directories(data() / "lib");
  fs::create_directories(data() / "bin");
  skills::remove_cli_link();
  EXPECT_FALSE(fs::exists(data() / "bin"));
  EXPECT_FALSE(fs::exists(data() / "lib"));

  // remove_path is not for folders: even an empty one is an error that names the path.
  fs::create_directories(data() / "folder");
  EXPECT_EQ(skill_error_of([&] {
              skills::remove_path(data() / "folder");
            }).rfind("Failed to remove " + (data() / "folder").string() + ": ", 0),
            0u);
}

}  // namespace
}  // namespace tamsork::testing
