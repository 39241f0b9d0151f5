/*
 * Runs the SQL that list families have in common: nesting checks, ordering, note membership,
 * deletion of a list tree, and the small steps a move between containers is built from. A
 * ListFamily supplies the tables, the owner column and the error texts, so one body serves notes
 * and tasks alike. The main difference between the two is where the list link lives: a task has
 * list_id in its own row, a note has a row in a membership table. Tree deletion and
 * write_owned_positions open their own transaction, the two reorderings go through
 * run_keeping_written, and the other helpers leave the transaction to their caller.
 */
#include "tamsork_db/list_family.hpp"

#include <set>
#include <unordered_set>

#include "list_records.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {
namespace {

// What one step of the climb needs from a list row; an empty parent_id means the list is at the
// top level.
struct ListLink {
  std::string owner;
  std::optional<std::string> parent_id;
};

// Those of `ids` that name a row of `table` (one of the family's) of another owner; one query
// per slice of ids.
std::unordered_set<std::string> ids_of_other_owners(Connection& connection,
                                                    const ListFamily& family,
                                                    std::string_view table, std::string_view owner,
                                                    const std::vector<std::string>& ids) {
  // Only rows that exist under a different owner are collected. An id with no row at all is not
  // reported, so absence from the result does not prove ownership.
  std::unordered_set<std::string> foreign;
  for_each_id_slice(connection, "SELECT id FROM " + entities::quoted_iden(table) + " WHERE id IN ",
                    " AND " + entities::quoted_iden(family.owner_column) + " != ?", 1, ids,
                    [&](Statement& statement, int next) {
                      // `next` is the parameter index after the ids of the slice, which is where
                      // the owner's placeholder stands. It is bound anew for each slice.
                      statement.bind(next, owner);
                      while (statement.step()) {
                        foreign.insert(entities::try_get_string(statement.row(), "id"));
                      }
                    });
  return foreign;
}

// Binds a stamp that is one (an index past the last when none is).
int bind_stamp(Statement& statement, int index, const TimeStamp& stamp) {
  // The SQL builders add "updated_at = ?" when stamp.index() is not 0, while this visitor skips
  // std::monostate. Both tests must pick out the same case, so monostate has to remain the first
  // alternative of TimeStamp; otherwise placeholders and bound values would no longer line up.
  std::visit(
      [&](const auto& value) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(value)>, std::monostate>) {
          statement.bind(index++, value);
        }
      },
      stamp);
  return index;
}

}  // namespace

// The context scope is tested by name, and whatever else is passed selects the general family. The
// reference is to a shared constant, so callers may keep it.
const ListFamily& list_family(ListItems items, MoveScope scope) noexcept {
  if (items == ListItems::notes) return scope == MoveScope::context ? kContextNotes : kGeneralNotes;
  return scope == MoveScope::context ? kContextTasks : kGeneralTasks;
}

// Must pass before parent_id is stored for list_id. It reads the parent, then one ancestor per
// query until a list without a parent is reached, and throws at the first problem. Pass no list_id
// for a list that does not exist yet.
void validate_list_parent(Connection& connection, const ListFamily& family, std::string_view owner,
                          const std::optional<std::string>& list_id,
                          const std::optional<std::string>& parent_id) {
  if (!parent_id) return;
  // Needed apart from the climb, which starts comparing at the parent's own parent.
  if (list_id && *list_id == *parent_id) throw Error::custom("A list cannot be its own parent");

  Statement lookup = connection.prepare("SELECT " + entities::quoted_iden(family.owner_column) +
                                        " AS owner, parent_list_id FROM " +
                                        entities::quoted_iden(family.list_table) + " WHERE id = ?");
  // Each read copies its row and resets the statement, so no read cursor stays open into the
  // caller's writes, whichever way the check ends.
  auto read = [&](const std::string& id) -> std::optional<ListLink> {
    // The one prepared statement is bound again for each ancestor, which works because the
    // previous read has reset it.
    lookup.bind(1, id);
    std::optional<ListLink> link;
    try {
      if (lookup.step()) {
        const Row row = lookup.row();
        link = ListLink{entities::try_get_string(row, "owner"),
                        entities::try_get_optional_string(row, "parent_list_id")};
      }
    } catch (...) {
      lookup.reset();
      throw;
    }
    lookup.reset();
    return link;
  };

  // Existence is tested before ownership, so an unknown parent is reported as not found and not as
  // foreign. For a new list these two tests are enough: nothing can be nested below it yet.
  std::optional<ListLink> parent = read(*parent_id);
  if (!parent) throw Error::not_found("Parent list not found: " + *parent_id);
  if (parent->owner != owner) throw Error::custom(std::string(family.parent_not_owned));
  if (!list_id) return;

  // Remembers the lists climbed through, because a loop already stored above the parent need not
  // contain list_id and would keep the climb going without end.
  std::set<std::string> visited{*parent_id};
  std::optional<std::string> current = parent->parent_id;
  while (current) {
    // Moving X under its own grandchild Z, with Y between them, reads Z, goes on to Y and then to
    // X, which equals list_id, so the move is refused.
    if (*current == *list_id)
      throw Error::custom("Invalid parent assignment: would create a cycle");
    if (!visited.insert(*current).second) {
      throw Error::custom("Invalid parent assignment: detected existing cycle");
    }
    std::optional<ListLink> ancestor = read(*current);
    if (!ancestor) {
      throw Error::not_found("Ancestor list not found while validating parent assignment: " +
                             *current);
    }
    // Ownership is tested on each ancestor, not just on the parent, so a chain that passes through
    // another owner's list is refused even when the parent itself is fine.
    if (ancestor->owner != owner) throw Error::custom(std::string(family.parent_across));
    current = ancestor->parent_id;
  }
}

// Breadth-first: the starting list comes first and each later id follows its parent, an order
// delete_note_list_tree does not need but other callers can use. Neither the existence of list_id
// nor any owner is checked, so a list without children, or an unknown id, yields just that id.
std::vector<std::string> list_subtree(Connection& connection, const ListFamily& family,
                                      std::string_view list_id) {
  const std::string head =
      "SELECT id FROM " + entities::quoted_iden(family.list_table) + " WHERE parent_list_id IN ";
  std::vector<std::string> gathered{std::string(list_id)};
  std::unordered_set<std::string> seen{gathered.front()};
  std::vector<std::string> level = gathered;
  // Level by level, each id gathered once, so that stored parent links that loop still end.
  while (!level.empty()) {
    std::vector<std::string> next;
    for_each_id_slice(connection, head, level, [&](Statement& statement) {
      while (statement.step()) {
        std::string id = entities::try_get_string(statement.row(), "id");
        // `seen` spans the whole walk and not one level, so a child that points back to a higher
        // list is dropped here and cannot start another round.
        if (seen.insert(id).second) next.push_back(std::move(id));
      }
    });
    gathered.insert(gathered.end(), next.begin(), next.end());
    level = std::move(next);
  }
  return gathered;
}

// Adds one to the index of each list directly under parent_id, which leaves position 0 open: 0, 1
// become 1, 2. Deeper lists keep their index, as it counts only among siblings. Without `now` the
// lists' updated_at is left untouched.
void shift_lists_down(Connection& connection, const ListFamily& family, std::string_view owner,
                      const std::optional<std::string>& parent_id,
                      std::optional<std::int64_t> now) {
  // `IS ?` matches NULL to NULL, so one statement serves the top level and a parent alike.
  const std::string tail =
      " WHERE " + entities::quoted_iden(family.owner_column) + " = ? AND parent_list_id IS ?";
  const std::string head =
      "UPDATE " + entities::quoted_iden(family.list_table) + " SET order_index = order_index + 1";
  // The optional assignment sits between head and tail, so its value is bound first when present
  // and the owner and parent move up by one parameter.
  if (now) {
    connection.prepare(head + ", updated_at = ?" + tail).bind_all(*now, owner, parent_id).run();
  } else {
    connection.prepare(head + tail).bind_all(owner, parent_id).run();
  }
}

// Leaves the note in exactly the given list, or in none when list_id is null. Rows are found by
// note id alone and no owner is checked, so a caller has to make sure beforehand that note and
// list belong together.
void replace_note_membership(Connection& connection, const ListFamily& family,
                             std::string_view note_id, const std::optional<std::string>& list_id,
                             std::int64_t now) {
  const std::string quoted = entities::quoted_iden(family.membership_table);
  connection.prepare("DELETE FROM " + quoted + " WHERE note_id = ?").bind(1, note_id).run();
  if (!list_id) return;
  connection.prepare("INSERT INTO " + quoted + " (list_id, note_id, created_at) VALUES (?, ?, ?)")
      .bind_all(*list_id, note_id, now)
      .run();
}

// nul_in_title supplies the finished message when it refuses a title, and `what` is the noun used
// for it. An empty result lets the title through.
void refuse_unnamable_title(std::string_view title, std::string_view what) {
  if (std::optional<std::string> refused = tamsork_notebook::text::nul_in_title(title, what)) {
    throw Error::custom(std::move(*refused));
  }
}

// Returns the trimmed title, so callers should store the result and not their argument: "  Plan "
// becomes "Plan". Trimming comes first so that a title of blanks alone counts as empty; with
// `what` as "List" it fails with "List title cannot be empty".
std::string required_title(std::string_view title, std::string_view what) {
  std::string trimmed = tamsork_notebook::text::trimmed(title);
  if (trimmed.empty()) throw Error::custom(std::string(what) + " title cannot be empty");
  refuse_unnamable_title(trimmed, what);
  return trimmed;
}

// Trims and lowers A to Z only, so " Completed " becomes "completed", the spelling the SQL in
// shift_item_level compares with. Other bytes stay as they are, and whether the word is a known
// status is not checked.
std::string folded_status(std::string_view status) {
  std::string word = tamsork_notebook::text::trimmed(status);
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return word;
}

// Moves the items of one level down by one so that another can take the first place. The level is
// the given list, or the items outside any list when list_id is null. except_id keeps one item,
// such as the one being placed, from moving along.
void shift_item_level(Connection& connection, const ListFamily& family, std::string_view owner,
                      const std::optional<std::string>& list_id, const LevelShift& shift) {
  const std::string items = entities::quoted_iden(family.item_table);
  // An item without an index counts as 0 and so moves to 1; plain NULL + 1 would stay NULL.
  std::string sql = "UPDATE " + items + " SET order_index = COALESCE(order_index, 0) + 1";
  if (shift.stamp.index() != 0) sql += ", updated_at = ?";
  sql += " WHERE " + entities::quoted_iden(family.owner_column) + " = ?";
  if (shift.except_id) sql += " AND id != ?";
  if (family.items == ListItems::tasks) {
    sql += list_id ? " AND list_id = ?" : " AND list_id IS NULL";
  } else {
    // A note is at the top level when it has no membership row at all, hence NOT EXISTS without a
    // test on list_id. The subquery refers to the updated row through the item table's name.
    sql += std::string(list_id ? " AND EXISTS" : " AND NOT EXISTS") + " (SELECT 1 FROM " +
           entities::quoted_iden(family.membership_table) + " ln WHERE ln.note_id = " + items +
           ".id" + (list_id ? " AND ln.list_id = ?)" : ")");
  }
  if (shift.skip_completed) sql += " AND status != 'completed'";

  // Values are bound in the order in which their clauses were appended: stamp, owner, except_id,
  // list. With all four the list is parameter 4; with no stamp and no except_id the owner is 1 and
  // the list 2. A new clause needs its bind at the matching place.
  Statement statement = connection.prepare(sql);
  int index = bind_stamp(statement, 1, shift.stamp);
  statement.bind(index++, owner);
  if (shift.except_id) statement.bind(index++, *shift.except_id);
  if (list_id) statement.bind(index++, *list_id);
  statement.run();
}

// Checks and writes one id at a time, so a bad id in the middle stops the run with the earlier
// positions already written, and run_keeping_written lets them stand.
void reorder_owned_items(Connection& connection, const ListFamily& family, std::string_view owner,
                         const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  const std::int64_t now = time::now_unix_seconds();
  const std::string items = entities::quoted_iden(family.item_table);
  run_keeping_written(connection, [&] {
    Statement lookup = connection.prepare("SELECT " + entities::quoted_iden(family.owner_column) +
                                          " AS owner FROM " + items + " WHERE id = ?");
    Statement write =
        connection.prepare("UPDATE " + items + " SET order_index = ?, updated_at = ? WHERE id = ?");
    std::int32_t position = 0;
    for (const std::string& id : ids) {
      lookup.reset();
      lookup.bind(1, id);
      if (!lookup.step()) throw Error::not_found(std::string(family.item_not_found) + id);
      const std::string item_owner = entities::try_get_string(lookup.row(), "owner");
      // Ends the read before the owner test can throw and before the same table is updated. The
      // owner was copied out of the row first.
      lookup.reset();
      if (item_owner != owner) throw Error::custom(std::string(family.item_not_owned));
      write.reset();
      // An id given twice is written twice and keeps the later position: for a, b, a the result is
      // b at 1 and a at 2, with nothing from this call left at 0.
      write.bind_all(position++, now, id).run();
    }
  });
}

// Unlike reorder_owned_items it does not report unknown or foreign ids. They match no row yet
// still use up a position: for x, y, z with y foreign, x gets 0 and z gets 2. The commit comes
// only after the last write.
void write_owned_positions(Connection& connection, const ListFamily& family, std::string_view table,
                           std::string_view owner, const std::vector<std::string>& ids,
                           const TimeStamp& stamp) {
  Transaction transaction(connection);
  Statement write =
      connection.prepare("UPDATE " + entities::quoted_iden(table) + " SET order_index = ?" +
                         (stamp.index() != 0 ? ", updated_at = ?" : "") + " WHERE id = ? AND " +
                         entities::quoted_iden(family.owner_column) + " = ?");
  std::int32_t position = 0;
  for (const std::string& id : ids) {
    write.reset();
    write.bind(1, position++);
    // With a stamp the id is parameter 3 and the owner 4; without one they are 2 and 3.
    const int next = bind_stamp(write, 2, stamp);
    write.bind(next, id).bind(next + 1, owner).run();
  }
  transaction.commit();
}

// Builds the result object of a move. The caller names the key for the item ids, and count is
// written as given, not worked out from the vectors.
JsonObject serialize_list_move(const std::vector<std::string>& list_ids, std::string_view items_key,
                               const std::vector<std::string>& item_ids,
                               const std::vector<std::string>& context_ids, std::uint64_t count) {
  JsonObject object = JsonObject::object();
  json_field_strings(object, "movedListIds", list_ids);
  json_field_strings(object, items_key, item_ids);
  json_field_strings(object, "affectedContextIds", context_ids);
  json_field_u64(object, "movedCount", count);
  return object;
}

// Picks the membership with the lowest created_at should a note have several, and returns null
// when it has none. `invalid` is the start of the message for a list_id that cannot be read; the
// note id and the cause are added to it.
std::optional<std::string> first_note_list(Connection& connection, const ListFamily& family,
                                           std::string_view note_id, std::string_view invalid) {
  Statement statement =
      connection.prepare("SELECT list_id FROM " + entities::quoted_iden(family.membership_table) +
                         " WHERE note_id = ? ORDER BY created_at ASC LIMIT 1");
  statement.bind(1, note_id);
  std::optional<std::string> list_id;
  if (statement.step()) {
    try {
      list_id = entities::try_get_optional_string(statement.row(), "list_id");
    } catch (const Error& e) {
      // The statement is reset on the failing path as well, so no read stays open while the error
      // travels up.
      statement.reset();
      throw Error::custom(std::string(invalid) + std::string(note_id) + ": " + e.what());
    }
  }
  statement.reset();
  return list_id;
}

// Deletes the list, the lists nested below it and the notes they hold, in one transaction that
// also covers the reads. A note goes even if a list outside the tree holds it too.
void delete_note_list_tree(Connection& connection, const ListFamily& family,
                           std::string_view list_id) {
  Transaction transaction(connection);
  const std::vector<std::string> gathered = list_subtree(connection, family, list_id);
  const std::string memberships = entities::quoted_iden(family.membership_table);

  // The note ids must be collected before the memberships are deleted, because those rows are what
  // ties the notes to the lists.
  std::vector<std::string> note_ids;
  std::unordered_set<std::string> seen_notes;
  for_each_id_slice(connection,
                    "SELECT DISTINCT note_id FROM " + memberships + " WHERE list_id IN ", gathered,
                    [&](Statement& statement) {
                      while (statement.step()) {
                        std::string id = entities::try_get_string(statement.row(), "note_id");
                        // DISTINCT removes repeats within one query only, and the lists may be
                        // spread over several slices, so a note held by two lists could still come
                        // back twice.
                        if (seen_notes.insert(id).second) note_ids.push_back(std::move(id));
                      }
                    });
  const auto run = [](Statement& statement) { statement.run(); };
  for_each_id_slice(connection, "DELETE FROM " + memberships + " WHERE list_id IN ", gathered, run);
  for_each_id_slice(connection,
                    "DELETE FROM " + entities::quoted_iden(family.item_table) + " WHERE id IN ",
                    note_ids, run);
  for_each_id_slice(connection,
                    "DELETE FROM " + entities::quoted_iden(family.list_table) + " WHERE id IN ",
                    gathered, run);
  transaction.commit();
}

// Turns one flat sequence into list order and note membership: a note belongs to the nearest
// accepted list before it, or to the top level if there is none. For n1, list A, n2, n3, list B,
// n4 the lists A and B get 0 and 1, n1 is top-level at 0, n2 and n3 are in A at 0 and 1, and n4 is
// in B at 0. Parent links between lists are not changed.
void reorder_note_sections(
    Connection& connection, const ListFamily& family, std::string_view owner,
    const std::vector<std::pair<std::string_view, std::string_view>>& items) {
  const std::int64_t now = time::now_unix_seconds();
  run_keeping_written(connection, [&] {
    // A row of another owner is left alone: the membership replacement is keyed by note id
    // alone and would otherwise pull another owner's note into this owner's lists, or put this
    // owner's notes into another owner's list.
    std::vector<std::string> list_ids;
    std::vector<std::string> note_ids;
    // Only the exact kind "list" marks a list; whatever else appears is handled as a note, here
    // and in the loop below.
    for (const auto& [id, kind] : items) (kind == "list" ? list_ids : note_ids).emplace_back(id);
    const std::unordered_set<std::string> foreign_lists =
        ids_of_other_owners(connection, family, family.list_table, owner, list_ids);
    const std::unordered_set<std::string> foreign_notes =
        ids_of_other_owners(connection, family, family.item_table, owner, note_ids);

    const std::string of_owner = " SET order_index = ?, updated_at = ? WHERE id = ? AND " +
                                 entities::quoted_iden(family.owner_column) + " = ?";
    Statement write_list =
        connection.prepare("UPDATE " + entities::quoted_iden(family.list_table) + of_owner);
    Statement write_note =
        connection.prepare("UPDATE " + entities::quoted_iden(family.item_table) + of_owner);

    // Lists are numbered through the whole sequence, while the note counter starts again at 0 with
    // each list.
    std::int32_t list_position = 0;
    std::int32_t note_position = 0;
    std::optional<std::string> section;
    for (const auto& [id_view, kind] : items) {
      const std::string id(id_view);
      if (kind == "list") {
        // A skipped list takes no position and does not become the section, so the notes after it
        // join the section that was already open.
        if (foreign_lists.contains(id)) continue;
        write_list.reset();
        write_list.bind_all(list_position++, now, id, owner).run();
        section = id;
        note_position = 0;
      } else {
        // Tested before the counter moves on, so a skipped note leaves no gap in the numbering.
        if (foreign_notes.contains(id)) continue;
        const std::int32_t index = note_position++;
        replace_note_membership(connection, family, id, section, now);
        write_note.reset();
        write_note.bind_all(index, now, id, owner).run();
      }
    }
  });
}

// The notebook comes from the context's project_id and is the kind of value check_same_notebook
// compares with the destination.
std::string source_context_notebook(Connection& connection, const std::string& context_id) {
  Statement statement = connection.prepare("SELECT project_id FROM session_contexts WHERE id = ?");
  statement.bind(1, context_id);
  if (!statement.step()) throw Error::not_found("Source context not found: " + context_id);
  return statement.row().text("project_id");
}

// Compares notebooks only, so a move between two contexts of the same notebook passes.
void check_same_notebook(const std::string& source_notebook, const MoveDestination& destination) {
  if (source_notebook != destination.notebook_id) {
    throw Error::custom("Cross-notebook moves are not supported");
  }
}

// Composes the message without checking anything. With "context", "list" and id 7 it reads "Move
// collision: destination context already has list id 7. Rename or duplicate the destination list
// before retrying."
std::string move_collision(std::string_view where, std::string_view what, const std::string& id) {
  return "Move collision: destination " + std::string(where) + " already has " + std::string(what) +
         " id " + id + ". Rename or duplicate the destination " + std::string(what) +
         " before retrying.";
}

// Looks by id alone, so a row counts whoever owns it.
bool row_with_id_exists(Connection& connection, std::string_view table, const std::string& id) {
  Statement statement =
      connection.prepare("SELECT 1 FROM " + entities::quoted_iden(table) + " WHERE id = ?");
  statement.bind(1, id);
  return statement.step();
}

// Removes just the row in the given table, by id and without an owner test; memberships or child
// rows need steps of their own. An id with no row matches nothing.
void delete_row_with_id(Connection& connection, std::string_view table, const std::string& id) {
  connection.prepare("DELETE FROM " + entities::quoted_iden(table) + " WHERE id = ?")
      .bind(1, id)
      .run();
}

// Opens position 0 among the lists under parent_id for a list being moved there. Unlike
// shift_lists_down it leaves out list_id, so the moved list keeps its index if it already is in
// that level, and it always stamps the rows.
void shift_sibling_lists(Connection& connection, const ListFamily& family,
                         const std::string& container_id, const std::string& list_id,
                         const std::optional<std::string>& parent_id, std::int64_t now) {
  const std::string head = "UPDATE " + entities::quoted_iden(family.list_table) +
                           " SET order_index = order_index + 1, updated_at = ? WHERE " +
                           entities::quoted_iden(family.owner_column) +
                           " = ? AND id != ? AND parent_list_id ";
  // The null parent needs its own SQL text, because "= NULL" is true for no row.
  if (parent_id) {
    connection.prepare(head + "= ?").bind_all(now, container_id, list_id, *parent_id).run();
  } else {
    connection.prepare(head + "IS NULL").bind_all(now, container_id, list_id).run();
  }
}

// Writes lists under a new container with their ids kept. The first entry must be the root of the
// subtree, since it alone is attached to parent_id; the vector's order is trusted and not checked.
void insert_subtree_lists(Connection& connection, const ListFamily& family,
                          const std::vector<SubtreeList>& subtree, const std::string& container_id,
                          const std::optional<std::string>& parent_id, std::int64_t now) {
  Statement insert = connection.prepare(
      "INSERT INTO " + entities::quoted_iden(family.list_table) + " (id, " +
      entities::quoted_iden(family.owner_column) +
      ", title, parent_list_id, is_collapsed, order_index, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  bool root = true;
  for (const SubtreeList& list : subtree) {
    insert.reset();
    // A root stored at index 4 arrives at 0 under parent_id, while its child at index 2 keeps both
    // 2 and its parent link. created_at is carried over, and updated_at becomes the time of the
    // move.
    insert
        .bind_all(list.id, container_id, list.title, root ? parent_id : list.parent_list_id,
                  list.is_collapsed ? 1 : 0, root ? 0 : list.order_index, list.created_at, now)
        .run();
    root = false;
  }
}

// Lists the contexts a move touches, source first. A side outside any context adds nothing, so a
// move between two such places gives an empty vector.
std::vector<std::string> affected_contexts(const std::optional<std::string>& source_context,
                                           const MoveDestination& destination) {
  std::vector<std::string> contexts;
  if (source_context) contexts.push_back(*source_context);
  // Comparing the optionals keeps a move within one context from naming it twice: c1 to c1 gives
  // just c1, and no source to c2 gives c2.
  if (destination.context_id && destination.context_id != source_context) {
    contexts.push_back(*destination.context_id);
  }
  return contexts;
}

}  // namespace tamsork_db
