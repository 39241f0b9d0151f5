#pragma once

// A look at a database file that changes nothing of it: not a byte, not its modification time,
// not its side files. An ordinary opening would fold what a writer that died left in its log
// into the file and remove the log; a look must tell what the file holds, that log included,
// and leave it all as it was.

#include <chrono>
#include <filesystem>
#include <optional>

#include "tamsork_db/connection.hpp"

namespace tamsork_db {

// The failure to make a look's private copy (no room or no permission in the temporary
// folder, a side file that cannot be read): the file itself may be sound.
class LookCopyError : public Error {
 public:
  explicit LookCopyError(const std::string& message) : Error(ErrorKind::connection, message) {}
};

class UntouchedView {
 public:
  // Opens `path` for reading:
  // - when another program has it open (it holds SQLite's locks on the file), or
  //   `open_in_this_process` says this program does, as it stands, read-only, beside them;
  // - when nobody has it open and its side files hold changes the file lacks (a log or journal
  //   left by a writer that died), as a private copy of the file and those side files in a
  //   private temporary folder, removed when the view closes;
  // - otherwise (no side files, or emptied ones such as the tool keeps) as it stands,
  //   read-only, with no side file made.
  // Throws Error(connection): SQLite's text when the file cannot be opened, the refusal of a
  // file that is no regular file (Connection::open), or of a side file that cannot be read and
  // holds changes; LookCopyError "Could not read the changes logged beside <path>: …" when the
  // private copy cannot be made.
  static UntouchedView open(const std::filesystem::path& path, bool open_in_this_process = false);

  UntouchedView(UntouchedView&& other) noexcept;
  UntouchedView& operator=(UntouchedView&&) = delete;
  UntouchedView(const UntouchedView&) = delete;
  UntouchedView& operator=(const UntouchedView&) = delete;
  ~UntouchedView();

  Connection& connection() noexcept { return *connection_; }

  // True when the view reads the file itself and nothing else: nobody else has it open and no
  // side file holds anything, so the file's bytes are all that the view sees.
  bool reads_file_alone() const noexcept { return reads_file_alone_; }

 private:
  UntouchedView() = default;
  std::filesystem::path original_;
  // Empty unless the view reads a private copy; removed after the connection has closed.
  std::filesystem::path private_folder_;
  int folder_lock_ = -1;
  // The slot that lets a stop signal remove the private copy; -1 when there is none.
  int stop_slot_ = -1;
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

}  // namespace tamsork_db
