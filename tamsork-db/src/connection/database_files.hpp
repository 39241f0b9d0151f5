#pragma once

// What the connection layer learns of a database file before SQLite opens it, without ever
// waiting: SQLite opens a named pipe or a device with a plain blocking open(), and a program
// that met one would hang until killed.

#include <filesystem>
#include <optional>
#include <string>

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
  // True when the file's header says it is in write-ahead-log mode.
  bool in_wal_mode() const;

 private:
  int fd_ = -1;
};

// True when a side file of `path` holds changes that the file itself lacks: a write-ahead log
// with frames (longer than its header), or a rollback journal whose header is not zeroed. The
// tool empties its log to no bytes at its end, so its kept log holds none.
bool side_files_hold_changes(const std::filesystem::path& path);

// For a reader that may not write `path`: the name SQLite opens it by when a side file that
// another user left beside it cannot be read, or nothing when every side file can be. Such a
// file is read as immutable when its side files hold no changes: the file is then all there is.
// Throws Error(connection) "<side file> cannot be read (<cause>) and holds changes that <path>
// lacks" when they hold some.
std::optional<std::string> name_past_unreadable_side_files(const std::filesystem::path& path);

// A URI that opens `path` as a file nobody changes: SQLite then reads it without locks and
// without the write-ahead log's side files.
std::string immutable_uri(const std::filesystem::path& path);

}  // namespace tamsork_db::detail
