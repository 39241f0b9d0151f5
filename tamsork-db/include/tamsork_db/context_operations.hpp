#pragma once

// A notebook's contexts: the rules that creation, renaming and status changes share, and the
// operations on contexts themselves. Every operation takes the connection first and runs on
// whatever transaction its caller has open.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/session_context.hpp"

namespace tamsork_db {

// Shared rules ------------------------------------------------------------------------------

// A kind word ("build", "investigate", "series", "custom") given in any case and with blanks
// around it; no text or a blank one means no kind. Anything else is the custom error "Unknown
// context kind '<kind>' (expected one of: build, investigate, series, custom)" quoting the
// text as given.
std::optional<std::string> parse_context_kind(const std::optional<std::string>& kind);

// Every context of the notebook, of every status, as (id, name) in the database's own order.
std::vector<std::pair<std::string, std::string>> list_project_context_names(
    Connection& connection, std::string_view project_id);

// Fails with the custom error "A context named \"<name>\" already exists in this notebook"
// when another context of the notebook (other than `exclude_id`) has a name equal to
// `candidate` once both are trimmed and lower-cased; <name> is the existing name, trimmed.
// Callers that then write the name run check and write inside one Transaction, so that two
// programs cannot both pass the check with equal names.
void ensure_unique_context_name(Connection& connection, std::string_view project_id,
                                std::string_view candidate,
                                const std::optional<std::string>& exclude_id);

// One more than the largest tab order among the notebook's contexts of exactly `status`; 0
// when none has one. Only reads: the slot is not reserved.
std::int32_t next_tab_order_for_status(Connection& connection, std::string_view project_id,
                                       std::string_view status);
std::int32_t next_active_tab_order(Connection& connection, std::string_view project_id);
// The same over the notebook's contexts of every status: the tab a shown completed context
// takes, after every other tab.
std::int32_t next_tab_order_of_notebook(Connection& connection, std::string_view project_id);

// Every write to a notebook's active tabs, by any program, leaves a marker in the file (its
// triggers do), and an opening renumbers the notebooks with a marker. This drops the markers of
// the notebooks whose active tabs already hold 0 to n-1, each once, so that the next opening
// finds nothing to do and writes nothing; a notebook left with a gap, a repeat or a tab without
// a number keeps its marker and is renumbered at the next opening. Writes to active tabs call
// it before they commit; on its own it runs in a transaction of its own.
void settle_tab_order_markers(Connection& connection);

// Listing -----------------------------------------------------------------------------------

// The notebook's contexts, of exactly `status` when one is given, each with its notes and
// linked paths, ordered for that status: "active" and "next" by tab order (NULL first), then
// most recently updated and created; "completed" most recently completed first (NULL last);
// anything else most recently updated, then created. Six queries however many contexts (the
// id lists split only past SQLite's variable limit), two when there are none. Throws
// "Notebook not found: <id>" for an unknown notebook.
std::vector<SessionContext> list_project_contexts(Connection& connection,
                                                  std::string_view project_id,
                                                  const std::optional<std::string>& status);

// Creating and editing --------------------------------------------------------------------

// A new active context in the next active tab slot, its name stored exactly as given (blanks
// and an empty text included), its kind normalised by parse_context_kind. The name check and
// the insert run in one Transaction. The answer has no notes and no linked paths. An unknown
// notebook fails on the foreign key of the insert; nothing is stored.
SessionContext create_context(Connection& connection, std::string_view project_id,
                              std::string_view name, const std::optional<std::string>& description,
                              const std::optional<std::string>& kind);

// What update_context does with the description.
class DescriptionChange {
 public:
  static DescriptionChange keep() { return DescriptionChange(Action::keep, {}); }
  static DescriptionChange clear() { return DescriptionChange(Action::clear, {}); }
  static DescriptionChange set_to(std::string text) {
    return DescriptionChange(Action::set, std::move(text));
  }

  bool keeps() const { return action_ == Action::keep; }
  // The value to store, NULL for a cleared description; only when !keeps().
  std::optional<std::string> value() const {
    return action_ == Action::set ? std::optional<std::string>(text_) : std::nullopt;
  }

 private:
  enum class Action { keep, clear, set };
  DescriptionChange(Action action, std::string text) : action_(action), text_(std::move(text)) {}
  Action action_;
  std::string text_;
};

// Changes the name (checked for uniqueness unless only its case or blanks change), the
// description and the kind (a blank kind keeps the stored one) of a context, and always its
// updated_at; answers with the context as stored. The check and the write run in one
// Transaction; the context is assembled after it commits, so an assembly failure leaves the
// change stored. RecordNotFound "Context not found: <id>" for an unknown id.
SessionContext update_context(Connection& connection, std::string_view context_id,
                              const std::optional<std::string>& name,
                              const DescriptionChange& description,
                              const std::optional<std::string>& kind);

// Stores the retro exactly as given (the empty text included) with a new updated_at, whatever
// the status; answers with the context as stored.
SessionContext update_context_retro(Connection& connection, std::string_view context_id,
                                    std::string_view retro);

// Folder links ------------------------------------------------------------------------------

// A folder as linked to a context: its full path (stored path resolved against the notebook,
// valid UTF-8) and the time of the linking call.
struct FolderLink {
  std::string folder_path;
  std::int64_t linked_at = 0;
};

// Records `folder_path` (taken as given; it must be an existing directory, links followed) as
// linked to the context, under its notebook-relative form. Linking a folder again writes
// nothing. Errors: RecordNotFound "Context not found: <id>", "Notebook not found: <id>", the
// custom errors "Not a directory: <path>" and "Cannot link the root folder of the file system:
// <path>", or the failed statement's; none writes anything.
FolderLink record_folder_link(Connection& connection, std::string_view context_id,
                              std::string_view folder_path);

// record_folder_link, answered with the folder's member documents (positions from 0, both
// times the time of the call).
std::vector<ContextDocument> link_folder_to_context(Connection& connection,
                                                    std::string_view context_id,
                                                    std::string_view folder_path);

}  // namespace tamsork_db
