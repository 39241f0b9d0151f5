#include "commands/notebook_commands.hpp"

#include <optional>
#include <stdexcept>
#include <string>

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
  std::string word;
  if (value.is_string()) {
    word = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1) {
    if (!value.begin().value().is_null()) {
      return "invalid type: " + describe_found(value.begin().value()) + ", expected unit";
    }
    word = value.begin().key();
  } else {
    return "invalid type: " + describe_found(value) + ", expected enum NotebookUpdateMode";
  }
  if (word != "keep" && word != "move") {
    return "unknown variant `" + word + "`, expected `keep` or `move`";
  }
  return std::nullopt;
}

constexpr ArgType kUpdateMode{ArgKind::record, "NotebookUpdateMode", check_update_mode};

core::NotebookUpdateMode update_mode_arg(const Arguments& args) {
  const Json& value = args.json("mode");
  const std::string word = value.is_string() ? value.get<std::string>() : value.begin().key();
  return word == "move" ? core::NotebookUpdateMode::move : core::NotebookUpdateMode::keep;
}

// The notebook commands' file work, git runs and Trash moves block: each body runs on the
// blocking pool and takes the database connection only for its single steps.
void require_db(const CommandContext& ctx) {
  if (ctx.states.db == nullptr) throw std::logic_error("state db is not registered");
}

template <typename Job>
Task<Json> on_blocking_pool(CommandContext& ctx, Job& job) {
  require_db(ctx);
  co_return co_await ctx.runtime.blocking(job);
}

// Clones wait on a remote up to git's transfer time limit: they run on the transfer pool.
template <typename Job>
Task<Json> on_transfer_pool(CommandContext& ctx, Job& job) {
  require_db(ctx);
  co_return co_await ctx.runtime.transfer(job);
}

Task<Json> create_new_project_body(CommandContext& ctx) {
  auto job = [&]() -> Json {
    return core::create_new_project(
        *ctx.states.db, ctx.args.string("targetPath"), ctx.args.string("projectTitle"),
        ctx.args.string_pairs("sourceFiles"), ctx.args.opt_string("notebookRootName"));
  };
  co_return co_await on_blocking_pool(ctx, job);
}

Task<Json> delete_project_body(CommandContext& ctx) {
  auto job = [&]() -> Json {
    const std::optional<std::string> warning =
        core::delete_notebook(*ctx.states.db, ctx.args.string("projectId"),
                              ctx.args.opt_boolean("deleteFiles").value_or(false));
    return warning ? Json(*warning) : Json(nullptr);
  };
  co_return co_await on_blocking_pool(ctx, job);
}

Task<Json> get_project_clones_body(CommandContext& ctx) {
  auto job = [&]() -> Json {
    Json clones = Json::array();
    for (const auto& clone :
         core::get_project_clones(*ctx.states.db, ctx.args.string("projectPath"))) {
      clones.push_back(tamsork_db::serialize_clone_metadata(clone));
    }
    return clones;
  };
  co_return co_await on_blocking_pool(ctx, job);
}

Task<Json> create_project_from_clone_body(CommandContext& ctx) {
  auto job = [&]() -> Json {
    return core::create_notebook_from_clone(
        *ctx.states.db, ctx.args.string("cloneId"), ctx.args.string("targetPath"),
        ctx.args.opt_string("projectTitle"), ctx.args.boolean("registerProject"));
  };
  co_return co_await on_transfer_pool(ctx, job);
}

Task<Json> clone_from_github_body(CommandContext& ctx) {
  auto job = [&]() -> Json {
    return core::clone_repository_from_github(
        *ctx.states.db, ctx.args.string("ownerRepo"), ctx.args.string("targetPath"),
        ctx.args.opt_string("projectTitle"), ctx.args.boolean("registerProject"));
  };
  co_return co_await on_transfer_pool(ctx, job);
}

Task<Json> rename_notebook_root_body(CommandContext& ctx) {
  auto job = [&]() -> Json {
    core::rename_notebook_root(*ctx.states.db, ctx.args.string("projectId"),
                               ctx.args.string("newName"));
    return nullptr;
  };
  co_return co_await on_blocking_pool(ctx, job);
}

Task<Json> update_notebook_folder_body(CommandContext& ctx) {
  auto job = [&]() -> Json {
    return core::serialize_notebook_update_result(core::update_notebook_folder(
        *ctx.states.db, ctx.args.string("projectId"), update_mode_arg(ctx.args),
        ctx.args.string("folderName"), ctx.args.opt_string("targetParent"),
        ctx.args.boolean("linkRepo")));
  };
  co_return co_await on_blocking_pool(ctx, job);
}

Task<Json> inspect_notebook_update_body(CommandContext& ctx) {
  auto job = [&]() -> Json {
    return core::serialize_notebook_update_inspection(
        core::inspect_notebook_update(*ctx.states.db, ctx.args.string("projectId")));
  };
  co_return co_await on_blocking_pool(ctx, job);
}

CommandRow notebook_row(std::string_view name, std::vector<ArgSpec> args,
                        Task<Json> (*body)(CommandContext&)) {
  return {name, Route::task, std::move(args), {StateName::db}, {}, body};
}

}  // namespace

std::vector<CommandRow> notebook_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(notebook_row("create_new_project",
                              {{"targetPath", kString},
                               {"projectTitle", kString},
                               {"sourceFiles", kPairs},
                               {"notebookRootName", kString, true}},
                              create_new_project_body));
  rows.push_back(notebook_row("db_delete_project",
                              {{"projectId", kString}, {"deleteFiles", kBool, true}},
                              delete_project_body));
  rows.push_back(
      notebook_row("get_project_clones", {{"projectPath", kString}}, get_project_clones_body));
  rows.push_back(notebook_row("create_project_from_clone",
                              {{"cloneId", kString},
                               {"targetPath", kString},
                               {"projectTitle", kString, true},
                               {"registerProject", kBool}},
                              create_project_from_clone_body));
  rows.push_back(notebook_row("clone_from_github",
                              {{"ownerRepo", kString},
                               {"targetPath", kString},
                               {"projectTitle", kString, true},
                               {"registerProject", kBool}},
                              clone_from_github_body));
  rows.push_back(notebook_row("rename_notebook_root",
                              {{"projectId", kString}, {"newName", kString}},
                              rename_notebook_root_body));
  rows.push_back(notebook_row("update_notebook_folder",
                              {{"projectId", kString},
                               {"mode", kUpdateMode},
                               {"folderName", kString},
                               {"targetParent", kString, true},
                               {"linkRepo", kBool}},
                              update_notebook_folder_body));
  rows.push_back(notebook_row("inspect_notebook_update", {{"projectId", kString}},
                              inspect_notebook_update_body));
  return rows;
}

}  // namespace tamsork::commands
