/*
 * Decides which loaded notebook a command works on and words the texts around that choice:
 * candidate lists, error messages, headers and the linked repository hint. A --notebook value is
 * matched by id and then by name; without one, the linked repository's notebook is looked up by
 * id. The message builders take plain names and ids, so the context and group resolvers can share
 * them. Choices point into the caller's notebook list and do not outlive it.
 */
#include "workspace/notebook.hpp"

#include <vector>

#include "tamsork_notebook/text.hpp"

namespace tamsork::cli::workspace {
namespace {

namespace text = tamsork_notebook::text;

}  // namespace

// Serves for ids as well as names. Two blank texts compare equal, so a caller to whom blank means
// absent must test for that first.
bool names_match(std::string_view a, std::string_view b) {
  return text::to_lower(text::trim(a)) == text::to_lower(text::trim(b));
}

std::string notebook_list_text(std::span<const std::string> names) {
  if (names.empty()) return "No notebooks are registered yet.";
  std::string out = "Notebooks:";
  for (const std::string& name : names) out += "\n- " + std::string(text::trim(name));
  return out;
}

std::string push_candidate_line(std::span<const NotebookSummary> notebooks) {
  std::vector<std::string> names;
  for (const auto& notebook : notebooks) names.push_back(notebook.name);
  return notebook_list_text(names);
}

std::string no_notebook_named_message(std::string_view option, std::span<const std::string> names) {
  return "No notebook named \"" + std::string(text::trim(option)) + "\". Use an exact name or id.\n" +
         notebook_list_text(names);
}

std::string several_notebooks_named_message(
    std::string_view option, std::span<const std::pair<std::string, std::string>> names_and_ids) {
  std::string out = "More than one notebook is named \"" + std::string(text::trim(option)) + "\". Pass the id:";
  for (const auto& [name, id] : names_and_ids) out += "\n- " + std::string(text::trim(name)) + " " + id;
  return out;
}

const NotebookSummary& resolve_notebook_option(std::span<const NotebookSummary> notebooks,
                                               std::string_view option) {
  // The id pass runs to its end before names are looked at, so a name that equals another
  // notebook's id cannot win over it.
  for (const auto& notebook : notebooks) {
    if (names_match(notebook.id, option)) return notebook;
  }
  std::vector<const NotebookSummary*> named;
  for (const auto& notebook : notebooks) {
    if (names_match(notebook.name, option)) named.push_back(&notebook);
  }
  if (named.size() == 1) return *named.front();
  if (named.empty()) {
    std::vector<std::string> names;
    for (const auto& notebook : notebooks) names.push_back(notebook.name);
    throw CliError{CliError::Kind::Message, no_notebook_named_message(option, names)};
  }
  std::vector<std::pair<std::string, std::string>> names_and_ids;
  for (const auto* notebook : named) names_and_ids.emplace_back(notebook->name, notebook->id);
  throw CliError{CliError::Kind::Message, several_notebooks_named_message(option, names_and_ids)};
}

NotebookChoice resolve_notebook(const ToolDatabase& database) {
  const auto& notebooks = database.notebooks;
  // A given option decides alone: when it names nothing, the call throws and does not fall back to
  // the linked repository.
  if (const auto& option = database.notebook_option) {
    return {&resolve_notebook_option(notebooks, *option), false};
  }
  if (const auto& linked = database.linked_notebook_id) {
    // A linked id that is not among the loaded notebooks falls through to the error below, as if
    // there were no link.
    for (const auto& notebook : notebooks) {
      if (notebook.id == *linked) return {&notebook, true};
    }
  }
  throw CliError{CliError::Kind::Message, "Name the notebook with --notebook \"<name>\".\n" +
                                              push_candidate_line(notebooks)};
}

std::string context_header(const tamsork_db::reads::ContextSummary& context) {
  return "Context: " + context.name + " [" + context.status + "]\n";
}

std::string notebook_header(const NotebookSummary& notebook) {
  return "Notebook: " + notebook.name + " [general]\n";
}

std::string push_linked_repo_hint(std::string text, const NotebookSummary& notebook,
                                  bool picked_by_linked_repo) {
  if (!picked_by_linked_repo) return text;
  text += "\n(The " + notebook.name +
          " notebook was picked by the linked repo this folder is in. Add --notebook \"" +
          notebook.name + "\" to follow-up commands.)\n";
  return text;
}

CliError db_err_to_message(const tamsork_db::Error& error) {
  using tamsork_db::ErrorKind;
  // These two kinds carry a text meant to be shown by itself, hence message() here and what() for
  // the rest.
  if (error.kind() == ErrorKind::record_not_found || error.kind() == ErrorKind::custom) {
    return CliError{CliError::Kind::Message, error.message()};
  }
  return CliError{CliError::Kind::Database, error.what()};
}

std::string require_text(std::string_view value, std::string_view what) {
  // A view into `value`, so the title is copied only once, after both checks have passed.
  std::string_view kept = text::trim(value);
  if (kept.empty()) {
    throw CliError{CliError::Kind::Message, std::string(what) + " title cannot be empty"};
  }
  if (std::optional<std::string> refused = text::nul_in_title(kept, what)) {
    throw CliError{CliError::Kind::Message, std::move(*refused)};
  }
  return std::string(kept);
}

std::string label_format_args(const std::optional<std::string>& label) {
  // No label gives an empty string, so callers can append the result unconditionally. A label that
  // is set but empty still gives the arrow.
  return label ? " -> " + *label : "";
}

}  // namespace tamsork::cli::workspace
