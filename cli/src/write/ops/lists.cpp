// Creating and deleting note lists and task lists, in a context or among a notebook's general
// notes and tasks.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli_error.hpp"
#include "tamsork_db/context_note_operations.hpp"
#include "tamsork_db/project_notes_operations.hpp"
#include "tamsork_db/project_task_operations.hpp"
#include "tamsork_db/session_context_task_operations.hpp"
#include "workspace/notebook.hpp"
#include "write/apply.hpp"
#include "write/lines.hpp"
#include "write/resolve.hpp"

namespace tamsork::cli::write {
namespace {

namespace reads = tamsork_db::reads;

// The id of a list just made, after giving it the collapsed flag a new list of its kind has
// here when the creator chose otherwise.
template <typename List, typename SetCollapsed>
std::string with_collapsed_flag(const List& list, bool collapsed, SetCollapsed&& set_collapsed) {
  // A second write happens only when the new row's flag differs from the wanted one: a row made
  // expanded with `collapsed` true gets one call with its id and true, while a row that already
  // matches gets none.
  if (list.is_collapsed != collapsed) set_collapsed(list.id, collapsed);
  return list.id;
}

// Tallies for the report of a deletion. `lists` includes the named list itself;
// `completed_detached` leaves zero only for a task list in a context, where completed tasks
// outlive their list.
struct ListDeletionCounts {
  std::int64_t lists = 0;
  std::int64_t removed = 0;
  std::int64_t completed_detached = 0;
};

// The list's id and those of its sublists at every depth. An id met twice (a damaged parent
// chain that loops) is taken once.
std::unordered_set<std::string> collect_list_subtree(const std::vector<ListSummary>& lists,
                                                     const std::string& root_id) {
  // Maps a parent id to the ids of its direct sublists. The pointers refer to strings inside
  // `lists`, so that vector must stay unchanged while the walk runs.
  std::unordered_map<std::string, std::vector<const std::string*>> children;
  for (const ListSummary& list : lists) {
    if (list.parent_list_id) children[*list.parent_list_id].push_back(&list.id);
  }
  // The root goes in first, so a chain that leads back to it finds it already taken, and the
  // result holds at least one id.
  std::unordered_set<std::string> collected{root_id};
  std::vector<const std::string*> level{&root_id};
  // Goes down one level per round. With B and C under A, and D under C, the levels are {A}, {B,
  // C}, {D} and then an empty one, which ends the loop with four ids collected.
  while (!level.empty()) {
    std::vector<const std::string*> next;
    for (const std::string* id : level) {
      const auto found = children.find(*id);
      if (found == children.end()) continue;
      for (const std::string* child : found->second) {
        // `insert` reports false for an id already collected, which keeps it out of the next
        // level. Without this test a looping parent chain would never let the walk end.
        if (collected.insert(*child).second) next.push_back(child);
      }
    }
    level = std::move(next);
  }
  return collected;
}

// Counts what goes (before anything is deleted), then deletes the list with its sublists and
// their contents by the deleter of the scope and kind.
ListDeletionCounts delete_list_op(WriteContext& context, const WriteTarget& scope, ListKind kind,
                                  const ListSummary& list) {
  auto& connection = context.connection();
  const reads::ReadScope where = read_scope(scope);
  // All lists of the scope are read, since the sublists can be found only through the parent ids
  // the rows carry.
  const auto lists =
      read_step([&] { return reads::list_item_lists(connection, where, kind == ListKind::task); });
  const std::unordered_set<std::string> subtree = collect_list_subtree(lists, list.id);

  ListDeletionCounts counts;
  counts.lists = static_cast<std::int64_t>(subtree.size());
  const std::vector<std::string> list_ids(subtree.begin(), subtree.end());
  if (kind == ListKind::note) {
    counts.removed =
        read_step([&] { return reads::count_scope_notes_in_lists(connection, where, list_ids); });
  } else {
    const reads::ListedTaskCounts tasks =
        read_step([&] { return reads::count_scope_tasks_in_lists(connection, where, list_ids); });
    // A context keeps its completed tasks, at the top level.
    if (scope.context) {
      // With 3 open and 2 completed tasks in the subtree, a context gives 3 removed and 2
      // detached; the notebook branch below gives 5 removed and 0 detached.
      counts.removed = tasks.others;
      counts.completed_detached = tasks.completed;
    } else {
      counts.removed = tasks.others + tasks.completed;
    }
  }

  // The deleter gets only the top list's id, and nothing it returns is used. The counts therefore
  // have to come from the reads above, while the rows still exist.
  db_step([&] {
    if (scope.context) {
      if (kind == ListKind::note) {
        tamsork_db::delete_context_note_list(connection, list.id);
      } else {
        tamsork_db::delete_context_task_list(connection, list.id);
      }
    } else if (kind == ListKind::note) {
      tamsork_db::delete_project_note_list(connection, list.id);
    } else {
      tamsork_db::delete_project_task_list(connection, list.id);
    }
  });
  return counts;
}

}  // namespace

// Makes one list and returns its id, without looking for an existing list of the same title. When
// `scope` has no context its notebook is dereferenced, so one of the two must be set.
std::string create_list_op(WriteContext& context, const WriteTarget& scope, ListKind kind,
                           std::string_view title,
                           const std::optional<std::string>& parent_list_id) {
  // From here on the text returned by `require_text` is used, not the raw argument.
  const std::string list_title = workspace::require_text(title, "List");
  auto& connection = context.connection();
  // New note lists start collapsed and new task lists expanded, in contexts and notebooks alike.
  const bool collapsed = kind == ListKind::note;
  return db_step([&] {
    if (scope.context) {
      const std::string& context_id = scope.context->id;
      if (kind == ListKind::note) {
        return with_collapsed_flag(tamsork_db::create_context_note_list(connection, context_id,
                                                                        list_title, parent_list_id),
                                   collapsed, [&](const std::string& id, bool flag) {
                                     tamsork_db::toggle_context_note_list_collapsed(connection, id,
                                                                                    flag);
                                   });
      }
      return with_collapsed_flag(
          tamsork_db::create_context_task_list(connection, context_id, list_title, parent_list_id),
          collapsed, [&](const std::string& id, bool flag) {
            tamsork_db::toggle_context_task_list_collapsed(connection, id, flag);
          });
    }
    const std::string& notebook_id = scope.notebook->id;
    if (kind == ListKind::note) {
      return with_collapsed_flag(
          tamsork_db::create_project_note_list(connection, notebook_id, list_title, parent_list_id),
          collapsed, [&](const std::string& id, bool flag) {
            tamsork_db::set_project_note_list_collapsed(connection, id, flag);
          });
    }
    return with_collapsed_flag(
        tamsork_db::create_project_task_list(connection, notebook_id, list_title, parent_list_id),
        collapsed, [&](const std::string& id, bool flag) {
          tamsork_db::set_project_task_list_collapsed(connection, id, flag);
        });
  });
}

// Resolves the optional parent first, because its id is needed to place the new list, then takes
// either the path route or the single-title route.
WriteOpLines apply(const op::CreateList& op, WriteContext& context) {
  const WriteTarget& target = context.target;
  std::optional<ListSummary> parent;
  if (op.parent) {
    // `op.create_list` is passed on, so a parent that does not exist yet may be made by this step.
    parent = resolve_list_target(context, target, op.kind, *op.parent, op.create_list);
  }
  const std::optional<std::string> parent_id =
      parent ? std::optional<std::string>(parent->id) : std::nullopt;

  std::string shown;
  bool nested = false;
  const std::vector<std::string> segments = path_segments(op.title);
  // A title that yields fewer than two segments is handled as a plain title even when marked as a
  // path. With two or more, the last list always sits under another, hence `nested` without asking
  // for a parent.
  if (op.title_is_path && segments.size() >= 2) {
    // Every level is found or made; the last one is named whether it existed or not.
    shown = ensure_list_path(context, target, op.kind, segments, parent_id).title;
    nested = true;
  } else {
    const std::string made = create_list_op(context, target, op.kind, op.title, parent_id);
    // `create_list_op` gives back only an id, so the scope's lists are read again to report the
    // title as stored.
    auto lists = read_step([&] {
      return reads::list_item_lists(context.connection(), read_scope(target),
                                    op.kind == ListKind::task);
    });
    if (auto row = workspace::find_row_by_key(std::move(lists), made)) shown = row->title;
    nested = parent.has_value();
  }

  const std::string named =
      std::string(list_kind_word(op.kind)) + " list '" + shown + "'" + (nested ? " (nested)" : "");
  // The second argument is the short form, which leaves out the verb and the target.
  return end_full_line("Created " + named + " in " + target_label(target), named);
}

WriteOpLines apply(const op::DeleteList& op, WriteContext& context) {
  const WriteTarget& target = context.target;
  // Passing false means a list that is not found is never made just to be deleted. The summary is
  // held by value, so its title is still at hand for the report after the row is gone.
  const ListSummary list = resolve_list_target(context, target, op.kind, op.list, false);
  const ListDeletionCounts counts = delete_list_op(context, target, op.kind, list);
  const std::string lists = std::to_string(counts.lists);
  const std::string removed = std::to_string(counts.removed);

  if (op.kind == ListKind::note) {
    return end_full_line(
        "Deleted note list '" + list.title + "' — " + removed + " note(s), " + lists +
            " list(s) removed",
        "deleted note list '" + list.title + "' (" + removed + " note(s), " + lists + " list(s))");
  }
  // Only task lists get this far. Outside a context completed tasks are removed too, so a single
  // task count covers everything.
  if (!target.context) {
    return end_full_line(
        "Deleted task list '" + list.title + "' — " + removed + " task(s), " + lists +
            " list(s) removed",
        "deleted task list '" + list.title + "' (" + removed + " task(s), " + lists + " list(s))");
  }
  // For a list with two sublists, 3 open and 2 completed tasks, the full line reports 3 active
  // removed, 2 completed detached and 3 lists.
  const std::string detached = std::to_string(counts.completed_detached);
  return end_full_line("Deleted task list '" + list.title + "' — " + removed +
                           " active task(s) removed, " + detached + " completed detached, " +
                           lists + " list(s)",
                       "deleted task list '" + list.title + "' (" + removed + " active removed, " +
                           detached + " completed detached, " + lists + " list(s))");
}

}  // namespace tamsork::cli::write
