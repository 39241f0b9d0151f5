/*
 * Checks how the two flag files in a folder are read and merged, and how the folder that holds
 * them is found. Each case writes flags.json and flags.local.json into a temporary folder and
 * compares the compact dump of the result, which also fixes the key order. Text that is not one
 * JSON object counts as no flags, while a file that cannot be read as UTF-8 text raises
 * CommandError.
 */
#include "commands/feature_flags.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/dispatcher.hpp"
#include "test_support.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::ScopedEnv;
using tamsork_db::testing::TempDir;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FeatureFlagsTest, MergesLocalOverridesEntryByEntry) {
  struct Case {
    std::optional<std::string> flags;
    std::optional<std::string> local;
    std::string expected;
  };
  // The NUL cases give explicit lengths, because a plain literal would be cut at the NUL: 8 bytes
  // of object, the NUL and 8 bytes of "trailing" make 17. For a repeated key the last value wins
  // but the first position stays, so z, a, z gives z=3 before a=2.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "{}"},
      {R"({"a": 1, "b": 2})", R"({"b": 3, "c": 4})", R"({"a":1,"b":3,"c":4})"},
      {R"([1, 2])", R"({"x": true})", R"({"x":true})"},
      {"not json", R"({"x": true})", R"({"x":true})"},
      {R"({"a": 1} trailing)", std::nullopt, "{}"},
      // A NUL after the value is something after it too, not an end of the text.
      {std::string("{\"a\": 1}\0trailing", 17), std::nullopt, "{}"},
      {std::string("{\"a\": 1}\0", 9), std::nullopt, "{}"},
      {std::string("{\"a\": \"x\0y\"}", 12), R"({"b": 2})", R"({"b":2})"},
      {"{\"a\": 1}\n\t ", std::nullopt, R"({"a":1})"},
      {R"({"z": 1, "a": 2, "z": 3})", std::nullopt, R"({"z":3,"a":2})"},
      {R"({"n": {"deep": [1]}})", "{}", R"({"n":{"deep":[1]}})"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.flags) write(dir / "flags.json", *c.flags);
    if (c.local) write(dir / "flags.local.json", *c.local);
    EXPECT_EQ(read_feature_flags(dir.path()).dump(), c.expected);
  }
  EXPECT_EQ(read_feature_flags("/nonexistent/folder").dump(), "{}");
}

TEST(FeatureFlagsTest, AnUnreadableFileFailsTheCall) {
  {
    TempDir dir;
    // A folder under the file's name exists but cannot be read, which is an error and not the "{}"
    // of a missing file. The valid local file does not rescue the call.
    fs::create_directories(dir / "flags.json");
    write(dir / "flags.local.json", R"({"x": true})");
    try {
      read_feature_flags(dir.path());
      ADD_FAILURE() << "a folder in place of flags.json was accepted";
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to read flags.json: Is a directory (os error 21)");
    }
  }
  {
    TempDir dir;
    write(dir / "flags.json", R"({"a": 1})");
    write(dir / "flags.local.json", "{\"x\": \"\xFF\"}");
    try {
      read_feature_flags(dir.path());
      ADD_FAILURE() << "bytes that are not UTF-8 were accepted";
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Failed to read flags.local.json: stream did not contain valid UTF-8");
    }
  }
}

TEST(FeatureFlagsTest, DataFolderFromHomeElseUserProfile) {
  {
    ScopedEnv home("HOME", std::string("/h"));
    EXPECT_EQ(flags_data_folder(), fs::path("/h/.tamsork"));
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", std::string("/u"));
    EXPECT_EQ(flags_data_folder(), fs::path("/u/.tamsork"));
  }
  {
    // A HOME that is not UTF-8 is passed over like an unset one, so the error speaks of
    // USERPROFILE, the last variable tried.
    ScopedEnv home("HOME", std::string("\xFF"));
    ScopedEnv profile("USERPROFILE", std::nullopt);
    try {
      flags_data_folder();
      ADD_FAILURE();
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot determine home directory: environment variable not found");
    }
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", std::string("/a\xFF"));
    try {
      flags_data_folder();
      ADD_FAILURE();
    } catch (const CommandError& e) {
      // The bad byte is shown escaped: the doubled backslash here stands for the four characters
      // \xFF in the message.
      EXPECT_EQ(std::string(e.what()),
                "Cannot determine home directory: environment variable was not valid unicode: "
                "\"/a\\xFF\"");
    }
  }
}

}  // namespace
}  // namespace tamsork::commands
