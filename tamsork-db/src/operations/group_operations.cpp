/*
 * Stores named groups of contexts per notebook, along with the ordered membership rows that tie
 * contexts to groups. Writes that depend on an earlier read, such as a name check, a next position
 * or a member list, run in the same transaction as that read. Reads that return groups with
 * members go through load_groups_with_members, which fetches memberships and contexts in batches
 * and joins them in memory. Positions order both groups and members; new rows go one past the
 * highest, and only a reorder numbers members from 0 again.
 */
#include "tamsork_db/group_operations.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tamsork_db/context_records.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/uuid.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {
namespace {

// Being [[noreturn]], it lets callers use the looked-up group right after the check without
// another branch.
[[noreturn]] void group_not_found(std::string_view group_id) {
  throw Error::not_found("Group not found: " + std::string(group_id));
}

// The ids in first-seen order, each once.
std::vector<std::string> distinct_ids(const std::vector<std::string>& ids) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> distinct;
  distinct.reserve(ids.size());
  for (const std::string& id : ids) {
    // insert() reports whether the id was new, so {b, a, b} becomes {b, a}.
    if (seen.insert(id).second) distinct.push_back(id);
  }
  return distinct;
}

// One past a highest stored position; wraps in 32 bits rather than overflowing (only a
// hand-edited file holds the largest position).
std::int32_t position_after(std::int32_t highest) {
  // A highest position of 4 gives 5, and 2147483647 wraps to -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(highest) + 1U);
}

// The place of a new row after the rows `statement` finds, highest position first: 0 when it
// finds none.
std::int32_t next_position(Statement& statement) {
  if (!statement.step()) return 0;
  return position_after(entities::try_get_int32(statement.row(), "position"));
}

// Goes by the highest position and not by a count, because deletions leave gaps: with 0, 1 and 3
// stored the next is 4, while a count would give 3 a second time.
std::int32_t next_group_position(Connection& connection, std::string_view project_id) {
  Statement statement = connection.prepare(
      "SELECT position FROM context_groups WHERE project_id = ? ORDER BY position DESC LIMIT 1");
  statement.bind(1, project_id);
  return next_position(statement);
}

// The same rule within one group. Call it in the transaction that inserts the member, or two
// writers could read the same position.
std::int32_t next_member_position(Connection& connection, std::string_view group_id) {
  Statement statement = connection.prepare(
      "SELECT position FROM context_group_members WHERE group_id = ? "
      "ORDER BY position DESC LIMIT 1");
  statement.bind(1, group_id);
  return next_position(statement);
}

// Inserts a group of the notebook after its groups; the name is already validated and checked.
ContextGroup insert_group(Connection& connection, std::string_view project_id,
                          const std::string& name, const std::optional<std::string>& description,
                          std::int64_t now) {
  // The position is read while the form is being filled, so the caller must hold a transaction
  // that also covers its name check. Both timestamps take the same `now`.
  ContextGroupUpdateForm form;
  form.set(&ContextGroup::id, new_uuid_v4())
      .set(&ContextGroup::project_id, std::string(project_id))
      .set(&ContextGroup::name, name)
      .set(&ContextGroup::description, tamsork_notebook::text::trimmed_or_none(description))
      .set(&ContextGroup::position, next_group_position(connection, project_id))
      .set(&ContextGroup::created_at, now)
      .set(&ContextGroup::updated_at, now);
  return entities::insert(connection, std::move(form));
}

// Writes membership rows, one prepared statement for all of them. The table's `description`
// is no part of the row and stays NULL.
class MembershipInsert {
 public:
  explicit MembershipInsert(Connection& connection)
      : statement_(connection.prepare(
            "INSERT INTO context_group_members (id, group_id, context_id, position, created_at,"
            " updated_at) VALUES (?, ?, ?, ?, ?, ?)")) {}

  void operator()(const ContextGroupMemberRow& row) {
    // Reset first, so that the statement left over from the previous row can be bound and run
    // again.
    statement_.reset();
    statement_
        .bind_all(row.id, row.group_id, row.context_id, static_cast<std::int64_t>(row.position),
                  row.created_at, row.updated_at)
        .run();
  }

 private:
  Statement statement_;
};

// Groups come by position, then creation time; equal ones keep the order they came in.
void sort_groups(std::vector<ContextGroup>& groups) {
  // Mirrors the ORDER BY of the group queries, so sorting again in memory does not change an order
  // that SQL already got right.
  std::stable_sort(groups.begin(), groups.end(), [](const ContextGroup& a, const ContextGroup& b) {
    if (a.position != b.position) return a.position < b.position;
    return a.created_at < b.created_at;
  });
}

}  // namespace

JsonObject serialize_context_group_with_members(const ContextGroupWithMembers& group) {
  JsonObject object = serialize_context_group(group.group);
  // Created before the loop, so a group without members still gets a `members` field, holding an
  // empty array.
  JsonObject members = JsonObject::array();
  for (const ContextGroupMember& member : group.members) {
    members.push_back(serialize_context_group_member(member));
  }
  json_field_value(object, "members", members);
  return object;
}

// Reads -------------------------------------------------------------------------------------

std::vector<ContextGroupWithMembers> load_groups_with_members(Connection& connection,
                                                              std::vector<ContextGroup> groups) {
  // Groups come back in the order they were passed, each with its members by position. Memberships
  // and contexts are each read in batches over all groups, instead of with separate queries for
  // each group.
  std::vector<ContextGroupWithMembers> result;
  if (groups.empty()) return result;

  std::vector<std::string> group_ids;
  group_ids.reserve(groups.size());
  for (const ContextGroup& group : groups) group_ids.push_back(group.id);
  // Each group's members fall into one slice, so the order within a group holds across slices.
  std::vector<ContextGroupMemberRow> member_rows;
  // The 0 says that the text after the id list binds no parameters of its own, which is why the
  // callback ignores the index it is handed. The ids are made distinct first, because an id
  // repeated in two slices would read its members twice.
  for_each_id_slice(connection,
                    entities::select_all_sql<ContextGroupMemberRow>() + " WHERE group_id IN ",
                    " ORDER BY position ASC, created_at ASC", 0, distinct_ids(group_ids),
                    [&](Statement& statement, int) {
                      while (statement.step()) {
                        member_rows.push_back(read_group_member_row(statement.row()));
                      }
                    });

  // Keyed by context id, since one context can be a member of several groups: its row is read once
  // and looked up for each membership.
  std::unordered_map<std::string, SessionContextRow> contexts;
  if (!member_rows.empty()) {
    std::vector<std::string> context_ids;
    context_ids.reserve(member_rows.size());
    for (const ContextGroupMemberRow& row : member_rows) context_ids.push_back(row.context_id);
    for_each_id_slice(connection, entities::select_all_sql<SessionContextRow>() + " WHERE id IN ",
                      distinct_ids(context_ids), [&](Statement& statement) {
                        while (statement.step()) {
                          SessionContextRow context = read_session_context_row(statement.row());
                          // Copied out before the row is moved, so the key does not depend on a
                          // string inside the row being moved into the map.
                          std::string id = context.id;
                          contexts.insert_or_assign(std::move(id), std::move(context));
                        }
                      });
  }

  result.reserve(groups.size());
  std::unordered_map<std::string, std::size_t> entry_of_group;
  for (ContextGroup& group : groups) {
    // The current size is the index that the next push_back fills, and the id has to be read
    // before the group is moved away. Should a group be passed twice, try_emplace keeps the first
    // index, so its members go to the first entry.
    entry_of_group.try_emplace(group.id, result.size());
    result.push_back({std::move(group), {}});
  }
  // Rows are taken in the order they were read, so appending keeps each group's members sorted by
  // position and then creation time.
  for (ContextGroupMemberRow& row : member_rows) {
    // A context deleted since its membership was read leaves no member behind.
    auto context = contexts.find(row.context_id);
    if (context == contexts.end()) continue;
    auto entry = entry_of_group.find(row.group_id);
    if (entry == entry_of_group.end()) continue;
    // The membership is moved because it is used once; the context is not, because a later
    // membership may need it again.
    result[entry->second].members.push_back(
        group_member_with_context(std::move(row), context->second));
  }
  return result;
}

std::vector<ContextGroupWithMembers> list_project_groups(Connection& connection,
                                                         std::string_view project_id) {
  // The query settles the order of the groups, and load_groups_with_members keeps it.
  Statement statement =
      connection.prepare(entities::select_all_sql<ContextGroup>() +
                         " WHERE project_id = ? ORDER BY position ASC, created_at ASC");
  statement.bind(1, project_id);
  std::vector<ContextGroup> groups;
  while (statement.step()) groups.push_back(read_context_group_row(statement.row()));
  return load_groups_with_members(connection, std::move(groups));
}

std::vector<ContextGroupWithMembers> list_context_groups(Connection& connection,
                                                         std::string_view context_id) {
  // Finds the groups by way of the memberships. Each result then carries all members of its group,
  // not just this context.
  Statement memberships = connection.prepare(entities::select_all_sql<ContextGroupMemberRow>() +
                                             " WHERE context_id = ?");
  memberships.bind(1, context_id);
  std::vector<std::string> group_ids;
  while (memberships.step()) group_ids.push_back(read_group_member_row(memberships.row()).group_id);
  // A context in no group gives an empty list without a further query.
  if (group_ids.empty()) return {};

  std::vector<ContextGroup> groups;
  // The ORDER BY sorts within one slice only. When the ids need several slices, the rows arrive as
  // several sorted runs, which sort_groups below merges.
  for_each_id_slice(connection, entities::select_all_sql<ContextGroup>() + " WHERE id IN ",
                    " ORDER BY position ASC, created_at ASC", 0, distinct_ids(group_ids),
                    [&](Statement& statement, int) {
                      while (statement.step()) {
                        groups.push_back(read_context_group_row(statement.row()));
                      }
                    });
  // Only a context in more groups than one statement binds needs it, but it costs nothing.
  sort_groups(groups);
  return load_groups_with_members(connection, std::move(groups));
}

// Names -------------------------------------------------------------------------------------

std::string validate_group_name(std::string_view name) {
  // Callers store the returned text and not their input, so "  Sprint " is kept as "Sprint". A
  // name made of blanks alone is refused like an empty one.
  std::string trimmed = tamsork_notebook::text::trimmed(name);
  if (trimmed.empty()) throw Error::custom("Group name cannot be empty");
  return trimmed;
}

void ensure_unique_group_name(Connection& connection, std::string_view project_id,
                              std::string_view name,
                              const std::optional<std::string>& excluded_group_id) {
  Statement statement =
      connection.prepare(entities::select_all_sql<ContextGroup>() + " WHERE project_id = ?");
  statement.bind(1, project_id);
  std::vector<ContextGroup> groups;
  while (statement.step()) groups.push_back(read_context_group_row(statement.row()));

  // Only case is folded here, so `name` must arrive trimmed, as validate_group_name returns it.
  // "sprint" then clashes with a stored "Sprint".
  const std::string key = tamsork_notebook::text::to_lower(name);
  for (const ContextGroup& group : groups) {
    if (tamsork_notebook::text::to_lower(group.name) != key) continue;
    // The group being updated does not clash with itself, so it can keep its name or change only
    // the case.
    if (excluded_group_id && group.id == *excluded_group_id) continue;
    throw Error::custom("A group named \"" + group.name + "\" already exists in this notebook");
  }
}

// Groups ------------------------------------------------------------------------------------

ContextGroup create_group(Connection& connection, std::string_view project_id,
                          std::string_view name, const std::optional<std::string>& description) {
  // Needs no database, so a bad name is refused before a transaction is opened.
  const std::string valid_name = validate_group_name(name);
  Transaction transaction(connection);
  // Shares the transaction with the insert, so that no other writer can add the same name between
  // the check and the write.
  ensure_unique_group_name(connection, project_id, valid_name, std::nullopt);
  ContextGroup stored =
      insert_group(connection, project_id, valid_name, description, time::now_unix_seconds());
  transaction.commit();
  return stored;
}

ContextGroup update_group(Connection& connection, std::string_view group_id, std::string_view name,
                          const std::optional<std::string>& description) {
  Transaction transaction(connection);
  // Looked up first because the name check needs the group's notebook. It also means an unknown
  // group is reported ahead of an invalid name.
  std::optional<ContextGroup> group = entities::find_by_id<ContextGroup>(connection, group_id);
  if (!group) group_not_found(group_id);
  const std::string valid_name = validate_group_name(name);
  ensure_unique_group_name(connection, group->project_id, valid_name, group->id);

  ContextGroupUpdateForm form = ContextGroupUpdateForm::from_record(*group);
  // The description is replaced along with the name, so a caller that only wants to rename must
  // pass the current description again. The group's position stays as it was.
  form.set(&ContextGroup::name, valid_name)
      .set(&ContextGroup::description, tamsork_notebook::text::trimmed_or_none(description))
      .set(&ContextGroup::updated_at, time::now_unix_seconds());
  ContextGroup stored = entities::update(connection, std::move(form));
  transaction.commit();
  return stored;
}

void delete_context_group(Connection& connection, std::string_view group_id) {
  // Memberships go before the group they refer to, and both deletions are committed together. The
  // contexts themselves stay. An id that matches no group deletes nothing and raises no error.
  Transaction transaction(connection);
  connection.prepare("DELETE FROM context_group_members WHERE group_id = ?")
      .bind(1, group_id)
      .run();
  connection.prepare("DELETE FROM context_groups WHERE id = ?").bind(1, group_id).run();
  transaction.commit();
}

ContextGroupWithMembers create_group_with_members(Connection& connection,
                                                  std::string_view project_id,
                                                  std::string_view name,
                                                  const std::optional<std::string>& description,
                                                  const std::vector<std::string>& context_ids) {
  const std::string valid_name = validate_group_name(name);
  const std::int64_t now = time::now_unix_seconds();

  // Declared outside the block because it is still needed for loading the result after the commit.
  ContextGroup group;
  {
    // Group and memberships are committed together: a listed context that fails a check below
    // throws before the commit, so no half-filled group is stored.
    Transaction transaction(connection);
    ensure_unique_group_name(connection, project_id, valid_name, std::nullopt);
    group = insert_group(connection, project_id, valid_name, description, now);

    // The listed contexts' notebooks and names in one query; the checks below then go in list
    // order, so the first listed context that fails is the one reported.
    const std::vector<std::string> members = distinct_ids(context_ids);
    // Maps a context id to its notebook id and name. An id without an entry here has no stored
    // context.
    std::unordered_map<std::string, std::pair<std::string, std::string>> owner_and_name;
    for_each_id_slice(connection, "SELECT id, project_id, name FROM session_contexts WHERE id IN ",
                      members, [&](Statement& statement) {
                        while (statement.step()) {
                          const Row row = statement.row();
                          owner_and_name.insert_or_assign(
                              entities::try_get_string(row, "id"),
                              std::pair{entities::try_get_string(row, "project_id"),
                                        entities::try_get_string(row, "name")});
                        }
                      });

    MembershipInsert insert_membership(connection);
    // Counts over the distinct ids, so the list {a, b, a} stores a at 0 and b at 1, without a gap
    // for the repeat.
    std::int32_t position = 0;
    for (const std::string& context_id : members) {
      auto context = owner_and_name.find(context_id);
      if (context == owner_and_name.end()) {
        throw Error::not_found("Context not found: " + context_id);
      }
      const auto& [owner, context_name] = context->second;
      if (owner != project_id) {
        throw Error::custom("Context \"" + context_name + "\" belongs to another notebook");
      }
      // The rows share one creation time, so position alone decides their order when they are read
      // back.
      insert_membership({new_uuid_v4(), group.id, context_id, position++, now, now});
    }
    transaction.commit();
  }

  // The result is read back through the common loader, which gives it the same shape and member
  // order as the listings.
  std::vector<ContextGroup> created;
  created.push_back(std::move(group));
  std::vector<ContextGroupWithMembers> loaded =
      load_groups_with_members(connection, std::move(created));
  if (loaded.empty()) throw Error::custom("Group vanished after create");
  return std::move(loaded.front());
}

// Membership --------------------------------------------------------------------------------

ContextGroupMember add_context_to_group(Connection& connection, std::string_view group_id,
                                        std::string_view context_id) {
  // Adding a context that is already a member is no error: the stored membership is returned with
  // its old position and times, and nothing is written. The transaction keeps the lookup, the
  // choice of position and the insert together.
  Transaction transaction(connection);
  if (!entities::find_by_id<ContextGroup>(connection, group_id)) group_not_found(group_id);
  // Inside the transaction the context cannot go before the membership is returned, so this
  // one read serves both as the existence check and as the member's context.
  SessionContextRow context = get_context_row(connection, context_id);
  const std::int64_t now = time::now_unix_seconds();

  Statement existing = connection.prepare(entities::select_all_sql<ContextGroupMemberRow>() +
                                          " WHERE group_id = ? AND context_id = ? LIMIT 1");
  existing.bind_all(group_id, context_id);
  ContextGroupMemberRow membership;
  if (existing.step()) {
    membership = read_group_member_row(existing.row());
  } else {
    // Built once and used for both the insert and the return value, so the caller gets the
    // generated id and the position at the end of the group without another read.
    membership = {new_uuid_v4(),
                  std::string(group_id),
                  std::string(context_id),
                  next_member_position(connection, group_id),
                  now,
                  now};
    MembershipInsert insert_membership(connection);
    insert_membership(membership);
  }
  transaction.commit();
  return group_member_with_context(std::move(membership), context);
}

void remove_context_from_group(Connection& connection, std::string_view group_id,
                               std::string_view context_id) {
  // Removing a context that is not a member passes silently. The remaining members keep their
  // positions, so a gap may stay until the next reorder; sorting and next_member_position both
  // work with gaps.
  connection.prepare("DELETE FROM context_group_members WHERE group_id = ? AND context_id = ?")
      .bind_all(group_id, context_id)
      .run();
}

void reorder_group_members(Connection& connection, std::string_view group_id,
                           const std::vector<std::string>& ordered_context_ids) {
  // Covers the check and the updates, so a member added or removed by another writer cannot slip
  // in between and end up outside the new order.
  Transaction transaction(connection);
  Statement members =
      connection.prepare("SELECT context_id FROM context_group_members WHERE group_id = ?");
  members.bind(1, group_id);
  std::vector<std::string> member_ids;
  while (members.step())
    member_ids.push_back(entities::try_get_string(members.row(), "context_id"));

  // Byte order; an id given twice shrinks the de-duplicated copy and is refused.
  std::vector<std::string> given(ordered_context_ids);
  std::sort(given.begin(), given.end());
  given.erase(std::unique(given.begin(), given.end()), given.end());
  // The query sets no order, so both lists are sorted before they are compared.
  std::sort(member_ids.begin(), member_ids.end());
  // For members {a, b, c} the list {c, a, a} fails on its size after de-duplication, and {c, a}
  // fails the comparison. An empty list passes only for a group without members, and then nothing
  // is updated.
  if (given.size() != ordered_context_ids.size() || given != member_ids) {
    throw Error::custom("Reorder list must contain each of the group's members exactly once");
  }

  const std::int64_t now = time::now_unix_seconds();
  Statement update = connection.prepare(
      "UPDATE context_group_members SET position = ?, updated_at = ? "
      "WHERE group_id = ? AND context_id = ?");
  std::int64_t position = 0;
  // Walks the caller's list and not the sorted copy, so {c, a, b} stores c at 0, a at 1 and b at
  // 2, closing any gaps.
  for (const std::string& context_id : ordered_context_ids) {
    update.reset();
    update.bind_all(position++, now, group_id, context_id).run();
  }
  transaction.commit();
}

}  // namespace tamsork_db
