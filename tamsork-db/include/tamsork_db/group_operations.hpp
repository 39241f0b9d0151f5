#pragma once

// Context groups of a notebook: named, with their member contexts in a stored order. Reading
// groups with their members, creating, renaming and deleting groups, and adding, removing and
// ordering members.
//
// Every operation takes the connection first and runs on whatever transaction its caller has
// open (a Transaction of its own nests as a savepoint). Each write that checks something and
// then writes on the strength of it (a name check, a highest position, a membership look-up, a
// permutation check) runs check and write inside one Transaction, so that two programs writing
// the one database file cannot both pass the check.
//
// Ordering: a new group goes after the notebook's groups and a new member after its group's
// members (highest position plus 1, or 0 for the first); removing one leaves a gap; reads order
// by position and then by creation time. Groups are never reordered.
//
// Failures throw tamsork_db::Error: RecordNotFound ("Group not found: <id>", "Context not
// found: <id>"), Custom for the rules below, Query or Execution for SQLite's.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/groups_markers_clips.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

// A group as the user interface receives it: its row and its members in order.
struct ContextGroupWithMembers {
  ContextGroup group;
  std::vector<ContextGroupMember> members;

  friend bool operator==(const ContextGroupWithMembers&, const ContextGroupWithMembers&) = default;
};

// The seven keys of the group, then `members` (an array, empty when there is none).
JsonObject serialize_context_group_with_members(const ContextGroupWithMembers& group);

// Reads -------------------------------------------------------------------------------------

// The groups (consumed) with their members, in the given order. Members come by position,
// then creation time; a membership whose context row is gone is left out, and member contexts
// of any notebook and status are listed. At most two queries however many groups (the id
// lists split only past SQLite's variable limit); none for an empty list.
std::vector<ContextGroupWithMembers> load_groups_with_members(Connection& connection,
                                                              std::vector<ContextGroup> groups);

// Every group of the notebook by position, then creation time, with members. The notebook is
// not looked up: an unknown id gives an empty list.
std::vector<ContextGroupWithMembers> list_project_groups(Connection& connection,
                                                         std::string_view project_id);

// Every group that has the context as a member, by position, then creation time, each with
// all of its members. The context is not looked up; one query when it is in no group.
std::vector<ContextGroupWithMembers> list_context_groups(Connection& connection,
                                                         std::string_view context_id);

// Names -------------------------------------------------------------------------------------

// The name trimmed of Unicode White_Space; the custom error "Group name cannot be empty" when
// nothing is left. Runs no statement.
std::string validate_group_name(std::string_view name);

// Fails with the custom error "A group named \"<stored name>\" already exists in this notebook"
// when a group of the notebook other than `excluded_group_id` has a name equal to `name` after
// full Unicode lower-casing of both. Reads only; callers that then write the name run check and
// write in one Transaction.
void ensure_unique_group_name(Connection& connection, std::string_view project_id,
                              std::string_view name,
                              const std::optional<std::string>& excluded_group_id);

// Groups ------------------------------------------------------------------------------------

// Creates an empty group of the notebook (which is not looked up) after its groups: the name
// validated and trimmed, the description trimmed (none when blank), created and updated now.
// Name check, position and insert run in one transaction.
ContextGroup create_group(Connection& connection, std::string_view project_id,
                          std::string_view name, const std::optional<std::string>& description);

// Renames a group and replaces its description (none or a blank one clears it), setting
// `updated_at` to now; notebook, position and creation time stay. A missing group is reported
// before a bad name; the group's own name in another letter case is no clash. One transaction.
ContextGroup update_group(Connection& connection, std::string_view group_id, std::string_view name,
                          const std::optional<std::string>& description);

// Deletes the group and its memberships in one transaction; the member contexts stay. An id
// that matches nothing is no error.
void delete_context_group(Connection& connection, std::string_view group_id);

// Creates a group as create_group does, with the listed contexts as its members at positions
// 0, 1, 2, … in list order, repeated ids counted once; the group and the memberships share one
// time. Every listed context must exist ("Context not found: <id>") and belong to the notebook
// (custom "Context \"<name>\" belongs to another notebook"); the first failing one in list
// order is reported, and then nothing is kept. The group is loaded with its members after the
// commit.
ContextGroupWithMembers create_group_with_members(Connection& connection,
                                                  std::string_view project_id,
                                                  std::string_view name,
                                                  const std::optional<std::string>& description,
                                                  const std::vector<std::string>& context_ids);

// Membership --------------------------------------------------------------------------------

// Adds the context to the group after its members and returns the membership; a context that
// is already a member keeps its membership untouched, which is returned as stored. The group is
// looked up before the context ("Group not found: <id>", then "Context not found: <id>"). The
// context's notebook is not compared with the group's. One transaction.
ContextGroupMember add_context_to_group(Connection& connection, std::string_view group_id,
                                        std::string_view context_id);

// Removes the context from the group; nothing to remove is no error, and the other members
// keep their positions.
void remove_context_from_group(Connection& connection, std::string_view group_id,
                               std::string_view context_id);

// Gives the group's members the positions 0 to n−1 in the order of `ordered_context_ids` and
// one common `updated_at`. The list must name each member's context exactly once (ids compared
// exactly), else the custom error "Reorder list must contain each of the group's members
// exactly once" and nothing is written. Check and updates run in one transaction.
void reorder_group_members(Connection& connection, std::string_view group_id,
                           const std::vector<std::string>& ordered_context_ids);

}  // namespace tamsork_db
