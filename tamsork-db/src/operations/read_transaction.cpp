#include "tamsork_db/read_transaction.hpp"

#include <sqlite3.h>

namespace tamsork_db {

ReadTransaction::ReadTransaction(Connection& connection) : connection_(connection) {
  if (connection_.in_transaction()) return;
  // Deferred: no lock is taken until the first read, and never the write lock.
  connection_.execute("BEGIN DEFERRED");
  began_ = true;
}

ReadTransaction::~ReadTransaction() {
  if (!began_ || !connection_.in_transaction()) return;
  sqlite3* handle = connection_.handle();
  if (sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return;
  // A statement of the body still running (an error left it unreset) can keep COMMIT from
  // ending a read; ROLLBACK ends it whatever runs, and a read has nothing to lose.
  if (sqlite3_get_autocommit(handle) == 0) {
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

}  // namespace tamsork_db
