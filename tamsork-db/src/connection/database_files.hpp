#pragma once

// What the connection layer learns of a database file before SQLite opens it, without ever
// waiting: SQLite opens a named pipe or a device with a plain blocking open(), and a program
// that met one would hang until killed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

struct sqlite3_file;

namespace tamsork_db::detail {

// The side files SQLite keeps beside a database file.
inline constexpr const char* kSideFileSuffixes[] = {"-wal", "-shm", "-journal"};

// Throws Error(connection) "<path> is a named pipe, not a database file" (a folder, a socket,
// a device; "database side file" for a side file) when the file at `path`, or one of its side
// files, exists and is not a regular file. Asks the file system only for status; a missing
// file is left to SQLite.
void refuse_unusual_files(const std::filesystem::path& path);

// POSIX record locks belong to the process and the file: closing any descriptor of a file
// drops every lock the process holds on it, SQLite's own included. So no code here opens and
// closes a descriptor of a database file that a connection of this process may hold; it reads
// the file through SQLite's own file layer, or through a descriptor kept for the process's life.
// SQLite takes no POSIX lock on a rollback journal or a write-ahead log (its log's locks live
// on the index, "-shm"), so those two are read with descriptors of their own.

// Makes the library's settings once, before the first use of SQLite in this process (a
// setting SQLite refuses once it is going); every entry into SQLite here calls it first.
void configure_library();

// The file at `path` opened read-only through SQLite's own file layer, which shares what it
// knows of a file, its locks among them, with every connection of this process: its close
// keeps the descriptor until those connections let go of their locks. The file must have been
// found to be a regular file (refuse_unusual_files): SQLite's open waits on a named pipe.
class SqliteFile {
 public:
  explicit SqliteFile(const std::filesystem::path& path);
  ~SqliteFile();
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  // False when the file could not be opened; error() then holds the system's error number.
  bool is_open() const noexcept { return file_ != nullptr; }
  int error() const noexcept { return error_; }
  // Reads `bytes` bytes from `offset`: false when the file is shorter or cannot be read.
  bool read(void* buffer, int bytes, std::int64_t offset);
  // True when the file's header says it is in write-ahead-log mode.
  bool in_wal_mode();
  // Takes SQLite's shared lock on the file, as a reader of it holds it, until this object
  // goes; false when a writer holds the file exclusively or is about to.
  bool hold_shared_lock();

 private:
  std::string name_;  // SQLite keeps the name it was given for as long as the file is open
  struct sqlite3_file* file_ = nullptr;
  int error_ = 0;
  bool locked_ = false;
};

// True when the header read through `fd` says the file is in write-ahead-log mode.
bool descriptor_in_wal_mode(int fd);

// A read-only descriptor of the file at `path`, opened without waiting and checked to be a
// regular file, that stays open for the rest of the process: one per file, whatever name it is
// reached by. For what only a descriptor can do (asking whether another process holds locks on
// the file, reading its bytes at once), with nothing to close that could drop a connection's
// locks. -1 when the file cannot be opened (errno says why). Throws Error(connection) like
// refuse_unusual_files when the file is no regular file.
int kept_descriptor(const std::filesystem::path& path);

// True when the write-ahead log beside `path` holds frames: it is longer than its header. Its
// size is all this asks, so a log that cannot be read is told too.
bool log_holds_frames(const std::filesystem::path& path);

// True when a side file of `path` holds changes that the file itself lacks: a write-ahead log
// with frames, or a rollback journal whose header is not zeroed. The tool empties its log to
// no bytes at its end, so its kept log holds none.
bool side_files_hold_changes(const std::filesystem::path& path);

// True when the log and its index ("-wal" and "-shm") both exist and this reader may read
// them: SQLite can then read the file under its locks without writing anything beside it.
bool side_files_readable(const std::filesystem::path& path);

// Why this reader cannot have the changes that the log beside `path` may hold, or nothing when
// the log holds no frames, is gone or can be read (a private copy of it can then be read without
// its index): "<log> cannot be read (<cause>) and may hold changes that <path> lacks: …" with
// what to do. Without reading the log nobody can tell whether its frames are in the file
// already.
std::optional<std::string> unreadable_log_changes(const std::filesystem::path& path);

// A URI that opens `path` read-only, reading its log's index without ever writing it: SQLite
// still takes its locks, so no writer's checkpoint lands in the middle of a read.
std::string read_only_index_uri(const std::filesystem::path& path);

}  // namespace tamsork_db::detail
