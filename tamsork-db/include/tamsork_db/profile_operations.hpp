#pragma once

// The single local profile row ("local" in `user_profile`): its account state, the setters of
// that state, the display name and avatar, and the usage figure read beside them.
//
// Every operation takes the connection first and runs its statements one after the other, as
// the page expects: a failure keeps what ran before it (the row insert, an install id). The
// row is re-created with its defaults by the next operation when it has gone missing. Failures
// throw tamsork_db::Error: Custom for the operations' own checks, Query or Execution for
// SQLite's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/groups_markers_clips.hpp"

namespace tamsork_db {

// Creates the row "local" with every column at its default when it is missing; an existing
// row is left untouched.
void insert_profile_row(Connection& connection);

// The account state of the row "local", created first when missing. Gives the row a new
// random install id while it has none (the first stored id stays for good). Throws Custom
// "User profile row not found" when no row can be read, "Failed to parse install_id: <cause>"
// when the install id is unreadable; an unreadable prompt count or ping flag throws
// row_get_integer's error, the other columns read as absent ("pending" for the step).
// `platform` is always "linux", the system the program runs on.
AccountState read_account_state(Connection& connection);

// Each setter changes its columns of the row "local" (creating the row first), sets
// `updated_at` to the current Unix milliseconds and returns the state as read afterwards.

// The account id and e-mail are stored trimmed, NULL when absent or blank. The display name
// fills `display_name` only while that is NULL, and only when an account id is given.
AccountState set_account_identity(Connection& connection,
                                  const std::optional<std::string>& supabase_user_id,
                                  const std::optional<std::string>& email,
                                  const std::optional<std::string>& display_name);

// `step` must be exactly "pending", "skipped" or "completed"; anything else throws Custom
// "Invalid onboarding account step '<step>'" and touches nothing.
AccountState set_onboarding_account_step(Connection& connection, std::string_view step);

// A negative count is stored as 0; an absent next time as NULL.
AccountState set_account_prompt(Connection& connection, std::int32_t count,
                                std::optional<std::int64_t> next_at);

// `day` must be a calendar date as is_ping_date accepts it; it is stored exactly as given.
// Otherwise throws Custom "Invalid ping date '<day>'" and touches nothing.
AccountState set_last_activity_ping(Connection& connection, std::string_view day);

AccountState set_usage_ping_enabled(Connection& connection, bool enabled);

// True when `day` reads completely as year-month-day: a year of one to four digits, or a sign
// and digits; a month and a day of one or two digits each; "-" between them; white space
// allowed before each number and nothing after the day. The date must exist.
bool is_ping_date(std::string_view day);

// The profile of the row "local", created first when missing. Throws Custom "User profile row
// not found" or "Failed to parse profile id: <cause>"; an unreadable display name or avatar
// path reads as absent; an unreadable time throws row_get_integer's error.
UserProfile get_profile_row(Connection& connection);

// Stores both values trimmed (absent or blank as NULL, so a value left out is cleared), sets
// `updated_at` and returns the profile as read afterwards.
UserProfile update_user_profile(Connection& connection,
                                const std::optional<std::string>& display_name,
                                const std::optional<std::string>& avatar_path);

// The number of contexts of every notebook that are not a Welcome context (a NULL flag counts
// as not Welcome), whatever their status.
std::int64_t count_non_welcome_contexts(Connection& connection);

}  // namespace tamsork_db
