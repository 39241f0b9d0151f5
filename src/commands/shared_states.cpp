/*
 * Ties the StateName values to the SharedStates members: one switch gives a name's text, another
 * tests whether its pointer is set, and a third function fills the members other than db. A name
 * added to the enum needs a case in both switches.
 */
#include "commands/shared_states.hpp"

#include "commands/notebook_resource_locks.hpp"
#include "commands/window_commands.hpp"
#include "core/agent_session_manager.hpp"
#include "core/artifact_cache.hpp"
#include "core/auth_callback_server.hpp"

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
  // Reached only by a value outside the enumerators, such as a cast integer. With no default case,
  // compilers can warn when a new name lacks its case.
  return "";
}

// Presence is just a non-null pointer, so a state counts as absent until it is registered; an
// unknown name counts as absent too.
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

void register_states_besides_db(SharedStates& states) {
  states.cache = std::make_shared<ArtifactCache>();
  states.locks = std::make_shared<NotebookResourceLocks>();
  states.registry = std::make_shared<WindowNotebookRegistry>();
  states.server = std::make_shared<AuthCallbackServer>();
  states.state = std::make_shared<AgentSessionManager>();
}

}  // namespace tamsork::commands
