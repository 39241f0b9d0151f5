/*
 * Connects the notebook commands to the core functions that do their work. Each body unpacks its
 * arguments, calls one core function and shapes the outcome as JSON, with null where there is
 * nothing to tell. Most bodies go into blocking rows as they are, while the two clone commands are
 * wrapped in a coroutine that hands the body to the transfer pool. The update mode has a checker
 * of its own, and update_mode_arg relies on that checker having run.
 */
#include "commands/notebook_commands.hpp"

#include <optional>
#include <string>

#include "commands/command_rows.hpp"
#include "notebooks/notebook_clones.hpp"
#include "notebooks/notebook_creation.hpp"
#include "notebooks/notebook_deletion.hpp"
#include "notebooks/notebook_github_clone.hpp"
#include "notebooks/notebook_rename.hpp"
#include "notebooks/notebook_update.hpp"

namespace tamsork::commands {
namespace {

// "keep" or "move", also in the reader's other form of a unit variant: {"keep": null}.
std::optional<std::string> check_update_mode(const Json& value) {
  // Both accepted forms end up in `word`, so the name is tested once, below. The answer is the
  // error text, or nullopt for a valid value.
  std::string word;
  if (value.is_string()) {
    word = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1) {
    // {"move": 1} is refused here for its value, before its key is looked at; {"other": null} gets
    // past and fails as an unknown variant.
    if (!value.begin().value().is_null()) {
      return "invalid type: " + describe_found(value.begin().value()) + ", expected unit";
    }
    word = value.begin().key();
  } else {
    // Reached by numbers, arrays and null, and also by an object with no key or with more than
    // one.
    return "invalid type: " + describe_found(value) + ", expected enum NotebookUpdateMode";
  }
  if (word != "keep" && word != "move") {
    return "unknown variant `" + word + "`, expected `keep` or `move`";
  }
  return std::nullopt;
}

// Ties the checker to the argument type, so a bad mode is refused before the body runs.
constexpr ArgType kUpdateMode{ArgKind::record, "NotebookUpdateMode", check_update_mode};

core::NotebookUpdateMode update_mode_arg(const Arguments& args) {
  const Json& value = args.json("mode");
  // Taking the first key is valid because the checker lets through nothing but a string or an
  // object with exactly one key. For the same reason, a word other than "move" can only be "keep"
  // below.
  const std::string word = value.is_string() ? value.get<std::string>() : value.begin().key();
  return word == "move" ? core::NotebookUpdateMode::move : core::NotebookUpdateMode::keep;
}

// The notebook commands' file work, git runs and Trash moves block: each body runs on the
// blocking pool and takes the database connection only for its single steps.

Json create_new_project(CommandContext& ctx) {
  return core::create_new_project(
      ctx.states, ctx.args.string("targetPath"), ctx.args.string("projectTitle"),
      ctx.args.string_pairs("sourceFiles"), ctx.args.opt_string("notebookRootName"));
}

Json delete_project(CommandContext& ctx) {
  // Left-out arguments fall back to keeping the files and to an empty list of confirmed sharers. A
  // warning from the core call is a normal answer, sent as a string, and not an error.
  const std::optional<std::string> warning =
      core::delete_notebook(ctx.states, ctx.args.string("projectId"),
                            ctx.args.opt_boolean("deleteFiles").value_or(false),
                            ctx.args.opt_strings("confirmSharedWith").value_or(
                                std::vector<std::string>{}));
  return warning ? Json(*warning) : Json(nullptr);
}

Json get_project_clones(CommandContext& ctx) {
  // Starts as an array so that a project without clones answers [] and not null.
  Json clones = Json::array();
  for (const auto& clone : core::get_project_clones(ctx.states, ctx.args.string("projectPath"))) {
    clones.push_back(tamsork_db::serialize_clone_metadata(clone));
  }
  return clones;
}

Json create_project_from_clone(CommandContext& ctx) {
  return core::create_notebook_from_clone(
      ctx.states, ctx.args.string("cloneId"), ctx.args.string("targetPath"),
      ctx.args.opt_string("projectTitle"), ctx.args.boolean("registerProject"));
}

Json clone_from_github(CommandContext& ctx) {
  return core::clone_repository_from_github(
      ctx.states, ctx.args.string("ownerRepo"), ctx.args.string("targetPath"),
      ctx.args.opt_string("projectTitle"), ctx.args.boolean("registerProject"));
}

Json rename_notebook_root(CommandContext& ctx) {
  core::rename_notebook_root(ctx.states, ctx.args.string("projectId"), ctx.args.string("newName"));
  return nullptr;
}

Json update_notebook_folder(CommandContext& ctx) {
  return core::serialize_notebook_update_result(core::update_notebook_folder(
      ctx.states, ctx.args.string("projectId"), update_mode_arg(ctx.args),
      ctx.args.string("folderName"), ctx.args.opt_string("targetParent"),
      ctx.args.boolean("linkRepo")));
}

Json inspect_notebook_update(CommandContext& ctx) {
  return core::serialize_notebook_update_inspection(
      core::inspect_notebook_update(ctx.states, ctx.args.string("projectId")));
}

// Clones wait on a remote up to git's transfer time limit: they run on the transfer pool.
template <PlainBody Body>
Task<Json> on_transfer_pool(CommandContext& ctx) {
  // The job captures ctx by reference and is itself a local of the coroutine. Both stay valid
  // because the coroutine waits for the transfer to finish, and ctx must outlive the coroutine.
  auto job = [&ctx] { return Body(ctx); };
  co_return co_await ctx.runtime.transfer(job);
}

CommandRow notebook_row(std::string_view name, std::vector<ArgSpec> args, PlainBody body) {
  return blocking_row(name, std::move(args), {StateName::db}, {}, body);
}

// The body is a template argument so that each clone command gets its own on_transfer_pool
// function, which needs no captured state to know what to run.
template <PlainBody Body>
CommandRow clone_row(std::string_view name, std::vector<ArgSpec> args) {
  return awaiting_row(name, std::move(args), {StateName::db}, {}, on_transfer_pool<Body>);
}

// A third field of true marks an argument that may be left out. The table and the body must agree:
// such arguments are read with the opt_ readers, the others with the plain ones.
const std::vector<ArgSpec> kCreateArgs{{"targetPath", kString},
                                       {"projectTitle", kString},
                                       {"sourceFiles", kPairs},
                                       {"notebookRootName", kString, true}};
const std::vector<ArgSpec> kCloneFromArgs{{"cloneId", kString},
                                          {"targetPath", kString},
                                          {"projectTitle", kString, true},
                                          {"registerProject", kBool}};
const std::vector<ArgSpec> kGitHubArgs{{"ownerRepo", kString},
                                       {"targetPath", kString},
                                       {"projectTitle", kString, true},
                                       {"registerProject", kBool}};
const std::vector<ArgSpec> kDeleteArgs{
    {"projectId", kString}, {"deleteFiles", kBool, true}, {"confirmSharedWith", kStrings, true}};
const std::vector<ArgSpec> kRenameRootArgs{{"projectId", kString}, {"newName", kString}};
// "mode" is the one argument here with a custom type; giving it kString would let through words
// that update_mode_arg silently reads as keep.
const std::vector<ArgSpec> kUpdateFolderArgs{{"projectId", kString},
                                             {"mode", kUpdateMode},
                                             {"folderName", kString},
                                             {"targetParent", kString, true},
                                             {"linkRepo", kBool}};

}  // namespace

std::vector<CommandRow> notebook_command_rows() {
  const std::vector<ArgSpec> project{{"projectId", kString}};
  const std::vector<ArgSpec> project_path{{"projectPath", kString}};
  std::vector<CommandRow> rows;
  rows.push_back(notebook_row("create_new_project", kCreateArgs, create_new_project));
  rows.push_back(notebook_row("db_delete_project", kDeleteArgs, delete_project));
  rows.push_back(notebook_row("get_project_clones", project_path, get_project_clones));
  // The clone bodies are passed in angle brackets because clone_row wraps them; the other rows
  // take their body as an ordinary argument.
  rows.push_back(clone_row<create_project_from_clone>("create_project_from_clone", kCloneFromArgs));
  rows.push_back(clone_row<clone_from_github>("clone_from_github", kGitHubArgs));
  rows.push_back(notebook_row("rename_notebook_root", kRenameRootArgs, rename_notebook_root));
  rows.push_back(notebook_row("update_notebook_folder", kUpdateFolderArgs, update_notebook_folder));
  rows.push_back(notebook_row("inspect_notebook_update", project, inspect_notebook_update));
  return rows;
}

}  // namespace tamsork::commands
