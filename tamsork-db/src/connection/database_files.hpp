#pragma once

// What the connection layer learns of a database file before SQLite opens it, without ever
// waiting: SQLite opens a named pipe or a device with a plain blocking open(), and a program
// that met one would hang until killed.

#include <filesystem>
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

// A URI that opens `path` as a file nobody changes: SQLite then reads it without locks and
// without the write-ahead log's side files.
std::string immutable_uri(const std::filesystem::path& path);

}  // namespace tamsork_db::detail
