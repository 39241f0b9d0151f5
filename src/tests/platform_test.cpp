/*
 * Checks how command output and system facts are read, and that whatever can't be had comes back
 * as nullopt instead of as an error or an empty string.
 */
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/system_probe.hpp"

namespace tamsork::platform {
namespace {

TEST(ProcessTest, RunCommandStdoutTrimsAndRefusesFailures) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  // Output that is blank after trimming counts as no answer. The byte 0xFF is not valid UTF-8 and
  // comes back as U+FFFD; its literal is split because "\xBDb" would be read as one longer hex
  // escape.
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

TEST(SystemProbeTest, VersionIdOfOsRelease) {
  EXPECT_EQ(os_release_version_id("NAME=\"Debian\"\nVERSION_ID=\"12\"\n"), "12");
  EXPECT_EQ(os_release_version_id("VERSION_ID=24.04\n"), "24.04");
  EXPECT_EQ(os_release_version_id("VERSION_ID='3.19'"), "3.19");
  EXPECT_EQ(os_release_version_id("NAME=Arch\nBUILD_ID=rolling\n"), std::nullopt);
  EXPECT_EQ(os_release_version_id("VERSION_ID=\"  \"\n"), std::nullopt);
  // The key has to match from the start of the line, not just somewhere in it.
  EXPECT_EQ(os_release_version_id("MY_VERSION_ID=1\n"), std::nullopt);
}

TEST(SystemProbeTest, MacOnlyKeysAreUnknownOnLinux) {
  // The path doesn't exist, so no release file of the machine can supply an answer.
  LinuxSystemProbe probe("/nonexistent/os-release");
  EXPECT_EQ(probe.sysctl_value("sysctl.proc_translated"), std::nullopt);
  EXPECT_EQ(probe.sysctl_value("hw.optional.arm64"), std::nullopt);
  EXPECT_EQ(probe.product_version(), std::nullopt);
}

}  // namespace
}  // namespace tamsork::platform
