/*
 * Checks where a note, a task or one of their lists may be moved to, and turns the request into a
 * destination of notebook, optional context and optional list. The scope arrives as text or JSON
 * and is parsed to an enum, which then picks the branch in resolve_move_destination. That function
 * only reads, and throws at the first id that is missing, unknown or owned by something else.
 */
#include "tamsork_db/move_scope.hpp"

#include "tamsork_db/error.hpp"

namespace tamsork_db {

namespace {

// The owner column ("context_id" / "project_id") of the list row `list_id` in `table`;
// nullopt when there is no such row.
std::optional<std::string> list_owner(Connection& connection, std::string_view table,
                                      std::string_view owner_column, const std::string& list_id) {
  // Both names come from the fixed choices below, never from input.
  Statement statement = connection.prepare("SELECT " + std::string(owner_column) + " FROM " +
                                           std::string(table) + " WHERE id = ?");
  statement.bind(1, list_id);
  if (!statement.step()) return std::nullopt;
  return statement.row().text(owner_column);
}

}  // namespace

// Must stay in step with parse_move_scope, which accepts exactly these two spellings, in lower
// case.
std::string_view move_scope_text(MoveScope scope) noexcept {
  return scope == MoveScope::context ? "context" : "project";
}

std::optional<MoveScope> parse_move_scope(std::string_view text) noexcept {
  if (text == "context") return MoveScope::context;
  if (text == "project") return MoveScope::project;
  return std::nullopt;
}

std::optional<MoveScope> move_scope_from_json(const JsonObject& value) {
  if (value.is_string()) return parse_move_scope(value.get_ref<const std::string&>());
  // Besides the plain string "context", the object form {"context": null} is accepted. The size
  // test comes before begin() is read, so an empty object falls through to nullopt, as does one
  // with two keys or a non-null value.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return parse_move_scope(value.begin().key());
  }
  return std::nullopt;
}

std::string unknown_move_scope_reason(std::string_view text) {
  return "unknown variant `" + std::string(text) + "`, expected `context` or `project`";
}

// Checks run from the outside in: the required id is given, its row exists, the list exists, and
// the list's owner is the target. The role changes the wording of list errors, not the checks.
MoveDestination resolve_move_destination(Connection& connection, MoveListFamily family,
                                         MoveListRole role, MoveScope target_scope,
                                         const std::optional<std::string>& target_context_id,
                                         const std::optional<std::string>& target_project_id,
                                         const std::optional<std::string>& target_list_id) {
  const bool notes = family == MoveListFamily::notes;
  const std::string list_word = role == MoveListRole::member ? "List" : "Parent list";
  const std::string belong_word =
      role == MoveListRole::member ? "Destination list" : "Destination parent list";

  MoveDestination destination;
  if (target_scope == MoveScope::context) {
    if (!target_context_id) throw Error::custom("Context destination requires target_context_id");
    Statement statement =
        connection.prepare("SELECT project_id FROM session_contexts WHERE id = ?");
    statement.bind(1, *target_context_id);
    if (!statement.step()) {
      throw Error(ErrorKind::record_not_found, "Context not found: " + *target_context_id);
    }
    destination.context_id = *target_context_id;
    // The notebook is taken from the context's own row. A target_project_id passed along with a
    // context scope is not looked at.
    destination.notebook_id = statement.row().text("project_id");
    if (target_list_id) {
      auto owner = list_owner(connection,
                              notes ? "session_context_note_lists" : "session_context_task_lists",
                              "context_id", *target_list_id);
      if (!owner)
        throw Error(ErrorKind::record_not_found, list_word + " not found: " + *target_list_id);
      // A list that exists under context "c2" is refused for target "c1"; without this the item
      // would end up in one context and its list in another.
      if (*owner != *target_context_id) {
        throw Error::custom(belong_word + " does not belong to target context");
      }
      destination.list_id = *target_list_id;
    }
    return destination;
  }

  if (!target_project_id) throw Error::custom("Notebook destination requires target_project_id");
  Statement statement = connection.prepare("SELECT id FROM projects WHERE id = ?");
  statement.bind(1, *target_project_id);
  if (!statement.step()) {
    throw Error(ErrorKind::record_not_found, "Notebook not found: " + *target_project_id);
  }
  // context_id stays unset in this branch, which is how a notebook-level destination differs from
  // one inside a context.
  destination.notebook_id = *target_project_id;
  if (target_list_id) {
    auto owner = list_owner(connection, notes ? "project_note_lists" : "project_task_lists",
                            "project_id", *target_list_id);
    if (!owner)
      throw Error(ErrorKind::record_not_found, list_word + " not found: " + *target_list_id);
    if (*owner != *target_project_id) {
      throw Error::custom(belong_word + " does not belong to target notebook");
    }
    destination.list_id = *target_list_id;
  }
  return destination;
}

}  // namespace tamsork_db
