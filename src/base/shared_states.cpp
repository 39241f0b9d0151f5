/*
 * Translates a StateName into its text and into the SharedStates pointer of the same name. A new
 * enumerator needs a case in both switches; the returns after them serve only values that match no
 * case.
 */
#include "base/shared_states.hpp"

namespace tamsork::commands {

std::string_view state_name_text(StateName name) {
  switch (name) {
    case StateName::db:
      return "db";
    case StateName::cache:
      return "cache";
    case StateName::locks:
      return "locks";
    case StateName::registry:
      return "registry";
    case StateName::server:
      return "server";
    case StateName::state:
      return "state";
  }
  return "";
}

// Present means only that the pointer is set; nothing is called on the state.
bool SharedStates::has(StateName name) const {
  switch (name) {
    case StateName::db:
      return db != nullptr;
    case StateName::cache:
      return cache != nullptr;
    case StateName::locks:
      return locks != nullptr;
    case StateName::registry:
      return registry != nullptr;
    case StateName::server:
      return server != nullptr;
    case StateName::state:
      return state != nullptr;
  }
  return false;
}

}  // namespace tamsork::commands
