#pragma once

// Where a moved note, task or list lives and where it goes. Every move names its source and
// its target by a scope ("context" or "project") and resolves its destination once per call,
// on the move's own transaction, with the texts that every move shares.

#include <optional>
#include <string>
#include <string_view>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

// `context`: the item belongs to a context; `project`: it is one of the notebook's general
// notes, tasks or lists.
enum class MoveScope { context, project };

// "context" or "project".
std::string_view move_scope_text(MoveScope scope) noexcept;

// The scope written exactly "context" or "project" (case-sensitive); nullopt otherwise.
std::optional<MoveScope> parse_move_scope(std::string_view text) noexcept;

// A scope argument's JSON value: the text "context" or "project", or the same name as the only
// key of an object whose value is null ({"context": null}); nullopt for anything else.
std::optional<MoveScope> move_scope_from_json(const JsonObject& value);

// "unknown variant `<text>`, expected `context` or `project`": why a text is no scope.
std::string unknown_move_scope_reason(std::string_view text);

// Which tables a destination list is looked up in.
enum class MoveListFamily { notes, tasks };

// What the destination list is to the moved items: the list they join (moves of notes and
// tasks), or the parent a moved list goes under (moves of lists). It chooses the texts
// "List not found: …" / "Parent list not found: …" and "Destination list …" / "Destination
// parent list … does not belong to target …".
enum class MoveListRole { member, parent };

// A resolved destination: a context of a notebook, or the notebook's general scope; either
// with an optional list.
struct MoveDestination {
  std::optional<std::string> context_id;  // set exactly for a context destination
  std::string notebook_id;                // the context's notebook, or the notebook itself
  std::optional<std::string> list_id;     // none: the top level

  MoveScope scope() const noexcept { return context_id ? MoveScope::context : MoveScope::project; }
  // The id the destination's rows carry in their owner column (`context_id` or `project_id`).
  const std::string& container_id() const noexcept {
    return context_id ? *context_id : notebook_id;
  }

  friend bool operator==(const MoveDestination&, const MoveDestination&) = default;
};

// Resolves the target arguments of a move. Run it on the move's open transaction. Only the id
// of the target scope is used (`target_project_id` is ignored for a context destination and
// `target_context_id` for a notebook one). `target_list_id` is used as given (an empty text is
// an id like any other); a caller that trims does so before. Throws Error:
// - Custom "Context destination requires target_context_id" /
//   "Notebook destination requires target_project_id" when the scope's id is absent;
// - RecordNotFound "Context not found: <id>" / "Notebook not found: <id>";
// - RecordNotFound "List not found: <id>" (role member) or "Parent list not found: <id>"
//   (role parent) when the list is not in the target scope's list table of the family;
// - Custom "Destination list does not belong to target context" (…"target notebook"), or with
//   "Destination parent list" for the role parent, when the list belongs elsewhere.
MoveDestination resolve_move_destination(Connection& connection, MoveListFamily family,
                                         MoveListRole role, MoveScope target_scope,
                                         const std::optional<std::string>& target_context_id,
                                         const std::optional<std::string>& target_project_id,
                                         const std::optional<std::string>& target_list_id);

}  // namespace tamsork_db
