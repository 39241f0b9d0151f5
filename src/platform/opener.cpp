#include "platform/opener.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/unique_fd.hpp"

extern char** environ;

namespace tamsork::platform {
namespace {

// The Linux programs that stand in for the macOS ones (P: the absolute folder or file path).
// Where several are listed, they are tried in order: editors until one succeeds, terminals
// until one is installed.
//
//   what                   folders  files  Linux
//   editor "cursor"        yes      yes    cursor P
//   editor "vscode"        yes      yes    code P
//   editor "code"          yes      yes    code P
//   editor "antigravity"   yes      yes    antigravity P
//   editor "claude"        no       yes    claude-desktop P
//   editor "codex"         yes      yes    gtk-launch codex P | codex app P  (a file: its folder)
//   Terminal                               x-terminal-emulator | gnome-terminal | konsole |
//                                          xterm, each started in the folder, no arguments
//   Finder (reveal)                        D-Bus org.freedesktop.FileManager1.ShowItems,
//                                          else xdg-open on the folder that holds the item
//   browser                                xdg-open on the HTML file
//
// "claude" goes to the desktop application: the `claude` command-line program would take P
// as a prompt and start working on it. `gtk-launch` starts an installed application by its
// desktop id, as `open -a` does by application name. A terminal is started in its folder
// rather than told it through an option, since those options differ from terminal to terminal.
struct EditorRule {
  std::string_view identifier;
  bool folders;
  bool files;
  std::vector<std::vector<std::string_view>> launches;  // program and arguments; "P" is the path
};

const std::vector<EditorRule>& editor_rules() {
  static const std::vector<EditorRule> rules = {
      {"cursor", true, true, {{"cursor", "P"}}},
      {"vscode", true, true, {{"code", "P"}}},
      {"code", true, true, {{"code", "P"}}},
      {"antigravity", true, true, {{"antigravity", "P"}}},
      {"claude", false, true, {{"claude-desktop", "P"}}},
      {kCodexEditor, true, true, {{"gtk-launch", "codex", "P"}, {"codex", "app", "P"}}},
  };
  return rules;
}

constexpr std::array<std::string_view, 4> kTerminals = {"x-terminal-emulator", "gnome-terminal",
                                                        "konsole", "xterm"};

const EditorRule* find_rule(std::string_view identifier) {
  for (const auto& rule : editor_rules()) {
    if (rule.identifier == identifier) return &rule;
  }
  return nullptr;
}

// Reads what is ready on `fd` into `sink`; false once the stream has ended.
bool read_ready(int fd, std::string* sink) {
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (sink != nullptr) sink->append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

// Keeps reading (and discarding) a launched program's output until every writer has gone,
// and reaps the program, so that neither it nor a helper it left behind ever meets a closed
// pipe. `pid` is 0 when the program has already been reaped.
void drain_in_background(int out_fd, int err_fd, pid_t pid) {
  std::thread([out_fd, err_fd, pid] {
    std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    bool reaped = pid == 0;
    while (fds[0].fd >= 0 || fds[1].fd >= 0 || !reaped) {
      if (fds[0].fd >= 0 || fds[1].fd >= 0) {
        int ready = ::poll(fds.data(), fds.size(), 1000);
        if (ready < 0 && errno != EINTR) break;
        for (auto& entry : fds) {
          if (entry.fd >= 0 && entry.revents != 0 && !read_ready(entry.fd, nullptr)) {
            ::close(entry.fd);
            entry.fd = -1;
          }
        }
      }
      if (!reaped) {
        int status = 0;
        // Block only once nothing is left to drain.
        int flags = (fds[0].fd >= 0 || fds[1].fd >= 0) ? WNOHANG : 0;
        pid_t done = ::waitpid(pid, &status, flags);
        if (done == pid || (done < 0 && errno != EINTR)) reaped = true;
      }
    }
    for (auto& entry : fds) {
      if (entry.fd >= 0) ::close(entry.fd);
    }
  }).detach();
}

}  // namespace

LaunchResult SystemOpener::launch(const Launch& launch) {
  LaunchResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    result.start_error = errno;
    return result;
  }
  if (::pipe2(err_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    result.start_error = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return result;
  }
  UniqueFd out_read{out_pipe[0]}, out_write{out_pipe[1]}, err_read{err_pipe[0]},
      err_write{err_pipe[1]};
  // The child's ends block like any ordinary output.
  ::fcntl(out_write.fd, F_SETFL, 0);
  ::fcntl(err_write.fd, F_SETFL, 0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, STDERR_FILENO);
  if (!launch.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, launch.working_directory.c_str());
  }

  // The program belongs to the desktop session, not to this process: a session of its own
  // keeps it alive when the application's terminal or process group is signalled, and it
  // starts with no signal blocked, whatever the calling worker thread blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(launch.program.c_str()));
  for (const auto& argument : launch.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc =
      ::posix_spawnp(&pid, launch.program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    result.start_error = rc;
    return result;
  }
  out_write.reset();
  err_write.reset();

  std::array<pollfd, 2> fds{{{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&result.standard_output, &result.standard_error};
  const auto deadline = std::chrono::steady_clock::now() + grace_;
  int status = 0;
  bool exited = false;
  while (true) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      exited = true;
      break;
    }
    if (done < 0 && errno != EINTR) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // The exit is noticed by polling: the program may leave a helper holding the pipes open
    // long after it has gone itself.
    int wait_ms = static_cast<int>(std::min<long long>(left.count(), 20));
    int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0 && !read_ready(fds[i].fd, sinks[i])) {
        fds[i].fd = -1;
      }
    }
  }

  if (exited) {
    // What it wrote before exiting is still in the pipes.
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd >= 0 && !read_ready(fds[i].fd, sinks[i])) fds[i].fd = -1;
    }
    if (WIFEXITED(status)) {
      result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signal = WTERMSIG(status);
    }
  } else {
    result.running = true;
  }
  const bool open_left = fds[0].fd >= 0 || fds[1].fd >= 0;
  if (!exited || open_left) {
    int out_fd = fds[0].fd >= 0 ? out_read.release() : -1;
    int err_fd = fds[1].fd >= 0 ? err_read.release() : -1;
    drain_in_background(out_fd, err_fd, exited ? 0 : pid);
  }
  return result;
}

std::optional<std::string> SystemOpener::show_items(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string reason = error != nullptr ? error->message : "no session bus";
    g_clear_error(&error);
    return reason;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string reason = error != nullptr ? error->message : "no reply";
    g_clear_error(&error);
    return reason;
  }
  g_variant_unref(reply);
  return std::nullopt;
}

std::shared_ptr<Opener> system_opener() {
  static const auto opener = std::make_shared<SystemOpener>();
  return opener;
}

bool editor_offered(std::string_view identifier, EditorUse use) {
  const EditorRule* rule = find_rule(identifier);
  if (rule == nullptr) return false;
  return use == EditorUse::folder ? rule->folders : rule->files;
}

std::vector<Launch> editor_launches(std::string_view identifier, const std::string& path) {
  std::vector<Launch> launches;
  const EditorRule* rule = find_rule(identifier);
  if (rule == nullptr) return launches;
  for (const auto& words : rule->launches) {
    Launch launch{std::string(words.front()), {}, {}};
    for (std::size_t i = 1; i < words.size(); ++i) {
      launch.arguments.push_back(words[i] == "P" ? path : std::string(words[i]));
    }
    launches.push_back(std::move(launch));
  }
  return launches;
}

std::vector<Launch> terminal_launches(const std::string& folder) {
  std::vector<Launch> launches;
  for (auto program : kTerminals) launches.push_back({std::string(program), {}, folder});
  return launches;
}

Launch default_application_launch(const std::string& file) { return {"xdg-open", {file}, {}}; }

LaunchResult reveal_in_file_manager(Opener& opener, const std::string& path) {
  const std::string absolute = absolute_path_text(path);
  const std::string uri = file_uri(absolute);
  if (!uri.empty() && !opener.show_items(uri)) {
    LaunchResult shown;
    shown.exit_status = 0;
    return shown;
  }
  std::string trimmed = absolute;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string parent = std::filesystem::path(trimmed).parent_path().string();
  if (parent.empty()) parent = "/";
  return opener.launch(default_application_launch(parent));
}

std::string absolute_path_text(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return "./" + path;
  return absolute.string();
}

std::string file_uri(const std::string& absolute_path) {
  char* uri = g_filename_to_uri(absolute_path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return {};
  std::string out(uri);
  g_free(uri);
  return out;
}

}  // namespace tamsork::platform
