// `ping` while four windows ask for the file tree of a large notebook, and the tree's own time,
// each beside a baseline measured in the same run:
//
//   tree_ping [--files N] [--runs N] [--workers N] [--keep]
//
//   tree       get_tamsork_file_tree of a notebook of N Markdown documents (50,000 by default,
//              in folders of 100, a few front-matter values each), called through the
//              dispatcher once the process has walked it, against `find -printf` listing the
//              same folder (type and path of every entry), its output collected; beside it
//              `find -printf` with each entry's size and time, which has find stat() every
//              entry as the tree does each document
//   ping       `ping` sent every 2 ms while four windows each ask for that tree at once, its
//              own time from call to reply, against `ping` alone; once through the dispatcher
//              with replies collected as values, once with replies delivered as the page
//              bridge delivers them: a small one written out as its script where it is given,
//              a large one on a pool of four threads standing in for GLib's task pool, then
//              taken by one thread standing in for the main thread, which takes a large script
//              only when no small one waits
//
// The runtime has as many workers as the machine has cores (as the application has, at least
// two) unless --workers is given, and the application's four blocking threads. The temporary
// folder is removed at the end unless --keep is given.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.hpp"
#include "bench_support.hpp"
#include "shell/bridge_script.hpp"
#include "tamsork_system/process.hpp"

namespace {

namespace fs = std::filesystem;
using tamsork::commands::CommandReply;
using tamsork::commands::Json;
using Clock = std::chrono::steady_clock;

struct Options {
  int files = 50'000;
  int runs = 5;
  int workers = 0;
  bool keep = false;
};

Options parse(int argc, char** argv) {
  Options options;
  bench::CommandLine("tree_ping", "tree_ping [--files N] [--runs N] [--workers N] [--keep]")
      .number("--files", options.files)
      .number("--runs", options.runs)
      .number("--workers", options.workers)
      .flag("--keep", options.keep)
      .parse(argc, argv);
  return options;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bench::Timing figures(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back()};
}

void row(const char* what, const bench::Timing& timing, double baseline_ms) {
  std::printf("%-52s %10.1f %10.1f %8.2fx\n", what, timing.median_ms, timing.slowest_ms,
              timing.median_ms / baseline_ms);
}

// Threads that run what is queued for them: the stand-in for GLib's task pool, where the page
// bridge writes replies out, and for the main thread, where it hands them to the window.
class Threads {
 public:
  explicit Threads(int count) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { loop(); });
  }
  ~Threads() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  // `urgent` work goes before any other that waits; the rest runs in order.
  void post(std::function<void()> job, bool urgent = true) {
    {
      std::lock_guard lock(mutex_);
      (urgent ? urgent_ : later_).push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return ending_ || !urgent_.empty() || !later_.empty(); });
        auto& queue = !urgent_.empty() ? urgent_ : later_;
        if (queue.empty()) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> urgent_;
  std::deque<std::function<void()>> later_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

// A reply as the page bridge delivers it: a small one written out as its script where it is
// given, a large one on the writers' pool; then handed to the main thread, a large script only
// once no small one waits there; the call
// counts as answered when the main thread has taken the script (WebKit measures and copies the
// text first). The script's length is kept.
class BridgeReply final : public tamsork::commands::ReplyTarget {
 public:
  BridgeReply(Threads& writers, Threads& main) : writers_(writers), main_(main) {}
  void send(CommandReply reply) override {
    if (tamsork::shell::written_within(reply.value, tamsork::shell::kParsedReplySize)) {
      auto script = std::make_shared<std::string>(tamsork::shell::reply_script(
          1, reply.ok, reply.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
      main_.post([this, script] {
        bytes_ = std::string(script->c_str()).size();
        promise_.set_value();
      });
      return;
    }
    auto value = std::make_shared<CommandReply>(std::move(reply));
    writers_.post([this, value] {
      auto script = std::make_shared<std::string>(tamsork::shell::reply_script(
          1, value->ok,
          value->value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
      value->value = nullptr;
      main_.post(
          [this, script] {
            bytes_ = std::string(script->c_str()).size();
            promise_.set_value();
          },
          script->size() <= tamsork::shell::kParsedReplySize);
    });
  }
  std::size_t wait() {
    future_.get();
    return bytes_;
  }

 private:
  Threads& writers_;
  Threads& main_;
  std::size_t bytes_ = 0;
  std::promise<void> promise_;
  std::future<void> future_ = promise_.get_future();
};

struct Behind {
  std::vector<double> pings;    // every ping's time
  std::vector<double> trees;    // the four trees' time, per run
  std::size_t reply_bytes = 0;  // one tree's reply as the page receives it
};

// Four windows ask for the tree at once; `ping` goes every 2 ms until all four answered.
// `send_tree` starts one window's call and gives a wait for its end.
Behind ping_behind_trees(bench::App& app, int runs,
                         const std::function<std::function<std::size_t()>(int)>& send_tree,
                         const std::function<void()>& ping) {
  Behind behind;
  for (int run = 0; run <= runs; ++run) {
    const auto started = Clock::now();
    std::vector<std::future<std::size_t>> trees;
    std::atomic<int> left{4};
    for (int window = 0; window < 4; ++window) {
      trees.push_back(std::async(std::launch::async, [&, wait = send_tree(window)] {
        const std::size_t bytes = wait();
        --left;
        return bytes;
      }));
    }
    std::vector<double> pings;
    while (left.load() > 0) {
      const auto sent = Clock::now();
      ping();
      pings.push_back(ms_since(sent));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (auto& tree : trees) behind.reply_bytes = tree.get();
    if (run == 0) continue;  // warms the caches, as measure() does
    behind.trees.push_back(ms_since(started));
    behind.pings.insert(behind.pings.end(), pings.begin(), pings.end());
  }
  (void)app;
  return behind;
}

int run(const Options& options) {
  std::string pattern = (fs::temp_directory_path() / "tamsork-tree-ping-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path root = pattern;
  const fs::path project = root / "Tree";
  const std::string notebook = (project / ".tamsork").string();
  bench::make_notebook(notebook, options.files);
  const std::size_t workers = options.workers > 0
                                  ? static_cast<std::size_t>(options.workers)
                                  : std::max(2u, std::thread::hardware_concurrency());
  bench::App app(root, workers);
  const Json tree_args = {{"projectPath", project.string()}};
  std::printf("%d documents, %zu workers, 4 blocking threads, %d runs\n", options.files, workers,
              options.runs);
  std::printf("%-52s %10s %10s %9s\n", "", "median ms", "slowest ms", "ratio");

  // The tree against find, the process having walked the notebook once.
  const bench::Timing find = bench::measure(options.runs, [&] {
    const auto listed = tamsork::system::run_process("find", {notebook, "-printf", "%y %p\\n"});
    if (listed.standard_output.empty()) throw std::runtime_error("find listed nothing");
  });
  const bench::Timing find_stat = bench::measure(options.runs, [&] {
    const auto listed =
        tamsork::system::run_process("find", {notebook, "-printf", "%y %s %T@ %p\\n"});
    if (listed.standard_output.empty()) throw std::runtime_error("find listed nothing");
  });
  const Json first = app.call("get_tamsork_file_tree", tree_args);
  if (first.empty()) throw std::runtime_error("the tree is empty");
  const bench::Timing tree =
      bench::measure(options.runs, [&] { app.call("get_tamsork_file_tree", tree_args); });
  row("find -printf (baseline)", find, find.median_ms);
  row("find -printf with size and time", find_stat, find.median_ms);
  row("tree, one window", tree, find.median_ms);

  const bench::Timing alone = bench::measure(options.runs * 20, [&] { app.call("ping", {}); });
  row("ping alone (baseline)", alone, alone.median_ms);

  // Through the dispatcher, replies collected as values.
  const Behind values = ping_behind_trees(
      app, options.runs,
      [&](int window) -> std::function<std::size_t()> {
        auto reply =
            app.send("get_tamsork_file_tree", tree_args, "window-" + std::to_string(window));
        return [reply] {
          const CommandReply answer = reply->wait();
          if (!answer.ok) throw std::runtime_error("tree: " + answer.value.dump());
          return std::size_t{0};
        };
      },
      [&] { app.call("ping", {}); });
  row("four trees at once (ms for all four)", figures(values.trees), find.median_ms);
  row("ping behind them, through the dispatcher", figures(values.pings), alone.median_ms);

  // As the bridge delivers: reply scripts written on a pool of their own, then the main thread.
  Threads writers(4);
  Threads main(1);
  const Behind bridged = ping_behind_trees(
      app, options.runs,
      [&](int window) -> std::function<std::size_t()> {
        auto reply = std::make_shared<BridgeReply>(writers, main);
        app.dispatcher().dispatch(
            {"get_tamsork_file_tree", tree_args, "window-" + std::to_string(window), reply});
        return [reply] { return reply->wait(); };
      },
      [&] {
        auto reply = std::make_shared<BridgeReply>(writers, main);
        app.dispatcher().dispatch({"ping", Json::object(), "window-0", reply});
        reply->wait();
      });
  row("four trees at once, bridge replies (ms for all four)", figures(bridged.trees),
      find.median_ms);
  row("ping behind them, through the bridge's native half", figures(bridged.pings),
      alone.median_ms);
  std::printf("one tree's reply script: %zu bytes\n", bridged.reply_bytes);

  bench::remove_unless_kept(root, options.keep);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_main("tree_ping", [&] { return run(parse(argc, argv)); });
}
