#pragma once

// The shared state `server`: the stop handle of the running sign-in callback server.
//
// A sign-in finished in the browser redirects to GET /auth/callback on 127.0.0.1. start()
// binds the first free port of the range on the loopback interface only and serves that one
// route on a thread of its own, all connections at once, each within a time limit; the handler hands the full callback URL to the page as the
// event `auth-callback` and shows the browser a short page. A server begins to stop when it is
// stopped or replaced, half a second after its first callback, or at its time limit; stop()
// and start() never wait for the server they stop. Every server's threads are joined: the
// finished ones at the next start or stop, the rest when the state is destroyed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/window_host.hpp"

namespace tamsork::commands {

struct AuthCallbackSettings {
  std::uint16_t first_port = 47821;
  std::uint16_t last_port = 47830;
  // From the server's start; requests do not extend it.
  std::chrono::milliseconds time_limit = std::chrono::seconds(300);
  // From a connection's acceptance to its answer: a request that has not arrived whole by
  // then is dropped, however steadily its bytes come.
  std::chrono::milliseconds request_time_limit = std::chrono::seconds(5);
  // Connections served at once; a new one past this closes the oldest, so connections that
  // never finish cannot keep a browser's callback out.
  std::size_t max_connections = 16;
};

// No port of the range could be bound; what() is the page's text.
class AuthCallbackStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AuthCallbackServer {
 public:
  // How long a server keeps serving after its first callback, so the browser gets its page.
  static constexpr std::chrono::milliseconds kDelayAfterCallback{500};

  AuthCallbackServer();
  explicit AuthCallbackServer(AuthCallbackSettings settings);
  ~AuthCallbackServer();
  AuthCallbackServer(const AuthCallbackServer&) = delete;
  AuthCallbackServer& operator=(const AuthCallbackServer&) = delete;

  // Stops the previous server, then starts a new one on the first port of the range that
  // binds and returns that port. `events` receives `auth-callback`. Throws
  // AuthCallbackStartError "No free port for the sign-in callback (<first>-<last>)" when no
  // port binds; the previous server has been stopped all the same.
  std::uint16_t start(std::shared_ptr<shell::EventSink> events);

  // Tells the most recently started server to stop; nothing when there is none or it ended.
  void stop();

  const AuthCallbackSettings& settings() const { return settings_; }

  class Listener;

 private:
  // Stores `next` as the current server's handle and fires the one stored before, if any.
  void swap_handle(std::shared_ptr<Listener> next);
  // Joins the threads of servers that have ended; the others stay owned.
  void reap_ended();

  AuthCallbackSettings settings_;
  std::mutex handle_mutex_;  // held only while the handle is exchanged
  std::shared_ptr<Listener> handle_;
  std::mutex owned_mutex_;
  std::vector<std::shared_ptr<Listener>> owned_;
};

// The parts of a callback request the handler looks at.
struct AuthCallbackPage {
  bool signed_in = false;  // which of the two pages
  std::string html;
};

// The page for a request whose raw query (after "?", undecoded; empty when none) is `query`:
// the signed-in page when its last `code` value, decoded, holds more than white space.
AuthCallbackPage auth_callback_page(std::string_view query);

// The query as application/x-www-form-urlencoded pairs, decoded ("+" is a space, percent
// escapes are decoded, malformed ones kept as they stand); a later value replaces an earlier
// one of the same key.
std::map<std::string, std::string> parse_callback_query(std::string_view query);

}  // namespace tamsork::commands
