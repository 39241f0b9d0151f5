/*
 * Turns parsed matches into typed commands. The subcommand name is tried against each `CliCommand`
 * alternative; the match is default-built and its `fields()` are decoded in order by overloads
 * chosen on the member type. Group overloads call the public group functions, which run the same
 * field decoder on their parts. Failures travel back as an optional `UsageError`, where empty
 * means success.
 */
#include "args/decode.hpp"

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace tamsork::cli {
namespace {

using Kind = UsageError::Kind;

UsageError missing(std::string_view id) {
  return {Kind::missing_required_argument,
          "the following required argument was not provided: " + std::string(id),
          {}};
}

std::optional<UsageError> decode_field(ArgMatches& matches, Field<OptionalText> field) {
  field.value = matches.take_value(field.id);
  return std::nullopt;
}

std::optional<UsageError> decode_field(ArgMatches& matches, Field<Text> field) {
  std::optional<std::string> value = matches.take_value(field.id);
  if (!value) return missing(field.id);
  field.value = std::move(*value);
  return std::nullopt;
}

// A flag with no recorded value is an error, not false.
std::optional<UsageError> decode_field(ArgMatches& matches, Field<bool> field) {
  std::optional<bool> on = matches.take_flag(field.id);
  if (!on) return missing(field.id);
  field.value = *on;
  return std::nullopt;
}

// Overwrites `into` only on success. The parameter name `Group` hides the subcommand struct of
// that name here.
template <typename Group>
std::optional<UsageError> take_group(Decoded<Group> decoded, Group& into) {
  if (auto* error = std::get_if<UsageError>(&decoded)) return std::move(*error);
  into = std::move(std::get<Group>(decoded));
  return std::nullopt;
}

std::optional<UsageError> decode_field(ArgMatches& matches, Field<ListArgs> field) {
  return take_group(list_args_from_matches(matches), field.value);
}

std::optional<UsageError> decode_field(ArgMatches& matches, Field<ScopeArg> field) {
  return take_group(scope_arg_from_matches(matches), field.value);
}

std::optional<UsageError> decode_field(ArgMatches& matches, Field<DestinationArgs> field) {
  return take_group(destination_args_from_matches(matches), field.value);
}

// Decodes the fields in order; the first failure ends it.
template <typename Fields>
std::optional<UsageError> decode_fields(ArgMatches& matches, Fields fields) {
  std::optional<UsageError> failure;
  // The `&&` fold stops at the first failure, so later fields are not looked up. An empty tuple
  // leaves `failure` empty, which is success.
  std::apply(
      [&](auto&... each) { (void)((failure = decode_field(matches, each), !failure) && ...); },
      fields);
  return failure;
}

// Recurses at compile time over the variant's indexes. `docs` fails to match indexes 0 to 3 and is
// built at 4; past index 43 the name is unrecognized.
template <std::size_t I = 0>
Decoded<CliCommand> decode_named(std::string_view name, ArgMatches& matches) {
  if constexpr (I == std::variant_size_v<CliCommand>) {
    return UsageError{Kind::invalid_subcommand,
                      "the subcommand '" + std::string(name) + "' wasn't recognized",
                      {}};
  } else {
    using Command = std::variant_alternative_t<I, CliCommand>;
    if (name != Command::kName) return decode_named<I + 1>(name, matches);
    Command command;
    // The tuple refers into `command`, so decoding must finish before the move below.
    if (auto failure = decode_fields(matches, command.fields())) return std::move(*failure);
    return CliCommand(std::in_place_index<I>, std::move(command));
  }
}

}  // namespace

// Cannot fail: the four options are optional, and an absent one stays empty.
Global global_from_matches(ArgMatches& matches) {
  Global global;
  global.db = matches.take_value("db");
  global.cwd = matches.take_value("cwd");
  global.notebook = matches.take_value("notebook");
  global.color = matches.take_value("color");
  return global;
}

Decoded<CliCommand> cli_from_arg_matches(ArgMatches& matches) {
  std::unique_ptr<SubcommandMatches> subcommand = matches.take_subcommand();
  if (!subcommand) {
    return UsageError{
        Kind::missing_subcommand, "a subcommand is required but one was not provided", {}};
  }
  // `subcommand` owns the name and matches, so it must outlive this call.
  return decode_named(subcommand->name, subcommand->matches);
}

Decoded<ListArgs> list_args_from_matches(ArgMatches& matches) {
  ListArgs group;
  // The parts carry the ids `list` and `create_list`; the caller's own label is not used.
  if (auto failure = decode_fields(matches, std::tuple{field("list", group.list),
                                                       field("create_list", group.create_list)})) {
    return std::move(*failure);
  }
  return group;
}

Decoded<ScopeArg> scope_arg_from_matches(ArgMatches& matches) {
  ScopeArg group;
  if (auto failure = decode_fields(matches, std::tuple{field("scope", group.scope)})) {
    return std::move(*failure);
  }
  return group;
}

Decoded<DestinationArgs> destination_args_from_matches(ArgMatches& matches) {
  DestinationArgs group;
  if (auto failure = decode_fields(matches, std::tuple{field("to_context", group.to_context),
                                                       field("to_scope", group.to_scope)})) {
    return std::move(*failure);
  }
  return group;
}

}  // namespace tamsork::cli
