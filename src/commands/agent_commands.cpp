/*
 * Starts external agent processes for the page, talks to them through JSON requests, and stores
 * one API key per agent in the database. The calls build on each other: agent_initialize registers
 * a connection under the agent id, agent_new_session finds it by that id and puts a session on it,
 * and the prompt, cancel, permission and disconnect commands find it by session id. The manager in
 * the shared states holds those connections. Work that may block goes to the blocking pool,
 * replies are awaited in the command's coroutine, and progress reaches the page as status events.
 * The key commands touch only the database.
 */
#include "commands/agent_commands.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "agent/agent_connection.hpp"
#include "agent/agent_process.hpp"
#include "agent/agent_session_manager.hpp"
#include "base/app_log.hpp"
#include "commands/command_rows.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/file_io.hpp"

namespace tamsork::commands {
namespace {

using core::AgentConnection;
using core::RequestResult;
using tamsork_db::Connection;

// The agent's requests are made in statements of their own and then awaited: g++ 12 destroys
// the temporaries of a co_await expression twice.

std::optional<std::string> check_prompt_item(const Json& value) {
  return core::check_prompt_content(value);
}

// A missing manager throws std::logic_error, not CommandError, which sets it apart from the
// failures a caller's arguments can cause.
AgentSessionManager& manager_of(CommandContext& ctx) {
  if (!ctx.states.state) throw std::logic_error("state state is not registered");
  return *ctx.states.state;
}

// The returned shared_ptr keeps the connection alive while a command awaits, even when another
// command removes it from the manager meanwhile.
std::shared_ptr<AgentConnection> session_agent(CommandContext& ctx, const std::string& session_id) {
  auto connection = manager_of(ctx).find_agent_session(session_id);
  if (!connection) throw CommandError(no_agent_session_message(session_id));
  return connection;
}

// How long a failed start waits for the agent's shell to end, once its output has ended.
constexpr std::chrono::milliseconds kAgentEndWait{2000};
// How long it then waits for the end of the agent's error stream, which a helper the agent
// left behind may hold open.
constexpr std::chrono::milliseconds kErrorTailWait{500};

// What starting an agent gives: its record, or the text of the failure.
struct Started {
  // Null exactly when the start failed; error then holds the reason.
  std::shared_ptr<AgentConnection> connection;
  std::string error;
  // Tells a process that could not be spawned from other start failures; only the former is also
  // sent to the page as an error event.
  bool spawn_failed = false;
};

// Starts the process on the blocking pool, then performs the initialize handshake here. The
// command succeeds only when the agent has accepted one of the two forms of the protocol version.
Task<Json> agent_initialize(CommandContext& ctx) {
  AgentSessionManager& manager = manager_of(ctx);
  auto events = ctx.services.events;
  manager.set_events(events);
  core::AgentConfig config = core::read_agent_config(ctx.args.json("config"));
  SharedStates& states = ctx.states;

  // Captures locals by reference, which holds because they live in the coroutine frame and the
  // coroutine stays suspended until the pool has run this. It also changes config, so code after
  // the await sees the resolved folder.
  auto start = [&manager, &config, &states, events]() -> Started {
    // A blank folder is left as it is. Any other is replaced by the project folder found for it,
    // and kept as given when none is found.
    if (!tamsork_notebook::text::trim(config.working_directory).empty()) {
      auto [project, notebook] = core::resolve_agent_workspace(config.working_directory, states);
      if (!project.empty()) config.working_directory = project;
    }
    // The old agent of this id ends before the new one starts; its own reader answers its
    // waiting requests once the killed process's output has ended.
    if (auto old = manager.remove(config.id)) old->kill();
    std::string error;
    // The old agent has left the manager by now, so a failed spawn leaves this id without any
    // agent.
    auto spawned = core::spawn_agent_process(config, error);
    // The prefix must match the wording of spawn_agent_process to the letter: if that text
    // changes, spawn_failed stays false and the page gets no spawn_failed event.
    if (!spawned) return {nullptr, error, error.starts_with("Failed to spawn agent process: ")};
    auto connection = std::make_shared<AgentConnection>(
        config.id, std::move(spawned->child), std::move(spawned->input), events, manager.limits());
    // Inserted before the readers start, so the connection can already be looked up when the
    // agent's first output is handled.
    manager.insert(connection);
    core::start_agent_readers(connection, std::move(spawned->output), std::move(spawned->error));
    return {connection, "", false};
  };
  Started started = co_await ctx.runtime.blocking(start);
  if (!started.connection) {
    if (started.spawn_failed)
      core::report_agent_error(events, config.id, "spawn_failed", started.error);
    throw CommandError(started.error);
  }

  auto initializing = core::send_agent_request(ctx.runtime, started.connection, "initialize",
                                               core::initialize_params());
  RequestResult reply = co_await std::move(initializing);
  // Serves only the log line below; it is changed when the numbered form is the one accepted.
  std::string form = "the text protocol version \"0.1.0\"";
  if (!reply.ok) {
    // Agents whose schema wants the protocol's number refuse the text; they are asked once
    // more with the number, and the first refusal is what the page sees when both fail.
    auto numbered =
        core::send_agent_request(ctx.runtime, started.connection, "initialize",
                                 core::initialize_params(core::InitializeForm::numbered));
    RequestResult retry = co_await std::move(numbered);
    if (!retry.ok) {
      std::string error = reply.error;
      // An agent that went away before answering is reported by how it ended and what it
      // wrote on its error stream, which name the cause better than the lost connection.
      if (error == core::kAgentProcessDisconnected || error == system::os_error_cause(EPIPE)) {
        auto connection = started.connection;
        // Blocks for about 2.5 seconds at most. An agent that ends after 0.3 seconds gives its
        // error stream until about 0.8 seconds; one still running after 2 seconds gets a deadline
        // of now, so only the exit wait was spent on it.
        auto ended = [connection] {
          std::optional<core::AgentExit> exit = connection->exit_within(kAgentEndWait);
          // Once it has ended, the last of its error stream may still be on its way.
          const auto tail_wait = exit ? kErrorTailWait : std::chrono::milliseconds(0);
          return std::make_pair(exit, connection->error_tail()->lines_by(
                                          std::chrono::steady_clock::now() + tail_wait));
        };
        auto ending = co_await ctx.runtime.blocking(ended);
        error = core::agent_ending_message(config, ending.first, ending.second, error);
      }
      core::report_agent_error(events, config.id, "protocol_error", error);
      throw CommandError(error);
    }
    // From here on the accepted retry stands in for the first reply, so the code below reads one
    // variable whichever form succeeded.
    reply = std::move(retry);
    form = "the protocol version number 1";
  }
  app_log::info(app_log::kAgentCommands,
                "Agent " + config.id + " accepted initialize with " + form);
  Json info = core::agent_init_info(reply.result);
  // No session exists yet, so this event carries the agent id; the events of the later commands
  // carry a session id in the same place.
  core::emit_agent_status(events, config.id, "ready");
  co_return info;
}

// For the folder /n this gives {"cwd": "/n", "mcpServers": []} with servers and {"cwd": "/n"}
// without. The list is always empty: no servers are passed on.
Json cwd_params(const std::string& folder, bool with_servers) {
  Json params = Json::object();
  tamsork_db::json_field_string(params, "cwd", folder);
  if (with_servers) params["mcpServers"] = Json::array();
  return params;
}

// Asks for a session with session/new and falls back to other forms according to the error, so
// that agents with differing schemas can be served. The session is recorded on the connection only
// once an id has come back.
Task<Json> agent_new_session(CommandContext& ctx) {
  const std::string agent_id = ctx.args.string("agentId");
  const std::string working_directory = ctx.args.string("workingDirectory");
  auto connection = manager_of(ctx).find(agent_id);
  // The agent must have been started by agent_initialize first, since that is what puts it in the
  // manager.
  if (!connection) throw CommandError("No initialized agent session found for " + agent_id);

  SharedStates& states = ctx.states;
  auto resolve = [&working_directory, &states] {
    return core::resolve_agent_workspace(working_directory, states);
  };
  const auto [project_dir, notebook_dir] = co_await ctx.runtime.blocking(resolve);
  // When no project folder is found, the agent gets the folder exactly as the page gave it.
  const std::string folder = project_dir.empty() ? working_directory : project_dir;

  const Json full = cwd_params(folder, true);
  const Json reduced = cwd_params(folder, false);
  Json legacy = Json::object();
  tamsork_db::json_field_string(legacy, "workingDirectory", folder);
  const Json legacy_retry = legacy;

  Runtime& runtime = ctx.runtime;
  auto asking = core::send_agent_request(runtime, connection, "session/new", full);
  RequestResult reply = co_await std::move(asking);
  if (!reply.ok) {
    // The first error picks the fallback: an unknown method leads to the name newSession, refused
    // parameters lead to session/new without mcpServers. Any other error passes both branches and
    // is thrown below.
    if (core::is_method_not_found_error(reply.error)) {
      auto asking_legacy = core::send_agent_request(runtime, connection, "newSession", legacy);
      reply = co_await std::move(asking_legacy);
      if (!reply.ok && core::is_invalid_params_error(reply.error)) {
        auto asking_again =
            core::send_agent_request(runtime, connection, "newSession", legacy_retry);
        reply = co_await std::move(asking_again);
      }
    } else if (core::is_invalid_params_error(reply.error)) {
      auto asking_reduced = core::send_agent_request(runtime, connection, "session/new", reduced);
      reply = co_await std::move(asking_reduced);
    }
  }
  // Each fallback overwrites reply, so the page sees the error of the last attempt, unlike
  // agent_initialize, which keeps the first.
  if (!reply.ok) throw CommandError(reply.error);

  core::SessionAnswer answer = core::read_session_answer(reply.result);
  // A successful reply without an id is still a failure, because every later command finds the
  // connection by that id.
  if (!answer.session_id) throw CommandError("Agent did not return a session id");
  // The false says that the folders have not been told to the agent yet, which makes the first
  // prompt carry the preamble.
  connection->set_session({answer.session_id, project_dir, notebook_dir, false});
  core::emit_agent_status(ctx.services.events, *answer.session_id, "ready");

  Json info = Json::object();
  tamsork_db::json_field_string(info, "sessionId", *answer.session_id);
  tamsork_db::json_field_strings(info, "modes", answer.modes);
  tamsork_db::json_field_strings(info, "models", answer.models);
  co_return info;
}

// Sends one prompt and stays suspended until the agent's turn ends, then answers with the reason
// it stopped. The prompt may be preceded by a preamble that names the session's folders.
Task<Json> agent_send_prompt(CommandContext& ctx) {
  const std::string session_id = ctx.args.string("sessionId");
  auto connection = session_agent(ctx, session_id);
  // A copy taken once, so the folders and the decision about the preamble stay the same for the
  // whole turn.
  const core::AgentSession session = connection->session();
  const std::string project_dir = session.project_dir.value_or("");
  const std::string notebook_dir = session.notebook_dir.value_or("");
  // Both folders are needed for the preamble. With a project but no notebook, for example, none is
  // sent and the session stays unmarked.
  const bool with_context = !project_dir.empty() && !notebook_dir.empty() && !session.context_sent;

  Json items = Json::array();
  if (with_context) {
    Json preamble = Json::object();
    tamsork_db::json_field_string(preamble, "type", "text");
    tamsork_db::json_field_string(preamble, "text",
                                  core::session_context_preamble(project_dir, notebook_dir));
    items.push_back(std::move(preamble));
  }
  // The page's items follow the preamble, so the agent reads the context before the request
  // itself.
  for (const auto& item : ctx.args.json("content")) items.push_back(item);

  Json params = Json::object();
  tamsork_db::json_field_string(params, "sessionId", session_id);
  params["prompt"] = core::prompt_blocks(items);

  auto events = ctx.services.events;
  // Sent before the request, since the reply comes only at the end of the turn. The matching
  // "done" follows a successful reply; a failed one reaches the page as a CommandError.
  core::emit_agent_status(events, session_id, "prompting");
  auto prompting = core::send_agent_request(ctx.runtime, connection, "session/prompt", params);
  RequestResult reply = co_await std::move(prompting);
  if (!reply.ok) {
    // Only an agent that does not know session/prompt is asked again. Repeating after another
    // error could run the same prompt twice.
    if (!core::is_method_not_found_error(reply.error)) throw CommandError(reply.error);
    Json older = Json::object();
    tamsork_db::json_field_string(older, "sessionId", session_id);
    // Built from the same items as the first attempt, preamble included, but under the key content
    // and in the item form.
    older["content"] = core::prompt_items(items);
    auto prompting_older = core::send_agent_request(ctx.runtime, connection, "prompt", older);
    reply = co_await std::move(prompting_older);
    if (!reply.ok) throw CommandError(reply.error);
  }
  const std::string stop_reason = core::stop_reason(reply.result);
  // Marked only after a successful reply, so that a failed first prompt leaves the next one to
  // carry the preamble again.
  if (with_context) connection->mark_context_sent();
  core::emit_agent_status(events, session_id, "done");

  Json result = Json::object();
  tamsork_db::json_field_string(result, "stopReason", stop_reason);
  co_return result;
}

// Tells the agent to stop a turn. This is a notification, so no reply is awaited; the running
// agent_send_prompt still gets its own reply to session/prompt.
Task<Json> agent_cancel(CommandContext& ctx) {
  const std::string session_id = ctx.args.string("sessionId");
  auto connection = session_agent(ctx, session_id);
  Json params = Json::object();
  tamsork_db::json_field_string(params, "sessionId", session_id);
  const std::string line = core::agent_notification_line("session/cancel", params);
  // Holds the connection, line and id by value and runs on the blocking pool, because writing to
  // the agent's input can block. An empty string means that every write succeeded.
  auto write = [connection, line, session_id] {
    std::string error = connection->write_line(line);
    if (!error.empty()) return error;
    // A cancelled turn answers every question it still waits on, or the agent waits forever.
    for (const auto& permission : connection->take_permissions_of(session_id)) {
      error = connection->write_line(core::permission_cancelled_line(permission.rpc_id));
      if (!error.empty()) return error;
    }
    return error;
  };
  const std::string error = co_await ctx.runtime.blocking(write);
  if (!error.empty()) throw CommandError(error);
  // Means that the cancellation was written, not that the agent has confirmed it. A prompt that
  // then ends normally sends "done" for the same session again.
  core::emit_agent_status(ctx.services.events, session_id, "done");
  co_return nullptr;
}

// The waiting task of an answered permission request: writes the answer on the blocking pool.
Task<void> answer_permission(Runtime& runtime, std::function<void()> write) {
  try {
    // The function is a by-value parameter, so it lives in this coroutine's frame and outlasts the
    // command that spawned it.
    co_await runtime.blocking(write);
  } catch (...) {
    // Nothing to report to: the command has answered already.
  }
}

// Checks the request id, hands the write to a separate task and returns. A null answer therefore
// says that the request was known, not that the agent has received the choice.
Json agent_respond_permission(CommandContext& ctx) {
  const std::string session_id = ctx.args.string("sessionId");
  const std::string request_id = ctx.args.string("requestId");
  const std::string option_id = ctx.args.string("optionId");
  auto connection = session_agent(ctx, session_id);
  // Taking removes the request, so a second answer to the same id fails as unknown, as does an
  // answer after agent_cancel has taken it.
  auto permission = connection->take_permission(request_id);
  if (!permission) throw CommandError("Unknown permission request id: " + request_id);
  // Everything is copied into the function, because the locals here are gone by the time the task
  // runs.
  std::function<void()> write = [connection, permission = *permission, option_id] {
    core::send_permission_response(connection, permission, option_id);
  };
  ctx.runtime.spawn(answer_permission(ctx.runtime, std::move(write)));
  return nullptr;
}

Task<Json> agent_disconnect(CommandContext& ctx) {
  const std::string session_id = ctx.args.string("sessionId");
  AgentSessionManager& manager = manager_of(ctx);
  std::shared_ptr<AgentConnection> removed;
  // The manager removes by agent id while the page gives a session id, so the records are searched
  // for the one that holds this session.
  for (const auto& connection : manager.records()) {
    if (connection->session_id() == session_id) {
      removed = manager.remove(connection->agent_id());
      break;
    }
  }
  if (!removed) throw CommandError(no_agent_session_message(session_id));
  // The connection has already left the manager, so no new command can find it while it is being
  // ended. The shared_ptr captured here keeps it alive until then.
  auto end = [removed, session_id] { removed->disconnect(session_id); };
  co_await ctx.runtime.blocking(end);
  // The id is read again after the disconnect; "unknown" stands in when the connection no longer
  // has one.
  core::emit_agent_status(ctx.services.events, removed->session_id().value_or("unknown"),
                          "disconnected");
  co_return nullptr;
}

// Inserts or overwrites in one statement: saving a key twice for the same agent leaves one row,
// with the second key and its time.
Json agent_set_api_key(CommandContext& ctx) {
  return db_operation(ctx, "save agent API key", [&](Connection& c) {
    c.prepare(
         "INSERT INTO agent_api_keys (agent_id, api_key, updated_at) VALUES (?, ?, ?) "
         "ON CONFLICT(agent_id) DO UPDATE SET api_key = excluded.api_key, "
         "updated_at = excluded.updated_at")
        .bind_all(ctx.args.string("agentId"), ctx.args.string("apiKey"),
                  tamsork_db::time::now_rfc3339())
        .run();
    return Json(nullptr);
  });
}

// Answers null both when the agent has no row and when the stored value is not text, so the page
// needs to handle only one case of a missing key.
Json agent_get_api_key(CommandContext& ctx) {
  return db_operation(ctx, "get agent API key", [&](Connection& c) {
    auto statement = c.prepare("SELECT api_key FROM agent_api_keys WHERE agent_id = ? LIMIT 1");
    statement.bind_all(ctx.args.string("agentId"));
    if (!statement.step()) return Json(nullptr);
    // A value stored as another type is no key the page could use.
    if (sqlite3_column_type(statement.row().handle(), 0) != SQLITE_TEXT) return Json(nullptr);
    return Json(statement.row().text("api_key"));
  });
}

// Deleting a key that does not exist matches no row and still answers null, so the command can be
// repeated.
Json agent_delete_api_key(CommandContext& ctx) {
  return db_operation(ctx, "delete agent API key", [&](Connection& c) {
    c.prepare("DELETE FROM agent_api_keys WHERE agent_id = ?")
        .bind_all(ctx.args.string("agentId"))
        .run();
    return Json(nullptr);
  });
}

}  // namespace

// The requests to an agent are awaited between steps; an answer to a permission request is
// handed to a task of its own, so that command answers at once.
std::vector<CommandRow> agent_command_rows() {
  const std::vector<ArgSpec> agent_config{
      {"config", {ArgKind::record, "AgentConfig", &core::check_agent_config}}};
  const std::vector<ArgSpec> new_session{{"agentId", kString}, {"workingDirectory", kString}};
  const std::vector<ArgSpec> prompt{
      {"sessionId", kString},
      {"content", {ArgKind::record_list, "PromptContent", &check_prompt_item}}};
  const std::vector<ArgSpec> session{{"sessionId", kString}};
  const std::vector<ArgSpec> permission_answer{
      {"sessionId", kString}, {"requestId", kString}, {"optionId", kString}};
  const std::vector<ArgSpec> api_key{{"agentId", kString}, {"apiKey", kString}};
  const std::vector<StateName> agents{StateName::state};
  // The two commands that resolve a workspace pass the shared states on for it, so their rows name
  // the database as well as the manager.
  const std::vector<StateName> agents_and_db{StateName::state, StateName::db};
  const std::vector<ServiceName> agent_events{ServiceName::events};
  std::vector<CommandRow> rows;
  // One row a line, so that the table reads as one.
  // clang-format off
  rows.push_back(awaiting_row("agent_initialize", agent_config, agents_and_db, agent_events, agent_initialize));
  rows.push_back(awaiting_row("agent_new_session", new_session, agents_and_db, agent_events, agent_new_session));
  rows.push_back(awaiting_row("agent_send_prompt", prompt, agents, agent_events, agent_send_prompt));
  rows.push_back(awaiting_row("agent_cancel", session, agents, agent_events, agent_cancel));
  // A worker row, since the handler awaits nothing and returns plain Json; it sends no status
  // event, so it asks for no service.
  rows.push_back(worker_row("agent_respond_permission", permission_answer, agents, {}, agent_respond_permission));
  rows.push_back(awaiting_row("agent_disconnect", session, agents, agent_events, agent_disconnect));
  rows.push_back(db_row("agent_set_api_key", api_key, agent_set_api_key));
  rows.push_back(db_row("agent_get_api_key", {{"agentId", kString}}, agent_get_api_key));
  rows.push_back(db_row("agent_delete_api_key", {{"agentId", kString}}, agent_delete_api_key));
  // clang-format on
  return rows;
}

}  // namespace tamsork::commands
