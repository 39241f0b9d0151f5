// tamsork-invoke <command> [json arguments]  (or --help)
//
// A test tool: calls one command through the application's dispatcher, without any window,
// against the database in the data folder of HOME. Prints the success value as JSON on
// standard output (exit 0), or the error text on standard error (exit 1); usage errors exit 2.
// It registers the shared states that set-up registers and gives the commands headless windows
// and the system probe; it has no opener, so no call of it starts an outside program.
// SIGTERM and SIGINT end the agents it started, as its normal end does, remove any private copy
// of a database that a look made, and then end the tool itself, by that signal.

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "agent/agent_session_manager.hpp"
#include "base/headless_window_host.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/states_setup.hpp"
#include "tamsork_db/json_depth.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/untouched_view.hpp"
#include "tamsork_system/unique_fd.hpp"

namespace {

// The one reply of the call, handed to the main thread, which waits for it and for the signals
// that end the tool at once.
class WaitedReply final : public tamsork::commands::ReplyTarget {
 public:
  WaitedReply() : ready_(::eventfd(0, EFD_CLOEXEC)) {}
  void send(tamsork::commands::CommandReply reply) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reply_ = std::move(reply);
    }
    const std::uint64_t one = 1;
    while (::write(ready_.fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  int ready_fd() const { return ready_.fd; }
  std::optional<tamsork::commands::CommandReply> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(reply_, std::nullopt);
  }

 private:
  tamsork::system::UniqueFd ready_;
  std::mutex mutex_;
  std::optional<tamsork::commands::CommandReply> reply_;
};

// Waits for the reply or one of `signals`; the signal's number, or 0 for the reply.
int wait_for_reply_or_signal(WaitedReply& reply, int signals) {
  pollfd entries[] = {{reply.ready_fd(), POLLIN, 0}, {signals, POLLIN, 0}};
  for (;;) {
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Nothing left to wait with but the reply's own descriptor.
      std::uint64_t count = 0;
      while (::read(reply.ready_fd(), &count, sizeof count) < 0 && errno == EINTR) {
      }
      return 0;
    }
    if (entries[0].revents != 0) return 0;
    signalfd_siginfo info{};
    if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      return static_cast<int>(info.ssi_signo);
    }
  }
}

// Ends the process by signal `number`, as if it had never been caught, so that whoever started
// the tool sees what ended it.
[[noreturn]] void end_by_signal(int number) {
  std::signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  ::_exit(128 + number);
}

constexpr char kUsage[] =
    "usage: tamsork-invoke <command> [json arguments]\n"
    "\n"
    "Calls one command of the application through its dispatcher, without a window, against\n"
    "the workspace in ~/.tamsork of HOME. <command> is the command's name (e.g. ping); the\n"
    "arguments are one JSON object (e.g. '{\"projectPath\": \"/tmp/p\"}').\n"
    "\n"
    "Prints the command's answer as JSON on standard output and exits 0; a command that fails\n"
    "prints its error text on standard error and exits 1; a usage error exits 2.\n"
    "\n"
    "  -h, --help   show this help\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace tamsork::commands;
  // Blocked before any thread starts, so that every thread inherits the mask and the signals
  // come only through the descriptor the main thread waits on (the spawner gives children a
  // mask of their own). A handler could not stop the agents safely.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  tamsork::system::UniqueFd signals(::signalfd(-1, &stop_signals, SFD_CLOEXEC));
  // Without the descriptor they would never arrive: they keep their default action then.
  if (!signals) pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
  // No command is named so: asked for help, the tool answers before it opens any workspace.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: tamsork-invoke <command> [json arguments]\n");
    return 2;
  }
  Json args = Json::object();
  if (argc == 3) {
    if (!tamsork_db::json_depth_within_limit(argv[2])) {
      std::fprintf(stderr, "tamsork-invoke: %s\n", tamsork_db::json_too_deep_message().c_str());
      return 2;
    }
    args = Json::parse(argv[2], nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) {
      std::fprintf(stderr, "tamsork-invoke: the arguments are not JSON\n");
      return 2;
    }
  }
  auto states = std::make_shared<SharedStates>();
  try {
    states->db = std::make_shared<DbState>(tamsork_db::init_database());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamsork-invoke: %s\n", e.what());
    return 2;
  }
  register_states_besides_db(*states);
  tamsork::Runtime runtime(2, 2);
  auto windows = std::make_shared<tamsork::shell::HeadlessWindowHost>();
  Services services{std::make_shared<tamsork::system::LinuxSystemProbe>(), windows, windows};
  Dispatcher dispatcher(command_table(), states, runtime, services);

  auto reply = std::make_shared<WaitedReply>();
  if (reply->ready_fd() < 0) {
    std::fprintf(stderr, "tamsork-invoke: %s\n", std::strerror(errno));
    return 2;
  }
  dispatcher.dispatch({argv[1], args, "main", reply});
  if (const int caught = wait_for_reply_or_signal(*reply, signals.fd); caught != 0) {
    // As at the normal end: no agent, nor a helper of one, outlives the tool; nor does a
    // private copy of a database that a look made, which its own thread removes once stopped.
    tamsork_db::stop_looks();
    if (states->state) states->state->shutdown_all_agents();
    if (!tamsork_db::wait_for_looks(std::chrono::seconds(5))) tamsork_db::remove_look_copies();
    end_by_signal(caught);
  }
  std::optional<CommandReply> taken = reply->take();
  if (!taken) {
    std::fprintf(stderr, "tamsork-invoke: the command gave no reply\n");
    return 1;
  }
  CommandReply result = std::move(*taken);
  if (result.ok) {
    std::cout << result.value.dump() << "\n";
    return 0;
  }
  std::cerr << (result.value.is_string() ? result.value.get<std::string>() : result.value.dump())
            << "\n";
  return 1;
}
