// The note writes: add-note, update-note, upsert-note and delete-note, on a context's notes or
// on the notebook's general notes, by the library's note operations of that scope.

#include <optional>
#include <string>
#include <vector>

#include "cli_error.hpp"
#include "read/output/text.hpp"
#include "tamsork_db/command_reads.hpp"
#include "tamsork_db/context_note_operations.hpp"
#include "tamsork_db/project_notes_operations.hpp"
#include "tamsork_notebook/text.hpp"
#include "workspace/items.hpp"
#include "workspace/notebook.hpp"
#include "write/apply.hpp"
#include "write/lines.hpp"
#include "write/ops/placing.hpp"
#include "write/resolve.hpp"

namespace tamsork::cli::write {
namespace {

using tamsork_db::reads::NoteSummary;

// What a note operation answers: enough for the result lines and for placing the note.
struct WrittenNote {
  // The stored key, which place_note passes to the move, so a note created a moment ago can be
  // placed without looking it up again.
  std::string id;
  std::string note_type;  // as stored
  std::string title;
};

// A template so that the context and the general operations end in one shape: the two returns of
// each lambda below must have the same type. The strings are copied, so the result doesn't depend
// on the library's object staying alive.
template <typename Note>
WrittenNote written(const Note& note) {
  return {note.id, note.note_type, note.title};
}

// The note type as the tool shows it, in brackets.
std::string type_tag(const WrittenNote& note) {
  // Normalized for the result line alone; the member keeps the type as the row holds it.
  return "[" + read::normalize_note_type(note.note_type) + "]";
}

// Creates a top-level note in the target's scope; the title is already trimmed and checked.
WrittenNote create_note(WriteContext& context, const std::string& title,
                        const std::optional<std::string>& description,
                        const std::optional<std::string>& type) {
  const WriteTarget& target = context.target;
  return db_step([&] {
    // A set context decides the scope. Without one the note goes to the notebook's general notes,
    // so `target.notebook` has to be set on that path.
    if (target.context) {
      return written(tamsork_db::create_context_note(context.connection(), target.context->id,
                                                     title, description, type));
    }
    return written(tamsork_db::create_project_note(context.connection(), target.notebook->id, title,
                                                   description, type));
  });
}

// Writes title, description and (when given) the type of an existing note of the scope.
WrittenNote update_note(WriteContext& context, const std::string& note_id, const std::string& title,
                        const std::optional<std::string>& description,
                        const std::optional<std::string>& type) {
  // Title and description are written as passed, with no merging here. A caller that wants to keep
  // the old values must hand them in again, as both callers do with the row they found.
  return db_step([&] {
    if (context.target.context) {
      return written(
          tamsork_db::update_context_note(context.connection(), note_id, title, description, type));
    }
    return written(
        tamsork_db::update_project_note(context.connection(), note_id, title, description, type));
  });
}

// Without a list id the move is skipped and not called with nullopt, because a move to no list
// means the top level: an update that names no list would otherwise pull the note out of the list
// it is in.
void place_note(WriteContext& context, const WrittenNote& note,
                const std::optional<std::string>& list_id) {
  if (list_id) move_note_within(context, context.target, note.id, list_id);
}

}  // namespace

// The title is checked before the list is resolved, since resolving with `create_list` may already
// write lists. The list in turn is resolved before the note is created, so a list name that can't
// be found stops the command with no note written.
WriteOpLines apply(const op::AddNote& op, WriteContext& context) {
  const std::string title = workspace::require_text(op.title, "Note");
  const std::optional<std::string> description =
      tamsork_notebook::text::trimmed_or_none(op.description);
  const std::optional<std::string> list_id =
      resolve_optional_list(context, ListKind::note, op.list, op.create_list);
  const WrittenNote note = create_note(context, title, description, op.type);
  place_note(context, note, list_id);

  const std::string named = type_tag(note) + " note '" + note.title + "'";
  return end_full_line(
      "Added " + named + " to " + target_label(context.target) + list_suffix_in(op.list),
      named + list_suffix_arrow(op.list));
}

WriteOpLines apply(const op::UpdateNote& op, WriteContext& context) {
  const NoteSummary current = resolve_note_target(context, context.target, op.note);
  // An omitted title falls back to the stored one, which is not checked again; only a title the
  // user gave has to pass require_text.
  const std::string title = op.title ? workspace::require_text(*op.title, "Note") : current.title;
  const WrittenNote note =
      update_note(context, current.id, title,
                  changed_description(op.description, current.description), op.type);
  // The list is looked at only once the note itself is written.
  place_note(context, note,
             resolve_optional_list(context, ListKind::note, op.list, op.create_list));

  const std::string named = type_tag(note) + " note '" + note.title + "'";
  return end_full_line("Updated " + named + " in " + target_label(context.target),
                       "updated " + named + list_suffix_arrow(op.list));
}

// Looks the title up among the scope's notes and branches on the number of hits: none creates a
// note, one updates it, several are refused because there is no telling which was meant. The list
// is resolved once, ahead of both branches, so a bad list name fails before a note is written.
WriteOpLines apply(const op::UpsertNote& op, WriteContext& context) {
  const std::string title = workspace::require_text(op.title, "Note");
  const std::optional<std::string> list_id =
      resolve_optional_list(context, ListKind::note, op.list, op.create_list);

  const std::vector<NoteSummary> notes = notes_titled(context, context.target, title);
  // Pointers into `notes`, which must stay unchanged while they are in use; the message builder
  // and the update branch both read through them.
  std::vector<const NoteSummary*> matches;
  for (const NoteSummary& candidate : notes) matches.push_back(&candidate);
  if (matches.size() > 1) {
    throw CliError{CliError::Kind::Message,
                   workspace::several_titled_message("note", title, matches)};
  }

  std::string word;
  WrittenNote note;
  if (matches.empty()) {
    word = "Added";
    note = create_note(context, title, tamsork_notebook::text::trimmed_or_none(op.description),
                       op.type);
  } else {
    word = "Updated";
    const NoteSummary& found = *matches.front();
    // An upsert without a description keeps the one the found note has, whereas in the create
    // branch the same omission means a note without a description.
    const DescriptionChange change =
        op.description ? DescriptionChange::set(*op.description) : DescriptionChange::keep();
    // The given title is written, not the found one. Matching ignores case and outer spaces, so
    // upserting "plan" onto a note titled "Plan" also renames it to "plan".
    note = update_note(context, found.id, title, changed_description(change, found.description),
                       op.type);
  }
  // With no list named, a found note stays in its list and a new one stays at the top level.
  place_note(context, note, list_id);

  const std::string named = type_tag(note) + " note '" + note.title + "'";
  return end_full_line(
      word + " " + named + " in " + target_label(context.target) + list_suffix_in(op.list),
      tamsork_notebook::text::to_lower(word) + " " + named + list_suffix_arrow(op.list));
}

WriteOpLines apply(const op::DeleteNote& op, WriteContext& context) {
  // Read before the delete, because the result lines need the title once the row is gone. A text
  // that names no note, or several, throws here and nothing is deleted.
  const NoteSummary note = resolve_note_target(context, context.target, op.note);
  db_step([&] {
    if (context.target.context) {
      tamsork_db::delete_context_note(context.connection(), note.id);
    } else {
      tamsork_db::delete_project_note(context.connection(), note.id);
    }
  });
  return end_full_line("Deleted note '" + note.title + "' from " + target_label(context.target),
                       "deleted note '" + note.title + "'");
}

}  // namespace tamsork::cli::write
