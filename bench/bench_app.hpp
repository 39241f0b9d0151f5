#pragma once

// The application without its windows, for benchmarks that call commands as the page does:
// the whole command table over a workspace database in a folder, on a runtime of its own.

#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/runtime.hpp"
#include "base/shared_states.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/states_setup.hpp"
#include "tamsork_db/lib.hpp"

namespace bench {

// Collects the one reply of a call.
class Reply final : public tamsork::commands::ReplyTarget {
 public:
  void send(tamsork::commands::CommandReply reply) override {
    promise_.set_value(std::move(reply));
  }
  tamsork::commands::CommandReply wait() { return future_.get(); }

 private:
  std::promise<tamsork::commands::CommandReply> promise_;
  std::future<tamsork::commands::CommandReply> future_ = promise_.get_future();
};

class App {
 public:
  App(const std::filesystem::path& folder, std::size_t workers,
      tamsork::commands::Services services = {})
      : states_(make_states(folder)),
        runtime_(workers, 4),
        dispatcher_(tamsork::commands::command_table(), states_, runtime_,
                    std::move(services)) {}

  // Sends a call and returns at once; its reply comes later.
  std::shared_ptr<Reply> send(const std::string& name, tamsork::commands::Json args,
                              const std::string& window = "main") {
    auto reply = std::make_shared<Reply>();
    dispatcher_.dispatch({name, std::move(args), window, reply});
    return reply;
  }
  // The reply value of a call that must succeed; a failure is thrown with its text.
  tamsork::commands::Json call(const std::string& name, tamsork::commands::Json args) {
    tamsork::commands::CommandReply reply = send(name, std::move(args))->wait();
    if (!reply.ok) throw std::runtime_error(name + ": " + reply.value.dump());
    return reply.value;
  }
  tamsork::commands::SharedStates& states() { return *states_; }
  // For calls whose reply goes to a target of the caller's own.
  tamsork::commands::Dispatcher& dispatcher() { return dispatcher_; }

 private:
  static std::shared_ptr<tamsork::commands::SharedStates> make_states(
      const std::filesystem::path& folder) {
    auto states = std::make_shared<tamsork::commands::SharedStates>();
    tamsork::commands::register_states_besides_db(*states);
    states->db = std::make_shared<tamsork::commands::DbState>(
        tamsork_db::init_database_at(folder / "tamsork.db"));
    return states;
  }

  std::shared_ptr<tamsork::commands::SharedStates> states_;
  tamsork::Runtime runtime_;
  tamsork::commands::Dispatcher dispatcher_;
};

}  // namespace bench
