#include "base/shared_states.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "tamsork_db/lib.hpp"
#include "test_support.hpp"

namespace tamsork::commands {
namespace {

// The application has one connection: a transaction begun by one command must keep every
// other command's statements out until it ends, or they would read its uncommitted rows.
TEST(DbStateTest, ATransactionHoldsTheConnectionForItsWholeLength) {
  tamsork_db::testing::TempDir dir;
  DbState db(tamsork_db::init_database_at(dir / "tamsork.db"));

  std::latch inserted(1);
  std::thread writer([&] {
    db.with([&](tamsork_db::Connection& c) {
      tamsork_db::Transaction transaction(c);
      c.execute(
          "INSERT INTO projects (id, name, path, created_at, updated_at) "
          "VALUES ('p', 'P', '/p', 0, 0)");
      inserted.count_down();
      // Holds on until the reader is waiting for the connection; dropped without commit.
      db.wait_for_waiter();
    });
  });
  inserted.wait();
  const std::string seen = db.with([](tamsork_db::Connection& c) {
    return tamsork_db::testing::scalar(c, "SELECT COUNT(*) FROM projects");
  });
  writer.join();
  EXPECT_EQ(seen, "0");
}

// Taking the connection again from inside would deadlock on the lock; it is refused instead.
TEST(DbStateTest, TheLockIsNotReEntrant) {
  tamsork_db::testing::TempDir dir;
  DbState db(tamsork_db::init_database_at(dir / "tamsork.db"));
  EXPECT_THROW(db.with([&](tamsork_db::Connection&) { db.with([](tamsork_db::Connection&) {}); }),
               std::logic_error);
  // The connection is free again afterwards, also for another thread.
  EXPECT_EQ(std::async(std::launch::async,
                       [&] {
                         return db.with([](tamsork_db::Connection& c) {
                           return tamsork_db::testing::scalar(c, "SELECT 1");
                         });
                       })
                .get(),
            "1");
  EXPECT_FALSE(platform::MainThreadWaitBan::active());
}

}  // namespace
}  // namespace tamsork::commands
