/*
 * Keeps a mutex-guarded table of agent connections keyed by agent id, along with the event sink
 * and the limits. The accessors hand out copies, and a shared pointer taken from the table keeps
 * its connection alive after the entry has gone. Work that calls into a connection by session or
 * at shutdown runs on a copied or emptied-out table, after the lock is released.
 */
#include "agent/agent_session_manager.hpp"

namespace tamsork::commands {

AgentSessionManager::~AgentSessionManager() { shutdown_all_agents(); }

void AgentSessionManager::set_events(std::shared_ptr<shell::EventSink> events) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_ = std::move(events);
}

std::shared_ptr<shell::EventSink> AgentSessionManager::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

void AgentSessionManager::set_limits(core::AgentLimits limits) {
  std::lock_guard<std::mutex> lock(mutex_);
  limits_ = limits;
}

core::AgentLimits AgentSessionManager::limits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return limits_;
}

std::shared_ptr<core::AgentConnection> AgentSessionManager::find(
    const std::string& agent_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = agents_.find(agent_id);
  return it == agents_.end() ? nullptr : it->second;
}

std::shared_ptr<core::AgentConnection> AgentSessionManager::insert(
    std::shared_ptr<core::AgentConnection> connection) {
  std::shared_ptr<core::AgentConnection> replaced;
  std::lock_guard<std::mutex> lock(mutex_);
  // For a new id, operator[] creates a null entry, so the exchange returns null when nothing was
  // replaced. The id must be read here, before the next line moves `connection` away. A replaced
  // connection is handed back still running: insert does not shut it down.
  auto& entry = agents_[connection->agent_id()];
  replaced = std::exchange(entry, std::move(connection));
  return replaced;
}

std::shared_ptr<core::AgentConnection> AgentSessionManager::remove(const std::string& agent_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = agents_.find(agent_id);
  if (it == agents_.end()) return nullptr;
  auto connection = std::move(it->second);
  agents_.erase(it);
  return connection;
}

std::vector<std::shared_ptr<core::AgentConnection>> AgentSessionManager::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<core::AgentConnection>> out;
  out.reserve(agents_.size());
  for (const auto& [id, connection] : agents_) out.push_back(connection);
  return out;
}

std::shared_ptr<core::AgentConnection> AgentSessionManager::find_agent_session(
    const std::string& session_id) const {
  // This walks a snapshot, so session_id() is called without the table's lock. The match may
  // already have been removed from the table when the caller gets it.
  for (const auto& connection : records()) {
    if (connection->session_id() == session_id) return connection;
  }
  return nullptr;
}

void AgentSessionManager::shutdown_all_agents() {
  std::map<std::string, std::shared_ptr<core::AgentConnection>> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping empties the table in one step, so a second call, such as the destructor's after an
    // explicit shutdown, finds nothing to end.
    taken.swap(agents_);
  }
  for (auto& [id, connection] : taken) connection->shut_down();
}

std::string no_agent_session_message(const std::string& session_id) {
  return "No agent session found for session id " + session_id;
}

}  // namespace tamsork::commands
