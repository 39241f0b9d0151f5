/*
 * Loads the contexts and groups that a typed name may refer to, and turns the name into the place
 * a command reads from or writes to. Reading builds an index of the notebooks in scope, resolves
 * the name against it and returns the context with its notebook. Writing starts from a base target
 * and yields a new one only when the destination differs from it. The resolvers return pointers
 * into short-lived lists, so the notebook is looked up again by id among those loaded in the
 * database object, which must outlive the targets.
 */
#include "workspace/targets.hpp"

#include <algorithm>
#include <stdexcept>

#include "tamsork_notebook/text.hpp"
#include "workspace/notebook.hpp"

namespace tamsork::cli::workspace {
namespace reads = tamsork_db::reads;

namespace {

// The contexts a resolution of `wanted` needs: when the name picks at least one, only the few
// a single query by name finds (every context the name can pick is among them, in the same
// order); otherwise all of them, which the message of a miss lists.
std::vector<ContextSummary> contexts_for_name(tamsork_db::Connection& connection,
                                              const std::optional<std::string>& notebook_id,
                                              const std::optional<std::string>& wanted) {
  if (wanted && !tamsork_notebook::text::trim(*wanted).empty()) {
    auto found = reads::list_contexts_maybe_named(
        connection, notebook_id,
        tamsork_notebook::text::to_lower(tamsork_notebook::text::trim(*wanted)));
    // Rows coming back do not prove that the resolver will accept one, so they are tested with the
    // same comparison it uses. If none passes, the full list is loaded.
    const bool picks = std::any_of(found.begin(), found.end(), [&](const ContextSummary& c) {
      return names_match(c.id, *wanted) || names_match(c.name, *wanted);
    });
    if (picks) return found;
  }
  return notebook_id ? reads::list_notebook_contexts(connection, *notebook_id, std::nullopt)
                     : reads::list_all_contexts(connection);
}

}  // namespace

// Fills only the list that `kind` asks for and leaves the other empty. With --notebook the index
// holds that one notebook, otherwise all loaded ones in their order.
NotebookIndex load_notebook_names(ToolDatabase& database, NameKind kind,
                                  const std::optional<std::string>& wanted) {
  auto& connection = database.connection;
  const NotebookSummary* chosen = nullptr;
  if (database.notebook_option) {
    chosen = &resolve_notebook_option(database.notebooks, *database.notebook_option);
  }

  NotebookIndex index;
  // The keys view the ids in `database.notebooks`, not the copies in the index, whose strings may
  // move as its vector grows.
  std::unordered_map<std::string_view, std::size_t> slot_of;
  auto add = [&](const NotebookSummary& notebook) {
    slot_of.emplace(notebook.id, index.notebooks.size());
    index.notebooks.push_back({notebook.id, notebook.name, {}, {}});
  };
  if (chosen != nullptr) {
    add(*chosen);
  } else {
    for (const auto& notebook : database.notebooks) add(notebook);
  }
  // Rows of notebooks that were not loaded at open are not searched.
  auto slot = [&](std::string_view notebook_id) -> NotebookNames* {
    // The pointer stays valid because all notebooks are added before the first lookup; adding one
    // later could move them.
    const auto found = slot_of.find(notebook_id);
    return found == slot_of.end() ? nullptr : &index.notebooks[found->second];
  };

  if (kind == NameKind::contexts) {
    auto contexts = contexts_for_name(
        connection, chosen != nullptr ? std::optional<std::string>(chosen->id) : std::nullopt,
        wanted);
    for (auto& context : contexts) {
      NotebookNames* names = slot(context.project_id);
      if (names == nullptr) continue;
      // The fields must be copied before the next line moves the context into the map.
      names->contexts.push_back({context.id, context.name, context.status});
      index.contexts_by_id.emplace(context.id, std::move(context));
    }
  } else if (chosen != nullptr) {
    for (const auto& group : reads::list_notebook_groups(connection, chosen->id)) {
      // With a chosen notebook the index has exactly one entry, so front() is that notebook.
      index.notebooks.front().groups.push_back({group.id, group.name});
    }
  } else {
    for (const auto& row : reads::list_all_groups(connection)) {
      if (NotebookNames* names = slot(row.project_id)) {
        names->groups.push_back({row.group.id, row.group.name});
      }
    }
  }
  return index;
}

// The at() call finds its entry because each context put into the searched lists was also put into
// the map under its id.
ReadTarget load_read_target(ToolDatabase& database,
                            const std::optional<std::string>& context_argument) {
  NotebookIndex index = load_notebook_names(database, NameKind::contexts, context_argument);
  const auto match = resolve_context(index.notebooks, context_argument.value_or(""),
                                     database.notebook_option, database.linked_notebook_id);
  // `match.notebook` points into the local index and would dangle after the return, hence the
  // lookup among the loaded notebooks.
  return ReadTarget{index.contexts_by_id.at(match.item->id),
                    &find_loaded_notebook(database.notebooks, match.notebook->id), match.preferred};
}

// An empty result means there is nothing to move: no destination was given, or it is where the
// base already is. A context name that cannot be resolved throws instead.
std::optional<WriteTarget> load_write_target(const std::optional<Destination>& destination,
                                             tamsork_db::Transaction& transaction,
                                             ToolDatabase& database, const WriteTarget& base) {
  const NotebookSummary& notebook = find_loaded_notebook(database.notebooks, base.notebook->id);
  if (!destination) return std::nullopt;
  if (std::holds_alternative<GeneralScope>(*destination)) {
    // A base without a context is already in the notebook's general part.
    if (!base.context) return std::nullopt;
    return WriteTarget{std::nullopt, &notebook, false};
  }
  // Read on the transaction, so contexts made by earlier steps of a batch are found.
  const auto& wanted = std::get<std::string>(*destination);
  auto contexts = contexts_for_name(transaction.connection(), notebook.id, wanted);
  NotebookNames names{notebook.id, notebook.name, {}, {}};
  for (const auto& context : contexts) {
    names.contexts.push_back({context.id, context.name, context.status});
  }
  // Kept in a named variable because `match` points into it. Passing the notebook's own id as the
  // notebook text makes a miss name this notebook, and with a single notebook no preferred one is
  // needed.
  const std::vector<NotebookNames> only{std::move(names)};
  const auto match =
      resolve_context(only, wanted, notebook.id, std::nullopt);
  // The searched names were filled from `contexts`, so this loop meets the matched id and returns
  // from inside.
  for (const auto& context : contexts) {
    if (context.id != match.item->id) continue;
    if (base.context && base.context->id == context.id) return std::nullopt;
    return WriteTarget{context, &notebook, false};
  }
  return std::nullopt;
}

// Exactly one of the two ids is set: the context's for a target with a context, else the
// notebook's.
MoveEnd own_label(const WriteTarget& target) {
  if (target.context) return {target.context->id, MoveScope::context, std::nullopt};
  return {std::nullopt, MoveScope::project, target.notebook->id};
}

// Compares ids exactly, since they come from loaded records and not from typed text. A miss is
// therefore a broken assumption in the program and throws logic_error, not a CliError.
const NotebookSummary& find_loaded_notebook(const std::vector<NotebookSummary>& notebooks,
                                            std::string_view id) {
  for (const auto& notebook : notebooks) {
    if (notebook.id == id) return notebook;
  }
  throw std::logic_error("a resolved notebook is not among the loaded notebooks");
}

}  // namespace tamsork::cli::workspace
