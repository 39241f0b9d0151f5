#pragma once

// A look at a database file that changes nothing of it: not a byte, not its modification time,
// not its side files. An ordinary opening would fold what a writer that died left in its log
// into the file and remove the log; a look must tell what the file holds, that log included,
// and leave it all as it was.

#include <filesystem>
#include <optional>

#include "tamsork_db/connection.hpp"

namespace tamsork_db {

class UntouchedView {
 public:
  // Opens `path` for reading:
  // - when another program has it open (it holds SQLite's locks on the file), or
  //   `open_in_this_process` says this program does, as it stands, read-only, beside them;
  // - when nobody has it open and it has side files (a log or journal left by a writer that
  //   died), as a private copy of the file and those side files in a private temporary
  //   folder, removed when the view closes;
  // - otherwise as it stands, read-only, with no side file made.
  // Throws Error(connection): SQLite's text when the file cannot be opened, or the refusal of
  // a file that is no regular file (Connection::open), or "Could not copy …: <cause>".
  static UntouchedView open(const std::filesystem::path& path, bool open_in_this_process = false);

  UntouchedView(UntouchedView&& other) noexcept;
  UntouchedView& operator=(UntouchedView&&) = delete;
  UntouchedView(const UntouchedView&) = delete;
  UntouchedView& operator=(const UntouchedView&) = delete;
  ~UntouchedView();

  Connection& connection() noexcept { return *connection_; }

  // A file that holds everything the view sees, for a caller that copies it: the private copy
  // with its log folded in, or the file itself when the view reads it as it stands.
  std::filesystem::path complete_file();

 private:
  UntouchedView() = default;
  std::filesystem::path original_;
  // Empty unless the view reads a private copy; removed after the connection has closed.
  std::filesystem::path private_folder_;
  int folder_lock_ = -1;
  std::optional<Connection> connection_;
};

}  // namespace tamsork_db
