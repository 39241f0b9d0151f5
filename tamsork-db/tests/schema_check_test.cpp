// The released schema built into the build, and the check of a database file against it: what
// the file lacks is named in byte order, anything it has beyond the description is ignored.

#include "tamsork_db/schema_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/lib.hpp"
#include "test_support.hpp"

namespace tamsork_db::schema_check {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::build_database_from_script;
using tamsork_db::testing::error_of;
using tamsork_db::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The tests compare this whole sentence for equality, and other expectations spell out the same
// release number. A new release in the description therefore means changing this constant, the
// literals beginning "missing what 0.7.0 reads" and the counts in the first test together.
constexpr const char* kEverything = "has every table and column 0.7.0 reads";

using tamsork_db::testing::read_file;

// The live columns of a file that has exactly the released tables and columns.
LiveColumns released_live() { return parse_released_schema(released_schema_text()).tables; }

TEST(ReleasedSchemaTest, IsTheSourceFileBuiltIn) {
  EXPECT_EQ(released_schema_text(), read_file(TAMSORK_SCHEMA_JSON));
  const ReleasedSchema schema = parse_released_schema(released_schema_text());
  EXPECT_EQ(schema.release, "0.7.0");
  std::size_t columns = 0;
  // The names are held in a set, so a column repeated in the description would add nothing to this
  // sum. The total is of distinct columns.
  for (const auto& [table, names] : schema.tables) columns += names.size();
  EXPECT_EQ(schema.tables.size(), 28u);
  EXPECT_EQ(columns, 232u);
  // Map iteration is sorted by key, so the first and last entries pin both ends of the byte order
  // that the messages rely on.
  EXPECT_EQ(schema.tables.begin()->first, "agent_api_keys");
  EXPECT_EQ(schema.tables.rbegin()->first, "user_profile");
}

TEST(ReleasedSchemaTest, AMigratedNewDatabaseHasEveryTableAndColumn) {
  // Locals are destroyed in reverse order, so declaring the directory before the connection lets
  // the connection go first. Keep that order here and in the tests below.
  TempDir dir;
  auto connection = init_database_at(dir / "tamsork.db");
  const LiveColumns live = read_live_columns(connection);
  // The comparison runs from the description to the live file and not back, because a migrated
  // database may hold more than the release reads.
  for (const auto& [table, columns] : released_live()) {
    // This has to be an ASSERT: with the table absent, live.at(table) in the inner loop would
    // throw instead of reporting which table is missing.
    ASSERT_TRUE(live.contains(table)) << table;
    for (const std::string& column : columns) {
      EXPECT_TRUE(live.at(table).contains(column)) << table << "." << column;
    }
  }
  EXPECT_EQ(check_released_schema(live), kEverything);

  // A later release's additions change nothing.
  connection.execute(
      "CREATE TABLE later_feature (id TEXT PRIMARY KEY);"
      "ALTER TABLE projects ADD COLUMN later_column TEXT;");
  // The columns are read again because `live` is a snapshot taken before the two statements above
  // and would not show the additions.
  EXPECT_EQ(check_released_schema(read_live_columns(connection)), kEverything);
}

TEST(ReleasedSchemaTest, AnOldDatabaseListsWhatItLacks) {
  TempDir dir;
  build_database_from_script(dir / "old.db",
                             fs::path(TAMSORK_DB_FIXTURES_DIR) / "oldest_release.sql");
  auto connection = Connection::open(dir / "old.db", OpenMode::read_only);
  const std::string text = check_released_schema(read_live_columns(connection));
  EXPECT_THAT(text, StartsWith("missing what 0.7.0 reads: table agent_api_keys, table clips, "));
  // The old file does have the projects table, so the gap is reported as table.column instead of
  // as a whole table.
  EXPECT_THAT(text, HasSubstr("projects.notebook_root_name"));
  EXPECT_THAT(text, HasSubstr("table context_groups"));
  // A missing table is named once, never with its columns.
  EXPECT_THAT(text, ::testing::Not(HasSubstr("context_groups.")));
}

TEST(ReleasedSchemaTest, NamesOnlyWhatIsMissingInByteOrder) {
  struct Case {
    const char* name;
    // Each change edits a complete set of released columns in place, so a case states just its
    // difference from a file that passes.
    std::function<void(LiveColumns&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"complete", [](LiveColumns&) {}, kEverything},
      {"extra tables and columns",
       [](LiveColumns& live) {
         // Indexing a map with an unknown key creates the entry, so this line adds a whole table,
         // while the next one adds a column to a table the release already has.
         live["zz_later"].insert("id");
         live["projects"].insert("later_column");
       },
       kEverything},
      {"a table and a column",
       [](LiveColumns& live) {
         // One loss of each kind shows the two forms side by side: a lost table reads "table
         // clips", a lost column "projects.context_view". They share one list, sorted by table
         // name.
         live.erase("clips");
         live["projects"].erase("context_view");
       },
       "missing what 0.7.0 reads: table clips, projects.context_view"},
      {"columns in the description's order, not the order of detection",
       [](LiveColumns& live) {
         // "tags" is removed before "path", yet "path" is expected first. The message follows the
         // sorted description, and the order of the edits leaves no trace.
         live["projects"].erase("tags");
         live["projects"].erase("path");
       },
       "missing what 0.7.0 reads: projects.path, projects.tags"},
      {"names are compared case-sensitively",
       [](LiveColumns& live) {
         // Copy before erasing. After the erase, reading live["projects"] would recreate the table
         // with no columns, and the message would list its columns instead of naming the table.
         live["Projects"] = live["projects"];
         live.erase("projects");
       },
       "missing what 0.7.0 reads: table projects"},
      {"a column name differing in case",
       [](LiveColumns& live) {
         live["user_profile"].erase("email");
         // "Email" counts as an extra column and is ignored; it doesn't stand in for the missing
         // "email".
         live["user_profile"].insert("Email");
       },
       "missing what 0.7.0 reads: user_profile.email"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one case's edits from leaking into the next.
    LiveColumns live = released_live();
    c.change(live);
    EXPECT_EQ(check_released_schema(live), c.expected) << c.name;
  }
}

TEST(ReleasedSchemaTest, AFileWithoutTablesListsEveryTable) {
  std::string expected = "missing what 0.7.0 reads: ";
  bool first = true;
  for (const auto& [table, columns] : released_live()) {
    // The flag leaves the separator off the first entry, giving "table agent_api_keys, table
    // clips" and so on.
    expected += (first ? "table " : ", table ") + table;
    first = false;
  }
  const std::string text = check_released_schema(LiveColumns{});
  EXPECT_EQ(text, expected);
  // The expected text comes from the same parsed description as the result, so these fixed names
  // at both ends catch an error the two would share.
  EXPECT_THAT(text, StartsWith("missing what 0.7.0 reads: table agent_api_keys, table clips"));
  EXPECT_THAT(text, ::testing::EndsWith(", table user_profile"));
}

TEST(ReleasedSchemaTest, UnreadableLiveColumnsCannotBeChecked) {
  // No value and an empty map are different inputs: the empty map above lists every table as
  // missing, while no value means that nothing could be compared.
  EXPECT_EQ(check_released_schema(std::nullopt), "can't be read");
}

TEST(LiveColumnsTest, ReadsTablesButNotViewsOrSqlitesOwn) {
  TempDir dir;
  auto connection = Connection::open(dir / "t.db", OpenMode::read_write_create);
  // AUTOINCREMENT makes SQLite create its own sqlite_sequence table. Together with the view and
  // the index, it must stay out of the result.
  connection.execute(
      "CREATE TABLE b (z INTEGER, a TEXT);"
      "CREATE TABLE a (id INTEGER PRIMARY KEY AUTOINCREMENT);"
      "CREATE VIEW v AS SELECT z FROM b;"
      "INSERT INTO a DEFAULT VALUES;"
      "CREATE INDEX b_z ON b(z);");
  // Table b declares z before a; the set puts them in name order.
  const LiveColumns expected = {{"a", {"id"}}, {"b", {"a", "z"}}};
  EXPECT_EQ(read_live_columns(connection), expected);

  auto empty = Connection::open(dir / "empty.db", OpenMode::read_write_create);
  EXPECT_EQ(read_live_columns(empty), LiveColumns{});
}

TEST(LiveColumnsTest, ADamagedSchemaFailsTheWholeRead) {
  TempDir dir;
  {
    // The inner scope closes the writing connection, so the one opened below has to parse the
    // stored schema afresh from the file.
    auto connection = Connection::open(dir / "t.db", OpenMode::read_write_create);
    // SQLite rejects writes to sqlite_master unless writable_schema is on. The inserted row holds
    // an unfinished CREATE TABLE, which can't be parsed when the schema is loaded.
    connection.execute(
        "CREATE TABLE good (id TEXT);"
        "PRAGMA writable_schema = ON;"
        "INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql)"
        " VALUES ('table', 'bad', 'bad', 0, 'CREATE TABLE bad (');");
  }
  auto connection = Connection::open(dir / "t.db", OpenMode::read_only);
  // It is assigned inside the lambda when the read returns. Staying empty shows that the intact
  // table "good" was not handed back as a partial result.
  std::optional<LiveColumns> live;
  auto failure = error_of([&] { live = read_live_columns(connection); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(live.has_value());
}

TEST(DescriptionTest, ReadsTheRequiredFormOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> error_part;  // nothing: valid
  };
  // The valid rows also fix what is tolerated: fields in either order, an unknown field, white
  // space after the object, and a table with no columns.
  const std::vector<Case> cases = {
      {R"({"release": "1.0", "tables": {"t": ["b", "a", "a"]}})", std::nullopt},
      {"{\"tables\": {\"t\": []}, \"release\": \"1.0\", \"extra\": [1]}\n \t\n", std::nullopt},
      {R"({"release": "1.0", "tables": {"t": ["a"]})", "parse error"},
      {R"({"release": "1.0", "tables": {}} x)", "parse error"},
      {R"({"release": "1.0", "tables": {}} {})", "parse error"},
      {"", "parse error"},
      {R"(["release", "tables"])", "not a JSON object"},
      {R"({"tables": {}})", "missing field \"release\""},
      {R"({"release": "1.0"})", "missing field \"tables\""},
      {R"({"release": "1.0", "release": "2.0", "tables": {}})", "duplicate field \"release\""},
      {R"({"release": "1.0", "tables": {}, "tables": {}})", "duplicate field \"tables\""},
      {R"({"release": 1, "tables": {}})", "\"release\" is not a string"},
      {R"({"release": "1.0", "tables": []})", "\"tables\" is not an object"},
      {R"({"release": "1.0", "tables": {"t": "a"}})", "columns of table \"t\" are not an array"},
      {R"({"release": "1.0", "tables": {"t": ["a", 2]}})", "column of table \"t\" is not a string"},
      // A nested key of the same name is no repetition of the top-level one.
      {R"({"release": "1.0", "tables": {"release": ["release"]}})", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string result = check_schema(c.text, LiveColumns{});
    if (!c.error_part) {
      // Valid descriptions are checked against no tables at all, so success shows as a
      // missing-table message. For the first row it is "missing what 1.0 reads: table t".
      EXPECT_THAT(result, StartsWith("missing what 1.0 reads: table ")) << c.text;
    } else {
      EXPECT_THAT(result, StartsWith("schema/released.json is not valid: ")) << c.text;
      EXPECT_THAT(result, HasSubstr(*c.error_part)) << c.text;
    }
  }
  // A column listed twice counts once; the check is made only against a readable description.
  EXPECT_EQ(check_schema(R"({"release": "1.0", "tables": {"t": ["b", "a", "a"]}})",
                         LiveColumns{{"t", {"z"}}}),
            "missing what 1.0 reads: t.a, t.b");
  // Both inputs are unusable here, and the broken description is reported in preference to "can't
  // be read".
  EXPECT_THAT(check_schema("{", std::nullopt), StartsWith("schema/released.json is not valid: "));
}

}  // namespace
}  // namespace tamsork_db::schema_check
