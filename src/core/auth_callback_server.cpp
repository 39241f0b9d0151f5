#include "core/auth_callback_server.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <optional>
#include <thread>
#include <utility>

#include "main/app_log.hpp"
#include "tamsork_db/json_fields.hpp"
#include "tamsork_db/text.hpp"

namespace tamsork::commands {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCallbackPath = "/auth/callback";
constexpr std::string_view kCallbackEvent = "auth-callback";
constexpr const char* kLoopback = "127.0.0.1";

// An idle browser connection is closed after this long, so a stopped server ends soon.
constexpr time_t kKeepAliveSeconds = 1;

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

// Only SO_REUSEADDR: with SO_REUSEPORT two servers could share a port and split the browser's
// callbacks. Close-on-exec keeps the port from living on in programs the app starts.
void set_listener_socket_options(socket_t sock) {
  const int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  const int flags = fcntl(sock, F_GETFD);
  if (flags >= 0) fcntl(sock, F_SETFD, flags | FD_CLOEXEC);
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
  const bool signed_in = code != values.end() && !tamsork_db::text::trim(code->second).empty();
  return {signed_in, signed_in ? signed_in_page() : not_finished_page()};
}

// One server: its listening socket and router (the httplib server), a thread that serves it,
// and a thread that waits for the stop condition and then shuts it down gracefully.
class AuthCallbackServer::Listener {
 public:
  // A server bound to 127.0.0.1:`port`, not yet serving; null when the port does not bind.
  static std::shared_ptr<Listener> bind(std::uint16_t port,
                                        std::shared_ptr<shell::EventSink> events,
                                        std::chrono::milliseconds time_limit) {
    auto listener = std::shared_ptr<Listener>(new Listener(port, std::move(events), time_limit));
    if (!listener->http_.bind_to_port(kLoopback, port)) return nullptr;
    return listener;
  }

  ~Listener() {
    fire();
    join();
  }

  std::uint16_t port() const { return port_; }

  void run() {
    serve_thread_ = std::thread([this] { serve(); });
    control_thread_ = std::thread([this] { control(); });
  }

  // The stop signal; no effect on a server that has ended.
  void fire() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_requested_ = true;
    }
    changed_.notify_all();
  }

  bool ended() const { return ended_.load(); }

  // The control thread joins the serving thread before it ends.
  void join() {
    if (control_thread_.joinable()) control_thread_.join();
  }

 private:
  Listener(std::uint16_t port, std::shared_ptr<shell::EventSink> events,
           std::chrono::milliseconds time_limit)
      : port_(port), events_(std::move(events)), deadline_(Clock::now() + time_limit) {
    http_.set_socket_options(set_listener_socket_options);
    http_.set_keep_alive_timeout(kKeepAliveSeconds);
    // GET only: another method on the callback path (HEAD included, which the router would
    // otherwise hand to the GET handler) must not count as a callback.
    http_.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
      if (request.method == "GET") return httplib::Server::HandlerResponse::Unhandled;
      response.status = 405;
      response.set_header("Allow", "GET");
      return httplib::Server::HandlerResponse::Handled;
    });
    http_.Get(std::string(kCallbackPath),
              [this](const httplib::Request& request, httplib::Response& response) {
                handle_callback(request, response);
              });
  }

  void handle_callback(const httplib::Request& request, httplib::Response& response) noexcept {
    try {
      // The URL as the browser sent it, on the literal host and the bound port, never the
      // request's Host header.
      const std::string url = "http://127.0.0.1:" + std::to_string(port_) + request.target;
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
      {
        // The first callback fixes the stop time; later ones are dropped.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!callback_at_) callback_at_ = Clock::now();
      }
      changed_.notify_all();
      const std::size_t mark = request.target.find('?');
      const std::string_view query = mark == std::string::npos
                                         ? std::string_view()
                                         : std::string_view(request.target).substr(mark + 1);
      response.status = 200;
      response.set_content(auth_callback_page(query).html, "text/html; charset=utf-8");
    } catch (...) {
      // Only allocation can fail here; the browser still gets an answer.
      response.status = 200;
      response.set_content(not_finished_page(), "text/html; charset=utf-8");
    }
  }

  void serve() noexcept {
    bool ok = false;
    std::string error = "the listener stopped accepting connections";
    try {
      ok = http_.listen_after_bind();
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "unknown failure";
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      serving_ended_ = true;
      serving_ok_ = ok;
      serving_error_ = std::move(error);
    }
    changed_.notify_all();
  }

  // Completes when the server must begin to shut down: a stop request, half a second after
  // the first callback, the time limit, or serving that ended on its own.
  void wait_for_stop(std::unique_lock<std::mutex>& lock) {
    while (true) {
      if (stop_requested_ || serving_ended_) return;
      const Clock::time_point now = Clock::now();
      if (callback_at_ && now >= *callback_at_ + kDelayAfterCallback) return;
      if (now >= deadline_) {
        app_log::info(app_log::kAuthCallback, "Auth callback server timed out");
        return;
      }
      Clock::time_point wake = deadline_;
      if (callback_at_) wake = std::min(wake, *callback_at_ + kDelayAfterCallback);
      changed_.wait_until(lock, wake);
    }
  }

  void control() noexcept {
    try {
      std::unique_lock<std::mutex> lock(mutex_);
      wait_for_stop(lock);
      const bool ended_by_itself = serving_ended_;
      lock.unlock();
      if (!ended_by_itself) {
        // The server ignores stop() until its accept loop runs; wait for that or for its end.
        while (!http_.is_running()) {
          lock.lock();
          const bool ended = serving_ended_;
          lock.unlock();
          if (ended) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    } catch (...) {
      // Nothing above fails in practice; the server is stopped below all the same.
    }
    // Closes the listening socket; open connections finish their exchanges.
    http_.stop();
    serve_thread_.join();
    try {
      if (!serving_ok_) {
        app_log::error(app_log::kAuthCallback, "Auth callback server error: " + serving_error_);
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
  const Clock::time_point deadline_;
  httplib::Server http_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_requested_ = false;
  std::optional<Clock::time_point> callback_at_;
  bool serving_ended_ = false;
  bool serving_ok_ = false;
  std::string serving_error_;

  std::atomic<bool> ended_{false};
  std::thread serve_thread_;
  std::thread control_thread_;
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
    listener = Listener::bind(static_cast<std::uint16_t>(port), events, settings_.time_limit);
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
