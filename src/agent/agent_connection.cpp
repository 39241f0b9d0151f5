#include "agent/agent_connection.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/app_log.hpp"
#include "tamsork_db/json_depth.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_system/file_io.hpp"

namespace tamsork::core {
namespace {

constexpr std::size_t kReadBuffer = 64 * 1024;
// How long ending an agent waits to hand it its `disconnect` line.
constexpr std::chrono::seconds kDisconnectWriteLimit{1};
// A line of the error stream is only logged: its start is enough.
constexpr std::size_t kMaxStderrLine = 64 * 1024;

std::string mebibytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The first `size` bytes of `text`, less a character cut in two at the end.
std::string whole_characters(std::string text, std::size_t size) {
  std::size_t end = std::min(size, text.size());
  for (std::size_t back = 0; back < 3 && end > 0 && end < text.size() &&
                             (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
       ++back) {
    --end;
  }
  text.resize(end);
  return text;
}

bool readable_now(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

enum class StreamEnd { ended, stopped, too_long };

// What a line that is not UTF-8 does: end the stream, or reach the handler with each invalid
// sequence replaced by U+FFFD.
enum class InvalidText { ends_stream, replaced };

// Calls `line_handler` for every line of `fd` (line feed and a carriage return before it
// removed; a last line without a line feed too) until the stream ends, a read fails, or the
// handler returns false. A line that is not UTF-8 is handled as `invalid` says. A line longer
// than `max_line` is never buffered whole: with `cut_long_lines` its start is delivered and the
// rest skipped, otherwise the stream ends there. `idle` runs whenever everything read so far
// has been handled and the next read would wait; it may wait for more itself.
template <typename F, typename I>
StreamEnd for_each_line(int fd, std::size_t max_line, bool cut_long_lines, InvalidText invalid,
                        F&& line_handler, I&& idle) {
  std::string buffer;
  std::size_t scanned = 0;
  bool skipping = false;  // inside the rest of a line that was cut
  std::vector<char> chunk(kReadBuffer);
  auto deliver = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!tamsork_db::utf8::is_valid(line)) {
      if (invalid == InvalidText::ends_stream) return false;
      line = tamsork_db::utf8::lossy(line);
    }
    return line_handler(std::move(line));
  };
  while (true) {
    if (!readable_now(fd)) idle();
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view data(chunk.data(), static_cast<std::size_t>(n));
    if (skipping) {
      const auto feed = data.find('\n');
      if (feed == std::string_view::npos) continue;
      data.remove_prefix(feed + 1);
      skipping = false;
    }
    buffer.append(data);
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\n', std::max(start, scanned))) != std::string::npos;
         start = end + 1) {
      if (end - start > max_line) {
        if (!cut_long_lines) return StreamEnd::too_long;
        if (!deliver(whole_characters(buffer.substr(start, max_line + 1), max_line))) {
          return StreamEnd::stopped;
        }
        continue;
      }
      if (!deliver(buffer.substr(start, end - start))) return StreamEnd::stopped;
    }
    buffer.erase(0, start);
    scanned = buffer.size();
    if (buffer.size() > max_line) {
      if (!cut_long_lines) return StreamEnd::too_long;
      if (!deliver(whole_characters(std::move(buffer), max_line))) return StreamEnd::stopped;
      buffer = std::string();
      scanned = 0;
      skipping = true;
    } else if (buffer.capacity() > 2 * kReadBuffer && buffer.size() < kReadBuffer) {
      // A long line once read leaves no large buffer behind.
      buffer.shrink_to_fit();
    }
  }
  if (!buffer.empty() && !skipping) {
    if (buffer.size() > max_line && !cut_long_lines) return StreamEnd::too_long;
    if (!deliver(std::move(buffer))) return StreamEnd::stopped;
  }
  return StreamEnd::ended;
}

bool is_text_chunk(const std::string& name) {
  return name == "agent:message_chunk" || name == "agent:thought_chunk";
}

// The page's events of one agent, gathered between deliveries: a burst of text chunks of one
// session becomes one event, and no more than `max_batched_events` go out per interval. When
// the batch is full the reader waits, and so does an agent that writes faster than the page
// can follow (its output pipe fills).
class EventBatcher {
 public:
  EventBatcher(std::shared_ptr<shell::EventSink> events, const AgentLimits& limits)
      : events_(std::move(events)), limits_(limits) {}

  void add(AgentEvent event) {
    if (!pending_.empty() && is_text_chunk(event.name) && pending_.back().name == event.name &&
        pending_.back().payload.at("session_id") == event.payload.at("session_id")) {
      auto& text = pending_.back().payload.at("text").get_ref<std::string&>();
      const auto& more = event.payload.at("text").get_ref<const std::string&>();
      if (text.size() + more.size() <= limits_.max_merged_text) {
        text += more;
        flush_if_due();
        return;
      }
    }
    if (pending_.size() >= limits_.max_batched_events) {
      std::this_thread::sleep_until(last_flush_ + limits_.event_interval);
      flush();
    }
    pending_.push_back(std::move(event));
    flush_if_due();
  }

  // Nothing more to read yet: what waits goes out once its interval is over, unless more
  // output comes first and joins it.
  void idle(int fd) {
    if (pending_.empty()) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        last_flush_ + limits_.event_interval - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    if (left.count() > 0 && ::poll(&entry, 1, static_cast<int>(left.count())) > 0) {
      flush_if_due();
      return;
    }
    flush();
  }

  void flush() {
    for (const auto& event : pending_) emit_agent_event(events_, event.name, event.payload);
    pending_.clear();
    if (pending_.capacity() > limits_.max_batched_events) pending_.shrink_to_fit();
    last_flush_ = std::chrono::steady_clock::now();
  }

 private:
  void flush_if_due() {
    if (std::chrono::steady_clock::now() - last_flush_ >= limits_.event_interval) flush();
  }

  std::shared_ptr<shell::EventSink> events_;
  const AgentLimits limits_;
  std::vector<AgentEvent> pending_;
  std::chrono::steady_clock::time_point last_flush_ = std::chrono::steady_clock::now();
};

// Reports why the agent's output is no longer read, and ends the agent, which could otherwise
// wait forever on a full pipe.
void give_up_reading(const std::shared_ptr<AgentConnection>& connection, const std::string& text) {
  app_log::warn(app_log::kAgentCommands, connection->agent_id() + ": " + text);
  report_agent_error(connection->events(),
                     connection->session_id().value_or(connection->agent_id()), "protocol_error",
                     text);
  connection->kill();
}

// False when the agent has more questions waiting than the bound allows.
bool handle_permission_request(const std::shared_ptr<AgentConnection>& connection,
                               const Json& message) {
  PermissionRequest request = parse_permission_request(message);
  std::string session_id = request.params_session_id
                               ? *request.params_session_id
                               : connection->session_id().value_or(connection->agent_id());
  // Registered before it is announced, so an answer always finds it.
  if (!connection->register_permission(request.request_id, {request.rpc_id, session_id})) {
    give_up_reading(connection, "Agent asked more than " +
                                    std::to_string(connection->limits().max_waiting_permissions) +
                                    " questions at once; the agent was disconnected");
    return false;
  }
  emit_agent_event(connection->events(), "agent:permission_request",
                   permission_request_payload(request, session_id));
  return true;
}

// A line too deep to read still names who waits for it: the request of ours it answers fails
// with the depth error, and a request of the agent's own is answered with it.
void answer_too_deep_line(const std::shared_ptr<AgentConnection>& connection,
                          const std::string& line) {
  const std::optional<Json> members = tamsork_db::json_top_level_scalars(line);
  if (!members) return;  // not even JSON: ignored as any such line is
  const auto id = members->find("id");
  if (id == members->end()) return;  // a notification waits for nothing
  Json error = Json::object();
  const auto method = members->find("method");
  if (method != members->end() && method->is_string()) {
    error["code"] = -32600;  // an invalid request
    tamsork_db::json_field_string(error, "message", tamsork_db::json_too_deep_message());
    Json answer = Json::object();
    tamsork_db::json_field_string(answer, "jsonrpc", "2.0");
    answer["id"] = *id;
    answer["error"] = std::move(error);
    const std::string written = connection->write_line(answer.dump() + "\n");
    if (!written.empty()) {
      app_log::warn(app_log::kAgentCommands,
                    connection->agent_id() + ": could not refuse a request: " + written);
    }
    return;
  }
  if (id->is_number_unsigned() || (id->is_number_integer() && id->get<std::int64_t>() >= 0)) {
    tamsork_db::json_field_string(error, "message", tamsork_db::json_too_deep_message());
    Json reply = Json::object();
    reply["error"] = std::move(error);
    connection->complete_reply(id->get<std::uint64_t>(), std::move(reply));
  }
}

void agent_read_loop(const std::shared_ptr<AgentConnection>& connection, int fd) {
  EventBatcher batcher(connection->events(), connection->limits());
  const std::size_t max_line = connection->limits().max_line_bytes;
  const StreamEnd end = for_each_line(
      fd, max_line, false, InvalidText::ends_stream,
      [&](std::string line) {
        if (!tamsork_db::json_depth_within_limit(line)) {
          app_log::warn(app_log::kAgentCommands,
                        "Refused a line of the agent: " + tamsork_db::json_too_deep_message());
          batcher.flush();
          answer_too_deep_line(connection, line);
          return true;
        }
        Json message = Json::parse(line, nullptr, false);
        line = std::string();
        if (message.is_discarded()) return true;
        switch (classify_agent_message(message)) {
          case LineKind::session_update: {
            const std::string fallback = connection->session_id().value_or(connection->agent_id());
            if (auto event = session_update_event(message, fallback)) {
              batcher.add(std::move(*event));
            } else if (is_plan_update(message)) {
              app_log::debug(app_log::kAgentCommands,
                             "Agent " + connection->agent_id() + " sent a plan update; not shown");
            }
            break;
          }
          // What waits for the user or ends a request comes after every update before it.
          case LineKind::permission_request:
            batcher.flush();
            return handle_permission_request(connection, message);
          case LineKind::reply: {
            batcher.flush();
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
      },
      [&] { batcher.idle(fd); });
  batcher.flush();
  if (end == StreamEnd::too_long) {
    give_up_reading(connection, "Agent sent a line longer than " + mebibytes(max_line) +
                                    "; the agent was disconnected");
  }
}

// Reads the error stream to its end whatever bytes it carries: a reader that stopped early
// would close the pipe and kill the agent with SIGPIPE at its next error line.
void agent_stderr_loop(const std::string& agent_id, AgentErrorTail& tail, int fd) {
  for_each_line(
      fd, kMaxStderrLine, true, InvalidText::replaced,
      [&](std::string line) {
        app_log::debug(app_log::kAgentCommands, "[" + agent_id + " stderr] " + line);
        tail.add(line);
        return true;
      },
      [] {});
}
}  // namespace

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
    auto resume = [shared, executor](std::optional<Json> value) {
      boost::asio::post(
          executor, [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); });
    };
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
                                 std::shared_ptr<shell::EventSink> events, AgentLimits limits)
    : agent_id_(std::move(agent_id)),
      events_(std::move(events)),
      limits_(limits),
      input_(std::move(input)),
      child_(std::move(child)) {}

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

std::string AgentConnection::write_locked(const std::string& line,
                                          std::chrono::steady_clock::time_point deadline) {
  if (!input_) return system::os_error_cause(EPIPE);
  const int error = system::write_all(input_.fd, line, deadline);
  return error == 0 ? std::string() : system::os_error_cause(error);
}

std::string AgentConnection::write_bounded(const std::string& line) {
  std::string error = write_locked(line, std::chrono::steady_clock::now() + limits_.write_limit);
  if (error != system::os_error_cause(ETIMEDOUT)) return error;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g",
                static_cast<double>(limits_.write_limit.count()) / 1000);
  error =
      std::string("Agent did not read its input for ") + seconds + " s; the agent was disconnected";
  app_log::warn(app_log::kAgentCommands, agent_id_ + ": " + error);
  report_agent_error(events_, session_id().value_or(agent_id_), "transport_error", error);
  // Its output ends with it, and the reader fails every waiting request.
  kill();
  return error;
}

std::string AgentConnection::write_line(const std::string& line) {
  std::lock_guard<std::timed_mutex> lock(write_mutex_);
  return write_bounded(line);
}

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
  std::string error = write_bounded(line);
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

void AgentConnection::fail_pending(std::string_view message) {
  std::map<std::uint64_t, ReplySender> taken;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    taken.swap(pending_requests_);
  }
  for (auto& [id, sender] : taken) sender.send(disconnection_reply(message));
}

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
      write_locked(agent_request_line(id, "disconnect", params),
                   std::chrono::steady_clock::now() + kDisconnectWriteLimit);
    }
  }
  fail_pending(kAgentDisconnected);
  kill();
}

void AgentConnection::shut_down() {
  fail_pending(kAgentDisconnected);
  kill();
}

bool AgentConnection::register_permission(const std::string& request_id,
                                          PendingPermission permission) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (pending_permissions_.size() >= limits_.max_waiting_permissions &&
      !pending_permissions_.contains(request_id)) {
    return false;
  }
  pending_permissions_.insert_or_assign(request_id, std::move(permission));
  return true;
}

std::optional<PendingPermission> AgentConnection::take_permission(const std::string& request_id) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  auto it = pending_permissions_.find(request_id);
  if (it == pending_permissions_.end()) return std::nullopt;
  PendingPermission permission = std::move(it->second);
  pending_permissions_.erase(it);
  return permission;
}

std::vector<PendingPermission> AgentConnection::take_permissions_of(const std::string& session_id) {
  std::vector<PendingPermission> taken;
  std::lock_guard<std::mutex> lock(state_mutex_);
  for (auto it = pending_permissions_.begin(); it != pending_permissions_.end();) {
    if (it->second.session_id == session_id) {
      taken.push_back(std::move(it->second));
      it = pending_permissions_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void AgentConnection::kill() {
  std::lock_guard<std::mutex> lock(process_mutex_);
  child_.kill();
}

std::optional<AgentExit> AgentConnection::exit_within(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    {
      std::lock_guard<std::mutex> lock(process_mutex_);
      const pid_t pid = child_.pid();
      if (pid <= 0) return std::nullopt;
      siginfo_t info{};
      // WNOWAIT keeps the ended process unreaped: its id then still names its group, so kill()
      // can end helpers it left behind.
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return std::nullopt;  // reaped already: killed
      } else if (info.si_pid == pid) {
        if (info.si_code == CLD_EXITED) return AgentExit{false, info.si_status};
        if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
          return AgentExit{true, info.si_status};
        }
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
  tamsork_db::json_field_string(payload, "message", tamsork_db::utf8::lossy(message));
  emit_agent_event(events, "agent:error", payload);
}

void start_agent_readers(const std::shared_ptr<AgentConnection>& connection,
                         system::UniqueFd output, system::UniqueFd error) {
  std::thread([connection, fd = output.release()] {
    system::UniqueFd owned{fd};
    // A fault in one line must not leave the waiting requests waiting: end as at the end.
    std::optional<std::string> fault;
    try {
      agent_read_loop(connection, owned.fd);
    } catch (const std::exception& e) {
      fault = e.what();
    } catch (...) {
      fault = "unknown error";
    }
    if (fault) {
      try {
        app_log::error(app_log::kAgentCommands,
                       "Reading agent " + connection->agent_id() + " failed: " + *fault);
        give_up_reading(connection, "Reading the agent's output failed: " + *fault);
      } catch (...) {
      }
    }
    owned.reset();
    try {
      const std::string session_id = connection->end_of_output();
      emit_agent_status(connection->events(), session_id, "disconnected");
    } catch (const std::exception& e) {
      app_log::error(app_log::kAgentCommands,
                     "Ending agent " + connection->agent_id() + " failed: " + e.what());
    } catch (...) {
      app_log::error(app_log::kAgentCommands, "Ending agent " + connection->agent_id() + " failed");
    }
  }).detach();
  if (!error) {
    connection->error_tail()->close();
    return;
  }
  std::thread([agent_id = connection->agent_id(), tail = connection->error_tail(),
               fd = error.release()] {
    system::UniqueFd owned{fd};
    try {
      agent_stderr_loop(agent_id, *tail, owned.fd);
    } catch (const std::exception& e) {
      app_log::error(app_log::kAgentCommands,
                     "Reading the error stream of agent " + agent_id + " failed: " + e.what());
    } catch (...) {
      app_log::error(app_log::kAgentCommands,
                     "Reading the error stream of agent " + agent_id + " failed");
    }
    tail->close();
  }).detach();
}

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
  if (!reply) {
    co_return RequestResult{false, nullptr, "Agent disconnected before responding to " + method};
  }
  ReplyOutcome outcome = reply_outcome(*reply);
  co_return RequestResult{outcome.ok, std::move(outcome.result), std::move(outcome.error)};
}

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
