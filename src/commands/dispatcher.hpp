#pragma once

// The one door through which the page's named commands reach the native side: find the
// command by its exact name, check its arguments by key, run its body on the calling thread
// (the nine synchronous commands) or as a task on the runtime, and send exactly one reply.
//
// How a body runs. A synchronous row's body is a plain function, run to its end on the thread
// that delivered the call (the main thread). A task row's body runs as a coroutine on the
// runtime's worker pool, and is one of two kinds:
//   - a plain function `Json(CommandContext&)`, for bodies that never wait on anything slower
//     than the database connection (whose holders keep it only for a statement or a
//     transaction);
//   - a coroutine `Task<Json>(CommandContext&)`, for bodies with blocking work (external
//     programs, git, searches, folder scans, agents). Such work is awaited with
//     `co_await ctx.runtime.blocking(job)` (a named job: see Runtime::blocking): it runs on
//     the blocking pool while the worker serves other calls, so `ping` and the database
//     commands answer however many slow calls are under way. A body never blocks a worker on
//     another pool's result.
// Calls onto the main thread (the window host) are short and fail once the main loop has
// stopped, so they may be made from either kind of body, but never while holding the
// database connection.
//
// Errors. A body fails by throwing CommandError (its text is the reply, unchanged); argument
// errors are the page's too. Anything else a body lets out is a programming defect (a state
// or service the row does not declare, an argument read that was not declared, a stray
// library exception): it is logged under "tamsork_app::commands" and answered
// "Internal error in command `<name>`: <what>". Every error text is sent as valid UTF-8.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "commands/arguments.hpp"
#include "commands/shared_states.hpp"
#include "main/runtime.hpp"
#include "platform/opener.hpp"
#include "platform/system_probe.hpp"
#include "shell/asset_scope.hpp"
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
  // Called once per call, from the thread that finished it. May throw when the reply can no
  // longer be delivered; the dispatcher logs that.
  virtual void send(CommandReply reply) = 0;
};

struct CommandCall {
  std::string name;
  Json args;
  std::string window;  // label of the calling window
  std::shared_ptr<ReplyTarget> reply;
};

// The names under which bodies declare the platform services they use.
enum class ServiceName { system_probe, windows, events, opener, asset_scope };

std::string_view service_name_text(ServiceName name);

// Platform services that bodies use besides the shared states. None is there by default, so
// a process (or a test) gets exactly the services it hands over.
struct Services {
  std::shared_ptr<platform::SystemProbe> system_probe = nullptr;
  std::shared_ptr<shell::WindowHost> windows = nullptr;
  std::shared_ptr<shell::EventSink> events = nullptr;
  std::shared_ptr<platform::Opener> opener = nullptr;
  // The web view's asset protocol scope; a process without a web view has none.
  std::shared_ptr<shell::AssetScope> asset_scope = nullptr;

  bool has(ServiceName name) const;
};

// What a body receives: its checked arguments, the shared states and services its row
// declares, the calling window and the runtime for blocking work.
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

// A command's body: a plain function or a coroutine, as the file's comment describes.
class CommandBody {
 public:
  using Plain = std::function<Json(CommandContext&)>;
  using Coroutine = std::function<Task<Json>(CommandContext&)>;

  template <typename F>
  CommandBody(F body) {  // NOLINT(google-explicit-constructor): rows are written as lambdas
    if constexpr (std::is_same_v<std::invoke_result_t<F&, CommandContext&>, Task<Json>>) {
      coroutine_ = std::move(body);
    } else {
      plain_ = std::move(body);
    }
  }

  bool is_coroutine() const { return static_cast<bool>(coroutine_); }
  const Plain& plain() const { return plain_; }
  const Coroutine& coroutine() const { return coroutine_; }

 private:
  Plain plain_;
  Coroutine coroutine_;
};

enum class Route { synchronous, task };

// One row of the command table.
struct CommandRow {
  std::string_view name;
  Route route;
  std::vector<ArgSpec> args;
  std::vector<StateName> states;
  std::vector<ServiceName> services;
  CommandBody body;
};

class Dispatcher {
 public:
  // Throws std::logic_error for a table with a name twice or a coroutine on the synchronous
  // route.
  Dispatcher(std::vector<CommandRow> table, std::shared_ptr<SharedStates> states, Runtime& runtime,
             Services services);

  // Routes one call; a synchronous command has replied when this returns, a task command
  // replies later from a worker thread. Never throws.
  void dispatch(CommandCall call) noexcept;

  const CommandRow* find(std::string_view name) const;
  const std::vector<CommandRow>& table() const { return table_; }

 private:
  void run_synchronous(const CommandRow& row, CommandCall call);
  Task<void> run_task(const CommandRow& row, CommandCall call);
  // The body's inputs, checked: throws ArgumentError, or std::logic_error for a declared
  // state or service that is missing.
  Arguments prepare(const CommandRow& row, const CommandCall& call) const;
  CommandReply failure_reply(const CommandRow& row, std::exception_ptr failure) const;

  std::vector<CommandRow> table_;
  std::unordered_map<std::string_view, const CommandRow*> by_name_;
  std::shared_ptr<SharedStates> states_;
  Runtime& runtime_;
  Services services_;
};

}  // namespace tamsork::commands
