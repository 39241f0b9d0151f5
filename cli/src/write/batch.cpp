/*
 * Runs a JSON array of write operations as one database transaction and answers a summary with one
 * line per operation. run_batch resolves the target first, then reads and parses the whole input,
 * and only then opens the transaction, so waiting for stdin or rejecting bad JSON happens before
 * it exists. Each array element is looked up by its op in one constant table, whose decoder turns
 * the fields into a WriteOp for apply_write_op. The same table yields the name lists in the error
 * messages and the split between context-only operations and the rest.
 */
#include "write/batch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "cli_error.hpp"
#include "tamsork_db/connection.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/json_depth.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"
#include "workspace/notebook.hpp"
#include "write/apply.hpp"
#include "write/batch_input.hpp"
#include "write/lines.hpp"
#include "write/run.hpp"

namespace tamsork::cli::write {

using nlohmann::json;

namespace {

CliError message(std::string text) { return CliError{CliError::Kind::Message, std::move(text)}; }

// For errors raised before the operation is known to be usable: element 3 gives "batch op #3: ".
// Numbers count from 1.
std::string element_prefix(std::size_t number) {
  return "batch op #" + std::to_string(number) + ": ";
}

// For errors in a field of a known operation: 3 and add-note give "batch op #3 ('add-note'): ".
std::string field_prefix(std::size_t number, std::string_view op) {
  return "batch op #" + std::to_string(number) + " ('" + std::string(op) + "'): ";
}

// The value under `key`, or null for a missing key.
const json* find_field(const json& element, std::string_view key) {
  // The pointer leads into the element itself, so it is good only while the parsed input lives
  // unchanged. A key given as null yields a pointer to a null value, which batch_description must
  // tell apart from a missing key.
  const auto found = element.find(key);
  return found == element.end() ? nullptr : &*found;
}

std::string joined(std::span<const std::string_view> names) {
  std::string text;
  for (std::string_view name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// One element's fields as the readers take them, so the decoders below read like the table
// of fields per operation.
struct ElementFields {
  // Borrowed, like op below: an ElementFields serves one decoder call, and the texts it hands out
  // are copies.
  const json& element;
  std::size_t number;
  std::string_view op;

  std::string text(std::string_view key) const {
    return batch_text_field(element, number, op, key);
  }
  std::optional<std::string> optional(std::string_view key) const {
    return batch_optional_text(element, number, op, key);
  }
  bool flag(std::string_view key) const { return batch_flag(element, number, op, key); }
  DescriptionChange description() const {
    return batch_description(element, number, op, "description");
  }
  // update-note and update-task: a given clear_description wins over a description.
  DescriptionChange description_or_clear() const {
    // The description is not even read when the flag is set, so {"clear_description": true,
    // "description": "x"} clears. Without the flag, a null description still clears and a missing
    // one keeps.
    if (flag("clear_description")) return DescriptionChange::clear();
    return description();
  }
  MoveDestination destination() const { return batch_destination(element, number, op); }
};

// Each decoder builds its WriteOp with braces, so the fields are read in the order written
// (required texts first), and the first failing one is the one reported.
using Decoder = WriteOp (*)(const ElementFields&);

// One row of the table. context_only refuses the operation when the batch runs on a notebook's
// general notes and tasks. A row left out of the fixed-size array would still compile, as an entry
// with an empty name and a null decoder, so the size must match the rows.
struct BatchOp {
  std::string_view name;
  bool context_only;
  Decoder decode;
};

// The list kind is a template argument because a Decoder is a plain function pointer and cannot
// carry a captured value; each kind becomes a function of its own for the table.
template <ListKind kKind>
WriteOp create_list(const ElementFields& f) {
  return op::CreateList{kKind, f.text("title"), f.optional("parent"), f.flag("create_list"), false};
}
template <ListKind kKind>
WriteOp delete_list(const ElementFields& f) {
  return op::DeleteList{kKind, f.text("list")};
}
template <ListKind kKind>
WriteOp move_list(const ElementFields& f) {
  // The destination comes last, so a missing list is reported before a clash between to_context
  // and to_scope.
  return op::MoveList{kKind, f.text("list"), f.optional("to_list"), f.flag("create_list"),
                      f.destination()};
}

// The 29 operations in the order every message lists them.
constexpr std::array<BatchOp, 29> kBatchOps{{
    {"add-note", false,
     [](const ElementFields& f) -> WriteOp {
       return op::AddNote{f.text("title"), f.optional("type"), f.optional("description"),
                          f.optional("list"), f.flag("create_list")};
     }},
    {"update-note", false,
     [](const ElementFields& f) -> WriteOp {
       return op::UpdateNote{f.text("note"),     f.optional("title"), f.description_or_clear(),
                             f.optional("type"), f.optional("list"),  f.flag("create_list")};
     }},
    {"upsert-note", false,
     [](const ElementFields& f) -> WriteOp {
       // The values are matched to the struct by position, and here the description comes before
       // the type, the other way round from add-note.
       return op::UpsertNote{f.text("title"), f.optional("description"), f.optional("type"),
                             f.optional("list"), f.flag("create_list")};
     }},
    {"add-task", false,
     [](const ElementFields& f) -> WriteOp {
       return op::AddTask{f.text("title"), f.optional("status"), f.optional("description"),
                          f.optional("list"), f.flag("create_list")};
     }},
    {"update-task", false,
     [](const ElementFields& f) -> WriteOp {
       return op::UpdateTask{f.text("task"), f.optional("title"), f.description_or_clear(),
                             f.optional("list"), f.flag("create_list")};
     }},
    {"set-task-status", false,
     [](const ElementFields& f) -> WriteOp {
       // With both fields missing, the error names the task, since it is read first.
       return op::SetTaskStatus{f.text("task"), f.text("status")};
     }},
    {"link-doc", true,
     [](const ElementFields& f) -> WriteOp { return op::LinkDoc{f.text("path")}; }},
    {"link-folder", true,
     [](const ElementFields& f) -> WriteOp { return op::LinkFolder{f.text("path")}; }},
    {"create-note-list", false, create_list<ListKind::note>},
    {"create-task-list", false, create_list<ListKind::task>},
    {"create-group", true,
     [](const ElementFields& f) -> WriteOp {
       return op::CreateGroup{f.text("name"), f.optional("description")};
     }},
    {"update-group", true,
     [](const ElementFields& f) -> WriteOp {
       // Uses description() alone, so clear_description has no effect here; a null description is
       // what clears it.
       return op::UpdateGroup{f.text("group"), f.optional("name"), f.description()};
     }},
    {"add-to-group", true,
     [](const ElementFields& f) -> WriteOp {
       return op::AddToGroup{f.text("group"), f.flag("create")};
     }},
    {"delete-note", false,
     [](const ElementFields& f) -> WriteOp { return op::DeleteNote{f.text("note")}; }},
    {"delete-task", false,
     [](const ElementFields& f) -> WriteOp { return op::DeleteTask{f.text("task")}; }},
    {"delete-note-list", false, delete_list<ListKind::note>},
    {"delete-task-list", false, delete_list<ListKind::task>},
    {"unlink-doc", true,
     [](const ElementFields& f) -> WriteOp { return op::UnlinkDoc{f.text("path")}; }},
    {"unlink-folder", true,
     [](const ElementFields& f) -> WriteOp { return op::UnlinkFolder{f.text("path")}; }},
    {"remove-from-group", true,
     [](const ElementFields& f) -> WriteOp { return op::RemoveFromGroup{f.text("group")}; }},
    {"delete-group", true,
     [](const ElementFields& f) -> WriteOp { return op::DeleteGroup{f.text("group")}; }},
    {"move-note", false,
     [](const ElementFields& f) -> WriteOp {
       return op::MoveNote{f.text("note"), f.optional("list"), f.flag("create_list"),
                           f.destination()};
     }},
    {"move-task", false,
     [](const ElementFields& f) -> WriteOp {
       return op::MoveTask{f.text("task"), f.optional("list"), f.flag("create_list"),
                           f.destination()};
     }},
    {"move-note-list", false, move_list<ListKind::note>},
    {"move-task-list", false, move_list<ListKind::task>},
    {"update-context", true,
     [](const ElementFields& f) -> WriteOp {
       // No field is required: an element holding nothing but its op still decodes, with the
       // description set to keep.
       return op::UpdateContext{f.optional("name"), f.description(), f.optional("kind"),
                                f.flag("scaffold")};
     }},
    {"complete-context", true,
     [](const ElementFields& f) -> WriteOp {
       return op::CompleteContext{f.optional("retro"), f.flag("reopen")};
     }},
    {"archive-context", true,
     [](const ElementFields& f) -> WriteOp { return op::ArchiveContext{f.flag("unarchive")}; }},
    {"next-context", true,
     [](const ElementFields& f) -> WriteOp { return op::NextContext{f.flag("active")}; }},
}};

// Built from the table at compile time, so the "supported" message cannot drift from what is
// decoded. The names are views of string literals, which keeps the span from batch_op_names valid
// for the whole run. A table grown past this array's size fails to compile here, as the loop would
// write beyond its end.
constexpr std::array<std::string_view, 29> kOpNames = [] {
  std::array<std::string_view, 29> names{};
  for (std::size_t i = 0; i < kBatchOps.size(); ++i) names[i] = kBatchOps[i].name;
  return names;
}();

// Needed as a constant because it sizes the array below; counting the rows keeps it right when an
// operation is added or its flag changes. The present table gives 16 of 29.
constexpr std::size_t kNotebookOpCount = static_cast<std::size_t>(std::count_if(
    kBatchOps.begin(), kBatchOps.end(), [](const BatchOp& op) { return !op.context_only; }));

// The operations that run on the notebook's general notes and tasks, in message order.
constexpr std::array<std::string_view, kNotebookOpCount> kNotebookOpNames = [] {
  std::array<std::string_view, kNotebookOpCount> names{};
  std::size_t next = 0;
  for (const BatchOp& op : kBatchOps) {
    if (!op.context_only) names[next++] = op.name;
  }
  return names;
}();

// The match is exact, so "Add-Note" or "add-note " finds nothing. The pointer leads into the
// constant table and never expires.
const BatchOp* find_batch_op(std::string_view name) {
  const auto found = std::find_if(kBatchOps.begin(), kBatchOps.end(),
                                  [&](const BatchOp& op) { return op.name == name; });
  return found == kBatchOps.end() ? nullptr : &*found;
}

// Reads `fd` to its end, or stops as soon as more than `limit` bytes have come: an endless
// input (a device, a pipe that never closes) is never held whole. The reason of a failed read
// is the system's text.
std::optional<std::string> read_all(int fd, std::string& text, std::size_t limit) {
  // Left uninitialised on purpose of the loop below: only the first `got` bytes are ever looked at
  // after a read.
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) return std::nullopt;
    if (got < 0) {
      // A signal arrived before any data did; nothing was lost, so the read is simply repeated.
      if (errno == EINTR) continue;
      return std::string(std::strerror(errno));
    }
    // Written as a subtraction so that no sum can overflow; it cannot wrap either, because a piece
    // is appended only when it fits and the text, empty at the start, never passes the limit. With
    // a limit of 100 and 60 bytes held, 40 more are taken and 41 are refused.
    if (static_cast<std::size_t>(got) > limit - text.size()) {
      // A whole number of MiB is shown as such, anything else in bytes: 2097152 gives "2 MiB",
      // 1000 gives "1000 bytes".
      const std::string size = limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                       : std::to_string(limit) + " bytes";
      return "the input is larger than " + size + " — split it into smaller batches";
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

std::optional<std::string> read_utf8(int fd, std::string& text, std::size_t limit) {
  // The check below waits for the whole text, since a character may be split between two reads and
  // each piece alone could look invalid.
  if (auto reason = read_all(fd, text, limit)) return reason;
  if (!tamsork_db::utf8::is_valid(text)) return std::string("stream did not contain valid UTF-8");
  return std::nullopt;
}

}  // namespace

std::span<const std::string_view> batch_op_names() { return kOpNames; }

// An unknown name answers false, so false does not mean that the operation exists.
bool is_context_only_op(std::string_view op) {
  const BatchOp* found = find_batch_op(op);
  return found != nullptr && found->context_only;
}

// Without a file the text comes from stdin, which stays open afterwards. The text is returned as
// read, even when empty; parse_batch_input is what refuses a blank one.
std::string read_batch_text(const std::optional<std::string>& file, std::size_t limit) {
  std::string text;
  if (!file) {
    if (auto reason = read_utf8(STDIN_FILENO, text, limit)) {
      throw message("batch: could not read stdin: " + *reason);
    }
    return text;
  }
  const std::string path = workspace::expand_tilde(*file);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::optional<std::string> reason;
  if (fd < 0) {
    // Copied into a string at once, as errno and the system's message buffer may change with a
    // later call. The same holds in read_all, whose reason is made before close runs.
    reason = std::strerror(errno);
  } else {
    reason = read_utf8(fd, text, limit);
    ::close(fd);
  }
  // Names the file as the user typed it, not with the tilde expanded.
  if (reason) throw message("batch: could not read " + *file + ": " + *reason);
  return text;
}

json parse_batch_input(std::string_view text) {
  // Caught ahead of the parser so that an empty pipe gets a hint on how to pass input instead of a
  // syntax error.
  if (tamsork_notebook::text::trim(text).empty()) {
    throw message("batch: no JSON provided — pipe a JSON array on stdin or pass --file");
  }
  // Measured on the raw text, before the parser builds any nested value from it.
  if (!tamsork_db::json_depth_within_limit(text)) {
    throw message("batch: invalid JSON — " + tamsork_db::json_too_deep_message());
  }
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& error) {
    // A syntax error, or a number too large for a double (out_of_range): both are bad input.
    // The library's own "[json.exception.parse_error.<id>] " tag says nothing to a user.
    std::string_view reason = error.what();
    if (reason.starts_with("[json.exception.")) {
      if (const auto end = reason.find("] "); end != std::string_view::npos) {
        // Skips the "] " as well, hence the 2. A tag without that ending leaves the text whole.
        reason.remove_prefix(end + 2);
      }
    }
    // The parser quotes the bytes it last read, which can end inside a character.
    throw message("batch: invalid JSON — " + tamsork_db::utf8::lossy(reason));
  }
  // A single operation must be wrapped too: {"op": "add-note"} is refused just like [].
  if (!value.is_array() || value.empty()) {
    throw message("batch: expected a non-empty JSON array of operations");
  }
  // One batch is one transaction that holds the write lock; other writers wait for it only
  // within their own budget, so what one batch may do is bounded to fit well inside it.
  if (value.size() > kMaxBatchOps) {
    // Refused as a whole before the transaction begins; the first kMaxBatchOps operations are not
    // applied. Exactly that many are accepted.
    throw message("batch: " + std::to_string(value.size()) + " operations is more than the " +
                  std::to_string(kMaxBatchOps) + " one batch may hold — split the input");
  }
  return value;
}

// Answers Python's names for the types, so null is "NoneType" and an object is "dict". Both
// integer forms of the parser are "int", as the sign that separates them does not matter in a
// message.
std::string_view batch_type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "NoneType";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "int";
    case json::value_t::number_float:
      return "float";
    case json::value_t::string:
      return "str";
    case json::value_t::array:
      return "list";
    case json::value_t::object:
      return "dict";
    case json::value_t::binary:
    case json::value_t::discarded:
      break;  // never made by parsing text
  }
  return "bytes";
}

// Missing, null and blank texts share one error, while a value of another type gets its own: " "
// is reported as missing, 5 as "should be text, got int". The text that passes is returned
// untrimmed.
std::string batch_text_field(const json& element, std::size_t number, std::string_view op,
                             std::string_view key) {
  const json* value = find_field(element, key);
  if (value == nullptr || value->is_null() ||
      (value->is_string() &&
       tamsork_notebook::text::trim(value->get_ref<const std::string&>()).empty())) {
    throw message(field_prefix(number, op) + "missing required field '" + std::string(key) + "'");
  }
  if (!value->is_string()) {
    throw message(field_prefix(number, op) + "field '" + std::string(key) +
                  "' should be text, got " + std::string(batch_type_name(*value)));
  }
  return value->get<std::string>();
}

// Never fails: a number, null or empty text counts as not given, which is why the number and op
// for a message go unused. Unlike a required text, one of blanks alone is passed on as it stands.
std::optional<std::string> batch_optional_text(const json& element, std::size_t /*number*/,
                                               std::string_view /*op*/, std::string_view key) {
  const json* value = find_field(element, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

// Truth follows Python's rule for scalars: 0, 0.0, null and "" are false, while the text "false"
// is true because it is not empty.
bool batch_flag(const json& element, std::size_t /*number*/, std::string_view /*op*/,
                std::string_view key) {
  const json* value = find_field(element, key);
  if (value == nullptr || value->is_null()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_float()) return value->get<double>() != 0.0;
  // Asked before the integer test, which the JSON library also answers with true for unsigned
  // numbers; reading those as signed would misread values above the signed range.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() != 0;
  if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  return true;  // any array or object
}

// Three outcomes: a missing key keeps the description, a text sets it (an empty one is still
// handed to set), and null or any other type clears it. Treating null like a missing key would
// take away the way to clear one.
DescriptionChange batch_description(const json& element, std::size_t /*number*/,
                                    std::string_view /*op*/, std::string_view key) {
  const json* value = find_field(element, key);
  if (value == nullptr) return DescriptionChange::keep();
  if (value->is_string()) return DescriptionChange::set(value->get<std::string>());
  return DescriptionChange::clear();
}

MoveDestination batch_destination(const json& element, std::size_t number, std::string_view op) {
  const auto given_text = [&](std::string_view key) -> std::optional<std::string> {
    const json* value = find_field(element, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
  };
  std::optional<std::string> to_scope = given_text("to_scope");
  // Counts as not given, so {"to_scope": "context", "to_context": "Plan"} moves to that context
  // instead of failing as a double destination.
  if (to_scope == "context") to_scope.reset();
  const std::optional<std::string> to_context = given_text("to_context");
  if (to_scope && to_context) {
    throw message(field_prefix(number, op) + "pass either 'to_context' or 'to_scope', not both");
  }
  if (to_context) return {MoveDestination::Kind::context, *to_context};
  if (to_scope) return {MoveDestination::Kind::notebook, {}};
  // Neither key given: the destination keeps its defaults, and the operation decides what that
  // means.
  return {};
}

WriteOp decode_batch_element(const json& element, std::size_t number, bool notebook_scope) {
  if (!element.is_object()) {
    throw message(element_prefix(number) + "expected an object, got " +
                  std::string(batch_type_name(element)));
  }
  const json* op_value = find_field(element, "op");
  // A missing op and one that is not text both become "None", which matches no row and so ends in
  // the unknown op message below.
  const std::string op_name = op_value != nullptr && op_value->is_string()
                                  ? op_value->get<std::string>()
                                  : std::string("None");
  const BatchOp* batch_op = find_batch_op(op_name);
  // The scope is judged before any field is read, so a context-only operation is refused here even
  // when its required fields are missing too.
  if (notebook_scope && batch_op != nullptr && batch_op->context_only) {
    throw message(element_prefix(number) + "'" + op_name +
                  "' is context-only and cannot run with --scope notebook (general notes/tasks "
                  "support: " +
                  joined(kNotebookOpNames) + ")");
  }
  if (batch_op == nullptr) {
    throw message(element_prefix(number) + "unknown op '" + op_name +
                  "' (supported: " + joined(kOpNames) + ")");
  }
  // op_name is a local that the fields only view; it outlives the call, and the decoders take just
  // the field values into the operation.
  return batch_op->decode(ElementFields{element, number, op_name});
}

std::string run_batch(workspace::ToolDatabase& database, const Batch& command) {
  // Resolved before any input is read, so a wrong context or notebook is reported without waiting
  // for stdin.
  const WriteTarget target =
      load_scoped_write_target(database, command.scope_arg.scope, command.query);
  const json input = parse_batch_input(read_batch_text(command.file));

  // Held in an optional so that the opening can fail inside the try while the transaction itself
  // lives on to the end of the function.
  std::optional<tamsork_db::Transaction> transaction;
  try {
    transaction.emplace(database.connection);
  } catch (const tamsork_db::Error& error) {
    throw CliError{CliError::Kind::Database, error.what()};
  }
  // Each element is read only after the ones before it were applied: an early failure is the
  // one reported, and a failure anywhere leaves the transaction to roll everything back.
  std::vector<std::string> short_lines;
  short_lines.reserve(input.size());
  // Holds references only, and the one target serves every element: an operation cannot redirect
  // the ones after it.
  WriteContext context{*transaction, database, target};
  for (std::size_t index = 0; index < input.size(); ++index) {
    // A target without a context is the notebook scope. The number is one more than the index, so
    // the first element is reported as #1.
    const WriteOp op = decode_batch_element(input[index], index + 1, !target.context);
    short_lines.push_back(apply_write_op(op, context).short_line);
  }
  try {
    // The summary below is put together only once this has succeeded, so it never reports
    // operations that were not stored.
    transaction->commit();
  } catch (const tamsork_db::Error& error) {
    throw CliError{CliError::Kind::Database, error.what()};
  }

  std::string summary = "Applied " + std::to_string(short_lines.size()) + " ops to " +
                        target_label(target) + " in one transaction:\n";
  for (const std::string& line : short_lines) summary += "  - " + line + "\n";
  return workspace::push_linked_repo_hint(std::move(summary), *target.notebook,
                                          target.picked_by_linked_repo);
}

}  // namespace tamsork::cli::write
