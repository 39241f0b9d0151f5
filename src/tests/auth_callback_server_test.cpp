// The sign-in callback server through the page's commands and a real HTTP client on the
// loopback interface.

#include "signin/auth_callback_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.hpp"
#include "recording_events.hpp"
#include "target_log_capture.hpp"

namespace tamsork::commands {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tamsork::testing::kHangGuard;
using testing::DbCommandHarness;

// A listening socket on 127.0.0.1 that holds a port for as long as it lives; not held when
// the port could not be taken.
class PortHolder {
 public:
  // A failed socket() gives -1, which makes bind fail as well, so every way of not getting the
  // port ends in the one branch below.
  explicit PortHolder(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    const int yes = 1;
    // Connections of an earlier server that linger in TIME_WAIT would otherwise make bind fail on
    // a port that is in fact free. On Linux the option doesn't let two sockets listen on the same
    // port, so a live listener is still detected.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Listening is part of taking the port: with SO_REUSEADDR on both sides, a socket that is
    // merely bound doesn't keep another one off it.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd_, 1) != 0) {
      close(fd_);
      // The -1 makes held() false and keeps the destructor from closing the descriptor a second
      // time.
      fd_ = -1;
    }
  }
  ~PortHolder() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would own the same descriptor, and the second destructor could close a descriptor that
  // has since been reused.
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A block of consecutive ports that are free now, picked at random so that test processes
// running side by side (and a running app on the real range) do not meet.
AuthCallbackSettings free_ports(int count, std::chrono::milliseconds time_limit = 60s) {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    // The block starts between 20000 and 29999, so with the small counts used here the cast to a
    // 16-bit port below loses nothing.
    const int first = 20000 + static_cast<int>(random() % 10000);
    bool all_free = true;
    for (int port = first; port < first + count && all_free; ++port) {
      // The temporary gives the port back at the end of this statement. This is a probe, not a
      // reservation: another process can still take the port before the server binds it.
      all_free = PortHolder(static_cast<std::uint16_t>(port)).held();
    }
    if (all_free) {
      // Both ends are inclusive: first 20500 with count 3 gives 20500 to 20502. Members not listed
      // here keep their defaults, so a test that needs another request_time_limit sets it on the
      // result.
      return {static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(first + count - 1),
              time_limit};
    }
  }
  // ADD_FAILURE marks the test as failed but does not end it; the caller carries on with default
  // settings.
  ADD_FAILURE() << "no block of free ports";
  return {};
}

// The local addresses (hex, as the kernel lists them) of the sockets listening on `port` in
// /proc/net/tcp or /proc/net/tcp6.
std::vector<std::string> listening_addresses(std::uint16_t port, const char* table) {
  // A table that can't be opened, such as tcp6 on a machine without IPv6, reads as having no
  // listeners.
  std::ifstream file(table);
  std::string line;
  std::getline(file, line);  // the header
  char port_hex[8];
  // Port 20500 is 0x5014 and gives ":5014", always five characters, which is the length cut off
  // the end of the address below.
  std::snprintf(port_hex, sizeof(port_hex), ":%04X", port);
  std::vector<std::string> addresses;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // State 0A is LISTEN, so established connections on the same port don't count. A local field
    // of "0100007F:5014" matches port 20500 and leaves "0100007F".
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == port_hex) {
      addresses.push_back(local.substr(0, local.size() - 5));
    }
  }
  return addresses;
}

// The tests wait for this exact line as the sign that a server has fully ended, before they probe
// its port or count its events.
std::string stopped_line(int port) {
  return "info Auth callback server on port " + std::to_string(port) + " stopped";
}

std::string no_port_error(const AuthCallbackSettings& settings) {
  return "No free port for the sign-in callback (" + std::to_string(settings.first_port) + "-" +
         std::to_string(settings.last_port) + ")";
}

// Each test calls use() with its own port block, then start(), then talks to the server over HTTP
// and checks what reached the sink and the log. Members are destroyed in reverse order, so the log
// capture and the sink are still there while the harness goes down.
class AuthCallbackTest : public ::testing::Test {
 protected:
  // The state `server` with these settings in place of set-up's.
  void use(AuthCallbackSettings settings) {
    // Kept so that the tests can work out the expected ports and error text. A start made before
    // use() would not match settings_.
    settings_ = settings;
    h_.states().server = std::make_shared<AuthCallbackServer>(settings);
  }
  int start() { return h_.ok("start_auth_callback_server").get<int>(); }
  // Each call opens a new connection. The result is false only when no response came back; a 404
  // or 405 is still a true result, so callers check the status separately.
  static httplib::Result get(int port, const std::string& target) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(kHangGuard);
    client.set_read_timeout(kHangGuard);
    return client.Get(target.c_str());
  }
  std::vector<tamsork::testing::Emitted> callbacks() {
    std::vector<tamsork::testing::Emitted> found;
    // Filtering by name keeps other events the commands may emit out of the counts; the order of
    // the sink is preserved.
    for (auto& event : sink_->events()) {
      if (event.name == "auth-callback") found.push_back(event);
    }
    return found;
  }

  tamsork::testing::TargetLogCapture log_{"tamsork_app::auth_callback"};
  std::shared_ptr<tamsork::testing::RecordingEventSink> sink_ =
      std::make_shared<tamsork::testing::RecordingEventSink>();
  // Uses sink_, so it must stay declared after it.
  DbCommandHarness h_{Services{.events = sink_}};
  AuthCallbackSettings settings_;
};

TEST(AuthCallbackSettingsTest, DefaultsAreTheSignInRangeAndFiveMinutes) {
  const AuthCallbackSettings settings;
  EXPECT_EQ(settings.first_port, 47821);
  EXPECT_EQ(settings.last_port, 47830);
  EXPECT_EQ(settings.time_limit, 300s);
  EXPECT_EQ(AuthCallbackServer::kDelayAfterCallback, 500ms);
  // Checks the helper itself against literal text, since the full-range test compares the server's
  // error with the helper's output.
  EXPECT_EQ(no_port_error(settings), "No free port for the sign-in callback (47821-47830)");
}

TEST_F(AuthCallbackTest, CallbackReachesThePageAndTheServerStopsHalfASecondLater) {
  use(free_ports(3));
  const int port = start();
  // The whole block was free a moment ago, so the lowest port is expected: ports are tried from
  // first_port upwards.
  EXPECT_EQ(port, settings_.first_port);
  EXPECT_EQ(log_.count("info Auth callback server listening on 127.0.0.1:" + std::to_string(port)),
            1u);

  // Bound on the IPv4 loopback address only.
  const auto p = static_cast<std::uint16_t>(port);
  EXPECT_EQ(listening_addresses(p, "/proc/net/tcp"), std::vector<std::string>{"0100007F"});
  EXPECT_TRUE(listening_addresses(p, "/proc/net/tcp6").empty());

  // Taken before the request goes out, so the measured time includes the whole delay and a slow
  // machine can only make it longer.
  const Clock::time_point before = Clock::now();
  auto response = get(port, "/auth/callback?code=abc&state=x%2By");
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The expected page is built without the state parameter, which therefore must not affect what
  // the browser sees.
  EXPECT_EQ(response->body, auth_callback_page("code=abc").html);

  auto payload = sink_->wait_for("auth-callback");
  ASSERT_TRUE(payload);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(port) + "/auth/callback?code=abc&state=x%2By";
  // The page gets the target as it was sent: %2B stays encoded and is not turned into a plus sign.
  EXPECT_EQ(payload->dump(), tamsork_db::JsonObject({{"url", url}}).dump());

  ASSERT_TRUE(log_.wait_for(stopped_line(port)));
  EXPECT_GE(Clock::now() - before, AuthCallbackServer::kDelayAfterCallback);
  EXPECT_EQ(log_.count("info Auth callback server timed out"), 0u);
  // Must come after the wait for the stopped line, since the socket may still be open until then.
  EXPECT_TRUE(PortHolder(p).held()) << "the listening socket is closed";

  // Stopping a server that ended by itself does nothing.
  EXPECT_EQ(h_.ok("stop_auth_callback_server"), nullptr);
  EXPECT_EQ(log_.count(stopped_line(port)), 1u);
  EXPECT_EQ(callbacks().size(), 1u);
}

TEST_F(AuthCallbackTest, CallbackWithoutQueryAndASecondCallbackWithinTheDelayAreBothAnswered) {
  use(free_ports(2));
  const int port = start();
  // Taken before the first request, so it overstates the time since the callback. A second request
  // that fails with less than the delay on this clock is therefore a real failure.
  const Clock::time_point before = Clock::now();
  auto first = get(port, "/auth/callback");
  // The code decodes to a single space, which counts as blank, so this gets the same page as a
  // callback with no query.
  auto second = get(port, "/auth/callback?error=access_denied&code=%20");
  ASSERT_TRUE(first) << httplib::to_string(first.error());
  // The server stops a delay after the first callback: a second one that failed only after that
  // delay may have come too late, and the case cannot tell.
  if (!second && Clock::now() - before >= AuthCallbackServer::kDelayAfterCallback) {
    GTEST_SKIP() << "the machine held this thread back longer than the delay after a callback";
  }
  ASSERT_TRUE(second) << httplib::to_string(second.error());
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(first->body, auth_callback_page("").html);
  EXPECT_EQ(second->body, auth_callback_page("").html);

  auto events = sink_->wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(events[0].payload.at("url"), base + "/auth/callback");
  EXPECT_EQ(events[1].payload.at("url"), base + "/auth/callback?error=access_denied&code=%20");
  EXPECT_TRUE(log_.wait_for(stopped_line(port)));
}

// Had any of the other requests counted as a callback, the page would have had it and the
// server would be on its way out: the real callback after them is the only one, and answered.
TEST_F(AuthCallbackTest, OtherPathsAndMethodsNeitherEmitNorEndTheServer) {
  use(free_ports(2));
  const int port = start();
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(kHangGuard);
  client.set_read_timeout(kHangGuard);
  auto icon = client.Get("/favicon.ico");
  auto post = client.Post("/auth/callback", "code=abc", "application/x-www-form-urlencoded");
  auto head = client.Head("/auth/callback?code=abc");
  // All three must have a response before they are dereferenced; the refusals expected below are
  // responses too.
  ASSERT_TRUE(icon && post && head);
  EXPECT_EQ(icon->status, 404);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(head->status, 405);
  // Checked before the real callback is sent, so that an event from one of the refused requests
  // can't be mistaken for it.
  EXPECT_TRUE(callbacks().empty());

  auto real = get(port, "/auth/callback?code=real");
  ASSERT_TRUE(real) << httplib::to_string(real.error());
  EXPECT_EQ(real->status, 200);
  ASSERT_TRUE(log_.wait_for(stopped_line(port)));
  const auto events = callbacks();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.at("url"),
            "http://127.0.0.1:" + std::to_string(port) + "/auth/callback?code=real");
  // Comparing the complete log also rules out a timeout line, a warning or a second stop.
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{
                "info Auth callback server listening on 127.0.0.1:" + std::to_string(port),
                stopped_line(port)}));
}

TEST_F(AuthCallbackTest, AServerNobodyCallsStopsAtItsTimeLimit) {
  use(free_ports(2, 300ms));
  // Read before the start, so the time measured can't come out shorter than the limit the server
  // ran for.
  const Clock::time_point started = Clock::now();
  const int port = start();
  ASSERT_TRUE(log_.wait_for("info Auth callback server timed out"));
  EXPECT_GE(Clock::now() - started, 300ms);
  ASSERT_TRUE(log_.wait_for(stopped_line(port)));
  EXPECT_TRUE(callbacks().empty());
  // The order matters too: the timeout is logged before the stop it leads to.
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{
                "info Auth callback server listening on 127.0.0.1:" + std::to_string(port),
                "info Auth callback server timed out", stopped_line(port)}));
}

TEST_F(AuthCallbackTest, PortsInUseAreSkippedAndAFullRangeIsAnError) {
  use(free_ports(3));
  {
    PortHolder taken(settings_.first_port);
    ASSERT_TRUE(taken.held());
    EXPECT_EQ(start(), settings_.first_port + 1);
    EXPECT_EQ(h_.ok("stop_auth_callback_server"), nullptr);
    // The stop command returns without waiting for the server, so this wait is what frees the port
    // for the loop below, which takes the whole range. The port held by `taken` is released at the
    // end of this block for the same reason.
    EXPECT_TRUE(log_.wait_for(stopped_line(settings_.first_port + 1)));
  }

  // Held through pointers because a PortHolder can be neither copied nor moved, which a growing
  // vector would need.
  std::vector<std::unique_ptr<PortHolder>> held;
  for (int port = settings_.first_port; port <= settings_.last_port; ++port) {
    held.push_back(std::make_unique<PortHolder>(static_cast<std::uint16_t>(port)));
    ASSERT_TRUE(held.back()->held());
  }
  EXPECT_EQ(h_.error("start_auth_callback_server"), no_port_error(settings_));
  // Stopping after a failed start succeeds just as it does with nothing running.
  EXPECT_EQ(h_.ok("stop_auth_callback_server"), nullptr);
}

TEST_F(AuthCallbackTest, AStartStopsThePreviousServerWithoutWaitingForIt) {
  use(free_ports(3));
  const int first = start();
  // No stop in between: the start itself has to end the first server. With three ports there is
  // room for the new one even while the old socket is open.
  const int second = start();
  // The old socket may or may not have closed by the time the new start binds.
  EXPECT_TRUE(second == first || second == first + 1) << second;
  ASSERT_TRUE(log_.wait_for(stopped_line(first)));

  auto response = get(second, "/auth/callback?code=abc");
  ASSERT_TRUE(response);
  auto payload = sink_->wait_for("auth-callback");
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->at("url"),
            "http://127.0.0.1:" + std::to_string(second) + "/auth/callback?code=abc");
  // If both servers had the same port, their stopped lines are identical and the first one is
  // already in the log, so two are needed to know that the second server ended.
  EXPECT_TRUE(log_.wait_for(stopped_line(second), 5s, second == first ? 2 : 1));
}

TEST_F(AuthCallbackTest, AFailedStartHasStoppedThePreviousServerAnyway) {
  use(free_ports(2));
  const int first = start();
  // With the last port taken, the first server's port is the one place left in a range of two.
  // Whether the next start succeeds depends on how fast the old socket closes.
  PortHolder other(settings_.last_port);
  ASSERT_TRUE(other.held());
  // Uses call rather than ok or error because either outcome is valid; what must hold in both is
  // the stopped line of the first server.
  CommandReply reply = h_.call("start_auth_callback_server");
  ASSERT_TRUE(log_.wait_for(stopped_line(first)));
  if (reply.ok) {
    // The old server had already closed its socket: the new one took the same port.
    EXPECT_EQ(reply.value, first);
  } else {
    EXPECT_EQ(reply.value, no_port_error(settings_));
  }
}

TEST_F(AuthCallbackTest, StopEndsTheServerAndRepeatedStopsDoNothing) {
  use(free_ports(2));
  EXPECT_EQ(h_.ok("stop_auth_callback_server"), nullptr);
  EXPECT_EQ(h_.ok("stop_auth_callback_server"), nullptr);

  const int port = start();
  EXPECT_EQ(h_.ok("stop_auth_callback_server"), nullptr);
  ASSERT_TRUE(log_.wait_for(stopped_line(port)));
  EXPECT_TRUE(PortHolder(static_cast<std::uint16_t>(port)).held());
  // With the listening socket closed the connection is refused, so there is no response at all
  // rather than an error status.
  EXPECT_FALSE(get(port, "/auth/callback?code=abc"));
  EXPECT_EQ(h_.ok("stop_auth_callback_server"), nullptr);
  EXPECT_EQ(log_.count(stopped_line(port)), 1u);
  EXPECT_TRUE(callbacks().empty());
}

TEST_F(AuthCallbackTest, AFailedEmissionIsLoggedAndTheBrowserStillGetsItsPage) {
  use(free_ports(2));
  // Set before the start, so that the callback's emission is the one that fails.
  sink_->fail("window is gone");
  const int port = start();
  auto response = get(port, "/auth/callback?code=abc");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, auth_callback_page("code=abc").html);
  // Counted without waiting: the warning has to be in the log by the time the browser has its
  // response.
  EXPECT_EQ(log_.count("warning Failed to emit auth callback: window is gone"), 1u);
  EXPECT_TRUE(log_.wait_for(stopped_line(port)));
}

// A blocking connection to the server, closed with the object.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    // The cast drops fractions of a second, and a zero SO_RCVTIMEO means no limit, so the hang
    // guard must be at least one second for read_all to be bounded.
    const timeval limit{std::chrono::duration_cast<std::chrono::seconds>(kHangGuard).count(), 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  }
  ~RawClient() { close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool send_text(const std::string& text) {
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
    // end the test process. Here it returns false, as does a send that takes only part of the
    // text.
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Everything the server sends until it closes (or the hang guard passes).
  std::string read_all() {
    std::string text;
    char buffer[4096];
    // recv gives 0 when the server closes and -1 on a timeout or reset. Each ends the loop, and
    // the text received so far is returned.
    ssize_t got;
    while ((got = recv(fd_, buffer, sizeof(buffer), 0)) > 0) text.append(buffer, got);
    return text;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Connections that never finish their request, sending a header line every two seconds or
// nothing at all, take no place a browser's callback needs: it is answered at once.
TEST_F(AuthCallbackTest, SlowAndSilentConnectionsDoNotKeepACallbackUnanswered) {
  AuthCallbackSettings settings = free_ports(2);
  // Long enough that the server can't clear the slow connections by its own time limit, which
  // would let the test pass without showing that they don't block a callback.
  settings.request_time_limit = 10min;
  use(settings);
  const int port = start();
  std::mutex mutex;
  std::condition_variable stop_changed;
  bool stop = false;
  std::vector<std::thread> slow;
  for (int i = 0; i < 8; ++i) {
    slow.emplace_back([&, i] {
      RawClient client(port);
      // A request line with no blank line after the headers, so the request stays incomplete
      // however many header lines follow.
      client.send_text("GET /auth/callback?code=slow" + std::to_string(i) + " HTTP/1.1\r\n");
      std::unique_lock<std::mutex> lock(mutex);
      // A wait of two seconds that ends with stop still false sends one more line; once stop is
      // true the wait returns at once and the thread finishes.
      for (int line = 0; !stop_changed.wait_for(lock, 2s, [&] { return stop; }); ++line) {
        if (!client.send_text("X-Slow: " + std::to_string(line) + "\r\n")) break;
      }
    });
  }
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(std::make_unique<RawClient>(port));
  // Gives the server time to accept these connections, so that they are already in its way when
  // the real callback arrives.
  std::this_thread::sleep_for(300ms);

  // The slow connections outlast the hang guard of the callback's client: a callback kept
  // waiting behind them would fail.
  auto response = get(port, "/auth/callback?code=real");
  {
    // Changed under the mutex so that a thread between checking stop and going to sleep can't miss
    // the notification.
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  stop_changed.notify_all();
  // Must come before the first ASSERT below: a failed ASSERT returns from the test, and destroying
  // a thread that hasn't been joined terminates the process.
  for (auto& thread : slow) thread.join();

  ASSERT_TRUE(response) << "the callback was kept waiting: "
                        << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
  auto events = sink_->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.at("url"),
            "http://127.0.0.1:" + std::to_string(port) + "/auth/callback?code=real");
  EXPECT_TRUE(log_.wait_for(stopped_line(port)));
  EXPECT_EQ(callbacks().size(), 1u);
}

// A request must arrive whole within its time limit however steadily its bytes come: one that
// never ends is dropped at the limit, not kept while its bytes keep coming.
TEST_F(AuthCallbackTest, ARequestMustArriveWholeWithinItsTimeLimit) {
  AuthCallbackSettings settings = free_ports(2);
  settings.request_time_limit = 400ms;
  use(settings);
  const int port = start();
  RawClient trickle(port);
  ASSERT_TRUE(trickle.send_text("GET /auth/callback?code=trickle HTTP/1.1\r\n"));
  const Clock::time_point opened = Clock::now();
  bool dropped = false;
  while (!dropped && Clock::now() - opened < kHangGuard) {
    // Lines go out four times as often as the 400 ms limit, so a limit that restarted with each
    // received byte would not run out and the loop would end at the hang guard.
    std::this_thread::sleep_for(100ms);
    // The first send after the server closes can still succeed, because the reset comes back
    // later. The drop is therefore looked for on every round instead of once.
    dropped = !trickle.send_text("X-Trickle: 1\r\n");
  }
  EXPECT_TRUE(dropped) << "the server kept the connection";
  EXPECT_TRUE(callbacks().empty());
}

// A request that is no request or too long is answered and closed; a whole one is served.
TEST_F(AuthCallbackTest, RequestsAreBoundedInSize) {
  AuthCallbackSettings settings = free_ports(2);
  // Generous, so that the size or form of a request decides its answer and not the time it takes.
  settings.request_time_limit = kHangGuard;
  use(settings);
  const int port = start();
  struct Case {
    const char* what;
    std::string request;
    std::string answer_begins;
  };
  // The valid callback has to stay last: it starts the server's shutdown, and a case after it
  // might find the port closed.
  const std::vector<Case> cases{
      {"a line that is no request", "hello\r\n\r\n", "HTTP/1.1 400 "},
      {"a head past its bound",
       "GET /auth/callback?code=long HTTP/1.1\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"a callback in one piece", "GET /auth/callback?code=raw HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\n"},
  };
  for (const auto& c : cases) {
    RawClient client(port);
    ASSERT_TRUE(client.connected()) << c.what;
    client.send_text(c.request);
    // rfind with position 0 tests for a prefix. read_all returns when the server closes, so each
    // case also relies on the connection being closed after its answer.
    EXPECT_EQ(client.read_all().rfind(c.answer_begins, 0), 0u) << c.what;
  }
  auto events = sink_->wait_for(1);
  // One event in all: the oversized request named the callback path as well, but must not reach
  // the page.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.at("url"),
            "http://127.0.0.1:" + std::to_string(port) + "/auth/callback?code=raw");
  EXPECT_TRUE(log_.wait_for(stopped_line(port)));
}

TEST(AuthCallbackPageTest, OnlyANonBlankLastCodeGivesTheSignedInPage) {
  struct Case {
    std::string query;
    bool signed_in;
  };
  // Names are case-sensitive and the last code decides, even an empty one. Blank is judged after
  // decoding, so a plus sign or %20 is no code. In "code%3Dabc" the pair is split before decoding,
  // which makes the name "code=abc" with an empty value.
  const Case cases[] = {
      {"code=abc&state=xyz", true},
      {"code=a+b", true},
      {"state=1&code=%41", true},
      {"code=&code=abc", true},
      {"", false},
      {"error=access_denied&error_description=denied", false},
      {"code=", false},
      {"code", false},
      {"code=+", false},
      {"code=%20%09%0A", false},
      {"code=%E2%80%83", false},  // EM SPACE
      {"code=abc&code=", false},
      {"Code=abc", false},
      {"code%3Dabc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(auth_callback_page(c.query).signed_in, c.signed_in) << c.query;
  }
}

TEST(AuthCallbackPageTest, TheTwoPagesDifferOnlyInTitleHeadingAndParagraph) {
  const std::string signed_in = auth_callback_page("code=1").html;
  const std::string not_finished = auth_callback_page("").html;
  for (const char* part :
       {"<title>Tamsork \u2014 Signed in</title>", "<h1>You're signed in to Tamsork</h1>",
        "<p>You can close this tab and go back to the app.</p>"}) {
    EXPECT_NE(signed_in.find(part), std::string::npos) << part;
  }
  for (const char* part :
       {"<title>Tamsork \u2014 Sign-in didn't finish</title>", "<h1>Sign-in didn't finish</h1>",
        "<p>Close this tab and try again from Tamsork.</p>"}) {
    EXPECT_NE(not_finished.find(part), std::string::npos) << part;
  }
  for (const std::string& page : {signed_in, not_finished}) {
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("@media (prefers-color-scheme: dark)"), std::string::npos);
    // The pages must bring everything with them: no scripts, images, linked files or forms.
    for (const char* absent : {"<script", "<img", "<link", "<form"}) {
      EXPECT_EQ(page.find(absent), std::string::npos) << absent;
    }
  }
  // Erases the first occurrence of each part in the order given. A part that isn't found is
  // skipped, and its absence shows up as a difference between the two results.
  auto without = [](std::string page, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) {
      const std::size_t at = page.find(part);
      if (at != std::string::npos) page.erase(at, part.size());
    }
    return page;
  };
  // "Signed in" with a capital matches the title and not the heading. The other page uses one text
  // for both, so it is listed twice: the first pass removes it from the title, the second from the
  // heading.
  EXPECT_EQ(without(signed_in, {"Signed in", "You're signed in to Tamsork",
                                "You can close this tab and go back to the app."}),
            without(not_finished, {"Sign-in didn't finish", "Sign-in didn't finish",
                                   "Close this tab and try again from Tamsork."}));
}

TEST(AuthCallbackQueryTest, DecodesFormPairsAndTheLaterValueWins) {
  // The second a replaces "1" with "2"; "x+y%21" becomes "x y!"; the empty piece between the two
  // ampersands adds no entry; c without an equals sign gets an empty value. The malformed escapes
  // in "%zz%4" stay as written, names are decoded too (%41 is A), and lower-case hex is accepted
  // in the three bytes of the euro sign.
  const auto values = parse_callback_query("a=1&b=x+y%21&&c&a=2&d=%zz%4&%41=%e2%82%ac");
  const std::map<std::string, std::string> expected = {
      {"a", "2"}, {"b", "x y!"}, {"c", ""}, {"d", "%zz%4"}, {"A", "\u20ac"}};
  EXPECT_EQ(values, expected);
}

}  // namespace
}  // namespace tamsork::commands
