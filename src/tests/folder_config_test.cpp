/*
 * Checks how a folder's config record is validated, written to config.json and read back. The
 * UpdateFolderConfigTest cases send the update_folder_config command through the harness and
 * compare the file's exact text or the exact error. The later tests call read_folder_config and
 * write_folder_config directly. Rules that run through all of it are a fixed key order, null
 * optionals left out, unknown keys dropped, and an old file that is either replaced whole or left
 * alone.
 */
#include "tamsork_system/testing/unprivileged.hpp"
#include "notebooks/folder_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using testing::DbCommandHarness;

// Reads bytes without newline translation, so comparisons see exactly what was written.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The required keys, to which each case adds its own.
Json base_config() {
  return Json{{"id", "f1"}, {"name", "Notes"}, {"createdAt", "c"}, {"updatedAt", "u"}};
}

// Takes the config by value, so the caller's base stays intact and each case starts from a fresh
// copy.
Json with(Json config, const std::string& key, Json value) {
  config[key] = std::move(value);
  return config;
}

// The required keys with every member of `extra` set over them.
Json config_with(const Json& extra) {
  Json config = base_config();
  // A key that the base already has keeps its position and takes the new value; a new key goes to
  // the end.
  for (const auto& [key, value] : extra.items()) config[key] = value;
  return config;
}

class UpdateFolderConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = h_.dir() / "project" / ".tamsork" / "Notes";
    // The folder must be there beforehand, because the command does not create it.
    fs::create_directories(folder_);
  }

  Json call_args(Json config) {
    return {{"folderPath", folder_.string()}, {"config", std::move(config)}};
  }

  DbCommandHarness h_;
  fs::path folder_;
};

// One accepted config and the full text expected in config.json.
struct WrittenCase {
  const char* label;
  Json config;
  std::string expected;
};

TEST_F(UpdateFolderConfigTest, StoresTheRecordInItsWrittenForm) {
  // The optional keys and the tags are written between the name and createdAt, so each case puts
  // its own lines between head and tail. The tail ends at the brace: the file has no final line
  // feed.
  const std::string head = "{\n  \"id\": \"f1\",\n  \"name\": \"Notes\",\n";
  const std::string tail = "  \"createdAt\": \"c\",\n  \"updatedAt\": \"u\"\n}";
  // The array form is read by position: id, name, description, tags, color, icon, groups,
  // metadata, createdAt, updatedAt. Its nulls therefore drop out like null optionals. Tags are
  // written even when they were not given, while empty optionals stay as they are.
  const std::vector<WrittenCase> cases = {
      {"required keys only", base_config(), head + "  \"tags\": [],\n" + tail},
      {"null optionals are left out",
       config_with({{"description", nullptr},
                    {"color", nullptr},
                    {"icon", nullptr},
                    {"groups", nullptr},
                    {"metadata", nullptr}}),
       head + "  \"tags\": [],\n" + tail},
      {"empty values are kept",
       config_with({{"description", ""},
                    {"tags", Json::array()},
                    {"groups", Json::array()},
                    {"metadata", Json::object()}}),
       head +
           "  \"description\": \"\",\n  \"tags\": [],\n  \"groups\": [],\n  \"metadata\": {},\n" +
           tail},
      {"keys in declared order whatever the order given",
       Json{{"updatedAt", "u"},
            {"metadata", 1},
            {"icon", "i"},
            {"color", "red"},
            {"tags", {"b", "a"}},
            {"description", "d"},
            {"createdAt", "c"},
            {"name", "Notes"},
            {"id", "f1"}},
       head +
           "  \"description\": \"d\",\n  \"tags\": [\n    \"b\",\n    \"a\"\n  ],\n"
           "  \"color\": \"red\",\n  \"icon\": \"i\",\n  \"metadata\": 1,\n" +
           tail},
      {"groups with every key, negative order kept",
       with(
           base_config(), "groups",
           Json::array(
               {Json{{"resourcePaths", {"a.md"}}, {"name", "G"}, {"order", -1}, {"id", "g1"}},
                Json{{"id", "g2"}, {"order", 7}, {"name", ""}, {"resourcePaths", Json::array()}}})),
       head +
           "  \"tags\": [],\n  \"groups\": [\n    {\n      \"id\": \"g1\",\n      \"order\": -1,\n"
           "      \"name\": \"G\",\n      \"resourcePaths\": [\n        \"a.md\"\n      ]\n    },\n"
           "    {\n      \"id\": \"g2\",\n      \"order\": 7,\n      \"name\": \"\",\n"
           "      \"resourcePaths\": []\n    }\n  ],\n" +
           tail},
      {"unknown keys dropped at both levels",
       config_with({{"extra", {{"deep", true}}},
                    {"groups", Json::array({Json{{"id", "g"},
                                                 {"order", 0},
                                                 {"name", "G"},
                                                 {"resourcePaths", Json::array()},
                                                 {"x", 1}}})}}),
       head +
           "  \"tags\": [],\n  \"groups\": [\n    {\n      \"id\": \"g\",\n      \"order\": 0,\n"
           "      \"name\": \"G\",\n      \"resourcePaths\": []\n    }\n  ],\n" +
           tail},
      {"metadata keeps its key order and nests by two spaces",
       with(base_config(), "metadata",
            Json{{"z", {{"y", Json::array({1, Json::object(), Json::array({true})})}}},
                 {"a", nullptr}}),
       head +
           "  \"tags\": [],\n  \"metadata\": {\n    \"z\": {\n      \"y\": [\n        1,\n        "
           "{},\n"
           "        [\n          true\n        ]\n      ]\n    },\n    \"a\": null\n  },\n" +
           tail},
      {"metadata as a plain string", with(base_config(), "metadata", "just text"),
       head + "  \"tags\": [],\n  \"metadata\": \"just text\",\n" + tail},
      {"strings escaped as standard JSON",
       with(base_config(), "description", "q\"\\/\x7f\x01\x1f\b\t\n\f\r é✓"),
       head + "  \"description\": \"q\\\"\\\\/\x7f\\u0001\\u001f\\b\\t\\n\\f\\r é✓\",\n" +
           "  \"tags\": [],\n" + tail},
      {"the array form in declared order",
       Json::array({"f1", "Notes", nullptr, {"t"}, "red", nullptr, nullptr, nullptr, "c", "u"}),
       head + "  \"tags\": [\n    \"t\"\n  ],\n  \"color\": \"red\",\n" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(h_.ok("update_folder_config", call_args(c.config)).is_null());
    // All cases write the same file one after another, so comparing the whole text also shows that
    // nothing of a longer earlier record remains.
    EXPECT_EQ(read_text(folder_ / "config.json"), c.expected);
  }
}

TEST_F(UpdateFolderConfigTest, NumbersInMetadataKeepTheirForm) {
  // Parsed from text as the page's arguments are, so the number forms are the reader's.
  const Json metadata = Json::parse(
      R"({"big": 9223372036854775807, "low": -9223372036854775808, "max": 18446744073709551615,
          "frac": 1.50, "whole": 2.0, "exp": 1e2, "tiny": 0.1})");
  // The integers are the largest and smallest of signed 64 bits and the largest of unsigned 64
  // bits; passing through a double would change their digits. Fractions come out in shortest form,
  // so 1.50 becomes 1.5, while 2.0 and 1e2 keep a decimal point as 2.0 and 100.0.
  h_.ok("update_folder_config", call_args(with(base_config(), "metadata", metadata)));
  const std::string text = read_text(folder_ / "config.json");
  // The commas and the final line feed are part of the search, so a number with extra digits
  // behind it would not match. The last key has no comma.
  for (const char* line : {"\"big\": 9223372036854775807,", "\"low\": -9223372036854775808,",
                           "\"max\": 18446744073709551615,", "\"frac\": 1.5,", "\"whole\": 2.0,",
                           "\"exp\": 100.0,", "\"tiny\": 0.1\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
}

// One refused config and the cause expected after the command's fixed prefix.
struct RefusedCase {
  const char* label;
  Json config;
  std::string cause;
};

TEST_F(UpdateFolderConfigTest, RefusesAConfigThatIsNotTheRecordAndWritesNothing) {
  // A valid group, so each group case below fails through the one member it changes or removes.
  const Json group{{"id", "g"}, {"order", 1}, {"name", "G"}, {"resourcePaths", Json::array()}};
  auto group_with = [&](const std::string& key, Json value) { return with(group, key, value); };
  Json no_order = group;
  no_order.erase("order");
  Json no_name = base_config();
  no_name.erase("name");
  // A value of the wrong kind is an "invalid type", while an integer that does not fit is an
  // "invalid value". The order has to fit signed 32 bits: -2147483649 is one below the lowest, and
  // 3000000000 is above the highest, 2147483647. The array form must have exactly 10 elements, so
  // 2 and 11 both fail, with different messages.
  const std::vector<RefusedCase> cases = {
      {"tags null", with(base_config(), "tags", nullptr),
       "invalid type: null, expected a sequence"},
      {"missing name", no_name, "missing field `name`"},
      {"id not a string", with(base_config(), "id", 5),
       "invalid type: integer `5`, expected a string"},
      {"a tag not a string", with(base_config(), "tags", {"a", false}),
       "invalid type: boolean `false`, expected a string"},
      {"group without order", with(base_config(), "groups", Json::array({no_order})),
       "missing field `order`"},
      {"order with a fraction",
       with(base_config(), "groups", Json::array({group_with("order", 2.5)})),
       "invalid type: floating point `2.5`, expected i32"},
      {"order beyond 32 bits",
       with(base_config(), "groups", Json::array({group_with("order", 3000000000LL)})),
       "invalid value: integer `3000000000`, expected i32"},
      {"order below 32 bits",
       with(base_config(), "groups", Json::array({group_with("order", -2147483649LL)})),
       "invalid value: integer `-2147483649`, expected i32"},
      {"groups not a list", with(base_config(), "groups", "g"),
       "invalid type: string \"g\", expected a sequence"},
      {"a group not an object", with(base_config(), "groups", Json::array({7})),
       "invalid type: integer `7`, expected struct FolderGroup"},
      {"short group array", with(base_config(), "groups", Json::array({Json::array({"g", 1})})),
       "invalid length 2, expected struct FolderGroup with 4 elements"},
      {"metadata nested beyond the reader's limit",
       with(base_config(), "metadata", Json::parse(std::string(200, '[') + std::string(200, ']'))),
       "recursion limit exceeded"},
      {"config a string", "x", "invalid type: string \"x\", expected struct FolderConfig"},
      {"short config array", Json::array({"f1", "Notes"}),
       "invalid length 2, expected struct FolderConfig with 10 elements"},
      {"long config array",
       Json::array({"f1", "Notes", nullptr, Json::array(), nullptr, nullptr, nullptr, nullptr, "c",
                    "u", "extra"}),
       "invalid length 11, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(h_.error("update_folder_config", call_args(c.config)),
              "invalid args `config` for command `update_folder_config`: " + c.cause);
    // No case here is accepted, so the file must never come into being; validation has to finish
    // before the write starts.
    EXPECT_FALSE(fs::exists(folder_ / "config.json"));
  }
  // Leaving the argument out is a different error from sending a bad one: the cause names the
  // missing key instead of a type.
  EXPECT_EQ(h_.error("update_folder_config", {{"folderPath", folder_.string()}}),
            "invalid args `config` for command `update_folder_config`: command "
            "update_folder_config missing required key config");
}

TEST_F(UpdateFolderConfigTest, ReplacesAnExistingFileWhole) {
  // Longer than the new record and not valid UTF-8, so the test fails if the old content is parsed
  // first or only partly overwritten.
  write_text(folder_ / "config.json", std::string(5000, 'x') + "\xff not json");
  h_.ok("update_folder_config", call_args(base_config()));
  // Compares records instead of text: the file is parsed back, and the expected side is built from
  // the same JSON value the command received.
  EXPECT_EQ(read_folder_config(read_text(folder_ / "config.json")),
            read_folder_config_value(base_config()));
}

TEST_F(UpdateFolderConfigTest, TrailingSlashOnTheFolderGivesNoDoubledSeparator) {
  h_.ok("update_folder_config",
        {{"folderPath", folder_.string() + "/"}, {"config", base_config()}});
  // The path is looked up without the extra slash, so the file must lie directly in the folder
  // under its plain name.
  EXPECT_TRUE(fs::is_regular_file(folder_ / "config.json"));
}

TEST_F(UpdateFolderConfigTest, FailsWithTheSystemCauseWhenTheFolderCannotHoldTheFile) {
  const fs::path missing = folder_ / "missing";
  EXPECT_EQ(h_.error("update_folder_config",
                     {{"folderPath", missing.string()}, {"config", base_config()}}),
            "Failed to write config.json: No such file or directory (os error 2)");
  // The failed write must not have made the missing folder.
  EXPECT_FALSE(fs::exists(missing));

  // A plain file in the place of the folder gives a different system error, 20 instead of 2.
  write_text(folder_ / "file.md", "x");
  EXPECT_EQ(h_.error("update_folder_config",
                     {{"folderPath", (folder_ / "file.md").string()}, {"config", base_config()}}),
            "Failed to write config.json: Not a directory (os error 20)");
}

TEST_F(UpdateFolderConfigTest, AFailedWriteLeavesTheOldFileWhole) {
  // Root may write into a folder whatever its mode, so the write below would succeed and the test
  // would mean nothing.
  TAMSORK_SKIP_AS_SUPERUSER("permissions do not bind root");
  const std::string old_text = "{\"id\": \"old\"}";
  write_text(folder_ / "config.json", old_text);
  // Takes write permission from the folder but not from config.json. Writing into the old file in
  // place would still work, so the expected refusal shows that the new text first goes into a new
  // file in the folder.
  fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::remove);
  const std::string error = h_.error("update_folder_config", call_args(base_config()));
  // Given back before the checks, so the temporary folder can be cleaned up even when one of them
  // fails.
  fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(error, "Failed to write config.json: Permission denied (os error 13)");
  EXPECT_EQ(read_text(folder_ / "config.json"), old_text);
  // Only config.json is left in the folder, with no partly written file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

// Reading the file's text -----------------------------------------------------------------

TEST(ReadFolderConfigTest, ReadsTheWrittenFormBack) {
  FolderConfig config;
  config.id = "f1";
  config.name = "Nötes";
  // Empty but present, whereas color stays unset; the round trip has to keep the two apart.
  config.description = "";
  config.tags = {"a", "b"};
  config.icon = "star";
  // The members are id, order, name and resource paths, in the order they are written to the file.
  config.groups = std::vector<FolderGroup>{{"g1", -3, "G", {"x.md", "y/z.md"}}};
  // The keys are not in alphabetical order and the string holds a control character, so sorting or
  // a lost escape would break the comparison.
  config.metadata = Json::parse(R"({"z": [1, 2.5, {"k": null}], "a": "\u0001"})");
  config.created_at = "2024-01-01T00:00:00+00:00";
  config.updated_at = "later";
  const std::string text = write_folder_config(config);
  EXPECT_EQ(read_folder_config(text), config);
  // Equal records alone could hide a change in layout, so the text must also come out the same
  // when written a second time.
  EXPECT_EQ(write_folder_config(read_folder_config(text)), text);
}

TEST(ReadFolderConfigTest, TakesJsonWhiteSpaceAroundTheObject) {
  const FolderConfig config = read_folder_config(
      " \r\n\t{\"id\": \"f\", \"name\": \"n\", \"createdAt\": \"c\", "
      "\"updatedAt\": \"u\", \"unknown\": [1, {\"a\": 2}]}\n\t ");
  EXPECT_EQ(config.id, "f");
  // Absent tags become an empty list, while absent groups and metadata stay unset; the unknown key
  // is skipped with its nested value.
  EXPECT_TRUE(config.tags.empty());
  EXPECT_FALSE(config.groups.has_value());
  EXPECT_FALSE(config.metadata.has_value());
}

struct TextRefusal {
  const char* label;
  std::string text;
  std::string message;  // the whole message, or a part of it when `exact` is false
  bool exact;
};

TEST(ReadFolderConfigTest, RefusesTextsThatAreNotOneRecord) {
  // The members without their braces, so each case can add more keys and close the object, or
  // leave it open.
  const std::string record = R"("id": "f", "name": "n", "createdAt": "c", "updatedAt": "u")";
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // A repeated key is refused at every depth tried here, even when the key is unknown or belongs
  // to free-form metadata. The 200 nested arrays go past the reader's depth limit and must end in
  // an error of its own.
  const std::vector<TextRefusal> cases = {
      {"a key twice", "{" + record + R"(, "id": "g"})", "duplicate field `id`", true},
      {"an unknown key twice", "{" + record + R"(, "x": 1, "x": 2})", "duplicate field `x`", true},
      {"a key twice in a group",
       "{" + record +
           R"(, "groups": [{"id": "g", "name": "a", "name": "b", "order": 1, "resourcePaths": []}]})",
       "duplicate field `name`", true},
      {"a key twice in metadata", "{" + record + R"(, "metadata": {"k": 1, "k": 2}})",
       "duplicate field `k`", true},
      {"a second value after the object", "{" + record + "} {}", "parse error", false},
      {"other characters after the object", "{" + record + "} x", "parse error", false},
      {"unexpected end", "{" + record, "parse error", false},
      {"empty text", "", "parse error", false},
      {"bytes that are not UTF-8", "{" + record + ", \"metadata\": \"\xff\"}", "UTF-8", false},
      {"a missing key", R"({"id": "f"})", "missing field `name`", true},
      {"nesting beyond the reader's limit", "{" + record + ", \"metadata\": " + deep + "}",
       "recursion limit exceeded", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      read_folder_config(c.text);
      // Reached only when the bad text was accepted. An exception of another type is not caught
      // here and fails the test as well.
      ADD_FAILURE() << "read";
    } catch (const FolderConfigError& e) {
      const std::string message = e.what();
      if (c.exact) {
        EXPECT_EQ(message, c.message);
      } else {
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // For syntax errors only part of the message is fixed, but the JSON library's own
        // "[json.exception" prefix must not get through to the user.
        EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
      }
    }
  }
}

TEST(WriteFolderConfigTest, RefusesTextThatIsNotUtf8) {
  FolderConfig config;
  // FF can occur nowhere in UTF-8. Writing reports it with the same FolderConfigError as reading,
  // so callers have one type to catch.
  config.name = "bad \xff";
  EXPECT_THROW(write_folder_config(config), FolderConfigError);
}

}  // namespace
}  // namespace tamsork::commands
