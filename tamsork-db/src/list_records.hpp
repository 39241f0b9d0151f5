#pragma once

// The writes every list table shares (notes and tasks, of a context or of a notebook); each
// family keeps its own rules of what it checks and trims around them.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/lists.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/uuid.hpp"

namespace tamsork_db {

// The owner column of a list record: its context or its notebook.
template <typename List>
constexpr auto list_owner_member() {
  if constexpr (requires(List list) { list.context_id; }) {
    return &List::context_id;
  } else {
    return &List::project_id;
  }
}

// The index that puts a new item before every sibling without moving any of them: 0 when
// that still comes first (an empty level, or one whose first item is above 0), else one below
// the first item. `first_sql` selects the level's lowest index as `first` (no row or NULL
// for an empty level) with `bind` binding its parameters. When the first item already sits at the
// lowest index the column can hold, the level is moved down once by `shift_sql` instead.
template <typename Bind>
std::int32_t index_before_first(Connection& connection, std::string_view first_sql,
                                std::string_view shift_sql, Bind&& bind) {
  Statement first = connection.prepare(first_sql);
  bind(first);
  if (!first.step() || first.row().is_null("first")) return 0;
  const std::int64_t lowest = first.row().int64("first");
  if (lowest > 0) return 0;
  if (lowest > std::numeric_limits<std::int32_t>::min()) return static_cast<std::int32_t>(lowest - 1);
  first.reset();
  Statement shift = connection.prepare(shift_sql);
  bind(shift);
  shift.run();
  return std::numeric_limits<std::int32_t>::min();
}

// The list with this id; RecordNotFound "List not found: <id>" when there is none.
template <typename List>
List find_list_record(Connection& connection, std::string_view list_id) {
  std::optional<List> list = entities::find_by_id<List>(connection, list_id);
  if (!list) throw Error::not_found("List not found: " + std::string(list_id));
  return std::move(*list);
}

// Inserts a new list first among its siblings (the caller has moved them down) and returns it.
template <typename List>
List insert_new_list(Connection& connection, std::string_view owner_id, std::string title,
                     const std::optional<std::string>& parent_list_id, bool is_collapsed,
                     std::int64_t now) {
  entities::UpdateForm<List> form;
  form.set(&List::id, new_uuid_v4())
      .set(list_owner_member<List>(), std::string(owner_id))
      .set(&List::title, std::move(title))
      .set(&List::parent_list_id, parent_list_id)
      .set(&List::is_collapsed, is_collapsed)
      .set(&List::order_index, std::int32_t{0})
      .set(&List::created_at, now)
      .set(&List::updated_at, now);
  return entities::insert(connection, std::move(form));
}

// Writes the collapsed flag and updated_at of the list and returns it as stored.
template <typename List>
List write_list_collapsed(Connection& connection, const std::string& list_id, bool is_collapsed,
                          std::int64_t now) {
  entities::UpdateForm<List> form;
  form.set(&List::id, list_id).set(&List::is_collapsed, is_collapsed).set(&List::updated_at, now);
  return entities::update(connection, std::move(form));
}

// Gives the named lists of one owner the positions 0, 1, … in the given order. Each must exist
// (RecordNotFound "List not found: <id>"), belong to the owner (custom "List does not belong to
// this <owner_word>") and share the first one's parent (custom "All reordered lists must share
// the same parent list"). A failure keeps the positions written before it.
template <typename List>
void reorder_owned_lists(Connection& connection, std::string_view owner_id,
                         std::string_view owner_word, const std::vector<std::string>& list_ids) {
  if (list_ids.empty()) return;
  const std::string table(entities::table_iden<List>());
  const std::string owner_column(entities::column_iden(list_owner_member<List>()));
  const std::int64_t now = time::now_unix_seconds();
  run_keeping_written(connection, [&] {
    Statement lookup = connection.prepare(
        "SELECT " + owner_column + " AS owner, parent_list_id FROM " + table + " WHERE id = ?");
    Statement write =
        connection.prepare("UPDATE " + table + " SET order_index = ?, updated_at = ? WHERE id = ?");
    std::optional<std::string> shared_parent;
    std::int32_t position = 0;
    for (const std::string& list_id : list_ids) {
      lookup.reset();
      lookup.bind(1, list_id);
      if (!lookup.step()) throw Error::not_found("List not found: " + list_id);
      const std::string owner = entities::try_get_string(lookup.row(), "owner");
      std::optional<std::string> parent =
          entities::try_get_optional_string(lookup.row(), "parent_list_id");
      lookup.reset();
      if (owner != owner_id) {
        throw Error::custom("List does not belong to this " + std::string(owner_word));
      }
      if (position == 0) {
        shared_parent = std::move(parent);
      } else if (parent != shared_parent) {
        throw Error::custom("All reordered lists must share the same parent list");
      }
      write.reset();
      write.bind_all(position++, now, list_id).run();
    }
  });
}

}  // namespace tamsork_db
