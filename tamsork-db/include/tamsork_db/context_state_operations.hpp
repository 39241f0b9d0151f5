#pragma once

// The state of a context beyond its content: its status and Welcome flag, its tab, its
// deletion, and the view state the user interface keeps for a context and for a notebook.
// Every operation takes the connection first and runs on whatever transaction its caller has
// open. Operations that answer with the context rebuild it from the stored row after their
// write; a failure while rebuilding is thrown, but the write stays stored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/entities/session_context.hpp"

namespace tamsork_db {

// Status and Welcome flag ---------------------------------------------------------------------

// Moves the context to "next" (`to_next`) or to "active", into the last tab slot of that
// status in its notebook. A context already there is returned unchanged, without any write.
// Custom errors: "Reopen a completed context before moving it to Next" for a completed
// context (either direction); "The Welcome context can't move to Next" for the Welcome
// context moving to "next". RecordNotFound "Context not found: <id>" for an unknown id.
SessionContext set_context_next(Connection& connection, std::string_view context_id, bool to_next);

// `archived`: status "archived" without a tab. Otherwise status "active" in the last active
// slot, whatever the current status (an active context moves to the last tab). The completion
// time and retro are kept either way.
SessionContext set_context_archived(Connection& connection, std::string_view context_id,
                                    bool archived);

// `completed`: status "completed" now, without a tab, with `retro` stored as given (none
// clears a stored retro). Otherwise reopens it: status "active" in the last active slot, no
// completion time; the stored retro is kept and `retro` is ignored.
SessionContext set_context_completed(Connection& connection, std::string_view context_id,
                                     bool completed, const std::optional<std::string>& retro);

// Sets the Welcome flag of the context and nothing else (not even updated_at); other contexts
// of the notebook keep theirs.
void mark_context_as_welcome(Connection& connection, std::string_view context_id);

// Tabs and deletion ---------------------------------------------------------------------------

// Shows (`visible`) or hides the tab of a completed context. A shown tab is numbered one past
// every tab order its notebook holds, of any status. Contexts of other statuses are returned
// unchanged, without any write.
SessionContext set_context_tab_visible(Connection& connection, std::string_view context_id,
                                       bool visible);

// Gives the listed contexts of the notebook and `status` the tab orders 0, 1, … in the order
// given, in one transaction; unlisted contexts keep theirs. Custom errors, raised before any
// write: "Contexts in '<status>' have no tab order" unless `status` is exactly "active" or
// "next"; "Reorder list contains invalid or non-<status> contexts" when an id is unknown,
// belongs to another notebook or status, or is listed twice. An empty list changes nothing.
void reorder_context_tabs(Connection& connection, std::string_view project_id,
                          const std::vector<std::string>& ordered_context_ids,
                          std::string_view status);

// Deletes the context's notes, note lists, tasks, task lists, document and folder links and
// group memberships, then the context, one statement each; the groups themselves stay. An
// unknown id changes nothing and is no error. A failure part-way leaves the earlier deletions
// applied; running it again completes it.
void delete_context(Connection& connection, std::string_view context_id);
// The same without settling the tab markers: for a caller that removes many contexts and then
// calls settle_tab_order_markers once.
void delete_context_rows(Connection& connection, std::string_view context_id);

// View state ------------------------------------------------------------------------------------

// Writes the context's view and last open document, each set to its value when given, to NULL
// when its clear flag is set (whatever the value), or left alone; updated_at is set in every
// case. A given document path is stored relative to the notebook folder when it lies inside
// it. The notebook is looked up before the write: RecordNotFound "Context not found: <id>" or
// custom "Notebook not found: <id>" leave the row untouched.
SessionContext update_context_view_state(Connection& connection, std::string_view context_id,
                                         const std::optional<std::string>& view,
                                         const std::optional<std::string>& last_open_doc_path,
                                         bool clear_view, bool clear_last_open_doc_path);

// The notebook's stored context view as stored; none when it is NULL or no notebook has the id.
std::optional<std::string> get_project_context_view(Connection& connection,
                                                    std::string_view project_id);

// Stores the notebook's context view, trimmed; none or a blank text stores NULL. Accepted:
// exactly "active", "next", or "group:" with at least one character after it. Anything else is
// the custom error "Unknown context view: <trimmed text>" (checked before the database is
// touched); RecordNotFound "Notebook not found: <id>" for an unknown notebook. The notebook's
// updated_at is not changed.
void set_project_context_view(Connection& connection, std::string_view project_id,
                              const std::optional<std::string>& view);

}  // namespace tamsork_db
