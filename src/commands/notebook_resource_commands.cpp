#include "commands/notebook_resource_commands.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/app_log.hpp"
#include "base/file_system.hpp"
#include "commands/command_rows.hpp"
#include "commands/notebook_walk.hpp"
#include "notebooks/notebook_resource_locks.hpp"
#include "tamsork_db/context_link_maintenance.hpp"
#include "tamsork_db/notebook_folder_resolution.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_db/uuid.hpp"
#include "tamsork_notebook/notebook_folders.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_notebook/unlistable_names.hpp"
#include "tamsork_system/file_bounds.hpp"
#include "tamsork_system/file_io.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using tamsork_db::Connection;

CommandRow locked_row(std::string_view name, std::vector<ArgSpec> args, AwaitingBody body) {
  return awaiting_row(name, std::move(args), {StateName::db, StateName::locks}, {}, body);
}

std::string os_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Database steps ----------------------------------------------------------------------------

void require_within_notebook(CommandContext& ctx, const std::string& path) {
  bool within = false;
  try {
    within = db_operation_own_errors(
        ctx.states, [&](Connection& c) { return tamsork_db::find_notebook_for_path(c, path); });
  } catch (const tamsork_db::NotebookPathValidationError& e) {
    throw CommandError(tamsork_db::utf8::lossy(e.what()));
  } catch (const tamsork_db::Error& e) {
    throw CommandError(tamsork_db::utf8::lossy(e.what()));
  }
  if (!within) throw CommandError("Path is not within a notebook directory: " + path);
}

// Runs a disk job on the blocking pool; its error text, when it has one, is the answer.
template <typename Job>
Task<void> run_disk_step(CommandContext& ctx, Job& job) {
  const std::optional<std::string> failure = co_await ctx.runtime.blocking(job);
  if (failure) throw CommandError(tamsork_db::utf8::lossy(*failure));
}

std::optional<std::string> failure_text(std::string_view prefix, int error) {
  if (error == 0) return std::nullopt;
  return std::string(prefix) + os_error_text(error);
}

// The answer for a path with nothing at it, not even a dangling link: a page's path that names
// nothing on disk (a name shown with U+FFFD, an entry gone meanwhile) must not be reported done.
std::string nothing_at(const std::string& path) { return "File or folder does not exist: " + path; }

// Pending link updates ----------------------------------------------------------------------
//
// A rename or move is two steps, the disk's and the links'. Its intent is written down before
// the disk step, beside the database, and removed once the links followed; a crash between
// the two leaves it, and the next rename, move or delete in that notebook completes it first,
// so no link stays on a name that is gone.

constexpr std::string_view kPendingFolder = "pending-link-updates";
constexpr std::string_view kRecordPending = "record a pending link update";
constexpr std::string_view kRewriteLinks = "rewrite context links";

fs::path pending_folder(Connection& c) {
  const char* database = sqlite3_db_filename(c.handle(), "main");
  if (database == nullptr || *database == '\0') return {};
  return fs::path(database).parent_path() / std::string(kPendingFolder);
}

struct PendingLinkUpdate {
  fs::path file;
  std::string old_path;
  std::string new_path;
  tamsork_db::PathKind kind = tamsork_db::PathKind::file;
};

// Writes the intent durably; answers its file, or an empty path when there is no place for
// it (a database in memory) or it cannot be written, then the update goes on unrecorded as
// before (the failure is logged).
fs::path record_pending_update(CommandContext& ctx, const std::string& project_id,
                               const std::string& old_path, const std::string& new_path,
                               tamsork_db::PathKind kind) {
  const fs::path folder = db_operation(ctx, kRecordPending, pending_folder);
  if (folder.empty()) return {};
  const Json intent = {{"projectId", project_id},
                       {"oldPath", old_path},
                       {"newPath", new_path},
                       {"pathKind", kind == tamsork_db::PathKind::folder ? "folder" : "file"}};
  const fs::path file = folder / (tamsork_db::new_uuid_v4() + ".json");
  std::error_code ec;
  fs::create_directories(folder, ec);
  int error = ec ? ec.value() : system::replace_file_contents(file.string(), intent.dump(), 0600);
  if (error == 0) {
    // The new name in the folder must outlast a crash as much as the rename it announces.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) error = errno;
    if (fd >= 0) ::close(fd);
  }
  if (error != 0) {
    app_log::warn(app_log::kCommands,
                  "Could not record a pending link update: " + os_error_text(error));
    return {};
  }
  return file;
}

void forget_pending_update(const fs::path& file) {
  if (!file.empty()) ::unlink(file.c_str());
}

// Completes the updates a crash left for `project_id`: links follow a rename whose new name
// exists and whose old one is gone; an intent whose disk step never happened is dropped.
void complete_pending_updates(CommandContext& ctx, const std::string& project_id) {
  const fs::path folder = db_operation(ctx, kRecordPending, pending_folder);
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const fs::path file = entry.path();
    // An intent whose writer was killed before its rename left its temporary copy; one still
    // being written, here or by another program, is held and stays.
    if (file.filename().native().starts_with('.')) {
      system::remove_stale_replacement_file(file.string());
      continue;
    }
    if (file.extension() != ".json") continue;
    std::string cause;
    const auto text = system::read_utf8_file(file.string(), cause);
    Json intent = text ? Json::parse(*text, nullptr, false) : Json();
    const auto field = [&](const char* key) {
      const auto it = intent.is_object() ? intent.find(key) : intent.end();
      return it != intent.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (!intent.is_object()) {
      forget_pending_update(file);  // cut short by the crash before it was complete
      continue;
    }
    if (field("projectId") != project_id) continue;
    const PendingLinkUpdate update{file, field("oldPath"), field("newPath"),
                                   tamsork_db::parse_path_kind(field("pathKind"))};
    if (!entry_at(update.old_path) && entry_at(update.new_path)) {
      try {
        db_operation(ctx, kRewriteLinks, [&](Connection& c) {
          tamsork_db::rewrite_context_paths(c, project_id, update.old_path, update.new_path,
                                            update.kind);
        });
        app_log::info(app_log::kCommands, "Completed the link update of an interrupted rename: " +
                                              update.old_path + " -> " + update.new_path);
      } catch (const CommandError& e) {
        app_log::warn(app_log::kCommands,
                      "Could not complete the link update of an interrupted rename: " +
                          std::string(e.what()));
      }
    }
    forget_pending_update(update.file);
  }
}

// The pending updates are files in a folder: they are read and completed on the blocking pool.
Task<void> complete_pending_updates_off_workers(CommandContext& ctx,
                                                const std::string& project_id) {
  auto job = [&] { complete_pending_updates(ctx, project_id); };
  co_await ctx.runtime.blocking(job);
}

// The disk step of a rename or move, announced beforehand, then the links' update; the
// announcement goes once both are done, or at once when the disk step failed.
template <typename Job>
Task<void> move_with_links(CommandContext& ctx, Job& disk_job, const std::string& project_id,
                           const std::string& old_path, const std::string& new_path,
                           tamsork_db::PathKind kind) {
  auto record_job = [&] {
    return record_pending_update(ctx, project_id, old_path, new_path, kind);
  };
  const fs::path pending = co_await ctx.runtime.blocking(record_job);
  try {
    co_await run_disk_step(ctx, disk_job);
  } catch (const CommandError&) {
    forget_pending_update(pending);
    throw;
  }
  db_operation(ctx, kRewriteLinks, [&](Connection& c) {
    tamsork_db::rewrite_context_paths(c, project_id, old_path, new_path, kind);
  });
  forget_pending_update(pending);
}

// Rename, move, delete ----------------------------------------------------------------------

Task<Json> rename_body(CommandContext& ctx) {
  const std::string project_id = ctx.args.string("projectId");
  const std::string path = ctx.args.string("path");
  const std::string new_name = ctx.args.string("newName");
  const auto kind = tamsork_db::parse_path_kind(ctx.args.string("pathKind"));
  const auto guard = co_await notebook_resource_lock(*ctx.states.locks, project_id)->lock();
  co_await complete_pending_updates_off_workers(ctx, project_id);

  require_within_notebook(ctx, path);
  const std::optional<fs::path> parent = parent_folder(path);
  if (!parent) throw CommandError("Invalid resource path");
  if (!is_single_name(new_name)) {
    throw CommandError("Invalid name: '" + new_name + "' must be a single name");
  }
  // Shown with its bytes escaped: the name itself would carry the character into the text.
  if (tamsork_notebook::text::contains_control_character(new_name)) {
    throw CommandError("Invalid name: '" + tamsork_notebook::escaped_bytes(new_name) +
                       "' cannot contain a control character");
  }
  const std::string new_path = (*parent / new_name).string();
  require_within_notebook(ctx, new_path);

  auto disk_job = [&]() -> std::optional<std::string> {
    const std::optional<struct stat> source = entry_at(path);
    const std::optional<struct stat> target = entry_at(new_path);
    if (!source) {
      // Renamed already by another program: only the links are left to follow.
      if (target) return std::nullopt;
      return nothing_at(path);
    }
    const std::string exists_text = "A file or folder named '" + new_name + "' already exists";
    // Only the very same entry under another spelling (letter case on a file system that
    // ignores it) may be renamed onto itself.
    if (target && !same_entry(*source, *target)) return exists_text;
    const int error = target ? (::rename(path.c_str(), new_path.c_str()) == 0 ? 0 : errno)
                             : rename_no_replace(path, new_path);
    if (error == EEXIST) return exists_text;
    return failure_text("Failed to rename resource: ", error);
  };
  co_await move_with_links(ctx, disk_job, project_id, path, new_path, kind);
  co_return Json(new_path);
}

Task<Json> move_body(CommandContext& ctx) {
  const std::string project_id = ctx.args.string("projectId");
  const std::string old_path = ctx.args.string("oldPath");
  const std::string new_path = ctx.args.string("newPath");
  const auto kind = tamsork_db::parse_path_kind(ctx.args.string("pathKind"));
  const auto guard = co_await notebook_resource_lock(*ctx.states.locks, project_id)->lock();
  co_await complete_pending_updates_off_workers(ctx, project_id);

  require_within_notebook(ctx, old_path);
  require_within_notebook(ctx, new_path);
  const std::string notebook_folder =
      db_operation(ctx, "find the notebook folder", [&](Connection& c) {
        const tamsork_db::NotebookRef notebook = tamsork_db::get_notebook(c, project_id);
        return tamsork_db::notebook_dir(notebook.path, notebook.notebook_root_name);
      });

  auto disk_job = [&]() -> std::optional<std::string> {
    if (!entry_at(old_path)) {
      // Moved already by another program: only the links are left to follow.
      if (entry_at(new_path)) return std::nullopt;
      return nothing_at(old_path);
    }
    const std::string exists_text = "A file or folder already exists at: " + new_path;
    if (entry_at(new_path)) return exists_text;
    // The destination's folders are made as every folder in a notebook is: a link on the way
    // that leads out of the notebook is refused, and the document stays where it is.
    if (const fs::path parent = fs::path(new_path).parent_path(); !parent.empty()) {
      const std::optional<std::string> refused =
          tamsork_notebook::make_folder_path_within(notebook_folder, parent.string());
      if (refused) return "Failed to prepare destination: " + *refused;
    }
    const int error = rename_no_replace(old_path, new_path);
    if (error == EEXIST) return exists_text;
    return failure_text("Failed to move resource: ", error);
  };
  co_await move_with_links(ctx, disk_job, project_id, old_path, new_path, kind);
  co_return Json(new_path);
}

Task<Json> delete_body(CommandContext& ctx) {
  const std::string project_id = ctx.args.string("projectId");
  const std::string path = ctx.args.string("path");
  const auto kind = tamsork_db::parse_path_kind(ctx.args.string("pathKind"));
  const auto guard = co_await notebook_resource_lock(*ctx.states.locks, project_id)->lock();
  co_await complete_pending_updates_off_workers(ctx, project_id);

  require_within_notebook(ctx, path);

  auto disk_job = [&]() -> std::optional<std::string> {
    if (!entry_at(path)) return nothing_at(path);
    if (kind == tamsork_db::PathKind::folder) {
      std::error_code error;
      fs::remove_all(path, error);
      if (error) return "Failed to delete folder: " + error.message();
      return std::nullopt;
    }
    // unlink, not remove: a folder sent as a file is refused, however empty it is.
    return failure_text("Failed to delete file: ", ::unlink(path.c_str()) == 0 ? 0 : errno);
  };
  co_await run_disk_step(ctx, disk_job);

  db_operation(ctx, "clean up context links",
               [&](Connection& c) { tamsork_db::clean_context_paths(c, project_id, path, kind); });
  co_return Json(nullptr);
}

// Repair and reconcile ----------------------------------------------------------------------

// The context's notebook id, or the answer for a context that cannot be found (unprefixed).
std::string resolve_context_notebook_id(CommandContext& ctx, const std::string& context_id) {
  const std::optional<std::string> notebook_id = db_operation(
      ctx, "resolve notebook for context", [&](Connection& c) -> std::optional<std::string> {
        tamsork_db::Statement statement =
            c.prepare("SELECT project_id FROM session_contexts WHERE id = ?");
        statement.bind(1, context_id);
        if (!statement.step()) return std::nullopt;
        return statement.row().text("project_id");
      });
  if (!notebook_id) throw CommandError("Context not found: " + context_id);
  return *notebook_id;
}

Task<Json> repair_file_body(CommandContext& ctx) {
  const std::string context_id = ctx.args.string("contextId");
  const std::string document_id = ctx.args.string("documentId");
  const std::string new_path = ctx.args.string("newPath");
  const std::string notebook_id = resolve_context_notebook_id(ctx, context_id);
  const auto guard = co_await notebook_resource_lock(*ctx.states.locks, notebook_id)->lock();
  co_return db_operation(ctx, "repair context file link", [&](Connection& c) {
    return tamsork_db::serialize_context_document(
        tamsork_db::repair_context_file_link(c, context_id, document_id, new_path));
  });
}

Task<Json> repair_folder_body(CommandContext& ctx) {
  const std::string context_id = ctx.args.string("contextId");
  const std::string old_folder = ctx.args.string("oldFolderPath");
  const std::string new_folder = ctx.args.string("newFolderPath");
  const std::string notebook_id = resolve_context_notebook_id(ctx, context_id);
  const auto guard = co_await notebook_resource_lock(*ctx.states.locks, notebook_id)->lock();
  db_operation(ctx, "repair context folder link", [&](Connection& c) {
    tamsork_db::repair_context_folder_link(c, context_id, old_folder, new_folder);
  });
  co_return Json(nullptr);
}

// The connection is held for the reads and repairs, never during the walk of the notebook.
Task<Json> reconcile_body(CommandContext& ctx) {
  constexpr std::string_view kAction = "reconcile context links";
  const std::string context_id = ctx.args.string("contextId");
  const bool apply_safe_repairs = ctx.args.boolean("applySafeRepairs");
  const std::string notebook_id = resolve_context_notebook_id(ctx, context_id);
  const auto guard = co_await notebook_resource_lock(*ctx.states.locks, notebook_id)->lock();

  const tamsork_db::ContextDetailsTarget target = db_operation(ctx, kAction, [&](Connection& c) {
    return tamsork_db::load_context_details_target(c, context_id);
  });
  const tamsork_notebook::NotebookScan scan =
      co_await scan_notebook_off_workers(ctx, target.notebook_folder, std::string(kAction));
  co_return db_operation(ctx, kAction, [&](Connection& c) {
    return tamsork_db::serialize_reconcile_report(
        tamsork_db::reconcile_context_links_with_scan(c, target, scan, apply_safe_repairs));
  });
}

const std::vector<ArgSpec> kRename{
    {"projectId", kString}, {"path", kString}, {"newName", kString}, {"pathKind", kString}};
const std::vector<ArgSpec> kMove{
    {"projectId", kString}, {"oldPath", kString}, {"newPath", kString}, {"pathKind", kString}};
const std::vector<ArgSpec> kDelete{
    {"projectId", kString}, {"path", kString}, {"pathKind", kString}};
const std::vector<ArgSpec> kRepairFile{
    {"contextId", kString}, {"documentId", kString}, {"newPath", kString}};
const std::vector<ArgSpec> kRepairFolder{
    {"contextId", kString}, {"oldFolderPath", kString}, {"newFolderPath", kString}};
const std::vector<ArgSpec> kReconcile{{"contextId", kString}, {"applySafeRepairs", kBool}};

}  // namespace

std::vector<CommandRow> notebook_resource_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(locked_row("rename_notebook_resource_with_context_rewrite", kRename, rename_body));
  rows.push_back(locked_row("move_notebook_resource_with_context_rewrite", kMove, move_body));
  rows.push_back(locked_row("delete_notebook_resource_with_context_cleanup", kDelete, delete_body));
  rows.push_back(locked_row("db_repair_context_file_link", kRepairFile, repair_file_body));
  rows.push_back(locked_row("db_repair_context_folder_link", kRepairFolder, repair_folder_body));
  rows.push_back(locked_row("db_reconcile_context_links", kReconcile, reconcile_body));
  return rows;
}

}  // namespace tamsork::commands
