#include "tamsork_db/side_files.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tamsork_db {

void keep_side_files_at_close(Connection& connection) {
  int keep = 1;
  sqlite3_file_control(connection.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  // A kept log is read again at the next opening unless the close empties it; the limit also
  // trims the log whenever a writer starts it afresh.
  connection.execute("PRAGMA journal_size_limit = 0");
}

void share_side_files_as_the_file(const std::filesystem::path& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return;
  const mode_t bits = file.st_mode & 0777;
  for (const char* suffix : {"-wal", "-shm"}) {
    // By name, never through a descriptor: closing one would drop every lock this program's
    // connections hold on the file.
    const std::string side = path.native() + suffix;
    struct stat status {};
    if (::lstat(side.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_uid == ::geteuid() && (status.st_mode & 0777) != bits) {
      (void)::chmod(side.c_str(), bits);
    }
  }
}

}  // namespace tamsork_db
