/*
 * Answers the commands that tie files and folders to a context, order or remove those ties, and
 * report which paths contexts claim. Bodies that need the database alone are plain functions on
 * db_row. Those that also list a folder are coroutines on awaiting_row: a database step first
 * yields a plan, link or target, then a job on the blocking pool lists the disk from that value,
 * and the result becomes JSON after the await. The database step has to come first, since the walk
 * takes its input from it and has no connection of its own.
 */
#include "commands/context_link_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "commands/command_rows.hpp"
#include "tamsork_db/context_details.hpp"
#include "tamsork_db/context_link_operations.hpp"
#include "tamsork_db/context_operations.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Connection;
using tamsork_db::ContextDocument;

// Shared by the bodies that answer with a list of documents; it keeps their order, and an empty
// list gives an empty array.
Json documents_json(const std::vector<ContextDocument>& documents) {
  Json array = Json::array();
  for (const ContextDocument& document : documents) {
    array.push_back(tamsork_db::serialize_context_document(document));
  }
  return array;
}

// The three bodies that list folders from the disk read under the connection, give it back,
// and walk on the blocking pool, so other commands answer while a large folder is listed.

Task<Json> get_context_documents_body(CommandContext& ctx) {
  const std::string context_id = ctx.args.string("contextId");
  tamsork_db::ContextDocumentsPlan plan = db_read(
      ctx, "get context documents",
      [&](Connection& c) { return tamsork_db::plan_context_documents(c, context_id); });
  // The job holds a reference to plan, which is sound because plan lives in the coroutine's frame
  // until the await below ends. It moves the plan out, so the job can run just once and plan must
  // not be read afterwards.
  auto walk = [&plan] { return tamsork_db::list_planned_documents(std::move(plan)); };
  co_return documents_json(co_await ctx.runtime.blocking(walk));
}

Task<Json> link_folder_body(CommandContext& ctx) {
  const std::string context_id = ctx.args.string("contextId");
  const std::string folder_path = ctx.args.string("folderPath");
  // The link is recorded before the folder is listed, and this step has ended by the time the walk
  // starts, so a failure in the walk does not undo it here.
  const tamsork_db::FolderLink link = db_operation(
      ctx, "link folder to context",
      [&](Connection& c) { return tamsork_db::record_folder_link(c, context_id, folder_path); });
  // Takes the folder path and the link time from the recorded link, not from the arguments, so the
  // documents listed agree with what the database step returned. Both captures are references to
  // locals that outlive the await.
  auto walk = [&context_id, &link] {
    return tamsork_db::list_folder_member_documents(context_id, link.folder_path, link.linked_at,
                                                    0);
  };
  co_return documents_json(co_await ctx.runtime.blocking(walk));
}

Task<Json> refresh_folder_body(CommandContext& ctx) {
  const std::string context_id = ctx.args.string("contextId");
  const std::string source_path = ctx.args.string("sourcePath");
  // Loads what the walk needs and hands it over as a value, so the listing can go on after the
  // database step is over.
  const tamsork_db::FolderRefreshTarget target =
      db_operation(ctx, "refresh context folder links", [&](Connection& c) {
        return tamsork_db::load_folder_refresh_target(c, context_id, source_path);
      });
  auto walk = [&target] { return tamsork_db::list_refreshed_folder(target); };
  co_return documents_json(co_await ctx.runtime.blocking(walk));
}

Json link_file_to_context(CommandContext& ctx) {
  // The action returns the linked document itself, and the JSON is made from it once the database
  // step is done.
  const ContextDocument document = db_operation(ctx, "link file to context", [&](Connection& c) {
    return tamsork_db::link_file_to_context(c, ctx.args.string("contextId"),
                                            ctx.args.string("filePath"));
  });
  return tamsork_db::serialize_context_document(document);
}

Json reorder_context_documents(CommandContext& ctx) {
  // Read before the database step and passed on in the order given, since that order is the
  // request itself.
  const auto ids = ctx.args.strings("documentIdsInOrder");
  db_operation(ctx, "reorder context documents", [&](Connection& c) {
    tamsork_db::reorder_context_documents(c, ctx.args.string("contextId"), ids);
  });
  // The action returns no value, so success is answered with JSON null; the two unlink commands do
  // the same.
  return nullptr;
}

Json unlink_file_from_context(CommandContext& ctx) {
  db_operation(ctx, "unlink file from context", [&](Connection& c) {
    tamsork_db::unlink_file_from_context(c, ctx.args.string("contextId"),
                                         ctx.args.string("documentId"));
  });
  return nullptr;
}

// Names the link by its source path, where unlinking a single file goes by document id.
Json unlink_folder_from_context(CommandContext& ctx) {
  db_operation(ctx, "unlink folder from context", [&](Connection& c) {
    tamsork_db::unlink_folder_from_context(c, ctx.args.string("contextId"),
                                           ctx.args.string("sourcePath"));
  });
  return nullptr;
}

Json get_project_context_path_claims(CommandContext& ctx) {
  // The claims are copied out of the action as values, so the array below is built after the
  // database step.
  const auto claims = db_read(ctx, "get notebook context path claims", [&](Connection& c) {
    return tamsork_db::get_project_context_path_claims(c, ctx.args.string("projectId"));
  });
  Json array = Json::array();
  for (const auto& claim : claims) array.push_back(tamsork_db::serialize_context_path_claim(claim));
  return array;
}

// The path kind is handed on as the text it came in; this body does not check it.
Json get_context_path_impact(CommandContext& ctx) {
  const auto impacts = db_read(ctx, "get context path impact", [&](Connection& c) {
    return tamsork_db::get_context_path_impact(
        c, ctx.args.string("projectId"), ctx.args.string("path"), ctx.args.string("pathKind"));
  });
  Json array = Json::array();
  for (const auto& impact : impacts) {
    array.push_back(tamsork_db::serialize_context_path_impact(impact));
  }
  return array;
}

}  // namespace

std::vector<CommandRow> context_link_command_rows() {
  // For the awaiting rows, which must name the states they use; db_row puts StateName::db in by
  // itself.
  const std::vector<StateName> context_link_states{StateName::db};
  const std::vector<ArgSpec> file_link{{"contextId", kString}, {"filePath", kString}};
  const std::vector<ArgSpec> folder_link{{"contextId", kString}, {"folderPath", kString}};
  const std::vector<ArgSpec> document_order{{"contextId", kString},
                                            {"documentIdsInOrder", kStrings}};
  const std::vector<ArgSpec> document_of_context{{"contextId", kString}, {"documentId", kString}};
  // Shared by the unlink and refresh rows, whose bodies both read contextId and sourcePath.
  const std::vector<ArgSpec> source_of_context{{"contextId", kString}, {"sourcePath", kString}};
  const std::vector<ArgSpec> path_impact{
      {"projectId", kString}, {"path", kString}, {"pathKind", kString}};
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off

  // Documents and links ---------------------------------------------------------------------

  rows.push_back(awaiting_row("db_get_context_documents", {{"contextId", kString}}, context_link_states, {}, get_context_documents_body));
  rows.push_back(db_row("db_link_file_to_context", file_link, link_file_to_context));
  rows.push_back(awaiting_row("db_link_folder_to_context", folder_link, context_link_states, {}, link_folder_body));
  rows.push_back(db_row("db_reorder_context_documents", document_order, reorder_context_documents));
  rows.push_back(db_row("db_unlink_file_from_context", document_of_context, unlink_file_from_context));
  rows.push_back(db_row("db_unlink_folder_from_context", source_of_context, unlink_folder_from_context));
  // An awaiting row, unlike the unlink row above with the same arguments, because its body awaits
  // a folder listing on the blocking pool.
  rows.push_back(awaiting_row("db_refresh_context_folder_links", source_of_context, context_link_states, {}, refresh_folder_body));

  // Path claims and impact ------------------------------------------------------------------

  rows.push_back(db_row("db_get_project_context_path_claims", {{"projectId", kString}}, get_project_context_path_claims));
  rows.push_back(db_row("db_get_context_path_impact", path_impact, get_context_path_impact));
  // clang-format on
  return rows;
}

}  // namespace tamsork::commands
