/*
 * Builds the dispatcher rows for the git commands, from status, diff and history to commit, push
 * and pull. A row made by git_row holds a coroutine body that sends a plain function to one of two
 * thread pools and awaits its reply. That function reads its arguments, calls into core and shapes
 * the result as JSON. A GitError thrown on the way becomes a CommandError with the same text. The
 * rows ask for no dispatcher state, so these commands need no database.
 */
#include "commands/git_commands.hpp"

#include <functional>
#include <utility>

#include "git/git_changes.hpp"
#include "git/git_history.hpp"
#include "git/git_probes.hpp"
#include "git/git_remotes.hpp"
#include "git/git_runner.hpp"

namespace tamsork::commands {
namespace {

using core::GitError;

Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The optional texts are sent as null when absent, so the reply has the same members for each
// project, with or without a remote.
Json remote_status_json(const core::GitRemoteStatus& status) {
  Json object = Json::object();
  object["isGitRepo"] = status.is_git_repo;
  object["hasRemote"] = status.has_remote;
  object["remoteName"] = optional_text(status.remote_name);
  object["remoteUrl"] = optional_text(status.remote_url);
  object["currentBranch"] = optional_text(status.current_branch);
  object["ahead"] = status.ahead;
  object["behind"] = status.behind;
  object["syncState"] = status.sync_state;
  object["lastError"] = optional_text(status.last_error);
  return object;
}

Json sync_result_json(const core::GitSyncResult& result) {
  Json object = Json::object();
  object["remoteName"] = result.remote_name;
  object["branch"] = result.branch;
  object["summary"] = result.summary;
  return object;
}

Json local_changes_json(const std::vector<core::GitLocalChange>& changes) {
  Json array = Json::array();
  for (const auto& change : changes) {
    Json object = Json::object();
    object["path"] = change.path;
    object["status"] = change.status;
    object["addedLines"] = change.added_lines;
    object["deletedLines"] = change.deleted_lines;
    // Sent only when there is a reason, so its presence marks a change that cannot be committed;
    // unlike the optional texts of the remote status, it is not sent as null.
    if (!change.cannot_commit.empty()) object["cannotCommit"] = change.cannot_commit;
    array.push_back(std::move(object));
  }
  return array;
}

Json commit_result_json(const core::GitCommitResult& result) {
  Json object = Json::object();
  object["commitSha"] = result.commit_sha;
  object["summary"] = result.summary;
  return object;
}

Json history_json(const std::vector<core::GitCommitSummary>& commits) {
  Json array = Json::array();
  for (const auto& commit : commits) {
    Json object = Json::object();
    object["commitSha"] = commit.commit_sha;
    object["shortSha"] = commit.short_sha;
    object["message"] = commit.message;
    object["author"] = commit.author;
    object["timestamp"] = commit.timestamp;
    array.push_back(std::move(object));
  }
  return array;
}

using Operation = Json (*)(const Arguments& args);

// Where a git command's operation runs: on the blocking pool, or, for one that talks to a
// remote and may wait on it up to the transfer time limit, on the transfer pool, so stalled
// remotes leave the blocking pool to searches, editors and the rest.
enum class GitPool { blocking, transfer };

// Every git command waits for git, so the whole operation runs off the workers, which keep
// answering other calls. A git failure's text is the reply, unchanged.
CommandBody git_body(Operation operation, GitPool pool) {
  // Captures of a coroutine lambda live in the closure, not in the coroutine frame, so the
  // CommandBody must outlive the task it returns.
  return [operation, pool](CommandContext& ctx) -> Task<Json> {
    // Copies operation but borrows ctx, which must stay alive until the pool has finished. The
    // co_await below keeps this frame, and with it the job, in place meanwhile.
    auto job = [operation, &ctx]() -> Json {
      try {
        return operation(ctx.args);
      } catch (const GitError& failure) {
        // Only GitError is translated; other exceptions leave the job as they are.
        throw CommandError(failure.what());
      }
    };
    if (pool == GitPool::transfer) co_return co_await ctx.runtime.transfer(job);
    co_return co_await ctx.runtime.blocking(job);
  };
}

// The pool defaults to blocking, so a new command that waits on a remote has to name
// GitPool::transfer itself.
CommandRow git_row(std::string_view name, std::vector<ArgSpec> args, Operation operation,
                   GitPool pool = GitPool::blocking) {
  return {name, Route::task, std::move(args), {}, {}, git_body(operation, pool)};
}

Json remote_status(const Arguments& args) {
  return remote_status_json(core::git_remote_status(args.string("projectPath")));
}

Json add_remote(const Arguments& args) {
  core::git_add_remote(args.string("projectPath"), args.string("remoteName"),
                       args.string("remoteUrl"));
  // Failure is reported by exception, so a reply, when there is one, is true.
  return Json(true);
}

Json push_branch(const Arguments& args) {
  return sync_result_json(core::git_push_current_branch(args.string("projectPath")));
}

Json pull_branch(const Arguments& args) {
  return sync_result_json(core::git_pull_current_branch(args.string("projectPath")));
}

Json local_changes(const Arguments& args) {
  return local_changes_json(core::git_local_changes(args.string("projectPath")));
}

Json file_diff(const Arguments& args) {
  return Json(core::git_file_diff(args.string("projectPath"), args.string("filePath")));
}

// Passes on what the user saw along with the message. For example, [["a.md","x"],["b.md","y"]]
// becomes two ShownChange values in that order, and an empty array an empty vector.
Json local_commit(const Arguments& args) {
  std::vector<core::ShownChange> shown;
  for (auto& [path, status] : args.string_pairs("shown")) {
    shown.push_back({std::move(path), std::move(status)});
  }
  return commit_result_json(
      core::git_local_commit(args.string("projectPath"), args.string("message"), shown));
}

Json status_stamp(const Arguments& args) {
  return Json(core::git_status_stamp(args.string("projectPath")));
}

// An omitted limit is passed on as absent, so the default length is chosen in git_commit_history.
Json commit_history(const Arguments& args) {
  return history_json(
      core::git_commit_history(args.string("projectPath"), args.opt_unsigned_integer("limit")));
}

// Asks about projectPath itself through is_git_root; the search for an enclosing repository is a
// separate command.
Json is_git_repo(const Arguments& args) {
  return Json(core::is_git_root(args.string("projectPath")));
}

Json init_git_repo(const Arguments& args) {
  return Json(core::init_git_repo(args.string("projectPath")));
}

// Finding no repository is an ordinary answer, sent as null, and not an error.
Json find_enclosing_git_repo(const Arguments& args) {
  auto root = core::find_enclosing_git_root(args.string("path"));
  return root ? Json(*root) : Json(nullptr);
}

Json exclude_path_from_git(const Arguments& args) {
  core::exclude_path_from_git(args.string("projectPath"), args.string("relativePath"));
  return Json(nullptr);
}

// Must stay above the vectors that copy it: namespace-scope objects in one source file are
// initialized in the order they are defined.
const ArgSpec kProjectPath{"projectPath", kString};
const std::vector<ArgSpec> kAddRemoteArgs{
    kProjectPath, {"remoteName", kString}, {"remoteUrl", kString}};
const std::vector<ArgSpec> kHistoryArgs{kProjectPath, {"limit", kU32, true}};
// `shown`: the [path, status] of each change the page listed when Commit was pressed.
const std::vector<ArgSpec> kCommitArgs{kProjectPath, {"message", kString}, {"shown", kPairs}};
const std::vector<ArgSpec> kExcludeArgs{kProjectPath, {"relativePath", kString}};

}  // namespace

std::vector<CommandRow> git_command_rows() {
  const std::vector<ArgSpec> project{kProjectPath};
  std::vector<CommandRow> rows;
  rows.push_back(git_row("git_remote_status", project, remote_status));
  rows.push_back(git_row("git_add_remote", kAddRemoteArgs, add_remote));
  // Push and pull are the rows here that use the transfer pool; the rest take the default.
  rows.push_back(git_row("git_push_current_branch", project, push_branch, GitPool::transfer));
  rows.push_back(git_row("git_pull_current_branch", project, pull_branch, GitPool::transfer));
  rows.push_back(git_row("git_local_changes", project, local_changes));
  rows.push_back(git_row("git_file_diff", {kProjectPath, {"filePath", kString}}, file_diff));
  rows.push_back(git_row("git_local_commit", kCommitArgs, local_commit));
  rows.push_back(git_row("git_status_stamp", project, status_stamp));
  rows.push_back(git_row("git_commit_history", kHistoryArgs, commit_history));
  rows.push_back(git_row("is_git_repo", project, is_git_repo));
  rows.push_back(git_row("init_git_repo", project, init_git_repo));
  // The argument here is named path, not projectPath, so the shared project spec does not fit.
  rows.push_back(git_row("find_enclosing_git_repo", {{"path", kString}}, find_enclosing_git_repo));
  rows.push_back(git_row("exclude_path_from_git", kExcludeArgs, exclude_path_from_git));
  return rows;
}

}  // namespace tamsork::commands
