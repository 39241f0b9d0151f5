#pragma once

// Reading a scope argument of the move commands.

#include <string_view>

#include "base/arguments.hpp"
#include "tamsork_db/move_scope.hpp"

namespace tamsork::commands {

// The scope under `key`: the text "context" or "project", or the object form {"context": null}.
// The dispatcher has checked the value before the body runs, so anything else is a defect.
tamsork_db::MoveScope move_scope_arg(const Arguments& args, std::string_view key);

}  // namespace tamsork::commands
