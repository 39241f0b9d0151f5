#pragma once

// The shared states that set-up registers once and command bodies receive by name.

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "tamsork_db/connection.hpp"

namespace tamsork::commands {

// The names under which bodies declare the states they need.
enum class StateName { db, cache, locks, registry, server, state };

std::string_view state_name_text(StateName name);

// The application's one database connection. A body holds it exclusively for as long as its
// function runs, so a transaction begun inside keeps every other command's statements out
// until it commits or rolls back.
class DbState {
 public:
  explicit DbState(tamsork_db::Connection connection) : connection_(std::move(connection)) {}

  template <typename F>
  decltype(auto) with(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::forward<F>(f)(connection_);
  }

 private:
  std::mutex mutex_;
  tamsork_db::Connection connection_;
};

// The states of the other subsystems; each is defined where its subsystem is built.
class ArtifactCache;
class FolderLocks;
class WindowNotebookRegistry;
class AuthServerHandle;
class AgentState;

// The registry of shared states of one application. A state is absent until set-up
// registers it.
struct SharedStates {
  std::shared_ptr<DbState> db;
  std::shared_ptr<ArtifactCache> cache;
  std::shared_ptr<FolderLocks> locks;
  std::shared_ptr<WindowNotebookRegistry> registry;
  std::shared_ptr<AuthServerHandle> server;
  std::shared_ptr<AgentState> state;

  bool has(StateName name) const;
};

}  // namespace tamsork::commands
