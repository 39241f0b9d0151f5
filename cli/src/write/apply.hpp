#pragma once

// Running one write operation inside the command's open transaction. Every function here
// throws CliError (a message or a database error) and never commits, rolls back or prints.

#include "tamsork_db/connection.hpp"
#include "workspace/tool_database.hpp"
#include "write/write_op.hpp"

namespace tamsork::cli::write {

// What every operation works with: the open transaction (all reads and writes go through its
// connection), the loaded database (notebooks, the working folder) and the target.
struct WriteContext {
  tamsork_db::Transaction& transaction;
  workspace::ToolDatabase& database;
  const WriteTarget& target;

  tamsork_db::Connection& connection() { return transaction.connection(); }
};

// Routes `op` to its family below and answers its lines.
WriteOpLines apply_write_op(const WriteOp& op, WriteContext& context);

// The families, one file each under write/ops/. Each resolves what the operation names (in the
// order its routing gives), runs it and composes both lines.
// Contexts (ops/contexts.cpp).
WriteOpLines apply(const op::UpdateContext& op, WriteContext& context);
WriteOpLines apply(const op::CompleteContext& op, WriteContext& context);
WriteOpLines apply(const op::ArchiveContext& op, WriteContext& context);
WriteOpLines apply(const op::NextContext& op, WriteContext& context);
// Notes (ops/notes.cpp).
WriteOpLines apply(const op::AddNote& op, WriteContext& context);
WriteOpLines apply(const op::UpdateNote& op, WriteContext& context);
WriteOpLines apply(const op::UpsertNote& op, WriteContext& context);
WriteOpLines apply(const op::DeleteNote& op, WriteContext& context);
// Tasks (ops/tasks.cpp).
WriteOpLines apply(const op::AddTask& op, WriteContext& context);
WriteOpLines apply(const op::UpdateTask& op, WriteContext& context);
WriteOpLines apply(const op::SetTaskStatus& op, WriteContext& context);
WriteOpLines apply(const op::DeleteTask& op, WriteContext& context);
// Links and groups (ops/links_groups.cpp).
WriteOpLines apply(const op::LinkDoc& op, WriteContext& context);
WriteOpLines apply(const op::LinkFolder& op, WriteContext& context);
WriteOpLines apply(const op::UnlinkDoc& op, WriteContext& context);
WriteOpLines apply(const op::UnlinkFolder& op, WriteContext& context);
WriteOpLines apply(const op::CreateGroup& op, WriteContext& context);
WriteOpLines apply(const op::UpdateGroup& op, WriteContext& context);
WriteOpLines apply(const op::DeleteGroup& op, WriteContext& context);
WriteOpLines apply(const op::AddToGroup& op, WriteContext& context);
WriteOpLines apply(const op::RemoveFromGroup& op, WriteContext& context);
// Lists (ops/lists.cpp).
WriteOpLines apply(const op::CreateList& op, WriteContext& context);
WriteOpLines apply(const op::DeleteList& op, WriteContext& context);
// Moves (ops/moves.cpp).
WriteOpLines apply(const op::MoveNote& op, WriteContext& context);
WriteOpLines apply(const op::MoveTask& op, WriteContext& context);
WriteOpLines apply(const op::MoveList& op, WriteContext& context);

}  // namespace tamsork::cli::write
