// The built tool, run as a user runs it, against the transcripts in fixtures/*.tesh.

#include "transcript.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tamsork_system/process.hpp"
#include "test_support.hpp"

namespace tamsork::cli {
namespace {

using tamsork_db::testing::ScopedEnv;
using tamsork_db::testing::TempDir;
using testing::expect_transcript;
using testing::read_transcript;

// Runs every case of a transcript file with a fresh, empty home folder.
void check_transcript(const std::string& name) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  const auto file = std::filesystem::path(TAMSORK_CLI_FIXTURES_DIR) / name;
  // <home> stands for the fresh home folder, where the tool looks for the database by default.
  expect_transcript(name, read_transcript(file, [&](const std::string& text) {
                      std::string filled = text;
                      for (auto at = filled.find("<home>"); at != std::string::npos;
                           at = filled.find("<home>", at)) {
                        filled.replace(at, 6, home.path().string());
                      }
                      return filled;
                    }));
  // The tool never creates the data folder on its own.
  EXPECT_FALSE(std::filesystem::exists(home / ".tamsork"));
}

TEST(TranscriptTest, VersionAndTopLevelHelp) { check_transcript("top_level.tesh"); }
TEST(TranscriptTest, SubcommandHelp) { check_transcript("subcommand_help.tesh"); }
TEST(TranscriptTest, UsageErrors) { check_transcript("usage_errors.tesh"); }
TEST(TranscriptTest, AcceptedCommandLines) { check_transcript("accepted.tesh"); }

TEST(TranscriptTest, NoArgumentsShowTheShortHelpAsAnError) {
  auto short_help = system::run_process(TAMSORK_BIN, {"-h"});
  auto nothing = system::run_process(TAMSORK_BIN, {});
  EXPECT_EQ(nothing.exit_status, 2);
  EXPECT_EQ(nothing.standard_output, "");
  EXPECT_EQ(nothing.standard_error, short_help.standard_output);
  EXPECT_NE(short_help.standard_output, "");
}

TEST(TranscriptTest, TheProgramIsCalledTamsorkWhateverItsFileName) {
  TempDir folder;
  const auto renamed = folder / "tamsork-command";
  std::filesystem::copy_file(TAMSORK_BIN, renamed);
  auto result = system::run_process(renamed.string(), {"add-note"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_NE(result.standard_error.find("Usage: tamsork add-note "), std::string::npos)
      << result.standard_error;
  EXPECT_EQ(result.standard_error.find("tamsork-command"), std::string::npos)
      << result.standard_error;
}

TEST(TranscriptTest, ArgumentsThatAreNotUtf8EndInAnOrderlyWay) {
  auto result = system::run_process(TAMSORK_BIN, {"tasks", "--search", "caf\xe9"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_TRUE(
      result.standard_error.starts_with("tamsork: invalid UTF-8 in argument 'caf\xEF\xBF\xBD'\n"))
      << result.standard_error;
}

TEST(TranscriptTest, AFailedWriteToStandardOutputIsReported) {
  // Standard output closed: the version line cannot be written.
  auto result = system::run_process("sh", {"-c", "exec \"$0\" --version >&-", TAMSORK_BIN});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.standard_error, "tamsork: could not write to standard output\n");
}

}  // namespace
}  // namespace tamsork::cli
