#pragma once

// What the command tests share: a reply target that hands back the one reply of a call, and
// a dispatcher over the whole command table with a freshly made workspace database, so a
// command is tested exactly as the page calls it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/runtime.hpp"
#include "base/shared_states.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/states_setup.hpp"
#include "tamsork_db/lib.hpp"
#include "test_support.hpp"

namespace tamsork::commands::testing {

// Collects the one reply of a call.
class FutureReply final : public ReplyTarget {
 public:
  void send(CommandReply reply) override {
    thread_ = std::this_thread::get_id();
    promise_.set_value(std::move(reply));
  }
  CommandReply wait() { return future_.get(); }
  bool ready(std::chrono::milliseconds limit) {
    return future_.wait_for(limit) == std::future_status::ready;
  }
  std::thread::id thread() const { return thread_; }

 private:
  std::promise<CommandReply> promise_;
  std::future<CommandReply> future_ = promise_.get_future();
  std::thread::id thread_;
};

// The keys of a JSON object, in order.
inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The text under `key` of every object of an array, in order.
inline std::vector<std::string> field_of(const Json& array, const std::string& key) {
  std::vector<std::string> values;
  for (const auto& item : array) values.push_back(item.at(key).get<std::string>());
  return values;
}

// Sends one call to `dispatcher` and waits for its reply.
inline CommandReply call_command(Dispatcher& dispatcher, const std::string& name, Json args) {
  auto reply = std::make_shared<FutureReply>();
  dispatcher.dispatch({name, std::move(args), "main", reply});
  return reply->wait();
}

// The full command table over a new workspace database in a temporary folder, with every
// shared state set-up registers.
class DbCommandHarness {
 public:
  explicit DbCommandHarness(Services services = {})
      : states_(make_states(dir_)),
        runtime_(2, 2),
        dispatcher_(command_table(), states_, runtime_, std::move(services)) {}

  CommandReply call(const std::string& name, Json args = Json::object()) {
    return call_command(dispatcher_, name, std::move(args));
  }

  // The reply value of a call that must succeed; a failure fails the test with its text.
  Json ok(const std::string& name, Json args = Json::object()) {
    CommandReply reply = call(name, std::move(args));
    EXPECT_TRUE(reply.ok) << name << ": " << reply.value.dump();
    return reply.value;
  }

  // The error text of a call that must fail.
  std::string error(const std::string& name, Json args = Json::object()) {
    CommandReply reply = call(name, std::move(args));
    EXPECT_FALSE(reply.ok) << name << " succeeded with " << reply.value.dump();
    return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
  }

  // Runs `f(connection)` on the shared connection, between calls.
  template <typename F>
  decltype(auto) with_db(F&& f) {
    return states_->db->with(std::forward<F>(f));
  }

  // Registers a notebook whose project folder is `folder` and whose notebook folder is
  // `root`; the default ".tamsork" folder is made when missing, another root is left to the
  // test. Returns the id.
  std::string add_notebook(const std::string& id, const std::filesystem::path& folder,
                           const std::string& root = ".tamsork") {
    if (root == ".tamsork") std::filesystem::create_directories(folder / root);
    with_db([&](tamsork_db::Connection& c) {
      c.prepare(
           "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at) "
           "VALUES (?, ?, ?, ?, 1, 1)")
          .bind_all(id, id, folder.string(), root)
          .run();
    });
    return id;
  }

  const std::filesystem::path& dir() const { return dir_.path(); }
  SharedStates& states() { return *states_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  Runtime& runtime() { return runtime_; }

 private:
  static std::shared_ptr<SharedStates> make_states(const tamsork_db::testing::TempDir& dir) {
    auto states = std::make_shared<SharedStates>();
    register_states_besides_db(*states);
    states->db = std::make_shared<DbState>(tamsork_db::testing::migrated_database_at(dir / "tamsork.db"));
    return states;
  }

  tamsork_db::testing::TempDir dir_;
  std::shared_ptr<SharedStates> states_;
  Runtime runtime_;
  Dispatcher dispatcher_;
};

// A fixture over a harness, with SQL for setting rows up and checking them between calls.
class DbCommandTest : public ::testing::Test {
 protected:
  void exec(const std::string& text) {
    h_.with_db([&](tamsork_db::Connection& c) { c.execute(text); });
  }
  std::string sql(const std::string& text) {
    return h_.with_db(
        [&](tamsork_db::Connection& c) { return tamsork_db::testing::scalar(c, text); });
  }
  std::vector<std::string> rows(const std::string& text) {
    return h_.with_db(
        [&](tamsork_db::Connection& c) { return tamsork_db::testing::query(c, text); });
  }

  DbCommandHarness h_;
};

}  // namespace tamsork::commands::testing
