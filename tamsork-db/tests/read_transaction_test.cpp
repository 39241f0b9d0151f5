// A read transaction: one committed state for every statement inside it, never the write lock,
// and nothing changed for a transaction that a caller has already begun.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/read_transaction.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

using testing::scalar;

class ReadTransactionTest : public ::testing::Test, protected testing::WorkspaceDb {
 protected:
  Connection other() { return Connection::open(dir() / "tamsork.db", OpenMode::read_write); }
  std::string notebooks(Connection& c) { return scalar(c, "SELECT COUNT(*) FROM projects"); }
  static void add_notebook_through(Connection& c, const std::string& id) {
    c.prepare(
         "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at) "
         "VALUES (?, ?, '/nowhere', '.tamsork', 1, 1)")
        .bind_all(id, id)
        .run();
  }
};

// The first read fixes the state; a commit after it is not seen until the read ends.
TEST_F(ReadTransactionTest, EveryReadInsideSeesTheStateOfTheFirst) {
  Connection writer = other();
  {
    const ReadTransaction moment(db());
    EXPECT_TRUE(moment.began());
    EXPECT_EQ(notebooks(db()), "0");
    add_notebook_through(writer, "nb-later");
    EXPECT_EQ(notebooks(db()), "0");
  }
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(notebooks(db()), "1");
}

// Another program holds the write lock: a reader's transaction neither waits for it nor needs
// it, on a connection that may write and on a read-only one alike.
TEST_F(ReadTransactionTest, ReadsWhileAnotherProgramHoldsTheWriteLock) {
  Connection writer = other();
  writer.execute("BEGIN IMMEDIATE");
  add_notebook_through(writer, "nb-uncommitted");
  Connection read_only = Connection::open(dir() / "tamsork.db", OpenMode::read_only);
  for (Connection* reader : {&db(), &read_only}) {
    set_wait_deadline(*reader, std::chrono::steady_clock::now());
    const ReadTransaction moment(*reader);
    EXPECT_EQ(notebooks(*reader), "0");
  }
  writer.execute("ROLLBACK");
}

// Inside a caller's write transaction it begins and ends nothing: the caller's savepoints and
// its commit stay its own.
TEST_F(ReadTransactionTest, InsideACallersTransactionChangesNothingOfIt) {
  Transaction outer(db());
  {
    const ReadTransaction moment(db());
    EXPECT_FALSE(moment.began());
    Transaction nested(db());
    EXPECT_TRUE(nested.nested());
    add_notebook_through(db(), "nb-nested");
    nested.commit();
  }
  EXPECT_TRUE(db().in_transaction());
  outer.commit();
  Connection reader = other();
  EXPECT_EQ(notebooks(reader), "1");
}

}  // namespace
}  // namespace tamsork_db
