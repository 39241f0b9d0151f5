/*
 * Stores coloured markers on the files and folders of a notebook, at most one for each project and
 * stored path. Paths cross a boundary here: notebook_relative_path gives the form that is stored
 * and searched for, and resolve_notebook_path turns it back before a marker is returned to a
 * caller. An upsert checks its input first, then looks up the path and updates or inserts within
 * one transaction.
 */
#include "tamsork_db/marker_operations.hpp"

#include <algorithm>
#include <utility>

#include "tamsork_db/entity.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/uuid.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {
namespace {

// Trimmed, with only the ASCII capitals lowered: type and colour names are ASCII, and any
// other letter must stay as given in the error text.
std::string normalized_name(std::string_view value) {
  std::string out = tamsork_notebook::text::trimmed(value);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Expects the path in its stored form and returns the marker with that form still in it; callers
// resolve it afterwards.
std::optional<Marker> find_marker_by_path(Connection& connection, std::string_view project_id,
                                          std::string_view stored_path) {
  Statement statement = connection.prepare(entities::select_all_sql<Marker>() +
                                           " WHERE project_id = ? AND entity_path = ? LIMIT 1");
  statement.bind_all(project_id, stored_path);
  if (!statement.step()) return std::nullopt;
  return read_marker_row(statement.row());
}

}  // namespace

// The comparison is exact, so capitals or surrounding blanks count as a difference. upsert_marker
// normalizes the name before asking.
bool is_marker_color(std::string_view color) {
  return std::find(kMarkerColors.begin(), kMarkerColors.end(), color) != kMarkerColors.end();
}

// The result is for callers, not for writing back: look-ups and deletes by path compare against
// the stored form.
Marker marker_with_resolved_path(Marker marker, const NotebookRef& notebook) {
  marker.entity_path =
      resolve_notebook_path(notebook.path, notebook.notebook_root_name, marker.entity_path);
  return marker;
}

// The notebook is read once and serves all rows. created_at holds whole seconds, so markers made
// within the same second come in no fixed order.
std::vector<Marker> get_markers_for_project(Connection& connection, std::string_view project_id) {
  const NotebookRef notebook = get_notebook(connection, project_id);
  Statement statement = connection.prepare(entities::select_all_sql<Marker>() +
                                           " WHERE project_id = ? ORDER BY created_at DESC");
  statement.bind(1, project_id);
  std::vector<Marker> markers;
  while (statement.step()) {
    markers.push_back(marker_with_resolved_path(read_marker_row(statement.row()), notebook));
  }
  return markers;
}

// The path, not the id, decides between update and insert. When the path already has a marker, the
// given id is ignored and the old id and created_at stay. Type and colour are normalized first, so
// " Folder " is accepted and stored as "folder".
Marker upsert_marker(Connection& connection, std::string_view id, std::string_view project_id,
                     std::string_view entity_path, std::string_view entity_type,
                     std::string_view color, const std::optional<std::string>& label,
                     const std::optional<std::string>& description) {
  std::string type = normalized_name(entity_type);
  if (type != "file" && type != "folder") {
    throw Error::custom("Invalid marker entity type: " + type);
  }
  std::string normalized_color = normalized_name(color);
  if (!is_marker_color(normalized_color)) {
    throw Error::custom("Invalid marker color: " + normalized_color);
  }
  std::optional<std::string> stored_label = tamsork_notebook::text::trimmed_or_none(label);
  std::optional<std::string> stored_description =
      tamsork_notebook::text::trimmed_or_none(description);

  // The look-up and the write go together: two upserts of one new path would otherwise both
  // find nothing, and the second insert would fail on the (project, path) index.
  Transaction transaction(connection);
  const NotebookRef notebook = get_notebook(connection, project_id);
  const std::string stored_path =
      notebook_relative_path(notebook.path, notebook.notebook_root_name, entity_path);

  Marker written;
  if (std::optional<Marker> existing = find_marker_by_path(connection, project_id, stored_path)) {
    // Starting from the existing record carries over id, project, path and created_at. The four
    // fields below are replaced without a check for absence, so a call without a label does not
    // keep the earlier one.
    MarkerUpdateForm form = MarkerUpdateForm::from_record(*existing);
    form.set(&Marker::entity_type, std::move(type))
        .set(&Marker::color, std::move(normalized_color))
        .set(&Marker::label, std::move(stored_label))
        .set(&Marker::description, std::move(stored_description));
    written = entities::update(connection, std::move(form));
  } else {
    Marker marker;
    // A blank id asks for a generated one; any other is stored as given, without trimming.
    marker.id = tamsork_notebook::text::trim(id).empty() ? new_uuid_v4() : std::string(id);
    marker.project_id = std::string(project_id);
    marker.entity_path = stored_path;
    marker.entity_type = std::move(type);
    marker.color = std::move(normalized_color);
    marker.label = std::move(stored_label);
    marker.description = std::move(stored_description);
    // Seconds here, whereas the notebook, profile and integration rows are stamped in
    // milliseconds.
    marker.created_at = time::now_unix_seconds();
    written = entities::insert(connection, MarkerUpdateForm::from_record(marker));
  }
  // An error thrown before this point leaves the transaction uncommitted, so nothing is written.
  transaction.commit();
  return marker_with_resolved_path(std::move(written), notebook);
}

// The number of deleted rows is not looked at, so an unknown id passes silently.
void delete_marker(Connection& connection, std::string_view id) {
  connection.prepare("DELETE FROM markers WHERE id = ?").bind(1, id).run();
}

void delete_marker_by_path(Connection& connection, std::string_view project_id,
                           std::string_view entity_path) {
  const NotebookRef notebook = get_notebook(connection, project_id);
  // Must be the same conversion as in upsert_marker, or the WHERE clause would miss the stored
  // path.
  const std::string stored_path =
      notebook_relative_path(notebook.path, notebook.notebook_root_name, entity_path);
  connection.prepare("DELETE FROM markers WHERE project_id = ? AND entity_path = ?")
      .bind_all(project_id, stored_path)
      .run();
}

}  // namespace tamsork_db
