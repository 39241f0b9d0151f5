/*
 * Builds the description of the tamsork command line as plain data; no arguments are parsed and no
 * command is run here. build_cli_command makes the top command with its global options, then hands
 * it to build_subcommands, which walks the table from subcommand_rows and turns each row into a
 * CommandDef. A row carries its own arguments plus bits for the argument groups that several
 * subcommands share, and the loop mixes those groups in. The table is made afresh on each call and
 * the functions share nothing but constants, so adding a subcommand normally means adding a row.
 */
#include "args/cli_command.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "args/shared_groups.hpp"
#include "args/value_sets.hpp"

namespace tamsork::cli {
namespace {

// Set on the top command only; the subcommands built here leave their own help_width at its
// default. Indented paragraphs are printed as written, so their lines must be kept within this
// width by hand: the longest example line in kBatchLongAbout takes 90 characters, indent included.
constexpr std::size_t kHelpWidth = 100;

// The first paragraph of kLongAbout repeats this sentence with a full stop added, so a change to
// one belongs in the other too.
constexpr std::string_view kAbout =
    "Read and write Tamsork notebooks: contexts, their notes, tasks and docs";
// The blank lines (\n\n) part this into three paragraphs: what the command is for, how names
// match, and the exit statuses. The statuses are only text here, so whoever changes the codes the
// program returns has to change this paragraph as well.
constexpr std::string_view kLongAbout =
    "Read and write Tamsork notebooks: contexts, their notes, tasks and docs.\n\n"
    "Names match exactly (an id, or the exact name, ignoring case and spaces at the ends). On a "
    "miss the command lists what there is; re-run with the exact name.\n\n"
    "Exit status: 0 when the command was done, 2 when it was refused or misused, 3 on a database "
    "failure. A write that was done exits 0 even when its output could not be written (a pipe "
    "closed early): standard error says so, and the write is not to be repeated.";

// Help texts that many arguments share.
constexpr std::string_view kContextHelp = "The context's exact name or id";
// Shared by the rows that find an existing note: update-note, delete-note and move-note. Rows that
// name a new note, or match by title as upsert-note does, take a title option without this text.
constexpr std::string_view kNoteHelp = "The note's exact title or id";
constexpr std::string_view kTaskHelp = "The task's exact title or id";
constexpr std::string_view kGroupHelp = "The group's exact name or id";
// Unlike the note and task texts this one also offers a path, since lists nest: parent/child names
// a list under its parent.
constexpr std::string_view kListHelp = "The list's exact title, path or id";
// Only help text: the accepted words come from note_type_possible_values, not from this string.
// The notes row spells out the same six words in a text of its own, so a new note type has to be
// added there too.
constexpr std::string_view kNoteTypeHelp = "decision, flag, question, insight, idea or note";
// Used by connect and show. Both give the flag the id with_project and accept --with-project as an
// alias of --with-general; the id is what code looking up the argument must use, not the visible
// name.
constexpr std::string_view kWithGeneralHelp =
    "Include the notebook's general notes and tasks in full";

// The input's shape is in the help too: an agent that finds the command through --help needs
// nothing else to write a batch. A paragraph indented by two spaces is printed as written.
constexpr std::string_view kBatchLongAbout =
    "Apply a JSON array of writes to one context in one transaction: all or nothing.\n\n"
    "The input (--file, else standard input) is one JSON array of objects. Each names a write "
    "command under \"op\" (any but create-context and batch) and gives that command's arguments "
    "and options as snake_case keys: title, description, type, status, list, create_list, task, "
    "note, to_list, ... Every element works on the context QUERY names, or with --scope notebook "
    "on the notebook's general notes and tasks.\n\n"
    "  [\n"
    "    {\"op\": \"add-note\", \"title\": \"Cookie is HttpOnly\", \"type\": \"insight\"},\n"
    "    {\"op\": \"set-task-status\", \"task\": \"Write the refresh endpoint\", \"status\": "
    "\"completed\"}\n"
    "  ]\n\n"
    "If any element fails, nothing is written. An element that is not a valid operation is named "
    "by its position (\"batch op #2 ...\"); an operation that fails gives the error its own "
    "command would give. One batch holds at most 10000 operations and 64 MiB of input.";

// The shared groups a subcommand takes in after its own arguments.
enum SharedGroups : unsigned {
  // Zero fails each of the three bit tests in build_subcommands, so such a row ends up with just
  // the arguments it lists. The enum is unscoped and based on unsigned so that a combination such
  // as kList | kScope goes into SubcommandRow::groups without a cast or a narrowing error.
  kNone = 0,
  // Taken by add-note, upsert-note, add-task and update-task, in each case together with kScope.
  // The move commands don't take it: they declare to_list and create_list in their own rows,
  // because there the list is looked up at the destination.
  kList = 1u << 0,         // ListArgs
  // The notes and tasks rows don't use this bit although they have a --scope: they declare the
  // option themselves, with its own help text and the default "context".
  kScope = 1u << 1,        // ScopeArg
  // Taken by the four move commands, each time with kScope: the scope says where the item is now,
  // the destination where it goes. Each group needs a bit of its own; a further one would be 1u <<
  // 3, with a matching test in build_subcommands.
  kDestination = 1u << 2,  // DestinationArgs
};

// One line of the command table. The fields are filled by position, so their order matters: the
// first four are given in each row, and the last two have defaults so that most rows can stop
// after `about`. The views point at string literals, which live for the whole program and so stay
// valid after the table itself is gone.
struct SubcommandRow {
  std::string_view name;
  // Only the arguments particular to this subcommand. build_subcommands moves them out, so a row
  // can be used once.
  std::vector<ArgDef> args;
  // An OR of SharedGroups bits, held as plain unsigned because a combination such as 3 (kList |
  // kScope) is not itself one of the enumerators.
  unsigned groups;
  std::string_view about;
  // At most one other name for the command, such as list-projects for list-notebooks; empty means
  // none. A row that has a long_about but no alias must still fill this place with {}, as batch
  // does, or its long text would be taken for the alias.
  std::string_view hidden_alias = {};
  std::string_view long_about = {};  // the head of `--help` when it says more than `about`
};

// The context a command is about: the optional positional of reads and of writes to a context.
ArgDef query() { return positional("query", "QUERY", kContextHelp); }
// The context that holds the item a write names.
ArgDef context() { return option("context", "context", "CONTEXT", kContextHelp); }

// The table itself, returned by value so that the caller may move from its rows. In each argument
// the id comes first and the name typed after the dashes second; they can differ, as with
// note_type and --type. A default is given only where leaving the option out should act like a
// fixed value: add-note falls back to "note", while update-note and upsert-note set none, so an
// omitted type can be told from a given one. Options that filter a read, such as --status, have no
// default either, so no filter is implied.
std::vector<SubcommandRow> subcommand_rows() {
  return {
      // The reads.
      {"list-notebooks", {}, kNone, "Every notebook, with its folder", "list-projects"},
      {"list-contexts",
       {option("status", "status", "STATUS").values(kContextStatuses),
        option("search", "search", "WORDS",
               "Find contexts by what they're about: names, descriptions, note and task titles, "
               "every status, best first. Without --notebook, every notebook")},
       kNone,
       "A notebook's contexts, each with its description"},
      {"connect",
       {query(),
        option("group", "group", "NAME",
               "Connect a whole group instead: its description and every member"),
        flag("with_project", "with-general", kWithGeneralHelp).alias("with-project"),
        flag("full", "full", "Print every description in full, as `show` does")},
       kNone,
       "Connect to a context and print its map (decisions, insights, ideas and open tasks cut to "
       "a line; read them in full with notes/tasks)"},
      {"show",
       {query(), flag("with_project", "with-general", kWithGeneralHelp).alias("with-project")},
       kNone,
       "A context's full map, every description in full"},
      {"docs", {query()}, kNone, "A context's linked documents and folders", "documents"},
      {"notes",
       {query(),
        option("note_type", "type", "TYPE",
               "Only this note type: decision, flag, question, insight, idea or note"),
        option("scope", "scope", "SCOPE", "`notebook` reads the notebook's general notes instead")
            .values(kScopeWords)
            .values_not_shown()
            .default_to("context")},
       kNone,
       "A context's notes, in their lists"},
      {"tasks",
       {query(), option("status", "status", "STATUS").values(kTaskStatuses),
        option("search", "search", "WORDS",
               "Only tasks whose title, description or list contain every word"),
        option("scope", "scope", "SCOPE", "`notebook` reads the notebook's general tasks instead")
            .values(kScopeWords)
            .values_not_shown()
            .default_to("context")},
       kNone,
       "A context's tasks, in their lists"},
      {"general-notes",
       {option("note_type", "type", "TYPE", "Only this note type")},
       kNone,
       "The notebook's general notes, which belong to no context",
       "project-notes"},
      {"general-tasks",
       {option("status", "status", "STATUS").values(kTaskStatuses),
        option("search", "search", "WORDS", "Words to find, in open and completed tasks")},
       kNone,
       "The notebook's general open tasks. Completed ones are an archive, read with --status "
       "completed (newest first) or --search",
       "project-tasks"},
      {"repos", {}, kNone, "The notebook's linked repos: name, path, description, status"},
      {"groups",
       {positional("query", "QUERY", "A context's exact name or id; omit for every group")},
       kNone,
       "The groups a context is in, or every group in the notebook"},
      {"group",
       {positional("group", "GROUP", kGroupHelp).required()},
       kNone,
       "One group: its description and every member"},
      {"diagnose",
       {},
       kNone,
       "A summary for support, numbers only: app and macOS version, and each database file's "
       "size, version, integrity, schema and row counts. Never titles or text. Read-only; works "
       "when the app won't open"},

      // Contexts.
      {"create-context",
       {positional("name", "NAME").required(), option("description", "description", "DESCRIPTION"),
        option("folder", "folder", "PATH",
               "The home folder: inside the notebook folder, or an absolute path"),
        flag("root", "root", "Link the notebook folder itself instead"),
        flag("no_folder", "no-folder", "No home folder"),
        option("kind", "kind", "KIND",
               "build, investigate and series also make their starting folders")
            .values(kContextKinds)},
       kNone,
       "Create a context, with a home folder named for it by default"},
      {"update-context",
       {query(), option("name", "name", "NAME"),
        option("description", "description", "DESCRIPTION"),
        option("kind", "kind", "KIND").values(kContextKinds),
        flag("scaffold", "scaffold",
             "Also add the kind's starting folders to the context's folder")},
       kNone,
       "Rename a context, change its description or kind (folders are left alone)"},
      {"complete-context",
       {query(),
        option("retro", "retro", "RETRO",
               "A retrospective to keep with it (an earlier one is kept if omitted)"),
        flag("reopen", "reopen")},
       kNone,
       "Mark a context complete; --reopen makes it active again"},
      {"archive-context",
       {query(), flag("unarchive", "unarchive")},
       kNone,
       "Archive a context; --unarchive restores it"},
      {"next-context",
       {query(), flag("active", "active")},
       kNone,
       "Move a context to Next (also from archived); --active moves it back"},

      // Notes and tasks.
      {"add-note",
       {query(), option("title", "title", "TITLE").required(),
        note_type_possible_values(option("note_type", "type", "TYPE", kNoteTypeHelp))
            .default_to("note"),
        option("description", "description", "DESCRIPTION")},
       kList | kScope,
       "Add a typed note to a context"},
      {"update-note",
       {positional("note", "NOTE", kNoteHelp).required(), context(),
        option("title", "title", "TITLE"), option("description", "description", "DESCRIPTION"),
        flag("clear_description", "clear-description"),
        note_type_possible_values(option("note_type", "type", "TYPE", kNoteTypeHelp))},
       kScope,
       "Change a note in place; omitted fields stay as they are"},
      {"upsert-note",
       {query(), option("title", "title", "TITLE").required(),
        option("description", "description", "DESCRIPTION"),
        note_type_possible_values(option("note_type", "type", "TYPE", kNoteTypeHelp))},
       kList | kScope,
       "Update the note with this exact title, or add it"},
      {"add-task",
       {query(), option("title", "title", "TITLE").required(),
        option("status", "status", "STATUS").values(kTaskStatuses).default_to("open"),
        option("description", "description", "DESCRIPTION")},
       kList | kScope,
       "Add a task to a context"},
      {"update-task",
       {positional("task", "TASK", kTaskHelp).required(), context(),
        option("title", "title", "TITLE"), option("description", "description", "DESCRIPTION"),
        flag("clear_description", "clear-description")},
       kList | kScope,
       "Change a task's title or description in place"},
      {"set-task-status",
       {positional("task", "TASK", kTaskHelp).required(),
        positional("status", "STATUS").required().values(kTaskStatuses), context()},
       kScope,
       "Change a task's status"},

      // Links and groups.
      {"link-doc",
       {positional("path", "PATH",
                   "The file: absolute, from the current folder, or inside the notebook folder")
            .required(),
        context()},
       kNone,
       "Link a file to a context (only for files outside its linked folders)"},
      {"link-folder",
       {positional("path", "PATH",
                   "The folder: absolute, from the current folder, or inside the notebook folder")
            .required(),
        context()},
       kNone,
       "Link a folder to a context; its files join as members"},
      {"create-group",
       {positional("name", "NAME").required(),
        option("description", "description", "DESCRIPTION", "What the group is, as a whole")},
       kNone,
       "Create a group of contexts"},
      {"update-group",
       {positional("group", "GROUP", kGroupHelp).required(), option("name", "name", "NAME"),
        option("description", "description", "DESCRIPTION")},
       kNone,
       "Rename a group or change its description"},
      {"delete-group",
       {positional("group", "GROUP", kGroupHelp).required()},
       kNone,
       "Delete a group (its contexts stay)"},
      {"add-to-group",
       {positional("group", "GROUP", kGroupHelp).required(), context(),
        flag("create", "create", "Make the group if there's none by that name")},
       kNone,
       "Add a context to a group"},
      {"remove-from-group",
       {positional("group", "GROUP", kGroupHelp).required(), context()},
       kNone,
       "Take a context out of a group"},
      {"delete-note",
       {positional("note", "NOTE", kNoteHelp).required(), context()},
       kScope,
       "Delete a note"},
      {"delete-task",
       {positional("task", "TASK", kTaskHelp).required(), context()},
       kScope,
       "Delete a task"},
      {"unlink-doc",
       {positional("path", "PATH", "The file's path, or its linked path exactly").required(),
        context()},
       kNone,
       "Remove a file linked on its own (not a folder's member)"},
      {"unlink-folder",
       {positional("path", "PATH").required(), context()},
       kNone,
       "Remove a linked folder; its members leave the context"},

      // Lists.
      {"create-note-list",
       {positional("title", "TITLE").required(),
        option("parent", "parent", "PARENT", "The list to nest under: exact title, path or id"),
        context()},
       kScope,
       "Create a note list; a path (parent/child) makes each missing level"},
      {"create-task-list",
       {positional("title", "TITLE").required(),
        option("parent", "parent", "PARENT", "The list to nest under: exact title, path or id"),
        context()},
       kScope,
       "Create a task list; a path (parent/child) makes each missing level"},
      {"delete-note-list",
       {positional("list", "LIST", kListHelp).required(), context()},
       kScope,
       "Delete a note list, its sublists and the notes in them"},
      {"delete-task-list",
       {positional("list", "LIST", kListHelp).required(), context()},
       kScope,
       "Delete a task list and its sublists with their tasks; a context list's completed tasks "
       "move to the top level"},

      // Moves.
      {"move-note",
       {positional("note", "NOTE", kNoteHelp).required(),
        option("to_list", "to-list", "LIST",
               "The list (at the destination): exact title, path or id"),
        flag("create_list", "create-list", "Make the list (and any missing level of a path)"),
        context()},
       kScope | kDestination,
       "Move a note into a list, or to the top level without --to-list. With --to-context or "
       "--to-scope notebook it moves there and keeps its id"},
      {"move-task",
       {positional("task", "TASK", kTaskHelp).required(),
        option("to_list", "to-list", "LIST",
               "The list (at the destination): exact title, path or id"),
        flag("create_list", "create-list", "Make the list (and any missing level of a path)"),
        context()},
       kScope | kDestination,
       "Move a task into a list, or to the top level without --to-list. With --to-context or "
       "--to-scope notebook it moves there and keeps its id"},
      {"move-note-list",
       {positional("list", "LIST", kListHelp).required(),
        option("to_list", "to-list", "LIST",
               "The list to nest it under (at the destination): exact title, path or id"),
        flag("create_list", "create-list", "Make that list (and any missing level of a path)"),
        context()},
       kScope | kDestination,
       "Move a note list with its sublists and notes: under another list with --to-list, to the "
       "top level without it, or to another context or the general notes with --to-context / "
       "--to-scope notebook"},
      {"move-task-list",
       {positional("list", "LIST", kListHelp).required(),
        option("to_list", "to-list", "LIST",
               "The list to nest it under (at the destination): exact title, path or id"),
        flag("create_list", "create-list", "Make that list (and any missing level of a path)"),
        context()},
       kScope | kDestination,
       "Move a task list with its sublists and tasks, as move-note-list does"},

      // Batch.
      {"batch",
       {query(), option("file", "file", "PATH", "Read the JSON from this file instead of stdin")},
       kScope,
       "Apply a JSON array of writes to one context in one transaction: all or nothing",
       {},
       kBatchLongAbout},
  };
}

}  // namespace

// Appends to top.subcommands and leaves the rest of `top` alone, so arguments set on it beforehand
// survive. It takes and returns the command by value; callers move theirs in and use the result.
CommandDef build_subcommands(CommandDef top) {
  // The loop keeps the temporary vector alive until it ends. The reference is deliberately not
  // const: through a const one, the std::move of row.args below would silently copy.
  for (SubcommandRow& row : subcommand_rows()) {
    // Declared inside the loop so that each row starts from an empty command and no arguments or
    // aliases carry over from the row before.
    CommandDef command;
    command.name = row.name;
    // Has to come before the group calls: assigned after them, it would replace whatever arguments
    // they had added.
    command.args = std::move(row.args);
    // Each call takes the command over and gives it back extended. For add-note, groups is 1 | 2 =
    // 3, so the list and scope arguments are added and 3 & 4 = 0 skips the destination. For
    // move-note it is 2 | 4 = 6: 6 & 1 = 0 skips the list, and scope and destination are added in
    // that order.
    if (row.groups & kList) command = augment_list_args(std::move(command));
    if (row.groups & kScope) command = augment_scope_arg(std::move(command));
    if (row.groups & kDestination) command = augment_destination_args(std::move(command));
    // Set after the shared groups, so the row's own texts stand whatever those calls do to the
    // command.
    command.about = row.about;
    // Empty for each row but batch, and passed on as it is.
    command.long_about = row.long_about;
    // The test keeps an empty string from being registered as an alias for the rows that have
    // none.
    if (!row.hidden_alias.empty()) command.hidden_aliases.push_back(row.hidden_alias);
    // Keeps the order of the table, from list-notebooks first to batch last. `command` is moved
    // from here and must not be read afterwards.
    top.subcommands.push_back(std::move(command));
  }
  return top;
}

// The entry point for whoever needs the full command tree. Each call builds a new, independent
// one, so the caller owns the result and may change it.
CommandDef build_cli_command() {
  CommandDef top;
  top.name = "tamsork";
  // Each of these options is marked global, since they apply whatever the subcommand; a new one
  // that should work everywhere needs .global() too. --notebook also answers to --project. --color
  // stays out of the help but still takes a value, which is not checked against a set of words.
  top.args = {
      option("db", "db", "PATH", "Path to tamsork.db (default: ~/.tamsork/tamsork.db)").global(),
      option("cwd", "cwd", "PATH",
             "The folder the agent is in; a linked repo holding it hints at the notebook")
          .global(),
      option("notebook", "notebook", "NAME",
             "The notebook, by exact name or id. Carry it on every command after connect")
          .alias("project")
          .global(),
      option("color", "color", "COLOR", "Accepted and ignored: the command prints no colour")
          .hidden()
          .global(),
  };
  // `top` is moved in and then assigned from the result, so the name and the options set above
  // come back with the subcommands added.
  top = build_subcommands(std::move(top));
  // This and the next setting go on the top command alone. Subcommands such as list-notebooks and
  // repos have no arguments of their own and must be able to run with nothing after their name.
  top.subcommand_required = true;
  top.help_when_empty = true;
  top.about = kAbout;
  top.long_about = kLongAbout;
  top.help_width = kHelpWidth;
  return top;
}

}  // namespace tamsork::cli
