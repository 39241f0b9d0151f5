/*
 * Makes the shared states that need no open database, each as a new object held by its
 * SharedStates member. db is left as it was, so its registration may come before or after.
 */
#include "commands/states_setup.hpp"

#include <memory>

#include "agent/agent_session_manager.hpp"
#include "commands/window_commands.hpp"
#include "notebooks/artifact_cache.hpp"
#include "notebooks/notebook_resource_locks.hpp"
#include "signin/auth_callback_server.hpp"

namespace tamsork::commands {

void register_states_besides_db(SharedStates& states) {
  states.cache = std::make_shared<ArtifactCache>();
  states.locks = std::make_shared<NotebookResourceLocks>();
  states.registry = std::make_shared<WindowNotebookRegistry>();
  states.server = std::make_shared<AuthCallbackServer>();
  states.state = std::make_shared<AgentSessionManager>();
}

}  // namespace tamsork::commands
