#include "signin/auth_callback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/app_log.hpp"
#include "tamsork_db/json_fields.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork::commands {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCallbackPath = "/auth/callback";
constexpr std::string_view kCallbackEvent = "auth-callback";

// A request head longer than this is refused; a callback's is a fraction of it.
constexpr std::size_t kMaxRequestHead = 16 * 1024;

constexpr std::string_view kStyle =
    "body { font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif; display: "
    "grid; place-items: center; height: 100vh; margin: 0; background: #f6f7fb; color: #1f2430; "
    "}\n"
    "main { text-align: center; padding: 2rem; }\n"
    "h1 { font-size: 1.4rem; margin: 0 0 .5rem; }\n"
    "p { margin: 0; color: #5b6272; }\n"
    "@media (prefers-color-scheme: dark) {\n"
    "  body { background: #14161c; color: #eef0f5; }\n"
    "  p { color: #9aa1b2; }\n"
    "}\n";

std::string page_html(std::string_view title, std::string_view heading,
                      std::string_view paragraph) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<title>" + std::string(title) + "</title>\n";
  html += "<style>\n" + std::string(kStyle) + "</style>\n</head>\n<body>\n<main>\n";
  html += "<h1>" + std::string(heading) + "</h1>\n";
  html += "<p>" + std::string(paragraph) + "</p>\n</main>\n</body>\n</html>\n";
  return html;
}

const std::string& signed_in_page() {
  static const std::string html =
      page_html("Tamsork \u2014 Signed in", "You're signed in to Tamsork",
                "You can close this tab and go back to the app.");
  return html;
}

const std::string& not_finished_page() {
  static const std::string html =
      page_html("Tamsork \u2014 Sign-in didn't finish", "Sign-in didn't finish",
                "Close this tab and try again from Tamsork.");
  return html;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One name or value of a form-encoded query: "+" is a space, "%XY" the byte XY; a "%" without
// two hex digits stands for itself.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> parse_callback_query(std::string_view query) {
  std::map<std::string, std::string> values;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    values[form_decode(name)] = form_decode(value);
  }
  return values;
}

AuthCallbackPage auth_callback_page(std::string_view query) {
  const auto values = parse_callback_query(query);
  const auto code = values.find("code");
  const bool signed_in =
      code != values.end() && !tamsork_notebook::text::trim(code->second).empty();
  return {signed_in, signed_in ? signed_in_page() : not_finished_page()};
}

// One server: its listening socket and a thread that serves every connection with poll() and
// ends the server when it must stop. One thread for all connections: a slow or silent client
// holds no thread, only one of a bounded number of places, and only for its time limit.
class AuthCallbackServer::Listener {
 public:
  // A server bound to 127.0.0.1:`port`, not yet serving; null when the port does not bind.
  static std::shared_ptr<Listener> bind(std::uint16_t port,
                                        std::shared_ptr<shell::EventSink> events,
                                        const AuthCallbackSettings& settings) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // Only SO_REUSEADDR: with SO_REUSEPORT two servers could share a port and split the
    // browser's callbacks.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 64) != 0) {
      ::close(fd);
      return nullptr;
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      ::close(fd);
      return nullptr;
    }
    return std::shared_ptr<Listener>(
        new Listener(port, std::move(events), settings, fd, wake[0], wake[1]));
  }

  ~Listener() {
    fire();
    join();
    for (int fd : {listen_fd_, wake_read_, wake_write_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  std::uint16_t port() const { return port_; }

  void run() { thread_ = std::thread([this] { serve(); }); }

  // The stop signal; no effect on a server that has ended.
  void fire() {
    stop_requested_.store(true);
    const char byte = 1;
    (void)!::write(wake_write_, &byte, 1);
  }

  bool ended() const { return ended_.load(); }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  // A connection from its acceptance to its close. Once the answer is out, the rest of what
  // the client sends is read and dropped until it closes, so the close does not reset the
  // answer away.
  struct Connection {
    int fd;
    Clock::time_point deadline;
    std::string request;
    std::string answer;
    std::size_t sent = 0;
    bool answered = false;  // the answer is ready
  };

  Listener(std::uint16_t port, std::shared_ptr<shell::EventSink> events,
           const AuthCallbackSettings& settings, int listen_fd, int wake_read, int wake_write)
      : port_(port),
        events_(std::move(events)),
        settings_(settings),
        deadline_(Clock::now() + settings.time_limit),
        listen_fd_(listen_fd),
        wake_read_(wake_read),
        wake_write_(wake_write) {}

  static std::string answer_text(int status, std::string_view reason, std::string_view body,
                                 bool allow_get) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    text += "Content-Type: text/html; charset=utf-8\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (allow_get) text += "Allow: GET\r\n";
    text += "Connection: close\r\n\r\n";
    text += body;
    return text;
  }

  // The answer to a request whose head (up to the empty line) is `head`.
  std::string answer_to(std::string_view head) {
    const std::size_t line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const std::size_t first = line.find(' ');
    const std::size_t second =
        first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.substr(second + 1).rfind("HTTP/1.", 0) != 0) {
      return answer_text(400, "Bad Request", "", false);
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    // GET only: another method on the callback path, HEAD included, is no callback.
    if (method != "GET") return answer_text(405, "Method Not Allowed", "", true);
    const std::size_t mark = target.find('?');
    if (target.substr(0, mark) != kCallbackPath) return answer_text(404, "Not Found", "", false);
    const std::string_view query =
        mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    return answer_text(200, "OK", handle_callback(target, query), false);
  }

  std::string handle_callback(std::string_view target, std::string_view query) noexcept {
    try {
      // The URL as the browser sent it, on the literal host and the bound port, never the
      // request's Host header.
      const std::string url = "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
      tamsork_db::JsonObject payload = tamsork_db::JsonObject::object();
      payload["url"] = url;
      try {
        if (events_ != nullptr) {
          events_->emit(
              std::string(kCallbackEvent),
              payload.dump(-1, ' ', false, tamsork_db::JsonObject::error_handler_t::replace));
        }
      } catch (const std::exception& e) {
        app_log::warn(app_log::kAuthCallback,
                      std::string("Failed to emit auth callback: ") + e.what());
      }
      // The first callback fixes the stop time; later ones are answered all the same.
      if (!callback_at_) callback_at_ = Clock::now();
      return auth_callback_page(query).html;
    } catch (...) {
      // Only allocation can fail here; the browser still gets an answer.
      return not_finished_page();
    }
  }

  // Reads what the client sent; false when the connection is done with.
  bool read_from(Connection& connection) {
    char buffer[4096];
    while (true) {
      const ssize_t got = ::recv(connection.fd, buffer, sizeof(buffer), 0);
      if (got == 0) return false;
      if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      if (connection.answered) continue;  // the rest of an answered request is dropped
      connection.request.append(buffer, static_cast<std::size_t>(got));
      const std::size_t end = connection.request.find("\r\n\r\n");
      if (end == std::string::npos ? connection.request.size() > kMaxRequestHead
                                   : end > kMaxRequestHead) {
        connection.answer = answer_text(431, "Request Header Fields Too Large", "", false);
        connection.answered = true;
      } else if (end != std::string::npos) {
        connection.answer = answer_to(std::string_view(connection.request).substr(0, end));
        connection.answered = true;
      }
      if (connection.answered) std::string().swap(connection.request);
    }
  }

  // Sends what is left of the answer; false when the connection failed.
  static bool write_to(Connection& connection) {
    while (connection.sent < connection.answer.size()) {
      const ssize_t put = ::send(connection.fd, connection.answer.data() + connection.sent,
                                 connection.answer.size() - connection.sent, MSG_NOSIGNAL);
      if (put < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      connection.sent += static_cast<std::size_t>(put);
    }
    ::shutdown(connection.fd, SHUT_WR);
    return true;
  }

  void accept_all(std::vector<Connection>& connections) {
    while (true) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      if (connections.size() >= std::max<std::size_t>(settings_.max_connections, 1)) {
        // The oldest has had the longest to send its request.
        ::close(connections.front().fd);
        connections.erase(connections.begin());
      }
      connections.push_back({fd, Clock::now() + settings_.request_time_limit, {}, {}, 0, false});
    }
  }

  // Whether the server must stop now: a stop request, half a second after the first callback,
  // or the time limit.
  bool must_stop(Clock::time_point now) {
    if (stop_requested_.load()) return true;
    if (callback_at_ && now >= *callback_at_ + kDelayAfterCallback) return true;
    if (now >= deadline_) {
      app_log::info(app_log::kAuthCallback, "Auth callback server timed out");
      return true;
    }
    return false;
  }

  void serve() noexcept {
    std::vector<Connection> connections;
    std::string error;
    try {
      bool listening = true;
      while (listening || !connections.empty()) {
        const Clock::time_point now = Clock::now();
        if (listening && must_stop(now)) {
          // Stops accepting; answers under way are finished, unanswered requests dropped.
          listening = false;
          std::erase_if(connections, [](const Connection& c) {
            if (!c.answered) ::close(c.fd);
            return !c.answered;
          });
          continue;
        }
        std::erase_if(connections, [&](const Connection& c) {
          if (now >= c.deadline) ::close(c.fd);
          return now >= c.deadline;
        });
        Clock::time_point wake = listening ? deadline_ : now + kDelayAfterCallback;
        if (listening && callback_at_) wake = std::min(wake, *callback_at_ + kDelayAfterCallback);
        std::vector<pollfd> watched{{wake_read_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        for (const Connection& c : connections) {
          wake = std::min(wake, c.deadline);
          const bool sending = c.answered && c.sent < c.answer.size();
          watched.push_back({c.fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0});
        }
        if (!listening) watched[1].fd = -1;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        const int ready = ::poll(watched.data(), watched.size(),
                                 static_cast<int>(std::clamp<long long>(wait, 0, 60000)));
        if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category());
        if (ready <= 0) continue;
        if (watched[0].revents != 0) {
          char drained[64];
          while (::read(wake_read_, drained, sizeof(drained)) > 0) {
          }
        }
        // Connections first, by their place in `watched`: accepting may close the oldest.
        std::vector<Connection> kept;
        for (std::size_t i = 0; i < connections.size(); ++i) {
          Connection& c = connections[i];
          const short events = watched[i + 2].revents;
          bool open = true;
          if (events & (POLLIN | POLLHUP | POLLERR)) open = read_from(c);
          if (open && c.answered && c.sent < c.answer.size()) open = write_to(c);
          if (open) {
            kept.push_back(std::move(c));
          } else {
            ::close(c.fd);
          }
        }
        connections = std::move(kept);
        if (listening && (watched[1].revents & POLLIN) != 0) accept_all(connections);
      }
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "unknown failure";
    }
    for (const Connection& c : connections) ::close(c.fd);
    ::close(listen_fd_);
    listen_fd_ = -1;
    try {
      if (!error.empty()) {
        app_log::error(app_log::kAuthCallback, "Auth callback server error: " + error);
      }
      app_log::info(app_log::kAuthCallback,
                    "Auth callback server on port " + std::to_string(port_) + " stopped");
    } catch (...) {
      // A log line that cannot be written is dropped.
    }
    ended_.store(true);
  }

  const std::uint16_t port_;
  const std::shared_ptr<shell::EventSink> events_;
  const AuthCallbackSettings settings_;
  const Clock::time_point deadline_;
  int listen_fd_;
  const int wake_read_;
  const int wake_write_;

  std::atomic<bool> stop_requested_{false};
  // Touched by the serving thread only.
  std::optional<Clock::time_point> callback_at_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

AuthCallbackServer::AuthCallbackServer() : AuthCallbackServer(AuthCallbackSettings{}) {}

AuthCallbackServer::AuthCallbackServer(AuthCallbackSettings settings)
    : settings_(std::move(settings)) {}

AuthCallbackServer::~AuthCallbackServer() {
  std::vector<std::shared_ptr<Listener>> owned;
  {
    std::lock_guard<std::mutex> lock(owned_mutex_);
    owned.swap(owned_);
  }
  for (const auto& listener : owned) listener->fire();
  for (const auto& listener : owned) listener->join();
}

std::uint16_t AuthCallbackServer::start(std::shared_ptr<shell::EventSink> events) {
  reap_ended();
  swap_handle(nullptr);

  std::shared_ptr<Listener> listener;
  for (int port = settings_.first_port; port <= settings_.last_port && !listener; ++port) {
    // A port that does not bind (in use, or any other failure) is skipped without a word.
    listener = Listener::bind(static_cast<std::uint16_t>(port), events, settings_);
  }
  if (!listener) {
    throw AuthCallbackStartError("No free port for the sign-in callback (" +
                                 std::to_string(settings_.first_port) + "-" +
                                 std::to_string(settings_.last_port) + ")");
  }
  {
    std::lock_guard<std::mutex> lock(owned_mutex_);
    owned_.push_back(listener);
  }
  listener->run();
  // A start that ran meanwhile stored its own server; that one is stopped here.
  swap_handle(listener);
  const std::uint16_t port = listener->port();
  app_log::info(app_log::kAuthCallback,
                "Auth callback server listening on 127.0.0.1:" + std::to_string(port));
  return port;
}

void AuthCallbackServer::stop() {
  reap_ended();
  swap_handle(nullptr);
}

void AuthCallbackServer::swap_handle(std::shared_ptr<Listener> next) {
  std::shared_ptr<Listener> previous;
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    previous = std::exchange(handle_, std::move(next));
  }
  if (previous != nullptr) previous->fire();
}

void AuthCallbackServer::reap_ended() {
  std::vector<std::shared_ptr<Listener>> ended;
  {
    std::lock_guard<std::mutex> lock(owned_mutex_);
    auto first_ended = std::stable_partition(owned_.begin(), owned_.end(),
                                             [](const auto& l) { return !l->ended(); });
    ended.assign(std::make_move_iterator(first_ended), std::make_move_iterator(owned_.end()));
    owned_.erase(first_ended, owned_.end());
  }
  for (const auto& listener : ended) listener->join();
}

}  // namespace tamsork::commands
