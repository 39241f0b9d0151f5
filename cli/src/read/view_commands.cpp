#include "read/view_commands.hpp"

#include "cli_error.hpp"
#include "read/output/text.hpp"
#include "read/resolve/notebook.hpp"
#include "read/views.hpp"

namespace tamsork::cli::read {
namespace {

namespace reads = tamsork_db::reads;

}  // namespace

std::string repos_text(ToolDatabase& database) {
  const NotebookChoice choice = resolve_notebook(database);
  const auto repos = read_notebook_repos(database.connection, choice.notebook->id);
  std::string text;
  if (repos.empty()) {
    text = choice.notebook->name +
           " links no repos yet. Link them in the app: Settings \u203A Repos.\n";
  } else {
    text = "Notebook: " + choice.notebook->name + "\n" + text_lines(render_repos(repos, true));
  }
  return push_linked_repo_hint(std::move(text), *choice.notebook, choice.picked_by_linked_repo);
}

std::string groups_text(ToolDatabase& database, const std::optional<std::string>& query) {
  if (query) {
    const ReadTarget target = load_read_target(database, query);
    const auto entries = read_context_groups(database.connection, target.context.id);
    std::string text = context_header(target.context) + text_lines(render_context_groups(entries));
    return push_linked_repo_hint(std::move(text), *target.notebook, target.picked_by_linked_repo);
  }
  const NotebookChoice choice = resolve_notebook(database);
  std::vector<GroupWithMembers> groups;
  for (auto& group : reads::list_notebook_groups(database.connection, choice.notebook->id)) {
    auto members = reads::list_group_members(database.connection, group.id);
    groups.push_back({std::move(group), std::move(members)});
  }
  std::string text = choice.notebook->name + " groups\n" + text_lines(render_notebook_groups(groups));
  return push_linked_repo_hint(std::move(text), *choice.notebook, choice.picked_by_linked_repo);
}

reads::GroupSummary reread_group(ToolDatabase& database, const NamedMatch<GroupName>& match,
                                 std::string_view wanted) {
  auto groups = reads::list_notebook_groups(database.connection, match.notebook->id);
  NotebookNames now{match.notebook->id, match.notebook->name, {}, {}};
  for (const auto& group : groups) now.groups.push_back({group.id, group.name});
  if (auto found = find_row_by_key(std::move(groups), match.item->id)) return std::move(*found);
  // Deleted by another program since it was resolved: the same words as any other miss.
  throw CliError{CliError::Kind::Message, group_miss_message(now, wanted)};
}

ResolvedGroup resolve_current_group(ToolDatabase& database, std::string_view wanted) {
  NotebookIndex index = load_notebook_contexts(database);
  const auto match = resolve_group(index.notebooks, std::string(wanted), database.notebook_option,
                                   database.linked_notebook_id);
  const NotebookSummary& notebook = find_loaded_notebook(database.notebooks, match.notebook->id);
  auto group = reread_group(database, match, wanted);
  return ResolvedGroup{std::move(group), &notebook, match.preferred, std::move(index)};
}

std::string group_text(ToolDatabase& database, std::string_view wanted) {
  ResolvedGroup resolved = resolve_current_group(database, wanted);
  auto members = reads::list_group_members(database.connection, resolved.group.id);
  const std::vector<GroupWithMembers> one{{std::move(resolved.group), std::move(members)}};
  std::string text = resolved.notebook->name + " groups\n" + text_lines(render_notebook_groups(one));
  return push_linked_repo_hint(std::move(text), *resolved.notebook, resolved.preferred);
}

std::string connected_group_text(ToolDatabase& database, std::string_view wanted) {
  ResolvedGroup resolved = resolve_current_group(database, wanted);
  auto& connection = database.connection;
  std::vector<GroupMemberView> views;
  for (const auto& member : reads::list_group_members(connection, resolved.group.id)) {
    auto context = resolved.index.contexts_by_id.find(member.context_id);
    // A member added after the contexts were loaded is not among them and is left out.
    if (context == resolved.index.contexts_by_id.end()) continue;
    const auto scope = reads::ReadScope::context(context->second.id);
    GroupMemberView view{context->second, {}, {}, {}, {}};
    const auto linked = reads::list_linked_folders(connection, context->second.id);
    view.documents = collect_context_documents(connection, *resolved.notebook, context->second.id);
    view.notes = reads::list_scope_notes(connection, scope);
    view.tasks = reads::list_scope_tasks(connection, scope, false);
    for (auto& folder : walk_linked_folders(*resolved.notebook, linked)) {
      view.folders.push_back(std::move(folder.resolved_path));
    }
    views.push_back(std::move(view));
  }
  std::string text = render_group(resolved.group, resolved.notebook->name, views);
  return push_linked_repo_hint(std::move(text), *resolved.notebook, resolved.preferred);
}

}  // namespace tamsork::cli::read
