#pragma once

// Readers of the members of a record argument (folder settings, front-matter requests), with
// the messages a record reader gives: "invalid type: string \"x\", expected a sequence".
// Each throws RecordReadError with the first problem met.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/arguments.hpp"

namespace tamsork::commands {

// A value that is not the record a reader expects; what() is the description.
class RecordReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void refuse_record(std::string reason);

// "invalid type: <what was found>, expected <expected>".
std::string invalid_type(const Json& value, std::string_view expected);

std::string read_string(const Json& value);
// None for null.
std::optional<std::string> read_optional_string(const Json& value);
std::vector<std::string> read_strings(const Json& value);

// The array form of a record: its members in declared order, exactly `count` of them. Callers
// read the elements present before they call this, so a short array is refused after them.
void check_record_length(const Json& value, std::size_t count, std::string_view record);

}  // namespace tamsork::commands
