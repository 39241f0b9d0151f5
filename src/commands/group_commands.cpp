/*
 * Turns the context group commands into database calls and JSON replies. A body takes its
 * arguments from ctx, runs one operation inside db_read or db_operation under a short action text,
 * and serializes what comes back. Commands whose operation returns nothing to show reply with
 * null. group_command_rows ties a command name and its argument specs to a body, so a key has to
 * be spelled the same in the spec and in the body that reads it.
 */
#include "commands/group_commands.hpp"

#include <string>
#include <vector>

#include "commands/command_rows.hpp"
#include "tamsork_db/group_operations.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;
using tamsork_db::ContextGroupWithMembers;

// Starting from Json::array() makes a project or context without groups answer with an empty array
// rather than null.
Json groups_json(const std::vector<ContextGroupWithMembers>& groups) {
  Json array = Json::array();
  for (const ContextGroupWithMembers& group : groups) {
    array.push_back(tamsork_db::serialize_context_group_with_members(group));
  }
  return array;
}

// The rows are copied out of the callback first and turned into JSON after db_read has returned.
// The callback captures ctx by reference, so it has to run before this function returns.
Json list_project_groups(CommandContext& ctx) {
  auto groups = db_read(ctx, "list notebook groups", [&](Connection& c) {
    return tamsork_db::list_project_groups(c, ctx.args.string("projectId"));
  });
  return groups_json(groups);
}

Json list_context_groups(CommandContext& ctx) {
  auto groups = db_read(ctx, "list context groups", [&](Connection& c) {
    return tamsork_db::list_context_groups(c, ctx.args.string("contextId"));
  });
  return groups_json(groups);
}

// The reply is built from the group the operation returns, not from the arguments, so it shows the
// values as the operation reports them.
Json create_group(CommandContext& ctx) {
  auto group = db_operation(ctx, "create group", [&](Connection& c) {
    return tamsork_db::create_group(c, ctx.args.string("projectId"), ctx.args.string("name"),
                                    ctx.args.opt_string("description"));
  });
  return tamsork_db::serialize_context_group(group);
}

// The action text is the same as in create_group, so the two cannot be told apart by it. The reply
// differs: this one carries the members too.
Json create_group_with_members(CommandContext& ctx) {
  auto group = db_operation(ctx, "create group", [&](Connection& c) {
    return tamsork_db::create_group_with_members(
        c, ctx.args.string("projectId"), ctx.args.string("name"),
        ctx.args.opt_string("description"), ctx.args.strings("contextIds"));
  });
  return tamsork_db::serialize_context_group_with_members(group);
}

// The name is a required argument, so a change of the description alone still has to send it.
Json update_group(CommandContext& ctx) {
  auto group = db_operation(ctx, "update group", [&](Connection& c) {
    return tamsork_db::update_group(c, ctx.args.string("id"), ctx.args.string("name"),
                                    ctx.args.opt_string("description"));
  });
  return tamsork_db::serialize_context_group(group);
}

Json delete_group(CommandContext& ctx) {
  db_operation(ctx, "delete group",
               [&](Connection& c) { tamsork_db::delete_context_group(c, ctx.args.string("id")); });
  return nullptr;
}

// Replies with the membership record, not with the whole group.
Json add_context_to_group(CommandContext& ctx) {
  auto member = db_operation(ctx, "add context to group", [&](Connection& c) {
    return tamsork_db::add_context_to_group(c, ctx.args.string("groupId"),
                                            ctx.args.string("contextId"));
  });
  return tamsork_db::serialize_context_group_member(member);
}

Json remove_context_from_group(CommandContext& ctx) {
  db_operation(ctx, "remove context from group", [&](Connection& c) {
    tamsork_db::remove_context_from_group(c, ctx.args.string("groupId"),
                                          ctx.args.string("contextId"));
  });
  return nullptr;
}

// The new order is the order of orderedContextIds as sent; nothing here sorts it or drops
// duplicates.
Json reorder_group_members(CommandContext& ctx) {
  db_operation(ctx, "reorder group", [&](Connection& c) {
    tamsork_db::reorder_group_members(c, ctx.args.string("groupId"),
                                      ctx.args.strings("orderedContextIds"));
  });
  return nullptr;
}

}  // namespace

// A spec with a third value of true is optional and pairs with opt_string in the body; the others
// pair with string, or with strings for kStrings. Changing one side means changing the other.
std::vector<CommandRow> group_command_rows() {
  const std::vector<ArgSpec> new_group{
      {"projectId", kString}, {"name", kString}, {"description", kString, true}};
  const std::vector<ArgSpec> new_group_with_members{{"projectId", kString},
                                                    {"name", kString},
                                                    {"description", kString, true},
                                                    {"contextIds", kStrings}};
  const std::vector<ArgSpec> group_change{
      {"id", kString}, {"name", kString}, {"description", kString, true}};
  // Adding and removing read the same two keys, so both rows share this list.
  const std::vector<ArgSpec> membership{{"groupId", kString}, {"contextId", kString}};
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(db_row("db_list_project_groups", {{"projectId", kString}}, list_project_groups));
  rows.push_back(db_row("db_list_context_groups", {{"contextId", kString}}, list_context_groups));
  rows.push_back(db_row("db_create_group", new_group, create_group));
  rows.push_back(db_row("db_create_group_with_members", new_group_with_members, create_group_with_members));
  rows.push_back(db_row("db_update_group", group_change, update_group));
  rows.push_back(db_row("db_delete_group", {{"id", kString}}, delete_group));
  rows.push_back(db_row("db_add_context_to_group", membership, add_context_to_group));
  rows.push_back(db_row("db_remove_context_from_group", membership, remove_context_from_group));
  rows.push_back(db_row("db_reorder_group_members", {{"groupId", kString}, {"orderedContextIds", kStrings}}, reorder_group_members));
  // clang-format on
  return rows;
}

}  // namespace tamsork::commands
