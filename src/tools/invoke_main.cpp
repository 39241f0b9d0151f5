// tamsork-invoke <command> [json arguments]
//
// A test tool: calls one command through the application's dispatcher, without any window,
// against the database in the data folder of HOME. Prints the success value as JSON on
// standard output (exit 0), or the error text on standard error (exit 1); usage errors exit 2.
// It registers the shared states that set-up registers and gives the commands headless windows
// and the system probe; it has no opener, so no call of it starts an outside program.

#include <cstdio>
#include <future>
#include <iostream>
#include <memory>

#include "base/headless_window_host.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/states_setup.hpp"
#include "tamsork_db/json_depth.hpp"
#include "tamsork_db/lib.hpp"

namespace {

class PromiseReply final : public tamsork::commands::ReplyTarget {
 public:
  void send(tamsork::commands::CommandReply reply) override {
    promise_.set_value(std::move(reply));
  }
  std::future<tamsork::commands::CommandReply> future() { return promise_.get_future(); }

 private:
  std::promise<tamsork::commands::CommandReply> promise_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace tamsork::commands;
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

  auto reply = std::make_shared<PromiseReply>();
  auto future = reply->future();
  dispatcher.dispatch({argv[1], args, "main", reply});
  CommandReply result = future.get();
  if (result.ok) {
    std::cout << result.value.dump() << "\n";
    return 0;
  }
  std::cerr << (result.value.is_string() ? result.value.get<std::string>() : result.value.dump())
            << "\n";
  return 1;
}
