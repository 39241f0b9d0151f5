#include "read/run_read.hpp"

#include <stdexcept>
#include <variant>

#include "cli_error.hpp"
#include "read/context_map.hpp"
#include "read/contexts.hpp"
#include "read/documents.hpp"
#include "read/notes_tasks.hpp"
#include "read/view_commands.hpp"
#include "tamsork_db/command_reads.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/read_transaction.hpp"
#include "tamsork_notebook/text.hpp"
#include "workspace/linked_repo.hpp"
#include "workspace/notebook.hpp"
#include "workspace/targets.hpp"

namespace tamsork::cli::read {

using workspace::context_header;
using workspace::load_read_target;
using workspace::open_tool_database;
using workspace::push_linked_repo_hint;
using workspace::ReadTarget;
using workspace::ToolDatabase;

namespace {

// One arm per read command; the variant's type picks the arm.
struct ReadArms {
  ToolDatabase& database;

  std::string operator()(const ListNotebooks&) const { return notebook_lines(database.notebooks); }

  std::string operator()(const ListContexts& command) const {
    return list_contexts_text(database, command.status, command.search);
  }

  std::string operator()(const Connect& command) const {
    if (command.group && !tamsork_notebook::text::trim(*command.group).empty()) {
      if (command.query) {
        throw CliError{CliError::Kind::Message, "Pass a context name or --group, not both."};
      }
      return connected_group_text(database, *command.group);
    }
    return load_context_map(database, command.query, command.with_project,
                            command.full ? MapStyle::full : MapStyle::compact);
  }

  std::string operator()(const Show& command) const {
    return load_context_map(database, command.query, command.with_project, MapStyle::full);
  }

  std::string operator()(const Docs& command) const {
    const ReadTarget target = load_read_target(database, command.query);
    const auto entries =
        collect_context_documents(database.connection, *target.notebook, target.context.id);
    std::string text = context_header(target.context);
    const auto lines = render_documents(entries, target.context.kind);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) text += "\n";
      text += lines[i];
    }
    text += "\n";
    return push_linked_repo_hint(std::move(text), *target.notebook, target.picked_by_linked_repo);
  }

  std::string operator()(const Notes& command) const {
    return notes_text(database, command.query, command.note_type, command.scope);
  }

  std::string operator()(const Tasks& command) const {
    if (command.scope == "context") {
      return context_tasks_text(database, command.query, command.status, command.search);
    }
    return general_tasks_text(database, command.status, command.search);
  }

  std::string operator()(const GeneralNotes& command) const {
    return notes_text(database, std::nullopt, command.note_type, "notebook");
  }

  std::string operator()(const GeneralTasks& command) const {
    return general_tasks_text(database, command.status, command.search);
  }

  std::string operator()(const Repos&) const { return repos_text(database); }

  std::string operator()(const Groups& command) const {
    return groups_text(database, command.query);
  }

  std::string operator()(const Group& command) const { return group_text(database, command.group); }

  // The entry routes the diagnostics and the writes elsewhere; a read without an arm above
  // does not compile.
  template <typename Other>
  std::string operator()(const Other&) const {
    static_assert(Other::kRoute != Route::read);
    throw std::logic_error(std::string(Other::kName) + " is not a read command");
  }
};

}  // namespace

std::string read_command_text(ToolDatabase& database, const CliCommand& command) {
  return std::visit(ReadArms{database}, command);
}

Task<CommandOutcome> run_read(const Cli& cli) {
  try {
    const bool guess_linked_notebook = !std::holds_alternative<ListNotebooks>(cli.command);
    // The guess is made below, inside the read.
    ToolDatabase database = open_tool_database(cli.global, false);
    // Every read of the command, the resolution of what it names included, sees one committed
    // state: another program's commit between two statements would give an answer that was
    // never true (notes counted before a commit, tasks after it).
    const tamsork_db::ReadTransaction moment(database.connection);
    // The opening read the notebooks before this read began; read in it again.
    database.notebooks = tamsork_db::reads::list_notebook_summaries(database.connection);
    if (guess_linked_notebook && !database.notebook_option) {
      database.linked_notebook_id = workspace::pick_linked_notebook(
          database.working_folder, tamsork_db::reads::list_repo_links(database.connection));
    }
    co_return read_command_text(database, cli.command);
  } catch (const CliError& error) {
    co_return error;
  } catch (const tamsork_db::Error& error) {
    co_return CliError{CliError::Kind::Database, error.what()};
  }
}

}  // namespace tamsork::cli::read
