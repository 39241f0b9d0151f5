#include "tamsork_system/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "tamsork_system/quirks.hpp"
#include "tamsork_system/text.hpp"
#include "tamsork_system/utf8.hpp"

extern char** environ;

namespace tamsork::system {
namespace {

// Reads what is ready on `fd` into `sink` (or discards it); false once the stream has ended.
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

// Every signal back to its default action in the child; SIG_IGN would otherwise be
// inherited, and a child that ignores SIGPIPE misbehaves when its reader goes away.
void all_signals(sigset_t* set) {
  sigemptyset(set);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) sigaddset(set, signal);
  }
}

// The caller's environment with the options' changes applied; a later change of one name
// wins over an earlier one.
std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : options.environment) {
    const std::string prefix = name + "=";
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (value) entries.push_back(prefix + *value);
  }
  return entries;
}

void record_status(int status, ProcessResult& result) {
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

Child Child::spawn(const std::string& program, const std::vector<std::string>& arguments,
                   const ProcessOptions& options) {
  Child child;
  child.own_session_ = options.own_session;
  UniqueFd in_read, in_write;
  if (options.input_pipe) {
    int in_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
      child.start_error_ = errno;
      return child;
    }
    in_read = UniqueFd{in_pipe[0]};
    in_write = UniqueFd{in_pipe[1]};
    // Only our end waits in poll; the child reads its input like any other.
    ::fcntl(in_write.fd, F_SETFL, O_NONBLOCK);
  }
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    child.start_error_ = errno;
    return child;
  }
  UniqueFd out_read{out_pipe[0]}, out_write{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    child.start_error_ = errno;
    return child;
  }
  UniqueFd err_read{err_pipe[0]}, err_write{err_pipe[1]};
  // The child's ends block like any ordinary output.
  ::fcntl(out_write.fd, F_SETFL, 0);
  ::fcntl(err_write.fd, F_SETFL, 0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_read) {
    posix_spawn_file_actions_adddup2(&actions, in_read.fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, STDERR_FILENO);
  if (!options.working_folder.empty()) {
    quirks::spawn_add_chdir(&actions, options.working_folder.c_str());
  }

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t defaults;
  all_signals(&defaults);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> environment_entries;
  std::vector<char*> envp;
  char** child_env = environ;
  if (!options.environment.empty()) {
    environment_entries = child_environment(options);
    for (auto& entry : environment_entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    child_env = envp.data();
  }

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), child_env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    child.start_error_ = rc;
    return child;
  }
  child.pid_ = pid;
  child.in_ = std::move(in_write);
  child.out_ = std::move(out_read);
  child.err_ = std::move(err_read);
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      start_error_(other.start_error_),
      own_session_(other.own_session_),
      reaped_(other.reaped_),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {
  other.pid_ = -1;
}

Child::~Child() {
  if (pid_ > 0 && (!reaped_ || out_ || err_)) detach();
}

bool Child::wait_until(std::chrono::steady_clock::time_point deadline, bool stop_at_exit,
                       ProcessResult& result) {
  if (pid_ <= 0) return false;
  std::array<pollfd, 2> fds{{{out_.fd, POLLIN, 0}, {err_.fd, POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&result.standard_output, &result.standard_error};
  std::array<UniqueFd*, 2> owners{&out_, &err_};
  int status = 0;
  while (true) {
    if (!reaped_) {
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        reaped_ = true;
        record_status(status, result);
      } else if (done < 0 && errno != EINTR) {
        reaped_ = true;  // not our child any more; nothing to wait for
      }
    }
    const bool streams_open = out_ || err_;
    if (reaped_ && (stop_at_exit || !streams_open)) {
      // Whatever is already in the pipes belongs to the result.
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (*owners[i] && !read_ready(owners[i]->fd, sinks[i])) owners[i]->reset();
      }
      return true;
    }
    if (!streams_open && deadline == std::chrono::steady_clock::time_point::max()) {
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      record_status(status, result);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The exit is noticed by polling while the pipes stay open: the program may leave a
    // helper holding them long after it has gone itself.
    int wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), streams_open ? 50 : 10));
    for (std::size_t i = 0; i < fds.size(); ++i) fds[i].fd = owners[i]->fd;
    int ready = streams_open ? ::poll(fds.data(), fds.size(), wait_ms) : 0;
    if (!streams_open) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    if (ready < 0 && errno != EINTR) return false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0 && !read_ready(fds[i].fd, sinks[i])) {
        owners[i]->reset();
      }
    }
  }
}

UniqueFd Child::take_input() { return std::move(in_); }
namespace {
// The caller reads a handed-over stream with plain blocking reads.
UniqueFd blocking(UniqueFd fd) {
  if (fd) ::fcntl(fd.fd, F_SETFL, 0);
  return fd;
}
}  // namespace

UniqueFd Child::take_output() { return blocking(std::move(out_)); }
UniqueFd Child::take_error() { return blocking(std::move(err_)); }

void Child::kill() {
  if (pid_ <= 0 || reaped_) return;
  // With a session of its own the child leads its group: the helpers it started go too.
  if (own_session_) {
    ::kill(-pid_, SIGKILL);
  } else {
    ::kill(pid_, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

void Child::detach() {
  if (pid_ <= 0) return;
  const pid_t pid = reaped_ ? 0 : pid_;
  in_.reset();  // the program sees the end of its input, as when the caller closes it
  const int out_fd = out_.release();
  const int err_fd = err_.release();
  pid_ = -1;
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

int write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  // SIGPIPE is held back on this thread while it writes, and one that the write raised is
  // taken off again, so a reader that went away shows only as EPIPE.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  int error = 0;
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        error = ETIMEDOUT;
        break;
      }
      pollfd entry{fd, POLLOUT, 0};
      ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100)));
      continue;
    }
    error = n < 0 ? errno : EIO;  // a write that takes nothing is a failure too
    break;
  }

  if (error == EPIPE && !was_pending) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return error;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const ProcessOptions& options) {
  ProcessResult result;
  Child child = Child::spawn(program, arguments, options);
  if (!child.started()) {
    result.start_error = child.start_error();
    return result;
  }
  result.started = true;
  const auto deadline = options.time_limit ? std::chrono::steady_clock::now() + *options.time_limit
                                           : std::chrono::steady_clock::time_point::max();
  if (!child.wait_until(deadline, false, result)) {
    result.timed_out = true;
    result.exit_status = -1;
    child.kill();
  }
  return result;
}

std::optional<std::string> run_command_stdout(const std::string& program,
                                              const std::vector<std::string>& arguments) {
  ProcessResult result = run_process(program, arguments);
  if (!result.started || result.exit_status != 0) return std::nullopt;
  std::string decoded = utf8::lossy(result.standard_output);
  std::string trimmed(text::trim(decoded));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace tamsork::system
