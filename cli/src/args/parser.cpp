/*
 * Turns the words of a command line into matches, a help request or the first usage error met.
 * `Parser::run` walks the words from left to right: the first positional word picks the subcommand
 * and opens a second `Level`, and later ones fill that level's places. Options are stored at the
 * level that defines them. `finish` then checks conflicts and required arguments, fills in what
 * was not given and nests the subcommand's matches in the top level's. The matches are moved out
 * at the end, so a `Parser` serves one run.
 */
#include "args/parser.hpp"

#include <algorithm>
#include <utility>

#include "tamsork_db/utf8.hpp"

namespace tamsork::cli {

// These are defaulted here because `SubcommandMatches` is still incomplete where the class is
// declared, and destroying the `unique_ptr` to it needs the complete type.
ArgMatches::ArgMatches() = default;
ArgMatches::~ArgMatches() = default;
ArgMatches::ArgMatches(ArgMatches&&) noexcept = default;
ArgMatches& ArgMatches::operator=(ArgMatches&&) noexcept = default;

void ArgMatches::set_value(std::string_view id, std::string value) {
  values_.insert_or_assign(std::string(id), std::move(value));
}

void ArgMatches::set_flag(std::string_view id, bool on) {
  flags_.insert_or_assign(std::string(id), on);
}

void ArgMatches::set_subcommand(std::string name, ArgMatches matches) {
  subcommand_ =
      std::make_unique<SubcommandMatches>(SubcommandMatches{std::move(name), std::move(matches)});
}

// The entry is erased, so a second call for the same id returns nothing, just as if the value had
// not been there.
std::optional<std::string> ArgMatches::take_value(std::string_view id) {
  auto found = values_.find(id);
  if (found == values_.end()) return std::nullopt;
  std::string value = std::move(found->second);
  values_.erase(found);
  return value;
}

std::optional<bool> ArgMatches::take_flag(std::string_view id) {
  auto found = flags_.find(id);
  if (found == flags_.end()) return std::nullopt;
  bool on = found->second;
  flags_.erase(found);
  return on;
}

std::unique_ptr<SubcommandMatches> ArgMatches::take_subcommand() { return std::move(subcommand_); }

namespace {

using Kind = UsageError::Kind;

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// What one command level has gathered so far.
struct Level {
  const CommandDef* command = nullptr;
  ArgMatches matches;
  // Holds only what the user typed, not defaults. Arguments are told apart by address, so the
  // definition must stay in place during the parse.
  std::vector<const ArgDef*> given;  // in the order they were given
  std::size_t next_positional = 0;

  bool was_given(const ArgDef& arg) const { return std::ranges::find(given, &arg) != given.end(); }
};

class Parser {
 public:
  explicit Parser(const CommandDef& top) : top_{&top, {}, {}, 0} {}

  ParseResult run(std::span<const std::string> args) {
    if (args.empty() && top_.command->help_when_empty) {
      return HelpRequest{{}, false, true};
    }
    // The whole line is checked before any word is interpreted, so a malformed word is reported
    // even when `--help` comes before it.
    for (const std::string& word : args) {
      if (!tamsork_db::utf8::is_valid(word)) {
        return error(Kind::invalid_utf8,
                     "invalid UTF-8 in argument " + quoted(tamsork_db::utf8::lossy(word)));
      }
    }
    bool only_positionals = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& word = args[i];
      if (!only_positionals && word == "--") {
        // Only the first `--` is swallowed; a second one is an ordinary positional word.
        only_positionals = true;
      } else if (!only_positionals && (word == "-h" || word == "--help")) {
        // Returns at once, so later words go unchecked and missing required arguments do not
        // matter. An error in an earlier word has already won.
        return HelpRequest{subcommand_name(), word == "--help", false};
      } else if (!only_positionals && word.starts_with("--")) {
        if (auto failure = take_long(args, i)) return std::move(*failure);
      } else if (!only_positionals && word.size() > 1 && word.starts_with("-")) {
        // A lone `-` does not get here and counts as positional. A word such as `-5` is refused
        // unless it follows `--` or is an option's value.
        return error(Kind::unknown_argument, "unexpected argument " + quoted(word));
      } else if (auto failure = take_positional(word)) {
        return std::move(*failure);
      }
    }
    return finish();
  }

 private:
  Level& current() { return sub_ ? *sub_ : top_; }
  std::string subcommand_name() const { return sub_ ? std::string(sub_->command->name) : ""; }

  UsageError error(Kind kind, std::string message) const {
    return UsageError{kind, std::move(message), subcommand_name()};
  }

  // `--name` or `--name=value` at args[i]; an option's value may be the next word.
  std::optional<UsageError> take_long(std::span<const std::string> args, std::size_t& i) {
    std::string_view word = args[i];
    std::string_view name = word.substr(2);
    std::optional<std::string> attached;
    // Splits at the first `=`: `--name=a=b` gives the value `a=b`, and `--name=` gives an empty
    // value rather than taking the next word.
    if (auto equals = name.find('='); equals != std::string_view::npos) {
      attached = std::string(name.substr(equals + 1));
      name = name.substr(0, equals);
    }
    Level* level = &current();
    const ArgDef* arg = level->command->find_long(name);
    // The subcommand's own arguments come first, then the top level's global ones. Switching
    // `level` as well stores the value at the top, so a global option given both before and after
    // the subcommand is caught as repeated.
    if (arg == nullptr && sub_) {
      arg = top_.command->find_long(name);
      if (arg != nullptr && !arg->is_global) arg = nullptr;
      level = &top_;
    }
    if (arg == nullptr) return error(Kind::unknown_argument, "unexpected argument " + quoted(word));
    if (level->was_given(*arg)) {
      return error(Kind::repeated_argument,
                   "the argument " + quoted(arg->display()) + " cannot be used more than once");
    }
    if (!arg->takes_value()) {
      if (attached) {
        return error(Kind::unexpected_value, "unexpected value " + quoted(*attached) + " for " +
                                                 quoted(arg->display()) + ", which takes none");
      }
      level->given.push_back(arg);
      level->matches.set_flag(arg->id, true);
      return std::nullopt;
    }
    if (!attached) {
      if (i + 1 >= args.size()) {
        return error(Kind::missing_value, "a value is required for " + quoted(arg->display()) +
                                              " but none was supplied");
      }
      // Takes the next word unseen, so `--name --other` gives the value `--other`. `i` is a
      // reference to the loop index in `run`, and advancing it keeps that word from being read
      // again.
      attached = args[++i];
    }
    return store(*level, *arg, std::move(*attached));
  }

  std::optional<UsageError> take_positional(const std::string& word) {
    if (!sub_) {
      // Holds after `--` too: the first positional word names the subcommand. Once `sub_` is set,
      // `current` and the error messages refer to it.
      const CommandDef* command = top_.command->find_subcommand(word);
      if (command == nullptr) {
        return error(Kind::invalid_subcommand,
                     "the subcommand " + quoted(word) + " wasn't recognized");
      }
      sub_.emplace();
      sub_->command = command;
      return std::nullopt;
    }
    std::vector<const ArgDef*> places = sub_->command->positionals();
    if (sub_->next_positional >= places.size()) {
      return error(Kind::unknown_argument, "unexpected argument " + quoted(word));
    }
    return store(*sub_, *places[sub_->next_positional++], word);
  }

  // Accepted words must match exactly, including case. Defaults are filled in without passing
  // through here, so a default is not checked against them.
  std::optional<UsageError> store(Level& level, const ArgDef& arg, std::string value) {
    if (!arg.accepted.empty() && std::ranges::find(arg.accepted, value) == arg.accepted.end()) {
      std::string message = "invalid value " + quoted(value) + " for " + quoted(arg.display());
      if (arg.accepted_shown) {
        message += " [values: ";
        for (std::size_t i = 0; i < arg.accepted.size(); ++i) {
          if (i > 0) message += ", ";
          message += arg.accepted[i];
        }
        message += "]";
      }
      return error(Kind::invalid_value, std::move(message));
    }
    level.given.push_back(&arg);
    level.matches.set_value(arg.id, std::move(value));
    return std::nullopt;
  }

  // The checks that need the whole line, then defaults and flags that were not given.
  ParseResult finish() {
    if (!sub_) {
      if (top_.command->subcommand_required) {
        return error(Kind::missing_subcommand, "a subcommand is required but one was not provided");
      }
    }
    // Conflicts are checked on both levels before required arguments on either, so a line with
    // both faults reports the conflict.
    for (Level* level : levels()) {
      if (auto failure = check_conflicts(*level)) return std::move(*failure);
    }
    for (Level* level : levels()) {
      if (auto failure = check_required(*level)) return std::move(*failure);
    }
    for (Level* level : levels()) fill_unset(*level);
    // Must come after `fill_unset`, since the subcommand's matches are moved away here.
    if (sub_)
      top_.matches.set_subcommand(std::string(sub_->command->name), std::move(sub_->matches));
    return std::move(top_.matches);
  }

  std::vector<Level*> levels() {
    std::vector<Level*> all{&top_};
    if (sub_) all.push_back(&*sub_);
    return all;
  }

  // Names the pair in the order the user gave it, whichever of the two holds the rule.
  std::optional<UsageError> check_conflicts(const Level& level) const {
    // Pairs are compared within one level, so a global option is not tested against a subcommand's
    // arguments.
    for (std::size_t i = 0; i < level.given.size(); ++i) {
      for (std::size_t j = i + 1; j < level.given.size(); ++j) {
        const ArgDef& first = *level.given[i];
        const ArgDef& second = *level.given[j];
        if (first.conflicts_with == second.id || second.conflicts_with == first.id) {
          return error(Kind::conflicting_arguments, "the argument " + quoted(first.display()) +
                                                        " cannot be used with " +
                                                        quoted(second.display()));
        }
      }
    }
    return std::nullopt;
  }

  std::optional<UsageError> check_required(const Level& level) const {
    // Gathers every missing argument of the level, so that one message names them all.
    std::vector<std::string> missing;
    for (const ArgDef& arg : level.command->args) {
      if (arg.is_required && !level.was_given(arg)) missing.push_back(arg.display());
    }
    if (missing.empty()) return std::nullopt;
    std::string message = missing.size() == 1
                              ? "the following required argument was not provided: "
                              : "the following required arguments were not provided: ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i > 0) message += ", ";
      message += missing[i];
    }
    return error(Kind::missing_required_argument, std::move(message));
  }

  static void fill_unset(Level& level) {
    for (const ArgDef& arg : level.command->args) {
      if (level.was_given(arg)) continue;
      // An unset flag becomes an explicit false, while an option with no default stays absent, so
      // `take_value` returns nothing for it.
      if (arg.kind == ArgKind::flag) {
        level.matches.set_flag(arg.id, false);
      } else if (arg.default_value) {
        level.matches.set_value(arg.id, std::string(*arg.default_value));
      }
    }
  }

  Level top_;
  std::optional<Level> sub_;
};

}  // namespace

// An empty list is passed on as it is, because `subspan(1)` of an empty span is undefined. The
// result owns its strings and does not depend on `top` or `words` afterwards.
ParseResult parse_command_line(const CommandDef& top, std::span<const std::string> words) {
  // words[0] is the program name, which the messages never take from the command line.
  return Parser(top).run(words.empty() ? words : words.subspan(1));
}

}  // namespace tamsork::cli
