#pragma once

// What a command works on: the context and notebook of a read, the names that context and
// group resolution search, and the destination of a write's move.

#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tamsork_db/command_reads.hpp"
#include "tamsork_db/connection.hpp"
#include "workspace/named.hpp"
#include "workspace/tool_database.hpp"

namespace tamsork::cli::workspace {

using tamsork_db::reads::ContextSummary;

struct ReadTarget {
  ContextSummary context;
  const NotebookSummary* notebook;  // into ToolDatabase::notebooks
  bool picked_by_linked_repo;
};

// A write's place: a context, or (no context) the notebook's general notes and tasks.
struct WriteTarget {
  std::optional<ContextSummary> context;
  const NotebookSummary* notebook;
  bool picked_by_linked_repo = false;
};

// The notebooks a name is looked for in, as the resolvers see them, and the contexts read with
// them by id.
struct NotebookIndex {
  std::vector<NotebookNames> notebooks;
  std::unordered_map<std::string, ContextSummary> contexts_by_id;
};

// Which names an index holds: contexts (and the contexts by id) or groups.
enum class NameKind { contexts, groups };

// The notebooks a name is looked for in, with their names of `kind`: the one a --notebook
// value names (read for that notebook alone), else every loaded notebook in order (read in one
// query whatever their number). The linked repository only settles a name found in several
// notebooks, so it narrows nothing. With `wanted` (contexts only), the contexts are those a
// query by that name finds when it finds one the name picks, which is all resolution needs.
// Throws CliError(Message) for a --notebook value that names no notebook or several,
// tamsork_db::Error from the query.
NotebookIndex load_notebook_names(ToolDatabase& database, NameKind kind,
                                  const std::optional<std::string>& wanted = std::nullopt);

// The context named by `context_argument` in any notebook (or the --notebook one), with the
// linked repository settling a name found in several notebooks. Throws CliError(Message) from
// resolution, tamsork_db::Error from the queries.
ReadTarget load_read_target(ToolDatabase& database,
                            const std::optional<std::string>& context_argument);

// Where a move goes: the notebook's general scope, or a context by name or id.
struct GeneralScope {};
using Destination = std::variant<GeneralScope, std::string>;

// The destination of a move read on the write's transaction; nullopt when it is where the item
// already is (or no destination was given).
std::optional<WriteTarget> load_write_target(const std::optional<Destination>& destination,
                                             tamsork_db::Transaction& transaction,
                                             ToolDatabase& database, const WriteTarget& base);

// One end of a move: a context, or a notebook's general notes and tasks.
enum class MoveScope { context, project };
struct MoveEnd {
  std::optional<std::string> context_id;
  MoveScope scope;
  std::optional<std::string> notebook_id;
  bool operator==(const MoveEnd&) const = default;
};
MoveEnd own_label(const WriteTarget& target);

// The first row whose id equals `id` byte for byte.
template <typename Row>
std::optional<Row> find_row_by_key(std::vector<Row> rows, std::string_view id) {
  for (Row& row : rows) {
    if (row.id == id) return std::move(row);
  }
  return std::nullopt;
}

// The loaded notebook with that id; resolution only hands over ids of loaded notebooks.
const NotebookSummary& find_loaded_notebook(const std::vector<NotebookSummary>& notebooks,
                                            std::string_view id);

}  // namespace tamsork::cli::workspace
