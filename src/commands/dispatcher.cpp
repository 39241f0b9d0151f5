#include "commands/dispatcher.hpp"

#include <stdexcept>

namespace tamsork::commands {

std::string_view state_name_text(StateName name) {
  switch (name) {
    case StateName::db:
      return "db";
    case StateName::cache:
      return "cache";
    case StateName::locks:
      return "locks";
    case StateName::registry:
      return "registry";
    case StateName::server:
      return "server";
    case StateName::state:
      return "state";
  }
  return "";
}

bool SharedStates::has(StateName name) const {
  switch (name) {
    case StateName::db:
      return db != nullptr;
    case StateName::cache:
      return cache != nullptr;
    case StateName::locks:
      return locks != nullptr;
    case StateName::registry:
      return registry != nullptr;
    case StateName::server:
      return server != nullptr;
    case StateName::state:
      return state != nullptr;
  }
  return false;
}

Dispatcher::Dispatcher(std::vector<CommandRow> table, std::shared_ptr<SharedStates> states,
                       Runtime& runtime, Services services)
    : table_(std::move(table)),
      states_(std::move(states)),
      runtime_(runtime),
      services_(std::move(services)) {
  for (const auto& row : table_) {
    if (!by_name_.emplace(row.name, &row).second) {
      throw std::logic_error("command listed twice: " + std::string(row.name));
    }
  }
}

const CommandRow* Dispatcher::find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

void Dispatcher::dispatch(CommandCall call) {
  const CommandRow* row = find(call.name);
  if (row == nullptr) {
    call.reply->send({false, Json("command " + call.name + " not found")});
    return;
  }
  if (row->route == Route::synchronous) {
    run(*row, call);
    return;
  }
  runtime_.spawn([this, row, call = std::move(call)] { run(*row, call); });
}

void Dispatcher::run(const CommandRow& row, const CommandCall& call) {
  CommandReply reply;
  try {
    Arguments args(row.name, row.args, call.args);
    for (StateName state : row.states) {
      // Set-up registers every state before the first call; a missing one is a defect.
      if (!states_->has(state)) {
        throw std::logic_error("state " + std::string(state_name_text(state)) +
                               " is not registered");
      }
    }
    CommandContext context{args, *states_, call.window, runtime_, services_};
    reply.value = row.body(context);
    // Writing the value out is where a JSON writer can fail (invalid UTF-8 in a text).
    (void)reply.value.dump();
  } catch (const std::exception& e) {
    reply = {false, Json(e.what())};
  }
  call.reply->send(std::move(reply));
}

}  // namespace tamsork::commands
