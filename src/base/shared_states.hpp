#pragma once

// The shared states that set-up registers once and command bodies receive by name.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/main_thread.hpp"
#include "tamsork_db/connection.hpp"
#include "tamsork_db/wait_budget.hpp"

namespace tamsork::commands {

// The names under which bodies declare the states they need.
enum class StateName { db, cache, locks, registry, server, state };

std::string_view state_name_text(StateName name);

// The application's one database connection. A body holds it exclusively for as long as its
// function runs, so a transaction begun inside keeps every other command's statements out
// until it commits or rolls back. Its statements wait for other programs' locks up to
// kCommandWait in all.
//
// The lock is not re-entrant: a function run by with() must not call with() again (that is
// refused with std::logic_error rather than left to deadlock), and must not wait for the main
// thread, whose jobs may need the connection too (shell::MainThreadQueue::call refuses it).
class DbState {
 public:
  explicit DbState(tamsork_db::Connection connection) : connection_(std::move(connection)) {}

  template <typename F>
  decltype(auto) with(F&& f) {
    if (holder_ == this) throw std::logic_error("the database connection lock is not re-entrant");
    waiters_.fetch_add(1);
    waiters_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    waiters_.fetch_sub(1);
    const Holding holding(this);
    const platform::MainThreadWaitBan no_main_thread_waits;
    // Other programs' writes are waited for within one budget for the whole hold, as the
    // tool does for a whole command, instead of afresh for each statement.
    const tamsork_db::WaitBudget budget(connection_, tamsork_db::kCommandWait);
    return std::forward<F>(f)(connection_);
  }

  // How many threads are waiting for the connection now.
  std::size_t waiters() const { return waiters_.load(); }
  // Blocks until a thread waits for the connection; for tests of the exclusion.
  void wait_for_waiter() const {
    for (std::size_t n = waiters_.load(); n == 0; n = waiters_.load()) waiters_.wait(n);
  }

 private:
  // Marks the current thread as the holder of this connection while it runs a function.
  class Holding {
   public:
    explicit Holding(DbState* state) : previous_(holder_) { holder_ = state; }
    ~Holding() { holder_ = previous_; }

   private:
    const DbState* previous_;
  };

  static inline thread_local const DbState* holder_ = nullptr;
  std::mutex mutex_;
  std::atomic<std::size_t> waiters_{0};
  tamsork_db::Connection connection_;
};

// The states of the other subsystems; each is defined where its subsystem is built.
class ArtifactCache;
class NotebookResourceLocks;
class WindowNotebookRegistry;
class AuthCallbackServer;
class AgentSessionManager;

// The registry of shared states of one application. A state is absent until set-up
// registers it.
struct SharedStates {
  std::shared_ptr<DbState> db;
  std::shared_ptr<ArtifactCache> cache;
  std::shared_ptr<NotebookResourceLocks> locks;
  std::shared_ptr<WindowNotebookRegistry> registry;
  std::shared_ptr<AuthCallbackServer> server;
  std::shared_ptr<AgentSessionManager> state;

  bool has(StateName name) const;
};

}  // namespace tamsork::commands
