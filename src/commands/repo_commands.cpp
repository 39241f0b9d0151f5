#include "commands/repo_commands.hpp"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "commands/command_rows.hpp"
#include "tamsork_db/project_repo_operations.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;


constexpr std::string_view kSaveRepo = "save the repo";
constexpr std::string_view kLoadRepos = "load repos";
constexpr std::string_view kSaveOpenInApp = "save the Open In app";

// Runs a repository write: the operation's own refusals ("Repo not found: …", the field rules)
// are answered as they stand, any other database failure behind "Failed to save the repo: ".
template <typename F>
decltype(auto) with_worded_failures(CommandContext& ctx, F&& operation) {
  if (ctx.states.db == nullptr) throw std::logic_error("state db is not registered");
  try {
    return ctx.states.db->with(std::forward<F>(operation));
  } catch (const tamsork_db::Error& e) {
    if (e.kind() == tamsork_db::ErrorKind::custom) {
      throw CommandError(tamsork_db::utf8::lossy(e.message()));
    }
    throw CommandError(failed_to(kSaveRepo, e.what()));
  }
}

Json repos_json(const std::vector<tamsork_db::ProjectRepo>& repos) {
  Json array = Json::array();
  for (const auto& repo : repos) array.push_back(tamsork_db::serialize_project_repo(repo));
  return array;
}

bool stat_succeeds(const std::string& path, struct stat& info) {
  // A NUL inside the text names no path the system could look up.
  if (path.find('\0') != std::string::npos) return false;
  return ::stat(path.c_str(), &info) == 0;
}

// One element of check_repo_paths' answer, the text kept exactly as sent.
Json repo_path_check(const std::string& path) {
  struct stat info {};
  const bool exists = stat_succeeds(path, info) && S_ISDIR(info.st_mode);
  bool is_git = false;
  if (exists) {
    const std::string marker = path + (path.ends_with('/') ? ".git" : "/.git");
    is_git = stat_succeeds(marker, info);
  }
  Json element = Json::object();
  element["path"] = path;
  element["exists"] = exists;
  element["isGit"] = is_git;
  return element;
}

}  // namespace

std::vector<CommandRow> repo_command_rows() {
  std::vector<CommandRow> rows;

  rows.push_back(
      db_row("db_list_project_repos", {{"projectId", kString}}, [](CommandContext& ctx) -> Json {
        return db_operation(ctx, kLoadRepos, [&](Connection& c) {
          return repos_json(tamsork_db::list_project_repos(c, ctx.args.string("projectId")));
        });
      }));
  rows.push_back(db_row("db_create_project_repo",
                        {{"projectId", kString},
                         {"name", kString},
                         {"path", kString},
                         {"description", kString, true}},
                        [](CommandContext& ctx) -> Json {
                          return with_worded_failures(ctx, [&](Connection& c) {
                            return tamsork_db::serialize_project_repo(tamsork_db::add_project_repo(
                                c, ctx.args.string("projectId"), ctx.args.string("name"),
                                ctx.args.string("path"), ctx.args.opt_string("description")));
                          });
                        }));
  rows.push_back(db_row("db_select_project_repo",
                        {{"projectId", kString}, {"repoId", kString, true}},
                        [](CommandContext& ctx) -> Json {
                          with_worded_failures(ctx, [&](Connection& c) {
                            tamsork_db::select_project_repo(c, ctx.args.string("projectId"),
                                                            ctx.args.opt_string("repoId"));
                          });
                          return nullptr;
                        }));
  rows.push_back(db_row(
      "db_update_project_repo",
      {{"repoId", kString}, {"name", kString}, {"path", kString}, {"description", kString, true}},
      [](CommandContext& ctx) -> Json {
        return with_worded_failures(ctx, [&](Connection& c) {
          return tamsork_db::serialize_project_repo(tamsork_db::update_project_repo(
              c, ctx.args.string("repoId"), ctx.args.string("name"), ctx.args.string("path"),
              ctx.args.opt_string("description")));
        });
      }));
  rows.push_back(
      db_row("db_delete_project_repo", {{"repoId", kString}}, [](CommandContext& ctx) -> Json {
        const auto remaining = with_worded_failures(ctx, [&](Connection& c) {
          return tamsork_db::delete_project_repo(c, ctx.args.string("repoId"));
        });
        if (!remaining) return nullptr;
        return *remaining;
      }));
  rows.push_back(db_row(
      "db_get_project_repo_state", {{"projectId", kString}}, [](CommandContext& ctx) -> Json {
        return db_operation(ctx, kLoadRepos, [&](Connection& c) {
          return tamsork_db::serialize_project_repo_state(
              tamsork_db::get_project_repo_state(c, ctx.args.string("projectId")));
        });
      }));
  rows.push_back(db_row("db_set_project_open_in_app",
                        {{"projectId", kString}, {"app", kString, true}},
                        [](CommandContext& ctx) -> Json {
                          db_operation(ctx, kSaveOpenInApp, [&](Connection& c) {
                            tamsork_db::set_project_open_in_app(c, ctx.args.string("projectId"),
                                                                ctx.args.opt_string("app"));
                          });
                          return nullptr;
                        }));
  rows.push_back({"check_repo_paths",
                  Route::task,
                  {{"paths", kStrings}},
                  {},
                  {},
                  [](CommandContext& ctx) -> Json {
                    Json answer = Json::array();
                    for (const std::string& path : ctx.args.strings("paths")) {
                      answer.push_back(repo_path_check(path));
                    }
                    return answer;
                  }});
  return rows;
}

}  // namespace tamsork::commands
