/*
 * Keeps the one local row of user_profile, which holds both the account state and the displayed
 * profile. Readers and writers of that row insert it first if it is missing, so an update has a
 * row to hit. The account setters go through update_account_fields, which writes, stamps
 * updated_at and returns the state read back; the displayed profile has its own update and read
 * pair. Required ids raise an error when unreadable, while optional text fields fall back to
 * nothing. A separate query counts session contexts.
 */
#include "tamsork_db/profile_operations.hpp"

#include <array>
#include <utility>
#include <variant>
#include <vector>

#include "tamsork_db/entity.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/uuid.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {
namespace {

constexpr std::string_view kProfileId = "local";

// A value bound to one "?" of an assignment list.
using BoundValue = std::variant<std::nullopt_t, std::int64_t, std::string>;

// Runs `f` and gives its value, or nothing when the column cannot be read.
template <typename T, typename F>
std::optional<T> or_none(F&& f) {
  // Just Error is caught; other exceptions pass through. When `f` itself returns an optional it is
  // handed on, so the caller cannot tell an empty column from an unreadable one.
  try {
    return f();
  } catch (const Error&) {
    return std::nullopt;
  }
}

// The low 32 bits, as two's complement.
std::int32_t low_32_bits(std::int64_t value) {
  // Values outside the 32-bit range wrap instead of failing: 4294967297 gives 1 and 4294967295
  // gives -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// Sets `assignments` (a fixed list of "column = ?" written by this file, never from input)
// with `values`, then `updated_at`, on the row "local"; returns the state read afterwards.
AccountState update_account_fields(Connection& connection, std::string_view assignments,
                                   std::vector<BoundValue> values) {
  insert_profile_row(connection);
  // The order matters: time and id are appended last to match the two placeholders that follow the
  // assignments. `values` must hold exactly one entry for each "?" in `assignments`, in the same
  // order.
  values.emplace_back(time::now_unix_millis());
  values.emplace_back(std::string(kProfileId));
  Statement statement = connection.prepare("UPDATE user_profile SET " + std::string(assignments) +
                                           ", updated_at = ? WHERE id = ?");
  int index = 1;
  for (const BoundValue& value : values) {
    // Each alternative of the variant picks its own bind overload. Parameter indexes start at 1 in
    // SQLite.
    std::visit([&](const auto& v) { statement.bind(index, v); }, value);
    ++index;
  }
  statement.run();
  return read_account_state(connection);
}

BoundValue text_or_null(const std::optional<std::string>& value) {
  if (value) return *value;
  return std::nullopt;
}

// Where the digits of a number start: after any White_Space in front of it.
std::string_view skip_white_space(std::string_view rest) {
  // trim cuts both ends, but just the start of its result is used. " 5 " therefore becomes "5 ",
  // and the trailing blank is left for the caller to judge.
  std::string_view trimmed = tamsork_notebook::text::trim(rest);
  return rest.substr(static_cast<std::size_t>(trimmed.data() - rest.data()));
}

// Reads between `min_digits` and `max_digits` ASCII digits from the front of `rest`.
std::optional<std::int64_t> take_number(std::string_view& rest, std::size_t min_digits,
                                        std::size_t max_digits) {
  // Stops at `max_digits` and leaves further digits in `rest`: "20245-" with a limit of 4 yields
  // 2024 and leaves "5-", where the next dash check fails. With too few digits `rest` is not
  // moved. The limits used here, at most 9, keep the value far from overflow.
  std::size_t n = 0;
  std::int64_t value = 0;
  while (n < rest.size() && n < max_digits && rest[n] >= '0' && rest[n] <= '9') {
    value = value * 10 + (rest[n] - '0');
    ++n;
  }
  if (n < min_digits) return std::nullopt;
  rest.remove_prefix(n);
  return value;
}

bool take_dash(std::string_view& rest) {
  if (rest.empty() || rest.front() != '-') return false;
  rest.remove_prefix(1);
  return true;
}

// Works for negative years too, because the remainder of an exact multiple is 0 whatever the sign:
// -4 is a leap year.
bool is_leap_year(std::int64_t year) {
  // The proleptic Gregorian rule; year 0 is a leap year, as 1 BCE was.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

// Can be repeated freely: OR IGNORE leaves an existing row untouched. Columns other than id take
// their defaults from the table.
void insert_profile_row(Connection& connection) {
  connection.prepare("INSERT OR IGNORE INTO user_profile (id) VALUES (?)")
      .bind_all(kProfileId)
      .run();
}

// Reading also writes: it creates the row if needed and gives it an install id.
AccountState read_account_state(Connection& connection) {
  insert_profile_row(connection);
  // A new UUID is made on each call, but the IS NULL condition lets it in just while the column is
  // empty, so an id once stored stays the same.
  connection.prepare("UPDATE user_profile SET install_id = ? WHERE id = ? AND install_id IS NULL")
      .bind_all(new_uuid_v4(), kProfileId)
      .run();

  Statement statement = connection.prepare(
      "SELECT install_id, supabase_user_id, email, onboarding_account_step, "
      "account_prompt_count, account_prompt_next_at, last_activity_ping, usage_ping_enabled "
      "FROM user_profile WHERE id = ? LIMIT 1");
  statement.bind(1, kProfileId);
  if (!statement.step()) throw Error::custom("User profile row not found");
  const Row row = statement.row();

  AccountState state;
  // The install id is the one text field here that must be readable; the others fall back to
  // nothing or to a default.
  try {
    state.install_id = entities::try_get_string(row, "install_id");
  } catch (const Error& error) {
    throw Error::custom(std::string("Failed to parse install_id: ") + error.what());
  }
  state.supabase_user_id = or_none<std::string>(
      [&] { return entities::try_get_optional_string(row, "supabase_user_id"); });
  state.email =
      or_none<std::string>([&] { return entities::try_get_optional_string(row, "email"); });
  // An unreadable step counts as "pending", the first step that set_onboarding_account_step
  // accepts.
  state.onboarding_account_step = or_none<std::string>([&] {
                                    return entities::try_get_string(row, "onboarding_account_step");
                                  }).value_or("pending");
  state.account_prompt_count = low_32_bits(row_get_integer(row, "account_prompt_count"));
  state.account_prompt_next_at = or_none<std::int64_t>(
      [&] { return entities::try_get_optional_integer(row, "account_prompt_next_at"); });
  state.last_activity_ping = or_none<std::string>(
      [&] { return entities::try_get_optional_string(row, "last_activity_ping"); });
  state.usage_ping_enabled = row_get_integer(row, "usage_ping_enabled") != 0;
  state.platform = "linux";
  return state;
}

// Account id and email are overwritten, so passing neither clears both. The display name just
// fills a gap: COALESCE keeps a stored "A" when "B" is passed, and clearing the account does not
// remove it.
AccountState set_account_identity(Connection& connection,
                                  const std::optional<std::string>& supabase_user_id,
                                  const std::optional<std::string>& email,
                                  const std::optional<std::string>& display_name) {
  std::optional<std::string> account = trim_to_option(supabase_user_id);
  std::optional<std::string> address = trim_to_option(email);
  // A name without an account would label a signed-out profile; it is dropped.
  std::optional<std::string> name = account ? trim_to_option(display_name) : std::nullopt;
  return update_account_fields(
      connection, "supabase_user_id = ?, email = ?, display_name = COALESCE(display_name, ?)",
      {text_or_null(account), text_or_null(address), text_or_null(name)});
}

AccountState set_onboarding_account_step(Connection& connection, std::string_view step) {
  static constexpr std::array<std::string_view, 3> kSteps = {"pending", "skipped", "completed"};
  bool known = false;
  // The match is exact, so "Skipped" is refused; the check comes before the write, and a refused
  // step leaves the row as it was.
  for (std::string_view allowed : kSteps) known = known || step == allowed;
  if (!known) {
    throw Error::custom("Invalid onboarding account step '" + std::string(step) + "'");
  }
  return update_account_fields(connection, "onboarding_account_step = ?", {std::string(step)});
}

// Negative counts are stored as 0. Without `next_at` the column is set to null, which drops an
// earlier time.
AccountState set_account_prompt(Connection& connection, std::int32_t count,
                                std::optional<std::int64_t> next_at) {
  BoundValue next = std::nullopt;
  if (next_at) next = *next_at;
  return update_account_fields(connection, "account_prompt_count = ?, account_prompt_next_at = ?",
                               {std::int64_t{count > 0 ? count : 0}, next});
}

// The text is stored as given, not rewritten to a padded form: "2024-3-5" stays "2024-3-5".
AccountState set_last_activity_ping(Connection& connection, std::string_view day) {
  if (!is_ping_date(day)) throw Error::custom("Invalid ping date '" + std::string(day) + "'");
  return update_account_fields(connection, "last_activity_ping = ?", {std::string(day)});
}

AccountState set_usage_ping_enabled(Connection& connection, bool enabled) {
  return update_account_fields(connection, "usage_ping_enabled = ?",
                               {std::int64_t{enabled ? 1 : 0}});
}

// Accepts year, month and day joined by dashes, with optional zero padding and white space allowed
// in front of each number but not before a dash or at the end. "2024-02-29" passes because 2024 is
// a leap year; "2023-02-29" reaches the last line with 28 days and fails.
bool is_ping_date(std::string_view day) {
  std::string_view rest = skip_white_space(day);
  // A signed year may have any number of digits (within reason); an unsigned one up to four.
  constexpr std::size_t kSignedYearDigits = 9;
  std::optional<std::int64_t> year;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    const bool negative = rest.front() == '-';
    rest.remove_prefix(1);
    year = take_number(rest, 1, kSignedYearDigits);
    if (year && negative) year = -*year;
  } else {
    year = take_number(rest, 1, 4);
  }
  if (!year || !take_dash(rest)) return false;
  rest = skip_white_space(rest);
  std::optional<std::int64_t> month = take_number(rest, 1, 2);
  if (!month || !take_dash(rest)) return false;
  rest = skip_white_space(rest);
  std::optional<std::int64_t> day_of_month = take_number(rest, 1, 2);
  // Anything left over makes the text invalid, such as a time of day or a third digit.
  if (!day_of_month || !rest.empty()) return false;

  // Has to precede the table look-up, since month - 1 is used as the index.
  if (*month < 1 || *month > 12 || *day_of_month < 1) return false;
  static constexpr std::array<int, 12> kDaysInMonth = {31, 28, 31, 30, 31, 30,
                                                       31, 31, 30, 31, 30, 31};
  std::int64_t days = kDaysInMonth[static_cast<std::size_t>(*month - 1)];
  if (*month == 2 && is_leap_year(*year)) days = 29;
  return *day_of_month <= days;
}

// Fails just when the row or its id cannot be read; an unreadable name or avatar path is returned
// as absent.
UserProfile get_profile_row(Connection& connection) {
  insert_profile_row(connection);
  Statement statement = connection.prepare(
      "SELECT id, display_name, avatar_path, created_at, updated_at FROM user_profile "
      "WHERE id = ? LIMIT 1");
  statement.bind(1, kProfileId);
  if (!statement.step()) throw Error::custom("User profile row not found");
  const Row row = statement.row();

  UserProfile profile;
  try {
    profile.id = entities::try_get_string(row, "id");
  } catch (const Error& error) {
    throw Error::custom(std::string("Failed to parse profile id: ") + error.what());
  }
  profile.display_name =
      or_none<std::string>([&] { return entities::try_get_optional_string(row, "display_name"); });
  profile.avatar_path =
      or_none<std::string>([&] { return entities::try_get_optional_string(row, "avatar_path"); });
  profile.created_at = row_get_integer(row, "created_at");
  profile.updated_at = row_get_integer(row, "updated_at");
  return profile;
}

// Both fields are replaced together, so a caller changing one must pass the current value of the
// other. Unlike set_account_identity, this overwrites a stored display name.
UserProfile update_user_profile(Connection& connection,
                                const std::optional<std::string>& display_name,
                                const std::optional<std::string>& avatar_path) {
  insert_profile_row(connection);
  const std::int64_t now = time::now_unix_millis();
  connection
      .prepare(
          "UPDATE user_profile SET display_name = ?, avatar_path = ?, updated_at = ? WHERE id = ?")
      .bind_all(trim_to_option(display_name), trim_to_option(avatar_path), now, kProfileId)
      .run();
  return get_profile_row(connection);
}

// A null is_welcome counts as 0, so such contexts are included in the count.
std::int64_t count_non_welcome_contexts(Connection& connection) {
  Statement statement = connection.prepare(
      "SELECT COUNT(*) AS count FROM session_contexts WHERE COALESCE(is_welcome, 0) = 0");
  if (!statement.step()) return 0;
  return row_get_integer(statement.row(), "count");
}

}  // namespace tamsork_db
