#pragma once

// The shared state `state`: the running coding agents and their sessions.

namespace tamsork::commands {

class AgentSessionManager {};

}  // namespace tamsork::commands
