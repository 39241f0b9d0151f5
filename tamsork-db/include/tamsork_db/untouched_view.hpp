#pragma once

// A look at a database file that changes nothing of it: not a byte, not its modification time,
// not its side files. An ordinary opening would fold what a writer that died left in its log
// into the file and remove the log; a look must tell what the file holds, that log included,
// and leave it all as it was.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "tamsork_db/connection.hpp"

namespace tamsork_db {

namespace detail {
class SqliteFile;
}  // namespace detail

// The failure to make a look's private copy (no room or no permission in the temporary
// folder, a side file that cannot be read, a log that may hold changes and cannot be read): the
// file itself may be sound.
class LookCopyError : public Error {
 public:
  explicit LookCopyError(const std::string& message) : Error(ErrorKind::connection, message) {}
};

class UntouchedView {
 public:
  // Opens `path` for reading, and never reads pages of two moments together:
  // - when `open_in_this_process` says this program has it open, as it stands, read-only,
  //   beside its own connections;
  // - when nobody has it open and its side files hold changes the file lacks (a log or journal
  //   left by a writer that died), as a private copy of the file and those side files in a
  //   private temporary folder, removed when the view closes;
  // - in rollback-journal mode, and in write-ahead-log mode when this reader may read the log
  //   and its index, as it stands, read-only, under SQLite's locks, writing nothing beside it;
  //   a writer that closes the file meanwhile and takes the log and its index with it, or an
  //   owner who makes them private, makes the look start over;
  // - otherwise (the log or its index missing, or kept private by another user, so that no
  //   lock keeps a writer out of the read) as a private copy like the above, checked against
  //   the files after it was taken and taken again when a writer changed them meanwhile (a log
  //   or journal that goes while it is copied among those changes).
  // The look never closes a descriptor of the file that a connection of this process may hold:
  // that would drop their locks.
  // Throws Error(connection): SQLite's text when the file cannot be opened, the refusal of a
  // file that is no regular file (Connection::open); LookCopyError when the private copy cannot
  // be made ("Could not read the changes logged beside <path>: …", "Could not copy <path> to
  // read it apart from its writers: …"), for a log that cannot be read and may hold changes
  // ("<path>-wal cannot be read (<cause>) and may hold changes that <path> lacks: …"), or when
  // the file changed during each of five copies ("<path> changed while it was read, 5 times
  // over: its writer is busy; try again").
  static UntouchedView open(const std::filesystem::path& path, bool open_in_this_process = false);

  // open(path)'s connection on its own: it keeps what the view holds (a private copy, a lock)
  // until it closes. For a reader that may not write the file.
  static Connection open_connection(const std::filesystem::path& path);

  UntouchedView(UntouchedView&& other) noexcept;
  UntouchedView& operator=(UntouchedView&&) = delete;
  UntouchedView(const UntouchedView&) = delete;
  UntouchedView& operator=(const UntouchedView&) = delete;
  ~UntouchedView();

  Connection& connection() noexcept { return *connection_; }

  // True when the view reads the file itself and nothing else: a file in rollback-journal mode
  // that nobody else has open and whose side files hold nothing, so the file's bytes are all
  // that the view sees, and stay so while the view is inside a read.
  bool reads_file_alone() const noexcept { return reads_file_alone_; }

 private:
  UntouchedView() = default;
  // Makes the private folder, copies `path` and the side files that hold its changes into it
  // and opens the copy. `for_log`: the copy is taken for the changes a log holds.
  void read_private_copy(const std::filesystem::path& path, bool for_log);
  std::filesystem::path original_;
  // Empty unless the view reads a private copy; removed after the connection has closed.
  std::filesystem::path private_folder_;
  int folder_lock_ = -1;
  // The slot that lets a stop signal remove the private copy; -1 when there is none.
  int stop_slot_ = -1;
  // The file, opened through SQLite, whose shared lock was taken before the side files were
  // looked at; let go after the connection has closed.
  std::unique_ptr<detail::SqliteFile> held_;
  bool reads_file_alone_ = false;
  std::optional<Connection> connection_;
};

// For a program being stopped (SIGINT, SIGTERM), so that no private copy of a database
// outlives it:
// - stop_looks() makes every copy being made fail, interrupts every statement on a copy (each
//   view then removes its copy as it closes, on its own thread) and makes every later look
//   that needs a copy fail; safe in a signal handler;
// - wait_for_looks() waits up to `limit` until no copy remains: true when none does;
// - remove_look_copies() removes every copy that remains, at once, with only calls that are
//   safe in a signal handler: for a program whose other threads cannot be making copies then
//   (the tool runs on one thread), or after wait_for_looks() gave up.
void stop_looks() noexcept;
bool wait_for_looks(std::chrono::milliseconds limit);
void remove_look_copies() noexcept;

// For tests: `pause` runs after a look has copied a file and before it compares the copy with
// the file, with the attempt's number from 1, so that a test can change the file at that very
// point. nullptr takes it away.
void set_look_copy_pause(void (*pause)(int attempt)) noexcept;

// For tests: `pause` runs after a look has found the log and its index readable and before it
// opens the file, with the look's number from 1, so that a test can close a writer at that
// very point. nullptr takes it away.
void set_look_open_pause(void (*pause)(int look)) noexcept;

// For tests: `pause` runs when a look that copies the file has decided to copy a side file
// ("-wal" or "-journal") and before it opens it, with the copy's attempt from 1, so that a
// test can remove the side file at that very point. nullptr takes it away.
void set_look_side_file_pause(void (*pause)(const char* suffix, int attempt)) noexcept;

}  // namespace tamsork_db
