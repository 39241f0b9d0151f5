/*
 * Moves notes, or a note list with its whole subtree, between places in one notebook: the
 * notebook's own level and its session contexts. Both public moves open a transaction, resolve the
 * destination, check that source and destination share a notebook, make room at index 0 and then
 * write, so an exception leaves the lists as they were. A move within one scope updates rows in
 * place; a move across scopes inserts copies under the same ids and deletes the source rows.
 * ListFamily supplies the table and column names, which lets the same SQL templates serve both
 * scopes.
 */
#include "tamsork_db/note_move_operations.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "list_records.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_db/list_family.hpp"
#include "tamsork_db/time.hpp"

namespace tamsork_db {

namespace {

// The fragments go into the statement text verbatim, so callers pass literals and table or column
// names here and bind ids and other values as parameters.
std::string sql(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

const ListFamily& notes_of(MoveScope scope) { return list_family(ListItems::notes, scope); }

// One note as read from its source table, without its owner.
struct MovedNote {
  std::string id;
  std::string title;
  std::string note_type;
  std::optional<std::string> description;
  // A NULL index stays empty, so a note copied along with its list arrives with NULL again instead
  // of a made-up position.
  std::optional<std::int32_t> order_index;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

// Columns are read by name, so a query may order them freely and add more, such as the owner in
// move_one_note, but it must select these seven.
MovedNote read_moved_note(const Row& row) {
  return {entities::try_get_string(row, "id"),
          entities::try_get_string(row, "title"),
          entities::try_get_string(row, "note_type"),
          entities::try_get_optional_string(row, "description"),
          entities::try_get_optional_int32(row, "order_index"),
          entities::try_get_integer(row, "created_at"),
          entities::try_get_integer(row, "updated_at")};
}

// Inserts a note into the destination scope's table with the given order index.
void insert_note(Connection& connection, const ListFamily& tables, const std::string& owner_id,
                 const MovedNote& note, const std::optional<std::int32_t>& order_index,
                 std::int64_t now) {
  // The bind order must match the column list, with the owner second. The note keeps its id and
  // created_at, while updated_at takes the time of the move.
  connection
      .prepare(sql({"INSERT INTO ", tables.item_table, " (id, ", tables.owner_column,
                    ", title, description, order_index, note_type, created_at, updated_at) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"}))
      .bind_all(note.id, owner_id, note.title, note.description, order_index, note.note_type,
                note.created_at, now)
      .run();
}

// Moves one note; true when it moved, false when it already stands at the destination level.
bool move_one_note(Connection& connection, const std::string& note_id, MoveScope source,
                   const MoveDestination& destination, std::int64_t now) {
  const MoveScope target = destination.scope();
  const ListFamily& from = notes_of(source);
  const ListFamily& to = notes_of(target);

  // Both are filled inside the block below, which ends the read statement before the same tables
  // are written.
  std::optional<MovedNote> note;
  std::string owner;
  {
    Statement statement = connection.prepare(
        sql({"SELECT id, ", from.owner_column,
             " AS owner, title, note_type, description, order_index, created_at, updated_at "
             "FROM ",
             from.item_table, " WHERE id = ?"}));
    statement.bind(1, note_id);
    if (statement.step()) {
      note = read_moved_note(statement.row());
      owner = entities::try_get_string(statement.row(), "owner");
    }
  }
  if (!note) throw Error::not_found(std::string(from.moved_item_missing) + note_id);

  // A move that changes nothing needs the same scope, the same owner and the same list. It returns
  // before the shift, so the note keeps its index and updated_at. A note in list A sent to A stops
  // here; sent to list B of the same owner, it goes on.
  if (source == target && owner == destination.container_id()) {
    const auto current =
        first_note_list(connection, from, note_id,
                        source == MoveScope::context ? "Invalid session_context list_id for note "
                                                     : "Invalid notebook list_id for note ");
    if (current == destination.list_id) return false;
  }

  // A context note's owner is a context id, so its notebook has to be looked up; a notebook note's
  // owner already is the notebook id. The check comes before this note's first write.
  check_same_notebook(
      source == MoveScope::context ? source_context_notebook(connection, owner) : owner,
      destination);

  // The shift frees index 0 at the destination. The note itself is left out because it may already
  // be in that level's table, and its index is set separately below.
  LevelShift shift;
  shift.except_id = note_id;
  shift_item_level(connection, to, destination.container_id(), destination.list_id, shift);

  // Within one scope the row stays in its table and keeps its id, so the membership and the owner
  // column are rewritten in place. The owner changes when a note goes from one context to another.
  if (source == target) {
    replace_note_membership(connection, to, note_id, destination.list_id, now);
    connection
        .prepare(sql({"UPDATE ", to.item_table, " SET ", to.owner_column,
                      " = ?, order_index = 0, updated_at = ? WHERE id = ?"}))
        .bind_all(destination.container_id(), now, note_id)
        .run();
    return true;
  }

  // Ids are kept across scopes, so the destination table could already hold this one. Checking
  // first gives an error that names the note instead of a failed insert; the shift above is undone
  // with the caller's transaction.
  if (row_with_id_exists(connection, to.item_table, note_id)) {
    throw Error::custom(move_collision(to.owner_word, "note", note_id));
  }
  // The note row goes in before the membership that refers to it. The source row is deleted last,
  // once the copy stands in the destination.
  insert_note(connection, to, destination.container_id(), *note, 0, now);
  replace_note_membership(connection, to, note_id, destination.list_id, now);
  // The source's memberships go with the row.
  delete_row_with_id(connection, from.item_table, note_id);
  return true;
}

// The time is carried along because the order of a note's memberships matters: list_project_notes
// shows a note in the list it joined first.
struct ListMembership {
  std::string list_id;
  std::string note_id;
  std::int64_t created_at = 0;
};

// The root and every list below it, each after its parent. The root's row must exist.
std::vector<SubtreeList> collect_note_list_subtree(Connection& connection, MoveScope scope,
                                                   const std::string& root_id) {
  const ListFamily& tables = notes_of(scope);
  // These ids fix the parent-first order of the result. The row query below has no ORDER BY, so
  // its rows are collected by id and then put back into this order.
  const std::vector<std::string> ids = list_subtree(connection, tables, root_id);
  std::vector<SubtreeList> rows;
  rows.reserve(ids.size());
  {
    std::unordered_map<std::string, SubtreeList> by_id;
    for_each_id_slice(
        connection,
        sql({"SELECT id, ", tables.owner_column,
             " AS owner, title, parent_list_id, is_collapsed, order_index, created_at, "
             "updated_at FROM ",
             tables.list_table, " WHERE id IN "}),
        ids, [&](Statement& statement) {
          while (statement.step()) {
            const Row row = statement.row();
            SubtreeList list{entities::try_get_string(row, "id"),
                             entities::try_get_string(row, "owner"),
                             entities::try_get_string(row, "title"),
                             entities::try_get_optional_string(row, "parent_list_id"),
                             entities::try_get_bool(row, "is_collapsed"),
                             entities::try_get_int32(row, "order_index"),
                             entities::try_get_integer(row, "created_at"),
                             entities::try_get_integer(row, "updated_at")};
            // The key needs its own copy, since the same call moves the list, id included, into
            // the map.
            std::string id = list.id;
            by_id.emplace(std::move(id), std::move(list));
          }
        });
    for (const std::string& id : ids) {
      auto it = by_id.find(id);
      // An id without a row stops the move here, before anything is written. Each row is moved out
      // of the map, so an id may occur just once in ids.
      if (it == by_id.end()) throw Error::not_found(std::string(tables.moved_list_missing) + id);
      rows.push_back(std::move(it->second));
    }
  }
  return rows;
}

std::vector<ListMembership> load_list_memberships(Connection& connection, MoveScope scope,
                                                  const std::vector<std::string>& list_ids) {
  // There is one record per membership, so a note filed in two lists of the subtree appears twice;
  // move_note_list reduces these to distinct note ids.
  std::vector<ListMembership> memberships;
  for_each_id_slice(connection,
                    sql({"SELECT list_id, note_id, created_at FROM ",
                         notes_of(scope).membership_table, " WHERE list_id IN "}),
                    list_ids, [&](Statement& statement) {
                      while (statement.step()) {
                        const Row row = statement.row();
                        memberships.push_back({entities::try_get_string(row, "list_id"),
                                               entities::try_get_string(row, "note_id"),
                                               entities::try_get_integer(row, "created_at")});
                      }
                    });
  return memberships;
}

std::vector<MovedNote> load_notes_by_ids(Connection& connection, MoveScope scope,
                                         const std::vector<std::string>& note_ids) {
  // The rows come in no set order, which does no harm because each note brings its own
  // order_index.
  std::vector<MovedNote> notes;
  for_each_id_slice(
      connection,
      sql({"SELECT id, title, note_type, description, order_index, created_at, updated_at FROM ",
           notes_of(scope).item_table, " WHERE id IN "}),
      note_ids, [&](Statement& statement) {
        while (statement.step()) notes.push_back(read_moved_note(statement.row()));
      });
  return notes;
}

// Copies the subtree, its notes and their memberships into the other scope and deletes the
// source rows.
void move_note_list_across(Connection& connection, MoveScope source,
                           const MoveDestination& destination,
                           const std::vector<SubtreeList>& subtree,
                           const std::vector<std::string>& subtree_ids,
                           const std::vector<ListMembership>& memberships,
                           const std::vector<std::string>& note_ids, std::int64_t now) {
  const ListFamily& from = notes_of(source);
  const ListFamily& to = notes_of(destination.scope());
  const std::string& owner = destination.container_id();

  // The lists go first and the notes second, so that both ends exist when the memberships are
  // inserted.
  insert_subtree_lists(connection, to, subtree, owner, destination.list_id, now);

  for (const MovedNote& note : load_notes_by_ids(connection, source, note_ids)) {
    // Inside the moved lists the notes keep their order index, unlike in move_one_note, which puts
    // its note at 0.
    insert_note(connection, to, owner, note, note.order_index, now);
  }

  Statement insert_membership = connection.prepare(sql(
      {"INSERT INTO ", to.membership_table, " (list_id, note_id, created_at) VALUES (?, ?, ?)"}));
  for (const ListMembership& membership : memberships) {
    // The original created_at is kept, so a note in several moved lists still has the same
    // earliest one. The reset after each run readies the statement for the next set of values.
    insert_membership.bind_all(membership.list_id, membership.note_id, membership.created_at);
    insert_membership.run();
    insert_membership.reset();
  }

  // The 0 is the number of parameters that stand before the id list, so the callback has nothing
  // to bind. Memberships go before the notes and lists they refer to.
  run_over_ids(connection, sql({"DELETE FROM ", from.membership_table, " WHERE list_id IN "}), 0,
               subtree_ids, [](Statement&) {});
  // A note that is also filed in a list outside the subtree leaves the source scope too, since its
  // row is deleted here.
  run_over_ids(connection, sql({"DELETE FROM ", from.item_table, " WHERE id IN "}), 0, note_ids,
               [](Statement&) {});
  // Walking backwards deletes children before their parents. For A with child B and grandchild C,
  // the order is C, B, A.
  for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) {
    delete_row_with_id(connection, from.list_table, it->id);
  }
}

}  // namespace

// Returns how many notes changed place; notes already at the destination are not counted. The
// notes share one transaction, so if one of them throws, none is moved. An empty request returns
// before the target is even looked at.
std::uint64_t move_notes(Connection& connection, const std::vector<std::string>& note_ids,
                         MoveScope source, MoveScope target,
                         const std::optional<std::string>& target_context_id,
                         const std::optional<std::string>& target_project_id,
                         const std::optional<std::string>& target_list_id) {
  if (note_ids.empty()) return 0;

  std::vector<std::string> ids;
  {
    std::unordered_set<std::string> seen;
    for (const std::string& id : note_ids) {
      // Keeps the first occurrence, so [a, b, a] becomes [a, b]. Across scopes a second visit to a
      // would find its source row gone and throw.
      if (seen.insert(id).second) ids.push_back(id);
    }
  }
  const std::int64_t now = time::now_unix_seconds();

  Transaction transaction(connection);
  const MoveDestination destination =
      resolve_move_destination(connection, MoveListFamily::notes, MoveListRole::member, target,
                               target_context_id, target_project_id, target_list_id);
  std::uint64_t moved = 0;
  // Last to first: each moved note takes index 0, so the given order ends on top.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    // For [a, b, c] arriving from elsewhere, c lands at 0, then b pushes it to 1, then a pushes
    // both on: a 0, b 1, c 2. A note that is already there is skipped and not brought to the top.
    if (move_one_note(connection, *it, source, destination, now)) ++moved;
  }
  transaction.commit();
  return moved;
}

JsonObject serialize_note_list_move_result(const NoteListMoveResult& result) {
  return serialize_list_move(result.moved_list_ids, "movedNoteIds", result.moved_note_ids,
                             result.affected_context_ids, result.moved_count);
}

NoteListMoveResult move_note_list(Connection& connection, const std::string& list_id,
                                  MoveScope source, MoveScope target,
                                  const std::optional<std::string>& target_context_id,
                                  const std::optional<std::string>& target_project_id,
                                  const std::optional<std::string>& target_parent_list_id) {
  const std::int64_t now = time::now_unix_seconds();
  Transaction transaction(connection);

  // The full subtree is read before any write, because the cycle check, the copying and the result
  // need its ids, and a move across scopes deletes the source rows.
  const std::vector<SubtreeList> subtree = collect_note_list_subtree(connection, source, list_id);
  std::vector<std::string> subtree_ids;
  subtree_ids.reserve(subtree.size());
  for (const SubtreeList& list : subtree) subtree_ids.push_back(list.id);
  // The subtree is ordered parent first, so its front is the list being moved.
  const SubtreeList& root = subtree.front();

  // Stays empty for a notebook source. A notebook-level move can then be compared with the
  // destination's context id in the same way as a context move.
  std::optional<std::string> source_context;
  std::string source_notebook;
  if (source == MoveScope::context) {
    source_context = root.owner;
    source_notebook = source_context_notebook(connection, root.owner);
  } else {
    source_notebook = root.owner;
  }

  const MoveDestination destination =
      resolve_move_destination(connection, MoveListFamily::notes, MoveListRole::parent, target,
                               target_context_id, target_project_id, target_parent_list_id);
  check_same_notebook(source_notebook, destination);
  // A parent inside the subtree would close a loop: with B below A, putting A under B would cut
  // both off from the top level.
  if (target_parent_list_id && std::find(subtree_ids.begin(), subtree_ids.end(),
                                         *target_parent_list_id) != subtree_ids.end()) {
    throw Error::custom("Cannot move a list into itself or one of its descendants");
  }

  NoteListMoveResult result;
  result.moved_list_ids = subtree_ids;
  // The list already has this parent in this place, so nothing is written and its order index
  // stays. The result still names the subtree's lists, but no notes.
  if (source == target && source_context == destination.context_id &&
      root.parent_list_id == target_parent_list_id) {
    if (source_context) result.affected_context_ids.push_back(*source_context);
    transaction.commit();
    return result;
  }

  const std::vector<ListMembership> memberships =
      load_list_memberships(connection, source, subtree_ids);
  {
    std::unordered_set<std::string> seen;
    for (const ListMembership& membership : memberships) {
      // A note in two moved lists is taken once. The ids also drive the copying, where a repeat
      // would count the note twice.
      if (seen.insert(membership.note_id).second) {
        result.moved_note_ids.push_back(membership.note_id);
      }
    }
  }

  const ListFamily& to = notes_of(target);
  // The siblings make room before the root is written at index 0; the root is left out because it
  // may be one of them.
  shift_sibling_lists(connection, to, destination.container_id(), root.id, target_parent_list_id,
                      now);
  if (source != target) {
    move_note_list_across(connection, source, destination, subtree, subtree_ids, memberships,
                          result.moved_note_ids, now);
  } else {
    // Notebook rows need no owner change, because the check above has kept the move within one
    // notebook. Context rows carry their context id, so each list of the subtree gets the new one.
    if (target == MoveScope::context) {
      const std::string& context = *destination.context_id;
      run_over_ids(connection,
                   "UPDATE session_context_note_lists SET context_id = ?, updated_at = ? "
                   "WHERE id IN ",
                   2, subtree_ids, [&](Statement& s) { s.bind_all(context, now); });
    }
    // Just the root gets a new parent and index. The lists below keep their ids, so their parent
    // links still hold.
    const std::int64_t changed =
        connection
            .prepare(sql({"UPDATE ", to.list_table,
                          " SET parent_list_id = ?, order_index = 0, updated_at = ? WHERE id = ?"}))
            .bind_all(target_parent_list_id, now, root.id)
            .run();
    if (changed == 0) throw Error::not_found("Source root list vanished: " + root.id);
    if (target == MoveScope::context) {
      const std::string& context = *destination.context_id;
      run_over_ids(connection,
                   "UPDATE session_context_notes SET context_id = ?, updated_at = ? WHERE id IN ",
                   2, result.moved_note_ids, [&](Statement& s) { s.bind_all(context, now); });
      // Both scopes are context here, so source_context was set above. A move within the same
      // context skips the cleanup, and the notes keep their memberships in its other lists.
      if (context != *source_context) {
        // The notes now belong to another context: memberships in lists the old context keeps
        // would point across contexts. The moved lists already carry the new context here.
        run_over_ids(connection,
                     "DELETE FROM session_context_list_notes WHERE list_id IN (SELECT id FROM "
                     "session_context_note_lists WHERE context_id = ?) AND note_id IN ",
                     1, result.moved_note_ids, [&](Statement& s) { s.bind(1, *source_context); });
      }
    }
  }

  result.affected_context_ids = affected_contexts(source_context, destination);
  // Counts distinct notes, not lists: three lists holding five different notes give 5.
  result.moved_count = result.moved_note_ids.size();
  transaction.commit();
  return result;
}

}  // namespace tamsork_db
