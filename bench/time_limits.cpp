// Times how soon the application gives up on something that never ends, against a plain timed
// wait of the same limit measured in the same run:
//
//   time_limits [--runs N]
//
//   quit       the main window closed while a cleanup step never returns: the close is handed
//              back after the shutdown limit (3 s), the step left running
//   open       a program started from the page that stays in the foreground: the launch is
//              taken as opened after its grace (2 s)
//   transfer   a push to a remote that never answers: git and its helper are stopped at the
//              transfer limit (2 s here; 10 minutes in the application)
//
// Each figure is what the call took beyond its limit, beside what the plain wait took beyond
// the same limit: the difference is the application's own delay in noticing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/background_threads.hpp"
#include "bench_support.hpp"
#include "git/git_runner.hpp"
#include "main/shutdown.hpp"
#include "platform/opener.hpp"
#include "tamsork_system/process.hpp"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A wait on a condition that never comes, for `limit`: the floor of any timed wait.
void plain_wait(milliseconds limit) {
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock<std::mutex> lock(mutex);
  never.wait_for(lock, limit, [] { return false; });
}

// A named pipe a program reads a line from: it stays until the pipe is written.
class Gate {
 public:
  explicit Gate(fs::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0)
      throw std::runtime_error("cannot make " + path_.string());
  }
  ~Gate() { fs::remove(path_); }
  std::string path() const { return path_.string(); }
  void open() const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader
    if (fd < 0) throw std::runtime_error("cannot open " + path_.string());
    if (::write(fd, "\n", 1) != 1) throw std::runtime_error("cannot write " + path_.string());
    ::close(fd);
  }

 private:
  fs::path path_;
};

void git(const fs::path& folder, const std::vector<std::string>& arguments) {
  std::vector<std::string> full{"-C", folder.string()};
  full.insert(full.end(), arguments.begin(), arguments.end());
  const auto result = tamsork::system::run_process("git", full);
  if (!result.started || result.exit_status != 0) {
    throw std::runtime_error("git " + arguments.front() + " failed: " + result.standard_error);
  }
}

struct Row {
  const char* what;
  milliseconds limit;
  bench::Timing call;
  bench::Timing plain;
};

}  // namespace

int main(int argc, char** argv) {
  return bench::run_main("time_limits", [&] {
    int runs = 5;
    bench::CommandLine("time_limits", "time_limits [--runs N]")
        .number("--runs", runs)
        .parse(argc, argv);
    const fs::path root = fs::temp_directory_path() / ("time-limits-" + std::to_string(getpid()));
    fs::create_directories(root);
    std::vector<Row> rows;

    {
      const milliseconds limit = tamsork::kShutdownLimit;
      std::promise<void> release;
      std::shared_future<void> released = release.get_future().share();
      const tamsork::ShutdownSteps steps{[released] { released.wait(); }, nullptr};
      const auto call =
          bench::measure(runs, [&] { tamsork::handle_main_window_destroyed({}, steps, limit); });
      release.set_value();
      tamsork::core::wait_for_background_threads(std::chrono::seconds(60));
      rows.push_back({"quit", limit, call, bench::measure(runs, [&] { plain_wait(limit); })});
    }
    {
      const milliseconds limit = tamsork::platform::kLaunchGrace;
      tamsork::platform::SystemOpener opener(limit);
      int n = 0;
      const auto call = bench::measure(runs, [&] {
        Gate gate(root / ("stay-" + std::to_string(n++)));
        const auto result = opener.launch({"sh", {"-c", "read x < \"$0\"", gate.path()}, {}});
        if (!result.running) throw std::runtime_error("the staying program ended");
        gate.open();
      });
      rows.push_back({"open", limit, call, bench::measure(runs, [&] { plain_wait(limit); })});
    }
    {
      const milliseconds limit(2000);
      const fs::path repo = root / "repo";
      fs::create_directories(repo);
      git(repo, {"init", "-q"});
      git(repo, {"-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q", "--allow-empty", "-m",
                 "one"});
      git(repo, {"remote", "add", "origin", "ssh://stalled.invalid/repo.git"});
      const fs::path stall = root / "stall.sh";
      std::ofstream(stall) << "#!/bin/sh\nexec sleep 600\n";
      fs::permissions(stall, fs::perms::owner_all);
      ::setenv("GIT_SSH_COMMAND", stall.c_str(), 1);
      const auto previous = tamsork::core::set_git_transfer_time_limit(limit);
      const auto call = bench::measure(runs, [&] {
        const auto output =
            tamsork::core::run_git_transfer(repo.string(), {"push", "origin", "HEAD"});
        if (output.exit_status != -1) throw std::runtime_error("the transfer was not stopped");
      });
      tamsork::core::set_git_transfer_time_limit(previous);
      rows.push_back({"transfer", limit, call, bench::measure(runs, [&] { plain_wait(limit); })});
    }

    std::printf("%-9s %9s %18s %18s %16s\n", "", "limit ms", "call past limit", "wait past limit",
                "call slowest");
    for (const Row& row : rows) {
      const double limit = static_cast<double>(row.limit.count());
      std::printf("%-9s %9.0f %15.1f ms %15.1f ms %13.1f ms\n", row.what, limit,
                  row.call.median_ms - limit, row.plain.median_ms - limit,
                  row.call.slowest_ms - limit);
    }
    bench::remove_unless_kept(root, false);
    return 0;
  });
}
