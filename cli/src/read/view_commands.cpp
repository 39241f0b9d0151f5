/*
 * Builds the texts of the repository and group commands. Each text function first resolves a
 * notebook, a context or a group, then reads rows on the database's one connection, gives them to
 * the renderers of the views, and lets push_linked_repo_hint finish the text. Both single-group
 * texts go through resolve_current_group, which turns a name into a freshly read group plus a
 * pointer to its notebook among the loaded ones. That pointer relies on database.notebooks, so the
 * list must not be replaced while a ResolvedGroup is in use.
 */
#include "read/view_commands.hpp"

#include <unordered_map>

#include "cli_error.hpp"
#include "read/output/text.hpp"
#include "read/views.hpp"
#include "workspace/notebook.hpp"

namespace tamsork::cli::read {

using workspace::context_header;
using workspace::find_loaded_notebook;
using workspace::find_row_by_key;
using workspace::group_miss_message;
using workspace::GroupName;
using workspace::load_notebook_names;
using workspace::load_read_target;
using workspace::NamedMatch;
using workspace::NameKind;
using workspace::NotebookChoice;
using workspace::NotebookIndex;
using workspace::NotebookNames;
using workspace::push_linked_repo_hint;
using workspace::ReadTarget;
using workspace::resolve_group;
using workspace::resolve_notebook;
using workspace::ToolDatabase;

namespace {

namespace reads = tamsork_db::reads;

// The records of several contexts, each context's in the order read.
template <typename Record>
std::unordered_map<std::string, std::vector<Record>> by_context(
    std::vector<reads::ContextRecord<Record>> rows) {
  std::unordered_map<std::string, std::vector<Record>> grouped;
  // The first row of a context creates its list and later rows append to it, which keeps the order
  // read. A context without rows gets no entry, so callers look it up with [] and receive an empty
  // list.
  for (auto& row : rows) grouped[row.context_id].push_back(std::move(row.record));
  return grouped;
}

}  // namespace

std::string repos_text(ToolDatabase& database) {
  const NotebookChoice choice = resolve_notebook(database);
  const auto repos = read_notebook_repos(database.connection, choice.notebook->id);
  std::string text;
  if (repos.empty()) {
    text = choice.notebook->name +
           " links no repos yet. Link them in the app: Settings \u203A Repos.\n";
  } else {
    // Passing true prints a state word for each repo, "connected" included, not just for missing
    // folders.
    text = "Notebook: " + choice.notebook->name + "\n" + text_lines(render_repos(repos, true));
  }
  return push_linked_repo_hint(std::move(text), *choice.notebook, choice.picked_by_linked_repo);
}

std::string groups_text(ToolDatabase& database, const std::optional<std::string>& query) {
  // A named context takes its notebook from load_read_target; only the form without a context
  // calls resolve_notebook itself.
  if (query) {
    const ReadTarget target = load_read_target(database, query);
    const auto entries = read_context_groups(database.connection, target.context.id);
    std::string text = context_header(target.context) + text_lines(render_context_groups(entries));
    return push_linked_repo_hint(std::move(text), *target.notebook, target.picked_by_linked_repo);
  }
  const NotebookChoice choice = resolve_notebook(database);
  std::vector<GroupWithMembers> groups;
  // Maps a group id to its index in groups. An index stays right while the vector grows, whereas a
  // pointer would dangle after a reallocation.
  std::unordered_map<std::string, std::size_t> group_of;
  for (auto& group : reads::list_notebook_groups(database.connection, choice.notebook->id)) {
    // The size before the push is the index the group is about to get: 0 for the first, 1 for the
    // second. This has to come before the next line, which moves the group and its id away.
    group_of.emplace(group.id, groups.size());
    groups.push_back({std::move(group), {}});
  }
  for (auto& row : reads::list_notebook_group_members(database.connection, choice.notebook->id)) {
    const auto group = group_of.find(row.group_id);
    // A member row whose group was not listed is dropped. The others keep the order of the query
    // within their group.
    if (group != group_of.end()) groups[group->second].members.push_back(std::move(row.member));
  }
  std::string text =
      choice.notebook->name + " groups\n" + text_lines(render_notebook_groups(groups));
  return push_linked_repo_hint(std::move(text), *choice.notebook, choice.picked_by_linked_repo);
}

reads::GroupSummary reread_group(ToolDatabase& database, const NamedMatch<GroupName>& match,
                                 std::string_view wanted) {
  auto groups = reads::list_notebook_groups(database.connection, match.notebook->id);
  NotebookNames now{match.notebook->id, match.notebook->name, {}, {}};
  // The names are copied out before the lookup below consumes groups, because the message for a
  // miss still needs them.
  for (const auto& group : groups) now.groups.push_back({group.id, group.name});
  if (auto found = find_row_by_key(std::move(groups), match.item->id)) return std::move(*found);
  // Deleted by another program since it was resolved: the same words as any other miss.
  throw CliError{CliError::Kind::Message, group_miss_message(now, wanted)};
}

ResolvedGroup resolve_current_group(ToolDatabase& database, std::string_view wanted) {
  const NotebookIndex index = load_notebook_names(database, NameKind::groups);
  // The notebook option and the linked notebook both take part in the choice, and the match
  // reports through preferred what the hint later needs.
  const auto match = resolve_group(index.notebooks, std::string(wanted), database.notebook_option,
                                   database.linked_notebook_id);
  const NotebookSummary& notebook = find_loaded_notebook(database.notebooks, match.notebook->id);
  // The match supplies only ids and names from here on; the group's own data comes from the second
  // read.
  auto group = reread_group(database, match, wanted);
  return ResolvedGroup{std::move(group), &notebook, match.preferred};
}

std::string group_text(ToolDatabase& database, std::string_view wanted) {
  ResolvedGroup resolved = resolve_current_group(database, wanted);
  // The members are read while resolved.group is still intact, as the next line moves it, id
  // included.
  auto members = reads::list_group_members(database.connection, resolved.group.id);
  // The notebook renderer takes a list, so a single group is shown as a list of one, under the
  // heading "Groups (1)".
  const std::vector<GroupWithMembers> one{{std::move(resolved.group), std::move(members)}};
  std::string text =
      resolved.notebook->name + " groups\n" + text_lines(render_notebook_groups(one));
  return push_linked_repo_hint(std::move(text), *resolved.notebook, resolved.preferred);
}

std::string connected_group_text(ToolDatabase& database, std::string_view wanted) {
  ResolvedGroup resolved = resolve_current_group(database, wanted);
  auto& connection = database.connection;
  // A reference into resolved.group, so that group must not be moved before the last query has
  // run; render_group uses it too.
  const std::string& group_id = resolved.group.id;
  // Each kind of record is read for every member at once, not once per member.
  auto links = by_context(reads::list_group_member_file_links(connection, group_id));
  auto folders = by_context(reads::list_group_member_linked_folders(connection, group_id));
  auto notes = by_context(reads::list_group_member_notes(connection, group_id));
  auto tasks = by_context(reads::list_group_member_tasks(connection, group_id));

  std::vector<GroupMemberView> views;
  for (auto& context : reads::list_group_member_contexts(connection, group_id)) {
    // The id is copied because the next line moves context away, and the lookups after it still
    // need the id.
    const std::string id = context.id;
    GroupMemberView view{std::move(context), {}, std::move(notes[id]), std::move(tasks[id]), {}};
    // The links and folders are passed without a move, since folders[id] is needed again by the
    // walk below.
    view.documents = context_documents(*resolved.notebook, links[id], folders[id]);
    for (auto& folder : walk_linked_folders(*resolved.notebook, folders[id])) {
      view.folders.push_back(std::move(folder.resolved_path));
    }
    views.push_back(std::move(view));
  }
  std::string text = render_group(resolved.group, resolved.notebook->name, views);
  return push_linked_repo_hint(std::move(text), *resolved.notebook, resolved.preferred);
}

}  // namespace tamsork::cli::read
