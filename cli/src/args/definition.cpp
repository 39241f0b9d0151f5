/*
 * Builds argument definitions and looks them up by name or id. A factory function fills an
 * `ArgDef` with its kind and texts; the modifiers then change that temporary and move it on, so
 * calls chain as in `option(...).values(...).default_to(...)`. The lookups hand out pointers into
 * a `CommandDef`'s own vectors, which stay valid only while those vectors are neither changed nor
 * destroyed.
 */
#include "args/definition.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace tamsork::cli {

ArgDef ArgDef::required() && {
  is_required = true;
  return std::move(*this);
}

ArgDef ArgDef::default_to(std::string_view value) && {
  default_value = value;
  return std::move(*this);
}

ArgDef ArgDef::values(std::span<const std::string_view> words) && {
  // Keeps a view, not a copy: the array of words must outlive the definition and its copies.
  accepted = words;
  return std::move(*this);
}

ArgDef ArgDef::values_not_shown() && {
  accepted_shown = false;
  return std::move(*this);
}

ArgDef ArgDef::alias(std::string_view hidden_long_name) && {
  hidden_aliases.push_back(hidden_long_name);
  return std::move(*this);
}

ArgDef ArgDef::hidden() && {
  is_hidden = true;
  return std::move(*this);
}

ArgDef ArgDef::global() && {
  is_global = true;
  return std::move(*this);
}

ArgDef ArgDef::conflicts(std::string_view other_id) && {
  conflicts_with = other_id;
  return std::move(*this);
}

std::string ArgDef::display() const {
  switch (kind) {
    case ArgKind::positional:
      return "<" + std::string(value_name) + ">";
    case ArgKind::option:
      return "--" + std::string(long_name) + " <" + std::string(value_name) + ">";
    case ArgKind::flag:
      return "--" + std::string(long_name);
  }
  // The switch names every `ArgKind`, so control gets here only with a value outside the enum.
  return {};
}

ArgDef positional(std::string_view id, std::string_view value_name, std::string_view help) {
  ArgDef arg;
  arg.id = id;
  arg.kind = ArgKind::positional;
  arg.value_name = value_name;
  arg.help = help;
  return arg;
}

ArgDef option(std::string_view id, std::string_view long_name, std::string_view value_name,
              std::string_view help) {
  ArgDef arg;
  arg.id = id;
  arg.kind = ArgKind::option;
  arg.long_name = long_name;
  arg.value_name = value_name;
  arg.help = help;
  return arg;
}

ArgDef flag(std::string_view id, std::string_view long_name, std::string_view help) {
  ArgDef arg;
  arg.id = id;
  arg.kind = ArgKind::flag;
  arg.long_name = long_name;
  arg.help = help;
  return arg;
}

const ArgDef* CommandDef::find_long(std::string_view long_name) const {
  for (const ArgDef& arg : args) {
    // A positional has an empty long name, so without this skip the word `--=x`, whose name part
    // is empty, would match it.
    if (arg.kind == ArgKind::positional) continue;
    if (arg.long_name == long_name) return &arg;
    if (std::ranges::find(arg.hidden_aliases, long_name) != arg.hidden_aliases.end()) return &arg;
  }
  return nullptr;
}

const ArgDef* CommandDef::find_id(std::string_view id) const {
  for (const ArgDef& arg : args) {
    if (arg.id == id) return &arg;
  }
  return nullptr;
}

const CommandDef* CommandDef::find_subcommand(std::string_view name_or_alias) const {
  for (const CommandDef& command : subcommands) {
    if (command.name == name_or_alias) return &command;
    if (std::ranges::find(command.hidden_aliases, name_or_alias) != command.hidden_aliases.end()) {
      return &command;
    }
  }
  return nullptr;
}

// Definition order is also the order in which the parser fills the places, so reordering `args`
// changes which word goes where.
std::vector<const ArgDef*> CommandDef::positionals() const {
  std::vector<const ArgDef*> found;
  for (const ArgDef& arg : args) {
    if (arg.kind == ArgKind::positional) found.push_back(&arg);
  }
  return found;
}

}  // namespace tamsork::cli
