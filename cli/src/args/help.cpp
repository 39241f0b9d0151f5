/*
 * Lays out help pages and usage errors as strings. Each visible argument or subcommand becomes an
 * `Entry` of label and description, a common column is worked out from the widest label, and
 * `append_section` writes the entries with their descriptions wrapped at that column. Both
 * renderers share `usage` for the usage line and take the width from the top level. A command is
 * recognized as the top level by its address, so the helpers must be given the same `top` object
 * and not a copy.
 */
#include "args/help.hpp"

#include <algorithm>
#include <vector>

namespace tamsork::cli {
namespace {

// Columns a text takes: one per code point (every help text is left-to-right, narrow script).
std::size_t columns(std::string_view text) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "é" is the two bytes C3
  // A9 and takes one column.
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

struct Entry {
  std::string label;  // with its leading indentation
  std::string description;
};

// An unknown name falls back to the top level, so the result is never null and the renderers
// dereference it unchecked.
const CommandDef* command_of(const CommandDef& top, std::string_view subcommand) {
  if (subcommand.empty()) return &top;
  const CommandDef* found = top.find_subcommand(subcommand);
  return found != nullptr ? found : &top;
}

std::string joined(std::span<const std::string_view> words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ", ";
    text += words[i];
  }
  return text;
}

std::string describe(const ArgDef& arg) {
  std::string text(arg.help);
  // The space goes in only after existing text, so an argument without help starts directly with
  // its bracket, as in "[default: context]".
  auto append = [&text](const std::string& part) {
    if (!text.empty()) text += ' ';
    text += part;
  };
  if (arg.default_value) append("[default: " + std::string(*arg.default_value) + "]");
  if (!arg.accepted.empty() && arg.accepted_shown) append("[values: " + joined(arg.accepted) + "]");
  return text;
}

std::string label(const ArgDef& arg) {
  if (arg.kind == ArgKind::positional) {
    std::string name(arg.value_name);
    return arg.is_required ? "  <" + name + ">" : "  [" + name + "]";
  }
  // Six spaces put `--name` right under the `--help` of "  -h, --help", whose "  -h, " is six
  // columns wide.
  return "      " + arg.display();
}

// Required options do not count, because `usage` spells them out one by one. For a subcommand the
// top level's global options count too, since they are accepted there.
bool has_visible_options(const CommandDef& top, const CommandDef& command) {
  auto visible_option = [](const ArgDef& arg) {
    return arg.kind != ArgKind::positional && !arg.is_hidden && !arg.is_required;
  };
  if (std::ranges::any_of(command.args, visible_option)) return true;
  return &command != &top && std::ranges::any_of(top.args, [&](const ArgDef& arg) {
    return arg.is_global && visible_option(arg);
  });
}

std::string usage(const CommandDef& top, const CommandDef& command) {
  std::string line(top.name);
  if (&command != &top) line += " " + std::string(command.name);
  if (has_visible_options(top, command)) line += " [OPTIONS]";
  for (const ArgDef& arg : command.args) {
    if (arg.kind != ArgKind::positional && arg.is_required) line += " " + arg.display();
  }
  for (const ArgDef& arg : command.args) {
    // `label` starts with two spaces of indentation; `substr(2)` drops them and keeps the `<NAME>`
    // or `[NAME]` form.
    if (arg.kind == ArgKind::positional) line += " " + label(arg).substr(2);
  }
  if (!command.subcommands.empty()) line += " <COMMAND>";
  return line;
}

// One section of entries whose descriptions start at `column`.
void append_section(std::string& out, std::string_view heading, const std::vector<Entry>& entries,
                    std::size_t column, std::size_t width) {
  out += "\n";
  out += heading;
  out += ":\n";
  for (const Entry& entry : entries) {
    out += entry.label;
    if (!entry.description.empty()) {
      // `column` must be at least as wide as the label, or this unsigned subtraction wraps round
      // to a huge count. `column_for` ensures it when it has seen these entries.
      out.append(column - columns(entry.label), ' ');
      out += wrap_text(entry.description, width, column);
    }
    out += "\n";
  }
}

std::size_t column_for(const std::vector<Entry>& entries) {
  std::size_t widest = 0;
  for (const Entry& entry : entries) widest = std::max(widest, columns(entry.label));
  // Two spaces separate the widest label from its description: labels of 9 and 14 columns give
  // column 16.
  return widest + 2;
}

}  // namespace

std::string wrap_text(std::string_view text, std::size_t width, std::size_t indent) {
  // A width no larger than the indent leaves room for one column instead of wrapping below zero.
  // The first line is not padded, as the caller has already brought the output to `indent`. With
  // width 10 and indent 2 the room is 8: "one two" takes 7 and stays together, while "three" would
  // make 13 and starts a new line.
  const std::size_t room = width > indent ? width - indent : 1;
  std::string out;
  std::size_t line_columns = 0;
  // A word may take no columns (stray continuation bytes), so the count cannot tell whether
  // the line has a word yet.
  bool line_started = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    start = end + 1;
    // Neighbouring spaces yield empty words; skipping them shrinks any run of spaces to a single
    // one.
    if (word.empty()) continue;
    const std::size_t word_columns = columns(word);
    if (!line_started) {
      out += word;
      line_columns = word_columns;
      line_started = true;
    } else if (line_columns + 1 + word_columns <= room) {
      out += ' ';
      out += word;
      line_columns += 1 + word_columns;
    } else {
      out += '\n';
      out.append(indent, ' ');
      out += word;
      line_columns = word_columns;
    }
  }
  return out;
}

std::string render_help(const CommandDef& top, const HelpRequest& request) {
  const CommandDef& command = *command_of(top, request.subcommand);
  const std::size_t width = top.help_width;
  const bool longer_help_exists = !command.long_about.empty();
  std::string_view head =
      request.long_help && longer_help_exists ? command.long_about : command.about;

  std::string out;
  // The head may hold paragraphs separated by an empty line; each is wrapped on its own, except
  // one that starts with a space: an example, whose lines are kept as written.
  std::size_t start = 0;
  // With `<=` an empty head still makes one pass. The last paragraph sets `end` to the size, so
  // `start` lands two past it and the loop stops.
  while (start <= head.size()) {
    std::size_t end = head.find("\n\n", start);
    if (end == std::string_view::npos) end = head.size();
    if (start > 0) out += "\n\n";
    const std::string_view paragraph = head.substr(start, end - start);
    out += paragraph.starts_with(' ') ? std::string(paragraph) : wrap_text(paragraph, width);
    start = end + 2;
  }
  out += "\n\nUsage: " + usage(top, command) + "\n";

  if (!command.subcommands.empty()) {
    std::vector<Entry> entries;
    for (const CommandDef& sub : command.subcommands) {
      entries.push_back({"  " + std::string(sub.name), std::string(sub.about)});
    }
    // The subcommands get a column of their own, unlike arguments and options, which share one.
    append_section(out, "Commands", entries, column_for(entries), width);
  }

  std::vector<Entry> arguments;
  std::vector<Entry> options;
  for (const ArgDef& arg : command.args) {
    if (arg.is_hidden) continue;
    (arg.kind == ArgKind::positional ? arguments : options).push_back({label(arg), describe(arg)});
  }
  if (&command != &top) {
    for (const ArgDef& arg : top.args) {
      if (arg.is_global && !arg.is_hidden) options.push_back({label(arg), describe(arg)});
    }
  }
  // Added after the defined options, so it comes last and the Options section is never empty. The
  // short page mentions `--help` only where a long text exists to be shown.
  options.push_back({"  -h, --help", longer_help_exists && !request.long_help
                                         ? "Print help; --help shows more"
                                         : "Print help"});

  std::vector<Entry> all = arguments;
  all.insert(all.end(), options.begin(), options.end());
  // Measured over both lists so that the descriptions of Arguments and Options line up with each
  // other.
  const std::size_t column = column_for(all);
  if (!arguments.empty()) append_section(out, "Arguments", arguments, column, width);
  append_section(out, "Options", options, column, width);
  return out;
}

std::string render_usage_error(const CommandDef& top, const UsageError& error) {
  const CommandDef& command = *command_of(top, error.subcommand);
  std::string path(top.name);
  if (&command != &top) path += " " + std::string(command.name);

  std::string out = std::string(top.name) + ": " + error.message + "\n\n";
  out += "Usage: " + usage(top, command) + "\n\n";
  if (error.kind == UsageError::Kind::missing_subcommand) {
    std::string names;
    for (const CommandDef& sub : command.subcommands) {
      if (!names.empty()) names += ", ";
      names += sub.name;
    }
    static constexpr std::string_view kHeading = "Subcommands: ";
    // The heading's 13 columns serve as the indent, so names on further lines start under the
    // first name.
    out += std::string(kHeading) + wrap_text(names, top.help_width, kHeading.size()) + "\n\n";
  }
  out += "Try '" + path + " --help' for more information.\n";
  return out;
}

}  // namespace tamsork::cli
