/*
 * Keeps the integration_preferences table in step with a fixed set of built-in entries and turns
 * its rows into JSON. Listing, updating, resetting and choosing a default all seed the table
 * first, so that missing built-in rows exist before anything is read or changed. Resetting and
 * choosing a default finish by listing again and return the whole ordered list, while an update
 * returns just the row it changed. An id that matches no row is reported as an error.
 */
#include "tamsork_db/integration_operations.hpp"

#include <string>

#include "tamsork_db/time.hpp"

namespace tamsork_db {
namespace {

// sort_order is both the position a row is first given and the one a reset restores.
struct BuiltInIntegration {
  std::string_view id;
  std::string_view label;
  std::int32_t sort_order;
};

// In the order the seed and the reset walk them.
constexpr BuiltInIntegration kBuiltIn[] = {
    {"terminal", "Terminal", 0},       {"cursor", "Cursor", 1}, {"vscode", "VSCode", 2},
    {"antigravity", "Antigravity", 3}, {"codex", "Codex", 4},
};

// Shared by the list and the single-row read, so that both hand the same columns to the row
// reader. It ends without a space; whatever is appended must begin with one.
constexpr std::string_view kSelectColumns =
    "SELECT id, label, enabled, sort_order, is_default, updated_at FROM integration_preferences";

Error not_found(std::string_view id) {
  return Error::custom("Integration preference not found for id '" + std::string(id) + "'");
}

}  // namespace

JsonObject serialize_integration_preference(const IntegrationPreference& preference) {
  JsonObject object = JsonObject::object();
  json_field_string(object, "id", preference.id);
  json_field_string(object, "label", preference.label);
  json_field_bool(object, "enabled", preference.enabled);
  json_field_i32(object, "sortOrder", preference.sort_order);
  json_field_bool(object, "isDefault", preference.is_default);
  json_field_i64(object, "updatedAt", preference.updated_at);
  return object;
}

JsonObject serialize_integration_preferences(const std::vector<IntegrationPreference>& list) {
  JsonObject array = JsonObject::array();
  for (const IntegrationPreference& preference : list) {
    array.push_back(serialize_integration_preference(preference));
  }
  return array;
}

// Rows that already exist are skipped by OR IGNORE and keep their label, enabled flag and
// position: if "codex" was disabled and moved to 0, seeding again leaves it so. is_default is not
// named in the insert, so a new row takes the column's own default.
void seed_integration_preferences(Connection& connection) {
  const std::int64_t now = time::now_unix_millis();
  run_keeping_written(connection, [&] {
    connection.execute("DELETE FROM integration_preferences WHERE id IN ('zed', 'finder')");
    Statement insert = connection.prepare(
        "INSERT OR IGNORE INTO integration_preferences (id, label, enabled, sort_order, "
        "updated_at) VALUES (?, ?, 1, ?, ?)");
    for (const BuiltInIntegration& entry : kBuiltIn) {
      // One prepared statement serves all entries; SQLite refuses new bindings on a statement that
      // has run until it is reset.
      insert.reset();
      insert.bind_all(entry.id, entry.label, entry.sort_order, now).run();
    }
  });
}

// Positions need not be unique, since an update accepts any number. With "vscode" and "cursor"
// both at 1, the id decides and "cursor" comes first.
std::vector<IntegrationPreference> list_integration_preferences(Connection& connection) {
  seed_integration_preferences(connection);
  Statement statement =
      connection.prepare(std::string(kSelectColumns) + " ORDER BY sort_order ASC, id ASC");
  std::vector<IntegrationPreference> list;
  while (statement.step()) list.push_back(read_integration_preference_row(statement.row()));
  return list;
}

IntegrationPreference update_integration_preference(Connection& connection, std::string_view id,
                                                    bool enabled, std::int32_t sort_order) {
  seed_integration_preferences(connection);
  const std::int64_t now = time::now_unix_millis();
  const std::int64_t changed =
      connection
          .prepare(
              "UPDATE integration_preferences SET enabled = ?, sort_order = ?, updated_at = ? "
              "WHERE id = ?")
          .bind_all(enabled ? 1 : 0, sort_order, now, id)
          .run();
  // SQLite counts matched rows even when the new values equal the old ones, so 0 means that no row
  // has this id.
  if (changed == 0) throw not_found(id);
  Statement statement = connection.prepare(std::string(kSelectColumns) + " WHERE id = ? LIMIT 1");
  statement.bind(1, id);
  // The update and this read share no transaction, so the row can vanish in between through
  // another connection.
  if (!statement.step()) throw not_found(id);
  return read_integration_preference_row(statement.row());
}

// Restores label, enabled flag and position of the built-in rows. is_default is left alone, so the
// chosen default survives a reset, as do rows whose id is not in kBuiltIn.
std::vector<IntegrationPreference> reset_integration_preferences(Connection& connection) {
  seed_integration_preferences(connection);
  const std::int64_t now = time::now_unix_millis();
  run_keeping_written(connection, [&] {
    Statement update = connection.prepare(
        "UPDATE integration_preferences SET label = ?, enabled = 1, sort_order = ?, "
        "updated_at = ? WHERE id = ?");
    for (const BuiltInIntegration& entry : kBuiltIn) {
      update.reset();
      update.bind_all(entry.label, entry.sort_order, now, entry.id).run();
    }
  });
  return list_integration_preferences(connection);
}

std::vector<IntegrationPreference> set_default_integration(Connection& connection,
                                                           std::string_view id) {
  seed_integration_preferences(connection);
  const std::int64_t now = time::now_unix_millis();
  {
    // Both updates commit together, so no other connection sees two defaults or none. The new
    // default is set first because its row count also proves that the id exists, before the old
    // default is cleared.
    Transaction transaction(connection);
    const std::int64_t changed =
        connection
            .prepare(
                "UPDATE integration_preferences SET is_default = 1, updated_at = ? WHERE id = ?")
            .bind_all(now, id)
            .run();
    if (changed == 0) throw not_found(id);  // the transaction rolls back on the way out
    // Restricted to rows that carry the flag; they lose it without a new updated_at, which is
    // stamped on the chosen row alone.
    connection
        .prepare(
            "UPDATE integration_preferences SET is_default = 0 WHERE id != ? AND is_default = 1")
        .bind_all(id)
        .run();
    transaction.commit();
  }
  return list_integration_preferences(connection);
}

}  // namespace tamsork_db
