/*
 * Answers the page's commands about a project's repos, and checks on disk whether given folder
 * paths exist. A database body reads its arguments from the context, works inside a lambda that is
 * handed the connection, and answers JSON, or null where there is nothing to show. Repo writes
 * pass through with_worded_failures, so that they share one wording of errors. The rows built at
 * the end tie each body to its command name and argument list.
 */
#include "commands/repo_commands.hpp"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "commands/command_rows.hpp"
#include "tamsork_db/project_repo_operations.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;

// Each phrase is the middle of a message, as in "Failed to save the repo: …", hence the small
// first letter and no full stop.
constexpr std::string_view kSaveRepo = "save the repo";
constexpr std::string_view kLoadRepos = "load repos";
constexpr std::string_view kSaveOpenInApp = "save the Open In app";

// Runs a repository write: the operation's own refusals ("Repo not found: …", the field rules)
// are answered as they stand, any other database failure behind "Failed to save the repo: ".
template <typename F>
decltype(auto) with_worded_failures(CommandContext& ctx, F&& operation) {
  // The return type follows the operation, so the same wrapper serves writes that give back a
  // value and select_project_repo, whose lambda returns nothing.
  return db_operation(ctx, kSaveRepo, [&](Connection& c) -> decltype(auto) {
    try {
      return std::forward<F>(operation)(c);
    } catch (const tamsork_db::Error& e) {
      if (e.kind() != tamsork_db::ErrorKind::custom) throw;
      throw CommandError(tamsork_db::utf8::lossy(e.message()));
    }
  });
}

Json repos_json(const std::vector<tamsork_db::ProjectRepo>& repos) {
  Json array = Json::array();
  for (const auto& repo : repos) array.push_back(tamsork_db::serialize_project_repo(repo));
  return array;
}

// Links are followed, so a link to a folder counts as that folder. Any failure is a plain false,
// whether the path is missing or may not be reached, and `info` is meaningful only after true.
bool stat_succeeds(const std::string& path, struct stat& info) {
  // A NUL inside the text names no path the system could look up.
  if (path.find('\0') != std::string::npos) return false;
  return ::stat(path.c_str(), &info) == 0;
}

// One element of check_repo_paths' answer, the text kept exactly as sent.
Json repo_path_check(const std::string& path) {
  struct stat info {};
  // The mode may be read only once stat has succeeded, so the order of the two tests matters. A
  // regular file is answered as not existing.
  const bool exists = stat_succeeds(path, info) && S_ISDIR(info.st_mode);
  bool is_git = false;
  // Without this test an empty path would look up "/.git" at the root of the disk.
  if (exists) {
    // Both "/work/atlas" and "/work/atlas/" give "/work/atlas/.git". The marker may be of any
    // type, since git keeps a file of that name in linked worktrees and submodules.
    const std::string marker = path + (path.ends_with('/') ? ".git" : "/.git");
    is_git = stat_succeeds(marker, info);
  }
  Json element = Json::object();
  element["path"] = path;
  element["exists"] = exists;
  element["isGit"] = is_git;
  return element;
}

Json list_project_repos(CommandContext& ctx) {
  return db_read(ctx, kLoadRepos, [&](Connection& c) {
    return repos_json(tamsork_db::list_project_repos(c, ctx.args.string("projectId")));
  });
}

Json create_project_repo(CommandContext& ctx) {
  return with_worded_failures(ctx, [&](Connection& c) {
    return tamsork_db::serialize_project_repo(
        tamsork_db::add_project_repo(c, ctx.args.string("projectId"), ctx.args.string("name"),
                                     ctx.args.string("path"), ctx.args.opt_string("description")));
  });
}

Json select_project_repo(CommandContext& ctx) {
  with_worded_failures(ctx, [&](Connection& c) {
    tamsork_db::select_project_repo(c, ctx.args.string("projectId"), ctx.args.opt_string("repoId"));
  });
  return nullptr;
}

Json update_project_repo(CommandContext& ctx) {
  return with_worded_failures(ctx, [&](Connection& c) {
    return tamsork_db::serialize_project_repo(tamsork_db::update_project_repo(
        c, ctx.args.string("repoId"), ctx.args.string("name"), ctx.args.string("path"),
        ctx.args.opt_string("description")));
  });
}

Json delete_project_repo(CommandContext& ctx) {
  const auto remaining = with_worded_failures(ctx, [&](Connection& c) {
    return tamsork_db::delete_project_repo(c, ctx.args.string("repoId"));
  });
  // An empty result becomes null and must be caught before it is dereferenced.
  if (!remaining) return nullptr;
  return *remaining;
}

Json get_project_repo_state(CommandContext& ctx) {
  return db_read(ctx, kLoadRepos, [&](Connection& c) {
    return tamsork_db::serialize_project_repo_state(
        tamsork_db::get_project_repo_state(c, ctx.args.string("projectId")));
  });
}

Json set_project_open_in_app(CommandContext& ctx) {
  // Calls db_operation directly, because with_worded_failures would report a failure here as one
  // of saving the repo.
  db_operation(ctx, kSaveOpenInApp, [&](Connection& c) {
    tamsork_db::set_project_open_in_app(c, ctx.args.string("projectId"),
                                        ctx.args.opt_string("app"));
  });
  return nullptr;
}

// A stat or two for each path sent, as many as the page sends: off the workers.
Json check_repo_paths(CommandContext& ctx) {
  Json answer = Json::array();
  // Answers keep the order and the duplicates of the paths sent; no paths give an empty array.
  for (const std::string& path : ctx.args.strings("paths")) answer.push_back(repo_path_check(path));
  return answer;
}

// A third value of true marks an argument that may be left out, which the bodies read with
// opt_string.
const std::vector<ArgSpec> kCreateRepoArgs{
    {"projectId", kString}, {"name", kString}, {"path", kString}, {"description", kString, true}};
const std::vector<ArgSpec> kUpdateRepoArgs{
    {"repoId", kString}, {"name", kString}, {"path", kString}, {"description", kString, true}};
const std::vector<ArgSpec> kSelectRepoArgs{{"projectId", kString}, {"repoId", kString, true}};
const std::vector<ArgSpec> kOpenInAppArgs{{"projectId", kString}, {"app", kString, true}};

}  // namespace

std::vector<CommandRow> repo_command_rows() {
  const std::vector<ArgSpec> project_id{{"projectId", kString}};
  std::vector<CommandRow> rows;
  rows.push_back(db_row("db_list_project_repos", project_id, list_project_repos));
  rows.push_back(db_row("db_create_project_repo", kCreateRepoArgs, create_project_repo));
  rows.push_back(db_row("db_select_project_repo", kSelectRepoArgs, select_project_repo));
  rows.push_back(db_row("db_update_project_repo", kUpdateRepoArgs, update_project_repo));
  rows.push_back(db_row("db_delete_project_repo", {{"repoId", kString}}, delete_project_repo));
  rows.push_back(db_row("db_get_project_repo_state", project_id, get_project_repo_state));
  rows.push_back(db_row("db_set_project_open_in_app", kOpenInAppArgs, set_project_open_in_app));
  // Names no state, as its body looks only at the disk.
  rows.push_back(blocking_row("check_repo_paths", {{"paths", kStrings}}, {}, {}, check_repo_paths));
  return rows;
}

}  // namespace tamsork::commands
