/*
 * Turns the text a user typed for a list, note, task or group into the stored row, reading through
 * the write's own connection so that rows made earlier in the transaction count. Lists are loaded
 * whole for the scope and searched in memory, by id or title at any depth, or level by level along
 * a path. Notes and tasks are fetched by id first and by title candidates second, then judged by
 * the shared workspace resolver. Creating a path walks the same levels but makes what is missing
 * and reloads the lists after each creation. Failures leave as CliError, except that an unknown
 * group comes back as nullopt.
 */
#include "write/resolve.hpp"

#include <utility>

#include "cli_error.hpp"
#include "tamsork_notebook/text.hpp"
#include "workspace/items.hpp"
#include "workspace/named.hpp"
#include "workspace/notebook.hpp"
#include "write/lines.hpp"

namespace tamsork::cli::write {
namespace {

namespace reads = tamsork_db::reads;
namespace text = tamsork_notebook::text;
using workspace::names_match;
using workspace::resolve_titled_item;

// Shared by the branches where no usable name is left, whether the text was blank or held nothing
// but slashes. Being noreturn, it lets callers go on to use the first segment or the final row
// without another check.
[[noreturn]] void fail_unnamed(ListKind kind) {
  fail("Name the " + list_kind_phrase(kind) + ": its exact title, path (parent/child) or id.");
}

std::vector<ListSummary> load_lists(WriteContext& context, const WriteTarget& scope,
                                    ListKind kind) {
  return read_step([&] {
    return reads::list_item_lists(context.connection(), read_scope(scope), kind == ListKind::task);
  });
}

// The lists directly under `parent` (the top level for nullopt), in loaded order.
std::vector<const ListSummary*> children_of(const std::vector<ListSummary>& lists,
                                            const std::optional<std::string>& parent) {
  // The entries point into `lists`, so they are good only until that vector is changed or
  // reloaded. The comparison is between optionals: nullopt equals nullopt, which is how the top
  // level is selected without a case of its own.
  std::vector<const ListSummary*> children;
  for (const ListSummary& list : lists) {
    if (list.parent_list_id == parent) children.push_back(&list);
  }
  return children;
}

// A title without "/": the list with exactly that id, else the one list of any depth whose
// title matches.
ListSummary resolve_list_title(const std::vector<ListSummary>& lists, ListKind kind,
                               const std::string& wanted) {
  // A full pass over the ids comes before any title is compared, so a list whose title happens to
  // equal another list's id can't take its place. Ids compare exactly, titles by names_match.
  for (const ListSummary& list : lists) {
    if (list.id == wanted) return list;
  }
  std::vector<const ListSummary*> matches;
  for (const ListSummary& list : lists) {
    if (names_match(list.title, wanted)) matches.push_back(&list);
  }
  const std::string phrase = list_kind_phrase(kind);
  if (matches.empty()) {
    fail("No " + phrase + " titled \"" + wanted + "\". Use its exact title or id.");
  }
  // Titles may repeat under different parents, and this search ignores depth. The message
  // therefore lists each match with its id, one per line, so the user can pick one.
  if (matches.size() > 1) {
    std::string message = "More than one " + phrase + " is titled \"" + wanted +
                          "\". Pass the id, or the path (parent/child):";
    for (const ListSummary* match : matches) {
      message += "\n- " + std::string(text::trim(match->title)) + " " + match->id;
    }
    fail(std::move(message));
  }
  return *matches.front();
}

// A path: each level among the children of the level before, from the top.
ListSummary resolve_list_path_levels(const std::vector<ListSummary>& lists, ListKind kind,
                                     const std::vector<std::string>& segments) {
  // Reached for a text such as "/" or " / ", which has a slash but yields no segments. Without
  // this check the return below would dereference a null pointer.
  if (segments.empty()) fail_unnamed(kind);
  const std::string phrase = list_kind_phrase(kind);
  const ListSummary* current = nullptr;
  for (const std::string& piece : segments) {
    // For "Work/Q1" the first round has no current list, so "Work" is looked for at the top level;
    // the second looks for "Q1" among the children of the "Work" just found. A "Q1" elsewhere in
    // the tree is not considered.
    const std::optional<std::string> parent =
        current != nullptr ? std::optional<std::string>(current->id) : std::nullopt;
    const ListSummary* found = resolve_titled_item(children_of(lists, parent), piece, phrase);
    if (found == nullptr) {
      // At the first level there is no parent to name in the message; further down it names the
      // list under which the search stopped.
      if (current == nullptr) {
        fail("No " + phrase + " titled \"" + piece + "\". Use its exact title or id.");
      }
      fail("No " + phrase + " titled \"" + piece + "\" under \"" +
           std::string(text::trim(current->title)) + "\".");
    }
    current = found;
  }
  return *current;
}

// The ids of the notes (`tasks` false) or tasks of `scope` whose titles name-match `title`,
// from the candidates the title lookup indexes give: no other row is read.
std::vector<std::string> title_match_ids(WriteContext& context, const WriteTarget& scope,
                                         bool tasks, std::string_view title) {
  const std::string wanted(text::trim(title));
  // The lookup gets the lower-cased title and its rows are taken as candidates only; names_match
  // below has the final say on which ids are returned.
  const std::vector<reads::TitledRow> candidates = read_step([&] {
    return reads::list_scope_title_candidates(context.connection(), read_scope(scope), tasks,
                                              text::to_lower(wanted));
  });
  std::vector<std::string> ids;
  for (const reads::TitledRow& candidate : candidates) {
    if (names_match(candidate.title, wanted)) ids.push_back(candidate.id);
  }
  return ids;
}

// The note or task `text` names: the one with that id, else those with a matching title, read
// in the scope's order; the rows found are then judged as the loaded-items resolver judges a
// whole scope, so a blank text, a miss and several matches get its messages.
template <typename Summary, typename ReadWithIds>
Summary resolve_item(WriteContext& context, const WriteTarget& scope, std::string_view text,
                     bool tasks, std::string_view kind, ReadWithIds read_with_ids) {
  const std::string wanted(text::trim(text));
  const auto read_rows = [&](const std::vector<std::string>& ids) {
    return read_step([&] { return read_with_ids(context.connection(), read_scope(scope), ids); });
  };
  std::vector<Summary> rows;
  if (!wanted.empty()) {
    // An id wins over a title: titles are looked up only when no row of the scope has the text as
    // its id. A blank text skips both reads and leaves `rows` empty.
    rows = read_rows({wanted});
    if (rows.empty()) rows = read_rows(title_match_ids(context, scope, tasks, wanted));
  }
  std::vector<workspace::TitledItem> items;
  items.reserve(rows.size());
  for (const Summary& row : rows) items.push_back({row.id, row.title});
  // Gets the text as typed, and also runs when `rows` is empty, because the resolver is what
  // throws for a blank text or a miss. The id it returns comes from `items`, built from `rows`, so
  // the find below has a row to return.
  const std::string id = workspace::resolve_list_path(items, text, kind).id;
  return *workspace::find_row_by_key(std::move(rows), id);
}

}  // namespace

std::string list_kind_phrase(ListKind kind) { return std::string(list_kind_word(kind)) + " list"; }

std::vector<std::string> path_segments(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The bound is `<=` so that the piece after the last slash is visited, even when empty. For "a/
  // b" (size 4) the first slash is at 1 and gives "a"; the search from 2 finds none, so the end 4
  // is used and gives "b"; start becomes 5 and the loop ends.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view piece = text::trim(path.substr(start, slash - start));
    if (!piece.empty()) segments.emplace_back(piece);
    start = slash + 1;
  }
  return segments;
}

ListSummary resolve_list_target(WriteContext& context, const WriteTarget& scope, ListKind kind,
                                std::string_view list_text, bool create) {
  // With `create` the text is read as a path from the top level even without a slash, so "Q1"
  // means a top-level list to find or make. Without `create` the same text would match a "Q1" at
  // any depth.
  if (create) {
    const std::vector<std::string> segments = path_segments(list_text);
    if (segments.empty()) fail_unnamed(kind);
    return ensure_list_path(context, scope, kind, segments);
  }
  const std::vector<ListSummary> lists = load_lists(context, scope, kind);
  const std::string wanted(text::trim(list_text));
  if (wanted.empty()) fail_unnamed(kind);
  // The presence of a slash picks the search: "Q1" is an id or a title at any depth, while "/Q1"
  // becomes a one-segment path and matches at the top level alone.
  if (wanted.find('/') == std::string::npos) return resolve_list_title(lists, kind, wanted);
  return resolve_list_path_levels(lists, kind, path_segments(wanted));
}

ListSummary ensure_list_path(WriteContext& context, const WriteTarget& scope, ListKind kind,
                             const std::vector<std::string>& segments) {
  return ensure_list_path(context, scope, kind, segments, std::nullopt);
}

ListSummary ensure_list_path(WriteContext& context, const WriteTarget& scope, ListKind kind,
                             const std::vector<std::string>& segments,
                             const std::optional<std::string>& start_list_id) {
  if (segments.empty()) fail_unnamed(kind);
  const std::string phrase = list_kind_phrase(kind);
  std::vector<ListSummary> lists = load_lists(context, scope, kind);
  // A copy and not a pointer, because `lists` is replaced after a creation and pointers into it
  // would dangle.
  std::optional<ListSummary> current;
  std::optional<std::string> level = start_list_id;
  for (const std::string& segment : segments) {
    // For {"Work", "Q1"} with "Work" present and "Q1" missing, the first round finds "Work" and
    // makes its id the level; the second finds no such child, creates "Q1" under that id and ends
    // on the new row. Below a list just created there are no children to find, so the remaining
    // segments are created too.
    if (const ListSummary* found =
            resolve_titled_item(children_of(lists, level), segment, phrase)) {
      current = *found;
    } else {
      const std::string made = create_list_op(context, scope, kind, segment, level);
      // Read again through the transaction, so the next level sees the new list.
      lists = load_lists(context, scope, kind);
      // `lists` is passed without a move because the next segment searches it again.
      current = workspace::find_row_by_key(lists, made);
      if (!current) {
        throw CliError{CliError::Kind::Database,
                       "The new " + phrase + " " + made + " cannot be read back"};
      }
    }
    level = current->id;
  }
  return *current;
}

NoteSummary resolve_note_target(WriteContext& context, const WriteTarget& scope,
                                std::string_view note_text) {
  return resolve_item<NoteSummary>(context, scope, note_text, false, "note",
                                   reads::list_scope_notes_with_ids);
}

TaskSummary resolve_task_target(WriteContext& context, const WriteTarget& scope,
                                std::string_view task_text) {
  return resolve_item<TaskSummary>(context, scope, task_text, true, "task",
                                   reads::list_scope_tasks_with_ids);
}

// Takes titles only, not ids, and leaves the count to the caller: an empty or longer result is no
// error here, which is what lets an upsert choose between creating, updating and refusing.
std::vector<NoteSummary> notes_titled(WriteContext& context, const WriteTarget& scope,
                                      std::string_view title) {
  const std::vector<std::string> ids = title_match_ids(context, scope, false, title);
  return read_step([&] {
    return reads::list_scope_notes_with_ids(context.connection(), read_scope(scope), ids);
  });
}

std::optional<GroupSummary> resolve_group_target(WriteContext& context,
                                                 std::string_view group_text) {
  const auto& notebook = *context.target.notebook;
  std::vector<GroupSummary> groups =
      read_step([&] { return reads::list_notebook_groups(context.connection(), notebook.id); });
  workspace::NotebookNames names{notebook.id, notebook.name, {}, {}};
  names.groups.reserve(groups.size());
  for (const GroupSummary& group : groups) names.groups.push_back({group.id, group.name});
  std::string id;
  try {
    // Named by its id, the notebook is the only one searched and the messages name it.
    id = workspace::resolve_group({names}, std::string(group_text), notebook.id, std::nullopt)
             .item->id;
  } catch (const CliError& error) {
    // A miss and the other message errors share one kind, so the start of the text is what tells
    // them apart. Rewording that message in the workspace resolver would turn a miss from nullopt
    // into a thrown error.
    if (error.kind == CliError::Kind::Message && error.message.starts_with("No group named")) {
      return std::nullopt;
    }
    throw;
  }
  return workspace::find_row_by_key(std::move(groups), id);
}

tamsork_db::reads::ReadScope read_scope(const WriteTarget& target) {
  // The context has to be tested first: a context target carries its notebook as well, and testing
  // that first would read the general rows instead.
  if (target.context) return tamsork_db::reads::ReadScope::context(target.context->id);
  return tamsork_db::reads::ReadScope::notebook(target.notebook->id);
}

std::optional<std::string> resolve_optional_list(WriteContext& context, ListKind kind,
                                                 const std::optional<std::string>& text,
                                                 bool create) {
  if (!text) return std::nullopt;
  return resolve_list_target(context, context.target, kind, *text, create).id;
}

}  // namespace tamsork::cli::write
