/*
 * Adds groups of arguments to command definitions. Each `augment_` function takes a command by
 * value, appends its arguments and returns it, so the order of calls sets their order in help.
 */
#include "args/shared_groups.hpp"

#include <utility>

#include "args/value_sets.hpp"

namespace tamsork::cli {

CommandDef augment_list_args(CommandDef command) {
  command.args.push_back(option("list", "list", "LIST",
                                "Put it in this list: exact title, path (parent/child) or id"));
  command.args.push_back(
      flag("create_list", "create-list", "Make the list (and any missing level of a path)"));
  return command;
}

CommandDef augment_scope_arg(CommandDef command) {
  // With the default, a successful parse always yields a scope. Help shows that default but not
  // the accepted words.
  command.args.push_back(
      option("scope", "scope", "SCOPE",
             "`notebook` acts on the notebook's general notes and tasks, not a context's")
          .values(kScopeWords)
          .values_not_shown()
          .default_to("context"));
  return command;
}

CommandDef augment_destination_args(CommandDef command) {
  // Both options name each other, though the parser tests either direction and one side would do.
  command.args.push_back(option("to_context", "to-context", "NAME",
                                "Move it to this context (exact name or id), keeping its id")
                             .conflicts("to_scope"));
  command.args.push_back(option("to_scope", "to-scope", "SCOPE",
                                "`notebook` moves it to the notebook's general notes and tasks")
                             .values(kDestinationScopeWords)
                             .values_not_shown()
                             .conflicts("to_context"));
  return command;
}

ArgDef note_type_possible_values(ArgDef argument) {
  // `values` can be called only on an rvalue, hence the move of the named parameter.
  return std::move(argument).values(kNoteTypes).values_not_shown();
}

}  // namespace tamsork::cli
