#pragma once

// Making the shared states: the one place that knows every subsystem's state.

#include "base/shared_states.hpp"

namespace tamsork::commands {

// Registers every state that set-up makes besides `db`, which only exists once the database
// is open: the window registry and each subsystem's state. Set-up and the test tool call it,
// so both give bodies the same states.
void register_states_besides_db(SharedStates& states);

}  // namespace tamsork::commands
