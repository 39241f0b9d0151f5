/*
 * Answers the commands that list, create and edit contexts, working on the database alone. A call
 * goes from its row to a named body, which reads the arguments, runs one tamsork_db function
 * inside db_read or db_operation, and builds the JSON there, within the same action. The listing
 * bodies go through db_read, the changing ones through db_operation. The rows at the end tie
 * command names, argument lists and bodies together, so an argument's spelling in a body has to
 * match the one in its row.
 */
#include "commands/context_commands.hpp"

#include <string_view>

#include "commands/command_rows.hpp"
#include "tamsork_db/context_operations.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;

Json contexts_json(const std::vector<tamsork_db::SessionContext>& contexts) {
  // Made before the loop, so a project without contexts gives an empty array and not null.
  Json array = Json::array();
  for (const auto& context : contexts)
    array.push_back(tamsork_db::serialize_session_context(context));
  return array;
}

Json context_names_json(const std::vector<std::pair<std::string, std::string>>& names) {
  Json array = Json::array();
  // The pairs keep their order, and the first part of a pair becomes "id", the second "name".
  for (const auto& [id, name] : names) {
    Json entry = Json::object();
    tamsork_db::json_field_string(entry, "id", id);
    tamsork_db::json_field_string(entry, "name", name);
    array.push_back(std::move(entry));
  }
  return array;
}

// A true clearDescription wins over any description given with it.
tamsork_db::DescriptionChange description_change(const Arguments& args) {
  // A missing description alone can't tell "leave it" from "remove it", hence three outcomes:
  // clearDescription true with description "x" gives clear, description "x" alone gives
  // set_to("x"), and neither gives keep. A missing flag counts as false.
  if (args.opt_boolean("clearDescription").value_or(false)) {
    return tamsork_db::DescriptionChange::clear();
  }
  if (std::optional<std::string> text = args.opt_string("description")) {
    return tamsork_db::DescriptionChange::set_to(std::move(*text));
  }
  return tamsork_db::DescriptionChange::keep();
}

Json get_project_contexts(CommandContext& ctx) {
  return db_read(ctx, "get contexts", [&](Connection& c) {
    return contexts_json(tamsork_db::list_project_contexts(c, ctx.args.string("projectId"),
                                                           ctx.args.opt_string("status")));
  });
}

Json get_project_context_names(CommandContext& ctx) {
  return db_read(ctx, "get context names", [&](Connection& c) {
    return context_names_json(
        tamsork_db::list_project_context_names(c, ctx.args.string("projectId")));
  });
}

Json create_context(CommandContext& ctx) {
  return db_operation(ctx, "create context", [&](Connection& c) {
    return tamsork_db::serialize_session_context(tamsork_db::create_context(
        c, ctx.args.string("projectId"), ctx.args.string("name"),
        ctx.args.opt_string("description"), ctx.args.opt_string("kind")));
  });
}

// A name or kind left out is passed on as an empty optional, while the description goes through
// description_change, which can also ask for its removal.
Json update_context(CommandContext& ctx) {
  return db_operation(ctx, "update context", [&](Connection& c) {
    return tamsork_db::serialize_session_context(
        tamsork_db::update_context(c, ctx.args.string("contextId"), ctx.args.opt_string("name"),
                                   description_change(ctx.args), ctx.args.opt_string("kind")));
  });
}

Json update_context_retro(CommandContext& ctx) {
  return db_operation(ctx, "update context retro", [&](Connection& c) {
    return tamsork_db::serialize_session_context(tamsork_db::update_context_retro(
        c, ctx.args.string("contextId"), ctx.args.string("retro")));
  });
}

}  // namespace

std::vector<CommandRow> context_command_rows() {
  // The trailing true marks an argument that may be left out; the bodies read those with
  // opt_string or opt_boolean, and the rest with string.
  const std::vector<ArgSpec> new_context{{"projectId", kString},
                                         {"name", kString},
                                         {"description", kString, true},
                                         {"kind", kString, true}};
  const std::vector<ArgSpec> context_change{{"contextId", kString},
                                            {"name", kString, true},
                                            {"description", kString, true},
                                            {"clearDescription", kBool, true},
                                            {"kind", kString, true}};
  const std::vector<ArgSpec> contexts_of{{"projectId", kString}, {"status", kString, true}};
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(db_row("db_get_project_contexts", contexts_of, get_project_contexts));
  rows.push_back(db_row("db_get_project_context_names", {{"projectId", kString}}, get_project_context_names));
  rows.push_back(db_row("db_create_context", new_context, create_context));
  rows.push_back(db_row("db_update_context", context_change, update_context));
  rows.push_back(db_row("db_update_context_retro", {{"contextId", kString}, {"retro", kString}}, update_context_retro));
  // clang-format on
  return rows;
}

}  // namespace tamsork::commands
