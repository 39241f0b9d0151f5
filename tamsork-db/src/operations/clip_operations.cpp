/*
 * Lists, writes and deletes the clips kept under a notebook, which is a row of the projects table.
 * Listing and writing first check that the notebook exists, so an unknown id raises an error
 * rather than giving an empty list or a clip without an owner; deleting makes no such check. A
 * write checks its text before it opens a transaction, then looks the id up, updates or inserts,
 * commits, and returns the record that the entity layer gave back.
 */
#include "tamsork_db/clip_operations.hpp"

#include <utility>

#include "tamsork_db/entity.hpp"
#include "tamsork_db/entity_json.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/uuid.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {

JsonObject serialize_clip(const Clip& clip) { return entities::serialize_entity(clip); }

void require_clip_notebook(Connection& connection, std::string_view project_id) {
  Statement statement = connection.prepare("SELECT 1 FROM projects WHERE id = ?");
  statement.bind(1, project_id);
  if (!statement.step()) {
    throw Error::custom("Notebook not found for clip: " + std::string(project_id));
  }
}

std::vector<Clip> get_clips_for_project(Connection& connection, std::string_view project_id) {
  require_clip_notebook(connection, project_id);
  Statement statement =
      connection.prepare(entities::select_all_sql<Clip>() +
                         " WHERE project_id = ? ORDER BY updated_at DESC, created_at DESC");
  statement.bind(1, project_id);
  std::vector<Clip> clips;
  while (statement.step()) clips.push_back(read_clip_row(statement.row()));
  return clips;
}

Clip upsert_clip(Connection& connection, std::string_view id, std::string_view project_id,
                 std::string_view name, const std::optional<std::string>& description,
                 std::string_view content) {
  std::string stored_name = tamsork_notebook::text::trimmed(name);
  if (stored_name.empty()) throw Error::custom("Clip name cannot be empty");
  std::optional<std::string> stored_description =
      tamsork_notebook::text::trimmed_or_none(description);
  // The trim here is only a test: the content is stored as given, outer blanks included, while the
  // name and description are stored trimmed.
  if (tamsork_notebook::text::trim(content).empty())
    throw Error::custom("Clip content cannot be empty");

  // The look-up and the write go together, so that a second upsert of the same new id
  // updates the first one's clip instead of failing on the primary key.
  Transaction transaction(connection);
  require_clip_notebook(connection, project_id);
  const std::int64_t now = time::now_unix_seconds();

  Clip written;
  if (std::optional<Clip> existing = entities::find_by_id<Clip>(connection, id)) {
    // The project id is among the fields set, so an upsert that names another notebook moves the
    // clip there. created_at is not set, since the clip is not new.
    ClipUpdateForm form = ClipUpdateForm::from_record(*existing);
    form.set(&Clip::project_id, std::string(project_id))
        .set(&Clip::name, std::move(stored_name))
        .set(&Clip::description, std::move(stored_description))
        .set(&Clip::content, std::string(content))
        .set(&Clip::updated_at, now);
    written = entities::update(connection, std::move(form));
  } else {
    Clip clip;
    // Only a blank id is replaced by a new UUID. Any other id is stored untrimmed, exactly as
    // find_by_id looked for it, so the next upsert with it finds this row.
    clip.id = tamsork_notebook::text::trim(id).empty() ? new_uuid_v4() : std::string(id);
    clip.project_id = std::string(project_id);
    clip.name = std::move(stored_name);
    clip.description = std::move(stored_description);
    clip.content = std::string(content);
    clip.created_at = now;
    clip.updated_at = now;
    written = entities::insert(connection, ClipUpdateForm::from_record(clip));
  }
  // An error thrown above skips this line, so the write is not committed.
  transaction.commit();
  return written;
}

// The caller is not told whether a row with this id was there.
void delete_clip(Connection& connection, std::string_view id) {
  connection.prepare("DELETE FROM clips WHERE id = ?").bind(1, id).run();
}

}  // namespace tamsork_db
