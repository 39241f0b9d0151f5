#pragma once

// The one door through which the page's named commands reach the native side: find the
// command by its exact name, check its arguments by key, run its body on the calling thread
// (the nine synchronous commands) or as a task on the runtime, and send exactly one reply.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/arguments.hpp"
#include "commands/shared_states.hpp"
#include "main/runtime.hpp"
#include "platform/opener.hpp"
#include "platform/system_probe.hpp"
#include "shell/window_host.hpp"

namespace tamsork::commands {

// Success with a JSON value, or failure with a JSON string holding the error text.
struct CommandReply {
  bool ok = true;
  Json value;
};

// Where a call's reply goes; the web view's bridge implements it, and so do tests.
class ReplyTarget {
 public:
  virtual ~ReplyTarget() = default;
  // Called once per call, from the thread that finished it.
  virtual void send(CommandReply reply) = 0;
};

struct CommandCall {
  std::string name;
  Json args;
  std::string window;  // label of the calling window
  std::shared_ptr<ReplyTarget> reply;
};

// Platform services that bodies use besides the shared states.
struct Services {
  std::shared_ptr<platform::SystemProbe> system_probe = nullptr;
  std::shared_ptr<shell::WindowHost> windows = nullptr;
  std::shared_ptr<shell::EventSink> events = nullptr;
  std::shared_ptr<platform::Opener> opener = platform::system_opener();
};

// What a body receives: its checked arguments, the shared states, the calling window and the
// runtime for blocking work.
struct CommandContext {
  const Arguments& args;
  SharedStates& states;
  const std::string& window;
  Runtime& runtime;
  Services& services;
};

// A failure of a body; what() is the reply text, unchanged.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using CommandBody = std::function<Json(CommandContext&)>;

enum class Route { synchronous, task };

// One row of the command table.
struct CommandRow {
  std::string_view name;
  Route route;
  std::vector<ArgSpec> args;
  std::vector<StateName> states;
  CommandBody body;
};

class Dispatcher {
 public:
  Dispatcher(std::vector<CommandRow> table, std::shared_ptr<SharedStates> states, Runtime& runtime,
             Services services);

  // Routes one call; a synchronous command has replied when this returns, a task command
  // replies later from a worker thread.
  void dispatch(CommandCall call);

  const CommandRow* find(std::string_view name) const;
  const std::vector<CommandRow>& table() const { return table_; }

 private:
  void run(const CommandRow& row, const CommandCall& call);

  std::vector<CommandRow> table_;
  std::unordered_map<std::string_view, const CommandRow*> by_name_;
  std::shared_ptr<SharedStates> states_;
  Runtime& runtime_;
  Services services_;
};

}  // namespace tamsork::commands
