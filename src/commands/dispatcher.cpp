/*
 * Finds the row for a called command, checks its arguments, states and services, runs its body and
 * sends exactly one reply to each call that gets as far as running. Synchronous rows run inside
 * dispatch, the others in a coroutine handed to the runtime. Both paths share prepare,
 * success_reply, failure_reply and deliver, so a body's result or exception becomes the same kind
 * of reply on either. The lookup map points into the table, and running tasks refer to the
 * Dispatcher and its rows, so it must outlive them.
 */
#include "commands/dispatcher.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/app_log.hpp"
#include "tamsork_db/utf8.hpp"

namespace tamsork::commands {
namespace {

// The JSON writer's failure for a text it cannot write.
std::string writer_failure(const Json& text) {
  // The text is written only to provoke the writer's exception, whose message is wanted; the
  // output is dropped.
  try {
    (void)text.dump();
  } catch (const std::exception& e) {
    return tamsork_db::utf8::lossy(e.what());
  }
  // Reached when the writer accepts a text that is_valid refused, so the caller still has a reason
  // to report.
  return "invalid UTF-8";
}

// The writer's failure for the value's first text that is not UTF-8, the only thing that
// stops it writing. Found by a walk with its own stack: the value is written once, for the
// page, and a deep one must not exhaust the thread's stack.
std::optional<std::string> unwritable(const Json& value) {
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    // Refers to the Json node and not to the stack slot, so it stays valid after pop_back and
    // while children are pushed.
    const Json& current = *pending.back();
    pending.pop_back();
    if (current.is_string()) {
      if (!tamsork_db::utf8::is_valid(current.get_ref<const std::string&>())) {
        return writer_failure(current);
      }
    } else if (current.is_object()) {
      // Keys are written as text too, so they are checked as well. The last child pushed is
      // visited first: for ["x", "y"] with both invalid, the failure reported is that of "y".
      for (auto it = current.begin(); it != current.end(); ++it) {
        if (!tamsork_db::utf8::is_valid(it.key())) return writer_failure(Json(it.key()));
        pending.push_back(&it.value());
      }
    } else if (current.is_array()) {
      for (const Json& element : current) pending.push_back(&element);
    }
  }
  return std::nullopt;
}

// The success value, or the JSON writer's failure when it cannot be written.
CommandReply success_reply(Json value) {
  // The body has already run by now, so a failed reply here does not mean that its changes were
  // undone.
  if (auto failure = unwritable(value)) return {false, Json(std::move(*failure))};
  return {true, std::move(value)};
}

// Stops exceptions from send: on the synchronous path one would otherwise leave the noexcept
// dispatch and end the process. The reply is not tried again.
void deliver(const CommandCall& call, CommandReply reply) {
  try {
    call.reply->send(std::move(reply));
  } catch (const std::exception& e) {
    app_log::warn(app_log::kCommands, "Reply to " + call.name + " was not delivered: " + e.what());
  } catch (...) {
    app_log::warn(app_log::kCommands, "Reply to " + call.name + " was not delivered");
  }
}

}  // namespace

std::string_view service_name_text(ServiceName name) {
  switch (name) {
    case ServiceName::system_probe:
      return "system_probe";
    case ServiceName::windows:
      return "windows";
    case ServiceName::events:
      return "events";
    case ServiceName::opener:
      return "opener";
    case ServiceName::asset_scope:
      return "asset_scope";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new enumerator lacks a case.
  return "";
}

bool Services::has(ServiceName name) const {
  switch (name) {
    case ServiceName::system_probe:
      return system_probe != nullptr;
    case ServiceName::windows:
      return windows != nullptr;
    case ServiceName::events:
      return events != nullptr;
    case ServiceName::opener:
      return opener != nullptr;
    case ServiceName::asset_scope:
      return asset_scope != nullptr;
  }
  return false;
}

Dispatcher::Dispatcher(std::vector<CommandRow> table, std::shared_ptr<SharedStates> states,
                       Runtime& runtime, Services services)
    : table_(std::move(table)),
      states_(std::move(states)),
      runtime_(runtime),
      services_(std::move(services)) {
  // The rows are indexed at their final place in table_, because the map keeps their addresses;
  // adding to table_ later could leave those pointers dangling.
  for (const auto& row : table_) {
    if (!by_name_.emplace(row.name, &row).second) {
      throw std::logic_error("command listed twice: " + std::string(row.name));
    }
    // run_synchronous calls only the plain form of a body, so a coroutine on that route is refused
    // at start-up and not at its first call.
    if (row.route == Route::synchronous && row.body.is_coroutine()) {
      throw std::logic_error("synchronous command with a coroutine body: " + std::string(row.name));
    }
  }
}

const CommandRow* Dispatcher::find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

void Dispatcher::dispatch(CommandCall call) noexcept {
  const CommandRow* row = find(call.name);
  if (row == nullptr) {
    // The name comes from the caller and may hold any bytes, so the text is made valid UTF-8
    // before it becomes JSON.
    deliver(call, {false, Json(tamsork_db::utf8::lossy("command " + call.name + " not found"))});
    return;
  }
  if (row->route == Route::synchronous) {
    run_synchronous(*row, std::move(call));
    return;
  }
  try {
    runtime_.spawn(run_task(*row, std::move(call)));
  } catch (const std::exception& e) {
    // Only a runtime that can take no more work gets here.
    app_log::error(app_log::kCommands, std::string("Failed to start a command: ") + e.what());
  }
}

// The arguments are built first, so if that throws, its error is reported ahead of any missing
// state or service.
Arguments Dispatcher::prepare(const CommandRow& row, const CommandCall& call) const {
  Arguments args(row.name, row.args, call.args);
  // Set-up registers every state, and the process every service, before the first call; a
  // missing one is a defect of the wiring, not of the page.
  for (StateName state : row.states) {
    if (!states_->has(state)) {
      throw std::logic_error("state " + std::string(state_name_text(state)) + " is not registered");
    }
  }
  for (ServiceName service : row.services) {
    if (!services_.has(service)) {
      throw std::logic_error("service " + std::string(service_name_text(service)) +
                             " is not available");
    }
  }
  return args;
}

void Dispatcher::run_synchronous(const CommandRow& row, CommandCall call) {
  CommandReply reply;
  try {
    const Arguments args = prepare(row, call);
    CommandContext context{args, *states_, call.window, runtime_, services_};
    // success_reply stays inside the try, so an exception while checking the value also becomes a
    // failure reply.
    reply = success_reply(row.body.plain()(context));
  } catch (...) {
    reply = failure_reply(row, std::current_exception());
  }
  deliver(call, std::move(reply));
}

// The call is taken by value so that it lives in the coroutine frame across suspensions; the row
// is only referred to and stays in table_.
Task<void> Dispatcher::run_task(const CommandRow& row, CommandCall call) {
  CommandReply reply;
  std::exception_ptr failure;
  try {
    const Arguments args = prepare(row, call);
    CommandContext context{args, *states_, call.window, runtime_, services_};
    Json value;
    if (row.body.is_coroutine()) {
      value = co_await row.body.coroutine()(context);
    } else {
      // A plain body runs straight through within the task, as the database rows do.
      value = row.body.plain()(context);
    }
    reply = success_reply(std::move(value));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) reply = failure_reply(row, failure);
  deliver(call, std::move(reply));
}

// CommandError and ArgumentError carry text meant for the page and pass without a log entry.
// Anything else is logged and prefixed: a std::logic_error "state db is not registered" from
// db_delete_context becomes "Internal error in command `db_delete_context`: state db is not
// registered".
CommandReply Dispatcher::failure_reply(const CommandRow& row, std::exception_ptr failure) const {
  std::string text;
  try {
    std::rethrow_exception(failure);
  } catch (const CommandError& e) {
    return {false, Json(tamsork_db::utf8::lossy(e.what()))};
  } catch (const ArgumentError& e) {
    return {false, Json(tamsork_db::utf8::lossy(e.what()))};
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown exception";
  }
  const std::string message =
      tamsork_db::utf8::lossy("Internal error in command `" + std::string(row.name) + "`: " + text);
  app_log::error(app_log::kCommands, message);
  return {false, Json(message)};
}

}  // namespace tamsork::commands
