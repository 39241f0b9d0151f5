// The input of `batch`: any bytes through the checks of the JSON text and the decoding of every
// element, under both scopes. The only failure allowed is a CliError worded for the user.

#include "write/batch_input.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli_error.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"

namespace {

using tamsork::cli::CliError;
namespace write = tamsork::cli::write;

[[noreturn]] void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz batch_input: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) fail(what, detail);
}

// A refusal of the input: a message for the user, never a database error.
void check_refusal(const CliError& error, std::string_view prefix) {
  check(error.kind == CliError::Kind::Message, "refusal is not a message", error.message);
  check(error.message.starts_with(prefix), "refusal without its prefix", error.message);
  check(error.exit_status() == 2, "refusal exit status", error.message);
}

std::string element_prefix(std::size_t number) { return "batch op #" + std::to_string(number); }

void decode_all(const nlohmann::json& input, bool notebook_scope) {
  for (std::size_t index = 0; index < input.size(); ++index) {
    try {
      const write::WriteOp op =
          write::decode_batch_element(input[index], index + 1, notebook_scope);
      check(input[index].is_object(), "decoded a non-object");
      const std::string name = input[index].at("op").get<std::string>();
      check(!notebook_scope || !write::is_context_only_op(name),
            "context-only op decoded under notebook scope", name);
    } catch (const CliError& error) {
      check_refusal(error, element_prefix(index + 1));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The tool reads the text as UTF-8 and refuses anything else before parsing it.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!tamsork_db::utf8::is_valid(text)) return 0;

  nlohmann::json input;
  try {
    input = write::parse_batch_input(text);
  } catch (const CliError& error) {
    check_refusal(error, "batch: ");
    check(tamsork_db::utf8::is_valid(error.message), "refusal not UTF-8", error.message);
    return 0;
  }
  check(input.is_array() && !input.empty(), "accepted input is not a non-empty array");
  decode_all(input, false);
  decode_all(input, true);

  // The field readers on the first element, whatever its shape, under every key it has.
  const nlohmann::json& first = input.front();
  if (first.is_object()) {
    for (const auto& [key, value] : first.items()) {
      try {
        const std::string got = write::batch_text_field(first, 1, "add-note", key);
        check(!tamsork_notebook::text::trim(got).empty(), "blank required text accepted", key);
      } catch (const CliError& error) {
        check_refusal(error, "batch op #1 ('add-note'): ");
      }
      const auto optional = write::batch_optional_text(first, 1, "add-note", key);
      check(!optional || !optional->empty(), "empty optional text", key);
      (void)write::batch_flag(first, 1, "add-note", key);
      (void)write::batch_description(first, 1, "add-note", key);
      (void)write::batch_type_name(value);
    }
    try {
      const write::MoveDestination destination = write::batch_destination(first, 1, "move-task");
      check(
          destination.kind == write::MoveDestination::Kind::context || destination.context.empty(),
          "destination text without a context");
    } catch (const CliError& error) {
      check_refusal(error, "batch op #1 ('move-task'): ");
    }
  }
  return 0;
}
