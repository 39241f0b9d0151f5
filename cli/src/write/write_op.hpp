#pragma once

// One write of the tool, as a single subcommand or one batch element gives it, and where it
// applies. Texts are held as given; the operations trim and check them.

#include <optional>
#include <string>
#include <variant>

#include "workspace/targets.hpp"

namespace tamsork::cli::write {

using workspace::WriteTarget;

enum class ListKind { note, task };

// "note" or "task".
std::string_view list_kind_word(ListKind kind);

struct DescriptionChange {
  enum class Kind { keep, set, clear };
  Kind kind = Kind::keep;
  std::string text;  // for set

  static DescriptionChange keep() { return {}; }
  static DescriptionChange set(std::string text) { return {Kind::set, std::move(text)}; }
  static DescriptionChange clear() { return {Kind::clear, {}}; }
  bool operator==(const DescriptionChange&) const = default;
};

struct MoveDestination {
  enum class Kind { stay, context, notebook };
  Kind kind = Kind::stay;
  std::string context;  // the context's name or id, for Kind::context

  bool operator==(const MoveDestination&) const = default;
};

namespace op {

struct UpdateContext {
  std::optional<std::string> name;
  DescriptionChange description;
  std::optional<std::string> kind;
  bool scaffold = false;
};
struct CompleteContext {
  std::optional<std::string> retro;
  bool reopen = false;
};
struct ArchiveContext {
  bool unarchive = false;
};
struct NextContext {
  bool active = false;
};
struct AddNote {
  std::string title;
  std::optional<std::string> type;
  std::optional<std::string> description;
  std::optional<std::string> list;
  bool create_list = false;
};
struct UpdateNote {
  std::string note;
  std::optional<std::string> title;
  DescriptionChange description;
  std::optional<std::string> type;
  std::optional<std::string> list;
  bool create_list = false;
};
struct UpsertNote {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<std::string> list;
  bool create_list = false;
};
struct AddTask {
  std::string title;
  std::optional<std::string> status;
  std::optional<std::string> description;
  std::optional<std::string> list;
  bool create_list = false;
};
struct UpdateTask {
  std::string task;
  std::optional<std::string> title;
  DescriptionChange description;
  std::optional<std::string> list;
  bool create_list = false;
};
struct SetTaskStatus {
  std::string task;
  std::string status;
};
struct LinkDoc {
  std::string path;
};
struct LinkFolder {
  std::string path;
};
struct CreateGroup {
  std::string name;
  std::optional<std::string> description;
};
struct UpdateGroup {
  std::string group;
  std::optional<std::string> name;
  DescriptionChange description;
};
struct DeleteGroup {
  std::string group;
};
struct AddToGroup {
  std::string group;
  bool create = false;
};
struct RemoveFromGroup {
  std::string group;
};
struct DeleteNote {
  std::string note;
};
struct DeleteTask {
  std::string task;
};
struct UnlinkDoc {
  std::string path;
};
struct UnlinkFolder {
  std::string path;
};
struct CreateList {
  ListKind kind = ListKind::note;
  std::string title;
  std::optional<std::string> parent;
  bool create_list = false;
  bool title_is_path = false;  // set for the list-creating subcommands, never by a batch
};
struct DeleteList {
  ListKind kind = ListKind::note;
  std::string list;
};
struct MoveNote {
  std::string note;
  std::optional<std::string> list;
  bool create_list = false;
  MoveDestination destination;
};
struct MoveTask {
  std::string task;
  std::optional<std::string> list;
  bool create_list = false;
  MoveDestination destination;
};
struct MoveList {
  ListKind kind = ListKind::note;
  std::string list;
  std::optional<std::string> to_list;
  bool create_list = false;
  MoveDestination destination;
};

}  // namespace op

// The 26 operations, in the order of their subcommands.
using WriteOp =
    std::variant<op::UpdateContext, op::CompleteContext, op::ArchiveContext, op::NextContext,
                 op::AddNote, op::UpdateNote, op::UpsertNote, op::AddTask, op::UpdateTask,
                 op::SetTaskStatus, op::LinkDoc, op::LinkFolder, op::CreateGroup, op::UpdateGroup,
                 op::DeleteGroup, op::AddToGroup, op::RemoveFromGroup, op::DeleteNote,
                 op::DeleteTask, op::UnlinkDoc, op::UnlinkFolder, op::CreateList, op::DeleteList,
                 op::MoveNote, op::MoveTask, op::MoveList>;

// What one applied operation answers: the full line (ending with a line feed; what a single
// write prints) and the short line (no line feed; what a batch lists).
struct WriteOpLines {
  std::string full;
  std::string short_line;
  bool operator==(const WriteOpLines&) const = default;
};

}  // namespace tamsork::cli::write
