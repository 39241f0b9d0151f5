/*
 * Carries out one write command from the parsed command line to the text it prints. Commands other
 * than create-context and batch are first planned, which loads the target and builds the
 * operation, and are then applied in a transaction that commits only if the operation returned
 * normally. create-context has its own apply step in the same kind of transaction, and batch is
 * handed over whole. The linked-repo hint is added after the commit, and known errors become the
 * command's outcome at the outermost level.
 */
#include "write/run.hpp"

#include <stdexcept>
#include <utility>

#include "cli_error.hpp"
#include "tamsork_db/error.hpp"
#include "workspace/notebook.hpp"
#include "write/apply.hpp"
#include "write/batch.hpp"
#include "write/ops/create_context.hpp"

namespace tamsork::cli::write {

using workspace::ToolDatabase;

namespace {

// A destination context takes precedence if both arguments are set. With neither, the
// default-built value is returned and the operation gets no explicit destination from here.
MoveDestination move_destination(const DestinationArgs& args) {
  if (args.to_context) return {MoveDestination::Kind::context, *args.to_context};
  if (args.to_scope) return {MoveDestination::Kind::notebook, {}};
  return {};
}

// Leaving the option out means keep. Commands built with this helper directly have no clear flag,
// so it can't produce a clear.
DescriptionChange description_set_or_keep(const std::optional<std::string>& description) {
  return description ? DescriptionChange::set(*description) : DescriptionChange::keep();
}

// A single operation: its target and the operation built from the command line, in that order
// (a target error comes before an argument error).
struct PlannedWrite {
  // Declared first on purpose: braced initialization evaluates its parts from left to right, so
  // loading the target, and any error from it, comes before the operation is built.
  WriteTarget target;
  WriteOp op;
};

// One arm per write subcommand but create-context and batch.
struct PlanArms {
  ToolDatabase& database;

  WriteTarget scoped(const ScopeArg& scope, const std::optional<std::string>& context) const {
    return load_scoped_write_target(database, scope.scope, context);
  }
  WriteTarget of_context(const std::optional<std::string>& context) const {
    return load_context_write_target(database, context);
  }

  PlannedWrite operator()(const UpdateContext& c) const {
    return {of_context(c.query),
            op::UpdateContext{c.name, description_set_or_keep(c.description), c.kind, c.scaffold}};
  }
  PlannedWrite operator()(const CompleteContext& c) const {
    return {of_context(c.query), op::CompleteContext{c.retro, c.reopen}};
  }
  PlannedWrite operator()(const ArchiveContext& c) const {
    return {of_context(c.query), op::ArchiveContext{c.unarchive}};
  }
  PlannedWrite operator()(const NextContext& c) const {
    return {of_context(c.query), op::NextContext{c.active}};
  }
  PlannedWrite operator()(const AddNote& c) const {
    return {scoped(c.scope_arg, c.query), op::AddNote{c.title, c.note_type, c.description,
                                                      c.list_args.list, c.list_args.create_list}};
  }
  PlannedWrite operator()(const UpdateNote& c) const {
    // Loaded into a local before description_change runs, since that call throws when both
    // description options are given and a target error has to be reported first.
    WriteTarget target = scoped(c.scope_arg, c.context);
    return {std::move(target),
            op::UpdateNote{c.note, c.title, description_change(c.description, c.clear_description),
                           c.note_type, std::nullopt, false}};
  }
  PlannedWrite operator()(const UpsertNote& c) const {
    return {scoped(c.scope_arg, c.query),
            op::UpsertNote{c.title, c.description, c.note_type, c.list_args.list,
                           c.list_args.create_list}};
  }
  PlannedWrite operator()(const AddTask& c) const {
    return {scoped(c.scope_arg, c.query), op::AddTask{c.title, c.status, c.description,
                                                      c.list_args.list, c.list_args.create_list}};
  }
  PlannedWrite operator()(const UpdateTask& c) const {
    WriteTarget target = scoped(c.scope_arg, c.context);
    return {std::move(target),
            op::UpdateTask{c.task, c.title, description_change(c.description, c.clear_description),
                           c.list_args.list, c.list_args.create_list}};
  }
  PlannedWrite operator()(const SetTaskStatus& c) const {
    return {scoped(c.scope_arg, c.context), op::SetTaskStatus{c.task, c.status}};
  }
  PlannedWrite operator()(const LinkDoc& c) const {
    return {of_context(c.context), op::LinkDoc{c.path}};
  }
  PlannedWrite operator()(const LinkFolder& c) const {
    return {of_context(c.context), op::LinkFolder{c.path}};
  }
  PlannedWrite operator()(const CreateGroup& c) const {
    return {load_notebook_write_target(database), op::CreateGroup{c.name, c.description}};
  }
  PlannedWrite operator()(const UpdateGroup& c) const {
    return {load_notebook_write_target(database),
            op::UpdateGroup{c.group, c.name, description_set_or_keep(c.description)}};
  }
  PlannedWrite operator()(const DeleteGroup& c) const {
    return {load_notebook_write_target(database), op::DeleteGroup{c.group}};
  }
  // Membership concerns a context, so this takes a context target, while creating, changing or
  // deleting a group above takes the notebook.
  PlannedWrite operator()(const AddToGroup& c) const {
    return {of_context(c.context), op::AddToGroup{c.group, c.create}};
  }
  PlannedWrite operator()(const RemoveFromGroup& c) const {
    return {of_context(c.context), op::RemoveFromGroup{c.group}};
  }
  PlannedWrite operator()(const DeleteNote& c) const {
    return {scoped(c.scope_arg, c.context), op::DeleteNote{c.note}};
  }
  PlannedWrite operator()(const DeleteTask& c) const {
    return {scoped(c.scope_arg, c.context), op::DeleteTask{c.task}};
  }
  PlannedWrite operator()(const UnlinkDoc& c) const {
    return {of_context(c.context), op::UnlinkDoc{c.path}};
  }
  PlannedWrite operator()(const UnlinkFolder& c) const {
    return {of_context(c.context), op::UnlinkFolder{c.path}};
  }
  PlannedWrite operator()(const CreateNoteList& c) const {
    return {scoped(c.scope_arg, c.context),
            op::CreateList{ListKind::note, c.title, c.parent, false, true}};
  }
  PlannedWrite operator()(const CreateTaskList& c) const {
    return {scoped(c.scope_arg, c.context),
            op::CreateList{ListKind::task, c.title, c.parent, false, true}};
  }
  PlannedWrite operator()(const DeleteNoteList& c) const {
    return {scoped(c.scope_arg, c.context), op::DeleteList{ListKind::note, c.list}};
  }
  PlannedWrite operator()(const DeleteTaskList& c) const {
    return {scoped(c.scope_arg, c.context), op::DeleteList{ListKind::task, c.list}};
  }
  // `to_list` and the destination are passed on side by side; how they combine is left to the
  // operation.
  PlannedWrite operator()(const MoveNote& c) const {
    return {scoped(c.scope_arg, c.context),
            op::MoveNote{c.note, c.to_list, c.create_list, move_destination(c.destination)}};
  }
  PlannedWrite operator()(const MoveTask& c) const {
    return {scoped(c.scope_arg, c.context),
            op::MoveTask{c.task, c.to_list, c.create_list, move_destination(c.destination)}};
  }
  PlannedWrite operator()(const MoveNoteList& c) const {
    return {scoped(c.scope_arg, c.context),
            op::MoveList{ListKind::note, c.list, c.to_list, c.create_list,
                         move_destination(c.destination)}};
  }
  PlannedWrite operator()(const MoveTaskList& c) const {
    return {scoped(c.scope_arg, c.context),
            op::MoveList{ListKind::task, c.list, c.to_list, c.create_list,
                         move_destination(c.destination)}};
  }

  // create-context, batch, the reads and diagnose never come here.
  template <typename Other>
  PlannedWrite operator()(const Other&) const {
    // std::visit needs a call for every alternative, and this template supplies it for those
    // without an arm; an exact non-template arm is preferred. The price is that a new write
    // command without an arm still compiles and ends here at run time.
    throw std::logic_error(std::string(Other::kName) + " is not a single write operation");
  }
};

// Runs `apply` in one write transaction, committed only when it succeeded; a failure of the
// database layer while beginning or committing is a database error.
template <typename Apply>
std::string in_one_transaction(ToolDatabase& database, Apply&& apply) {
  // An optional, so that construction can sit inside a try block while the transaction outlives
  // it.
  std::optional<tamsork_db::Transaction> transaction;
  try {
    transaction.emplace(database.connection);
  } catch (const tamsork_db::Error& error) {
    throw CliError{CliError::Kind::Database, error.what()};
  }
  // Called outside both try blocks so that errors of the operation keep their own kind and
  // message. A throw here skips the commit.
  std::string text = apply(*transaction);
  try {
    transaction->commit();
  } catch (const tamsork_db::Error& error) {
    throw CliError{CliError::Kind::Database, error.what()};
  }
  return text;
}

}  // namespace

WriteTarget load_context_write_target(ToolDatabase& database,
                                      const std::optional<std::string>& context_argument) {
  workspace::ReadTarget read = workspace::load_read_target(database, context_argument);
  // Both the context and its notebook are kept: operations choose the scope by the context, while
  // group lookups and the hint need the notebook.
  return WriteTarget{std::move(read.context), read.notebook, read.picked_by_linked_repo};
}

WriteTarget load_notebook_write_target(ToolDatabase& database) {
  const workspace::NotebookChoice choice = workspace::resolve_notebook(database);
  // The empty context is what sends note and task operations to the notebook's general rows.
  return WriteTarget{std::nullopt, choice.notebook, choice.picked_by_linked_repo};
}

WriteTarget load_scoped_write_target(ToolDatabase& database, const std::string& scope,
                                     const std::optional<std::string>& context_argument) {
  // Any scope word but "context" selects the notebook, and the context argument is then ignored.
  if (scope == "context") return load_context_write_target(database, context_argument);
  return load_notebook_write_target(database);
}

DescriptionChange description_change(const std::optional<std::string>& description,
                                     bool clear_description) {
  // The conflict is tested by presence, so an empty description together with the clear flag is
  // refused as well. After it, the flag alone clears, a description alone sets, and neither keeps.
  if (clear_description && description) {
    throw CliError{CliError::Kind::Message,
                   "Pass either --description or --clear-description, not both"};
  }
  if (clear_description) return DescriptionChange::clear();
  return description_set_or_keep(description);
}

std::string run_loaded(ToolDatabase& database, const CliCommand& command) {
  // Handled apart because the context doesn't exist yet: there is no target to load, just the
  // notebook it will belong to.
  if (const auto* create = std::get_if<CreateContext>(&command)) {
    const workspace::NotebookChoice choice = workspace::resolve_notebook(database);
    std::string text = in_one_transaction(database, [&](tamsork_db::Transaction& transaction) {
      return apply_create_context(transaction, database, *choice.notebook, *create);
    });
    return workspace::push_linked_repo_hint(std::move(text), *choice.notebook,
                                            choice.picked_by_linked_repo);
  }
  // Returned as is, outside in_one_transaction and without the hint step below; both are left to
  // run_batch.
  if (const auto* batch = std::get_if<Batch>(&command)) return run_batch(database, *batch);

  // Planning finishes before the transaction begins, so a target or argument error is raised
  // without one having been opened.
  const PlannedWrite planned = std::visit(PlanArms{database}, command);
  std::string text = in_one_transaction(database, [&](tamsork_db::Transaction& transaction) {
    // Built inside the callback because it needs the open transaction. `planned` is outside and
    // outlives the call, as the hint reads its target afterwards.
    WriteContext context{transaction, database, planned.target};
    return apply_write_op(planned.op, context).full;
  });
  return workspace::push_linked_repo_hint(std::move(text), *planned.target.notebook,
                                          planned.target.picked_by_linked_repo);
}

// Turns both expected error types into a returned outcome, so callers needn't catch them. A
// CliError keeps its kind, and a database error not yet wrapped is reported as one; other
// exceptions, such as the logic_error above, pass through.
Task<CommandOutcome> run(const Cli& cli) {
  try {
    ToolDatabase database = workspace::open_tool_database(cli.global);
    co_return run_loaded(database, cli.command);
  } catch (const CliError& error) {
    co_return error;
  } catch (const tamsork_db::Error& error) {
    co_return CliError{CliError::Kind::Database, error.what()};
  }
}

}  // namespace tamsork::cli::write
