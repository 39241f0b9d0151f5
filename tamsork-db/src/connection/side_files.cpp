#include "tamsork_db/side_files.hpp"

#include <sqlite3.h>

namespace tamsork_db {

void keep_side_files_at_close(Connection& connection) {
  int keep = 1;
  sqlite3_file_control(connection.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  // A kept log is read again at the next opening unless the close empties it; the limit also
  // trims the log whenever a writer starts it afresh.
  connection.execute("PRAGMA journal_size_limit = 0");
}

}  // namespace tamsork_db
