#pragma once

// Markers: a palette colour, an optional label and an optional description on one file or
// folder of a notebook, at most one per notebook path (`markers`).
//
// A marker's path is stored in the notebook-relative form of notebook_relative_path, so every
// spelling of one file (full path, with the notebook folder in front, relative, backslashes,
// a trailing "/") is one key; every marker these operations hand out carries the full path
// again (marker_with_resolved_path). No operation looks at the disk, and none rewrites a path
// when files move: a marker keeps the path it was given.
//
// Every operation takes the connection first and runs on it as it is. The upsert's look-up
// of the path and its write run in one Transaction (a savepoint inside a caller's), so two
// upserts of one path never both insert. Failures throw tamsork_db::Error: Custom for the
// operations' own checks and for an unknown notebook ("Notebook not found: <id>"), Query or
// Execution for SQLite's.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/groups_markers_clips.hpp"
#include "tamsork_db/notebook_paths.hpp"

namespace tamsork_db {

// The colour names a marker may carry; no other spelling ("grey") is one.
inline constexpr std::array<std::string_view, 20> kMarkerColors = {
    "red",    "sky",    "gray",   "rose",   "pink",    "blue",   "cyan",
    "teal",   "lime",   "slate",  "stone",  "green",   "amber",  "purple",
    "violet", "indigo", "yellow", "orange", "fuchsia", "emerald"};

// True when `color` is exactly one of kMarkerColors.
bool is_marker_color(std::string_view color);

// The marker with its stored entity path replaced by the full path it stands for in
// `notebook`; every other field is copied. Never fails.
Marker marker_with_resolved_path(Marker marker, const NotebookRef& notebook);

// The notebook's markers, newest `created_at` first, paths resolved. Throws Custom "Notebook
// not found: <id>", or the error of the first row that cannot be read.
std::vector<Marker> get_markers_for_project(Connection& connection, std::string_view project_id);

// Creates the marker of `entity_path` in the notebook, or updates the one it has, and returns
// it as stored, path resolved.
//
// Type and colour are trimmed and their ASCII letters lowered; the type must then be "file" or
// "folder" (Custom "Invalid marker entity type: <normalised>"), the colour a palette name
// (Custom "Invalid marker color: <normalised>"); both are checked before the notebook
// (Custom "Notebook not found: <id>"). Label and description are stored trimmed, a blank or
// absent one as NULL.
//
// An existing marker of the path keeps its id, notebook, path and creation time; its type,
// colour, label and description are replaced (an absent label clears the stored one), and
// `id` is not used. A new marker takes `id` exactly as given when it holds anything but white
// space, else a new UUID; an id already taken by another marker fails with SQLite's error.
Marker upsert_marker(Connection& connection, std::string_view id, std::string_view project_id,
                     std::string_view entity_path, std::string_view entity_type,
                     std::string_view color, const std::optional<std::string>& label,
                     const std::optional<std::string>& description);

// Deletes the marker with this id, if there is one; the notebook is not checked.
void delete_marker(Connection& connection, std::string_view id);

// Deletes the notebook's marker of `entity_path` (any spelling the upsert maps to the same
// stored path), if there is one. Throws Custom "Notebook not found: <id>".
void delete_marker_by_path(Connection& connection, std::string_view project_id,
                           std::string_view entity_path);

}  // namespace tamsork_db
