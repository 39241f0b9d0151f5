#pragma once

// What the connection layer learns of a database file before SQLite opens it, without ever
// waiting: SQLite opens a named pipe or a device with a plain blocking open(), and a program
// that met one would hang until killed.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace tamsork_db::detail {

// The side files SQLite keeps beside a database file.
inline constexpr const char* kSideFileSuffixes[] = {"-wal", "-shm", "-journal"};

// Throws Error(connection) "<path> is a named pipe, not a database file" (a folder, a socket,
// a device; "database side file" for a side file) when the file at `path`, or one of its side
// files, exists and is not a regular file. Asks the file system only for status; a missing
// file is left to SQLite.
void refuse_unusual_files(const std::filesystem::path& path);

// A descriptor of the file at `path`, opened to read without waiting and checked to be a
// regular file; closed with the object. fd() is -1 when the file cannot be opened (errno
// says why). Throws Error(connection) like refuse_unusual_files when it is no regular file.
class ReadableFile {
 public:
  explicit ReadableFile(const std::filesystem::path& path);
  ~ReadableFile();
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;

  int fd() const noexcept { return fd_; }
  // Hands the descriptor to the caller, who closes it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // True when the file's header says it is in write-ahead-log mode.
  bool in_wal_mode() const;

 private:
  int fd_ = -1;
};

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
// the log holds no frames or can be read (a private copy of it can then be read without its
// index): "<log> cannot be read (<cause>) and may hold changes that <path> lacks: …" with what
// to do. Without reading the log nobody can tell whether its frames are in the file already.
std::optional<std::string> unreadable_log_changes(const std::filesystem::path& path);

// A URI that opens `path` read-only, reading its log's index without ever writing it: SQLite
// still takes its locks, so no writer's checkpoint lands in the middle of a read.
std::string read_only_index_uri(const std::filesystem::path& path);

}  // namespace tamsork_db::detail
