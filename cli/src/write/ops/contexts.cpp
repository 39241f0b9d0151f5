// The operations on the target context itself: update-context (name, description, kind and the
// kind's starting folders) and the three status changes.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli_error.hpp"
#include "read/documents.hpp"
#include "tamsork_db/command_reads.hpp"
#include "tamsork_db/context_folders.hpp"
#include "tamsork_db/context_operations.hpp"
#include "tamsork_db/context_state_operations.hpp"
#include "tamsork_notebook/text.hpp"
#include "write/apply.hpp"
#include "write/lines.hpp"

namespace tamsork::cli::write {
namespace {

namespace reads = tamsork_db::reads;
using tamsork_db::reads::ContextSummary;

// The four operations run only on a context target; the frame and the batch see to that.
const ContextSummary& target_context(const WriteContext& context) {
  // A missing context is a mistake of the calling code, not of the user, so it is a logic_error
  // and not a CliError with a message to print.
  if (!context.target.context) {
    throw std::logic_error("a context operation was given the notebook scope");
  }
  return *context.target.context;
}

// "a/, b/", or `none_word` when there are no names.
std::string folder_names(const std::vector<std::string>& names, std::string_view none_word) {
  if (names.empty()) return std::string(none_word);
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name + "/";
  }
  return text;
}

// Makes the kind's starting folders in the context's first linked folder other than the
// notebook root, and answers the note that says what happened. Runs before any database write;
// what it makes on disk stays whatever happens to the transaction.
std::string scaffold_note(WriteContext& context, const ContextSummary& target,
                          const std::optional<std::string>& kind) {
  // A kind without starting folders is answered before the linked folders are read, so this path
  // touches neither the database nor the disk. A context without a kind is shown as 'custom'.
  if (tamsork_notebook::starting_folder_names(kind).empty()) {
    return "starting folders not added: '" + kind.value_or("custom") + "' has no starting folders";
  }
  const std::vector<reads::LinkedFolderSummary> folders =
      read_step([&] { return reads::list_linked_folders(context.connection(), target.id); });
  const workspace::NotebookSummary& notebook = *context.target.notebook;
  // The first folder that passes both checks ends the loop through the return below. With the
  // links ".", "docs" and "src", only "docs" gets the starting folders.
  for (const reads::LinkedFolderSummary& linked : folders) {
    if (linked.folder_path == ".") continue;
    // A blank stored path stands for the notebook folder too, which is never scaffolded.
    const std::optional<std::string> folder =
        read::resolve_folder_argument(notebook, linked.folder_path);
    if (!folder) continue;
    const tamsork_notebook::StartingFoldersResult made =
        tamsork_notebook::scaffold_starting_folders(*folder, kind);
    std::string note = "starting folders in " + linked.folder_path + "/: created " +
                       folder_names(made.created, "none");
    // `existing` is not empty here, so the empty `none_word` is never used.
    if (!made.existing.empty()) note += "; already there " + folder_names(made.existing, "");
    return note;
  }
  return "starting folders not added: the context has no linked folder (the notebook root is "
         "never scaffolded)";
}

// Translates the command's description change into the library's own type. Text to set is trimmed
// first, and if nothing remains the change becomes a clear, so "   " removes the description
// instead of storing blanks.
tamsork_db::DescriptionChange library_description(const DescriptionChange& change) {
  switch (change.kind) {
    case DescriptionChange::Kind::keep:
      return tamsork_db::DescriptionChange::keep();
    case DescriptionChange::Kind::clear:
      return tamsork_db::DescriptionChange::clear();
    case DescriptionChange::Kind::set:
      break;
  }
  std::string text = tamsork_notebook::text::trimmed(change.text);
  if (text.empty()) return tamsork_db::DescriptionChange::clear();
  return tamsork_db::DescriptionChange::set_to(std::move(text));
}

}  // namespace

// Checks the name, makes the starting folders if asked, writes the update and then builds the
// lines. The name check comes first, so an empty name is refused before anything is made on disk.
// A failure of the later database write does not remove folders already made.
WriteOpLines apply(const op::UpdateContext& op, WriteContext& context) {
  const ContextSummary& target = target_context(context);

  const std::string name = tamsork_notebook::text::trimmed(op.name ? *op.name : target.name);
  if (name.empty()) throw CliError{CliError::Kind::Message, "Context name cannot be empty"};
  // Without --name nothing is renamed, even when the stored name has blanks around it.
  const bool renamed = op.name && name != target.name;

  // The kind is trimmed and lower-cased, so " Research " becomes "research". A blank one leaves
  // `kind` empty, exactly as if none had been given.
  std::optional<std::string> kind;
  if (op.kind) {
    std::string lowered = tamsork_notebook::text::to_lower(tamsork_notebook::text::trim(*op.kind));
    if (!lowered.empty()) kind = std::move(lowered);
  }

  std::optional<std::string> note;
  // A kind given in this same operation wins over the stored one, so the folders fit the kind the
  // context is about to have.
  if (op.scaffold) note = scaffold_note(context, target, kind ? kind : target.kind);

  // The name is passed only when the operation carries one. Passing the local `name` every time
  // would write the trimmed form of a stored name that nobody asked to change.
  db_step([&] {
    return tamsork_db::update_context(context.connection(), target.id,
                                      op.name ? std::optional<std::string>(name) : std::nullopt,
                                      library_description(op.description), kind);
  });

  // Each part starts in lower case because the short line joins them with "; ", while the full
  // line puts each on its own line with a capital. A rename with a new kind gives two full lines,
  // "Renamed context ..." and "Kind: ...", and one short line "renamed context ...; kind: ...".
  std::vector<std::string> parts;
  if (renamed) {
    parts.push_back("renamed context '" + target.name + "' -> '" + name +
                    "' (its notebook folder is unchanged)");
  } else {
    parts.push_back("updated context '" + name + "'");
  }
  // `target` was loaded before the write, so it still shows the old kind. Naming the kind the
  // context already has adds no part.
  if (kind && target.kind != kind) {
    parts.push_back("kind: " + target.kind.value_or("custom") + " -> " + *kind +
                    " (folders untouched)");
  }
  if (note) parts.push_back(std::move(*note));

  WriteOpLines lines;
  for (const std::string& part : parts) {
    lines.full += capitalize_first(part) + "\n";
    if (!lines.short_line.empty()) lines.short_line += "; ";
    lines.short_line += part;
  }
  return lines;
}

// Completes the context, or reopens it when `reopen` is set. The retro is settled before the
// write, because the same call stores both the status and the retro.
WriteOpLines apply(const op::CompleteContext& op, WriteContext& context) {
  const ContextSummary& target = target_context(context);

  // Blank text counts as no retro, so completing with "  " falls through to the stored one.
  // Reopening skips that lookup and passes on only what the operation carries.
  std::optional<std::string> retro = tamsork_notebook::text::trimmed_or_none(op.retro);
  if (!op.reopen && !retro) {
    // Completing without a retro of substance passes the stored one back, so it stays.
    const std::optional<std::string> earlier =
        read_step([&] { return reads::read_context_retro(context.connection(), target.id); });
    retro = tamsork_notebook::text::trimmed_or_none(earlier);
    // Reached when the stored retro is missing or blank. It is handed back exactly as read, so a
    // blank one is not turned into none.
    if (!retro) retro = earlier;
  }
  db_step([&] {
    return tamsork_db::set_context_completed(context.connection(), target.id, !op.reopen, retro);
  });

  if (op.reopen) {
    return end_full_line("Reopened context '" + target.name + "' \u2014 back to active",
                         "context '" + target.name + "' -> active");
  }
  return end_full_line("Completed context '" + target.name + "'" +
                           (op.retro ? " (with a retro)" : "") +
                           " \u2014 cleared from the active tabs",
                       "context '" + target.name + "' -> completed");
}

// One call serves both directions: the flag passed is true to archive and false to unarchive. The
// earlier status is not looked at, so the answer is the same whatever it was.
WriteOpLines apply(const op::ArchiveContext& op, WriteContext& context) {
  const ContextSummary& target = target_context(context);
  db_step([&] {
    return tamsork_db::set_context_archived(context.connection(), target.id, !op.unarchive);
  });
  if (op.unarchive) {
    return end_full_line("Unarchived context '" + target.name + "' \u2014 back to active",
                         "context '" + target.name + "' -> active");
  }
  return end_full_line("Archived context '" + target.name + "'",
                       "context '" + target.name + "' -> archived");
}

// Moves the context to Next, or back to active when `active` is set. The status is read before the
// write, since it decides both whether the move is allowed and which sentence describes it.
WriteOpLines apply(const op::NextContext& op, WriteContext& context) {
  const ContextSummary& target = target_context(context);

  // The status comes from the open connection; the one loaded with the target serves only when the
  // read finds none.
  const std::string before = read_step([&] {
                               return reads::read_context_status(context.connection(), target.id);
                             }).value_or(target.status);
  // A completed context is refused in both directions, before anything is written.
  if (before == "completed") {
    throw CliError{CliError::Kind::Message,
                   "'" + target.name +
                       "' is completed. Reopen it first (complete-context --reopen), then move it "
                       "to Next."};
  }
  // This runs even when the context already has the wanted status; only the wording below tells
  // the two cases apart.
  db_step(
      [&] { return tamsork_db::set_context_next(context.connection(), target.id, !op.active); });

  const std::string word = op.active ? "active" : "next";
  const std::string short_line = "context '" + target.name + "' -> " + word;
  // The order of these checks matters. An unchanged status is answered first, then any move to
  // active, so the archived wording is left for archived contexts going to Next. From "archived"
  // with `active` set, the answer is "Moved context ... back to active".
  if (before == word) {
    return end_full_line("Context '" + target.name + "' is already " + word, short_line);
  }
  if (op.active)
    return end_full_line("Moved context '" + target.name + "' back to active", short_line);
  if (before == "archived") {
    return end_full_line("Moved archived context '" + target.name + "' straight to Next",
                         short_line);
  }
  return end_full_line("Moved context '" + target.name +
                           "' to Next \u2014 off the Active tabs, one click away under View "
                           "\u2192 Next",
                       short_line);
}

}  // namespace tamsork::cli::write
