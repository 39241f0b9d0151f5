#pragma once

// What a command is to the rest of the application: its row in the table, the context its
// body receives, and the error it fails with. Subsystems below the command layer fail with
// CommandError too, so their texts reach the page unchanged. How the dispatcher runs a body is
// described in commands/dispatcher.hpp.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/arguments.hpp"
#include "base/asset_scope.hpp"
#include "base/runtime.hpp"
#include "base/shared_states.hpp"
#include "base/window_host.hpp"
#include "platform/opener.hpp"
#include "tamsork_system/system_probe.hpp"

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
  std::shared_ptr<system::SystemProbe> system_probe = nullptr;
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

}  // namespace tamsork::commands
