#pragma once

// The views of a notebook's linked repositories and of its groups of contexts, and the one-line
// counts of a context that the group map and the context map print.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "read/documents.hpp"
#include "tamsork_db/command_reads.hpp"
#include "tamsork_db/connection.hpp"

namespace tamsork::cli::read {

using tamsork_db::reads::ContextSummary;
using tamsork_db::reads::GroupMemberSummary;
using tamsork_db::reads::GroupSummary;
using tamsork_db::reads::NoteSummary;
using tamsork_db::reads::TaskSummary;

// Group and member blocks a view stops at.
inline constexpr std::size_t kGroupLimit = 40;

enum class RepoGitState { connected, no_git, missing };
std::string_view repo_git_state_word(RepoGitState state);

struct RepoSummary {
  std::string id;
  std::string name;
  std::string path;  // as stored; may begin with "~"
  std::optional<std::string> description;
  RepoGitState git_state;
  bool selected;
};

// A group a context is in, with the group's other members.
struct ContextGroupEntry {
  GroupSummary group;
  std::vector<GroupMemberSummary> other_members;
};

struct GroupWithMembers {
  GroupSummary group;
  std::vector<GroupMemberSummary> members;
};

// One member of a connected group.
struct GroupMemberView {
  ContextSummary context;
  std::vector<DocEntry> documents;
  std::vector<NoteSummary> notes;
  std::vector<TaskSummary> tasks;
  std::vector<std::string> folders;  // resolved linked folders, walk order
};

// The notebook's repos in stored order with their folder state; the selected one is the stored
// selection when it names one of them, else the first. Throws tamsork_db::Error.
std::vector<RepoSummary> read_notebook_repos(tamsork_db::Connection& connection,
                                             std::string_view notebook_id);
// The groups a context is in, each with its other members. Throws tamsork_db::Error.
std::vector<ContextGroupEntry> read_context_groups(tamsork_db::Connection& connection,
                                                   std::string_view context_id);

// "Repos (<n>)" and one aligned line per repo; every state word, or only "missing", shown.
std::vector<std::string> render_repos(std::span<const RepoSummary> repos, bool every_state);
std::vector<std::string> render_context_groups(std::span<const ContextGroupEntry> entries);
std::vector<std::string> render_notebook_groups(std::span<const GroupWithMembers> groups);
// The whole text of a connected group, ending in "\n".
std::string render_group(const GroupSummary& group, std::string_view notebook_name,
                         std::span<const GroupMemberView> members);
// "Docs: n  Notes: n (…)  Tasks: n (…)  Groups: n".
std::string render_context_counts(std::span<const DocEntry> documents,
                                  std::span<const NoteSummary> notes,
                                  std::span<const TaskSummary> tasks, std::size_t group_count);

}  // namespace tamsork::cli::read
