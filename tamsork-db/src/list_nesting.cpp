/*
 * Keeps the parent links, sibling order and note memberships of list tables consistent, where a
 * list row points at its parent and NULL stands for the top level. The rules are written once, in
 * helpers that take a ListTree with the table, its owner column and the error texts; most exported
 * functions just pick the descriptor and pass their arguments on. A parent check only reads, so it
 * has to run before the write that stores the new parent. Nothing here opens a transaction, so a
 * caller that needs several steps to stand together must supply one.
 */
#include "tamsork_db/list_nesting.hpp"

#include <set>
#include <unordered_set>

#include "tamsork_db/entity.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {
namespace {

// What differs between the list tables that share the parent rule.
struct ListTree {
  std::string_view table;
  std::string_view owner_column;
  std::string_view not_owned;  // the parent is another owner's list
  std::string_view across;     // an ancestor is another owner's list
};

constexpr ListTree kContextNoteLists{"session_context_note_lists", "context_id",
                                     "Parent list does not belong to this context",
                                     "Invalid parent assignment across contexts"};
// Only the subtree walk reads this one: context task lists have parent rules of their own.
constexpr ListTree kContextTaskLists{"session_context_task_lists", "context_id", "", ""};
constexpr ListTree kProjectNoteLists{"project_note_lists", "project_id",
                                     "Parent list does not belong to this notebook",
                                     "Invalid parent assignment across notebooks"};
constexpr ListTree kProjectTaskLists{"project_task_lists", "project_id",
                                     "Parent list does not belong to this notebook",
                                     "Invalid parent assignment across notebooks"};

// One list as the upward walk sees it; an empty parent_id means the walk has reached the top
// level.
struct ListLink {
  std::string owner;
  std::optional<std::string> parent_id;
};

// Climbs from the proposed parent to the top level and throws at the first list that breaks a
// rule; a normal return means the parent is acceptable. A null parent passes without a query,
// since the top level needs no row.
void validate_parent(Connection& connection, const ListTree& tree, std::string_view owner,
                     const std::optional<std::string>& list_id,
                     const std::optional<std::string>& parent_id) {
  if (!parent_id) return;
  // The walk below compares only the ancestors of the parent with list_id, so the parent itself
  // has to be compared here.
  if (list_id && *list_id == *parent_id) throw Error::custom("A list cannot be its own parent");

  Statement lookup = connection.prepare("SELECT " + entities::quoted_iden(tree.owner_column) +
                                        " AS owner, parent_list_id FROM " +
                                        entities::quoted_iden(tree.table) + " WHERE id = ?");
  // Each read copies its row and resets the statement, so no read cursor stays open into the
  // caller's writes, whichever way the check ends.
  auto read = [&](const std::string& id) -> std::optional<ListLink> {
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

  // The parent must exist and have the same owner even for a list still to be created. With no
  // list_id the check ends there, as a list without a row cannot be anyone's ancestor.
  std::optional<ListLink> parent = read(*parent_id);
  if (!parent) throw Error(ErrorKind::record_not_found, "Parent list not found: " + *parent_id);
  if (parent->owner != owner) throw Error::custom(std::string(tree.not_owned));
  if (!list_id) return;

  // Seeding with the parent lets a stored loop be noticed as soon as the climb returns to it,
  // instead of going round forever.
  std::set<std::string> visited{*parent_id};
  std::optional<std::string> current = parent->parent_id;
  while (current) {
    // With A above B above C, putting A under C starts at C, climbs to B and then meets A, the
    // list being moved: the new link would close a ring.
    if (*current == *list_id)
      throw Error::custom("Invalid parent assignment: would create a cycle");
    if (!visited.insert(*current).second) {
      throw Error::custom("Invalid parent assignment: detected existing cycle");
    }
    std::optional<ListLink> ancestor = read(*current);
    if (!ancestor) {
      throw Error(ErrorKind::record_not_found,
                  "Ancestor list not found while validating parent assignment: " + *current);
    }
    if (ancestor->owner != owner) throw Error::custom(std::string(tree.across));
    current = ancestor->parent_id;
  }
}

// Frees index 0 for a list about to be put first: siblings at 0, 1, 2 become 1, 2, 3. The bound
// values follow the order of the placeholders, so the time for SET comes before the owner and
// parent of WHERE.
void shift_lists_down(Connection& connection, const ListTree& tree, std::string_view owner,
                      const std::optional<std::string>& parent_id, std::int64_t now) {
  // `IS ?` matches NULL to NULL, so one statement serves the top level and a parent alike.
  connection
      .prepare("UPDATE " + entities::quoted_iden(tree.table) +
               " SET order_index = order_index + 1, updated_at = ? WHERE " +
               entities::quoted_iden(tree.owner_column) + " = ? AND parent_list_id IS ?")
      .bind_all(now, owner, parent_id)
      .run();
}

// Returns the list itself followed by its descendants, nearer levels first: with A above B and C,
// and B above D, the result starts with A and ends with D. The starting id is included without
// being looked up, and the owner is not checked.
std::vector<std::string> subtree(Connection& connection, const ListTree& tree,
                                 std::string_view list_id) {
  const std::string head =
      "SELECT id FROM " + entities::quoted_iden(tree.table) + " WHERE parent_list_id IN ";
  std::vector<std::string> gathered{std::string(list_id)};
  std::unordered_set<std::string> seen{gathered.front()};
  std::vector<std::string> level = gathered;
  // Level by level, each id gathered once, so that stored parent links that loop still end.
  while (!level.empty()) {
    std::vector<std::string> next;
    for_each_id_slice(connection, head, level, [&](Statement& statement) {
      while (statement.step()) {
        std::string id = entities::try_get_string(statement.row(), "id");
        // An id already seen is kept out of the next level, so a loop runs out of new ids, `next`
        // stays empty and the walk ends.
        if (seen.insert(id).second) next.push_back(std::move(id));
      }
    });
    // Copied before `next` is moved into `level`, which needs the same ids to query their
    // children.
    gathered.insert(gathered.end(), next.begin(), next.end());
    level = std::move(next);
  }
  return gathered;
}

void replace_membership(Connection& connection, std::string_view table, std::string_view note_id,
                        const std::optional<std::string>& list_id, std::int64_t now) {
  const std::string quoted = entities::quoted_iden(table);
  // The delete goes by note alone, so whatever lists held the note lose it and at most one
  // membership remains. A null list_id stops after that, which leaves the note at the top level.
  connection.prepare("DELETE FROM " + quoted + " WHERE note_id = ?").bind(1, note_id).run();
  if (!list_id) return;
  connection.prepare("INSERT INTO " + quoted + " (list_id, note_id, created_at) VALUES (?, ?, ?)")
      .bind_all(*list_id, note_id, now)
      .run();
}

}  // namespace

void validate_context_note_list_parent(Connection& connection, std::string_view context_id,
                                       const std::optional<std::string>& list_id,
                                       const std::optional<std::string>& parent_id) {
  validate_parent(connection, kContextNoteLists, context_id, list_id, parent_id);
}

void validate_project_note_list_parent(Connection& connection, std::string_view project_id,
                                       const std::optional<std::string>& list_id,
                                       const std::optional<std::string>& parent_id) {
  validate_parent(connection, kProjectNoteLists, project_id, list_id, parent_id);
}

void validate_project_task_list_parent(Connection& connection, std::string_view project_id,
                                       const std::optional<std::string>& list_id,
                                       const std::optional<std::string>& parent_id) {
  validate_parent(connection, kProjectTaskLists, project_id, list_id, parent_id);
}

// Blank ids count as the top level, so "" and "  " both become null. Trimming is for the test
// only: an id with spaces around it is returned with them.
std::optional<std::string> list_id_or_top_level(const std::optional<std::string>& list_id) {
  if (!list_id || tamsork_notebook::text::trim(*list_id).empty()) return std::nullopt;
  return list_id;
}

std::vector<std::string> context_note_list_subtree(Connection& connection,
                                                   std::string_view list_id) {
  return subtree(connection, kContextNoteLists, list_id);
}

std::vector<std::string> context_task_list_subtree(Connection& connection,
                                                   std::string_view list_id) {
  return subtree(connection, kContextTaskLists, list_id);
}

std::vector<std::string> project_note_list_subtree(Connection& connection,
                                                   std::string_view list_id) {
  return subtree(connection, kProjectNoteLists, list_id);
}

std::vector<std::string> project_task_list_subtree(Connection& connection,
                                                   std::string_view list_id) {
  return subtree(connection, kProjectTaskLists, list_id);
}

void shift_context_note_lists_down(Connection& connection, std::string_view context_id,
                                   const std::optional<std::string>& parent_id, std::int64_t now) {
  shift_lists_down(connection, kContextNoteLists, context_id, parent_id, now);
}

void shift_project_note_lists_down(Connection& connection, std::string_view project_id,
                                   const std::optional<std::string>& parent_id, std::int64_t now) {
  shift_lists_down(connection, kProjectNoteLists, project_id, parent_id, now);
}

void shift_project_task_lists_down(Connection& connection, std::string_view project_id,
                                   const std::optional<std::string>& parent_id, std::int64_t now) {
  shift_lists_down(connection, kProjectTaskLists, project_id, parent_id, now);
}

void set_context_note_list(Connection& connection, std::string_view note_id,
                           const std::optional<std::string>& list_id, std::int64_t now) {
  replace_membership(connection, "session_context_list_notes", note_id, list_id, now);
}

void set_project_note_list_membership(Connection& connection, std::string_view note_id,
                                      const std::optional<std::string>& list_id, std::int64_t now) {
  replace_membership(connection, "project_list_notes", note_id, list_id, now);
}

// Reads from the statement's current position to its end, so the caller binds the parameters first
// and selects a column called note_id. Row order and repeated ids are kept.
std::vector<std::string> note_ids_from_rows(Statement& statement) {
  std::vector<std::string> ids;
  while (statement.step()) ids.push_back(entities::try_get_string(statement.row(), "note_id"));
  return ids;
}

}  // namespace tamsork_db
