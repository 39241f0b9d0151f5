/*
 * Builds the command rows for notes and tasks that are kept in lists, and for moving them. A
 * family is a struct of compile-time constants: operations, argument names and JSON overloads.
 * Bodies templated on that struct read the arguments, call the operation through db_reply and get
 * JSON back. add_family_rows pairs the bodies with names, error texts and argument specs, leaving
 * out what a family lacks, and list_family_command_rows joins these rows with those for moves and
 * counts. Rows hold views of their texts, so the texts pass through kept first.
 */
#include "commands/list_family_commands.hpp"

#include <array>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/command_rows.hpp"
#include "commands/flat_order_items.hpp"
#include "tamsork_db/context_note_operations.hpp"
#include "tamsork_db/entity_json.hpp"
#include "tamsork_db/list_family.hpp"
#include "tamsork_db/move_scope.hpp"
#include "tamsork_db/note_move_operations.hpp"
#include "tamsork_db/project_notes_operations.hpp"
#include "tamsork_db/project_task_operations.hpp"
#include "tamsork_db/session_context_task_operations.hpp"
#include "tamsork_db/task_move_operations.hpp"

namespace tamsork::commands {
namespace {

namespace db = tamsork_db;
using db::Connection;

// The families. Each names its database operations, its JSON and the parts of its commands
// that are its own: the extra optional text arguments of create and update (after title and
// description), the verb of its listing, and which commands it offers at all (an operation of
// nullptr is a command the family does not have).

struct ContextNotes {
  // The scope and items of this record choose the argument keys and the words in the command
  // names. They are read in constant expressions, so the record has to be usable at compile time.
  static constexpr const db::ListFamily& family = db::kContextNotes;
  // The verb of the listing row: "get" makes db_get_context_notes, where ContextTasks with "list"
  // makes db_list_context_tasks.
  static constexpr std::string_view listing_verb = "get";
  // A name listed here is declared as an optional argument in the row and also read by the body,
  // after the description. Adding one therefore needs a matching trailing parameter in the
  // operation.
  static constexpr std::array<std::string_view, 1> create_extras{"noteType"};
  static constexpr std::array<std::string_view, 1> update_extras{"noteType"};
  // This name goes to the element check and FlatItem to the reader, so the two have to describe
  // the same kind of element.
  static constexpr std::string_view flat_record = "FlatOrderItem";
  using FlatItem = db::FlatOrderItem;
  static constexpr auto list_items = &db::get_context_notes;
  // With nullptr, add_family_rows drops the row at compile time and list_lists is never
  // instantiated for this family, where it would fail to compile.
  static constexpr auto list_lists = nullptr;
  static constexpr auto create = &db::create_context_note;
  static constexpr auto update = &db::update_context_note;
  static constexpr auto set_status = nullptr;
  static constexpr auto remove = &db::delete_context_note;
  static constexpr auto reorder = &db::reorder_context_notes;
  static constexpr auto move_to_list = &db::move_context_note_to_list;
  static constexpr auto create_list = &db::create_context_note_list;
  static constexpr auto update_list = &db::update_context_note_list;
  static constexpr auto toggle_list = &db::toggle_context_note_list_collapsed;
  static constexpr auto reorder_lists = &db::reorder_context_note_lists;
  static constexpr auto remove_list = &db::delete_context_note_list;
  static constexpr auto reorder_flat = &db::reorder_context_notes_and_lists;
  // db_reply picks between these overloads by the type an operation returns, so an operation that
  // returns another kind of record needs an overload of its own.
  static Json json(const db::ContextNote& note) { return db::serialize_context_note(note); }
  static Json json(const db::ContextNoteList& list) {
    return db::serialize_context_note_list(list);
  }
};

// Notes that belong to the notebook rather than to one context, so the owner key is projectId.
// Unlike ContextNotes, this family has a command for listing its lists.
struct GeneralNotes {
  static constexpr const db::ListFamily& family = db::kGeneralNotes;
  static constexpr std::string_view listing_verb = "get";
  static constexpr std::array<std::string_view, 1> create_extras{"noteType"};
  static constexpr std::array<std::string_view, 1> update_extras{"noteType"};
  static constexpr std::string_view flat_record = "ProjectNotesFlatOrderItem";
  using FlatItem = db::ProjectNotesFlatOrderItem;
  static constexpr auto list_items = &db::list_project_notes;
  static constexpr auto list_lists = &db::list_project_note_lists;
  static constexpr auto create = &db::create_project_note;
  static constexpr auto update = &db::update_project_note;
  static constexpr auto set_status = nullptr;
  static constexpr auto remove = &db::delete_project_note;
  static constexpr auto reorder = &db::reorder_project_notes;
  static constexpr auto move_to_list = &db::move_project_note_to_list;
  static constexpr auto create_list = &db::create_project_note_list;
  static constexpr auto update_list = &db::update_project_note_list;
  static constexpr auto toggle_list = &db::set_project_note_list_collapsed;
  static constexpr auto reorder_lists = &db::reorder_project_note_lists;
  static constexpr auto remove_list = &db::delete_project_note_list;
  static constexpr auto reorder_flat = &db::reorder_project_notes_and_lists;
  static Json json(const db::ProjectNote& note) { return db::serialize_project_note(note); }
  static Json json(const db::ProjectNoteList& list) {
    return db::serialize_project_note_list(list);
  }
};

// Tasks within one context. This family has a status command but no combined ordering of tasks and
// lists.
struct ContextTasks {
  static constexpr const db::ListFamily& family = db::kContextTasks;
  static constexpr std::string_view listing_verb = "list";
  // The order counts: create_item passes these in array order after the description. Both go as
  // optional strings, so swapping them would still compile but put the status where the list
  // belongs.
  static constexpr std::array<std::string_view, 2> create_extras{"status", "listId"};
  // With an empty array std::apply calls the lambda without extras, and the update call ends at
  // the description.
  static constexpr std::array<std::string_view, 0> update_extras{};
  static constexpr std::string_view flat_record = "";
  using FlatItem = void;
  static constexpr auto list_items = &db::list_context_tasks;
  static constexpr auto list_lists = &db::list_context_task_lists;
  static constexpr auto create = &db::create_context_task;
  static constexpr auto update = &db::update_context_task;
  static constexpr auto set_status = &db::set_context_task_status;
  static constexpr auto remove = &db::delete_context_task;
  static constexpr auto reorder = &db::reorder_context_tasks;
  static constexpr auto move_to_list = &db::move_context_task_to_list;
  static constexpr auto create_list = &db::create_context_task_list;
  static constexpr auto update_list = &db::update_context_task_list;
  static constexpr auto toggle_list = &db::toggle_context_task_list_collapsed;
  static constexpr auto reorder_lists = &db::reorder_context_task_lists;
  static constexpr auto remove_list = &db::delete_context_task_list;
  // This nullptr and the void FlatItem go together: the row is dropped, so read_flat_order<void>
  // is never instantiated. Setting an operation here needs a real item type and record name as
  // well.
  static constexpr auto reorder_flat = nullptr;
  static Json json(const db::ContextTask& task) { return db::serialize_context_task(task); }
  // Lists of tasks share the serializer of note lists, so a change to its fields shows in the
  // replies of both context families.
  static Json json(const db::ContextTaskList& list) {
    return db::serialize_context_note_list(list);
  }
};

// The one family here with no operation left at nullptr, so it gets a row from every add call in
// add_family_rows.
struct GeneralTasks {
  static constexpr const db::ListFamily& family = db::kGeneralTasks;
  static constexpr std::string_view listing_verb = "get";
  // A status cannot be given on creation here, unlike for context tasks; set_item_status is the
  // command that takes one.
  static constexpr std::array<std::string_view, 1> create_extras{"listId"};
  static constexpr std::array<std::string_view, 0> update_extras{};
  static constexpr std::string_view flat_record = "ProjectTasksFlatOrderItem";
  using FlatItem = db::ProjectTasksFlatOrderItem;
  // The listing's clock argument keeps its default.
  static constexpr auto list_items = [](Connection& c, std::string_view project_id) {
    // A function pointer does not carry default arguments, so a pointer to this operation would
    // demand the clock as well. The lambda makes the two-argument call that list_items expects.
    return db::list_project_tasks(c, project_id);
  };
  static constexpr auto list_lists = &db::list_project_task_lists;
  static constexpr auto create = &db::create_project_task;
  static constexpr auto update = &db::update_project_task;
  static constexpr auto set_status = &db::set_project_task_status;
  static constexpr auto remove = &db::delete_project_task;
  static constexpr auto reorder = &db::reorder_project_tasks;
  static constexpr auto move_to_list = &db::move_project_task_to_list;
  static constexpr auto create_list = &db::create_project_task_list;
  static constexpr auto update_list = &db::update_project_task_list;
  static constexpr auto toggle_list = &db::set_project_task_list_collapsed;
  static constexpr auto reorder_lists = &db::reorder_project_task_lists;
  static constexpr auto remove_list = &db::delete_project_task_list;
  static constexpr auto reorder_flat = &db::reorder_project_tasks_and_lists;
  static Json json(const db::ProjectTask& task) { return db::entities::serialize_entity(task); }
  static Json json(const db::ProjectTaskList& list) { return db::entities::serialize_entity(list); }
};

// Whether the family offers the command of this operation.
template <auto Operation>
constexpr bool has = !std::is_null_pointer_v<decltype(Operation)>;

// The argument keys a family's commands share.
template <typename F>
constexpr std::string_view owner_key =
    F::family.scope == db::MoveScope::context ? "contextId" : "projectId";
template <typename F>
constexpr std::string_view item_key = F::family.items == db::ListItems::notes ? "noteId" : "taskId";
// These keys feed both the argument specs in add_family_rows and the reads in the bodies, which
// keeps the two in step.
template <typename F>
constexpr std::string_view ids_key =
    F::family.items == db::ListItems::notes ? "noteIdsInOrder" : "taskIdsInOrder";

// Matches std::vector alone. An operation returning another container would be handed to F::json
// as one record instead of being turned into an array.
template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};

// Runs the operation through the database adapter with the command's error prefix; the reply
// is null for an operation without a result, else the family's JSON of the item, the list or
// each of an array of them.
template <typename F, typename Operation>
Json db_reply(CommandContext& ctx, std::string_view action, Operation&& operation) {
  // Json is spelled out as the return type so that the void case, which returns nullptr, still
  // yields a Json like the others. Serializing happens inside the callback, so an exception thrown
  // by it also passes through db_operation.
  return db_operation(ctx, action, [&](Connection& c) -> Json {
    using Result = std::decay_t<decltype(operation(c))>;
    // The result type comes from an unevaluated call, so the operation still runs just once. The
    // choice is made at compile time, which keeps F::json from being required for void operations.
    if constexpr (std::is_void_v<Result>) {
      operation(c);
      return nullptr;
    } else if constexpr (is_vector<Result>::value) {
      // No records give an empty array, not null.
      Json array = Json::array();
      for (const auto& record : operation(c)) array.push_back(F::json(record));
      return array;
    } else {
      return F::json(operation(c));
    }
  });
}

// The bodies, one per kind of command, each for any family that offers it.

// A listing reads its rows and their list memberships in one committed state.
template <typename F>
Json list_items(CommandContext& ctx, std::string_view action) {
  // The family's listing may be a function pointer or, for GeneralTasks, a lambda; the call looks
  // the same for both.
  auto read = [&](Connection& c) { return F::list_items(c, ctx.args.string(owner_key<F>)); };
  return db_reply<F>(ctx, action, in_one_state(read));
}

// Instantiated just for families whose list_lists is not nullptr, since the row is added under if
// constexpr.
template <typename F>
Json list_lists(CommandContext& ctx, std::string_view action) {
  auto read = [&](Connection& c) { return F::list_lists(c, ctx.args.string(owner_key<F>)); };
  return db_reply<F>(ctx, action, in_one_state(read));
}

// std::apply spreads the array of extra names into a pack, and each name becomes one optional
// argument. For ContextTasks the call ends in description, status, listId; for GeneralTasks in
// description, listId.
template <typename F>
Json create_item(CommandContext& ctx, std::string_view action) {
  return db_reply<F>(ctx, action, [&](Connection& c) {
    return std::apply(
        [&](auto... extra) {
          return F::create(c, ctx.args.string(owner_key<F>), ctx.args.string("title"),
                           ctx.args.opt_string("description"), ctx.args.opt_string(extra)...);
        },
        F::create_extras);
  });
}

// Works like create_item, but addresses the record by its own id, so the owner is not part of the
// call. Title is required even when only the description changes.
template <typename F>
Json update_item(CommandContext& ctx, std::string_view action) {
  return db_reply<F>(ctx, action, [&](Connection& c) {
    return std::apply(
        [&](auto... extra) {
          return F::update(c, ctx.args.string(item_key<F>), ctx.args.string("title"),
                           ctx.args.opt_string("description"), ctx.args.opt_string(extra)...);
        },
        F::update_extras);
  });
}

// The status goes on as plain text; its spec has no list of allowed values, so checking it is not
// done at this level.
template <typename F>
Json set_item_status(CommandContext& ctx, std::string_view action) {
  return db_reply<F>(ctx, action, [&](Connection& c) {
    return F::set_status(c, ctx.args.string(item_key<F>), ctx.args.string("status"));
  });
}

// The lambda returns nothing, so db_reply takes its void branch and the command answers null.
template <typename F>
Json delete_item(CommandContext& ctx, std::string_view action) {
  return db_reply<F>(ctx, action,
                     [&](Connection& c) { F::remove(c, ctx.args.string(item_key<F>)); });
}

// The ids are read before the database call and captured by reference, which holds because
// db_reply finishes before they go out of scope. The shape of the reply follows the return type of
// the family's operation.
template <typename F>
Json reorder_items(CommandContext& ctx, std::string_view action) {
  const auto ids = ctx.args.strings(ids_key<F>);
  return db_reply<F>(ctx, action, [&](Connection& c) {
    return F::reorder(c, ctx.args.string(owner_key<F>), ids);
  });
}

// An absent listId is passed on as absent, not as an empty text, so the operation can tell the two
// apart.
template <typename F>
Json move_item_to_list(CommandContext& ctx, std::string_view action) {
  return db_reply<F>(ctx, action, [&](Connection& c) {
    return F::move_to_list(c, ctx.args.string(item_key<F>), ctx.args.opt_string("listId"));
  });
}

template <typename F>
Json create_list(CommandContext& ctx, std::string_view action) {
  return db_reply<F>(ctx, action, [&](Connection& c) {
    return F::create_list(c, ctx.args.string(owner_key<F>), ctx.args.string("title"),
                          ctx.args.opt_string("parentListId"));
  });
}

// The parent is passed on with every update, also when it is absent, so a rename that should keep
// the parent has to be sent with the operation's treatment of an absent parent in mind.
template <typename F>
Json update_list(CommandContext& ctx, std::string_view action) {
  return db_reply<F>(ctx, action, [&](Connection& c) {
    return F::update_list(c, ctx.args.string("listId"), ctx.args.string("title"),
                          ctx.args.opt_string("parentListId"));
  });
}

// The caller sends the state it wants in isCollapsed; despite the verb, nothing here reads the
// present state to flip it.
template <typename F>
Json toggle_list(CommandContext& ctx, std::string_view action) {
  return db_reply<F>(ctx, action, [&](Connection& c) {
    return F::toggle_list(c, ctx.args.string("listId"), ctx.args.boolean("isCollapsed"));
  });
}

// The order covers the lists of one owner, given by contextId or projectId depending on the
// family.
template <typename F>
Json reorder_lists(CommandContext& ctx, std::string_view action) {
  const auto ids = ctx.args.strings("listIdsInOrder");
  return db_reply<F>(ctx, action, [&](Connection& c) {
    return F::reorder_lists(c, ctx.args.string(owner_key<F>), ids);
  });
}

template <typename F>
Json delete_list(CommandContext& ctx, std::string_view action) {
  return db_reply<F>(ctx, action,
                     [&](Connection& c) { F::remove_list(c, ctx.args.string("listId")); });
}

// The elements are converted to the family's own FlatItem before the database is involved. The
// lambda has no return, so the reply is null.
template <typename F>
Json reorder_flat(CommandContext& ctx, std::string_view action) {
  const auto items = read_flat_order<typename F::FlatItem>(ctx.args.json("flatOrder"));
  return db_reply<F>(ctx, action, [&](Connection& c) {
    F::reorder_flat(c, ctx.args.string(owner_key<F>), items);
  });
}

// Binds the family's record name, giving a plain function of one value that the flatOrder spec can
// hold as its element check.
template <typename F>
std::optional<std::string> check_flat_item(const Json& value) {
  return check_flat_order_element(value, F::flat_record);
}

// The moves of notes and of tasks, between lists, contexts and the notebook's general scope.

struct NoteMoves {
  static constexpr std::string_view item = "note";
  static constexpr std::string_view ids_key = "noteIds";
  static constexpr auto move_items = &db::move_notes;
  static constexpr auto move_list = &db::move_note_list;
  static Json json(const db::NoteListMoveResult& result) {
    return db::serialize_note_list_move_result(result);
  }
};

// The counterpart of NoteMoves. Like it, this is not a family, but it has the json overload that
// db_reply needs for the result of a list move.
struct TaskMoves {
  static constexpr std::string_view item = "task";
  static constexpr std::string_view ids_key = "taskIds";
  static constexpr auto move_items = &db::move_tasks;
  static constexpr auto move_list = &db::move_task_list;
  static Json json(const db::TaskListMoveResult& result) {
    return db::serialize_task_list_move_result(result);
  }
};

// The scope under `key`. The dispatcher has checked the value before the body runs, so anything
// else is a defect.
db::MoveScope scope_arg(const Arguments& args, std::string_view key) {
  auto scope = db::move_scope_from_json(args.json(key));
  // The key is part of the message: a bad sourceScope gives "unchecked scope argument
  // sourceScope".
  if (!scope) throw std::logic_error("unchecked scope argument " + std::string(key));
  return *scope;
}

// Calls db_operation directly because the result is a bare count, for which M has no json
// overload. The ids and both scopes are read first, so a logic_error from scope_arg does not pass
// through the adapter.
template <typename M>
Json move_items(CommandContext& ctx, std::string_view action) {
  const auto ids = ctx.args.strings(M::ids_key);
  const db::MoveScope source = scope_arg(ctx.args, "sourceScope");
  const db::MoveScope target = scope_arg(ctx.args, "targetScope");
  const std::uint64_t moved = db_operation(ctx, action, [&](Connection& c) {
    return M::move_items(c, ids, source, target, ctx.args.opt_string("targetContextId"),
                         ctx.args.opt_string("targetProjectId"),
                         ctx.args.opt_string("targetListId"));
  });
  // The count is wrapped in an object: three moved items reply with a movedCount of 3.
  Json reply = Json::object();
  db::json_field_u64(reply, "movedCount", moved);
  return reply;
}

// Moves one list, so the result is a record and can go through db_reply with M in the place of a
// family. The target may name a parent list where move_items names a list.
template <typename M>
Json move_list(CommandContext& ctx, std::string_view action) {
  const db::MoveScope source = scope_arg(ctx.args, "sourceScope");
  const db::MoveScope target = scope_arg(ctx.args, "targetScope");
  return db_reply<M>(ctx, action, [&](Connection& c) {
    return M::move_list(
        c, ctx.args.string("listId"), source, target, ctx.args.opt_string("targetContextId"),
        ctx.args.opt_string("targetProjectId"), ctx.args.opt_string("targetParentListId"));
  });
}

// Counts have their own record type outside the families, so the array is built here by hand. A
// project without counts yields an empty array.
Json count_context_tasks(CommandContext& ctx, std::string_view action) {
  return db_read(ctx, action, [&](Connection& c) {
    Json array = Json::array();
    for (const auto& count : db::get_project_task_counts(c, ctx.args.string("projectId"))) {
      array.push_back(db::serialize_context_task_count(count));
    }
    return array;
  });
}

// Command names and error prefixes are made once and kept for the life of the process: rows
// refer to them.
std::string_view kept(std::string text) {
  // Guards the set, as concurrent calls would otherwise insert into it at the same time.
  static std::mutex mutex;
  // A set keeps each string in its own node, so later inserts do not move it and the views handed
  // out stay valid. A vector could relocate its strings when it grows. Nothing may be erased from
  // here.
  static std::set<std::string, std::less<>> texts;
  const std::lock_guard lock(mutex);
  // For a text already present, insert leaves the set alone and first points at the stored copy,
  // so building the rows twice does not store the texts twice.
  return *texts.insert(std::move(text)).first;
}

using Body = Json (*)(CommandContext&, std::string_view action);

// A database row whose failures read "Failed to <action>: …".
CommandRow row(std::string name, std::string action, std::vector<ArgSpec> args, Body body) {
  // The lambda below holds this as a view and runs long after this function has returned, so the
  // text has to be kept; a view of the action parameter would dangle.
  const std::string_view action_text = kept(std::move(action));
  return db_row(kept(std::move(name)), std::move(args),
                [body, action_text](CommandContext& ctx) { return body(ctx, action_text); });
}

// The rows of one family, each "db_<verb>_<scope>_<item><suffix>" failing with "Failed to <verb>
// <scope word> <item><suffix, underscores as blanks>: …"; the notebook's scope is "project" in
// names and "general" in the texts.
template <typename F>
void add_family_rows(std::vector<CommandRow>& rows) {
  const bool context = F::family.scope == db::MoveScope::context;
  const std::string item = F::family.items == db::ListItems::notes ? "note" : "task";
  // For general notes, the verb "toggle" with the suffix "_list_collapsed" gives the name
  // db_toggle_project_note_list_collapsed and the action "toggle general note list collapsed".
  const auto add = [&](std::string_view verb, std::string suffix, std::vector<ArgSpec> args,
                       Body body) {
    std::string name = "db_" + std::string(verb) + (context ? "_context_" : "_project_") + item;
    std::string action = std::string(verb) + (context ? " context " : " general ") + item;
    for (char c : suffix) action += c == '_' ? ' ' : c;
    rows.push_back(row(name + suffix, std::move(action), std::move(args), body));
  };
  const ArgSpec owner{owner_key<F>, kString};
  const ArgSpec id{item_key<F>, kString};
  const ArgSpec title{"title", kString};
  const ArgSpec description{"description", kString, true};
  // The same key needs two specs: commands on a list require listId, while moving an item into a
  // list leaves it optional.
  const ArgSpec list{"listId", kString};
  const ArgSpec into_list{"listId", kString, true};
  const ArgSpec parent{"parentListId", kString, true};
  const ArgSpec ids{ids_key<F>, kStrings};
  const ArgSpec list_ids{"listIdsInOrder", kStrings};
  const ArgSpec status{"status", kString};
  const ArgSpec collapsed{"isCollapsed", kBool};
  // Built for every family, but used just where reorder_flat exists.
  const ArgSpec flat{"flatOrder", {ArgKind::record_list, F::flat_record, check_flat_item<F>}};
  // The first three match the fixed arguments of create_item, and the loop adds the same extras
  // that the body reads. All extras are declared as optional strings, so one of another type would
  // not fit here.
  std::vector<ArgSpec> create_args{owner, title, description};
  for (std::string_view extra : F::create_extras) create_args.push_back({extra, kString, true});
  std::vector<ArgSpec> update_args{id, title, description};
  for (std::string_view extra : F::update_extras) update_args.push_back({extra, kString, true});

  add(F::listing_verb, "s", {owner}, list_items<F>);
  // A discarded branch in a template is not instantiated, so the body is never compiled against a
  // nullptr. A plain if would still compile the call and fail.
  if constexpr (has<F::list_lists>) add("list", "_lists", {owner}, list_lists<F>);
  add("create", "", create_args, create_item<F>);
  add("update", "", update_args, update_item<F>);
  if constexpr (has<F::set_status>) add("set", "_status", {id, status}, set_item_status<F>);
  add("delete", "", {id}, delete_item<F>);
  add("reorder", "s", {owner, ids}, reorder_items<F>);
  add("move", "_to_list", {id, into_list}, move_item_to_list<F>);
  add("create", "_list", {owner, title, parent}, create_list<F>);
  add("update", "_list", {list, title, parent}, update_list<F>);
  add("toggle", "_list_collapsed", {list, collapsed}, toggle_list<F>);
  add("reorder", "_lists", {owner, list_ids}, reorder_lists<F>);
  add("delete", "_list", {list}, delete_list<F>);
  // The plural letter is part of the suffix: "s_and_lists" gives
  // db_reorder_project_notes_and_lists and the action "reorder general notes and lists".
  if constexpr (has<F::reorder_flat>) add("reorder", "s_and_lists", {owner, flat}, reorder_flat<F>);
}

template <typename M>
void add_move_rows(std::vector<CommandRow>& rows) {
  // Shared by both move commands. The scopes are required and use kScope, whose check scope_arg
  // relies on; the ids are optional because which of them matters depends on the target.
  const std::vector<ArgSpec> target{{"sourceScope", kScope},
                                    {"targetScope", kScope},
                                    {"targetContextId", kString, true},
                                    {"targetProjectId", kString, true}};
  // The vector is copied into the middle, between what is moved and where it lands: ids, scopes,
  // target owner, then the target list.
  std::vector<ArgSpec> items_args{{M::ids_key, kStrings}};
  items_args.insert(items_args.end(), target.begin(), target.end());
  items_args.push_back({"targetListId", kString, true});
  std::vector<ArgSpec> list_args{{"listId", kString}};
  list_args.insert(list_args.end(), target.begin(), target.end());
  list_args.push_back({"targetParentListId", kString, true});

  const std::string item(M::item);
  // For notes this makes db_move_notes with "move notes", and below it db_move_note_list with
  // "move note list".
  rows.push_back(row("db_move_" + item + "s", "move " + item + "s", items_args, move_items<M>));
  rows.push_back(
      row("db_move_" + item + "_list", "move " + item + " list", list_args, move_list<M>));
}

}  // namespace

// The families add 13, 14, 13 and 12 rows in the order below, the moves 2 each and the counts 1,
// which makes 57. A new family needs its struct and one more line here.
std::vector<CommandRow> list_family_command_rows() {
  std::vector<CommandRow> rows;
  add_family_rows<GeneralNotes>(rows);
  add_family_rows<GeneralTasks>(rows);
  add_family_rows<ContextTasks>(rows);
  add_family_rows<ContextNotes>(rows);
  add_move_rows<NoteMoves>(rows);
  add_move_rows<TaskMoves>(rows);
  // The prefix names general tasks although the counts are of context tasks.
  rows.push_back(row("db_get_project_task_counts", "count general tasks", {{"projectId", kString}},
                     count_context_tasks));
  return rows;
}

}  // namespace tamsork::commands
