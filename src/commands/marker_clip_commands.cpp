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


Json markers_json(const std::vector<Marker>& markers) {
  Json array = Json::array();
  for (const Marker& marker : markers) array.push_back(tamsork_db::serialize_marker(marker));
  return array;
}

Json clips_json(const std::vector<Clip>& clips) {
  Json array = Json::array();
  for (const Clip& clip : clips) array.push_back(tamsork_db::serialize_clip(clip));
  return array;
}

}  // namespace

std::vector<CommandRow> marker_clip_command_rows() {
  std::vector<CommandRow> rows;

  // Markers -------------------------------------------------------------------------------------

  rows.push_back(db_row(
      "db_get_markers_for_project", {{"projectId", kString}}, [](CommandContext& ctx) -> Json {
        auto markers = db_operation(ctx, "get markers", [&](Connection& c) {
          return tamsork_db::get_markers_for_project(c, ctx.args.string("projectId"));
        });
        return markers_json(markers);
      }));
  rows.push_back(db_row("db_upsert_marker",
                        {{"id", kString},
                         {"projectId", kString},
                         {"entityPath", kString},
                         {"entityType", kString},
                         {"color", kString},
                         {"label", kString, true},
                         {"description", kString, true}},
                        [](CommandContext& ctx) -> Json {
                          Marker marker = db_operation(ctx, "upsert marker", [&](Connection& c) {
                            return tamsork_db::upsert_marker(
                                c, ctx.args.string("id"), ctx.args.string("projectId"),
                                ctx.args.string("entityPath"), ctx.args.string("entityType"),
                                ctx.args.string("color"), ctx.args.opt_string("label"),
                                ctx.args.opt_string("description"));
                          });
                          return tamsork_db::serialize_marker(marker);
                        }));
  rows.push_back(db_row("db_delete_marker", {{"id", kString}}, [](CommandContext& ctx) -> Json {
    db_operation(ctx, "delete marker",
                 [&](Connection& c) { tamsork_db::delete_marker(c, ctx.args.string("id")); });
    return nullptr;
  }));
  rows.push_back(db_row("db_delete_marker_by_path",
                        {{"projectId", kString}, {"entityPath", kString}},
                        [](CommandContext& ctx) -> Json {
                          db_operation(ctx, "delete marker by path", [&](Connection& c) {
                            tamsork_db::delete_marker_by_path(c, ctx.args.string("projectId"),
                                                              ctx.args.string("entityPath"));
                          });
                          return nullptr;
                        }));

  // Clips ---------------------------------------------------------------------------------------

  rows.push_back(
      db_row("db_get_clips_for_project", {{"projectId", kString}}, [](CommandContext& ctx) -> Json {
        auto clips = db_operation(ctx, "get clips", [&](Connection& c) {
          return tamsork_db::get_clips_for_project(c, ctx.args.string("projectId"));
        });
        return clips_json(clips);
      }));
  rows.push_back(db_row("db_upsert_clip",
                        {{"id", kString},
                         {"projectId", kString},
                         {"name", kString},
                         {"description", kString, true},
                         {"content", kString}},
                        [](CommandContext& ctx) -> Json {
                          Clip clip = db_operation(ctx, "upsert clip", [&](Connection& c) {
                            return tamsork_db::upsert_clip(
                                c, ctx.args.string("id"), ctx.args.string("projectId"),
                                ctx.args.string("name"), ctx.args.opt_string("description"),
                                ctx.args.string("content"));
                          });
                          return tamsork_db::serialize_clip(clip);
                        }));
  rows.push_back(db_row("db_delete_clip", {{"id", kString}}, [](CommandContext& ctx) -> Json {
    db_operation(ctx, "delete clip",
                 [&](Connection& c) { tamsork_db::delete_clip(c, ctx.args.string("id")); });
    return nullptr;
  }));

  return rows;
}

}  // namespace tamsork::commands
