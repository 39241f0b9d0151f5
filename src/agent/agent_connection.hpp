#pragma once

// One running coding agent: its process, the writing end of its input, its current session,
// the requests that wait for its replies and the permission requests that wait for the
// user. The agent's output is read by a thread of its own (start_agent_readers), which
// completes the waiting requests, turns the agent's notifications into events and ends every
// waiting request once the output ends.
//
// Locks. `state_mutex_` guards the session, the request counter and both waiting tables and is
// held only to read or change them, never while writing to the agent, waiting or emitting.
// `write_mutex_` keeps the lines of different writers whole and in id order. Killing the
// process needs neither, so ending an agent never waits behind a writer that is stuck on an
// agent that does not read its input: the kill makes that write fail.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_error_tail.hpp"
#include "agent/agent_protocol.hpp"
#include "base/runtime.hpp"
#include "base/window_host.hpp"
#include "tamsork_system/process.hpp"
#include "tamsork_system/unique_fd.hpp"

namespace tamsork::core {

// Where one reply goes: a value handed over once, from any thread, to one coroutine that
// awaits it on the runtime's workers without holding a thread meanwhile.
class ReplySlot {
 public:
  // Hands over `value` (none: the sender went away); false when the slot was finished already.
  bool finish(std::optional<Json> value);
  // Awaited once; gives the value, or none when the slot was closed without one.
  static Task<std::optional<Json>> wait(std::shared_ptr<ReplySlot> slot);

 private:
  std::mutex mutex_;
  bool finished_ = false;
  std::optional<Json> value_;
  std::function<void(std::optional<Json>)> resume_;
};

// The sending end kept in the table of waiting requests; dropping it unsent closes the slot.
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) noexcept = default;
  ~ReplySender() {
    if (slot_) slot_->finish(std::nullopt);
  }
  void send(Json value) {
    if (slot_) slot_->finish(std::move(value));
    slot_.reset();
  }

 private:
  std::shared_ptr<ReplySlot> slot_;
};

// What one agent may take of the application. An agent past a bound is disconnected with an
// `agent:error` that says which.
struct AgentLimits {
  // The longest line read from the agent; longer ones are never buffered whole.
  std::size_t max_line_bytes = 32u << 20;
  // How long one line written to the agent may wait for it to read.
  std::chrono::milliseconds write_limit{30'000};
  // Events reach the page at most this often in a burst, and at most this many at a time.
  std::chrono::milliseconds event_interval{50};
  std::size_t max_batched_events = 200;
  // A burst of text chunks is joined into events of at most this many bytes.
  std::size_t max_merged_text = 1u << 20;
  // Permission requests that may wait for the user at once.
  std::size_t max_waiting_permissions = 256;
};

// A permission request that waits for the user's choice.
struct PendingPermission {
  Json rpc_id;             // the agent's id, answered unchanged
  std::string session_id;  // the request's session id
};

struct AgentSession {
  std::optional<std::string> id;
  std::optional<std::string> project_dir;
  std::optional<std::string> notebook_dir;
  bool context_sent = false;
};

// How an agent process ended by itself: its exit status, or the signal that ended it.
struct AgentExit {
  bool by_signal = false;
  int code = 0;  // the exit status, or the signal's number
};

class AgentConnection {
 public:
  AgentConnection(std::string agent_id, system::Child child, system::UniqueFd input,
                  std::shared_ptr<shell::EventSink> events, AgentLimits limits = {});
  // Kills the process if it still runs.
  ~AgentConnection();
  AgentConnection(const AgentConnection&) = delete;
  AgentConnection& operator=(const AgentConnection&) = delete;

  const std::string& agent_id() const { return agent_id_; }
  const std::shared_ptr<shell::EventSink>& events() const { return events_; }
  const AgentLimits& limits() const { return limits_; }
  // The last lines of the agent's error stream (filled by start_agent_readers).
  const std::shared_ptr<AgentErrorTail>& error_tail() const { return error_tail_; }

  std::optional<std::string> session_id() const;
  AgentSession session() const;
  // Replaces the current session (its flag included).
  void set_session(AgentSession session);
  void mark_context_sent();

  // Registers a waiting request under the next id and writes its line. Gives the slot its
  // reply arrives in, or the write's error text (then nothing stays registered). Once the
  // output has ended, a written request fails at once with the disconnection text.
  struct Started {
    std::shared_ptr<ReplySlot> slot;
    std::string error;
  };
  Started start_request(std::string_view method, const Json& params);
  // Writes one whole line; the error text, or empty. A line the agent does not take within the
  // write limit disconnects it (see AgentLimits).
  std::string write_line(const std::string& line);
  // The `disconnect` line of `session_id` under the next id, given up after a short while
  // when the agent does not take it; then every waiting request fails with "Agent
  // disconnected" and the process is killed.
  void disconnect(const std::string& session_id);
  // Every waiting request fails with "Agent disconnected" and the process is killed; nothing
  // is written.
  void shut_down();

  // The reader's side.
  void complete_reply(std::uint64_t id, Json message);
  // The output has ended: every waiting request fails with the disconnection text and later
  // ones fail at once. Gives the session id for the status event (the agent id without one).
  std::string end_of_output();

  // False, registering nothing, when as many requests as the bound allows wait already.
  bool register_permission(const std::string& request_id, PendingPermission permission);
  std::optional<PendingPermission> take_permission(const std::string& request_id);
  // Takes every waiting permission request of `session_id`, in the order of their names.
  std::vector<PendingPermission> take_permissions_of(const std::string& session_id);

  // Ends the process and its helpers (SIGKILL to its group) and reaps it; once only.
  void kill();
  // How the process ended, once it has ended within `limit`; none while it runs on, or once
  // it has been killed here. Leaves it to kill() to reap.
  std::optional<AgentExit> exit_within(std::chrono::milliseconds limit);

 private:
  void fail_pending(std::string_view message);
  std::string write_locked(const std::string& line, std::chrono::steady_clock::time_point deadline);
  // write_locked within the write limit; an agent that does not read is disconnected.
  std::string write_bounded(const std::string& line);

  const std::string agent_id_;
  const std::shared_ptr<shell::EventSink> events_;
  const AgentLimits limits_;
  const std::shared_ptr<AgentErrorTail> error_tail_ = std::make_shared<AgentErrorTail>();

  mutable std::mutex state_mutex_;
  AgentSession session_;
  std::uint64_t next_request_id_ = 0;
  std::map<std::uint64_t, ReplySender> pending_requests_;
  std::map<std::string, PendingPermission> pending_permissions_;
  bool output_ended_ = false;

  std::timed_mutex write_mutex_;
  system::UniqueFd input_;

  std::mutex process_mutex_;
  system::Child child_;
};

// Sends `payload` as the event `name`; a missing sink or a failure to emit is ignored.
void emit_agent_event(const std::shared_ptr<shell::EventSink>& events, const std::string& name,
                      const Json& payload);
void emit_agent_status(const std::shared_ptr<shell::EventSink>& events,
                       const std::string& session_id, const std::string& status);
void report_agent_error(const std::shared_ptr<shell::EventSink>& events,
                        const std::string& session_id, const std::string& error_type,
                        const std::string& message);

// Starts the threads that read the agent's output and error stream until they end; the error
// stream's lines go to the log and to the connection's error tail.
void start_agent_readers(const std::shared_ptr<AgentConnection>& connection,
                         system::UniqueFd output, system::UniqueFd error);

// A request and its reply: the reply's result, or an error text.
struct RequestResult {
  bool ok = false;
  Json result;
  std::string error;
};
// Writes on the blocking pool, then awaits the reply without holding a thread.
Task<RequestResult> send_agent_request(Runtime& runtime,
                                       std::shared_ptr<AgentConnection> connection,
                                       std::string method, Json params);

// Writes the user's choice for a permission request to the agent; a failure becomes an
// `agent:error` event.
void send_permission_response(const std::shared_ptr<AgentConnection>& connection,
                              const PendingPermission& permission, const std::string& option_id);

}  // namespace tamsork::core
