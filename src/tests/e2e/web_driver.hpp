#pragma once

// What the end-to-end tests share: a WebKitWebDriver process, a small client for its HTTP
// protocol (over curl), and a session that starts the real application.

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tamsork_system/process.hpp"

extern char** environ;

namespace tamsork::e2e {

using json = nlohmann::json;
using namespace std::chrono_literals;

// A 2x1 PNG, for pages that show an image.
inline std::string png_bytes() {
  gsize length = 0;
  guchar* bytes = g_base64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR4nGP4z8AAQv8BD/kD/"
      "YURmXYAAAAASUVORK5CYII=",
      &length);
  std::string out(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  return out;
}

inline constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
inline constexpr const char* kAppPage = "tamsork://localhost/index.html";

inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

template <typename F>
bool eventually(F&& condition, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

// A WebDriver client over curl: one request, its JSON answer.
class WebDriver {
 public:
  explicit WebDriver(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

  json request(const std::string& method, const std::string& path, const json& body = nullptr) {
    std::vector<std::string> args = {"-s", "-X", method, base_ + path, "--max-time", "30"};
    std::string body_file;
    if (!body.is_null()) {
      // A body past the limit of one program argument (a script of some size) goes by file.
      std::string text = body.dump();
      if (text.size() > 64 * 1024) {
        char name[] = "/tmp/tamsork-e2e-body-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) {
          body_file = name;
          const bool written =
              ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
          ::close(fd);
          text = written ? "@" + body_file : "";
        }
      }
      args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", text});
    }
    auto result = system::run_process("curl", args);
    if (!body_file.empty()) std::filesystem::remove(body_file);
    if (result.exit_status != 0) return json{{"curl_error", result.exit_status}};
    return json::parse(result.standard_output, nullptr, false);
  }

  json session_request(const std::string& method, const std::string& path,
                       const json& body = nullptr) {
    return request(method, "/session/" + session + path, body);
  }

  // Runs a script in the current frame and returns its value.
  json execute(const std::string& script) {
    return session_request("POST", "/execute/sync",
                           {{"script", script}, {"args", json::array()}})["value"];
  }
  json execute_async(const std::string& script) {
    return session_request("POST", "/execute/async",
                           {{"script", script}, {"args", json::array()}})["value"];
  }

  // The first element matching a CSS selector, as a WebDriver element reference; null when
  // there is none.
  json find(const std::string& css) {
    json found =
        session_request("POST", "/element", {{"using", "css selector"}, {"value", css}})["value"];
    if (!found.is_object() || !found.contains(kElementKey)) return nullptr;
    return found[kElementKey];
  }

  // Waits for an element; null when it does not come within the limit.
  json wait_for(const std::string& css, std::chrono::milliseconds limit = 20s) {
    json element = nullptr;
    eventually([&] { return !(element = find(css)).is_null(); }, limit);
    return element;
  }

  // Clicks the element like a user (the driver scrolls it into view and checks it can be hit).
  bool click(const std::string& css, std::chrono::milliseconds limit = 20s) {
    json element = wait_for(css, limit);
    if (element.is_null()) return false;
    json answer = session_request("POST", "/element/" + element.get<std::string>() + "/click",
                                  json::object());
    return answer.contains("value") && answer["value"].is_null();
  }

  // Types text into the element as key presses; "\uE007" is Enter.
  bool type(const std::string& css, const std::string& text) {
    json element = wait_for(css);
    if (element.is_null()) return false;
    json answer = session_request("POST", "/element/" + element.get<std::string>() + "/value",
                                  {{"text", text}});
    return answer.contains("value") && answer["value"].is_null();
  }

  // Empties a text field, then types into it.
  bool replace(const std::string& css, const std::string& text) {
    json element = wait_for(css);
    if (element.is_null()) return false;
    session_request("POST", "/element/" + element.get<std::string>() + "/clear", json::object());
    return type(css, text);
  }

  // The visible text of the first element matching a selector, "" when there is none.
  std::string text(const std::string& css) {
    json value = execute("const e = document.querySelector(" + json(css).dump() +
                         "); return e ? e.textContent : null;");
    return value.is_string() ? value.get<std::string>() : "";
  }

  // Saves a PNG of the window; false when the driver gives none.
  bool screenshot(const std::filesystem::path& file) {
    json image = session_request("GET", "/screenshot")["value"];
    if (!image.is_string()) return false;
    std::string bytes;
    unsigned int bits = 0;
    int count = 0;
    for (char c : image.get<std::string>()) {
      int value = c >= 'A' && c <= 'Z'   ? c - 'A'
                  : c >= 'a' && c <= 'z' ? c - 'a' + 26
                  : c >= '0' && c <= '9' ? c - '0' + 52
                  : c == '+'             ? 62
                  : c == '/'             ? 63
                                         : -1;
      if (value < 0) continue;  // padding and line breaks
      bits = (bits << 6) | static_cast<unsigned int>(value);
      count += 6;
      if (count >= 8) {
        count -= 8;
        bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
      }
    }
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    return bytes.rfind("\x89PNG", 0) == 0 && static_cast<bool>(out);
  }

  // Makes the frame element with this id the current frame; false when there is none.
  bool enter_frame(const std::string& id) {
    json found = session_request("POST", "/element",
                                 {{"using", "css selector"}, {"value", "#" + id}})["value"];
    if (!found.is_object() || !found.contains(kElementKey)) return false;
    json entered = session_request("POST", "/frame", {{"id", {{kElementKey, found[kElementKey]}}}});
    return entered.contains("value") && entered["value"].is_null();
  }
  void leave_frames() { session_request("POST", "/frame", {{"id", nullptr}}); }

  // Starts the application under automation; its answer (with "sessionId" on success).
  json start_app_session(const std::string& binary) {
    json answer =
        request("POST", "/session",
                {{"capabilities",
                  {{"alwaysMatch",
                    {{"webkitgtk:browserOptions",
                      {{"binary", binary}, {"args", json::array({"--automation"})}}}}}}}});
    if (answer["value"].contains("sessionId")) session = answer["value"]["sessionId"];
    return answer;
  }

  // The automation session may start on a blank page; the main window's page is the front-end.
  void open_app_page() {
    if (execute("return location.href;") != kAppPage) {
      session_request("POST", "/url", {{"url", kAppPage}});
    }
  }

  std::string session;

 private:
  std::string base_;
};

// Calls a command through the page's bridge and waits for its reply: {"ok": value} or
// {"error": text}.
inline json invoke(WebDriver& driver, const std::string& command, const json& args) {
  return driver.execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.tamsork.invoke(" +
      json(command).dump() + ", " + args.dump() +
      ").then((v) => done({ok: v === undefined ? null : v}), (e) => done({error: String(e)}));");
}

// WebDriver's keys for Control, Shift, Enter and Escape.
inline constexpr const char* kControlKey = "\uE009";
inline constexpr const char* kShiftKey = "\uE008";
inline constexpr const char* kEnterKey = "\uE007";
inline constexpr const char* kEscapeKey = "\uE00C";

// Presses the keys as a keyboard does: each goes to whatever has the focus when it comes (the
// window's shortcuts among them), `gap_ms` after the one before, as a person types. A key held
// for others (Control, Shift) is listed in `held`. True when the driver took them all.
inline bool press_keys(WebDriver& driver, const std::vector<std::string>& keys,
                       const std::vector<std::string>& held = {}, int gap_ms = 40) {
  json actions = json::array();
  for (const auto& key : held) actions.push_back({{"type", "keyDown"}, {"value", key}});
  for (const auto& key : keys) {
    actions.push_back({{"type", "keyDown"}, {"value", key}});
    actions.push_back({{"type", "keyUp"}, {"value", key}});
    actions.push_back({{"type", "pause"}, {"duration", gap_ms}});
  }
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    actions.push_back({{"type", "keyUp"}, {"value", *it}});
  }
  json answer = driver.session_request(
      "POST", "/actions",
      {{"actions", json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}});
  driver.session_request("DELETE", "/actions");
  return answer.contains("value") && answer["value"].is_null();
}

// The page's answer to ping through the bridge: "pong" while the bridge works.
inline json ping(WebDriver& driver) { return invoke(driver, "ping", json::object())["ok"]; }

// The page's visible text, for failure messages.
inline std::string page_text(WebDriver& driver) {
  return driver.execute("return document.body.innerText;").dump();
}

// The text of the first element with this test id, or null when there is none.
inline json text_of(WebDriver& driver, const std::string& test_id) {
  return driver.execute("const e = document.querySelector('[data-testid=" + test_id +
                        "]'); return e ? e.textContent : null;");
}

// Waits until an element with this test id has `text` in its text.
inline bool wait_text(WebDriver& driver, const std::string& test_id, const std::string& text,
                      std::chrono::milliseconds limit = 20s) {
  return eventually(
      [&] {
        const json found =
            driver.execute("return [...document.querySelectorAll('[data-testid=" + test_id +
                           "]')].some((e) => e.textContent.includes(" + json(text).dump() + "));");
        return found == true;
      },
      limit);
}

// Clicks the button whose whole text is `text`, once there is one.
inline bool click_button(WebDriver& driver, const std::string& text) {
  return eventually([&] {
    return driver.execute(
               "const b = [...document.querySelectorAll('button')]"
               "  .find((x) => x.textContent === " +
               json(text).dump() + "); if (!b) return false; b.click(); return true;") == true;
  });
}

// Waits until what the page changed last has been drawn, so that a screenshot shows it.
inline void await_drawn(WebDriver& driver) {
  driver.execute_async(
      "const done = arguments[arguments.length - 1];"
      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
}

// The address by which the page loads a local file through the asset scheme.
inline std::string asset_address(WebDriver& driver, const std::filesystem::path& path) {
  return driver.execute("return 'asset://localhost/' + encodeURIComponent(" +
                        json(path.string()).dump() + ");");
}

// The process running `binary`, found by its executable.
inline std::optional<pid_t> find_process(const std::filesystem::path& binary) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe == binary) return static_cast<pid_t>(std::stoi(entry.path().filename()));
  }
  return std::nullopt;
}

// True while the process runs (a zombie does not count).
inline bool process_alive(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("State:", 0) == 0) return line.find('Z') == std::string::npos;
  }
  return false;
}

// A WebKitWebDriver on a free port, ended with its owner.
class DriverProcess {
 public:
  DriverProcess() : port_(free_port()) {
    std::string port_arg = "--port=" + std::to_string(port_);
    char* argv[] = {const_cast<char*>("WebKitWebDriver"), port_arg.data(), nullptr};
    if (::posix_spawnp(&pid_, "WebKitWebDriver", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;
  ~DriverProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  int port() const { return port_; }
  // Waits until the driver answers that it is ready.
  bool ready(WebDriver& driver) const {
    return eventually([&] { return driver.request("GET", "/status")["value"]["ready"] == true; },
                      10s);
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

}  // namespace tamsork::e2e
