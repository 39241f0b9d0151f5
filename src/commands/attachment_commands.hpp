#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"

namespace tamsork::commands {

std::vector<CommandRow> attachment_command_rows();

// Creates a new attachment's file, empty, in `folder` as "<milliseconds>-<name>", from
// `millis` on: a name another save took in that millisecond moves on to the next free one, and
// is never opened. Returns the path, or nullopt with the error number in `error` (EEXIST when
// the 1,000 milliseconds from `millis` on are all taken). The saves take the clock's reading.
std::optional<std::string> claim_attachment_file(const std::string& folder, std::string_view name,
                                                 std::int64_t millis, int& error);

}  // namespace tamsork::commands
