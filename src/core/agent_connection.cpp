/*
 * Runs the link to one agent process, which speaks in lines of JSON. A request is entered in
 * pending_requests_, written to the agent's input and awaited through a ReplySlot; the output
 * reader thread takes out the entry with the reply's id and finishes the slot, which resumes the
 * coroutine. Other messages become events or pending permissions. When the output ends, or the
 * connection is ended from this side, requests still pending are answered with a disconnection
 * reply. Where both locks are needed, write_mutex_ is taken before state_mutex_, and state_mutex_
 * is not held during a write or a send.
 */
#include "core/agent_connection.hpp"

#include <unistd.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <thread>

#include "main/app_log.hpp"
#include "tamsork_db/json_depth.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_system/file_io.hpp"

namespace tamsork::core {
namespace {

constexpr std::size_t kReadBuffer = 8192;
// How long ending an agent waits to hand it its `disconnect` line.
constexpr std::chrono::seconds kDisconnectWriteLimit{1};

// Calls `line_handler` for every line of `fd` (line feed and a carriage return before it
// removed; a last line without a line feed too) until the stream ends, a read fails, or the
// handler returns false. A line that is not UTF-8 ends the stream as well.
template <typename F>
void for_each_line(int fd, F&& line_handler) {
  std::string buffer;
  std::size_t scanned = 0;
  char chunk[kReadBuffer];
  auto deliver = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!tamsork_db::utf8::is_valid(line)) return false;
    return line_handler(std::move(line));
  };
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // The search skips the `scanned` bytes already known to hold no line feed, so a long line
    // arriving over many reads is not searched again from its start. With ab, a line feed and cd
    // in the buffer, ab is delivered and start becomes 3; the erase leaves cd, scanned is 2, and
    // the next search begins there.
    for (std::size_t end; (end = buffer.find('\n', std::max(start, scanned))) != std::string::npos;
         start = end + 1) {
      if (!deliver(buffer.substr(start, end - start))) return;
    }
    buffer.erase(0, start);
    scanned = buffer.size();
  }
  if (!buffer.empty()) deliver(std::move(buffer));
}

void handle_permission_request(const std::shared_ptr<AgentConnection>& connection,
                               const Json& message) {
  PermissionRequest request = parse_permission_request(message);
  // The request's own session id wins, then the connection's, then the agent id, so a request that
  // names no session can still be announced.
  std::string session_id = request.params_session_id
                               ? *request.params_session_id
                               : connection->session_id().value_or(connection->agent_id());
  // Registered before it is announced, so an answer always finds it.
  connection->register_permission(request.request_id, {request.rpc_id, session_id});
  emit_agent_event(connection->events(), "agent:permission_request",
                   permission_request_payload(request, session_id));
}

// Each return of the callback is true, so a malformed, too deep or dropped line is skipped and the
// lines after it are still read.
void agent_read_loop(const std::shared_ptr<AgentConnection>& connection, int fd) {
  for_each_line(fd, [&](std::string line) {
    if (!tamsork_db::json_depth_within_limit(line)) {
      app_log::warn(app_log::kAgentCommands,
                    "Ignored a line of the agent: " + tamsork_db::json_too_deep_message());
      return true;
    }
    Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded()) return true;
    switch (classify_agent_message(message)) {
      case LineKind::session_update: {
        const std::string fallback = connection->session_id().value_or(connection->agent_id());
        if (auto event = session_update_event(message, fallback)) {
          emit_agent_event(connection->events(), event->name, event->payload);
        }
        break;
      }
      case LineKind::permission_request:
        handle_permission_request(connection, message);
        break;
      case LineKind::reply: {
        // `number` is copied out before the move below, because `id` refers into `message`.
        const Json& id = message.at("id");
        const std::uint64_t number = id.is_number_unsigned()
                                         ? id.get<std::uint64_t>()
                                         : static_cast<std::uint64_t>(id.get<std::int64_t>());
        connection->complete_reply(number, std::move(message));
        break;
      }
      case LineKind::dropped:
        break;
    }
    return true;
  });
}

void agent_stderr_loop(const std::string& agent_id, int fd) {
  for_each_line(fd, [&](std::string line) {
    app_log::debug(app_log::kAgentCommands, "[" + agent_id + " stderr] " + line);
    return true;
  });
}

}  // namespace

// The first call wins and returns true; later ones return false and their value is dropped. If the
// waiter has come already it is resumed with the value, otherwise the value is kept for it to pick
// up.
bool ReplySlot::finish(std::optional<Json> value) {
  std::function<void(std::optional<Json>)> resume;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return false;
    finished_ = true;
    if (resume_) {
      resume = std::move(resume_);
    } else {
      value_ = std::move(value);
    }
  }
  if (resume) resume(std::move(value));
  return true;
}

Task<std::optional<Json>> ReplySlot::wait(std::shared_ptr<ReplySlot> slot) {
  // The frame keeps `slot` alive while it waits. The initiation is named and holds a plain
  // pointer: g++ 12 destroys the temporaries of a co_await expression twice.
  ReplySlot* target = slot.get();
  auto initiation = [target](auto handler) {
    auto executor = boost::asio::get_associated_executor(handler);
    // The handler may be moved only; the stored function must be copyable.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    // Posting to the waiter's executor makes the coroutine continue there and not on the thread
    // that finished the slot.
    auto resume = [shared, executor](std::optional<Json> value) {
      boost::asio::post(
          executor, [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); });
    };
    // One lock covers both the test and the storing of resume_. A finish between the two would
    // otherwise find nobody to resume, and the waiter would hang.
    std::unique_lock<std::mutex> lock(target->mutex_);
    if (target->finished_) {
      auto value = std::move(target->value_);
      lock.unlock();
      resume(std::move(value));
      return;
    }
    target->resume_ = std::move(resume);
  };
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                 void(std::optional<Json>)>(
      initiation, boost::asio::use_awaitable);
}

AgentConnection::AgentConnection(std::string agent_id, system::Child child, system::UniqueFd input,
                                 std::shared_ptr<shell::EventSink> events)
    : agent_id_(std::move(agent_id)),
      events_(std::move(events)),
      input_(std::move(input)),
      child_(std::move(child)) {}

// The output reader holds a shared_ptr to the connection, so once it is started this runs only
// after its loop has ended.
AgentConnection::~AgentConnection() { kill(); }

std::optional<std::string> AgentConnection::session_id() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return session_.id;
}

AgentSession AgentConnection::session() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return session_;
}

void AgentConnection::set_session(AgentSession session) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  session_ = std::move(session);
}

void AgentConnection::mark_context_sent() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  session_.context_sent = true;
}

// The caller holds write_mutex_, so lines do not mix on the pipe. An empty string means success; a
// missing input reads as a broken pipe.
std::string AgentConnection::write_locked(const std::string& line,
                                          std::chrono::steady_clock::time_point deadline) {
  if (!input_) return system::os_error_cause(EPIPE);
  const int error = system::write_all(input_.fd, line, deadline);
  return error == 0 ? std::string() : system::os_error_cause(error);
}

std::string AgentConnection::write_line(const std::string& line) {
  std::lock_guard<std::timed_mutex> lock(write_mutex_);
  return write_locked(line, std::chrono::steady_clock::time_point::max());
}

// Gives either a slot to wait on, or a null slot with the error text. The request is registered
// before it is written, so even an immediate reply finds its waiter.
AgentConnection::Started AgentConnection::start_request(std::string_view method,
                                                        const Json& params) {
  auto slot = std::make_shared<ReplySlot>();
  std::uint64_t id = 0;
  std::optional<ReplySender> replaced;
  std::lock_guard<std::timed_mutex> write_lock(write_mutex_);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (next_request_id_ != UINT64_MAX) ++next_request_id_;
    id = next_request_id_;
    auto [it, inserted] = pending_requests_.try_emplace(id, ReplySender(slot));
    if (!inserted) {
      // Only when the counter has stopped at its end: the earlier waiter is closed.
      replaced.emplace(std::move(it->second));
      it->second = ReplySender(slot);
    }
  }
  replaced.reset();
  std::string line;
  try {
    line = agent_request_line(id, method, params);
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    pending_requests_.erase(id);
    return {nullptr, e.what()};
  }
  std::string error = write_locked(line, std::chrono::steady_clock::time_point::max());
  // If the output ended before this request was registered, fail_pending may already have emptied
  // the map, and the entry has to be taken out here. If fail_pending took the entry, it has
  // answered it too, and the find below comes up empty.
  std::optional<ReplySender> taken;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    auto it = pending_requests_.find(id);
    // A request written after the output ended has no reader left to answer it.
    if ((!error.empty() || output_ended_) && it != pending_requests_.end()) {
      taken.emplace(std::move(it->second));
      pending_requests_.erase(it);
    }
  }
  if (!error.empty()) {
    taken.reset();
    return {nullptr, error};
  }
  if (taken) taken->send(disconnection_reply(kAgentProcessDisconnected));
  return {slot, ""};
}

// An id with no entry, such as one already failed by fail_pending, is ignored. The entry is
// removed under the lock and answered after it, so a request gets one reply at most.
void AgentConnection::complete_reply(std::uint64_t id, Json message) {
  std::optional<ReplySender> sender;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    auto it = pending_requests_.find(id);
    if (it == pending_requests_.end()) return;
    sender.emplace(std::move(it->second));
    pending_requests_.erase(it);
  }
  sender->send(std::move(message));
}

// The swap empties the map in one step, so a reply that arrives meanwhile finds no entry.
void AgentConnection::fail_pending(std::string_view message) {
  std::map<std::uint64_t, ReplySender> taken;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    taken.swap(pending_requests_);
  }
  for (auto& [id, sender] : taken) sender.send(disconnection_reply(message));
}

// output_ended_ is set before the sweep, so a request registered too late for the sweep sees the
// flag in start_request and is answered there.
std::string AgentConnection::end_of_output() {
  std::string session_id;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    output_ended_ = true;
    session_id = session_.id.value_or(agent_id_);
  }
  fail_pending(kAgentProcessDisconnected);
  return session_id;
}

// Ends the agent in three steps: a `disconnect` line if write_mutex_ can be had in time, an answer
// to the waiting requests, and the kill.
void AgentConnection::disconnect(const std::string& session_id) {
  {
    // A writer stuck on an agent that does not read holds the lock; the kill below ends it.
    std::unique_lock<std::timed_mutex> lock(write_mutex_, kDisconnectWriteLimit);
    if (lock.owns_lock()) {
      std::uint64_t id = 0;
      {
        std::lock_guard<std::mutex> state(state_mutex_);
        if (next_request_id_ != UINT64_MAX) ++next_request_id_;
        id = next_request_id_;
      }
      Json params = Json::object();
      tamsork_db::json_field_string(params, "sessionId", session_id);
      // The limit starts afresh here: up to 1 s for the lock and 1 s more for the write, so about
      // 2 s at worst. The result is ignored because the kill follows either way.
      write_locked(agent_request_line(id, "disconnect", params),
                   std::chrono::steady_clock::now() + kDisconnectWriteLimit);
    }
  }
  // Comes before the kill, so waiting requests get this text and not the kAgentProcessDisconnected
  // that the reader gives at the end of output.
  fail_pending(kAgentDisconnected);
  kill();
}

void AgentConnection::shut_down() {
  fail_pending(kAgentDisconnected);
  kill();
}

void AgentConnection::register_permission(const std::string& request_id,
                                          PendingPermission permission) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  pending_permissions_.insert_or_assign(request_id, std::move(permission));
}

// Taking removes the entry, so a second answer to the same request gets nullopt.
std::optional<PendingPermission> AgentConnection::take_permission(const std::string& request_id) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  auto it = pending_permissions_.find(request_id);
  if (it == pending_permissions_.end()) return std::nullopt;
  PendingPermission permission = std::move(it->second);
  pending_permissions_.erase(it);
  return permission;
}

// process_mutex_ is apart from write_mutex_, so the kill goes through while a writer is stuck.
void AgentConnection::kill() {
  std::lock_guard<std::mutex> lock(process_mutex_);
  child_.kill();
}

void emit_agent_event(const std::shared_ptr<shell::EventSink>& events, const std::string& name,
                      const Json& payload) {
  if (!events) return;
  try {
    events->emit(name, payload.dump());
  } catch (...) {
    // No window to tell is no failure of the agent.
  }
}

void emit_agent_status(const std::shared_ptr<shell::EventSink>& events,
                       const std::string& session_id, const std::string& status) {
  Json payload = Json::object();
  tamsork_db::json_field_string(payload, "session_id", session_id);
  tamsork_db::json_field_string(payload, "status", status);
  emit_agent_event(events, "agent:status", payload);
}

void report_agent_error(const std::shared_ptr<shell::EventSink>& events,
                        const std::string& session_id, const std::string& error_type,
                        const std::string& message) {
  Json payload = Json::object();
  tamsork_db::json_field_string(payload, "session_id", session_id);
  tamsork_db::json_field_string(payload, "error_type", error_type);
  // Made valid UTF-8 first, since dump throws on other bytes and emit_agent_event would then
  // swallow the event.
  tamsork_db::json_field_string(payload, "message", tamsork_db::utf8::lossy(message));
  emit_agent_event(events, "agent:error", payload);
}

// Takes over both descriptors. The threads are detached and close their own; the output thread
// keeps the connection alive, while the stderr one holds only the agent id.
void start_agent_readers(const std::shared_ptr<AgentConnection>& connection,
                         system::UniqueFd output, system::UniqueFd error) {
  std::thread([connection, fd = output.release()] {
    system::UniqueFd owned{fd};
    try {
      agent_read_loop(connection, owned.fd);
    } catch (...) {
      // A fault in one line must not leave the waiting requests waiting: end as at the end.
    }
    owned.reset();
    try {
      const std::string session_id = connection->end_of_output();
      emit_agent_status(connection->events(), session_id, "disconnected");
    } catch (...) {
    }
  }).detach();
  if (!error) return;
  std::thread([agent_id = connection->agent_id(), fd = error.release()] {
    system::UniqueFd owned{fd};
    try {
      agent_stderr_loop(agent_id, owned.fd);
    } catch (...) {
    }
  }).detach();
}

// start_request can block on a full pipe, so it runs through `runtime.blocking`; the wait for the
// reply then holds no thread.
Task<RequestResult> send_agent_request(Runtime& runtime,
                                       std::shared_ptr<AgentConnection> connection,
                                       std::string method, Json params) {
  auto job = [connection, method, params] { return connection->start_request(method, params); };
  AgentConnection::Started started = co_await runtime.blocking(job);
  if (!started.slot) co_return RequestResult{false, nullptr, started.error};
  // g++ 12 destroys the temporaries of a co_await expression twice: the awaited call is made
  // in a statement of its own.
  Task<std::optional<Json>> waiting = ReplySlot::wait(started.slot);
  std::optional<Json> reply = co_await std::move(waiting);
  // No value means the slot was finished without a message, unlike a disconnection reply, which
  // goes through reply_outcome.
  if (!reply) {
    co_return RequestResult{false, nullptr, "Agent disconnected before responding to " + method};
  }
  ReplyOutcome outcome = reply_outcome(*reply);
  co_return RequestResult{outcome.ok, std::move(outcome.result), std::move(outcome.error)};
}

// Returns nothing to the caller: a failure to build or to write the line is reported as an agent
// error event.
void send_permission_response(const std::shared_ptr<AgentConnection>& connection,
                              const PendingPermission& permission, const std::string& option_id) {
  std::string line;
  try {
    line = permission_answer_line(permission.rpc_id, option_id);
  } catch (const std::exception& e) {
    report_agent_error(connection->events(), permission.session_id, "protocol_error",
                       std::string("Failed to serialize permission response: ") + e.what());
    return;
  }
  const std::string error = connection->write_line(line);
  if (error.empty()) return;
  report_agent_error(connection->events(), connection->session_id().value_or(permission.session_id),
                     "transport_error", "Failed to send permission response to agent: " + error);
}

}  // namespace tamsork::core
