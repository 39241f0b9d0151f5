// The batch subcommand: the decoding of its JSON input in-process (field readers, element
// checks, the 29 operation names), then end to end through the built tool against a database
// built from fixtures/writes_batch.sql, with the transcripts fixtures/writes_batch*.tesh and
// the rows read back afterwards.
//
// The transcripts add two kinds of line to those of transcript.hpp:
//   < a line of the case's standard input
//   @ a line of the file that $FILE names in the case's command line

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_error.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_system/process.hpp"
#include "tamsork_system/testing/hang_guard.hpp"
#include "test_support.hpp"
#include "tool_fixture.hpp"
#include "write/batch_input.hpp"

namespace tamsork::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tamsork_db::testing::Rows;
using tamsork_db::testing::ScopedEnv;
using testing::read_file;
using testing::read_transcript;
using testing::replace_all;
using testing::TranscriptCase;
using testing::write_file;
using write::DescriptionChange;
using write::ListKind;
using write::MoveDestination;
using write::WriteOp;
namespace op = write::op;

// ---------------------------------------------------------------------------------------------
// Decoding, in-process.

std::string show(const std::string& text) { return "'" + text + "'"; }
// An absent text shows as a bare dash and a present one in quotes, so a missing value and the text
// "-" stay apart in the tables.
std::string show(const std::optional<std::string>& text) { return text ? show(*text) : "-"; }
// Take care with string literals: a const char* converts to bool before it converts to
// std::string, so show("x") would pick this overload and return "yes".
std::string show(bool flag) { return flag ? "yes" : "no"; }
std::string show(ListKind kind) { return kind == ListKind::note ? "note" : "task"; }
// The three states matter to updates: keep leaves the stored description alone, set replaces it,
// even with an empty text, and clear removes it. The text is meaningful for set only.
std::string show(const DescriptionChange& change) {
  switch (change.kind) {
    case DescriptionChange::Kind::keep:
      return "keep";
    case DescriptionChange::Kind::set:
      return "set " + show(change.text);
    case DescriptionChange::Kind::clear:
      return "clear";
  }
  // The switch has no default, so a compiler can warn when a kind is added. This line only serves
  // a value outside the enumeration.
  return "?";
}
// As with descriptions, the context name is read for one kind only. For stay and notebook it is
// left out, so a leftover value there would not show.
std::string show(const MoveDestination& destination) {
  switch (destination.kind) {
    case MoveDestination::Kind::stay:
      return "stay";
    case MoveDestination::Kind::context:
      return "context " + show(destination.context);
    case MoveDestination::Kind::notebook:
      return "notebook";
  }
  return "?";
}

// "<variant> key=value …" with every field of the operation, so a table can state them all.
struct Fields {
  // Starts as the variant's name through aggregate initialisation; each call then appends one
  // field. Fields{"LinkDoc"}("path", o.path) gives "LinkDoc path='docs/a.md'".
  std::string text;
  template <typename Value>
  Fields& operator()(std::string_view key, const Value& value) {
    // The type of the value picks the overload of show. Those overloads have to be declared above
    // this template, since for a bool or a std::string argument-dependent lookup would not find
    // them in this namespace later. Returning *this lets the calls be chained.
    text += " " + std::string(key) + "=" + show(value);
    return *this;
  }
};

// There is one overload of describe for each alternative of WriteOp. The visit in decoded() needs
// them all, so adding an operation without its overload stops the build. A field left out here
// would compile, but no table would then notice a wrong value in it.
std::string describe(const op::UpdateContext& o) {
  return Fields{"UpdateContext"}("name", o.name)("description", o.description)("kind", o.kind)(
             "scaffold", o.scaffold)
      .text;
}
std::string describe(const op::CompleteContext& o) {
  return Fields{"CompleteContext"}("retro", o.retro)("reopen", o.reopen).text;
}
std::string describe(const op::ArchiveContext& o) {
  return Fields{"ArchiveContext"}("unarchive", o.unarchive).text;
}
std::string describe(const op::NextContext& o) {
  return Fields{"NextContext"}("active", o.active).text;
}
std::string describe(const op::AddNote& o) {
  return Fields{"AddNote"}("title", o.title)("type", o.type)("description", o.description)(
             "list", o.list)("create_list", o.create_list)
      .text;
}
// Here the description is a DescriptionChange, where AddNote and UpsertNote have an optional text.
// An update must be able to tell "not mentioned" from "remove it".
std::string describe(const op::UpdateNote& o) {
  return Fields{"UpdateNote"}("note", o.note)("title", o.title)("description", o.description)(
             "type", o.type)("list", o.list)("create_list", o.create_list)
      .text;
}
std::string describe(const op::UpsertNote& o) {
  return Fields{"UpsertNote"}("title", o.title)("description", o.description)("type", o.type)(
             "list", o.list)("create_list", o.create_list)
      .text;
}
std::string describe(const op::AddTask& o) {
  return Fields{"AddTask"}("title", o.title)("status", o.status)("description", o.description)(
             "list", o.list)("create_list", o.create_list)
      .text;
}
std::string describe(const op::UpdateTask& o) {
  return Fields{"UpdateTask"}("task", o.task)("title", o.title)("description", o.description)(
             "list", o.list)("create_list", o.create_list)
      .text;
}
std::string describe(const op::SetTaskStatus& o) {
  return Fields{"SetTaskStatus"}("task", o.task)("status", o.status).text;
}
std::string describe(const op::LinkDoc& o) { return Fields{"LinkDoc"}("path", o.path).text; }
std::string describe(const op::LinkFolder& o) { return Fields{"LinkFolder"}("path", o.path).text; }
std::string describe(const op::CreateGroup& o) {
  return Fields{"CreateGroup"}("name", o.name)("description", o.description).text;
}
std::string describe(const op::UpdateGroup& o) {
  return Fields{"UpdateGroup"}("group", o.group)("name", o.name)("description", o.description).text;
}
std::string describe(const op::DeleteGroup& o) {
  return Fields{"DeleteGroup"}("group", o.group).text;
}
std::string describe(const op::AddToGroup& o) {
  return Fields{"AddToGroup"}("group", o.group)("create", o.create).text;
}
std::string describe(const op::RemoveFromGroup& o) {
  return Fields{"RemoveFromGroup"}("group", o.group).text;
}
std::string describe(const op::DeleteNote& o) { return Fields{"DeleteNote"}("note", o.note).text; }
std::string describe(const op::DeleteTask& o) { return Fields{"DeleteTask"}("task", o.task).text; }
std::string describe(const op::UnlinkDoc& o) { return Fields{"UnlinkDoc"}("path", o.path).text; }
std::string describe(const op::UnlinkFolder& o) {
  return Fields{"UnlinkFolder"}("path", o.path).text;
}
// One type serves both list operations and `kind` tells them apart. title_is_path is shown too, so
// the tables pin that a batch title such as "A/B" is taken as one title.
std::string describe(const op::CreateList& o) {
  return Fields{"CreateList"}("kind", o.kind)("title", o.title)("parent", o.parent)(
             "create_list", o.create_list)("title_is_path", o.title_is_path)
      .text;
}
std::string describe(const op::DeleteList& o) {
  return Fields{"DeleteList"}("kind", o.kind)("list", o.list).text;
}
std::string describe(const op::MoveNote& o) {
  return Fields{"MoveNote"}("note", o.note)("list", o.list)("create_list", o.create_list)(
             "destination", o.destination)
      .text;
}
std::string describe(const op::MoveTask& o) {
  return Fields{"MoveTask"}("task", o.task)("list", o.list)("create_list", o.create_list)(
             "destination", o.destination)
      .text;
}
// `list` is the list being moved and `to_list` the one it goes under. For notes and tasks the
// target is called `list` instead, which is easy to mix up.
std::string describe(const op::MoveList& o) {
  return Fields{"MoveList"}("kind", o.kind)("list", o.list)("to_list", o.to_list)(
             "create_list", o.create_list)("destination", o.destination)
      .text;
}

// The element decoded as the WriteOp it names, or the message it is refused with.
std::string decoded(const std::string& element, bool notebook_scope = false,
                    std::size_t number = 1) {
  // Only CliError is turned into text. A table entry that is not valid JSON makes json::parse
  // throw its own exception, which fails the test and is not mistaken for a refusal.
  try {
    const WriteOp op = write::decode_batch_element(json::parse(element), number, notebook_scope);
    // The generic lambda is instantiated for every alternative, and overload resolution then picks
    // the matching describe.
    return std::visit([](const auto& variant) { return describe(variant); }, op);
  } catch (const CliError& error) {
    // A refused element must be an error addressed to the user, not one of the Database kind.
    EXPECT_EQ(error.kind, CliError::Kind::Message) << element;
    return "error: " + error.message;
  }
}

// An input and the text it should produce; several tests below use it, each with its own meaning
// of the two columns.
struct DecodeCase {
  const char* element;
  const char* expected;
};

// Each of the 29 operations has at least one row. Decoding only sorts values into fields: " Plan "
// and " Completed " keep their blanks, and the status "urgent" passes through unchanged. Flags go
// by truth value, so the text "false" under "create" gives yes and 0.0 under "active" gives no.
TEST(BatchDecodeTest, EveryOperationReadsItsFieldsUnderItsKeys) {
  const DecodeCase cases[] = {
      {R"({"op": "add-note", "title": " Plan ", "type": "idea", "description": "d",
           "list": "Week 1", "create_list": true})",
       "AddNote title=' Plan ' type='idea' description='d' list='Week 1' create_list=yes"},
      {R"({"op": "update-note", "note": "n-1", "title": "T", "type": "flag", "list": "L",
           "create_list": 1, "description": "new"})",
       "UpdateNote note='n-1' title='T' description=set 'new' type='flag' list='L' "
       "create_list=yes"},
      {R"({"op": "upsert-note", "title": "Plan", "description": "d", "type": "note",
           "list": "L", "create_list": "yes"})",
       "UpsertNote title='Plan' description='d' type='note' list='L' create_list=yes"},
      {R"({"op": "add-task", "title": "Ship", "status": "urgent", "description": "d",
           "list": "L"})",
       "AddTask title='Ship' status='urgent' description='d' list='L' create_list=no"},
      {R"({"op": "update-task", "task": "t-1", "title": "T", "list": "L",
           "description": "d"})",
       "UpdateTask task='t-1' title='T' description=set 'd' list='L' create_list=no"},
      {R"({"op": "set-task-status", "task": "Ship", "status": " Completed "})",
       "SetTaskStatus task='Ship' status=' Completed '"},
      {R"({"op": "link-doc", "path": "docs/a.md"})", "LinkDoc path='docs/a.md'"},
      {R"({"op": "link-folder", "path": "docs"})", "LinkFolder path='docs'"},
      {R"({"op": "create-note-list", "title": "A/B", "parent": "Top", "create_list": true})",
       "CreateList kind=note title='A/B' parent='Top' create_list=yes title_is_path=no"},
      {R"({"op": "create-task-list", "title": "Later"})",
       "CreateList kind=task title='Later' parent=- create_list=no title_is_path=no"},
      {R"({"op": "create-group", "name": "Core", "description": "d"})",
       "CreateGroup name='Core' description='d'"},
      {R"({"op": "update-group", "group": "Core", "name": "Main", "description": 5})",
       "UpdateGroup group='Core' name='Main' description=clear"},
      {R"({"op": "add-to-group", "group": "Core", "create": "false"})",
       "AddToGroup group='Core' create=yes"},
      {R"({"op": "delete-note", "note": "Plan"})", "DeleteNote note='Plan'"},
      {R"({"op": "delete-task", "task": "Ship"})", "DeleteTask task='Ship'"},
      {R"({"op": "delete-note-list", "list": "Ideas"})", "DeleteList kind=note list='Ideas'"},
      {R"({"op": "delete-task-list", "list": "Later"})", "DeleteList kind=task list='Later'"},
      {R"({"op": "unlink-doc", "path": "a.md"})", "UnlinkDoc path='a.md'"},
      {R"({"op": "unlink-folder", "path": "docs"})", "UnlinkFolder path='docs'"},
      {R"({"op": "remove-from-group", "group": "Core"})", "RemoveFromGroup group='Core'"},
      {R"({"op": "delete-group", "group": "Core"})", "DeleteGroup group='Core'"},
      // The moves of items take their list under "list", the list moves under "to_list".
      {R"({"op": "move-note", "note": "Plan", "list": "Week 1", "to_list": "other",
           "to_context": "Release", "create_list": true})",
       "MoveNote note='Plan' list='Week 1' create_list=yes destination=context 'Release'"},
      {R"({"op": "move-task", "task": "Ship", "to_list": "other", "to_scope": "general"})",
       "MoveTask task='Ship' list=- create_list=no destination=notebook"},
      {R"({"op": "move-note-list", "list": "Ideas", "to_list": "Archive"})",
       "MoveList kind=note list='Ideas' to_list='Archive' create_list=no destination=stay"},
      {R"({"op": "move-task-list", "list": "Later", "to_scope": "project"})",
       "MoveList kind=task list='Later' to_list=- create_list=no destination=notebook"},
      {R"({"op": "update-context", "name": "New", "kind": "build", "scaffold": true,
           "description": null})",
       "UpdateContext name='New' description=clear kind='build' scaffold=yes"},
      {R"({"op": "update-context"})", "UpdateContext name=- description=keep kind=- scaffold=no"},
      {R"({"op": "complete-context", "retro": "  ", "reopen": false})",
       "CompleteContext retro='  ' reopen=no"},
      {R"({"op": "complete-context", "retro": "", "reopen": [0]})",
       "CompleteContext retro=- reopen=yes"},
      {R"({"op": "archive-context", "unarchive": {}})", "ArchiveContext unarchive=yes"},
      {R"({"op": "next-context", "active": 0.0})", "NextContext active=no"},
  };
  for (const DecodeCase& c : cases) {
    // The element is printed on failure, since the loop would otherwise not tell which row was
    // wrong.
    EXPECT_EQ(decoded(c.element), c.expected) << c.element;
  }
}

// Optional fields never cause a refusal: a number under "list" is treated as if the key were
// missing. This is the opposite of required fields, which are refused by type in RefusedElements.
TEST(BatchDecodeTest, OptionalTextsAndDescriptions) {
  // The flag clear_description follows the same truth rule as other flags. With 0 it is off, so
  // "x" is set; with the text "no" it is on, so the description is cleared although none was
  // given.
  const DecodeCase cases[] = {
      // Optional texts: a non-empty text (white space alone too); anything else is absent.
      {R"({"op": "add-note", "title": "P", "type": "", "description": 5, "list": 7,
           "create_list": 0})",
       "AddNote title='P' type=- description=- list=- create_list=no"},
      {R"({"op": "add-note", "title": "P", "type": null, "description": [], "list": "  ",
           "create_list": ""})",
       "AddNote title='P' type=- description=- list='  ' create_list=no"},
      // Keys of other operations are ignored.
      {R"({"op": "delete-note", "note": "P", "task": 5, "title": []})", "DeleteNote note='P'"},
      // Descriptions: missing keeps, any text sets (the empty one too), other values clear;
      // a given clear_description wins and the description is then not looked at.
      {R"({"op": "update-note", "note": "P"})",
       "UpdateNote note='P' title=- description=keep type=- list=- create_list=no"},
      {R"({"op": "update-note", "note": "P", "description": ""})",
       "UpdateNote note='P' title=- description=set '' type=- list=- create_list=no"},
      {R"({"op": "update-note", "note": "P", "description": null})",
       "UpdateNote note='P' title=- description=clear type=- list=- create_list=no"},
      {R"({"op": "update-note", "note": "P", "description": "x", "clear_description": true})",
       "UpdateNote note='P' title=- description=clear type=- list=- create_list=no"},
      {R"({"op": "update-task", "task": "T", "description": "x", "clear_description": 0})",
       "UpdateTask task='T' title=- description=set 'x' list=- create_list=no"},
      {R"({"op": "update-task", "task": "T", "clear_description": "no"})",
       "UpdateTask task='T' title=- description=clear list=- create_list=no"},
      {R"({"op": "update-group", "group": "G", "description": false})",
       "UpdateGroup group='G' name=- description=clear"},
      {R"({"op": "update-group", "group": "G"})", "UpdateGroup group='G' name=- description=keep"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(decoded(c.element), c.expected) << c.element;
  }
}

// Missing, null, false, zero in any notation and the empty text are false; everything else is
// true. Empty arrays and objects therefore count as true, and so do the texts "0" and "false".
// These are the truth rules of JavaScript, not those of Python, where an empty list is false.
TEST(BatchDecodeTest, Flags) {
  struct FlagCase {
    const char* value;  // nullptr: the key is missing
    bool expected;
  };
  // The large number is the greatest unsigned 64-bit value. It is there so that a flag is not
  // judged by way of a narrower signed type.
  const FlagCase cases[] = {
      {nullptr, false},    {"null", false},   {"false", false}, {"0", false},
      {"0.0", false},      {"-0.0", false},   {"\"\"", false},  {"true", true},
      {"1", true},         {"-1", true},      {"0.5", true},    {"18446744073709551615", true},
      {"\"false\"", true}, {"\"0\"", true},   {"\" \"", true},  {"[]", true},
      {"{}", true},        {"[false]", true},
  };
  for (const FlagCase& c : cases) {
    json element = json::object();
    // The key is added only when the row has a value, which keeps a missing key and an explicit
    // null as two separate cases.
    if (c.value != nullptr) element["create_list"] = json::parse(c.value);
    EXPECT_EQ(write::batch_flag(element, 1, "add-note", "create_list"), c.expected)
        << (c.value ? c.value : "(missing)");
  }
}

// A non-empty text under "to_context" names a context, blanks alone included. Under "to_scope" the
// exact text "context", an empty text and values that are not text all mean stay, and any other
// text means the notebook. The comparison respects case, so "Context" gives the notebook. Both
// keys together are refused only when "to_scope" would itself choose the notebook.
TEST(BatchDecodeTest, Destinations) {
  const DecodeCase cases[] = {
      {R"({})", "stay"},
      {R"({"to_scope": "context"})", "stay"},
      {R"({"to_scope": ""})", "stay"},
      {R"({"to_scope": 1})", "stay"},
      {R"({"to_scope": "Context"})", "notebook"},
      {R"({"to_scope": "whatever"})", "notebook"},
      {R"({"to_context": "Release"})", "context 'Release'"},
      {R"({"to_context": ""})", "stay"},
      {R"({"to_context": ["Release"]})", "stay"},
      {R"({"to_context": "  "})", "context '  '"},
      {R"({"to_context": "Release", "to_scope": "context"})", "context 'Release'"},
      {R"({"to_context": "", "to_scope": "notebook"})", "notebook"},
      {R"({"to_context": "Release", "to_scope": "notebook"})",
       "error: batch op #4 ('move-task'): pass either 'to_context' or 'to_scope', not both"},
  };
  for (const DecodeCase& c : cases) {
    // Set in the try block or in the handler, so one comparison below covers accepted and refused
    // rows alike.
    std::string got;
    try {
      // The number and the operation name do not affect the choice; they only appear in the
      // message, as "batch op #4 ('move-task')".
      got = show(write::batch_destination(json::parse(c.element), 4, "move-task"));
    } catch (const CliError& error) {
      got = "error: " + error.message;
    }
    EXPECT_EQ(got, c.expected) << c.element;
  }
}

// The names are those of Python's types and end up in messages such as "should be text, got dict".
TEST(BatchDecodeTest, TypeNames) {
  // The pairs of large numbers sit on both sides of the 64-bit limits. 18446744073709551615 still
  // fits an unsigned integer, while one more does not and is parsed as a floating-point number.
  // The same happens one below the smallest signed value. A fraction or an exponent makes a float
  // as well, even when the value is integral, as in 1e3.
  const DecodeCase cases[] = {
      {"null", "NoneType"},
      {"true", "bool"},
      {"0", "int"},
      {"-0", "int"},
      {"-9223372036854775808", "int"},
      {"18446744073709551615", "int"},
      {"18446744073709551616", "float"},
      {"-9223372036854775809", "float"},
      {"1.0", "float"},
      {"1e3", "float"},
      {"\"x\"", "str"},
      {"[]", "list"},
      {"{}", "dict"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(write::batch_type_name(json::parse(c.element)), c.expected) << c.element;
  }
}

// The rows also fix the order of the checks: an object, then a known name, then the scope, then
// the required field, and last the destination. An element with several mistakes reports the first
// of these. So "batch" with the notebook scope is an unknown operation and not a context-only one.
TEST(BatchDecodeTest, RefusedElements) {
  // The message prints the names in this order, so a new or moved operation has to change here in
  // the same way.
  const std::string all =
      "add-note, update-note, upsert-note, add-task, update-task, set-task-status, link-doc, "
      "link-folder, create-note-list, create-task-list, create-group, update-group, "
      "add-to-group, delete-note, delete-task, delete-note-list, delete-task-list, unlink-doc, "
      "unlink-folder, remove-from-group, delete-group, move-note, move-task, move-note-list, "
      "move-task-list, update-context, complete-context, archive-context, next-context";
  // The 16 operations left when the 13 context-only ones are taken from the 29, in the same
  // relative order.
  const std::string general =
      "add-note, update-note, upsert-note, add-task, update-task, set-task-status, "
      "create-note-list, create-task-list, delete-note, delete-task, delete-note-list, "
      "delete-task-list, move-note, move-task, move-note-list, move-task-list";
  struct RefusedCase {
    // Owned strings and not pointers, because the expected texts are put together from temporaries
    // that are gone once the table is built.
    std::string element;
    bool notebook_scope;
    std::string expected;
  };
  // An "op" that is missing its text, such as null or an array, is reported as 'None', while an
  // empty text is shown as ''. Blank required fields count as missing, but a value of the wrong
  // type gets its own message with the type's name.
  const RefusedCase cases[] = {
      {"true", false, "batch op #3: expected an object, got bool"},
      {"-4", false, "batch op #3: expected an object, got int"},
      {"4e0", false, "batch op #3: expected an object, got float"},
      {R"({"op": null})", false, "batch op #3: unknown op 'None' (supported: " + all + ")"},
      {R"({"op": ["add-note"]})", false, "batch op #3: unknown op 'None' (supported: " + all + ")"},
      {R"({"op": ""})", false, "batch op #3: unknown op '' (supported: " + all + ")"},
      {R"({"op": "add_note"})", false,
       "batch op #3: unknown op 'add_note' (supported: " + all + ")"},
      {R"({"op": "create-context", "name": "X"})", false,
       "batch op #3: unknown op 'create-context' (supported: " + all + ")"},
      {R"({"op": "batch"})", true, "batch op #3: unknown op 'batch' (supported: " + all + ")"},
      // The scope check comes before the fields are read.
      {R"({"op": "next-context"})", true,
       "batch op #3: 'next-context' is context-only and cannot run with --scope notebook "
       "(general notes/tasks support: " +
           general + ")"},
      {R"({"op": "unlink-folder"})", true,
       "batch op #3: 'unlink-folder' is context-only and cannot run with --scope notebook "
       "(general notes/tasks support: " +
           general + ")"},
      {R"({"op": "delete-note"})", false,
       "batch op #3 ('delete-note'): missing required field 'note'"},
      {R"({"op": "delete-note", "note": " \t\n "})", false,
       "batch op #3 ('delete-note'): missing required field 'note'"},
      // U+3000 IDEOGRAPHIC SPACE is white space too.
      {"{\"op\": \"link-doc\", \"path\": \"\xE3\x80\x80\"}", false,
       "batch op #3 ('link-doc'): missing required field 'path'"},
      {R"({"op": "set-task-status", "task": "T", "status": false})", false,
       "batch op #3 ('set-task-status'): field 'status' should be text, got bool"},
      {R"({"op": "move-note-list", "list": {"id": "x"}})", false,
       "batch op #3 ('move-note-list'): field 'list' should be text, got dict"},
      {R"({"op": "create-group", "name": [1]})", false,
       "batch op #3 ('create-group'): field 'name' should be text, got list"},
      {R"({"op": "add-to-group", "group": 1.5})", false,
       "batch op #3 ('add-to-group'): field 'group' should be text, got float"},
      // The required field is read before the destination.
      {R"({"op": "move-note", "to_context": "A", "to_scope": "notebook"})", false,
       "batch op #3 ('move-note'): missing required field 'note'"},
      {R"({"op": "move-note-list", "list": "L", "to_context": "A", "to_scope": "notebook"})", false,
       "batch op #3 ('move-note-list'): pass either 'to_context' or 'to_scope', not both"},
  };
  for (const RefusedCase& c : cases) {
    // The 3 is the element's position in the batch as the user counts it, and it returns in each
    // message as "#3".
    EXPECT_EQ(decoded(c.element, c.notebook_scope, 3), "error: " + c.expected) << c.element;
  }
}

// The count and the named list work together. Thirteen names in the table are context-only and
// each of the thirteen below is one, so no further operation can be restricted without this test
// failing.
TEST(BatchDecodeTest, OperationNamesAndScopes) {
  // The size is checked first, because a changed number of operations would make the count below
  // hard to interpret.
  ASSERT_EQ(write::batch_op_names().size(), 29u);
  int context_only = 0;
  for (std::string_view name : write::batch_op_names()) {
    if (write::is_context_only_op(name)) ++context_only;
  }
  EXPECT_EQ(context_only, 13);
  for (std::string_view name :
       {"link-doc", "unlink-doc", "link-folder", "unlink-folder", "create-group", "update-group",
        "delete-group", "add-to-group", "remove-from-group", "update-context", "complete-context",
        "archive-context", "next-context"}) {
    EXPECT_TRUE(write::is_context_only_op(name)) << name;
  }
  EXPECT_FALSE(write::is_context_only_op("add-note"));
  // A name that does not exist is simply not context-only. The function is no test for whether an
  // operation exists; that has to be asked separately.
  EXPECT_FALSE(write::is_context_only_op("unknown"));
}

// Parsing checks the outer form only: valid JSON, a non-empty array, and the bounds on depth and
// number. The elements stay unchecked at this stage, which is why "[1]" passes here although
// decoding would refuse a number as an operation.
TEST(BatchDecodeTest, InputText) {
  struct InputCase {
    const char* text;
    // A text ending in "— " is only the beginning of the message; what follows comes from the JSON
    // parser, and the test does not pin its wording.
    const char* expected;  // "" when the text is a usable array
  };
  const InputCase cases[] = {
      {"", "batch: no JSON provided — pipe a JSON array on stdin or pass --file"},
      {" \n\t\r\n ", "batch: no JSON provided — pipe a JSON array on stdin or pass --file"},
      {"[]", "batch: expected a non-empty JSON array of operations"},
      {"\n [ ] \n", "batch: expected a non-empty JSON array of operations"},
      {"{}", "batch: expected a non-empty JSON array of operations"},
      {"null", "batch: expected a non-empty JSON array of operations"},
      {"\"[1]\"", "batch: expected a non-empty JSON array of operations"},
      {"[1,]", "batch: invalid JSON — "},
      {"[1] // note", "batch: invalid JSON — "},
      // Too large for a double: the parser's out_of_range, not its parse_error.
      {"[1e999]", "batch: invalid JSON — "},
      {"[80004E00615]", "batch: invalid JSON — "},
      // The quoted last bytes end inside "é"; the message stays UTF-8.
      {"[1,\xc3\xa9]", "batch: invalid JSON — "},
      {"[1]", ""},
      {" [{\"op\": \"add-note\"}, 2] \n", ""},
  };
  // Nesting is bounded where the input enters (the batch array itself is one level), and a
  // batch holds at most a bounded number of operations: one transaction holds other writers up.
  const std::string deepest = "[" + std::string(127, '[') + std::string(127, ']') + "]";
  // One array and 128 open objects make 129 levels, one too many, while `deepest` above has 1 +
  // 127 = 128 and is accepted. The text is also malformed, since the objects are never closed.
  // Getting the depth message shows that the depth is judged before the syntax.
  const std::string too_deep = "[" + std::string(128, '{') + "]";
  std::string ops = "[1";
  // The string starts with one element, so the loop begins at 1 and stops at exactly kMaxBatchOps
  // elements. `largest` only closes the array; `too_large` adds one more, which gives the 10001 in
  // the expected message.
  for (std::size_t i = 1; i < write::kMaxBatchOps; ++i) ops += ",1";
  const std::string largest = ops + "]";
  const std::string too_large = ops + ",1]";
  // However deep, the same refusal, before anything is parsed.
  const std::string deeper = std::string(10'000, '[') + std::string(10'000, ']');
  const std::string far_deeper = std::string(100'000, '[') + std::string(100'000, ']');
  // A million levels would be a heavy load on the stack for anything that recurses once per level,
  // so this row also guards against the check itself being recursive.
  const std::string deepest_refused = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  // The rows hold pointers into the strings above, so those must stay alive and unchanged until
  // the loop has ended. They are kept in a table of their own because their texts are computed.
  const InputCase bounds[] = {
      {deepest.c_str(), ""},
      {too_deep.c_str(), "batch: invalid JSON — JSON nested deeper than 128 levels"},
      {deeper.c_str(), "batch: invalid JSON — JSON nested deeper than 128 levels"},
      {far_deeper.c_str(), "batch: invalid JSON — JSON nested deeper than 128 levels"},
      {deepest_refused.c_str(), "batch: invalid JSON — JSON nested deeper than 128 levels"},
      {largest.c_str(), ""},
      {too_large.c_str(),
       "batch: 10001 operations is more than the 10000 one batch may hold — split the input"},
  };
  std::vector<InputCase> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(bounds), std::end(bounds));
  for (const InputCase& c : all) {
    // Stays empty when the parse succeeds, which matches the "" of the usable rows.
    std::string got;
    try {
      (void)write::parse_batch_input(c.text);
    } catch (const CliError& error) {
      got = error.message;
    }
    // Holds for every row, but matters most for "é": the parser stops in the middle of that
    // character, and a message that quoted its first byte alone would not be valid UTF-8.
    EXPECT_TRUE(tamsork_db::utf8::is_valid(got)) << c.text << " gave " << got;
    if (std::string_view(c.expected).ends_with("— ")) {
      // The size check demands that some reason follows the dash, so a message cut off after its
      // prefix does not pass.
      EXPECT_TRUE(got.starts_with(c.expected) && got.size() > std::strlen(c.expected))
          << c.text << " gave " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }
}

// The input is read only up to its bound, and an input that passes it is refused whole.
TEST(BatchDecodeTest, InputIsBoundedWhereItIsRead) {
  tamsork_db::testing::TempDir dir;
  const fs::path file = dir.path() / "batch.json";
  // A small limit passed in by the test, so the edge can be checked without writing a file as
  // large as the real one.
  constexpr std::size_t kLimit = 16;
  const std::string refusal = "batch: could not read " + file.string() +
                              ": the input is larger than 16 bytes — split it into smaller batches";
  // Exactly 16 bytes are still accepted and 17 are refused, so the limit is inclusive. The last
  // row is far beyond it and must give the same message.
  const struct {
    std::string text;
    std::string error;  // "" when read whole
  } cases[] = {
      {std::string(kLimit, ' '), ""},
      {std::string(kLimit + 1, ' '), refusal},
      {std::string(200'000, ' '), refusal},
  };
  for (const auto& c : cases) {
    // The same file is overwritten for each row, so that its name in the expected refusal stays
    // the same.
    write_file(file, c.text);
    std::string got;
    try {
      // On success the text must come back unchanged and `got` stays empty. A refusal throws
      // before the comparison, and its message is checked after the block. Blanks alone are fine
      // here, since the reader does not look at the content.
      EXPECT_EQ(write::read_batch_text(file.string(), kLimit), c.text);
    } catch (const CliError& error) {
      got = error.message;
    }
    EXPECT_EQ(got, c.error) << c.text.size() << " bytes";
  }
}

// ---------------------------------------------------------------------------------------------
// End to end.

// One case of a batch transcript: the command with its output, and its inputs.
struct BatchCase {
  TranscriptCase run;
  // Empty for a case without "<" lines; the tool then reads an empty standard input and never the
  // one of the test run.
  std::string standard_input;
  // Absent when the case has no "@" line. No file is written then, and a $FILE in the command
  // would stay as it is.
  std::optional<std::string> file;  // the contents of $FILE
};

// A workspace in a fresh folder: $ROOT holds the notebook, $ROOT/home is HOME with the
// database at $HOME/.tamsork/tamsork.db built from writes_batch.sql.
class BatchWorkspace : public testing::ToolWorkspace {
 protected:
  // Runs anew for each test, so every test begins with the database just as the SQL fixture
  // describes it.
  BatchWorkspace() {
    fs::create_directories(root_ / "atlas" / ".tamsork" / "docs");
    fs::create_directories(root_ / "code" / "app");
    // Everything the helpers write goes here: the plain copies of transcripts, the stdin-N files
    // and the file-N.json files. It is kept apart from the notebook's folders and from the home
    // folder.
    fs::create_directories(root_ / "inputs");
    build_database("writes_batch.sql");
  }

  // The cases of a transcript with its "<" and "@" lines taken out (kept as comments, so the
  // line numbers stay those of the fixture).
  std::vector<BatchCase> read_batch_transcript(const std::string& name) {
    std::istringstream fixture(read_file(testing::fixture_path(name)));
    std::string plain;
    // `inputs` and `files` gain one entry for each "$ " line, and read_transcript makes one case
    // from each such line or throws. Entry i of all three therefore belongs to the same command.
    std::vector<std::string> inputs;
    std::vector<std::optional<std::string>> files;
    // Drops the marker and the blank after it and puts the line end back, so "< [1]" gives "[1]"
    // and a newline, and "<" alone gives an empty line.
    auto rest = [this](const std::string& line) {
      return substituted(line.size() > 1 ? line.substr(2) : std::string()) + "\n";
    };
    std::string line;
    while (std::getline(fixture, line)) {
      // The entries are opened before the line is passed on, so the input lines that follow attach
      // to this command and not to the one before.
      if (line.starts_with("$ ")) {
        inputs.emplace_back();
        files.emplace_back();
      }
      // An input line ahead of the first command is left as it stands. It then reaches
      // read_transcript, which throws because there is no command yet.
      if ((line == "<" || line.starts_with("< ")) && !inputs.empty()) {
        inputs.back() += rest(line);
        line = "#";
      } else if ((line == "@" || line.starts_with("@ ")) && !files.empty()) {
        // The first "@" line turns the absent file into a text, and later ones are appended. Two
        // lines "@ [" and "@ ]" give the contents "[", newline, "]", newline.
        files.back() = files.back().value_or("") + rest(line);
        line = "#";
      }
      plain += line + "\n";
    }
    // The copy keeps the fixture's name, so an error with a file name and a number still leads to
    // the right line.
    const fs::path copy = root_ / "inputs" / name;
    write_file(copy, plain);
    // Command lines and expected output are substituted here, the input lines were already in
    // `rest`, so no line goes through the substitution twice.
    std::vector<TranscriptCase> runs =
        read_transcript(copy, [this](const std::string& text) { return substituted(text); });
    std::vector<BatchCase> cases;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      cases.push_back({std::move(runs[i]), inputs[i], files[i]});
    }
    return cases;
  }

  // Runs the tool with `args` and `standard_input` on its standard input.
  system::ProcessResult run_with_input(const std::vector<std::string>& args,
                                       const std::string& standard_input) {
    // The counter gives each run its own file, so an input is never overwritten by a later run of
    // the same test.
    const fs::path input = root_ / "inputs" / ("stdin-" + std::to_string(++runs_));
    write_file(input, standard_input);
    // With sh -c the first word after the script is $0, here the tool, and the next is $1, the
    // input file. The shift removes that one, so "$@" holds the tool's own arguments, and the
    // quotes keep words with blanks together. Because of exec the tool takes the shell's place,
    // and the exit status seen is the tool's own.
    std::vector<std::string> shell{"-c", "input=$1; shift; exec \"$0\" \"$@\" < \"$input\"",
                                   TAMSORK_BIN, input.string()};
    shell.insert(shell.end(), args.begin(), args.end());
    // Must be in place before the process starts, since the tool finds its database through HOME.
    // It lasts until the function returns.
    ScopedEnv home("HOME", home_.string());
    return system::run_process("/bin/sh", shell);
  }

  void check_transcript(const std::string& name) {
    // All cases of a transcript run one after the other against the same database, so a case sees
    // what the earlier ones wrote and the order in the fixture matters.
    const std::vector<BatchCase> cases = read_batch_transcript(name);
    // An ASSERT leaves only this function, not the test that called it. The checks a test makes
    // afterwards still run and can fail as a consequence.
    ASSERT_FALSE(cases.empty()) << name;
    for (const BatchCase& c : cases) {
      SCOPED_TRACE(name + ":" + std::to_string(c.run.line) + ": $ " + c.run.command);
      std::vector<std::string> args = c.run.args;
      if (c.file) {
        // The line number of the command is unique within the transcript, which makes the file
        // name unique too.
        const fs::path file = root_ / "inputs" / ("file-" + std::to_string(c.run.line) + ".json");
        write_file(file, *c.file);
        // The placeholder is replaced after the command has been split into words, so a path with
        // blanks would still be a single argument.
        for (std::string& arg : args) arg = replace_all(arg, "$FILE", file.string());
      }
      const system::ProcessResult result = run_with_input(args, c.standard_input);
      ASSERT_TRUE(result.started);
      EXPECT_EQ(result.standard_output, c.run.out);
      EXPECT_EQ(result.standard_error, c.run.err);
      EXPECT_EQ(result.exit_status, c.run.status);
    }
  }

  // One read through the tool, so that what opening the database records (the tab order of the
  // contexts) is in a baseline taken afterwards.
  void open_once() {
    // The empty second argument is the standard input; this command is run only for its effect on
    // the database.
    const auto result = run_with_input({"list-contexts", "--notebook", "Atlas"}, "");
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
  }

  // Every row of every table, for comparing before and after.
  Rows everything() {
    // The table names come from the database itself, so a table added to the schema is compared
    // without a change here. SQLite's own sqlite_ tables are left out, and the sorting keeps the
    // result in the same order each time.
    return rows_of_tables(
        rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
             "ORDER BY name"),
        "1");
  }

  // How many times the tool has been started through run_with_input in this test; it only serves
  // to name the input files.
  int runs_ = 0;
};

// A refused batch must leave no trace, whatever the reason. The comparison covers the rows of all
// tables, so a changed timestamp or position would show as well as a new row.
TEST_F(BatchWorkspace, RefusedInputWritesNothing) {
  // Has to come before the baseline. Otherwise the first case of the transcript would record the
  // tab order, and the tables would differ without any write by a batch.
  open_once();
  const Rows before = everything();
  check_transcript("writes_batch_input.tesh");
  // Compared once after the last case. A difference says that some case wrote something, not which
  // one.
  EXPECT_EQ(everything(), before);
}

// The transcript checks what the tool reports; the queries below check what was stored. Each row
// is its columns joined by "|", and IFNULL turns a database null into the text NULL. The left
// joins keep notes and tasks that are in no list, which is how "Loose" can appear with NULL as its
// list.
TEST_F(BatchWorkspace, ElementsRunInOrderInOneTransaction) {
  check_transcript("writes_batch.tesh");

  // The note added in Login rework went to Release's Week 1; its description was cleared later.
  EXPECT_EQ(rows("SELECT c.name, n.title, n.note_type, IFNULL(n.description, 'NULL'), l.title "
                 "FROM session_context_notes n JOIN session_contexts c ON c.id = n.context_id "
                 "LEFT JOIN session_context_list_notes ln ON ln.note_id = n.id "
                 "LEFT JOIN session_context_note_lists l ON l.id = ln.list_id "
                 "ORDER BY c.name, n.title"),
            (Rows{"Release|Loose|note|NULL|NULL", "Release|Plan|idea|NULL|Week 1",
                  "Release|Scope|decision|Only the API|Week 1"}));
  // Ship got a task list made for it; the list made and deleted in one batch is gone with its
  // task. Write docs lost its description and its list; Deploy left for the general tasks.
  EXPECT_EQ(
      rows("SELECT c.name, t.title, t.status, IFNULL(t.description, 'NULL'), "
           "IFNULL(l.title, 'NULL'), t.completed_at IS NOT NULL "
           "FROM session_context_tasks t JOIN session_contexts c ON c.id = t.context_id "
           "LEFT JOIN session_context_task_lists l ON l.id = t.list_id "
           "ORDER BY c.name, t.title"),
      (Rows{"Login rework|Ship|completed|NULL|Backend|1", "Release|Write docs|open|NULL|NULL|0"}));
  // Backend exists once in each context, because a list belongs to its context and the same title
  // does not join them. Both have no parent, so neither was placed inside another list.
  EXPECT_EQ(rows("SELECT c.name, l.title, IFNULL(l.parent_list_id, 'NULL') "
                 "FROM session_context_task_lists l JOIN session_contexts c ON c.id = l.context_id "
                 "ORDER BY c.name, l.title"),
            (Rows{"Login rework|Backend|NULL", "Release|Backend|NULL"}));
  // A batch's list title is one title, never a path.
  EXPECT_EQ(rows("SELECT c.name, l.title, IFNULL(l.parent_list_id, 'NULL') "
                 "FROM session_context_note_lists l JOIN session_contexts c ON c.id = l.context_id "
                 "ORDER BY c.name, l.title"),
            (Rows{"Login rework|Week 1|NULL", "Release|Later/Soon|NULL", "Release|Week 1|NULL"}));
  // The general notes and tasks of the notebook-scope batch; "insight" is stored as "memory".
  EXPECT_EQ(rows("SELECT title, note_type, IFNULL(description, 'NULL') FROM project_notes "
                 "ORDER BY title"),
            (Rows{"Idea box|memory|NULL", "norms|note|Be kind"}));
  // Deploy turns up here after leaving its context, now in the general list Admin, which completes
  // the move seen from the other side above.
  EXPECT_EQ(rows("SELECT t.title, t.status, IFNULL(l.title, 'NULL') FROM project_tasks t "
                 "LEFT JOIN project_task_lists l ON l.id = t.list_id ORDER BY t.title"),
            (Rows{"Deploy|open|Admin", "Pay invoice|in_progress|NULL", "Renew domain|open|Admin"}));
  // The inner joins show only groups that have a member, so a group without contexts would not
  // appear. The one row says that Core has lost its description and contains Release alone.
  EXPECT_EQ(rows("SELECT g.name, IFNULL(g.description, 'NULL'), c.name "
                 "FROM context_groups g JOIN context_group_members m ON m.group_id = g.id "
                 "JOIN session_contexts c ON c.id = m.context_id"),
            (Rows{"Core|NULL|Release"}));
  // Completing Release must not touch the other context, which keeps its active status and has no
  // retro.
  EXPECT_EQ(rows("SELECT name, status, IFNULL(retro, 'NULL') FROM session_contexts ORDER BY name"),
            (Rows{"Login rework|active|NULL", "Release|completed|Went fine"}));
}

TEST_F(BatchWorkspace, FileFromTheHomeFolder) {
  // The path "~/batch.json" reaches the tool unexpanded, because the shell passes it on as a
  // quoted argument. Finding this file therefore shows that the tool resolves the tilde itself
  // through HOME.
  write_file(home_ / "batch.json", R"([{"op": "add-task", "title": "From home"}])");
  // Both a file and a standard input are given, with different titles. Only the file may be used,
  // and the query at the end would show "From stdin" if both were applied.
  const auto result =
      run_with_input({"batch", "Release", "--notebook", "Atlas", "--file", "~/batch.json"},
                     R"([{"op": "add-task", "title": "From stdin"}])");
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(result.standard_output,
            "Applied 1 ops to Release in one transaction:\n  - [open] task 'From home'\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(rows("SELECT title FROM session_context_tasks WHERE title LIKE 'From %'"),
            (Rows{"From home"}));
}

TEST_F(BatchWorkspace, InputThatIsNotUtf8) {
  // The byte C3 opens a two-byte character, but 28 is "(" and cannot continue it. The rest is
  // well-formed JSON, so the encoding is the only reason for a refusal.
  const std::string bad = "[{\"op\": \"add-task\", \"title\": \"\xC3\x28\"}]";
  write_file(root_ / "inputs" / "bad.json", bad);
  open_once();
  const Rows before = everything();

  // The same bytes are given once through standard input and once as a file. The two messages
  // differ only in how they name the source.
  auto result = run_with_input({"batch", "Release", "--notebook", "Atlas"}, bad);
  EXPECT_EQ(result.standard_error,
            "tamsork: batch: could not read stdin: stream did not contain valid UTF-8\n");
  EXPECT_EQ(result.exit_status, 2);

  result = run_with_input({"batch", "Release", "--notebook", "Atlas", "--file",
                           (root_ / "inputs" / "bad.json").string()},
                          "");
  EXPECT_EQ(result.standard_error, "tamsork: batch: could not read " +
                                       (root_ / "inputs" / "bad.json").string() +
                                       ": stream did not contain valid UTF-8\n");
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.standard_output, "");
  // One comparison is enough for both runs, since neither of them may write.
  EXPECT_EQ(everything(), before);
}

// An input that never ends (a device, a pipe whose writer never stops) is refused once it
// passes the bound, promptly and without holding it all, and nothing is written.
TEST_F(BatchWorkspace, EndlessInputIsRefusedAtTheBound) {
  open_once();
  const Rows before = everything();
  // The tail shared by both messages. It states the tool's real limit, unlike the 16 bytes passed
  // in the in-process test.
  const std::string too_large = "the input is larger than 64 MiB — split it into smaller batches\n";
  system::ProcessOptions options;
  // Turns a tool that reads for ever into a failed check of timed_out, where the test run would
  // otherwise hang.
  options.time_limit = system::testing::kHangGuard;
  // Needed here because these commands do not go through run_with_input, which sets HOME for the
  // other tests.
  ScopedEnv home("HOME", home_.string());
  // Two scripts, one for each way in. In the second the status of the pipeline is that of its last
  // command, the tool, so the 2 checked below is not the status of yes. Once the tool has gone,
  // yes can no longer write to the pipe and ends too.
  const struct {
    std::vector<std::string> shell;
    std::string error;
  } cases[] = {
      {{"-c", "exec \"$0\" batch Release --notebook Atlas --file /dev/zero < /dev/null",
        TAMSORK_BIN},
       "tamsork: batch: could not read /dev/zero: " + too_large},
      {{"-c", "yes '[' | \"$0\" batch Release --notebook Atlas", TAMSORK_BIN},
       "tamsork: batch: could not read stdin: " + too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell[1]);
    const system::ProcessResult result = system::run_process("/bin/sh", c.shell, options);
    // Without a started process the remaining fields say nothing, so the loop stops here.
    ASSERT_TRUE(result.started);
    // Separates a prompt refusal from a process that was stopped at the time limit.
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, c.error);
    EXPECT_EQ(result.exit_status, 2);
  }
  EXPECT_EQ(everything(), before);
}

// Another program holds the write lock when the batch begins: the batch waits for it (within
// the busy timeout) instead of failing, and then applies everything.
TEST_F(BatchWorkspace, WaitsForAnotherWriter) {
  open_once();
  const fs::path file = root_ / "inputs" / "wait.json";
  write_file(file, R"([{"op": "add-task", "title": "After the lock"},
                       {"op": "add-note", "title": "Also after"}])");
  // A second connection, held by the test itself, plays the other program.
  auto holder = tamsork_db::Connection::open(database(), tamsork_db::OpenMode::read_write);
  // BEGIN IMMEDIATE takes SQLite's write lock at once. A plain BEGIN would wait for the first
  // write and leave a moment in which the batch could go ahead.
  holder.execute("BEGIN IMMEDIATE");
  holder.execute("UPDATE projects SET updated_at = 2");

  ScopedEnv home("HOME", home_.string());
  // Spawned and not run to its end, because this same thread has to commit before the batch can
  // finish. Waiting for the child first would leave both sides waiting for each other.
  system::Child child = system::Child::spawn(
      TAMSORK_BIN, {"batch", "Release", "--notebook", "Atlas", "--file", file.string()});
  ASSERT_TRUE(child.started());
  // Gives the child time to start and meet the lock. The pause has to stay below the tool's busy
  // timeout, or the batch would give up instead of waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  holder.execute("COMMIT");

  system::ProcessResult result;
  // The deadline keeps a batch that never gets the lock from blocking the test run. The result is
  // filled in by this call and must not be read before it.
  ASSERT_TRUE(child.wait_until(std::chrono::steady_clock::now() + system::testing::kHangGuard,
                               false, result));
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(result.standard_output,
            "Applied 2 ops to Release in one transaction:\n  - [open] task 'After the lock'\n"
            "  - [note] note 'Also after'\n");
  EXPECT_EQ(result.exit_status, 0);
  // Each new row is there exactly once, and the 2 is the holder's own update, so the batch neither
  // ran twice nor overwrote what was committed before it.
  EXPECT_EQ(rows("SELECT (SELECT count(*) FROM session_context_tasks WHERE title = 'After the "
                 "lock'), (SELECT count(*) FROM session_context_notes WHERE title = 'Also "
                 "after'), (SELECT updated_at FROM projects)"),
            (Rows{"1|1|2"}));
}

}  // namespace
}  // namespace tamsork::cli
