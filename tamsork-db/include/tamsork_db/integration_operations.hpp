#pragma once

// The programs a notebook can be opened with (`integration_preferences`): five built-in
// entries that are always present, switched on or off, ordered, and one of them the default.
//
// Every operation seeds first: the retired entries "zed" and "finder" go and the missing
// built-in entries come back with their built-in values. Failures throw tamsork_db::Error:
// Custom for the operations' own checks, Query or Execution for SQLite's.

#include <cstdint>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/groups_markers_clips.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

// JSON for the user interface: `id`, `label`, `enabled`, `sortOrder`, `isDefault`,
// `updatedAt`, in that order.
JsonObject serialize_integration_preference(const IntegrationPreference& preference);
JsonObject serialize_integration_preferences(const std::vector<IntegrationPreference>& list);

// Deletes the retired rows and inserts the missing built-in ones (enabled, not the default,
// updated now); existing rows keep every value. A failure keeps the statements before it.
void seed_integration_preferences(Connection& connection);

// Seeds, then every row ordered by sort order and then id; a row that cannot be read throws
// read_integration_preference_row's error.
std::vector<IntegrationPreference> list_integration_preferences(Connection& connection);

// Sets `enabled`, `sort_order` and `updated_at` of the row `id` and returns it; label and
// default flag stay. Throws Custom "Integration preference not found for id '<id>'" when
// there is no such row.
IntegrationPreference update_integration_preference(Connection& connection, std::string_view id,
                                                    bool enabled, std::int32_t sort_order);

// Gives every built-in row its built-in label and sort order, enables it and updates its time;
// the default flag and rows that are not built in stay. Returns the list. A failure keeps the
// rows reset before it.
std::vector<IntegrationPreference> reset_integration_preferences(Connection& connection);

// Makes `id` the one default (its `updated_at` is set; the row losing the flag keeps its own)
// in one transaction, and returns the list. Throws the not-found error of
// update_integration_preference, changing no flag, when there is no such row.
std::vector<IntegrationPreference> set_default_integration(Connection& connection,
                                                           std::string_view id);

}  // namespace tamsork_db
