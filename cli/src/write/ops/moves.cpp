// Moving a note, a task or a whole list: into a list or to the top level of its own scope, or
// to another context of the notebook or to the notebook's general notes and tasks. The tool
// only resolves what the user named and where it goes; the library's moves do the rows.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamsork_db/move_scope.hpp"
#include "tamsork_db/note_move_operations.hpp"
#include "tamsork_db/task_move_operations.hpp"
#include "workspace/targets.hpp"
#include "write/apply.hpp"
#include "write/lines.hpp"
#include "write/ops/placing.hpp"
#include "write/resolve.hpp"

namespace tamsork::cli::write {
namespace {

// One end of a move as the library's moves take it: the scope, and the id of the context or
// of the notebook (the other id absent).
struct MoveSide {
  tamsork_db::MoveScope scope;
  std::optional<std::string> context_id;
  std::optional<std::string> notebook_id;
};

MoveSide move_side(const WriteTarget& target) {
  workspace::MoveEnd end = workspace::own_label(target);
  const tamsork_db::MoveScope scope = end.scope == workspace::MoveScope::context
                                          ? tamsork_db::MoveScope::context
                                          : tamsork_db::MoveScope::project;
  return {scope, std::move(end.context_id), std::move(end.notebook_id)};
}

// The place a move goes to when it leaves the write target; nullopt when it stays (also when
// the destination named is the write target itself).
std::optional<WriteTarget> load_destination(WriteContext& context,
                                            const MoveDestination& destination) {
  std::optional<workspace::Destination> named;
  switch (destination.kind) {
    case MoveDestination::Kind::stay:
      break;
    case MoveDestination::Kind::notebook:
      named = workspace::GeneralScope{};
      break;
    case MoveDestination::Kind::context:
      named = destination.context;
      break;
  }
  // Reading the contexts is a plain read; the name's own resolution errors pass through.
  return read_step([&] {
    return workspace::load_write_target(named, context.transaction, context.database,
                                        context.target);
  });
}

// The list a moved item joins, or a moved list goes under: looked up (with `create`, made) in
// the place the move goes to. Without a text the move goes to the top level.
std::optional<std::string> resolve_destination_list(WriteContext& context,
                                                    const std::optional<WriteTarget>& destination,
                                                    ListKind kind,
                                                    const std::optional<std::string>& text,
                                                    bool create) {
  if (!text) return std::nullopt;
  const WriteTarget& scope = destination ? *destination : context.target;
  return resolve_list_target(context, scope, kind, *text, create).id;
}

void move_note_across(WriteContext& context, const WriteTarget& source,
                      const WriteTarget& destination, const std::string& note_id,
                      const std::optional<std::string>& list_id) {
  const MoveSide from = move_side(source);
  const MoveSide to = move_side(destination);
  db_step([&] {
    tamsork_db::move_notes(context.connection(), {note_id}, from.scope, to.scope, to.context_id,
                           to.notebook_id, list_id);
  });
}

void move_task_across(WriteContext& context, const WriteTarget& source,
                      const WriteTarget& destination, const std::string& task_id,
                      const std::optional<std::string>& list_id) {
  const MoveSide from = move_side(source);
  const MoveSide to = move_side(destination);
  db_step([&] {
    tamsork_db::move_tasks(context.connection(), {task_id}, from.scope, to.scope, to.context_id,
                           to.notebook_id, list_id);
  });
}

// What a list move carried: its lists (the list and every sublist) and their notes or tasks.
struct MovedCounts {
  std::size_t lists = 0;
  std::size_t items = 0;
};

MovedCounts move_list(WriteContext& context, const WriteTarget& source,
                      const WriteTarget& destination, const std::string& list_id,
                      const std::optional<std::string>& parent_list_id, ListKind kind) {
  const MoveSide from = move_side(source);
  const MoveSide to = move_side(destination);
  return db_step([&] {
    if (kind == ListKind::note) {
      const auto moved =
          tamsork_db::move_note_list(context.connection(), list_id, from.scope, to.scope,
                                     to.context_id, to.notebook_id, parent_list_id);
      return MovedCounts{moved.moved_list_ids.size(), moved.moved_note_ids.size()};
    }
    const auto moved =
        tamsork_db::move_task_list(context.connection(), list_id, from.scope, to.scope,
                                   to.context_id, to.notebook_id, parent_list_id);
    return MovedCounts{moved.moved_list_ids.size(), moved.moved_task_ids.size()};
  });
}

// "Moved <what> '<title>' <destination>" and its short form.
WriteOpLines item_move_lines(std::string_view what, const std::string& title,
                             const std::optional<WriteTarget>& destination,
                             const std::optional<std::string>& list) {
  const auto [full, short_phrase] = destination_phrases(destination, list);
  const std::string named = std::string(what) + " '" + title + "' ";
  return end_full_line("Moved " + named + full, "moved " + named + short_phrase);
}

}  // namespace

WriteOpLines apply(const op::MoveNote& op, WriteContext& context) {
  const NoteSummary note = resolve_note_target(context, context.target, op.note);
  const std::optional<WriteTarget> destination = load_destination(context, op.destination);
  const std::optional<std::string> list_id =
      resolve_destination_list(context, destination, ListKind::note, op.list, op.create_list);
  if (destination) {
    move_note_across(context, context.target, *destination, note.id, list_id);
  } else {
    move_note_within(context, context.target, note.id, list_id);
  }
  return item_move_lines("note", note.title, destination, op.list);
}

WriteOpLines apply(const op::MoveTask& op, WriteContext& context) {
  const TaskSummary task = resolve_task_target(context, context.target, op.task);
  const std::optional<WriteTarget> destination = load_destination(context, op.destination);
  const std::optional<std::string> list_id =
      resolve_destination_list(context, destination, ListKind::task, op.list, op.create_list);
  if (destination) {
    move_task_across(context, context.target, *destination, task.id, list_id);
  } else {
    move_task_within(context, context.target, task.id, list_id);
  }
  return item_move_lines("task", task.title, destination, op.list);
}

WriteOpLines apply(const op::MoveList& op, WriteContext& context) {
  // The list that moves must exist: it is never made.
  const ListSummary list = resolve_list_target(context, context.target, op.kind, op.list, false);
  const std::optional<WriteTarget> destination = load_destination(context, op.destination);
  const std::optional<std::string> parent_id =
      resolve_destination_list(context, destination, op.kind, op.to_list, op.create_list);
  // A move inside the write target also goes through the list move, which refuses a parent
  // inside the moved subtree.
  const MovedCounts moved =
      move_list(context, context.target, destination ? *destination : context.target, list.id,
                parent_id, op.kind);

  const std::string kind(list_kind_word(op.kind));
  const auto [full, short_phrase] = destination_phrases(destination, op.to_list);
  const std::string named = kind + " list '" + list.title + "' ";
  const std::string items = std::to_string(moved.items) + " " + kind + "(s)";
  const std::string lists = std::to_string(moved.lists) + " list(s)";
  return end_full_line("Moved " + named + full + " \u2014 " + items + ", " + lists,
                       "moved " + named + short_phrase + " (" + items + ", " + lists + ")");
}

}  // namespace tamsork::cli::write
