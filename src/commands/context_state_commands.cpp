/*
 * Supplies the commands that change a context's status, tab, deletion and view state, and those
 * that read and save a project's view. The bodies are named functions, and the table at the end
 * binds each to its command name and arguments through db_row, which declares the db state that
 * the bodies need. Changes to a single context reply with the context the operation returned,
 * while deletion, the welcome mark, tab order and saving the project's view reply null.
 */
#include "commands/context_state_commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "commands/command_rows.hpp"
#include "tamsork_db/context_state_operations.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;

// Shared by the bodies that reply with a context, so that the page gets the same JSON form from
// each of them.
Json context_json(const tamsork_db::SessionContext& context) {
  return tamsork_db::serialize_session_context(context);
}

// Status and Welcome flag -----------------------------------------------------------------------

Json set_context_next(CommandContext& ctx) {
  return db_operation(ctx, "set context next state", [&](Connection& c) {
    return context_json(
        tamsork_db::set_context_next(c, ctx.args.string("contextId"), ctx.args.boolean("next")));
  });
}

// The flag is the wanted state and not a toggle, so the same body serves archiving and restoring;
// both report a failure with the same action text.
Json set_context_archived(CommandContext& ctx) {
  return db_operation(ctx, "set context archived state", [&](Connection& c) {
    return context_json(tamsork_db::set_context_archived(c, ctx.args.string("contextId"),
                                                         ctx.args.boolean("archived")));
  });
}

// retro is handed on whatever the value of completed, so a retro sent with completed = false still
// reaches the operation; this body does not tie the two together.
Json set_context_completed(CommandContext& ctx) {
  return db_operation(ctx, "set context completed state", [&](Connection& c) {
    return context_json(tamsork_db::set_context_completed(c, ctx.args.string("contextId"),
                                                          ctx.args.boolean("completed"),
                                                          ctx.args.opt_string("retro")));
  });
}

// Takes no flag: there is no argument here for removing the mark, and the reply does not carry the
// context.
Json mark_context_as_welcome(CommandContext& ctx) {
  db_operation(ctx, "mark context as welcome", [&](Connection& c) {
    tamsork_db::mark_context_as_welcome(c, ctx.args.string("contextId"));
  });
  return nullptr;
}

// Tabs and deletion -----------------------------------------------------------------------------

Json set_context_tab_visible(CommandContext& ctx) {
  return db_operation(ctx, "set context tab visibility", [&](Connection& c) {
    return context_json(tamsork_db::set_context_tab_visible(c, ctx.args.string("contextId"),
                                                            ctx.args.boolean("visible")));
  });
}

Json reorder_active_context_tabs(CommandContext& ctx) {
  // An empty status is kept, so that it is refused rather than defaulted.
  const std::string status = ctx.args.opt_string("status").value_or("active");
  // The status is part of the error text. Without one, a failure reads "Failed to reorder active
  // context tabs: …"; with "next" it names next instead. The joined string is a temporary, but it
  // lives until the call ends, which is long enough for the string_view parameter.
  db_operation(ctx, "reorder " + status + " context tabs", [&](Connection& c) {
    tamsork_db::reorder_context_tabs(c, ctx.args.string("projectId"),
                                     ctx.args.strings("orderedContextIds"), status);
  });
  return nullptr;
}

Json delete_context(CommandContext& ctx) {
  db_operation(ctx, "delete context",
               [&](Connection& c) { tamsork_db::delete_context(c, ctx.args.string("contextId")); });
  return nullptr;
}

// View state ------------------------------------------------------------------------------------

Json update_context_view_state(CommandContext& ctx) {
  // Leaving out a value and clearing it are separate requests: an absent view arrives as an empty
  // optional, while clearView says outright that it is to be cleared. Omitted flags count as
  // false, so a call that sends only contextId asks for no clearing. What happens when a value and
  // its flag come together is left to the operation.
  return db_operation(ctx, "update context view state", [&](Connection& c) {
    return context_json(tamsork_db::update_context_view_state(
        c, ctx.args.string("contextId"), ctx.args.opt_string("view"),
        ctx.args.opt_string("lastOpenDocPath"), ctx.args.opt_boolean("clearView").value_or(false),
        ctx.args.opt_boolean("clearLastOpenDocPath").value_or(false)));
  });
}

Json get_project_context_view(CommandContext& ctx) {
  std::optional<std::string> view =
      db_read(ctx, "read the notebook's view", [&](Connection& c) {
        return tamsork_db::get_project_context_view(c, ctx.args.string("projectId"));
      });
  // No stored view is a normal outcome and not an error, so the page gets null and must expect
  // either null or a string.
  if (!view) return nullptr;
  return *view;
}

// view is optional, and its absence is passed on as an empty optional, not rejected here; the
// operation therefore has to accept a project id with no view.
Json set_project_context_view(CommandContext& ctx) {
  db_operation(ctx, "save the notebook's view", [&](Connection& c) {
    tamsork_db::set_project_context_view(c, ctx.args.string("projectId"),
                                         ctx.args.opt_string("view"));
  });
  return nullptr;
}

}  // namespace

std::vector<CommandRow> context_state_command_rows() {
  // The longer argument lists are named first so that the rows below fit on one line. A trailing
  // true marks an argument that may be absent and must be read with an opt_ accessor.
  const std::vector<ArgSpec> completion{
      {"contextId", kString}, {"completed", kBool}, {"retro", kString, true}};
  // status is optional to match the "active" default in reorder_active_context_tabs; making it
  // required would leave that default without effect.
  const std::vector<ArgSpec> tab_order{
      {"projectId", kString}, {"orderedContextIds", kStrings}, {"status", kString, true}};
  const std::vector<ArgSpec> view_state_change{{"contextId", kString},
                                               {"view", kString, true},
                                               {"lastOpenDocPath", kString, true},
                                               {"clearView", kBool, true},
                                               {"clearLastOpenDocPath", kBool, true}};
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(db_row("db_set_context_next", {{"contextId", kString}, {"next", kBool}}, set_context_next));
  rows.push_back(db_row("db_set_context_archived", {{"contextId", kString}, {"archived", kBool}}, set_context_archived));
  rows.push_back(db_row("db_set_context_completed", completion, set_context_completed));
  rows.push_back(db_row("db_mark_context_as_welcome", {{"contextId", kString}}, mark_context_as_welcome));
  rows.push_back(db_row("db_set_context_tab_visible", {{"contextId", kString}, {"visible", kBool}}, set_context_tab_visible));
  // The command name says active, yet the status argument selects which tabs are ordered.
  rows.push_back(db_row("db_reorder_active_context_tabs", tab_order, reorder_active_context_tabs));
  rows.push_back(db_row("db_delete_context", {{"contextId", kString}}, delete_context));
  rows.push_back(db_row("db_update_context_view_state", view_state_change, update_context_view_state));
  // The two project rows take projectId where the others name a context, apart from the tab order,
  // which also belongs to a project.
  rows.push_back(db_row("db_get_project_context_view", {{"projectId", kString}}, get_project_context_view));
  rows.push_back(db_row("db_set_project_context_view", {{"projectId", kString}, {"view", kString, true}}, set_project_context_view));
  // clang-format on
  return rows;
}

}  // namespace tamsork::commands
