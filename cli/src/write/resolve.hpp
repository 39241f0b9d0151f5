#pragma once

// Finding the list, note, task or group a write names, through the open transaction, so that
// what an earlier element of the same batch made is found. A thing is named by its exact id or
// its title compared trimmed and lower-cased; a list also by a path of titles from the top.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/command_reads.hpp"
#include "write/apply.hpp"

namespace tamsork::cli::write {

using tamsork_db::reads::GroupSummary;
using tamsork_db::reads::ListSummary;
using tamsork_db::reads::NoteSummary;
using tamsork_db::reads::TaskSummary;

// "note list" or "task list".
std::string list_kind_phrase(ListKind kind);

// The text split at every "/", each piece trimmed, empty pieces dropped.
std::vector<std::string> path_segments(std::string_view text);

// The list named by `text` among the lists of `kind` in `scope`; with `create`, the missing
// levels of the path are made (ensure_list_path). Throws CliError.
ListSummary resolve_list_target(WriteContext& context, const WriteTarget& scope, ListKind kind,
                                std::string_view text, bool create);

// The id of the list `text` names among the target's lists of `kind` (made when `create`);
// nothing without a text.
std::optional<std::string> resolve_optional_list(WriteContext& context, ListKind kind,
                                                 const std::optional<std::string>& text,
                                                 bool create);

// The note or task (completed ones too) named by `text` in `scope`, found by its id or through
// the title lookup indexes, without reading the scope's other rows. Throws CliError.
NoteSummary resolve_note_target(WriteContext& context, const WriteTarget& scope,
                                std::string_view text);
TaskSummary resolve_task_target(WriteContext& context, const WriteTarget& scope,
                                std::string_view text);

// The notes of `scope` whose titles match `title` (ignoring case and spaces at the ends), in
// the scope's order; only those rows are read.
std::vector<NoteSummary> notes_titled(WriteContext& context, const WriteTarget& scope,
                                      std::string_view title);

// The group of the target's notebook named by `text`; nullopt when no group has that id or
// name. Throws CliError for a blank text or a name several groups share.
std::optional<GroupSummary> resolve_group_target(WriteContext& context, std::string_view text);

// The list at the end of `segments` from the top level of `scope`, making each missing level
// (and every level after a made one); throws CliError for an ambiguous level or a failed make.
ListSummary ensure_list_path(WriteContext& context, const WriteTarget& scope, ListKind kind,
                             const std::vector<std::string>& segments);

// The same, starting below the list `start_list_id` (the top level when nullopt).
ListSummary ensure_list_path(WriteContext& context, const WriteTarget& scope, ListKind kind,
                             const std::vector<std::string>& segments,
                             const std::optional<std::string>& start_list_id);

// Makes exactly one list of `kind` in `scope` with the trimmed title under the parent (the top
// level when nullopt), first among its siblings, collapsed for a note list and expanded for a
// task list; returns its id. Never looks for an existing list. Throws CliError (a blank
// title, the creator's refusals as message errors, other failures as database errors).
// Defined with the list operations (ops/lists.cpp).
std::string create_list_op(WriteContext& context, const WriteTarget& scope, ListKind kind,
                           std::string_view title,
                           const std::optional<std::string>& parent_list_id);

// The read scope of a target: its context, else its notebook's general rows.
tamsork_db::reads::ReadScope read_scope(const WriteTarget& target);

}  // namespace tamsork::cli::write
