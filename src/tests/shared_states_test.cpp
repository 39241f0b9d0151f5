#include "commands/shared_states.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tamsork_db/lib.hpp"
#include "test_support.hpp"

namespace tamsork::commands {
namespace {

using namespace std::chrono_literals;

// The application has one connection: a transaction begun by one command must keep every
// other command's statements out until it ends, or they would read its uncommitted rows.
TEST(DbStateTest, ATransactionHoldsTheConnectionForItsWholeLength) {
  tamsork_db::testing::TempDir dir;
  DbState db(tamsork_db::init_database_at(dir / "tamsork.db"));

  std::thread writer([&] {
    db.with([](tamsork_db::Connection& c) {
      tamsork_db::Transaction transaction(c);
      c.execute(
          "INSERT INTO projects (id, name, path, created_at, updated_at) "
          "VALUES ('p', 'P', '/p', 0, 0)");
      std::this_thread::sleep_for(300ms);
      // Dropped without commit: rolled back.
    });
  });
  std::this_thread::sleep_for(50ms);
  const std::string seen = db.with([](tamsork_db::Connection& c) {
    return tamsork_db::testing::scalar(c, "SELECT COUNT(*) FROM projects");
  });
  writer.join();
  EXPECT_EQ(seen, "0");
}

}  // namespace
}  // namespace tamsork::commands
