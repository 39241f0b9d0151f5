#pragma once

// Choosing a command's notebook (--notebook by id or exact name, else the linked repository
// of the working folder), the header and hint lines around a read's text, and the small
// helpers the writes share with the reads.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli_error.hpp"
#include "tamsork_db/command_reads.hpp"
#include "tamsork_db/error.hpp"
#include "workspace/tool_database.hpp"

namespace tamsork::cli::workspace {

// Both texts trimmed of Unicode white space and lower-cased (full mapping), then equal.
bool names_match(std::string_view a, std::string_view b);

struct NotebookChoice {
  const NotebookSummary* notebook;  // into ToolDatabase::notebooks
  bool picked_by_linked_repo;
};

// The --notebook value by id, then by name; else the linked repository's notebook. Throws
// CliError(Message) with the candidates when nothing, or more than one, is named.
NotebookChoice resolve_notebook(const ToolDatabase& database);

// The notebook a --notebook value names among `notebooks`: the first whose id matches, else
// the one whose name does. Throws CliError(Message) as `resolve_notebook` does.
const NotebookSummary& resolve_notebook_option(std::span<const NotebookSummary> notebooks,
                                               std::string_view option);

// "Notebooks:\n- <name>…", or "No notebooks are registered yet." for none.
std::string notebook_list_text(std::span<const std::string> names);
std::string push_candidate_line(std::span<const NotebookSummary> notebooks);

// The messages for a --notebook value that names no notebook, or several by name.
std::string no_notebook_named_message(std::string_view option, std::span<const std::string> names);
std::string several_notebooks_named_message(
    std::string_view option, std::span<const std::pair<std::string, std::string>> names_and_ids);

// "Context: <name> [<status>]\n" and "Notebook: <name> [general]\n".
std::string context_header(const tamsork_db::reads::ContextSummary& context);
std::string notebook_header(const NotebookSummary& notebook);

// Appends the line that says the linked repository picked the notebook, when it did.
std::string push_linked_repo_hint(std::string text, const NotebookSummary& notebook,
                                  bool picked_by_linked_repo);

// A database error of a write: the library's own texts (record not found, custom) become
// Message errors with the bare text; every other error a Database error with its display text.
CliError db_err_to_message(const tamsork_db::Error& error);

// The trimmed title; CliError(Message) "<what> title cannot be empty" when nothing is left.
std::string require_text(std::string_view text, std::string_view what);

// " -> <label>" when there is a label.
std::string label_format_args(const std::optional<std::string>& label);

}  // namespace tamsork::cli::workspace
