#pragma once

// The input of `batch`: reading the JSON text, checking it is a non-empty array, and turning
// each element into a WriteOp. Every failure is a CliError(Message) worded for the user; the
// element messages begin "batch op #<n>: " or "batch op #<n> ('<op>'): ", counted from 1.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "write/write_op.hpp"

namespace tamsork::cli::write {

// The 29 operation names an element may carry, in the order every message lists them.
std::span<const std::string_view> batch_op_names();

// True for the 13 operations that need a context (refused with --scope notebook).
bool is_context_only_op(std::string_view op);

// The most bytes of input one batch may read: as much as a document the app opens. Reading
// stops as soon as the input passes it.
inline constexpr std::size_t kMaxBatchInputBytes = 64u << 20;

// The whole input as UTF-8 text: the file `file` names (after "~" expansion), else standard
// input to its end. Failures read "batch: could not read <file as given>: <reason>" or
// "batch: could not read stdin: <reason>"; an input of more than `limit` bytes is one of them.
std::string read_batch_text(const std::optional<std::string>& file,
                            std::size_t limit = kMaxBatchInputBytes);

// The most operations one batch may hold. The batch is one transaction, and other programs'
// writes wait behind it: this keeps the wait well inside their budget.
inline constexpr std::size_t kMaxBatchOps = 10000;

// The text as one JSON array with at least one and at most kMaxBatchOps elements, nested no
// deeper than the limit for JSON from outside.
nlohmann::json parse_batch_input(std::string_view text);

// Element `number` as the WriteOp it names. `notebook_scope` refuses the context-only
// operations. Required texts are kept untrimmed; the operations trim them.
WriteOp decode_batch_element(const nlohmann::json& element, std::size_t number,
                             bool notebook_scope);

// The type name a message gives a JSON value: "NoneType", "bool", "int" (written without
// fraction or exponent, within 64 bits), "float", "str", "list" or "dict".
std::string_view batch_type_name(const nlohmann::json& value);

// The field readers of one element object; `op` is the element's operation name.
// A text that is not blank, kept as written; otherwise "missing required field" or
// "should be text, got <type>".
std::string batch_text_field(const nlohmann::json& element, std::size_t number, std::string_view op,
                             std::string_view key);
// A non-empty text; anything else is absent, never an error.
std::optional<std::string> batch_optional_text(const nlohmann::json& element, std::size_t number,
                                               std::string_view op, std::string_view key);
// No for a missing key, null, false, 0 and the empty text; yes for every other value.
bool batch_flag(const nlohmann::json& element, std::size_t number, std::string_view op,
                std::string_view key);
// Keep when the key is missing, set for a text (the empty one too), clear for anything else.
DescriptionChange batch_description(const nlohmann::json& element, std::size_t number,
                                    std::string_view op, std::string_view key);
// "to_context" (a non-empty text) or "to_scope" (a non-empty text other than "context"), at
// most one of them; neither means stay.
MoveDestination batch_destination(const nlohmann::json& element, std::size_t number,
                                  std::string_view op);

}  // namespace tamsork::cli::write
