/*
 * Describes each subcommand as a plain struct: a static name selects it, a static route sorts it,
 * and its `fields()` tuple tells the decoder what to fill. The decoder starts from a default
 * struct, walks the tuple in order, writes through the reference in each `Field`, then moves the
 * struct into `CliCommand`. The member's C++ type picks the rule: optional text may be absent,
 * plain text and flags must have a value, and argument groups decode their own parts. A member
 * left out of `fields()` keeps its default whatever the user typed.
 */
#pragma once

// The typed command line that the reads, the writes and the diagnostics receive: the global
// options and one `CliCommand`, a variant per subcommand in definition order. Words (statuses,
// kinds, note types, scopes) stay the text the user typed or its default.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

namespace tamsork::cli {

// A field of a command with the id of the argument it is decoded from.
template <typename T>
struct Field {
  // For text and flags this is the lookup key, and the error for a missing value quotes it. For a
  // group such as `list_args` it is only a label: the group's decoder looks up `list` and
  // `create_list` itself.
  std::string_view id;
  // Refers into the command being decoded, so a copied `Field` still writes to the same member.
  // The command must stay in place until its fields are decoded; a tuple made before a move would
  // still refer to the old object.
  T& value;
};

// Deduces `T` from the member, and `T` in turn picks the `decode_field` overload: `field("status",
// status)` gives a `Field` of `std::string` in `SetTaskStatus` but of `std::optional<std::string>`
// in `Tasks`.
template <typename T>
Field<T> field(std::string_view id, T& value) {
  return {id, value};
}

// The global options; each absent when not given.
struct Global {
  std::optional<std::string> db{};
  std::optional<std::string> cwd{};
  std::optional<std::string> notebook{};
  std::optional<std::string> color{};  // accepted and never used
  // Compares `color` too, so two command lines that differ only in that option are unequal.
  bool operator==(const Global&) const = default;
};

// Where a new or changed note or task goes.
struct ListArgs {
  std::optional<std::string> list{};
  // Decoding reads this separately from `list` and does not compare the two, so the struct itself
  // can hold true with no list.
  bool create_list = false;
  bool operator==(const ListArgs&) const = default;
};

// Exactly "context" means the context; any other accepted word the notebook's general notes and
// tasks.
struct ScopeArg {
  // Plain text, not optional: decoding fails with a missing-argument error when `scope` has no
  // value, so the definition must supply a default wherever the user may leave it out.
  std::string scope{};
  bool operator==(const ScopeArg&) const = default;
};

// Where a move sends its item; at most one is present.
struct DestinationArgs {
  // Both members are optional, so decoding succeeds with neither present. It copies what it gets
  // and does not itself compare the two.
  std::optional<std::string> to_context{};
  std::optional<std::string> to_scope{};
  bool operator==(const DestinationArgs&) const = default;
};

// Which operation runs a subcommand: the reads, the diagnostics or the writes (with batch).
// Each subcommand states its own as `kRoute`.
enum class Route { read, diagnose, write };

using Text = std::string;
using OptionalText = std::optional<std::string>;

// Each variant names its subcommand and its route, and lists its fields, with the ids they are
// decoded from, in decoding order.

struct ListNotebooks {
  // The decoder compares this text exactly with the parsed subcommand name, so it must match the
  // name in the definition. No two structs may share a name: the first match in `CliCommand` order
  // wins and the second would never be reached.
  static constexpr std::string_view kName = "list-notebooks";
  static constexpr Route kRoute = Route::read;
  // With an empty tuple the decoder has nothing to look up, so this subcommand cannot fail on an
  // argument.
  auto fields() { return std::tuple{}; }
  bool operator==(const ListNotebooks&) const = default;
};

struct ListContexts {
  static constexpr std::string_view kName = "list-contexts";
  static constexpr Route kRoute = Route::read;
  OptionalText status{};
  OptionalText search{};
  // Not const, because `field` must bind mutable references for the decoder to write through.
  auto fields() { return std::tuple{field("status", status), field("search", search)}; }
  bool operator==(const ListContexts&) const = default;
};

// Optional text and flags follow different rules here: `query` and `group` may be absent, but the
// decoder expects a true or false for `with_project` and `full` and fails if the matches hold
// neither.
struct Connect {
  static constexpr std::string_view kName = "connect";
  static constexpr Route kRoute = Route::read;
  OptionalText query{};
  OptionalText group{};
  bool with_project = false;
  bool full = false;
  auto fields() {
    return std::tuple{field("query", query), field("group", group),
                      field("with_project", with_project), field("full", full)};
  }
  bool operator==(const Connect&) const = default;
};

struct Show {
  static constexpr std::string_view kName = "show";
  static constexpr Route kRoute = Route::read;
  OptionalText query{};
  bool with_project = false;
  auto fields() { return std::tuple{field("query", query), field("with_project", with_project)}; }
  bool operator==(const Show&) const = default;
};

struct Docs {
  static constexpr std::string_view kName = "docs";
  static constexpr Route kRoute = Route::read;
  OptionalText query{};
  // A single `Field` still gives a tuple of one element, so the decoder walks it like the longer
  // ones.
  auto fields() { return std::tuple{field("query", query)}; }
  bool operator==(const Docs&) const = default;
};

struct Notes {
  static constexpr std::string_view kName = "notes";
  static constexpr Route kRoute = Route::read;
  OptionalText query{};
  OptionalText note_type{};
  // Held directly instead of through `ScopeArg`. Both ways read the id `scope` and both fail when
  // it has no value.
  Text scope{};
  auto fields() {
    return std::tuple{field("query", query), field("note_type", note_type), field("scope", scope)};
  }
  bool operator==(const Notes&) const = default;
};

// `status` is optional here but required text in `AddTask` and `SetTaskStatus`. The member type
// decides, so changing it from `OptionalText` to `Text` also changes which command lines are
// accepted.
struct Tasks {
  static constexpr std::string_view kName = "tasks";
  static constexpr Route kRoute = Route::read;
  OptionalText query{};
  OptionalText status{};
  OptionalText search{};
  Text scope{};
  auto fields() {
    return std::tuple{field("query", query), field("status", status), field("search", search),
                      field("scope", scope)};
  }
  bool operator==(const Tasks&) const = default;
};

// Has neither the `query` nor the `scope` of `Notes`, so code shared by the two must not expect
// them.
struct GeneralNotes {
  static constexpr std::string_view kName = "general-notes";
  static constexpr Route kRoute = Route::read;
  OptionalText note_type{};
  auto fields() { return std::tuple{field("note_type", note_type)}; }
  bool operator==(const GeneralNotes&) const = default;
};

// Has the same members as `ListContexts` but stays a separate type, because the type is what
// carries the name and route and what a visitor uses to tell the two apart.
struct GeneralTasks {
  static constexpr std::string_view kName = "general-tasks";
  static constexpr Route kRoute = Route::read;
  OptionalText status{};
  OptionalText search{};
  auto fields() { return std::tuple{field("status", status), field("search", search)}; }
  bool operator==(const GeneralTasks&) const = default;
};

struct Repos {
  static constexpr std::string_view kName = "repos";
  static constexpr Route kRoute = Route::read;
  auto fields() { return std::tuple{}; }
  bool operator==(const Repos&) const = default;
};

// Differs from `Group` by one letter in both type and name. Here the argument is an optional
// `query`; there it is a required `group`.
struct Groups {
  static constexpr std::string_view kName = "groups";
  static constexpr Route kRoute = Route::read;
  OptionalText query{};
  auto fields() { return std::tuple{field("query", query)}; }
  bool operator==(const Groups&) const = default;
};

// A missing `group` is a usage error here, while `Connect` reads the same id as optional.
struct Group {
  static constexpr std::string_view kName = "group";
  static constexpr Route kRoute = Route::read;
  Text group{};
  auto fields() { return std::tuple{field("group", group)}; }
  bool operator==(const Group&) const = default;
};

// The one variant on the `diagnose` route. It has no arguments of its own; the global options are
// decoded apart from it.
struct Diagnose {
  static constexpr std::string_view kName = "diagnose";
  static constexpr Route kRoute = Route::diagnose;
  auto fields() { return std::tuple{}; }
  bool operator==(const Diagnose&) const = default;
};

// `name` is the only required text. `folder`, `root` and `no_folder` are decoded independently, so
// the struct can represent combinations of them and decoding does not choose between them.
struct CreateContext {
  static constexpr std::string_view kName = "create-context";
  static constexpr Route kRoute = Route::write;
  Text name{};
  OptionalText description{};
  OptionalText folder{};
  bool root = false;
  bool no_folder = false;
  OptionalText kind{};
  auto fields() {
    // With `name` first, a missing name is reported before the other fields are looked up.
    return std::tuple{field("name", name),           field("description", description),
                      field("folder", folder),       field("root", root),
                      field("no_folder", no_folder), field("kind", kind)};
  }
  bool operator==(const CreateContext&) const = default;
};

// Optional `name`, `description` and `kind` keep "not given" distinct from a given value, which
// plain strings could not do for an update.
struct UpdateContext {
  static constexpr std::string_view kName = "update-context";
  static constexpr Route kRoute = Route::write;
  OptionalText query{};
  OptionalText name{};
  OptionalText description{};
  OptionalText kind{};
  bool scaffold = false;
  auto fields() {
    return std::tuple{field("query", query), field("name", name), field("description", description),
                      field("kind", kind), field("scaffold", scaffold)};
  }
  bool operator==(const UpdateContext&) const = default;
};

// Reopening has no subcommand of its own, so code that branches on the command type must also look
// at `reopen`.
struct CompleteContext {
  static constexpr std::string_view kName = "complete-context";
  static constexpr Route kRoute = Route::write;
  OptionalText query{};
  OptionalText retro{};
  bool reopen = false;
  auto fields() {
    return std::tuple{field("query", query), field("retro", retro), field("reopen", reopen)};
  }
  bool operator==(const CompleteContext&) const = default;
};

// As with `reopen` above, the reverse action is a flag on the same type: `unarchive` has to be
// tested before treating this as an archive request.
struct ArchiveContext {
  static constexpr std::string_view kName = "archive-context";
  static constexpr Route kRoute = Route::write;
  OptionalText query{};
  bool unarchive = false;
  auto fields() { return std::tuple{field("query", query), field("unarchive", unarchive)}; }
  bool operator==(const ArchiveContext&) const = default;
};

// Routed as a write, although the name could suggest a lookup.
struct NextContext {
  static constexpr std::string_view kName = "next-context";
  static constexpr Route kRoute = Route::write;
  OptionalText query{};
  bool active = false;
  auto fields() { return std::tuple{field("query", query), field("active", active)}; }
  bool operator==(const NextContext&) const = default;
};

// When both `title` and `note_type` are missing, the error names only `title`, because decoding
// stops at the first failure.
struct AddNote {
  static constexpr std::string_view kName = "add-note";
  static constexpr Route kRoute = Route::write;
  OptionalText query{};
  Text title{};
  // Must have a value, typed or defaulted, whereas `UpdateNote` and `UpsertNote` accept its
  // absence.
  Text note_type{};
  OptionalText description{};
  // Filled in one step: `list` and `create_list` are read into a temporary group, which is
  // assigned here only if both succeed.
  ListArgs list_args{};
  ScopeArg scope_arg{};
  auto fields() {
    return std::tuple{field("query", query),         field("title", title),
                      field("note_type", note_type), field("description", description),
                      field("list_args", list_args), field("scope_arg", scope_arg)};
  }
  bool operator==(const AddNote&) const = default;
};

// The required `note` picks the item, and the id `context` takes the place that `query` has in
// `AddNote`. Unlike `UpdateTask` it holds no `list_args`, so this command carries no list.
struct UpdateNote {
  static constexpr std::string_view kName = "update-note";
  static constexpr Route kRoute = Route::write;
  Text note{};
  OptionalText context{};
  OptionalText title{};
  OptionalText description{};
  // An absent `description` cannot also mean "remove the text", so removal has its own flag.
  // Decoding reads the two independently.
  bool clear_description = false;
  OptionalText note_type{};
  ScopeArg scope_arg{};
  auto fields() {
    return std::tuple{field("note", note),
                      field("context", context),
                      field("title", title),
                      field("description", description),
                      field("clear_description", clear_description),
                      field("note_type", note_type),
                      field("scope_arg", scope_arg)};
  }
  bool operator==(const UpdateNote&) const = default;
};

// Has the members of `AddNote`, but `note_type` is optional, so an operation can tell a type that
// was given from none at all.
struct UpsertNote {
  static constexpr std::string_view kName = "upsert-note";
  static constexpr Route kRoute = Route::write;
  OptionalText query{};
  Text title{};
  OptionalText description{};
  OptionalText note_type{};
  ListArgs list_args{};
  ScopeArg scope_arg{};
  auto fields() {
    return std::tuple{field("query", query),
                      field("title", title),
                      field("description", description),
                      field("note_type", note_type),
                      field("list_args", list_args),
                      field("scope_arg", scope_arg)};
  }
  bool operator==(const UpsertNote&) const = default;
};

// Follows the shape of `AddNote` with `status` in place of `note_type`; both are required text.
struct AddTask {
  static constexpr std::string_view kName = "add-task";
  static constexpr Route kRoute = Route::write;
  OptionalText query{};
  Text title{};
  Text status{};
  OptionalText description{};
  ListArgs list_args{};
  ScopeArg scope_arg{};
  auto fields() {
    return std::tuple{field("query", query),         field("title", title),
                      field("status", status),       field("description", description),
                      field("list_args", list_args), field("scope_arg", scope_arg)};
  }
  bool operator==(const AddTask&) const = default;
};

// Has no `status` member: a status change is carried by `SetTaskStatus`.
struct UpdateTask {
  static constexpr std::string_view kName = "update-task";
  static constexpr Route kRoute = Route::write;
  Text task{};
  OptionalText context{};
  OptionalText title{};
  OptionalText description{};
  bool clear_description = false;
  ListArgs list_args{};
  ScopeArg scope_arg{};
  auto fields() {
    return std::tuple{field("task", task),
                      field("context", context),
                      field("title", title),
                      field("description", description),
                      field("clear_description", clear_description),
                      field("list_args", list_args),
                      field("scope_arg", scope_arg)};
  }
  bool operator==(const UpdateTask&) const = default;
};

// Given a task but no status, decoding stores `task`, fails on `status`, never looks up `context`
// or the scope, and discards the half-filled struct.
struct SetTaskStatus {
  static constexpr std::string_view kName = "set-task-status";
  static constexpr Route kRoute = Route::write;
  Text task{};
  Text status{};
  OptionalText context{};
  ScopeArg scope_arg{};
  auto fields() {
    return std::tuple{field("task", task), field("status", status), field("context", context),
                      field("scope_arg", scope_arg)};
  }
  bool operator==(const SetTaskStatus&) const = default;
};

struct LinkDoc {
  static constexpr std::string_view kName = "link-doc";
  static constexpr Route kRoute = Route::write;
  // Kept as the typed text; decoding neither resolves the path nor checks that it exists.
  Text path{};
  OptionalText context{};
  auto fields() { return std::tuple{field("path", path), field("context", context)}; }
  bool operator==(const LinkDoc&) const = default;
};

// Has the same members as `LinkDoc`, so only the type tells a folder from a document once the
// command is decoded.
struct LinkFolder {
  static constexpr std::string_view kName = "link-folder";
  static constexpr Route kRoute = Route::write;
  Text path{};
  OptionalText context{};
  auto fields() { return std::tuple{field("path", path), field("context", context)}; }
  bool operator==(const LinkFolder&) const = default;
};

struct CreateGroup {
  static constexpr std::string_view kName = "create-group";
  static constexpr Route kRoute = Route::write;
  Text name{};
  OptionalText description{};
  auto fields() { return std::tuple{field("name", name), field("description", description)}; }
  bool operator==(const CreateGroup&) const = default;
};

// `group` picks the group to change and is required, while `name` is a new value and may be
// absent. In `CreateGroup` it is `name` that is required.
struct UpdateGroup {
  static constexpr std::string_view kName = "update-group";
  static constexpr Route kRoute = Route::write;
  Text group{};
  OptionalText name{};
  OptionalText description{};
  auto fields() {
    return std::tuple{field("group", group), field("name", name),
                      field("description", description)};
  }
  bool operator==(const UpdateGroup&) const = default;
};

// Holds the same single member as `Group`; the route is what separates them, write here and read
// there.
struct DeleteGroup {
  static constexpr std::string_view kName = "delete-group";
  static constexpr Route kRoute = Route::write;
  Text group{};
  auto fields() { return std::tuple{field("group", group)}; }
  bool operator==(const DeleteGroup&) const = default;
};

struct AddToGroup {
  static constexpr std::string_view kName = "add-to-group";
  static constexpr Route kRoute = Route::write;
  Text group{};
  OptionalText context{};
  // Uses the id `create`, not the `create_list` of the list arguments, so it cannot be decoded
  // through `ListArgs`.
  bool create = false;
  auto fields() {
    return std::tuple{field("group", group), field("context", context), field("create", create)};
  }
  bool operator==(const AddToGroup&) const = default;
};

struct RemoveFromGroup {
  static constexpr std::string_view kName = "remove-from-group";
  static constexpr Route kRoute = Route::write;
  Text group{};
  OptionalText context{};
  auto fields() { return std::tuple{field("group", group), field("context", context)}; }
  bool operator==(const RemoveFromGroup&) const = default;
};

// `context` may be absent but the scope may not: a missing `scope` fails decoding even when the
// note and context are given.
struct DeleteNote {
  static constexpr std::string_view kName = "delete-note";
  static constexpr Route kRoute = Route::write;
  Text note{};
  OptionalText context{};
  ScopeArg scope_arg{};
  auto fields() {
    return std::tuple{field("note", note), field("context", context),
                      field("scope_arg", scope_arg)};
  }
  bool operator==(const DeleteNote&) const = default;
};

struct DeleteTask {
  static constexpr std::string_view kName = "delete-task";
  static constexpr Route kRoute = Route::write;
  Text task{};
  OptionalText context{};
  ScopeArg scope_arg{};
  auto fields() {
    return std::tuple{field("task", task), field("context", context),
                      field("scope_arg", scope_arg)};
  }
  bool operator==(const DeleteTask&) const = default;
};

struct UnlinkDoc {
  static constexpr std::string_view kName = "unlink-doc";
  static constexpr Route kRoute = Route::write;
  Text path{};
  OptionalText context{};
  auto fields() { return std::tuple{field("path", path), field("context", context)}; }
  bool operator==(const UnlinkDoc&) const = default;
};

struct UnlinkFolder {
  static constexpr std::string_view kName = "unlink-folder";
  static constexpr Route kRoute = Route::write;
  Text path{};
  OptionalText context{};
  auto fields() { return std::tuple{field("path", path), field("context", context)}; }
  bool operator==(const UnlinkFolder&) const = default;
};

// An absent `parent` decodes without error. There is no `create_list` flag here, so the command
// cannot ask for a missing parent to be created.
struct CreateNoteList {
  static constexpr std::string_view kName = "create-note-list";
  static constexpr Route kRoute = Route::write;
  Text title{};
  OptionalText parent{};
  OptionalText context{};
  ScopeArg scope_arg{};
  auto fields() {
    return std::tuple{field("title", title), field("parent", parent), field("context", context),
                      field("scope_arg", scope_arg)};
  }
  bool operator==(const CreateNoteList&) const = default;
};

struct CreateTaskList {
  static constexpr std::string_view kName = "create-task-list";
  static constexpr Route kRoute = Route::write;
  Text title{};
  OptionalText parent{};
  OptionalText context{};
  ScopeArg scope_arg{};
  auto fields() {
    return std::tuple{field("title", title), field("parent", parent), field("context", context),
                      field("scope_arg", scope_arg)};
  }
  bool operator==(const CreateTaskList&) const = default;
};

// Reads `list` as required text, the same id that `ListArgs` reads as optional. A struct should
// not hold both, since they would compete for one argument.
struct DeleteNoteList {
  static constexpr std::string_view kName = "delete-note-list";
  static constexpr Route kRoute = Route::write;
  Text list{};
  OptionalText context{};
  ScopeArg scope_arg{};
  auto fields() {
    return std::tuple{field("list", list), field("context", context),
                      field("scope_arg", scope_arg)};
  }
  bool operator==(const DeleteNoteList&) const = default;
};

struct DeleteTaskList {
  static constexpr std::string_view kName = "delete-task-list";
  static constexpr Route kRoute = Route::write;
  Text list{};
  OptionalText context{};
  ScopeArg scope_arg{};
  auto fields() {
    return std::tuple{field("list", list), field("context", context),
                      field("scope_arg", scope_arg)};
  }
  bool operator==(const DeleteTaskList&) const = default;
};

// Takes `to_list` and `create_list` as direct fields instead of through `ListArgs`, because that
// group looks up the id `list`, not `to_list`.
struct MoveNote {
  static constexpr std::string_view kName = "move-note";
  static constexpr Route kRoute = Route::write;
  Text note{};
  OptionalText to_list{};
  bool create_list = false;
  OptionalText context{};
  // Decoded from `scope`, while `destination` uses `to_context` and `to_scope`. The separate ids
  // keep where the item is found apart from where it goes.
  ScopeArg scope_arg{};
  DestinationArgs destination{};
  auto fields() {
    return std::tuple{field("note", note),
                      field("to_list", to_list),
                      field("create_list", create_list),
                      field("context", context),
                      field("scope_arg", scope_arg),
                      field("destination", destination)};
  }
  bool operator==(const MoveNote&) const = default;
};

struct MoveTask {
  static constexpr std::string_view kName = "move-task";
  static constexpr Route kRoute = Route::write;
  Text task{};
  OptionalText to_list{};
  bool create_list = false;
  OptionalText context{};
  ScopeArg scope_arg{};
  DestinationArgs destination{};
  auto fields() {
    return std::tuple{field("task", task),
                      field("to_list", to_list),
                      field("create_list", create_list),
                      field("context", context),
                      field("scope_arg", scope_arg),
                      field("destination", destination)};
  }
  bool operator==(const MoveTask&) const = default;
};

// `list` is the list being moved and `to_list` its target. The ids are plain strings, so the
// compiler would not notice if the two were swapped in `fields()`.
struct MoveNoteList {
  static constexpr std::string_view kName = "move-note-list";
  static constexpr Route kRoute = Route::write;
  Text list{};
  OptionalText to_list{};
  bool create_list = false;
  OptionalText context{};
  ScopeArg scope_arg{};
  DestinationArgs destination{};
  auto fields() {
    return std::tuple{field("list", list),
                      field("to_list", to_list),
                      field("create_list", create_list),
                      field("context", context),
                      field("scope_arg", scope_arg),
                      field("destination", destination)};
  }
  bool operator==(const MoveNoteList&) const = default;
};

struct MoveTaskList {
  static constexpr std::string_view kName = "move-task-list";
  static constexpr Route kRoute = Route::write;
  Text list{};
  OptionalText to_list{};
  bool create_list = false;
  OptionalText context{};
  ScopeArg scope_arg{};
  DestinationArgs destination{};
  auto fields() {
    return std::tuple{field("list", list),
                      field("to_list", to_list),
                      field("create_list", create_list),
                      field("context", context),
                      field("scope_arg", scope_arg),
                      field("destination", destination)};
  }
  bool operator==(const MoveTaskList&) const = default;
};

// `query` and `file` may both be absent after decoding. Decoding only stores the file text and
// opens nothing.
struct Batch {
  static constexpr std::string_view kName = "batch";
  static constexpr Route kRoute = Route::write;
  OptionalText query{};
  OptionalText file{};
  ScopeArg scope_arg{};
  auto fields() {
    return std::tuple{field("query", query), field("file", file), field("scope_arg", scope_arg)};
  }
  bool operator==(const Batch&) const = default;
};

// One variant per subcommand, in definition order: the 12 reads, `diagnose`, the 31 writes.
using CliCommand =
    std::variant<ListNotebooks, ListContexts, Connect, Show, Docs, Notes, Tasks, GeneralNotes,
                 GeneralTasks, Repos, Groups, Group, Diagnose, CreateContext, UpdateContext,
                 CompleteContext, ArchiveContext, NextContext, AddNote, UpdateNote, UpsertNote,
                 AddTask, UpdateTask, SetTaskStatus, LinkDoc, LinkFolder, CreateGroup, UpdateGroup,
                 DeleteGroup, AddToGroup, RemoveFromGroup, DeleteNote, DeleteTask, UnlinkDoc,
                 UnlinkFolder, CreateNoteList, CreateTaskList, DeleteNoteList, DeleteTaskList,
                 MoveNote, MoveTask, MoveNoteList, MoveTaskList, Batch>;

// Stops the build when a variant is added or removed without updating the count, 12 + 1 + 31 = 44.
// It checks neither order nor names.
static_assert(std::variant_size_v<CliCommand> == 44);

// The decoded command line, owned by the entry for the run; operations borrow it read-only.
struct Cli {
  Global global;
  // A default-constructed variant holds its first alternative, so a default `Cli` means
  // `ListNotebooks`, not "no command".
  CliCommand command;
  bool operator==(const Cli&) const = default;
};

// The subcommand's own name ("add-note"), also when it was given by an alias.
std::string_view command_name(const CliCommand& command);

// The subcommand's route.
Route route_of(const CliCommand& command);

}  // namespace tamsork::cli
