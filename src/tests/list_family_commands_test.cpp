// The commands of the four list families and of the moves between them come from one table
// over the families; each must still fail with its own "Failed to …: " text, whatever the
// database says.

#include <gtest/gtest.h>

#include <string>

#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

// Builds each call's arguments from the dispatcher's own table, so a case needs just a command
// name and follows the command's declared keys when they change.
class ListFamilyCommandsTest : public testing::DbCommandTest {
 protected:
  // A call that passes the argument checks: every declared key with a value of its type, and
  // a flat order with one item so that the walk reaches the database.
  Json arguments_of(const std::string& name) {
    // The same row that the dispatcher finds for this name supplies the keys, so the arguments
    // can't drift from what the command declares.
    const CommandRow* row = h_.dispatcher().find(name);
    // A fatal ASSERT can't be used here because the method returns a value. The test therefore
    // goes on after a misspelt name, and the null check below keeps the loop from reading a
    // missing row.
    EXPECT_NE(row, nullptr) << name;
    Json args = Json::object();
    if (row == nullptr) return args;
    // Optional keys are filled in as well as required ones, since the row doesn't have to be asked
    // which is which.
    for (const ArgSpec& arg : row->args) {
      switch (arg.type.kind) {
        case ArgKind::boolean:
          args[std::string(arg.key)] = true;
          break;
        case ArgKind::string_list:
          args[std::string(arg.key)] = Json::array({"x"});
          break;
        case ArgKind::move_scope:
          args[std::string(arg.key)] = "context";
          break;
        // The nested braces make an array holding one object, [{"id":"x","kind":"list"}]. An empty
        // array could let a reorder finish without a single statement, and then there would be no
        // database error to look at.
        case ArgKind::record_list:
          args[std::string(arg.key)] = Json::array({{{"id", "x"}, {"kind", "list"}}});
          break;
        // Kinds without a case of their own get a string. A new kind that doesn't accept one needs
        // its own case above, or its command is refused at the argument check and the "no such
        // table" expectation fails.
        default:
          // A known status, or the context task refuses it before reading anything.
          args[std::string(arg.key)] = arg.key == "status" ? "open" : "x";
      }
    }
    return args;
  }
};

// Removes the tables, then calls each command once and looks at two parts of its error: the
// prefix, which belongs to the command, and the cause, which belongs to the database.
TEST_F(ListFamilyCommandsTest, EachCommandFailsWithItsOwnPrefix) {
  // Without the tables every command's first statement fails.
  exec("PRAGMA foreign_keys = OFF");
  // Tables that link or belong to others go first and the contexts last. With foreign keys on,
  // SQLite would also delete a table's rows before dropping it and check the references to them.
  for (const char* table :
       {"session_context_list_notes", "session_context_notes", "session_context_note_lists",
        "session_context_tasks", "session_context_task_lists", "project_list_notes",
        "project_notes", "project_note_lists", "project_tasks", "project_task_lists",
        "session_contexts"}) {
    exec(std::string("DROP TABLE ") + table);
  }
  // The action text is written out because it doesn't follow from the command's name: the project
  // commands say "general", and db_get_project_task_counts says "count general tasks". A new list
  // command needs a line here to be covered.
  const struct {
    const char* name;
    const char* action;
  } cases[] = {
      {"db_get_context_notes", "get context notes"},
      {"db_create_context_note", "create context note"},
      {"db_update_context_note", "update context note"},
      {"db_delete_context_note", "delete context note"},
      {"db_reorder_context_notes", "reorder context notes"},
      {"db_move_context_note_to_list", "move context note to list"},
      {"db_create_context_note_list", "create context note list"},
      {"db_update_context_note_list", "update context note list"},
      {"db_toggle_context_note_list_collapsed", "toggle context note list collapsed"},
      {"db_reorder_context_note_lists", "reorder context note lists"},
      {"db_delete_context_note_list", "delete context note list"},
      {"db_reorder_context_notes_and_lists", "reorder context notes and lists"},
      {"db_get_project_notes", "get general notes"},
      {"db_create_project_note", "create general note"},
      {"db_update_project_note", "update general note"},
      {"db_delete_project_note", "delete general note"},
      {"db_reorder_project_notes", "reorder general notes"},
      {"db_move_project_note_to_list", "move general note to list"},
      {"db_list_project_note_lists", "list general note lists"},
      {"db_create_project_note_list", "create general note list"},
      {"db_update_project_note_list", "update general note list"},
      {"db_delete_project_note_list", "delete general note list"},
      {"db_toggle_project_note_list_collapsed", "toggle general note list collapsed"},
      {"db_reorder_project_note_lists", "reorder general note lists"},
      {"db_reorder_project_notes_and_lists", "reorder general notes and lists"},
      {"db_list_context_tasks", "list context tasks"},
      {"db_list_context_task_lists", "list context task lists"},
      {"db_get_project_task_counts", "count general tasks"},
      {"db_create_context_task", "create context task"},
      {"db_update_context_task", "update context task"},
      {"db_set_context_task_status", "set context task status"},
      {"db_delete_context_task", "delete context task"},
      {"db_reorder_context_tasks", "reorder context tasks"},
      {"db_move_context_task_to_list", "move context task to list"},
      {"db_create_context_task_list", "create context task list"},
      {"db_update_context_task_list", "update context task list"},
      {"db_toggle_context_task_list_collapsed", "toggle context task list collapsed"},
      {"db_reorder_context_task_lists", "reorder context task lists"},
      {"db_delete_context_task_list", "delete context task list"},
      {"db_get_project_tasks", "get general tasks"},
      {"db_create_project_task", "create general task"},
      {"db_update_project_task", "update general task"},
      {"db_delete_project_task", "delete general task"},
      {"db_set_project_task_status", "set general task status"},
      {"db_reorder_project_tasks", "reorder general tasks"},
      {"db_move_project_task_to_list", "move general task to list"},
      {"db_list_project_task_lists", "list general task lists"},
      {"db_create_project_task_list", "create general task list"},
      {"db_update_project_task_list", "update general task list"},
      {"db_delete_project_task_list", "delete general task list"},
      {"db_toggle_project_task_list_collapsed", "toggle general task list collapsed"},
      {"db_reorder_project_task_lists", "reorder general task lists"},
      {"db_reorder_project_tasks_and_lists", "reorder general tasks and lists"},
      {"db_move_notes", "move notes"},
      {"db_move_note_list", "move note list"},
      {"db_move_tasks", "move tasks"},
      {"db_move_task_list", "move task list"},
  };
  // The checks in the loop are non-fatal, so one wrong prefix doesn't hide the commands after it.
  for (const auto& c : cases) {
    const std::string error = h_.error(c.name, arguments_of(c.name));
    // Cuts the text just after its first ": ", so "Failed to move notes: ..." gives "Failed to
    // move notes: ". Comparing the whole prefix also tells "move note list" from a longer or
    // shorter action. Without any ": " in the text, npos + 2 wraps to 1 and at most one character
    // is compared, which fails as it should.
    EXPECT_EQ(error.substr(0, error.find(": ") + 2), "Failed to " + std::string(c.action) + ": ")
        << c.name << ": " << error;
    // Shows that the call got as far as a statement. An argument refusal or an unknown command
    // would give another cause, and the prefix alone wouldn't say why the call failed.
    EXPECT_NE(error.find("no such table"), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace tamsork::commands
