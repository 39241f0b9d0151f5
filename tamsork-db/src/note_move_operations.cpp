/*
 * Moves single notes, or a note list with everything below it, to another place in a session
 * context or project of the same notebook. Both entry points open a transaction, resolve the
 * destination, push its present entries down one place, put what was moved at index 0 and commit
 * as the last step, so a throw on the way skips the commit. Within one scope the rows are updated
 * in place; between scopes they are copied under the same ids into the other set of tables and
 * then deleted from the source. NoteTables supplies the table and owner names that let one piece
 * of SQL serve both scopes.
 */
#include "tamsork_db/note_move_operations.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "tamsork_db/entity.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_db/list_nesting.hpp"
#include "tamsork_db/time.hpp"

namespace tamsork_db {

namespace {

Error not_found(const std::string& message) { return {ErrorKind::record_not_found, message}; }

Error cross_notebook() { return Error::custom("Cross-notebook moves are not supported"); }

// The tables of one scope of notes. Every name is one of the fixed choices below.
struct NoteTables {
  std::string_view notes;        // the note rows
  std::string_view memberships;  // note in list
  std::string_view lists;        // the note lists
  std::string_view owner;        // the owner column of notes and lists
};

// The owner of a context note is its context, which in turn belongs to a notebook; the owner of a
// project note is the notebook itself. The notebook checks below depend on this difference.
constexpr NoteTables kContextTables{"session_context_notes", "session_context_list_notes",
                                    "session_context_note_lists", "context_id"};
constexpr NoteTables kProjectTables{"project_notes", "project_list_notes", "project_note_lists",
                                    "project_id"};

const NoteTables& tables_of(MoveScope scope) {
  return scope == MoveScope::context ? kContextTables : kProjectTables;
}

// The parts are joined without any escaping, so pass only fixed names and SQL fragments. Ids,
// titles and other values go through bind.
std::string sql(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

// The note's list: its earliest membership, none at the top level. A value that cannot be read
// as text is reported with `invalid` before the note id.
std::optional<std::string> current_note_list(Connection& connection, const NoteTables& tables,
                                             const std::string& note_id, std::string_view invalid) {
  // A note can be in several lists, and the earliest membership decides which one counts as its
  // place. Between equal created_at values the query sets no order.
  Statement statement =
      connection.prepare(sql({"SELECT list_id FROM ", tables.memberships,
                              " WHERE note_id = ? ORDER BY created_at ASC LIMIT 1"}));
  statement.bind(1, note_id);
  if (!statement.step()) return std::nullopt;
  try {
    return entities::try_get_optional_string(statement.row(), "list_id");
  } catch (const Error& e) {
    throw Error::custom(std::string(invalid) + note_id + ": " + e.what());
  }
}

// Moves every other note of the destination level one place down (a NULL index becomes 1).
void shift_note_order(Connection& connection, const NoteTables& tables,
                      const std::string& container_id, const std::string& note_id,
                      const std::optional<std::string>& list_id) {
  // The moved note is excluded because its caller gives it index 0 itself. Others at 0, 1 and NULL
  // become 1, 2 and 1. Their updated_at stays as it was, unlike in shift_note_list_order.
  const std::string head =
      sql({"UPDATE ", tables.notes, " SET order_index = COALESCE(order_index, 0) + 1 WHERE ",
           tables.owner, " = ? AND id != ? AND "});
  // The top level has no row of its own: a note is there when it has no membership at all.
  if (!list_id) {
    connection
        .prepare(sql({head, "NOT EXISTS (SELECT 1 FROM ", tables.memberships, " ln WHERE ",
                      "ln.note_id = ", tables.notes, ".id)"}))
        .bind_all(container_id, note_id)
        .run();
    return;
  }
  // The index is stored on the note, not on the membership, so a note that is also in other lists
  // is shifted there too. EXISTS only tests each note, so it goes up by one however many
  // memberships it has.
  connection
      .prepare(sql({head, "EXISTS (SELECT 1 FROM ", tables.memberships, " ln WHERE ",
                    "ln.note_id = ", tables.notes, ".id AND ln.list_id = ?)"}))
      .bind_all(container_id, note_id, *list_id)
      .run();
}

void replace_note_membership(Connection& connection, MoveScope scope, const std::string& note_id,
                             const std::optional<std::string>& list_id, std::int64_t now) {
  if (scope == MoveScope::context) {
    set_context_note_list(connection, note_id, list_id, now);
  } else {
    set_project_note_list_membership(connection, note_id, list_id, now);
  }
}

// The notebook of a context; RecordNotFound "Source context not found: <id>" when it is gone.
std::string source_context_notebook(Connection& connection, const std::string& context_id) {
  // Needed only for context rows; for project rows the owner column already holds the notebook id.
  Statement statement = connection.prepare("SELECT project_id FROM session_contexts WHERE id = ?");
  statement.bind(1, context_id);
  if (!statement.step()) throw not_found("Source context not found: " + context_id);
  return statement.row().text("project_id");
}

bool row_exists(Connection& connection, std::string_view table, const std::string& id) {
  // Looks for the id alone, whoever owns the row, because a note keeps its id when it changes
  // scope.
  Statement statement = connection.prepare(sql({"SELECT 1 FROM ", table, " WHERE id = ?"}));
  statement.bind(1, id);
  return statement.step();
}

// One note as read from its source table, without its owner.
struct MovedNote {
  std::string id;
  std::string title;
  std::string note_type;
  std::optional<std::string> description;
  // May be NULL in the table, and a copied subtree passes that NULL on unchanged.
  std::optional<std::int32_t> order_index;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

// Columns are read by name, so the queries in move_one_note and load_notes_by_ids must both select
// all seven. A new field has to be added to both of them and to insert_note.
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
void insert_note(Connection& connection, const NoteTables& tables, const std::string& owner_id,
                 const MovedNote& note, const std::optional<std::int32_t>& order_index,
                 std::int64_t now) {
  // The id and created_at are carried over, while updated_at takes the time of the move. The bound
  // values follow the column order here, which differs from the field order of MovedNote.
  connection
      .prepare(sql({"INSERT INTO ", tables.notes, " (id, ", tables.owner,
                    ", title, description, order_index, note_type, created_at, updated_at) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"}))
      .bind_all(note.id, owner_id, note.title, note.description, order_index, note.note_type,
                note.created_at, now)
      .run();
}

void delete_by_id(Connection& connection, std::string_view table, const std::string& id) {
  connection.prepare(sql({"DELETE FROM ", table, " WHERE id = ?"})).bind(1, id).run();
}

// Runs `head` + "(?,…)" once per slice of `ids`, binding `leading` parameters (from index 1)
// before the slice's ids; `bind_leading(statement)` binds them. Nothing runs for no ids.
template <typename BindLeading>
void run_over_ids(Connection& connection, const std::string& head, std::size_t leading,
                  std::span<const std::string> ids, BindLeading&& bind_leading) {
  const std::size_t limit = max_bound_parameters(connection);
  // The leading parameters use up part of the statement's limit. With a limit of 999 and 2
  // leading, a slice holds 997 ids, so 2000 ids run as 997, 997 and 6. The comparison comes first
  // because the unsigned subtraction would wrap if leading were larger than limit.
  const std::size_t per_slice = limit > leading + 1 ? limit - leading : 1;
  for (std::size_t start = 0; start < ids.size(); start += per_slice) {
    const auto slice = ids.subspan(start, std::min(per_slice, ids.size() - start));
    // Prepared anew for each slice, since the last one may be shorter and need fewer placeholders.
    Statement statement = connection.prepare(head + parameter_list(slice.size()));
    bind_leading(statement);
    // SQLite numbers parameters from 1, so with 2 leading values the first id is parameter 3.
    // bind_leading has to fill exactly the `leading` parameters before it.
    int index = static_cast<int>(leading) + 1;
    for (const std::string& id : slice) statement.bind(index++, id);
    statement.run();
  }
}

// Moves one note; true when it moved, false when it already stands at the destination level.
bool move_one_note(Connection& connection, const std::string& note_id, MoveScope source,
                   const MoveDestination& destination, std::int64_t now) {
  const MoveScope target = destination.scope();
  const NoteTables& from = tables_of(source);
  const NoteTables& to = tables_of(target);

  // Stays empty when the query finds no row, which is reported once the block has ended. The inner
  // braces destroy the read statement before any of the writes below.
  std::optional<MovedNote> note;
  std::string owner;
  {
    Statement statement = connection.prepare(
        sql({"SELECT id, ", from.owner,
             " AS owner, title, note_type, description, order_index, created_at, updated_at "
             "FROM ",
             from.notes, " WHERE id = ?"}));
    statement.bind(1, note_id);
    if (statement.step()) {
      note = read_moved_note(statement.row());
      owner = entities::try_get_string(statement.row(), "owner");
    }
  }
  if (!note) {
    throw not_found(
        (source == MoveScope::context ? "Context note not found: " : "Project note not found: ") +
        note_id);
  }

  // The list matters only when scope and owner already agree. A note that stands at the
  // destination keeps its index and is not brought to the top. Only its earliest list is compared:
  // a note first in A and later also in B still moves when B is the destination.
  if (source == target && owner == destination.container_id()) {
    const auto current =
        current_note_list(connection, from, note_id,
                          source == MoveScope::context ? "Invalid session_context list_id for note "
                                                       : "Invalid notebook list_id for note ");
    if (current == destination.list_id) return false;
  }

  // Brings both scopes down to a notebook id, the one value that can be compared with the
  // destination. The test comes before the first write.
  const std::string notebook =
      source == MoveScope::context ? source_context_notebook(connection, owner) : owner;
  if (notebook != destination.notebook_id) throw cross_notebook();

  // Makes room at index 0, which both branches below then give to the moved note.
  shift_note_order(connection, to, destination.container_id(), note_id, destination.list_id);

  // In the same scope the row stays in its table; its membership, owner, index and update time
  // change.
  if (source == target) {
    replace_note_membership(connection, target, note_id, destination.list_id, now);
    connection
        .prepare(sql({"UPDATE ", to.notes, " SET ", to.owner,
                      " = ?, order_index = 0, updated_at = ? WHERE id = ?"}))
        .bind_all(destination.container_id(), now, note_id)
        .run();
    return true;
  }

  // The note keeps its id across scopes, so a row with that id in the destination table would
  // clash with the insert. The shift above has already run by now, but the throw leaves move_notes
  // before its commit.
  if (row_exists(connection, to.notes, note_id)) {
    throw Error::custom(std::string("Move collision: destination ") +
                        (target == MoveScope::context ? "context" : "notebook") +
                        " already has note id " + note_id +
                        ". Rename or duplicate the destination note before retrying.");
  }
  // The note row goes in before the membership that names it, and the source row is deleted only
  // after both.
  insert_note(connection, to, destination.container_id(), *note, 0, now);
  replace_note_membership(connection, target, note_id, destination.list_id, now);
  // The source's memberships go with the row.
  delete_by_id(connection, from.notes, note_id);
  return true;
}

// One list of a moved subtree as read from its source table.
struct SubtreeList {
  std::string id;
  std::string owner;
  std::string title;
  // For the root this names a list outside the subtree, or none; for the other rows it is a list
  // of the subtree itself.
  std::optional<std::string> parent_list_id;
  bool is_collapsed = false;
  std::int32_t order_index = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

// A note in two lists of the subtree has two of these. created_at is kept because
// current_note_list uses it to pick the note's list.
struct ListMembership {
  std::string list_id;
  std::string note_id;
  std::int64_t created_at = 0;
};

// The root and every list below it, each after its parent. The root's row must exist.
std::vector<SubtreeList> collect_note_list_subtree(Connection& connection, MoveScope scope,
                                                   const std::string& root_id) {
  const NoteTables& tables = tables_of(scope);
  // These ids set the order of the result, with each parent before its children.
  const std::vector<std::string> ids = scope == MoveScope::context
                                           ? context_note_list_subtree(connection, root_id)
                                           : project_note_list_subtree(connection, root_id);
  std::vector<SubtreeList> rows;
  rows.reserve(ids.size());
  {
    // The query promises no row order and runs in slices, so the rows are gathered by id first and
    // then put back into the order of `ids`.
    std::unordered_map<std::string, SubtreeList> by_id;
    for_each_id_slice(
        connection,
        sql({"SELECT id, ", tables.owner,
             " AS owner, title, parent_list_id, is_collapsed, order_index, created_at, "
             "updated_at FROM ",
             tables.lists, " WHERE id IN "}),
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
            // The key is copied beforehand because the list it comes from is moved in the same
            // call.
            std::string id = list.id;
            by_id.emplace(std::move(id), std::move(list));
          }
        });
    for (const std::string& id : ids) {
      auto it = by_id.find(id);
      // An id that has no row ends the whole move instead of being left out of the subtree.
      if (it == by_id.end()) {
        throw not_found((scope == MoveScope::context ? "Context note list not found: "
                                                     : "Project note list not found: ") +
                        id);
      }
      rows.push_back(std::move(it->second));
    }
  }
  return rows;
}

std::vector<ListMembership> load_list_memberships(Connection& connection, MoveScope scope,
                                                  const std::vector<std::string>& list_ids) {
  // The rows come in no set order, and a note appears once for each list of the subtree it is in.
  // move_note_list reduces them to distinct note ids.
  std::vector<ListMembership> memberships;
  for_each_id_slice(connection,
                    sql({"SELECT list_id, note_id, created_at FROM ", tables_of(scope).memberships,
                         " WHERE list_id IN "}),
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
  // Ids without a row are simply absent from the result, and the order need not match note_ids.
  std::vector<MovedNote> notes;
  for_each_id_slice(
      connection,
      sql({"SELECT id, title, note_type, description, order_index, created_at, updated_at FROM ",
           tables_of(scope).notes, " WHERE id IN "}),
      note_ids, [&](Statement& statement) {
        while (statement.step()) notes.push_back(read_moved_note(statement.row()));
      });
  return notes;
}

// Moves every other list of the destination level one place down and stamps it.
void shift_note_list_order(Connection& connection, const NoteTables& tables,
                           const std::string& container_id, const std::string& list_id,
                           const std::optional<std::string>& parent_id, std::int64_t now) {
  // Leaves out the moved list, which gets index 0 from the caller. Indexes 0 and 1 at the
  // destination level become 1 and 2.
  const std::string head =
      sql({"UPDATE ", tables.lists, " SET order_index = order_index + 1, updated_at = ? WHERE ",
           tables.owner, " = ? AND id != ? AND parent_list_id "});
  // In SQL a comparison "= NULL" is never true, so the top level needs IS NULL and one parameter
  // fewer.
  if (parent_id) {
    connection.prepare(head + "= ?").bind_all(now, container_id, list_id, *parent_id).run();
  } else {
    connection.prepare(head + "IS NULL").bind_all(now, container_id, list_id).run();
  }
}

// Copies the subtree, its notes and their memberships into the other scope and deletes the
// source rows.
void move_note_list_across(Connection& connection, MoveScope source,
                           const MoveDestination& destination,
                           const std::vector<SubtreeList>& subtree,
                           const std::vector<std::string>& subtree_ids,
                           const std::vector<ListMembership>& memberships,
                           const std::vector<std::string>& note_ids, std::int64_t now) {
  const NoteTables& from = tables_of(source);
  const NoteTables& to = tables_of(destination.scope());
  const std::string& owner = destination.container_id();

  // Prepared once and reset after each row, so that the same statement can be bound and run again.
  Statement insert_list = connection.prepare(
      sql({"INSERT INTO ", to.lists, " (id, ", to.owner,
           ", title, parent_list_id, is_collapsed, order_index, created_at, updated_at) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"}));
  // Lists keep their ids, so only the root needs a new parent and index. If root A has child B at
  // index 2, A goes under the destination at index 0, while B keeps parent A and index 2. Going
  // through the subtree from the front puts each parent in place before its children.
  for (std::size_t i = 0; i < subtree.size(); ++i) {
    const SubtreeList& list = subtree[i];
    const bool root = i == 0;
    insert_list.bind_all(
        list.id, owner, list.title, root ? destination.list_id : list.parent_list_id,
        list.is_collapsed ? 1 : 0, root ? 0 : list.order_index, list.created_at, now);
    insert_list.run();
    insert_list.reset();
  }

  // Unlike a note moved by itself, these keep their order_index, because their order inside the
  // lists does not change.
  for (const MovedNote& note : load_notes_by_ids(connection, source, note_ids)) {
    insert_note(connection, to, owner, note, note.order_index, now);
  }

  // Only memberships in lists of the subtree are copied; those a note has in other source lists
  // are not carried over. With created_at kept, the earliest list of each note remains the
  // earliest.
  Statement insert_membership = connection.prepare(
      sql({"INSERT INTO ", to.memberships, " (list_id, note_id, created_at) VALUES (?, ?, ?)"}));
  for (const ListMembership& membership : memberships) {
    insert_membership.bind_all(membership.list_id, membership.note_id, membership.created_at);
    insert_membership.run();
    insert_membership.reset();
  }

  // The source rows go once all copies exist: first the memberships, then the notes and lists they
  // refer to.
  run_over_ids(connection, sql({"DELETE FROM ", from.memberships, " WHERE list_id IN "}), 0,
               subtree_ids, [](Statement&) {});
  run_over_ids(connection, sql({"DELETE FROM ", from.notes, " WHERE id IN "}), 0, note_ids,
               [](Statement&) {});
  // Reverse order deletes children before their parents.
  for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) {
    delete_by_id(connection, from.lists, it->id);
  }
}

}  // namespace

// Returns how many notes really changed place; those already at the destination are not counted.
// One failing note throws out of the loop, and the commit is not reached for the others either.
std::uint64_t move_notes(Connection& connection, const std::vector<std::string>& note_ids,
                         MoveScope source, MoveScope target,
                         const std::optional<std::string>& target_context_id,
                         const std::optional<std::string>& target_project_id,
                         const std::optional<std::string>& target_list_id) {
  if (note_ids.empty()) return 0;

  // Keeps the first occurrence of each id. For a, b, a the backward loop would otherwise move a,
  // then b, then find a already in place, leaving b on top; with a, b it ends with a at 0 and b at
  // 1.
  std::vector<std::string> ids;
  {
    std::unordered_set<std::string> seen;
    for (const std::string& id : note_ids) {
      if (seen.insert(id).second) ids.push_back(id);
    }
  }
  // Taken once, so that all notes of the call get the same time.
  const std::int64_t now = time::now_unix_seconds();

  Transaction transaction(connection);
  const MoveDestination destination =
      resolve_move_destination(connection, MoveListFamily::notes, MoveListRole::member, target,
                               target_context_id, target_project_id, target_list_id);
  std::uint64_t moved = 0;
  // Last to first: each moved note takes index 0, so the given order ends on top.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    // For a, b, c from elsewhere, c takes 0 first, b then pushes it to 1, and a pushes both, which
    // gives a 0, b 1, c 2.
    if (move_one_note(connection, *it, source, destination, now)) ++moved;
  }
  transaction.commit();
  return moved;
}

JsonObject serialize_note_list_move_result(const NoteListMoveResult& result) {
  JsonObject object = JsonObject::object();
  json_field_strings(object, "movedListIds", result.moved_list_ids);
  json_field_strings(object, "movedNoteIds", result.moved_note_ids);
  json_field_strings(object, "affectedContextIds", result.affected_context_ids);
  json_field_u64(object, "movedCount", result.moved_count);
  return object;
}

NoteListMoveResult move_note_list(Connection& connection, const std::string& list_id,
                                  MoveScope source, MoveScope target,
                                  const std::optional<std::string>& target_context_id,
                                  const std::optional<std::string>& target_project_id,
                                  const std::optional<std::string>& target_parent_list_id) {
  const std::int64_t now = time::now_unix_seconds();
  Transaction transaction(connection);

  // Read in full before any write; the later steps work from this copy, even after source rows
  // have been changed or deleted.
  const std::vector<SubtreeList> subtree = collect_note_list_subtree(connection, source, list_id);
  std::vector<std::string> subtree_ids;
  subtree_ids.reserve(subtree.size());
  for (const SubtreeList& list : subtree) subtree_ids.push_back(list.id);
  // The parent-first order puts the moved list itself at the front. The reference stays valid
  // because subtree is const.
  const SubtreeList& root = subtree.front();

  // Remains empty for a project source, and the comparisons with destination.context_id below rely
  // on that.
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
  if (source_notebook != destination.notebook_id) throw cross_notebook();
  // Without this test, moving A below its own child B would make each the ancestor of the other
  // and cut both off from the top level.
  if (target_parent_list_id && std::find(subtree_ids.begin(), subtree_ids.end(),
                                         *target_parent_list_id) != subtree_ids.end()) {
    throw Error::custom("Cannot move a list into itself or one of its descendants");
  }

  NoteListMoveResult result;
  result.moved_list_ids = subtree_ids;
  // The notebooks are known to be equal here, so context and parent are enough to tell that the
  // list is already in place. Nothing is written then: moved_list_ids still names the subtree, but
  // moved_note_ids stays empty.
  if (source == target && source_context == destination.context_id &&
      root.parent_list_id == target_parent_list_id) {
    if (source_context) result.affected_context_ids.push_back(*source_context);
    transaction.commit();
    return result;
  }

  // Loaded before the branches, since both need the note ids and the copy between scopes also
  // needs the membership rows.
  const std::vector<ListMembership> memberships =
      load_list_memberships(connection, source, subtree_ids);
  {
    std::unordered_set<std::string> seen;
    for (const ListMembership& membership : memberships) {
      if (seen.insert(membership.note_id).second) {
        result.moved_note_ids.push_back(membership.note_id);
      }
    }
  }

  const NoteTables& to = tables_of(target);
  // Shifts the siblings at the destination for both branches, which then place the root at index
  // 0.
  shift_note_list_order(connection, to, destination.container_id(), root.id, target_parent_list_id,
                        now);
  if (source != target) {
    move_note_list_across(connection, source, destination, subtree, subtree_ids, memberships,
                          result.moved_note_ids, now);
  } else {
    // Every list of the subtree carries the context id, so all of them must change. Project lists
    // need no such step, because their owner is the notebook, which is the same on both sides.
    if (target == MoveScope::context) {
      const std::string& context = *destination.context_id;
      run_over_ids(connection,
                   "UPDATE session_context_note_lists SET context_id = ?, updated_at = ? "
                   "WHERE id IN ",
                   2, subtree_ids, [&](Statement& s) { s.bind_all(context, now); });
    }
    // Lists below the root keep their parent and index, so this one row relocates the whole
    // subtree.
    const std::int64_t changed =
        connection
            .prepare(sql({"UPDATE ", to.lists,
                          " SET parent_list_id = ?, order_index = 0, updated_at = ? WHERE id = ?"}))
            .bind_all(target_parent_list_id, now, root.id)
            .run();
    if (changed == 0) throw not_found("Source root list vanished: " + root.id);
    // The notes must follow their lists into the context. Their order_index and their memberships
    // in the moved lists remain.
    if (target == MoveScope::context) {
      const std::string& context = *destination.context_id;
      run_over_ids(connection,
                   "UPDATE session_context_notes SET context_id = ?, updated_at = ? WHERE id IN ",
                   2, result.moved_note_ids, [&](Statement& s) { s.bind_all(context, now); });
      // source_context has a value here, because source and target are both context. If note n is
      // in moved list A and in B, which stays behind, the row for B is deleted and the one for A
      // is kept.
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

  // The source context comes first, and the destination is added only if it differs, so a move
  // within one context lists it once. A move from a project to a context lists just the
  // destination.
  if (source_context) result.affected_context_ids.push_back(*source_context);
  if (destination.context_id && destination.context_id != source_context) {
    result.affected_context_ids.push_back(*destination.context_id);
  }
  // Counts distinct notes, not lists, so moving a subtree without notes gives 0.
  result.moved_count = result.moved_note_ids.size();
  transaction.commit();
  return result;
}

}  // namespace tamsork_db
