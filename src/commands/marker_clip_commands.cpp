/*
 * Connects the marker and clip commands to their database operations. The bodies follow one
 * pattern: read arguments from ctx, run a single operation in db_read or db_operation, then
 * serialize the returned record or reply with null after a deletion. marker_clip_command_rows
 * declares names and argument specs and attaches the bodies to them. The specs and the bodies name
 * the same keys separately, so they have to be changed together.
 */
#include "commands/marker_clip_commands.hpp"

#include <string>
#include <vector>

#include "commands/command_rows.hpp"
#include "tamsork_db/clip_operations.hpp"
#include "tamsork_db/marker_operations.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::Clip;
using tamsork_db::Connection;
using tamsork_db::Marker;

// A project without markers gives an empty array, because the value starts out as an array before
// anything is added.
Json markers_json(const std::vector<Marker>& markers) {
  Json array = Json::array();
  for (const Marker& marker : markers) array.push_back(tamsork_db::serialize_marker(marker));
  return array;
}

// Keeps the order in which the operation returned the clips.
Json clips_json(const std::vector<Clip>& clips) {
  Json array = Json::array();
  for (const Clip& clip : clips) array.push_back(tamsork_db::serialize_clip(clip));
  return array;
}

// Markers ---------------------------------------------------------------------------------------

Json get_markers_for_project(CommandContext& ctx) {
  auto markers = db_read(ctx, "get markers", [&](Connection& c) {
    return tamsork_db::get_markers_for_project(c, ctx.args.string("projectId"));
  });
  return markers_json(markers);
}

// The id is required and comes from the caller, for a new marker as well as for an existing one.
// The reply is the marker the operation returns, not an echo of the arguments.
Json upsert_marker(CommandContext& ctx) {
  // The first five arguments have the same type, so swapping two of them would compile without a
  // word. Their order has to follow the parameters of upsert_marker.
  Marker marker = db_operation(ctx, "upsert marker", [&](Connection& c) {
    return tamsork_db::upsert_marker(c, ctx.args.string("id"), ctx.args.string("projectId"),
                                     ctx.args.string("entityPath"), ctx.args.string("entityType"),
                                     ctx.args.string("color"), ctx.args.opt_string("label"),
                                     ctx.args.opt_string("description"));
  });
  return tamsork_db::serialize_marker(marker);
}

Json delete_marker(CommandContext& ctx) {
  db_operation(ctx, "delete marker",
               [&](Connection& c) { tamsork_db::delete_marker(c, ctx.args.string("id")); });
  return nullptr;
}

// For callers that know the entity but not the marker's id. The path is passed together with the
// project, so both keys are required.
Json delete_marker_by_path(CommandContext& ctx) {
  db_operation(ctx, "delete marker by path", [&](Connection& c) {
    tamsork_db::delete_marker_by_path(c, ctx.args.string("projectId"),
                                      ctx.args.string("entityPath"));
  });
  return nullptr;
}

// Clips -----------------------------------------------------------------------------------------

Json get_clips_for_project(CommandContext& ctx) {
  auto clips = db_read(ctx, "get clips", [&](Connection& c) {
    return tamsork_db::get_clips_for_project(c, ctx.args.string("projectId"));
  });
  return clips_json(clips);
}

// As with markers, the caller supplies the id and gets the returned record back.
Json upsert_clip(CommandContext& ctx) {
  Clip clip = db_operation(ctx, "upsert clip", [&](Connection& c) {
    // The optional description sits between name and content, so the content is the last argument
    // here as it is in the spec.
    return tamsork_db::upsert_clip(c, ctx.args.string("id"), ctx.args.string("projectId"),
                                   ctx.args.string("name"), ctx.args.opt_string("description"),
                                   ctx.args.string("content"));
  });
  return tamsork_db::serialize_clip(clip);
}

// Needs just the id; no project is passed along to narrow the deletion.
Json delete_clip(CommandContext& ctx) {
  db_operation(ctx, "delete clip",
               [&](Connection& c) { tamsork_db::delete_clip(c, ctx.args.string("id")); });
  return nullptr;
}

}  // namespace

std::vector<CommandRow> marker_clip_command_rows() {
  // The two entries with true are the ones that upsert_marker reads with opt_string. Making
  // another one optional means changing its read in the body too.
  const std::vector<ArgSpec> marker{{"id", kString},
                                    {"projectId", kString},
                                    {"entityPath", kString},
                                    {"entityType", kString},
                                    {"color", kString},
                                    {"label", kString, true},
                                    {"description", kString, true}};
  const std::vector<ArgSpec> marker_path{{"projectId", kString}, {"entityPath", kString}};
  // Content is required although the description is not, so an upsert that only renames a clip
  // still has to send its content.
  const std::vector<ArgSpec> clip{{"id", kString},
                                  {"projectId", kString},
                                  {"name", kString},
                                  {"description", kString, true},
                                  {"content", kString}};
  // The bodies capture nothing and are passed as plain functions; their arguments and connection
  // reach them through ctx when a command runs.
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(db_row("db_get_markers_for_project", {{"projectId", kString}}, get_markers_for_project));
  rows.push_back(db_row("db_upsert_marker", marker, upsert_marker));
  rows.push_back(db_row("db_delete_marker", {{"id", kString}}, delete_marker));
  rows.push_back(db_row("db_delete_marker_by_path", marker_path, delete_marker_by_path));
  rows.push_back(db_row("db_get_clips_for_project", {{"projectId", kString}}, get_clips_for_project));
  rows.push_back(db_row("db_upsert_clip", clip, upsert_clip));
  rows.push_back(db_row("db_delete_clip", {{"id", kString}}, delete_clip));
  // clang-format on
  return rows;
}

}  // namespace tamsork::commands
