#pragma once

// The reads and writes the four list families share (notes and tasks, of a context or of a
// notebook), driven by the family's constant (tamsork_db/list_family.hpp). Each family's named
// operations keep their own rules of what they check and trim around them.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/lists.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_db/json_fields.hpp"
#include "tamsork_db/list_family.hpp"
#include "tamsork_db/move_scope.hpp"
#include "tamsork_db/note_types.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/uuid.hpp"

namespace tamsork_db {

// The owner member of a list or item record: its context or its notebook.
template <typename Record>
constexpr auto list_owner_member() {
  if constexpr (requires(Record record) { record.context_id; }) {
    return &Record::context_id;
  } else {
    return &Record::project_id;
  }
}

template <typename Record>
const std::string& record_owner(const Record& record) {
  return record.*list_owner_member<Record>();
}

// The item with this id; RecordNotFound "<family.item_not_found><id>" when there is none.
template <typename Item>
Item find_list_item(Connection& connection, const ListFamily& family, std::string_view id) {
  std::optional<Item> item = entities::find_by_id<Item>(connection, id);
  if (!item) throw Error::not_found(std::string(family.item_not_found) + std::string(id));
  return std::move(*item);
}

// Custom "<what> title cannot contain a NUL character …" for a title no command could name.
void refuse_unnamable_title(std::string_view title, std::string_view what);

// The title trimmed; Custom "<what> title cannot be empty" when nothing is left, and
// refuse_unnamable_title's refusal.
std::string required_title(std::string_view title, std::string_view what);

// The status of a finished task, in both task families.
inline constexpr std::string_view kCompletedStatus = "completed";

// A status word as compared: trimmed, its ASCII capitals lowered.
std::string folded_status(std::string_view status);

// Runs `head` + "(?,…)" once per slice of `ids`, binding `leading` parameters (from index 1)
// before the slice's ids; `bind_leading(statement)` binds them. Nothing runs for no ids.
template <typename BindLeading>
void run_over_ids(Connection& connection, const std::string& head, std::size_t leading,
                  std::span<const std::string> ids, BindLeading&& bind_leading) {
  const std::size_t limit = max_bound_parameters(connection);
  const std::size_t per_slice = limit > leading + 1 ? limit - leading : 1;
  for (std::size_t start = 0; start < ids.size(); start += per_slice) {
    const auto slice = ids.subspan(start, std::min(per_slice, ids.size() - start));
    Statement statement = connection.prepare(head + parameter_list(slice.size()));
    bind_leading(statement);
    int index = static_cast<int>(leading) + 1;
    for (const std::string& id : slice) statement.bind(index++, id);
    statement.run();
  }
}

// An updated_at to write, in the time form of its table; none leaves the column as it is.
using TimeStamp = std::variant<std::monostate, std::int64_t, std::string>;

// What a shift of an item level leaves alone and what it writes besides the index.
struct LevelShift {
  std::optional<std::string> except_id;  // the item being placed there
  TimeStamp stamp;                       // the siblings' new updated_at
  bool skip_completed = false;           // completed tasks keep their index
};

// Moves the items of one level of the owner (the top level, or the list's) down by one, a NULL
// index counting as 0.
void shift_item_level(Connection& connection, const ListFamily& family, std::string_view owner,
                      const std::optional<std::string>& list_id, const LevelShift& shift);

// Gives the named items of the owner the positions 0, 1, … in the given order. Each must exist
// (RecordNotFound "<family.item_not_found><id>") and belong to the owner (Custom
// family.item_not_owned). A failure keeps the positions written before it.
void reorder_owned_items(Connection& connection, const ListFamily& family, std::string_view owner,
                         const std::vector<std::string>& ids);

// Gives the rows of `table` (the family's items or lists) that are the owner's the positions
// 0, 1, … of their ids in one transaction, with `stamp` as updated_at; an id of no row of the
// owner writes nothing and its position stays unused.
void write_owned_positions(Connection& connection, const ListFamily& family, std::string_view table,
                           std::string_view owner, const std::vector<std::string>& ids,
                           const TimeStamp& stamp);

// `movedListIds`, `moved<Items>Ids` (`items_key`), `affectedContextIds`, `movedCount`: what a
// list move did.
JsonObject serialize_list_move(const std::vector<std::string>& list_ids, std::string_view items_key,
                               const std::vector<std::string>& item_ids,
                               const std::vector<std::string>& context_ids, std::uint64_t count);

// The first list of a note by the time it joined (any list of the family's table), none at the
// top level; an unreadable value is Custom "<invalid><note id>: <cause>".
std::optional<std::string> first_note_list(Connection& connection, const ListFamily& family,
                                           std::string_view note_id, std::string_view invalid);

// The (id, kind) walk of reorder_family_notes_and_lists.
void reorder_note_sections(Connection& connection, const ListFamily& family, std::string_view owner,
                           const std::vector<std::pair<std::string_view, std::string_view>>& items);

// Deletes the list, its sublists of every level and every note that is a member of any of them
// with all its memberships, in one transaction.
void delete_note_list_tree(Connection& connection, const ListFamily& family,
                           std::string_view list_id);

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
  if (lowest > std::numeric_limits<std::int32_t>::min())
    return static_cast<std::int32_t>(lowest - 1);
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

// The list an item goes into must be one of its owner's: RecordNotFound "List not found: <id>",
// Custom "List does not belong to this <owner word>".
template <typename List>
void check_item_destination(Connection& connection, const ListFamily& family,
                            const std::string& list_id, std::string_view owner) {
  if (record_owner(find_list_record<List>(connection, list_id)) != owner) {
    throw Error::custom("List does not belong to this " + std::string(family.owner_word));
  }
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

// The note with its list as the user interface receives it (note_record_from_model).
template <typename Row>
auto stored_note(Row row, std::optional<std::string> list_id) {
  return note_record_from_model(std::move(row), std::move(list_id));
}

// Creates a top-level note first in its level, in one transaction: a context's one below its
// first top-level note (a note without a position counting as 0), a notebook's at 0 with the
// others moved down.
template <typename Row>
auto create_family_note(Connection& connection, const ListFamily& family, std::string_view owner,
                        const std::string& title, const std::optional<std::string>& description,
                        const std::optional<std::string>& note_type) {
  refuse_unnamable_title(title, "Note");
  const std::int64_t now = time::now_unix_seconds();
  const std::string id = new_uuid_v4();
  const std::string items(family.item_table);
  const std::string top_level = "NOT EXISTS (SELECT 1 FROM " +
                                std::string(family.membership_table) +
                                " ln WHERE ln.note_id = " + items + ".id)";
  const std::string of_owner = " WHERE " + std::string(family.owner_column) + " = ? AND ";

  Transaction transaction(connection);
  std::int32_t order_index = 0;
  if (family.new_item_before_first) {
    // A top-level note without a position gets 0 once, so that it stays behind the notes added
    // before it as it would have had it been moved down with them.
    connection
        .prepare("UPDATE " + items + " SET order_index = 0" + of_owner +
                 "order_index IS NULL AND " + top_level)
        .bind(1, owner)
        .run();
    order_index = index_before_first(
        connection,
        "SELECT order_index AS first FROM " + items + of_owner + "order_index IS NOT NULL AND " +
            top_level + " ORDER BY order_index LIMIT 1",
        "UPDATE " + items + " SET order_index = order_index + 1" + of_owner + top_level,
        [&](Statement& statement) { statement.bind(1, owner); });
  } else {
    shift_item_level(connection, family, owner, std::nullopt, {});
  }
  entities::UpdateForm<Row> form;
  form.set(&Row::id, id)
      .set(list_owner_member<Row>(), std::string(owner))
      .set(&Row::title, title)
      .set(&Row::description, description)
      .set(&Row::order_index, order_index)
      .set(&Row::note_type, canonical_note_type(note_type))
      .set(&Row::created_at, now)
      .set(&Row::updated_at, now);
  Row stored = entities::insert(connection, std::move(form));
  transaction.commit();
  return stored_note(std::move(stored), std::nullopt);
}

// Writes title, description (cleared when absent) and, when given, the canonical note type,
// and reads the note's first list, all in one transaction.
template <typename Row>
auto update_family_note(Connection& connection, const ListFamily& family, std::string_view note_id,
                        const std::string& title, const std::optional<std::string>& description,
                        const std::optional<std::string>& note_type) {
  refuse_unnamable_title(title, "Note");
  const std::int64_t now = time::now_unix_seconds();
  // A note deleted meanwhile reads "Note not found", and a failed list read leaves the row as
  // it was.
  Transaction transaction(connection);
  Row note = find_list_item<Row>(connection, family, note_id);
  auto form = entities::UpdateForm<Row>::from_record(note);
  form.set(&Row::title, title).set(&Row::description, description).set(&Row::updated_at, now);
  if (note_type) form.set(&Row::note_type, canonical_note_type(note_type));
  Row stored = entities::update(connection, std::move(form));
  // Any list counts here, whichever owner it belongs to.
  std::optional<std::string> list_id =
      first_note_list(connection, family, note_id, "Invalid list_id for note ");
  transaction.commit();
  return stored_note(std::move(stored), std::move(list_id));
}

// Deletes the note and its memberships together: a note whose delete failed must not silently
// lose its list.
inline void delete_family_note(Connection& connection, const ListFamily& family,
                               std::string_view note_id) {
  Transaction transaction(connection);
  replace_note_membership(connection, family, note_id, std::nullopt, 0);
  connection.prepare("DELETE FROM " + entities::quoted_iden(family.item_table) + " WHERE id = ?")
      .bind(1, note_id)
      .run();
  transaction.commit();
}

// Puts the note first in the list of its own owner, or at the top level; the others of that
// level move down by one (a notebook's take the call's time). Checks and writes land together.
template <typename Row, typename List>
auto move_family_note_to_list(Connection& connection, const ListFamily& family,
                              std::string_view note_id, const std::optional<std::string>& list_id) {
  const std::int64_t now = time::now_unix_seconds();
  // A list deleted or moved to another owner between the checks and the writes cannot receive
  // the note, and a failure leaves no half-made room.
  Transaction transaction(connection);
  Row note = find_list_item<Row>(connection, family, note_id);
  if (list_id) check_item_destination<List>(connection, family, *list_id, record_owner(note));
  // The moved note still has its old membership here, so it is left out by id.
  LevelShift shift;
  shift.except_id = std::string(note_id);
  if (!family.new_item_before_first) shift.stamp = now;
  shift_item_level(connection, family, record_owner(note), list_id, shift);
  replace_note_membership(connection, family, note_id, list_id, now);

  auto form = entities::UpdateForm<Row>::from_record(note);
  form.set(&Row::order_index, std::int32_t{0}).set(&Row::updated_at, now);
  Row stored = entities::update(connection, std::move(form));
  transaction.commit();
  return stored_note(std::move(stored), list_id);
}

// Creates a list first among its siblings (they move down by one and take the call's time),
// under the given parent or at the top level, after the parent check; all in one transaction.
template <typename List>
List create_family_list(Connection& connection, const ListFamily& family, std::string_view owner,
                        std::string title, const std::optional<std::string>& parent_list_id) {
  refuse_unnamable_title(title, "List");
  const std::int64_t now = time::now_unix_seconds();
  // The parent could otherwise be moved to another owner or deleted in between, and a refused
  // insert would leave the siblings shifted for nothing.
  Transaction transaction(connection);
  validate_list_parent(connection, family, owner, std::nullopt, parent_list_id);
  shift_lists_down(connection, family, owner, parent_list_id, now);
  List stored = insert_new_list<List>(connection, owner, std::move(title), parent_list_id,
                                      family.new_list_collapsed, now);
  transaction.commit();
  return stored;
}

// Whether an update writes the parent: a note list's always, a notebook task list's only when
// it differs from the stored one (so renaming a list under damaged ancestors works).
template <typename List>
bool parent_always_written(const List&, const std::optional<std::string>&) {
  return true;
}
template <typename List>
bool parent_if_changed(const List& list, const std::optional<std::string>& parent) {
  return parent != list.parent_list_id;
}

// Writes the title and, when `parent_changed`, the parent (top level when absent), a given new
// parent checked first; in one transaction. The list keeps its index.
template <typename List>
List update_family_list(Connection& connection, const ListFamily& family, std::string_view list_id,
                        std::string title, const std::optional<std::string>& parent_list_id,
                        bool (*parent_changed)(const List&, const std::optional<std::string>&)) {
  refuse_unnamable_title(title, "List");
  const std::int64_t now = time::now_unix_seconds();
  // Two concurrent re-parentings cannot each pass the cycle check against the other's old
  // parent and close a loop together.
  Transaction transaction(connection);
  const List list = find_list_record<List>(connection, list_id);
  const bool write_parent = parent_changed(list, parent_list_id);
  if (write_parent && parent_list_id) {
    validate_list_parent(connection, family, record_owner(list), list.id, parent_list_id);
  }
  entities::UpdateForm<List> form;
  form.set(&List::id, list.id).set(&List::title, std::move(title)).set(&List::updated_at, now);
  if (write_parent) form.set(&List::parent_list_id, parent_list_id);
  List stored = entities::update(connection, std::move(form));
  transaction.commit();
  return stored;
}

// Stores the given collapsed flag (it does not flip the stored one) and returns the list.
template <typename List>
List set_family_list_collapsed(Connection& connection, std::string_view list_id, bool collapsed,
                               std::int64_t now) {
  Transaction transaction(connection);
  const List list = find_list_record<List>(connection, list_id);
  List stored = write_list_collapsed<List>(connection, list.id, collapsed, now);
  transaction.commit();
  return stored;
}

// Applies a flat order of note lists and notes: lists take the positions 0, 1, … in their order
// of appearance; the notes before the first list become top-level notes and the notes after a
// list its members, their positions starting at 0 in each section. Rows of another owner are
// skipped as if absent. The first failure stops the walk with the earlier items written.
template <typename Item>
void reorder_family_notes_and_lists(Connection& connection, const ListFamily& family,
                                    std::string_view owner, const std::vector<Item>& flat_order) {
  if (flat_order.empty()) return;
  std::vector<std::pair<std::string_view, std::string_view>> items;
  items.reserve(flat_order.size());
  for (const Item& item : flat_order) items.emplace_back(item.id, item.kind);
  reorder_note_sections(connection, family, owner, items);
}

// Moves ------------------------------------------------------------------------------------

// The notebook of a context that owns something being moved; RecordNotFound "Source context
// not found: <id>" when it is gone.
std::string source_context_notebook(Connection& connection, const std::string& context_id);

// Custom "Cross-notebook moves are not supported" unless the source is of the destination's
// notebook.
void check_same_notebook(const std::string& source_notebook, const MoveDestination& destination);

// "Move collision: destination <where> already has <what> id <id>. Rename or duplicate the
// destination <what> before retrying."
std::string move_collision(std::string_view where, std::string_view what, const std::string& id);

// Whether `table` (one of the families' tables, never input) has a row with the id.
bool row_with_id_exists(Connection& connection, std::string_view table, const std::string& id);
void delete_row_with_id(Connection& connection, std::string_view table, const std::string& id);

// One list of a moved subtree as read from its source table.
struct SubtreeList {
  std::string id;
  std::string owner;
  std::string title;
  std::optional<std::string> parent_list_id;
  bool is_collapsed = false;
  std::int32_t order_index = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

// Copies a moved subtree's lists into the family's list table of `container_id`, parents
// before their children: the root under `parent_id` at index 0, every other list under its own
// parent at its own index, all stamped `now`.
void insert_subtree_lists(Connection& connection, const ListFamily& family,
                          const std::vector<SubtreeList>& subtree, const std::string& container_id,
                          const std::optional<std::string>& parent_id, std::int64_t now);

// Moves every other list of the destination level (the container's lists under `parent_id`)
// one place down and stamps it.
void shift_sibling_lists(Connection& connection, const ListFamily& family,
                         const std::string& container_id, const std::string& list_id,
                         const std::optional<std::string>& parent_id, std::int64_t now);

// The contexts a list move touched: the source's, then the destination's when it is another.
std::vector<std::string> affected_contexts(const std::optional<std::string>& source_context,
                                           const MoveDestination& destination);

}  // namespace tamsork_db
