/*
 * Builds the dispatcher rows through which callers read and change a notebook's notes and note
 * lists in the database. A row pairs a command name with its argument specs, the db state it needs
 * and a body that runs when the command is called. The body takes its arguments from ctx.args,
 * calls one tamsork_db function inside db_operation, which supplies the Connection, and replies
 * with the resulting record or array as JSON, or with null where the operation yields nothing. The
 * rows keep no data between calls, so whatever lasts is in the database.
 */
#include "commands/general_note_commands.hpp"

#include <string_view>

#include "commands/command_rows.hpp"
#include "commands/flat_order_items.hpp"
#include "tamsork_db/project_notes_operations.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;

// Used both in the argument spec of the flat-order command and by the check below, so the two
// agree on the record's name.
constexpr std::string_view kFlatOrderItem = "ProjectNotesFlatOrderItem";

// Keeps the order of the vector, and starts from an explicit array so that a notebook without
// notes gives [] rather than null.
Json notes_json(const std::vector<tamsork_db::ProjectNote>& notes) {
  Json array = Json::array();
  for (const auto& note : notes) array.push_back(tamsork_db::serialize_project_note(note));
  return array;
}

// The same for lists: an empty vector gives [], and the order is the one the database function
// returned.
Json lists_json(const std::vector<tamsork_db::ProjectNoteList>& lists) {
  Json array = Json::array();
  for (const auto& list : lists) array.push_back(tamsork_db::serialize_project_note_list(list));
  return array;
}


// Fixes the record name so that the shared element check fits the one-argument function an ArgSpec
// takes. Its result is passed on untouched, so the wording of a rejection is decided in
// check_flat_order_element.
std::optional<std::string> check_flat_order_item(const Json& value) {
  return check_flat_order_element(value, kFlatOrderItem);
}

}  // namespace

// The bodies capture nothing and take all they need from ctx at call time, so the returned rows
// stay usable after this function's locals are gone. A body added here must not capture those
// locals by reference.
std::vector<CommandRow> general_note_command_rows() {
  std::vector<CommandRow> rows;
  // Copied into each row that names it, so the rows do not depend on this vector once they are
  // built.
  const std::vector<StateName> db{StateName::db};

  // Notes.
  rows.push_back({"db_get_project_notes",
                  Route::task,
                  {{"projectId", kString}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    // The records become JSON inside the operation, and db_operation hands that
                    // JSON back as the command's reply.
                    return db_operation(ctx, "get general notes", [&](Connection& c) {
                      return notes_json(
                          tamsork_db::list_project_notes(c, ctx.args.string("projectId")));
                    });
                  }});
  // An ArgSpec that ends in true is optional and is read with opt_string; the others are read with
  // string. Spec and accessor have to change together, because the body relies on the spec for
  // which arguments are present.
  rows.push_back({"db_create_project_note",
                  Route::task,
                  {{"projectId", kString},
                   {"title", kString},
                   {"description", kString, true},
                   {"noteType", kString, true}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(ctx, "create general note", [&](Connection& c) {
                      return tamsork_db::serialize_project_note(tamsork_db::create_project_note(
                          c, ctx.args.string("projectId"), ctx.args.string("title"),
                          ctx.args.opt_string("description"), ctx.args.opt_string("noteType")));
                    });
                  }});
  // The title is required even when only the description or type changes. An omitted optional
  // argument is passed on as absent, so update_project_note decides what becomes of the stored
  // value.
  rows.push_back({"db_update_project_note",
                  Route::task,
                  {{"noteId", kString},
                   {"title", kString},
                   {"description", kString, true},
                   {"noteType", kString, true}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(ctx, "update general note", [&](Connection& c) {
                      return tamsork_db::serialize_project_note(tamsork_db::update_project_note(
                          c, ctx.args.string("noteId"), ctx.args.string("title"),
                          ctx.args.opt_string("description"), ctx.args.opt_string("noteType")));
                    });
                  }});
  // The operation returns nothing, so the body replies with null itself. The explicit Json return
  // type matters here: without it the lambda's type would be deduced from nullptr.
  rows.push_back({"db_delete_project_note",
                  Route::task,
                  {{"noteId", kString}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    db_operation(ctx, "delete general note", [&](Connection& c) {
                      tamsork_db::delete_project_note(c, ctx.args.string("noteId"));
                    });
                    return nullptr;
                  }});
  // The ids go to the database function in the order the caller sent them; this row neither sorts
  // them nor drops duplicates.
  rows.push_back({"db_reorder_project_notes",
                  Route::task,
                  {{"projectId", kString}, {"noteIdsInOrder", kStrings}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    db_operation(ctx, "reorder general notes", [&](Connection& c) {
                      tamsork_db::reorder_project_notes(c, ctx.args.string("projectId"),
                                                        ctx.args.strings("noteIdsInOrder"));
                    });
                    return nullptr;
                  }});
  // listId may be left out, and the call is then made without a target list. The reply is the note
  // as it stands after the move, so the caller need not fetch it again.
  rows.push_back({"db_move_project_note_to_list",
                  Route::task,
                  {{"noteId", kString}, {"listId", kString, true}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(ctx, "move general note to list", [&](Connection& c) {
                      return tamsork_db::serialize_project_note(
                          tamsork_db::move_project_note_to_list(c, ctx.args.string("noteId"),
                                                                ctx.args.opt_string("listId")));
                    });
                  }});

  // Note lists.
  rows.push_back({"db_list_project_note_lists",
                  Route::task,
                  {{"projectId", kString}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(ctx, "list general note lists", [&](Connection& c) {
                      return lists_json(
                          tamsork_db::list_project_note_lists(c, ctx.args.string("projectId")));
                    });
                  }});
  // parentListId is optional, so a list can be created without naming a parent; projectId and
  // title are required.
  rows.push_back({"db_create_project_note_list",
                  Route::task,
                  {{"projectId", kString}, {"title", kString}, {"parentListId", kString, true}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(ctx, "create general note list", [&](Connection& c) {
                      return tamsork_db::serialize_project_note_list(
                          tamsork_db::create_project_note_list(
                              c, ctx.args.string("projectId"), ctx.args.string("title"),
                              ctx.args.opt_string("parentListId")));
                    });
                  }});
  // parentListId is passed on at each update, present or not. A caller changing only the title
  // therefore still leaves the parent to update_project_note_list, which sees the argument as
  // absent.
  rows.push_back({"db_update_project_note_list",
                  Route::task,
                  {{"listId", kString}, {"title", kString}, {"parentListId", kString, true}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(ctx, "update general note list", [&](Connection& c) {
                      return tamsork_db::serialize_project_note_list(
                          tamsork_db::update_project_note_list(
                              c, ctx.args.string("listId"), ctx.args.string("title"),
                              ctx.args.opt_string("parentListId")));
                    });
                  }});
  rows.push_back({"db_delete_project_note_list",
                  Route::task,
                  {{"listId", kString}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    db_operation(ctx, "delete general note list", [&](Connection& c) {
                      tamsork_db::delete_project_note_list(c, ctx.args.string("listId"));
                    });
                    return nullptr;
                  }});
  // The name says toggle, but the caller sends the state it wants: isCollapsed true asks for a
  // collapsed list, false for an open one. The current state is not read here, so repeating a call
  // passes the same value again instead of flipping it.
  rows.push_back({"db_toggle_project_note_list_collapsed",
                  Route::task,
                  {{"listId", kString}, {"isCollapsed", {ArgKind::boolean}}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(
                        ctx, "toggle general note list collapsed", [&](Connection& c) {
                          return tamsork_db::serialize_project_note_list(
                              tamsork_db::set_project_note_list_collapsed(
                                  c, ctx.args.string("listId"), ctx.args.boolean("isCollapsed")));
                        });
                  }});
  // Orders lists only; an order that mixes notes and lists goes through the flat-order command
  // below.
  rows.push_back({"db_reorder_project_note_lists",
                  Route::task,
                  {{"projectId", kString}, {"listIdsInOrder", kStrings}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    db_operation(ctx, "reorder general note lists", [&](Connection& c) {
                      tamsork_db::reorder_project_note_lists(c, ctx.args.string("projectId"),
                                                             ctx.args.strings("listIdsInOrder"));
                    });
                    return nullptr;
                  }});
  rows.push_back(
      {"db_reorder_project_notes_and_lists",
       Route::task,
       {{"projectId", kString},
        {"flatOrder", {ArgKind::record_list, kFlatOrderItem, check_flat_order_item}}},
       db,
       {},
       [](CommandContext& ctx) -> Json {
         // Converted before db_operation is entered, so an exception from the conversion ends the
         // command with no database work begun. The lambda then borrows the finished items by
         // reference.
         const auto items =
             read_flat_order<tamsork_db::ProjectNotesFlatOrderItem>(ctx.args.json("flatOrder"));
         db_operation(ctx, "reorder general notes and lists", [&](Connection& c) {
           tamsork_db::reorder_project_notes_and_lists(c, ctx.args.string("projectId"), items);
         });
         return nullptr;
       }});
  return rows;
}

}  // namespace tamsork::commands
