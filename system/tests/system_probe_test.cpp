/*
 * Checks how text from commands and from the os-release file becomes facts about the machine. The
 * first tests feed fixed input to the helpers that trim command output, look up a key and unify
 * processor names. The last one runs the whole path: it writes an os-release file, hands its path
 * to LinuxSystemProbe and lets machine_facts collect the answers. The tests share no state, but
 * they need sh on the machine.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tamsork_system/process.hpp"
#include "tamsork_system/system_probe.hpp"

namespace tamsork::system {
namespace {

TEST(ProcessTest, RunCommandStdoutTrimsAndRefusesFailures) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  // Output counts only after a normal exit with status 0 and if something is left after trimming;
  // text on standard error does no harm. The invalid byte 377 (octal) becomes U+FFFD, three bytes
  // in UTF-8. The expected literal is split because "\xBDb" would take the b as another hex digit.
  const Case cases[] = {
      {{"-c", "printf ' 1\\n'"}, "1"},
      {{"-c", "printf '  \\n\\t'"}, std::nullopt},
      {{"-c", "printf 'x'; exit 3"}, std::nullopt},
      {{"-c", "printf 'ok'; echo noise >&2"}, "ok"},
      {{"-c", "printf 'a\\377b'"},
       "a\xEF\xBF\xBD"
       "b"},
      {{"-c", "kill -9 $$"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_command_stdout("sh", c.args), c.expected) << c.args[1];
  }
  EXPECT_EQ(run_command_stdout("tamsork-no-such-program", {}), std::nullopt);
}

TEST(SystemProbeTest, ValuesOfOsRelease) {
  EXPECT_EQ(os_release_value("NAME=\"Debian\"\nVERSION_ID=\"12\"\n", "VERSION_ID"), "12");
  EXPECT_EQ(os_release_value("VERSION_ID=24.04\n", "VERSION_ID"), "24.04");
  // Single quotes are removed like double ones, and the last line needs no line break.
  EXPECT_EQ(os_release_value("VERSION_ID='3.19'", "VERSION_ID"), "3.19");
  EXPECT_EQ(os_release_value("NAME=Arch\nBUILD_ID=rolling\n", "VERSION_ID"), std::nullopt);
  EXPECT_EQ(os_release_value("VERSION_ID=\"  \"\n", "VERSION_ID"), std::nullopt);
  EXPECT_EQ(os_release_value("MY_VERSION_ID=1\n", "VERSION_ID"), std::nullopt);
  // A key is matched whole: NAME is not PRETTY_NAME's tail nor NAME_X's head.
  EXPECT_EQ(os_release_value("PRETTY_NAME=\"Debian 12\"\nNAME_X=y\n", "NAME"), std::nullopt);
  EXPECT_EQ(os_release_value("NAME=a\nPRETTY_NAME=\"Debian 12\"\n", "PRETTY_NAME"), "Debian 12");
}

TEST(SystemProbeTest, ProcessorNames) {
  // Different names for one architecture map to a single one; riscv64 comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"x86_64", "x86_64"}, {"amd64", "x86_64"}, {"aarch64", "arm64"}, {"arm64", "arm64"},
      {"i686", "x86"},      {"armv7l", "arm"},   {"riscv64", "riscv64"},
  };
  for (const auto& [machine, name] : cases) EXPECT_EQ(processor_name(machine), name) << machine;
}

// The facts of this very machine: a native build on the system the os-release file names.
TEST(SystemProbeTest, TheLinuxProbeAnswersFromTheKernelAndOsRelease) {
  const std::string dir = ::testing::TempDir() + "tamsork-os-release";
  {
    // The inner block closes the stream, so the text is in the file before the probe reads it.
    std::ofstream out(dir, std::ios::binary);
    out << "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n";
  }
  LinuxSystemProbe probe(dir);
  const MachineFacts facts = machine_facts(probe);
  EXPECT_EQ(facts.os_version, "12");
  EXPECT_EQ(facts.system_name, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(facts.processor, build_architecture());
  EXPECT_FALSE(facts.translated);
  std::remove(dir.c_str());

  // Without the file, only the two values taken from it are absent; the processor is still known.
  LinuxSystemProbe missing("/nonexistent/os-release");
  const MachineFacts unknown = machine_facts(missing);
  EXPECT_EQ(unknown.os_version, std::nullopt);
  EXPECT_EQ(unknown.system_name, std::nullopt);
  EXPECT_EQ(unknown.processor, build_architecture());
}

}  // namespace
}  // namespace tamsork::system
