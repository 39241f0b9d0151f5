// Times the native half of a page's call for a context of 5,000 tasks, in process: the
// command through the dispatcher, the reply's JSON text and the script that carries it to the
// page. Together with bench/ui it tells where the time to show a large context goes.

#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "base/headless_window_host.hpp"
#include "base/shared_states.hpp"
#include "bench_support.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/states_setup.hpp"
#include "shell/bridge_script.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_system/system_probe.hpp"
#include "tamsork_system/testing/scoped_env.hpp"
#include "ui_workspace.hpp"

namespace {

using namespace tamsork::commands;

// Turns the dispatcher's reply callback into a future that the benchmark thread can wait on. Each
// object serves one call: a promise takes its value once and hands out its future once, and a
// second use of either throws std::future_error.
class PromiseReply final : public ReplyTarget {
 public:
  void send(CommandReply reply) override { promise_.set_value(std::move(reply)); }
  std::future<CommandReply> future() { return promise_.get_future(); }

 private:
  std::promise<CommandReply> promise_;
};

}  // namespace

int main(int argc, char** argv) {
  return bench::run_main("page_replies", [&] {
    int runs = 20;
    bench::CommandLine("page_replies", "page_replies [--runs N]")
        .number("--runs", runs)
        .parse(argc, argv);
    const auto home = std::filesystem::temp_directory_path() /
                      ("tamsork-page-replies-" + std::to_string(::getpid()));
    // The folder name holds only the process id, which the system reuses, so an earlier run may
    // have left a folder of the same name; the workspace has to start from an empty one.
    std::filesystem::remove_all(home);
    tamsork::system::testing::ScopedEnv home_env("HOME", home.string());
    const std::string context_id = bench::make_workspace(home).large;

    auto states = std::make_shared<SharedStates>();
    states->db = std::make_shared<DbState>(tamsork_db::init_database());
    register_states_besides_db(*states);
    tamsork::Runtime runtime(2, 2);
    auto windows = std::make_shared<tamsork::shell::HeadlessWindowHost>();
    Services services{std::make_shared<tamsork::system::LinuxSystemProbe>(), windows, windows};
    Dispatcher dispatcher(command_table(), states, runtime, services);

    const Json args = {{"contextId", context_id}};
    // Makes one blocking round trip. The future is taken before the dispatch, and get() then holds
    // this thread until send() has run, so the time measured includes any handing over between
    // threads.
    auto call = [&] {
      auto reply = std::make_shared<PromiseReply>();
      auto future = reply->future();
      dispatcher.dispatch({"db_list_context_tasks", args, "main", reply});
      CommandReply result = future.get();
      // A failed or incomplete answer ends the benchmark, as its time would not stand for the full
      // task list.
      if (!result.ok || result.value.size() != static_cast<std::size_t>(bench::kTasks)) {
        throw std::runtime_error("db_list_context_tasks answered " + result.value.dump());
      }
      return result;
    };
    // One reply, fetched outside the timings, feeds both later steps, so neither of them includes
    // the command.
    const CommandReply sample = call();
    const std::string text = sample.value.dump();

    const auto command = bench::measure(runs, [&] { call(); });
    const auto dump = bench::measure(runs, [&] {
      // -1 gives compact text, and replace puts U+FFFD in place of invalid UTF-8 where the default
      // handler would throw. The volatile size keeps the result in use, so the work is not
      // optimised away.
      volatile auto size = sample.value.dump(-1, ' ', false, Json::error_handler_t::replace).size();
      (void)size;
    });
    // Starts from the finished text, so the cost of dump() is not counted again here.
    const auto script = bench::measure(runs, [&] {
      volatile auto size = tamsork::shell::reply_script(1, true, text).size();
      (void)size;
    });
    std::printf(
        "| step (%d tasks, %zu bytes of JSON) | median (ms) | slowest (ms) |\n|---|---|---|\n",
        bench::kTasks, text.size());
    std::printf("| db_list_context_tasks through the dispatcher | %.1f | %.1f |\n",
                command.median_ms, command.slowest_ms);
    std::printf("| the reply's JSON text | %.1f | %.1f |\n", dump.median_ms, dump.slowest_ms);
    std::printf("| the script that carries it | %.1f | %.1f |\n", script.median_ms,
                script.slowest_ms);
    std::filesystem::remove_all(home);
    return 0;
  });
}
