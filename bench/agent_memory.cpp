// The application's memory around agents that flood it, measured in process through the
// dispatcher as the page drives agents, with the stand-in agent of the tests:
//
//   agent_memory [--lines N] [--line-mib N] [--settle-seconds N]
//
//   flood      one prompt answered with N short update lines (2,000,000 by default) and then
//              the end of the turn
//   long line  one prompt answered with a line of N MiB (300 by default) without a line feed;
//              the agent is disconnected at the line bound
//
// For each: the resident memory before the agent starts, its peak while the agent runs
// (sampled every 20 ms), and after the agent has ended and --settle-seconds (10) have passed.
// The target: after is within 50 MB of before.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.hpp"
#include "agent/agent_session_manager.hpp"
#include "bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using tamsork::commands::CommandReply;
using tamsork::commands::Json;

struct Options {
  int lines = 2'000'000;
  int line_mib = 300;
  int settle_seconds = 10;
};

Options parse(int argc, char** argv) {
  Options options;
  bench::CommandLine("agent_memory", "agent_memory [--lines N] [--line-mib N] [--settle-seconds N]")
      .number("--lines", options.lines)
      .number("--line-mib", options.line_mib)
      .number("--settle-seconds", options.settle_seconds)
      .parse(argc, argv);
  return options;
}

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0, pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return static_cast<double>(pages_resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

// The page: takes every event and keeps none, counting them.
class CountingSink final : public tamsork::shell::EventSink {
 public:
  void emit(const std::string&, const std::string&) override { events_.fetch_add(1); }
  long events() const { return events_.load(); }

 private:
  std::atomic<long> events_{0};
};

// Samples the resident memory until stopped and keeps the highest.
class PeakSampler {
 public:
  PeakSampler()
      : thread_([this] {
          while (!stop_.load()) {
            peak_ = std::max(peak_.load(), resident_mb());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  double stop() {
    stop_.store(true);
    thread_.join();
    return std::max(peak_.load(), resident_mb());
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};

class Run {
 public:
  explicit Run(fs::path root)
      : root_(std::move(root)),
        app_(root_, std::max(2u, std::thread::hardware_concurrency()), {.events = sink_}) {}
  ~Run() { app_.states().state->shutdown_all_agents(); }

  // Starts agent `id` with `rule` as its answer to a prompt, prompts it and returns the
  // prompt's reply (the end of the turn, or the disconnection).
  CommandReply prompt(const std::string& id, const std::string& rule) {
    const fs::path script = root_ / (id + ".script");
    std::ofstream(script) << "initialize reply {}\n"
                          << R"(session/new reply {"sessionId":"s-)" << id << "\"}\n"
                          << rule << "\n"
                          << R"(session/prompt reply {"stopReason":"end_turn"})" << "\n";
    app_.call("agent_initialize",
            {{"config",
              {{"id", id},
               {"displayName", "Flood"},
               {"command", TAMSORK_FAKE_AGENT_BIN},
               {"args", {script.string(), (root_ / (id + ".received")).string()}},
               {"workingDirectory", ""}}}});
    app_.call("agent_new_session", {{"agentId", id}, {"workingDirectory", root_.string()}});
    return app_.send("agent_send_prompt", {{"sessionId", "s-" + id}, {"content", Json::array()}})
        ->wait();
  }

  void disconnect(const std::string& id) {
    app_.send("agent_disconnect", {{"sessionId", "s-" + id}})->wait();
  }

  void measure(const char* what, const std::string& id, const std::string& rule,
               int settle_seconds) {
    const double before = resident_mb();
    const long events_before = sink_->events();
    PeakSampler sampler;
    const auto started = std::chrono::steady_clock::now();
    const CommandReply reply = prompt(id, rule);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    disconnect(id);
    const double peak = sampler.stop();
    std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));
    const double after = resident_mb();
    std::printf("%-10s %9.1f %9.1f %9.1f %+9.1f %8ld %7.1f  %s\n", what, before, peak, after,
                after - before, sink_->events() - events_before, seconds,
                reply.ok ? "ended its turn" : reply.value.dump().c_str());
  }

 private:
  fs::path root_;
  std::shared_ptr<CountingSink> sink_ = std::make_shared<CountingSink>();
  bench::App app_;
};

int run(const Options& options) {
  std::string pattern = (fs::temp_directory_path() / "tamsork-agent-memory-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path root = pattern;
  const std::string chunk =
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-flood","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"ab"}}}})";
  {
    Run run(root);
    // One small agent first, so what every agent start makes once is not counted.
    run.prompt("warm", "session/prompt flood 1000 " + chunk);
    run.disconnect("warm");
    std::printf("%-10s %9s %9s %9s %9s %8s %7s\n", "agent", "before MB", "peak MB", "after MB",
                "change", "events", "seconds");
    run.measure("flood", "flood", "session/prompt flood " + std::to_string(options.lines) + " " +
                                      chunk,
                options.settle_seconds);
    run.measure("long line", "long",
                "session/prompt unending " + std::to_string(options.line_mib * 1024L * 1024L),
                options.settle_seconds);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Agents start through the login shell; a plain one keeps the figures free of profiles.
  ::setenv("SHELL", "/bin/sh", 1);
  return bench::run_main("agent_memory", [&] { return run(parse(argc, argv)); });
}
