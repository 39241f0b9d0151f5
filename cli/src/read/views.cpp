/*
 * Reads a notebook's repos and a context's groups, and turns these and other group data into text.
 * The two read functions join database rows in memory, and the repo one also looks at the file
 * system. The render functions take finished data and run no queries; most return lines under a
 * heading with the full count, while render_group joins its lines into one text. Group and member
 * blocks stop at kGroupLimit, and a closing line then says how many were left out.
 */
#include "read/views.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "read/output/sections.hpp"
#include "read/output/text.hpp"
#include "workspace/tool_database.hpp"

namespace tamsork::cli::read {

using workspace::expand_tilde;

namespace {

namespace reads = tamsork_db::reads;

// The order in which a group's context statuses are summed up; a status not listed here comes
// after these.
constexpr std::string_view kContextStatusOrder[] = {"active", "next", "completed", "archived"};

bool exists(const std::string& path) {
  // Any failure of stat counts as absent, a folder that may not be searched included. A file and a
  // folder both count as present.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_directory(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a folder counts as a folder.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

RepoGitState git_state_of(const std::string& stored_path) {
  // stat does not know "~", so a stored path has to be expanded before it is checked.
  const std::string folder = expand_tilde(stored_path);
  // A path that leads to a plain file is reported as missing too, because a repo has to be a
  // folder.
  if (!is_directory(folder)) return RepoGitState::missing;
  // Avoids a double slash: "/src/app" and "/src/app/" both give "/src/app/.git".
  const std::string git = folder.ends_with('/') ? folder + ".git" : folder + "/.git";
  // Only existence is asked for, since in a Git worktree or submodule .git is a file rather than a
  // folder.
  return exists(git) ? RepoGitState::connected : RepoGitState::no_git;
}

// "- <name>", then " - <description>" when there is one.
std::string group_line(const GroupSummary& group) {
  std::string line = "- " + group.name;
  if (group.description && !group.description->empty()) line += " - " + *group.description;
  return line;
}

std::string more_line(std::size_t total, std::size_t limit) {
  // total must be greater than limit, or the unsigned subtraction wraps to a huge number; callers
  // check this first. With 43 and 40 the line reads "- ... 3 more".
  return "- ... " + std::to_string(total - limit) + " more";
}

}  // namespace

std::string_view repo_git_state_word(RepoGitState state) {
  switch (state) {
    case RepoGitState::connected:
      return "connected";
    case RepoGitState::no_git:
      return "no git";
    case RepoGitState::missing:
      return "missing";
  }
  // Reached only by a value outside the enumerators. Without a default case, a compiler can warn
  // when a new state has no word.
  return "";
}

std::vector<RepoSummary> read_notebook_repos(tamsork_db::Connection& connection,
                                             std::string_view notebook_id) {
  const auto stored_selection = reads::read_selected_repo_id(connection, notebook_id);
  const auto rows = reads::list_notebook_repo_rows(connection, notebook_id);
  std::optional<std::string> selection;
  // The stored id counts only if one of the rows still has it; otherwise the first row is taken.
  // With no rows, selection stays empty.
  if (stored_selection && std::any_of(rows.begin(), rows.end(), [&](const reads::RepoRow& row) {
        return row.id == *stored_selection;
      })) {
    selection = stored_selection;
  } else if (!rows.empty()) {
    selection = rows.front().id;
  }
  std::vector<RepoSummary> repos;
  repos.reserve(rows.size());
  for (const auto& row : rows) {
    // The path is kept as stored, and only the state check expands it. That check touches the file
    // system once or twice per repo.
    repos.push_back({row.id, row.name, row.path, row.description, git_state_of(row.path),
                     selection && row.id == *selection});
  }
  return repos;
}

std::vector<ContextGroupEntry> read_context_groups(tamsork_db::Connection& connection,
                                                   std::string_view context_id) {
  std::vector<ContextGroupEntry> entries;
  std::unordered_map<std::string, std::size_t> entry_of;
  for (auto& group : reads::list_context_groups(connection, context_id)) {
    // Remembers the index the group is about to get, and reads its id before the next line moves
    // the group.
    entry_of.emplace(group.id, entries.size());
    entries.push_back({std::move(group), {}});
  }
  // Every group's members in one query rather than one per group.
  for (auto& row : reads::list_fellow_group_members(connection, context_id)) {
    const auto entry = entry_of.find(row.group_id);
    // Skips rows of groups not listed above and the row of the context itself, so that
    // other_members holds only the others.
    if (entry == entry_of.end() || row.member.context_id == context_id) continue;
    entries[entry->second].other_members.push_back(std::move(row.member));
  }
  return entries;
}

std::vector<std::string> render_repos(std::span<const RepoSummary> repos, bool every_state) {
  std::vector<std::string> lines{"Repos (" + std::to_string(repos.size()) + ")"};
  std::size_t name_width = 0;
  std::size_t path_width = 0;
  for (const RepoSummary& repo : repos) {
    name_width = std::max(name_width, char_count(repo.name));
    // The width is measured on the shortened path because that is what gets printed; the stored
    // path would make the column too wide.
    path_width = std::max(path_width, char_count(shorten_home(repo.path)));
  }
  for (const RepoSummary& repo : repos) {
    // Both columns are padded to their longest entry: beside "web-client", 10 characters, "api"
    // gets 7 spaces.
    std::string line = "- " + pad_to_width(repo.name, name_width) + "  " +
                       pad_to_width(shorten_home(repo.path), path_width);
    if (repo.description && !repo.description->empty()) line += "  " + *repo.description;
    std::vector<std::string_view> marks;
    if (repo.selected) marks.push_back("selected");
    // With every_state false, a present folder gets no state word, so a repo that is neither
    // selected nor missing ends without brackets.
    if (every_state || repo.git_state == RepoGitState::missing) {
      marks.push_back(repo_git_state_word(repo.git_state));
    }
    if (!marks.empty()) {
      line += "  [";
      for (std::size_t i = 0; i < marks.size(); ++i) {
        // Two marks share one pair of brackets, as in "[selected, no git]".
        if (i > 0) line += ", ";
        line += marks[i];
      }
      line += "]";
    }
    // The path column is padded even when nothing follows it, and this removes those spaces.
    lines.push_back(trim_end(line));
  }
  return lines;
}

std::vector<std::string> render_context_groups(std::span<const ContextGroupEntry> entries) {
  // The heading counts all groups, also those past the limit.
  std::vector<std::string> lines{"Groups (" + std::to_string(entries.size()) + ")"};
  for (std::size_t i = 0; i < entries.size() && i < kGroupLimit; ++i) {
    lines.push_back(group_line(entries[i].group));
    // A group without other members is just its own line.
    if (entries[i].other_members.empty()) continue;
    std::string also = "    also in group: ";
    for (std::size_t k = 0; k < entries[i].other_members.size(); ++k) {
      if (k > 0) also += ", ";
      also += entries[i].other_members[k].context_name;
    }
    lines.push_back(std::move(also));
  }
  // For 43 groups this follows 40 blocks with "- ... 3 more"; for exactly 40 nothing is added.
  if (entries.size() > kGroupLimit) lines.push_back(more_line(entries.size(), kGroupLimit));
  return lines;
}

std::vector<std::string> render_notebook_groups(std::span<const GroupWithMembers> groups) {
  std::vector<std::string> lines{"Groups (" + std::to_string(groups.size()) + ")"};
  for (std::size_t i = 0; i < groups.size() && i < kGroupLimit; ++i) {
    lines.push_back(group_line(groups[i].group));
    if (groups[i].members.empty()) lines.push_back("    (no contexts yet)");
    for (const GroupMemberSummary& member : groups[i].members) {
      std::string line = "    " + member.context_name;
      // Active is the normal case and stays unmarked; other statuses follow the name in brackets.
      if (member.context_status != "active") line += " [" + member.context_status + "]";
      lines.push_back(std::move(line));
    }
  }
  if (groups.size() > kGroupLimit) lines.push_back(more_line(groups.size(), kGroupLimit));
  return lines;
}

std::string render_context_counts(std::span<const DocEntry> documents,
                                  std::span<const NoteSummary> notes,
                                  std::span<const TaskSummary> tasks, std::size_t group_count) {
  const auto docs = std::count_if(documents.begin(), documents.end(), [](const DocEntry& entry) {
    // Folder layout entries are part of the document list but are not documents, so they are left
    // out of the count.
    return entry.kind != DocEntryKind::folder_layout;
  });
  std::string line = "Docs: " + std::to_string(docs) + "  Notes: " + std::to_string(notes.size());
  // The brackets appear only when there is a summary to put in them. Three notes may give "Notes:
  // 3 (decision 1, flag 2)".
  if (auto summary = note_type_summary(notes); !summary.empty()) line += " (" + summary + ")";
  line += "  Tasks: " + std::to_string(tasks.size());
  if (auto summary = task_status_summary(tasks); !summary.empty()) line += " (" + summary + ")";
  // A count of 0 leaves the part out altogether, which render_group uses.
  if (group_count > 0) line += "  Groups: " + std::to_string(group_count);
  return line;
}

std::string render_group(const GroupSummary& group, std::string_view notebook_name,
                         std::span<const GroupMemberView> members) {
  std::vector<std::string> lines{"Tamsork connected group: " + group.name,
                                 "Notebook: " + std::string(notebook_name)};
  if (group.description && !group.description->empty()) {
    lines.push_back("Description: " + *group.description);
  }
  std::string contexts = "Contexts: " + std::to_string(members.size());
  if (!members.empty()) {
    std::vector<std::string> statuses;
    // All members are counted here, also those the limit below leaves out. The statuses completed,
    // active, active give "(active 2, completed 1)".
    for (const GroupMemberView& member : members) statuses.push_back(member.context.status);
    contexts += " (" + key_count_summary(statuses, kContextStatusOrder) + ")";
  }
  lines.push_back(std::move(contexts));
  lines.push_back(
      "Every context in this group is connected for this session, alongside any others you "
      "connect. Each is a full context: read one in depth with show/docs/notes/tasks "
      "\"<context>\".");
  lines.push_back("");
  lines.push_back("Contexts (" + std::to_string(members.size()) + ")");
  for (std::size_t i = 0; i < members.size() && i < kGroupLimit; ++i) {
    const GroupMemberView& member = members[i];
    const auto& context = member.context;
    // A null kind and an empty one both read as "custom".
    const std::string kind =
        context.kind && !context.kind->empty() ? *context.kind : std::string("custom");
    lines.push_back("- " + context.name + " [" + context.status + "] " + kind);
    if (context.description && !context.description->empty()) {
      lines.push_back("    About: " + *context.description);
    }
    lines.push_back("    " +
                    render_context_counts(member.documents, member.notes, member.tasks, 0));
    // At most two folders are shown for each member; further ones are left out without a line
    // saying so.
    for (std::size_t f = 0; f < member.folders.size() && f < 2; ++f) {
      lines.push_back("    Folder: " + member.folders[f]);
    }
  }
  if (members.size() > kGroupLimit) lines.push_back(more_line(members.size(), kGroupLimit));
  // An empty group still gets a line under its "Contexts (0)" heading.
  if (members.empty()) lines.push_back("- (no contexts in this group yet)");

  std::string out;
  // Each line gets its own line feed, so the text ends in one, and the empty line pushed above
  // becomes the blank line before the list.
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace tamsork::cli::read
