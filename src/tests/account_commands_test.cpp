// The account state, its setters, the local profile and the usage count, as the page calls
// them.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "tamsork_db/profile_operations.hpp"
#include "tamsork_db/time.hpp"

namespace tamsork::commands {
namespace {

using testing::keys_of;

// There are no anchors because the tests use regex_match, which must cover the whole string. The
// fixed 4 is the UUID version and [89ab] its variant. Upper-case digits do not match.
const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

class AccountCommandsTest : public testing::DbCommandTest {
 protected:
  // Reads one column behind the commands' back. SQLite's quote() returns the value as an SQL
  // literal, so a NULL reads as NULL, text comes in single quotes and a number comes bare. That
  // lets a test tell the number 1 from the text '1', and NULL from an empty text. The name is
  // pasted into the statement, so pass only literal column names.
  std::string column(const std::string& name) {
    return sql("SELECT quote(" + name + ") FROM user_profile WHERE id = 'local'");
  }
};

TEST_F(AccountCommandsTest, FreshStateHasALastingInstallIdAndReadingKeepsUpdatedAt) {
  // A marker no current clock would give. The last check of this test finds it unchanged, so
  // neither of the two reads counted as an update of the profile.
  exec("UPDATE user_profile SET updated_at = 1234");
  const Json state = h_.ok("get_account_state");
  EXPECT_EQ(keys_of(state), (std::vector<std::string>{"installId", "supabaseUserId", "email",
                                                      "onboardingAccountStep", "accountPromptCount",
                                                      "accountPromptNextAt", "lastActivityPing",
                                                      "usagePingEnabled", "platform"}));
  const std::string id = state.at("installId").get<std::string>();
  EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
  // The expected value starts as a copy of the reply, so the random installId matches itself while
  // the other eight values are overwritten with the ones a fresh row must give. The platform value
  // ties this test to Linux.
  Json expected = state;
  expected.update(Json{{"supabaseUserId", nullptr},
                       {"email", nullptr},
                       {"onboardingAccountStep", "pending"},
                       {"accountPromptCount", 0},
                       {"accountPromptNextAt", nullptr},
                       {"lastActivityPing", nullptr},
                       {"usagePingEnabled", true},
                       {"platform", "linux"}});
  EXPECT_EQ(state, expected);

  EXPECT_EQ(h_.ok("get_account_state").at("installId"), id);
  EXPECT_EQ(column("install_id"), "'" + id + "'");
  EXPECT_EQ(column("updated_at"), "1234");
}

TEST_F(AccountCommandsTest, AMissingRowOrInstallIdIsMadeAgain) {
  const std::string first = h_.ok("get_account_state").at("installId");

  // Only the id is cleared. That the email survives shows the existing row is given a new id in
  // place and is not replaced by a new row.
  exec("UPDATE user_profile SET install_id = NULL, email = 'a@example.com'");
  const Json renewed = h_.ok("get_account_state");
  EXPECT_NE(renewed.at("installId"), first);
  EXPECT_EQ(renewed.at("email"), "a@example.com");

  // With no row at all, the read has to insert one: the id is new again, the email from the old
  // row is gone, and the count shows that exactly one row was made.
  exec("DELETE FROM user_profile");
  const Json recreated = h_.ok("get_account_state");
  EXPECT_NE(recreated.at("installId"), renewed.at("installId"));
  EXPECT_EQ(recreated.at("email"), nullptr);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM user_profile"), "1");
}

TEST_F(AccountCommandsTest, ColumnsAreReadByTheirOwnRules) {
  struct Case {
    std::string assignment;
    std::string key;
    Json value;
  };
  // Wrong values that a read tolerates. A flag is true for a nonzero number such as 2. The count
  // keeps its low 32 bits: 4294967297 is 2^32 + 1, so it reads as 1. A blob in a nullable text
  // column, or text in the nullable time, reads as null, and an unreadable step falls back to
  // "pending".
  const Case cases[] = {
      {"usage_ping_enabled = 2", "usagePingEnabled", true},
      {"usage_ping_enabled = 0", "usagePingEnabled", false},
      {"account_prompt_next_at = -5", "accountPromptNextAt", -5},
      {"account_prompt_count = 4294967297", "accountPromptCount", 1},
      {"email = X'41'", "email", nullptr},
      {"supabase_user_id = X'37'", "supabaseUserId", nullptr},
      {"last_activity_ping = X'00'", "lastActivityPing", nullptr},
      {"account_prompt_next_at = 'soon'", "accountPromptNextAt", nullptr},
      {"onboarding_account_step = X'41'", "onboardingAccountStep", "pending"},
  };
  for (const Case& c : cases) {
    // Each case starts from a new row holding the column defaults, so a bad value from the case
    // before cannot influence this one.
    exec(
        "DELETE FROM user_profile; INSERT INTO user_profile (id) VALUES ('local');"
        "UPDATE user_profile SET " +
        c.assignment);
    EXPECT_EQ(h_.ok("get_account_state").at(c.key), c.value) << c.assignment;
  }

  // Wrong types that fail the whole read. A blob install_id is not treated like a NULL one: no new
  // id is made over it. The other two columns have no null to fall back to in the reply.
  struct ErrorCase {
    std::string assignment;
    std::string error;
  };
  // SQLite stores a value by its own type even where the column prefers integers: 1.5 stays REAL
  // and 'many' stays TEXT, and the message names that stored type.
  const ErrorCase errors[] = {
      {"install_id = X'41'",
       "Failed to get account state: Custom Error: Failed to parse install_id: Query Error: error "
       "occurred while decoding column \"install_id\": mismatched types; expected TEXT, stored "
       "BLOB"},
      {"account_prompt_count = 'many'",
       "Failed to get account state: Custom Error: Failed to parse 'account_prompt_count' as "
       "integer: Query Error: error occurred while decoding column \"account_prompt_count\": "
       "mismatched types; expected INTEGER, stored TEXT"},
      {"usage_ping_enabled = 1.5",
       "Failed to get account state: Custom Error: Failed to parse 'usage_ping_enabled' as "
       "integer: Query Error: error occurred while decoding column \"usage_ping_enabled\": "
       "mismatched types; expected INTEGER, stored REAL"},
  };
  for (const ErrorCase& c : errors) {
    exec(
        "DELETE FROM user_profile; INSERT INTO user_profile (id) VALUES ('local');"
        "UPDATE user_profile SET " +
        c.assignment);
    EXPECT_EQ(h_.error("get_account_state"), c.error) << c.assignment;
  }
}

TEST_F(AccountCommandsTest, IdentityIsTrimmedAndTheDisplayNameFilledOnlyOnce) {
  // A marker value, so that the later inequality shows the setter stamps updated_at, unlike a
  // plain read of the state.
  exec("UPDATE user_profile SET updated_at = 1");
  Json state = h_.ok(
      "set_account_identity",
      {{"supabaseUserId", "  user-1\t"}, {"email", " ada@example.com "}, {"displayName", " Ada "}});
  EXPECT_EQ(state.at("supabaseUserId"), "user-1");
  EXPECT_EQ(state.at("email"), "ada@example.com");
  EXPECT_EQ(column("display_name"), "'Ada'");
  EXPECT_NE(column("updated_at"), "1");

  // A second sign-in replaces the account id, but the display name is filled only while it has no
  // value, so "Bea" does not overwrite "Ada".
  h_.ok("set_account_identity",
        {{"supabaseUserId", "user-2"}, {"email", "b@example.com"}, {"displayName", "Bea"}});
  EXPECT_EQ(column("supabase_user_id"), "'user-2'");
  EXPECT_EQ(column("display_name"), "'Ada'");

  // Sign-out, in the forms the page may send it: the identity goes, the name stays.
  const Json sign_outs[] = {
      Json{{"supabaseUserId", nullptr}, {"email", nullptr}, {"displayName", nullptr}},
      Json::object(),
      Json{{"supabaseUserId", " \u3000 "}, {"email", ""}},
  };
  // The three forms are explicit nulls, no arguments, and blanks. U+3000 is the ideographic space,
  // so the trimming has to know more than ASCII white space for the third form to count as a
  // sign-out.
  for (const Json& args : sign_outs) {
    // Both columns get a value before each form. Without this, the nulls left by the form before
    // would let a call that does nothing pass.
    exec("UPDATE user_profile SET supabase_user_id = 'x', email = 'x'");
    state = h_.ok("set_account_identity", args);
    EXPECT_EQ(state.at("supabaseUserId"), nullptr) << args.dump();
    EXPECT_EQ(state.at("email"), nullptr) << args.dump();
    EXPECT_EQ(column("display_name"), "'Ada'") << args.dump();
  }
}

TEST_F(AccountCommandsTest, WithoutAccountIdTheEmailIsStoredButNoNameIsFilled) {
  // The three spaces trim to nothing, which counts as no account id. The email does not depend on
  // the id and is stored; the display name does, and stays NULL although one was sent and none was
  // set.
  const Json state =
      h_.ok("set_account_identity",
            {{"supabaseUserId", "   "}, {"email", "solo@example.com"}, {"displayName", "Solo"}});
  EXPECT_EQ(state.at("supabaseUserId"), nullptr);
  EXPECT_EQ(state.at("email"), "solo@example.com");
  EXPECT_EQ(column("display_name"), "NULL");
}

TEST_F(AccountCommandsTest, OnboardingStepAcceptsExactlyTheThreeWords) {
  // "pending" comes last on purpose: the check after the refused words expects it to be the value
  // still stored.
  for (const char* step : {"skipped", "completed", "pending"}) {
    EXPECT_EQ(h_.ok("set_onboarding_account_step", {{"step", step}}).at("onboardingAccountStep"),
              step);
  }
  exec("UPDATE user_profile SET updated_at = 1");
  // Unlike the identity fields, the step is neither trimmed nor matched without regard to case.
  // The message quotes the word just as it was sent, spaces included, and the row, with its time
  // stamp, stays untouched.
  for (const char* step : {"Completed", " pending", "skipped ", "done", ""}) {
    EXPECT_EQ(h_.error("set_onboarding_account_step", {{"step", step}}),
              std::string("Failed to save onboarding account step: Custom Error: Invalid "
                          "onboarding account step '") +
                  step + "'");
  }
  EXPECT_EQ(column("onboarding_account_step"), "'pending'");
  EXPECT_EQ(column("updated_at"), "1");
}

TEST_F(AccountCommandsTest, PromptScheduleStoresANonNegativeCountAndAnOptionalTime) {
  // 1700000000000 does not fit in 32 bits, so this also shows that the time is carried as a 64-bit
  // value, while the count is limited to 32 bits further down.
  Json state = h_.ok("set_account_prompt", {{"count", 2}, {"nextAt", 1700000000000}});
  EXPECT_EQ(state.at("accountPromptCount"), 2);
  EXPECT_EQ(state.at("accountPromptNextAt"), 1700000000000);

  // A negative count is raised to 0 rather than refused. Leaving nextAt out clears the time stored
  // by the call before; it does not mean "keep it".
  state = h_.ok("set_account_prompt", {{"count", -3}});
  EXPECT_EQ(state.at("accountPromptCount"), 0);
  EXPECT_EQ(state.at("accountPromptNextAt"), nullptr);
  EXPECT_EQ(column("account_prompt_next_at"), "NULL");

  // Negative times pass unchanged; only the count has a lower bound.
  state = h_.ok("set_account_prompt", {{"count", 1}, {"nextAt", -20}});
  EXPECT_EQ(state.at("accountPromptNextAt"), -20);

  // The count is checked before the time; nothing is stored after an argument error.
  EXPECT_EQ(h_.error("set_account_prompt", {{"count", 1.5}, {"nextAt", 1.5}})
                .rfind("invalid args `count` for command `set_account_prompt`: ", 0),
            0u);
  // The count is valid here, so the error moves on to nextAt. rfind with position 0 tests only
  // whether the text begins with the prefix, which leaves the wording of the detail after it open.
  EXPECT_EQ(h_.error("set_account_prompt", {{"count", 5}, {"nextAt", 1.5}})
                .rfind("invalid args `nextAt` for command `set_account_prompt`: ", 0),
            0u);
  // 2147483648 is 2^31, one more than the largest signed 32-bit number. As an argument it is
  // refused, whereas an oversized count already in the database is cut to its low bits when read.
  EXPECT_EQ(h_.error("set_account_prompt", {{"count", 2147483648LL}})
                .rfind("invalid args `count` for command `set_account_prompt`: ", 0),
            0u);
  // Still the 1 of the last accepted call, so the valid 5 sent along with a bad nextAt was not
  // stored on its own.
  EXPECT_EQ(column("account_prompt_count"), "1");
}

TEST_F(AccountCommandsTest, PingDayIsStoredAsSentWhenItIsARealDate) {
  // The text is kept as sent and not rewritten: "2025-3-7" comes back without zeros filled in.
  for (const char* day : {"2024-02-29", "2025-3-7", "2025-12-31"}) {
    EXPECT_EQ(h_.ok("set_last_activity_ping", {{"day", day}}).at("lastActivityPing"), day);
  }
  // An earlier day replaces a later one.
  EXPECT_EQ(h_.ok("set_last_activity_ping", {{"day", "2020-01-01"}}).at("lastActivityPing"),
            "2020-01-01");
  exec("UPDATE user_profile SET updated_at = 1");
  // 2025 is not a leap year, so both 29 and 30 February are refused, as is a real day followed by
  // a time of day. A refused value changes neither the stored day nor updated_at.
  for (const char* day : {"2025-02-30", "2025-02-29", "2025-06-15T10:00:00", "yesterday"}) {
    EXPECT_EQ(h_.error("set_last_activity_ping", {{"day", day}}),
              std::string("Failed to save last activity ping: Custom Error: Invalid ping date '") +
                  day + "'");
  }
  EXPECT_EQ(column("last_activity_ping"), "'2020-01-01'");
  EXPECT_EQ(column("updated_at"), "1");
}

TEST(PingDateTest, FollowsTheYearMonthDayPattern) {
  struct Case {
    const char* day;
    bool valid;
  };
  // A year has one to four digits, or more behind a sign: "+12025" passes, "12025" does not. Month
  // and day take at most two digits, so "001" fails. White space may stand before a number but not
  // after the day. 1900 has no 29 February because it divides by 100 but not by 400; 2000 has one.
  const Case cases[] = {
      {"2024-02-29", true},    {"1900-02-29", false},
      {"2000-02-29", true},    {"2025-1-1", true},
      {" 2025- 1- 1", true},   {"\u30002025-01-01", true},
      {"+12025-01-01", true},  {"-0044-03-15", true},
      {"25-01-01", true},      {"12025-01-01", false},
      {"2025-001-01", false},  {"2025-01-001", false},
      {"2025-00-10", false},   {"2025-13-01", false},
      {"2025-04-31", false},   {"2025-01-00", false},
      {"2025-01-01 ", false},  {"2025/01/01", false},
      {"2025-01", false},      {"", false},
      {"+-2025-01-01", false},
  };
  for (const Case& c : cases) EXPECT_EQ(tamsork_db::is_ping_date(c.day), c.valid) << c.day;
}

TEST_F(AccountCommandsTest, UsagePingSettingAndAnySetterAssignAMissingInstallId) {
  // The id is removed before a setter runs, and the column is read directly afterwards with no
  // get_account_state between. The id in the reply must therefore have been assigned and stored by
  // the setter itself.
  exec("UPDATE user_profile SET install_id = NULL");
  Json state = h_.ok("set_usage_ping_enabled", {{"enabled", false}});
  EXPECT_EQ(state.at("usagePingEnabled"), false);
  EXPECT_EQ(column("usage_ping_enabled"), "0");
  EXPECT_TRUE(std::regex_match(state.at("installId").get<std::string>(), kUuidV4));
  EXPECT_EQ(column("install_id"), "'" + state.at("installId").get<std::string>() + "'");

  EXPECT_EQ(h_.ok("set_usage_ping_enabled", {{"enabled", true}}).at("usagePingEnabled"), true);
  EXPECT_EQ(column("usage_ping_enabled"), "1");

  // The text "yes" is not converted to a flag. It is an argument error, so the command stores
  // nothing and the column keeps its 1.
  EXPECT_EQ(h_.error("set_usage_ping_enabled", {{"enabled", "yes"}})
                .rfind("invalid args `enabled` for command `set_usage_ping_enabled`: ", 0),
            0u);
  EXPECT_EQ(h_.error("set_last_activity_ping"),
            "invalid args `day` for command `set_last_activity_ping`: command "
            "set_last_activity_ping missing required key day");
  EXPECT_EQ(column("usage_ping_enabled"), "1");
}

TEST_F(AccountCommandsTest, ProfileIsCreatedWhenMissingAndUpdatesWriteBothValues) {
  exec("DELETE FROM user_profile");
  Json profile = h_.ok("get_user_profile");
  EXPECT_EQ(keys_of(profile), (std::vector<std::string>{"id", "displayName", "avatarPath",
                                                        "createdAt", "updatedAt"}));
  EXPECT_EQ(profile.at("id"), "local");
  EXPECT_EQ(profile.at("displayName"), nullptr);
  EXPECT_EQ(profile.at("avatarPath"), nullptr);
  // A new row gets one and the same time for both stamps. It is a whole second written in
  // milliseconds, which the remainder by 1000 checks.
  EXPECT_EQ(profile.at("createdAt"), profile.at("updatedAt"));
  EXPECT_EQ(profile.at("createdAt").get<std::int64_t>() % 1000, 0);

  exec("UPDATE user_profile SET created_at = 5, updated_at = 6");
  // Taken before the call, so a later or equal updatedAt proves a fresh stamp with millisecond
  // precision. One cut to whole seconds would usually fall below it. The marker 5 in created_at
  // must survive the update.
  const std::int64_t before = tamsork_db::time::now_unix_millis();
  profile = h_.ok("update_user_profile", {{"displayName", "  Writer  "}, {"avatarPath", "/a.png"}});
  EXPECT_EQ(profile.at("displayName"), "Writer");
  EXPECT_EQ(profile.at("avatarPath"), "/a.png");
  EXPECT_EQ(profile.at("createdAt"), 5);
  EXPECT_GE(profile.at("updatedAt").get<std::int64_t>(), before);
  EXPECT_EQ(h_.ok("get_user_profile"), profile);

  // A value left out is cleared; a blank one is stored as NULL.
  profile = h_.ok("update_user_profile", {{"displayName", "Writer"}});
  EXPECT_EQ(profile.at("avatarPath"), nullptr);
  profile = h_.ok("update_user_profile", {{"displayName", " \t\n"}, {"avatarPath", nullptr}});
  EXPECT_EQ(profile.at("displayName"), nullptr);
  EXPECT_EQ(column("display_name"), "NULL");

  // The valid name is there to be kept: the number 7 is refused while the arguments are read,
  // before the row is touched.
  h_.ok("update_user_profile", {{"displayName", "Kept"}});
  EXPECT_EQ(h_.error("update_user_profile", {{"displayName", 7}})
                .rfind("invalid args `displayName` for command `update_user_profile`: ", 0),
            0u);
  EXPECT_EQ(column("display_name"), "'Kept'");
}

TEST_F(AccountCommandsTest, UnreadableProfileColumns) {
  // Blobs in the two nullable text columns read as null and do not fail the read, in contrast to
  // the text put into updated_at below.
  exec("UPDATE user_profile SET display_name = X'41', avatar_path = X'33'");
  Json profile = h_.ok("get_user_profile");
  EXPECT_EQ(profile.at("displayName"), nullptr);
  EXPECT_EQ(profile.at("avatarPath"), nullptr);

  // The time stamps are required integers, so text in one of them makes the whole profile
  // unreadable.
  exec("UPDATE user_profile SET updated_at = 'later'");
  EXPECT_EQ(h_.error("get_user_profile"),
            "Failed to get user profile: Custom Error: Failed to parse 'updated_at' as integer: "
            "Query Error: error occurred while decoding column \"updated_at\": mismatched types; "
            "expected INTEGER, stored TEXT");
  // The update is stored even though the answer's read fails.
  exec("UPDATE user_profile SET created_at = 'early'");
  // The error now names created_at: the update writes updated_at anew, which repairs 'later', but
  // leaves created_at alone, and reading the row back for the reply stumbles over 'early'.
  EXPECT_EQ(h_.error("update_user_profile", {{"displayName", "Stored"}}),
            "Failed to update user profile: Custom Error: Failed to parse 'created_at' as "
            "integer: Query Error: error occurred while decoding column \"created_at\": "
            "mismatched types; expected INTEGER, stored TEXT");
  EXPECT_EQ(column("display_name"), "'Stored'");
}

TEST_F(AccountCommandsTest, UsageCountLeavesOutWelcomeContexts) {
  EXPECT_EQ(h_.ok("get_usage_counts"), (Json{{"contextsCount", 0}}));
  h_.add_notebook("p1", h_.dir() / "atlas");
  // The flag is set in a second statement, by id: one welcome context that is active, and two
  // ordinary ones that are archived.
  exec(
      "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at) VALUES "
      "('w', 'p1', 'Welcome', 'active', 1, 1), ('a1', 'p1', 'Old', 'archived', 1, 1), "
      "('a2', 'p1', 'Older', 'archived', 1, 1);"
      "UPDATE session_contexts SET is_welcome = CASE id WHEN 'w' THEN 1 ELSE 0 END");
  // Three contexts less the welcome one give 2. Both of those are archived, so the status does not
  // keep a context out of the count.
  EXPECT_EQ(h_.ok("get_usage_counts"), (Json{{"contextsCount", 2}}));
}

}  // namespace
}  // namespace tamsork::commands
