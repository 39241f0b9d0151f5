// Command lines in, typed commands or refusals out: the parser against the tool's definitions,
// then the decoding.

#include "args/decode.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "args/cli_command.hpp"
#include "args/command.hpp"
#include "args/parser.hpp"

namespace tamsork::cli {
namespace {

using Kind = UsageError::Kind;
using Leaves = std::map<std::string, std::optional<std::string>>;

// Every leaf field of a command by id: texts as they are, flags "true"/"false", an absent
// optional as nothing. The group records are opened up under their members' ids.
void add_leaf(Leaves& leaves, std::string_view id, const std::optional<std::string>& value) {
  // An absent optional still makes an entry, with nothing in it, so a field that is empty stays
  // distinct from a field that does not exist. The whole-map comparison in
  // EveryDefinitionDecodesIntoItsVariant depends on this.
  leaves[std::string(id)] = value;
}
void add_leaf(Leaves& leaves, std::string_view id, const std::string& value) {
  leaves[std::string(id)] = value;
}
void add_leaf(Leaves& leaves, std::string_view id, bool value) {
  // Flags become words so that every kind of leaf fits one map type. A string literal passed as
  // the value would also land here, because pointer to bool is a built-in conversion and beats the
  // one to std::string; pass real strings to reach the text overloads.
  leaves[std::string(id)] = value ? "true" : "false";
}
void add_leaf(Leaves& leaves, std::string_view, const ListArgs& group) {
  // The id of the group itself is dropped, since on the command line only its members exist. Their
  // ids have to be spelled as in the argument definitions, or the comparison of ids per subcommand
  // fails.
  add_leaf(leaves, "list", group.list);
  add_leaf(leaves, "create_list", group.create_list);
}
void add_leaf(Leaves& leaves, std::string_view, const ScopeArg& group) {
  add_leaf(leaves, "scope", group.scope);
}
void add_leaf(Leaves& leaves, std::string_view, const DestinationArgs& group) {
  add_leaf(leaves, "to_context", group.to_context);
  add_leaf(leaves, "to_scope", group.to_scope);
}

Leaves leaves_of(const CliCommand& command) {
  Leaves leaves;
  // The alternative is taken by value, so the caller's const command stays as it is whatever is
  // done with the fields of the copy.
  std::visit(
      [&](auto copy) {
        // The comma fold calls add_leaf once per field, and overload resolution on the type of
        // each.value picks text, optional, flag or group. A field of a new group type needs its
        // own overload above, or this line does not compile.
        std::apply([&](auto... each) { (add_leaf(leaves, each.id, each.value), ...); },
                   copy.fields());
      },
      command);
  return leaves;
}

// Renders a command line for failure messages: the name, then the leaves sorted by id because the
// map is ordered, then the globals. Absent optionals are skipped while flags that are off show as
// "=false", so two commands that differ in one field differ visibly in the message.
std::string describe(const Cli& cli) {
  std::string text(command_name(cli.command));
  for (const auto& [id, value] : leaves_of(cli.command)) {
    if (value) text += " " + id + "=" + *value;
  }
  // The prefix keeps a global option apart from a subcommand field with a similar id: a notebook
  // of NB adds " global.notebook=NB", and an absent global adds nothing.
  auto global = [&](const char* id, const std::optional<std::string>& value) {
    if (value) text += std::string(" global.") + id + "=" + *value;
  };
  global("db", cli.global.db);
  global("cwd", cli.global.cwd);
  global("notebook", cli.global.notebook);
  global("color", cli.global.color);
  return text;
}

// The kind is printed as its number in the enum, so a mismatch in kind alone still shows when both
// messages read the same.
std::string describe(const UsageError& error) {
  return "error(" + std::to_string(static_cast<int>(error.kind)) + ", '" + error.subcommand +
         "'): " + error.message;
}

// What the entry would make of `args`: the typed command line, a help request or a refusal.
std::variant<Cli, HelpRequest, UsageError> decode(const std::vector<std::string>& args) {
  // The program name takes the first place as in argv, so a case lists just what a user types
  // after it. With no arguments the parser still gets one word.
  std::vector<std::string> words{"tamsork"};
  words.insert(words.end(), args.begin(), args.end());
  CommandDef top = build_cli_command();
  ParseResult parsed = parse_command_line(top, words);
  // Help and refusals leave before std::get below, which would throw on either of them. The
  // parser's answer is therefore final, and decoding starts only from a successful parse.
  if (auto* help = std::get_if<HelpRequest>(&parsed)) return *help;
  if (auto* error = std::get_if<UsageError>(&parsed)) return *error;
  auto& matches = std::get<ArgMatches>(parsed);
  // The globals are read from the top-level matches, where they end up whether they were typed
  // before or after the subcommand name. This step yields a plain Global and has no refusal to
  // check, unlike the subcommand decoding after it.
  Global global = global_from_matches(matches);
  Decoded<CliCommand> command = cli_from_arg_matches(matches);
  // A refusal here means that the definitions and the typed fields disagree, as the parser has
  // already accepted the words. It is returned in the same form as a parser refusal, so a test
  // that expects a command fails with its message.
  if (auto* error = std::get_if<UsageError>(&command)) return *error;
  return Cli{std::move(global), std::move(std::get<CliCommand>(command))};
}

// Lets each test print whatever decode gave, above all when it is the wrong alternative. The last
// std::get relies on the two checks before it having ruled out the others.
std::string describe(const std::variant<Cli, HelpRequest, UsageError>& result) {
  if (auto* cli = std::get_if<Cli>(&result)) return describe(*cli);
  if (auto* error = std::get_if<UsageError>(&result)) return describe(*error);
  const auto& help = std::get<HelpRequest>(result);
  // The bool is promoted to int by std::to_string, so long help reads "long=1" and short help
  // "long=0".
  return "help('" + help.subcommand + "', long=" + std::to_string(help.long_help) + ")";
}

// The brackets keep word boundaries and empty words visible: add-note, --title and an empty text
// give "tamsork [add-note] [--title] []".
std::string joined(const std::vector<std::string>& args) {
  std::string line = "tamsork";
  for (const auto& arg : args) line += " [" + arg + "]";
  return line;
}

// The scope expected wherever a subcommand has --scope and the case does not pass it: the parser
// fills in the default, so the decoded field holds text and is not empty.
const ScopeArg kContextScope{"context"};

// Whole commands are compared, so a field not named in an expected value must come out at its
// member default, and a value that strays into another field fails the case. Defaults differ by
// subcommand: add-note without --type expects "note", while upsert-note expects no type at all.
TEST(DecodeTest, CommandLinesBecomeTypedCommands) {
  struct Case {
    std::vector<std::string> args;
    // The first inner braces are the global options, empty when none is given, and the second part
    // is the subcommand's own struct.
    Cli expected;
  };
  // Accepting a line here does not mean that the write will go through. The update-note case with
  // both --description and --clear-description decodes with both fields set, and the choice
  // between them is left to description_change. The case with --title followed by --help shows
  // that an option takes the next word as its value even when it looks like a flag.
  const Case cases[] = {
      {{"add-note", "Ctx", "--title", "T"},
       {{},
        AddNote{.query = "Ctx", .title = "T", .note_type = "note", .scope_arg = kContextScope}}},
      {{"add-note", "--title", "T", "--type", "memory", "--list", "a/b", "--create-list"},
       {{},
        AddNote{.title = "T",
                .note_type = "memory",
                .list_args = {"a/b", true},
                .scope_arg = kContextScope}}},
      {{"tasks"}, {{}, Tasks{.scope = "context"}}},
      {{"notes", "Ctx", "--scope", "general", "--type", "anything at all"},
       {{}, Notes{.query = "Ctx", .note_type = "anything at all", .scope = "general"}}},
      {{"move-task-list", "Old", "--to-scope", "project"},
       {{},
        MoveTaskList{
            .list = "Old", .scope_arg = kContextScope, .destination = {std::nullopt, "project"}}}},
      {{"move-note", "N", "--create-list", "--scope", "notebook", "--to-context", "Other"},
       {{},
        MoveNote{.note = "N",
                 .create_list = true,
                 .scope_arg = {"notebook"},
                 .destination = {"Other", std::nullopt}}}},
      {{"update-task", "T", "--clear-description"},
       {{}, UpdateTask{.task = "T", .clear_description = true, .scope_arg = kContextScope}}},
      {{"update-note", "N", "--description", "d", "--clear-description"},
       {{},
        UpdateNote{.note = "N",
                   .description = "d",
                   .clear_description = true,
                   .scope_arg = kContextScope}}},
      {{"upsert-note", "--title", "T"}, {{}, UpsertNote{.title = "T", .scope_arg = kContextScope}}},
      {{"add-task", "--title", "T"},
       {{}, AddTask{.title = "T", .status = "open", .scope_arg = kContextScope}}},
      {{"set-task-status", "T", "in_progress", "--context", "C"},
       {{},
        SetTaskStatus{
            .task = "T", .status = "in_progress", .context = "C", .scope_arg = kContextScope}}},
      // Hidden aliases of subcommands and of options.
      {{"list-projects"}, {{}, ListNotebooks{}}},
      {{"documents", "Ctx"}, {{}, Docs{"Ctx"}}},
      {{"project-notes", "--type", "memory"}, {{}, GeneralNotes{"memory"}}},
      {{"project-tasks", "--status", "completed"}, {{}, GeneralTasks{.status = "completed"}}},
      {{"connect", "Ctx", "--with-project"}, {{}, Connect{.query = "Ctx", .with_project = true}}},
      {{"show", "--with-general"}, {{}, Show{.with_project = true}}},
      {{"list-notebooks", "--project", "NB"}, {{.notebook = "NB"}, ListNotebooks{}}},
      // The global options, before the subcommand or among its arguments.
      {{"--notebook", "NB", "add-note", "--title", "T"},
       {{.notebook = "NB"},
        AddNote{.title = "T", .note_type = "note", .scope_arg = kContextScope}}},
      {{"add-note", "--title", "T", "--notebook", "NB"},
       {{.notebook = "NB"},
        AddNote{.title = "T", .note_type = "note", .scope_arg = kContextScope}}},
      {{"--db", "/tmp/x.db", "--cwd", "/work", "repos", "--color", "never"},
       {{.db = "/tmp/x.db", .cwd = "/work", .color = "never"}, Repos{}}},
      // The parser leaves combinations to the operations.
      {{"connect", "Ctx", "--group", "G"}, {{}, Connect{.query = "Ctx", .group = "G"}}},
      {{"create-context", "New", "--folder", "f", "--root", "--no-folder"},
       {{}, CreateContext{.name = "New", .folder = "f", .root = true, .no_folder = true}}},
      {{"update-context"}, {{}, UpdateContext{}}},
      {{"complete-context", "C", "--retro", "r", "--reopen"},
       {{}, CompleteContext{.query = "C", .retro = "r", .reopen = true}}},
      {{"add-to-group", "G", "--context", "C", "--create"},
       {{}, AddToGroup{.group = "G", .context = "C", .create = true}}},
      {{"create-note-list", "T", "--parent", "P", "--scope", "notebook"},
       {{}, CreateNoteList{.title = "T", .parent = "P", .scope_arg = {"notebook"}}}},
      {{"batch"}, {{}, Batch{.scope_arg = kContextScope}}},
      {{"batch", "Ctx", "--file", "~/ops.json", "--scope", "notebook"},
       {{}, Batch{.query = "Ctx", .file = "~/ops.json", .scope_arg = {"notebook"}}}},
      // Text arrives unchanged: empty, with an equals sign, leading dashes.
      {{"add-note", "--title", ""},
       {{}, AddNote{.title = "", .note_type = "note", .scope_arg = kContextScope}}},
      {{"add-note", "--title=a = b", "  Ctx  "},
       {{},
        AddNote{.query = "  Ctx  ",
                .title = "a = b",
                .note_type = "note",
                .scope_arg = kContextScope}}},
      {{"add-note", "--title", "--help"},
       {{}, AddNote{.title = "--help", .note_type = "note", .scope_arg = kContextScope}}},
      {{"delete-note", "--", "-odd"}, {{}, DeleteNote{.note = "-odd", .scope_arg = kContextScope}}},
  };
  for (const Case& c : cases) {
    auto result = decode(c.args);
    auto* cli = std::get_if<Cli>(&result);
    // ASSERT is needed because the pointer is dereferenced next. It leaves the whole test at the
    // first case of the wrong kind, while the EXPECT after it lets the remaining cases run.
    ASSERT_NE(cli, nullptr) << joined(c.args) << " gave " << describe(result);
    EXPECT_EQ(*cli, c.expected) << joined(c.args) << "\n  got:  " << describe(*cli)
                                << "\n  want: " << describe(c.expected);
  }
}

// Fixes the exact wording as well as the kind of each refusal, so a change to a message or to a
// value name such as <PATH> has to be made here too.
TEST(DecodeTest, ParserRefusals) {
  struct Case {
    std::vector<std::string> args;
    // Given as kind, message and subcommand. The subcommand is empty when the refusal comes before
    // one is recognised, as for --version in front of list-notebooks.
    UsageError expected;
  };
  // Messages use an argument's main name, not the alias typed: --notebook followed by --project
  // reports --notebook, and --with-project repeats --with-general although the field is called
  // with_project. An unknown option is quoted with its value, as '--name=N', while a flag given a
  // value is named without it. The invalid UTF-8 case has no subcommand even though add-note comes
  // first, so the encoding is checked before any subcommand is taken up.
  const Case cases[] = {
      // Version and help are not subcommands or flags of the parser.
      {{"--version", "list-notebooks"},
       {Kind::unknown_argument, "unexpected argument '--version'", ""}},
      {{"-V"}, {Kind::unknown_argument, "unexpected argument '-V'", ""}},
      {{"help"}, {Kind::invalid_subcommand, "the subcommand 'help' wasn't recognized", ""}},
      {{"--db", "x.db"},
       {Kind::missing_subcommand, "a subcommand is required but one was not provided", ""}},
      {{"--db"},
       {Kind::missing_value, "a value is required for '--db <PATH>' but none was supplied", ""}},
      // Arguments a subcommand does not have.
      {{"list-notebooks", "extra"},
       {Kind::unknown_argument, "unexpected argument 'extra'", "list-notebooks"}},
      {{"show", "Ctx", "--full"}, {Kind::unknown_argument, "unexpected argument '--full'", "show"}},
      {{"general-notes", "--scope", "notebook"},
       {Kind::unknown_argument, "unexpected argument '--scope'", "general-notes"}},
      {{"create-group", "G", "--name=N"},
       {Kind::unknown_argument, "unexpected argument '--name=N'", "create-group"}},
      {{"delete-group", "G", "--context", "C"},
       {Kind::unknown_argument, "unexpected argument '--context'", "delete-group"}},
      {{"delete-task-list", "L", "--parent", "P"},
       {Kind::unknown_argument, "unexpected argument '--parent'", "delete-task-list"}},
      {{"set-task-status", "T", "open", "more"},
       {Kind::unknown_argument, "unexpected argument 'more'", "set-task-status"}},
      {{"add-note", "-t", "T"}, {Kind::unknown_argument, "unexpected argument '-t'", "add-note"}},
      // Required arguments.
      {{"group"},
       {Kind::missing_required_argument,
        "the following required argument was not provided: <GROUP>", "group"}},
      {{"link-doc"},
       {Kind::missing_required_argument, "the following required argument was not provided: <PATH>",
        "link-doc"}},
      {{"add-note", "Ctx", "--type", "idea"},
       {Kind::missing_required_argument,
        "the following required argument was not provided: --title <TITLE>", "add-note"}},
      {{"set-task-status"},
       {Kind::missing_required_argument,
        "the following required arguments were not provided: <TASK>, <STATUS>", "set-task-status"}},
      {{"batch", "--file"},
       {Kind::missing_value, "a value is required for '--file <PATH>' but none was supplied",
        "batch"}},
      // Value sets: exact, case-sensitive, listed unless hidden.
      {{"tasks", "--status", "Open"},
       {Kind::invalid_value,
        "invalid value 'Open' for '--status <STATUS>' [values: open, urgent, in_progress, "
        "completed]",
        "tasks"}},
      {{"list-contexts", "--status", "urgent"},
       {Kind::invalid_value,
        "invalid value 'urgent' for '--status <STATUS>' [values: active, next, archived, "
        "completed]",
        "list-contexts"}},
      {{"notes", "--scope", "Notebook"},
       {Kind::invalid_value, "invalid value 'Notebook' for '--scope <SCOPE>'", "notes"}},
      {{"move-note", "N", "--to-scope", "context"},
       {Kind::invalid_value, "invalid value 'context' for '--to-scope <SCOPE>'", "move-note"}},
      {{"add-note", "--title", "T", "--type", "objective"},
       {Kind::invalid_value, "invalid value 'objective' for '--type <TYPE>'", "add-note"}},
      {{"update-note", "N", "--type", "Idea"},
       {Kind::invalid_value, "invalid value 'Idea' for '--type <TYPE>'", "update-note"}},
      {{"create-context", "X", "--kind", "build-it"},
       {Kind::invalid_value,
        "invalid value 'build-it' for '--kind <KIND>' [values: build, investigate, series, "
        "custom]",
        "create-context"}},
      {{"update-context", "--kind", "Build"},
       {Kind::invalid_value,
        "invalid value 'Build' for '--kind <KIND>' [values: build, investigate, series, custom]",
        "update-context"}},
      {{"set-task-status", "T", "done"},
       {Kind::invalid_value,
        "invalid value 'done' for '<STATUS>' [values: open, urgent, in_progress, completed]",
        "set-task-status"}},
      // Flags take no value.
      {{"add-to-group", "G", "--create=yes"},
       {Kind::unexpected_value, "unexpected value 'yes' for '--create', which takes none",
        "add-to-group"}},
      {{"move-note", "N", "--create-list="},
       {Kind::unexpected_value, "unexpected value '' for '--create-list', which takes none",
        "move-note"}},
      // The destinations exclude each other, named in the order given.
      {{"move-note", "N", "--to-context", "C", "--to-scope", "notebook"},
       {Kind::conflicting_arguments,
        "the argument '--to-context <NAME>' cannot be used with '--to-scope <SCOPE>'",
        "move-note"}},
      {{"move-task", "T", "--to-scope", "general", "--to-context", "C"},
       {Kind::conflicting_arguments,
        "the argument '--to-scope <SCOPE>' cannot be used with '--to-context <NAME>'",
        "move-task"}},
      // Each argument once, aliases included.
      {{"add-note", "--title", "a", "--title", "b"},
       {Kind::repeated_argument, "the argument '--title <TITLE>' cannot be used more than once",
        "add-note"}},
      {{"--notebook", "a", "list-notebooks", "--project", "b"},
       {Kind::repeated_argument, "the argument '--notebook <NAME>' cannot be used more than once",
        "list-notebooks"}},
      {{"connect", "--with-general", "--with-project"},
       {Kind::repeated_argument, "the argument '--with-general' cannot be used more than once",
        "connect"}},
      {{"add-note", "--title", "\xff\xfe"},
       {Kind::invalid_utf8, "invalid UTF-8 in argument '\xEF\xBF\xBD\xEF\xBF\xBD'", ""}},
  };
  for (const Case& c : cases) {
    auto result = decode(c.args);
    auto* error = std::get_if<UsageError>(&result);
    // A line that decodes or asks for help fails here, with the description of what it became.
    ASSERT_NE(error, nullptr) << joined(c.args) << " gave " << describe(result);
    EXPECT_EQ(*error, c.expected) << joined(c.args) << "\n  got:  " << describe(*error)
                                  << "\n  want: " << describe(c.expected);
  }
}

// The parser goes from left to right and stops at the first help flag, so a later unknown option
// or a missing required argument is not reported. Help before the subcommand is about the tool as
// a whole: "--help add-note" expects an empty subcommand, "add-note --help" expects add-note.
TEST(DecodeTest, HelpRequestsWinOverWhatFollows) {
  struct Case {
    std::vector<std::string> args;
    std::string subcommand;
    // -h asks for the short help and --help for the long one, at the top level and after a
    // subcommand alike.
    bool long_help;
    // Set only for the empty command line, which shows help without having asked for it; an
    // explicit -h or --help leaves it false.
    bool as_error;
  };
  const Case cases[] = {
      {{}, "", false, true},
      {{"-h"}, "", false, false},
      {{"--help"}, "", true, false},
      {{"--help", "add-note"}, "", true, false},
      {{"add-note", "--help"}, "add-note", true, false},  // its required --title is missing
      {{"--db", "x", "batch", "-h", "--bogus"}, "batch", false, false},
      {{"list-projects", "-h"}, "list-notebooks", false, false},
  };
  for (const Case& c : cases) {
    auto result = decode(c.args);
    auto* help = std::get_if<HelpRequest>(&result);
    ASSERT_NE(help, nullptr) << joined(c.args) << " gave " << describe(result);
    // The alias case expects the main name, list-notebooks for list-projects. The three fields are
    // checked one by one so that a failure shows which of them is wrong.
    EXPECT_EQ(help->subcommand, c.subcommand) << joined(c.args);
    EXPECT_EQ(help->long_help, c.long_help) << joined(c.args);
    EXPECT_EQ(help->as_error, c.as_error) << joined(c.args);
  }
  // An error met before the help flag ends the run first.
  EXPECT_TRUE(std::holds_alternative<UsageError>(decode({"add-note", "--bogus", "--help"})));
}

// Every definition and its variant agree: the subcommands come in the variant's order, and
// each argument's value lands in the field with its id.
TEST(DecodeTest, EveryDefinitionDecodesIntoItsVariant) {
  const CommandDef top = build_cli_command();
  // The loop uses a definition's place as the variant index, so the counts have to agree first. A
  // subcommand added to just one side stops the test here.
  ASSERT_EQ(top.subcommands.size(), std::variant_size_v<CliCommand>);
  for (std::size_t place = 0; place < top.subcommands.size(); ++place) {
    const CommandDef& command = top.subcommands[place];
    SCOPED_TRACE(std::string(command.name));
    std::vector<std::string> args{std::string(command.name)};
    Leaves given;  // every argument's id, with nothing for one left out
    // Builds one command line that uses as many of the subcommand's arguments as can stand
    // together, in definition order, and records in given what each field should then hold.
    for (const ArgDef& arg : command.args) {
      // Only arguments handled earlier are in given, so the later one of a conflicting pair has to
      // name the earlier for this to find it. If --to-context is already on the line, --to-scope
      // is left out, as the parser refuses the two together.
      auto partner = given.find(std::string(arg.conflicts_with));
      if (partner != given.end() && partner->second) {
        // The id is recorded with nothing in it instead of being skipped, because leaves_of also
        // lists the absent optional and the two maps must have the same keys.
        given[std::string(arg.id)] = std::nullopt;
        continue;
      }
      // The text is made from the id, "v-title" for title, so that a value decoded into the wrong
      // field cannot pass unnoticed.
      std::string value = "v-" + std::string(arg.id);
      // An argument with a fixed value set would refuse the made-up text, so the last accepted
      // word that is not the default replaces it. With open, urgent, in_progress, completed and a
      // default of open, the value ends as completed. The default is avoided because it would also
      // appear if the given value were lost.
      for (std::string_view word : arg.accepted) {
        if (word != arg.default_value) value = std::string(word);
      }
      switch (arg.kind) {
        case ArgKind::positional:
          args.push_back(value);
          break;
        case ArgKind::option:
          // Options and flags are written by their long name, so a definition with only a short
          // name could not be tested by this loop.
          args.push_back("--" + std::string(arg.long_name));
          args.push_back(value);
          break;
        case ArgKind::flag:
          args.push_back("--" + std::string(arg.long_name));
          // No value goes on the command line, since a flag refuses one. The recorded word must
          // match what add_leaf writes for a flag that is on.
          value = "true";
          break;
      }
      given[std::string(arg.id)] = value;
    }
    // Only the subcommand's own arguments are on this line. Global options are stored outside the
    // command, so leaves_of would not show them.
    auto result = decode(args);
    auto* cli = std::get_if<Cli>(&result);
    ASSERT_NE(cli, nullptr) << joined(args) << " gave " << describe(result);
    // The index proves that the name led to the alternative at the same place in the variant; the
    // name check after it covers the opposite way, from the alternative back to its name.
    EXPECT_EQ(cli->command.index(), place);
    EXPECT_EQ(command_name(cli->command), command.name);
    // The same ids on both sides: no argument without a field, no field without an argument.
    EXPECT_EQ(leaves_of(cli->command), given) << joined(args);
  }
}

// Decoding failures happen only when a definition and the fields disagree; they are made here
// by hand.
TEST(DecodeTest, DecodingFailuresNameWhatIsMissing) {
  struct Case {
    const char* what;
    // When empty, the top-level matches get no subcommand at all, which is the state the first
    // case needs.
    std::optional<std::string> subcommand;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::pair<std::string, bool>> flags;
    UsageError expected;
  };
  // Decoding names the bare field id, "title", where the parser would write "--title <TITLE>", and
  // it leaves the subcommand empty. Only the first gap is reported: the add-note case lacks title,
  // create_list and scope, and title is named. Optional fields are not gaps, so connect without a
  // query gets as far as its flags.
  const Case cases[] = {
      {"no subcommand",
       std::nullopt,
       {},
       {},
       {Kind::missing_subcommand, "a subcommand is required but one was not provided", ""}},
      {"unknown name",
       "frobnicate",
       {},
       {},
       {Kind::invalid_subcommand, "the subcommand 'frobnicate' wasn't recognized", ""}},
      {"an alias is not a name here",
       "list-projects",
       {},
       {},
       {Kind::invalid_subcommand, "the subcommand 'list-projects' wasn't recognized", ""}},
      {"first missing text",
       "add-note",
       {{"note_type", "note"}},
       {},
       {Kind::missing_required_argument, "the following required argument was not provided: title",
        ""}},
      {"missing flag",
       "connect",
       {},
       {{"full", true}},
       {Kind::missing_required_argument,
        "the following required argument was not provided: with_project", ""}},
      {"group flag",
       "add-note",
       {{"title", "T"}, {"note_type", "note"}, {"scope", "context"}},
       {},
       {Kind::missing_required_argument,
        "the following required argument was not provided: create_list", ""}},
      {"group scope",
       "delete-note",
       {{"note", "N"}},
       {},
       {Kind::missing_required_argument, "the following required argument was not provided: scope",
        ""}},
  };
  for (const Case& c : cases) {
    // The matches are filled directly and the parser is not involved, so neither its defaults nor
    // its required-argument checks can close the gap a case leaves.
    ArgMatches top;
    if (c.subcommand) {
      ArgMatches sub;
      for (const auto& [id, value] : c.values) sub.set_value(id, value);
      // A flag never set differs from one set to false: decoding refuses the former, as the
      // connect case shows for with_project. Whatever fills the matches therefore has to store
      // false for flags that were not given.
      for (const auto& [id, on] : c.flags) sub.set_flag(id, on);
      // The subcommand's matches are moved into the top level, so they have to be complete by now.
      top.set_subcommand(*c.subcommand, std::move(sub));
    }
    Decoded<CliCommand> result = cli_from_arg_matches(top);
    auto* error = std::get_if<UsageError>(&result);
    ASSERT_NE(error, nullptr) << c.what;
    EXPECT_EQ(*error, c.expected) << c.what << ": " << describe(*error);
  }
}

// The three group decoders share one set of matches, and each takes out only its own ids. That is
// why values of the other groups may be present without being refused.
TEST(DecodeTest, GroupsTakeTheirValuesOut) {
  ArgMatches matches;
  matches.set_value("list", "L");
  matches.set_flag("create_list", true);
  matches.set_value("scope", "general");
  matches.set_value("to_scope", "project");

  auto list = list_args_from_matches(matches);
  // The alternative is asserted first because std::get on a refusal would throw instead of giving
  // a readable failure.
  ASSERT_TRUE(std::holds_alternative<ListArgs>(list));
  // The extra parentheses are required: the macro would otherwise split its arguments at the comma
  // inside the braces.
  EXPECT_EQ(std::get<ListArgs>(list), (ListArgs{"L", true}));
  auto scope = scope_arg_from_matches(matches);
  ASSERT_TRUE(std::holds_alternative<ScopeArg>(scope));
  EXPECT_EQ(std::get<ScopeArg>(scope).scope, "general");
  auto destination = destination_args_from_matches(matches);
  ASSERT_TRUE(std::holds_alternative<DestinationArgs>(destination));
  // to_context was never set and comes out as nothing instead of a refusal, since both
  // destinations are optional.
  EXPECT_EQ(std::get<DestinationArgs>(destination), (DestinationArgs{std::nullopt, "project"}));

  // Moved out: a second decoding finds nothing.
  EXPECT_TRUE(std::holds_alternative<UsageError>(list_args_from_matches(matches)));
  // These repeats are refused because scope and the create_list flag are required once a group is
  // decoded. The destination group is not tried again, as with both members optional it would
  // simply come out empty.
  EXPECT_TRUE(std::holds_alternative<UsageError>(scope_arg_from_matches(matches)));
}

}  // namespace
}  // namespace tamsork::cli
