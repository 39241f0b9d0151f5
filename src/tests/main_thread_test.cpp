#include "base/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "target_log_capture.hpp"

namespace tamsork::shell {
namespace {

// A main loop of the test's own: this thread builds the queue, so it is the main thread.
class MainThreadTest : public ::testing::Test {
 protected:
  MainThreadTest() : context_(g_main_context_new()), queue_(context_) {}
  ~MainThreadTest() override { g_main_context_unref(context_); }

  // Runs what is ready on the loop, as one turn of the main loop would.
  void run_ready() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

  // Blocks until the loop has work ready, without running it.
  void wait_until_work_is_queued() {
    g_main_context_acquire(context_);
    for (;;) {
      gint priority = 0;
      if (g_main_context_prepare(context_, &priority)) break;
      GPollFD fds[8];
      gint timeout = -1;
      const gint count = g_main_context_query(context_, priority, &timeout, fds, 8);
      g_poll(fds, count, timeout);
      if (g_main_context_check(context_, priority, fds, count)) break;
    }
    g_main_context_release(context_);
  }

  GMainContext* context_;
  MainThreadQueue queue_;
};

TEST_F(MainThreadTest, JobsRunInOrderOnTheLoopAndAFailingOneIsLogged) {
  testing::TargetLogCapture log({"tamsork_app"});
  std::vector<std::string> ran;
  std::thread other([&] {
    queue_.post([&] { ran.push_back("a"); });
    queue_.post([] { throw std::runtime_error("boom"); });
    queue_.post([&] { ran.push_back("b"); });
  });
  other.join();
  EXPECT_TRUE(ran.empty());  // nothing runs before the loop turns
  run_ready();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(log.count("error A job on the main thread failed: boom"), 1u);
}

TEST_F(MainThreadTest, ACallWaitsForTheLoopAndOnTheMainThreadRunsAtOnce) {
  EXPECT_EQ(queue_.call([] { return 7; }), 7);  // this is the main thread
  auto result = std::async(
      std::launch::async, [&] { return queue_.call([] { return std::string("from the loop"); }); });
  wait_until_work_is_queued();
  run_ready();
  EXPECT_EQ(result.get(), "from the loop");
}

// Quitting while a command waits on the main thread: the loop stops, the waiting call fails,
// the command replies and the runtime can be joined.
TEST_F(MainThreadTest, AStoppedLoopFailsWaitingAndLaterCalls) {
  std::vector<commands::CommandRow> rows;
  rows.push_back({"needs_main",
                  commands::Route::task,
                  {},
                  {},
                  {},
                  [this](commands::CommandContext&) -> commands::Json {
                    return queue_.call([] { return 1; });
                  }});
  Runtime runtime(2, 1);
  commands::Dispatcher dispatcher(std::move(rows), std::make_shared<commands::SharedStates>(),
                                  runtime, commands::Services{});
  struct Reply final : commands::ReplyTarget {
    std::promise<commands::CommandReply> promise;
    void send(commands::CommandReply reply) override { promise.set_value(std::move(reply)); }
  };
  auto reply = std::make_shared<Reply>();
  auto answer = reply->promise.get_future();
  dispatcher.dispatch({"needs_main", commands::Json::object(), "main", reply});

  wait_until_work_is_queued();  // the body now waits for the main thread
  queue_.stop();
  const commands::CommandReply result = answer.get();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "Internal error in command `needs_main`: the main loop has stopped");
  runtime.shutdown();

  EXPECT_THROW(queue_.post([] {}), MainLoopStopped);
  EXPECT_THROW(queue_.call([] { return 1; }), MainLoopStopped);
  run_ready();  // the dropped job never runs
}

// Waiting for the main thread while holding the database connection could deadlock.
TEST_F(MainThreadTest, NoWaitForTheMainThreadUnderTheWaitBan) {
  auto refused = std::async(std::launch::async, [&] {
    const platform::MainThreadWaitBan ban;
    try {
      queue_.call([] { return 1; });
    } catch (const std::logic_error&) {
      return true;
    }
    return false;
  });
  EXPECT_TRUE(refused.get());
  // On the main thread itself nothing waits, so the call runs.
  const platform::MainThreadWaitBan ban;
  EXPECT_EQ(queue_.call([] { return 2; }), 2);
}

}  // namespace
}  // namespace tamsork::shell
