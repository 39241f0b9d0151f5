/*
 * Builds the command rows for a context's notes and note lists, and for the flat order that mixes
 * the two. Each row pairs an argument list with a body that reads ctx.args, calls one tamsork_db
 * operation inside db_operation and turns the outcome into JSON. Bodies that return a note or a
 * list serialise it inside that callback, so a tamsork_db::Error raised there also becomes "Failed
 * to <action>: …"; deletions and reorderings reply null. The argument names in a row must match
 * the names its body reads.
 */
#include "commands/context_note_commands.hpp"

#include <string_view>

#include "commands/command_rows.hpp"
#include "commands/flat_order_items.hpp"
#include "tamsork_db/context_note_operations.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;

// Used twice for one argument, in its ArgSpec and in its element check, so that both speak of the
// element type by the same name.
constexpr std::string_view kFlatOrderItem = "FlatOrderItem";

// Starts from an explicit array, because a default Json is null: a context without notes replies
// [] and not null. The order of the vector is kept.
Json notes_json(const std::vector<tamsork_db::ContextNote>& notes) {
  Json array = Json::array();
  for (const auto& note : notes) array.push_back(tamsork_db::serialize_context_note(note));
  return array;
}

// One place for the JSON form of a list, shared by the create, update and collapse rows, so that
// their replies cannot drift apart.
Json list_json(const tamsork_db::ContextNoteList& list) {
  return tamsork_db::serialize_context_note_list(list);
}


// The ArgSpec of flatOrder takes a check of the value alone, so this adapter supplies the type
// name that check_flat_order_element also needs.
std::optional<std::string> check_flat_order_item(const Json& value) {
  return check_flat_order_element(value, kFlatOrderItem);
}

}  // namespace

// The rows are plain data until a Dispatcher is built from them. Its constructor throws
// std::logic_error when a name occurs twice in the whole table, so a new name here must differ
// from those of the other command groups too.
std::vector<CommandRow> context_note_command_rows() {
  std::vector<CommandRow> rows;
  // Shared by the rows below, which all run on the database. The Dispatcher checks the declared
  // states before it runs a body, and db_operation relies on this one being present. The empty
  // braces after it in each row are the services, of which none are needed.
  const std::vector<StateName> db{StateName::db};

  // Notes.
  rows.push_back({"db_get_context_notes",
                  Route::task,
                  {{"contextId", kString}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    // The notes are read and serialised in the same callback, so only finished
                    // JSON leaves it.
                    return db_operation(ctx, "get context notes", [&](Connection& c) {
                      return notes_json(
                          tamsork_db::get_context_notes(c, ctx.args.string("contextId")));
                    });
                  }});
  // The third field, true, marks an argument that may be left out; the body must read such a one
  // with opt_string, which carries its absence on to the operation.
  rows.push_back({"db_create_context_note",
                  Route::task,
                  {{"contextId", kString},
                   {"title", kString},
                   {"description", kString, true},
                   {"noteType", kString, true}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    // Nothing is defaulted here: without a description or noteType the operation
                    // gets an empty optional and decides what that means. The reply is the created
                    // note.
                    return db_operation(ctx, "create context note", [&](Connection& c) {
                      return tamsork_db::serialize_context_note(tamsork_db::create_context_note(
                          c, ctx.args.string("contextId"), ctx.args.string("title"),
                          ctx.args.opt_string("description"), ctx.args.opt_string("noteType")));
                    });
                  }});
  // The title is required even when only the description or the type changes, because the row has
  // no optional title.
  rows.push_back({"db_update_context_note",
                  Route::task,
                  {{"noteId", kString},
                   {"title", kString},
                   {"description", kString, true},
                   {"noteType", kString, true}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    // Absent optionals are handed on as they are, not filled in from the stored
                    // note, so the operation alone settles what an absent description or noteType
                    // does.
                    return db_operation(ctx, "update context note", [&](Connection& c) {
                      return tamsork_db::serialize_context_note(tamsork_db::update_context_note(
                          c, ctx.args.string("noteId"), ctx.args.string("title"),
                          ctx.args.opt_string("description"), ctx.args.opt_string("noteType")));
                    });
                  }});
  rows.push_back({"db_delete_context_note",
                  Route::task,
                  {{"noteId", kString}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    // The callback returns void, and so does db_operation; a failure leaves by
                    // exception, which means the line after it runs only on success.
                    db_operation(ctx, "delete context note", [&](Connection& c) {
                      tamsork_db::delete_context_note(c, ctx.args.string("noteId"));
                    });
                    // A command must still produce a value, and nullptr converts to JSON null.
                    return nullptr;
                  }});
  // The ids arrive as one list whose sequence is the wanted order, e.g. ["b", "a"] asks for b
  // before a.
  rows.push_back({"db_reorder_context_notes",
                  Route::task,
                  {{"contextId", kString}, {"noteIdsInOrder", kStrings}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    // No check for repeated, unknown or left-out ids is made here; the list goes
                    // to the operation exactly as the page sent it, together with the context it
                    // is meant for.
                    db_operation(ctx, "reorder context notes", [&](Connection& c) {
                      tamsork_db::reorder_context_notes(c, ctx.args.string("contextId"),
                                                        ctx.args.strings("noteIdsInOrder"));
                    });
                    return nullptr;
                  }});
  // listId may be left out, and the operation then gets an empty optional in place of a target
  // list.
  rows.push_back({"db_move_context_note_to_list",
                  Route::task,
                  {{"noteId", kString}, {"listId", kString, true}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(ctx, "move context note to list", [&](Connection& c) {
                      return tamsork_db::serialize_context_note(
                          tamsork_db::move_context_note_to_list(c, ctx.args.string("noteId"),
                                                                ctx.args.opt_string("listId")));
                    });
                  }});

  // Note lists.
  rows.push_back({"db_create_context_note_list",
                  Route::task,
                  {{"contextId", kString}, {"title", kString}, {"parentListId", kString, true}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    // parentListId is optional, so a list can be requested without naming a
                    // parent.
                    return db_operation(ctx, "create context note list", [&](Connection& c) {
                      return list_json(tamsork_db::create_context_note_list(
                          c, ctx.args.string("contextId"), ctx.args.string("title"),
                          ctx.args.opt_string("parentListId")));
                    });
                  }});
  rows.push_back({"db_update_context_note_list",
                  Route::task,
                  {{"listId", kString}, {"title", kString}, {"parentListId", kString, true}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    // The title and the parent travel together in one call, so a page that only
                    // renames a list still passes through the parentListId handling of the
                    // operation.
                    return db_operation(ctx, "update context note list", [&](Connection& c) {
                      return list_json(tamsork_db::update_context_note_list(
                          c, ctx.args.string("listId"), ctx.args.string("title"),
                          ctx.args.opt_string("parentListId")));
                    });
                  }});
  // Despite the name, the page sends the wanted state: isCollapsed is handed to the operation, and
  // nothing is flipped in this body.
  rows.push_back({"db_toggle_context_note_list_collapsed",
                  Route::task,
                  {{"listId", kString}, {"isCollapsed", {ArgKind::boolean}}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    return db_operation(
                        ctx, "toggle context note list collapsed", [&](Connection& c) {
                          return list_json(tamsork_db::toggle_context_note_list_collapsed(
                              c, ctx.args.string("listId"), ctx.args.boolean("isCollapsed")));
                        });
                  }});
  rows.push_back({"db_reorder_context_note_lists",
                  Route::task,
                  {{"contextId", kString}, {"listIdsInOrder", kStrings}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    // Orders lists only, by list ids; an order that mixes notes and lists goes
                    // through the flatOrder row at the end of the table.
                    db_operation(ctx, "reorder context note lists", [&](Connection& c) {
                      tamsork_db::reorder_context_note_lists(c, ctx.args.string("contextId"),
                                                             ctx.args.strings("listIdsInOrder"));
                    });
                    return nullptr;
                  }});
  rows.push_back({"db_delete_context_note_list",
                  Route::task,
                  {{"listId", kString}},
                  db,
                  {},
                  [](CommandContext& ctx) -> Json {
                    db_operation(ctx, "delete context note list", [&](Connection& c) {
                      tamsork_db::delete_context_note_list(c, ctx.args.string("listId"));
                    });
                    return nullptr;
                  }});
  // The argument is a list of records, so besides its kind it carries the element's type name and
  // the check for one element.
  rows.push_back(
      {"db_reorder_context_notes_and_lists",
       Route::task,
       {{"contextId", kString},
        {"flatOrder", {ArgKind::record_list, kFlatOrderItem, check_flat_order_item}}},
       db,
       {},
       [](CommandContext& ctx) -> Json {
         // Converted before db_operation, so the shared connection is not held during the
         // conversion. An exception from here does not get the "Failed to reorder …" prefix, which
         // db_operation adds only to errors raised inside its callback.
         const auto items = read_flat_order<tamsork_db::FlatOrderItem>(ctx.args.json("flatOrder"));
         db_operation(ctx, "reorder context notes and lists", [&](Connection& c) {
           tamsork_db::reorder_context_notes_and_lists(c, ctx.args.string("contextId"), items);
         });
         return nullptr;
       }});
  return rows;
}

}  // namespace tamsork::commands
