#pragma once

// The shared state `state`: the running coding agents, one record per agent id. A session is
// the current-session part of its agent's record; commands that name a session find its
// agent by looking through the records.
//
// The table's lock is held only to copy, insert or remove entries, never while a record's
// own lock is wanted, and never across a wait.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent_connection.hpp"
#include "base/window_host.hpp"

namespace tamsork::commands {

class AgentSessionManager {
 public:
  AgentSessionManager() = default;
  // Ends every agent still registered, so that none outlives the application.
  ~AgentSessionManager();
  AgentSessionManager(const AgentSessionManager&) = delete;
  AgentSessionManager& operator=(const AgentSessionManager&) = delete;

  // The sink through which agents started from now on send their events.
  void set_events(std::shared_ptr<shell::EventSink> events);
  std::shared_ptr<shell::EventSink> events() const;
  // The bounds given to agents started from now on.
  void set_limits(core::AgentLimits limits);
  core::AgentLimits limits() const;

  std::shared_ptr<core::AgentConnection> find(const std::string& agent_id) const;
  // Registers `connection` under its agent id; gives the record it replaced, if any.
  std::shared_ptr<core::AgentConnection> insert(std::shared_ptr<core::AgentConnection> connection);
  // Takes the record of `agent_id` out of the table; null when there is none.
  std::shared_ptr<core::AgentConnection> remove(const std::string& agent_id);
  // The records in table order.
  std::vector<std::shared_ptr<core::AgentConnection>> records() const;

  // The first record (in table order) whose current session is `session_id`; null when none.
  std::shared_ptr<core::AgentConnection> find_agent_session(const std::string& session_id) const;

  // The application's shutdown: empties the table, fails every waiting request with "Agent
  // disconnected" and kills every agent process (its helpers too) and reaps it. Writes nothing
  // to the agents and sends no event, so an agent that does not read its input cannot hold it.
  void shutdown_all_agents();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<core::AgentConnection>> agents_;
  std::shared_ptr<shell::EventSink> events_;
  core::AgentLimits limits_;
};

// "No agent session found for session id <session_id>".
std::string no_agent_session_message(const std::string& session_id);

}  // namespace tamsork::commands
