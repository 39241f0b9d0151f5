#pragma once

// The side files of a database in write-ahead-log mode, for a program that opens the file once
// per run and ends (the tool).

#include <filesystem>

#include "tamsork_db/connection.hpp"

namespace tamsork_db {

// When `connection` is the last one to close the file, SQLite folds the log into the file and
// removes the "-wal" and "-shm" files; every run of such a program would then make both at its
// first read and remove them at its end, and a program watching "-wal" would see each run as a
// write. After this call the close keeps them, the log emptied to no bytes, so the next run
// finds them, has nothing to replay and makes nothing. Readers and writers share and lock the
// file as before. No effect on a file in another journal mode.
void keep_side_files_at_close(Connection& connection);

// Gives the log and the log's index beside `path`, where this program owns them, the
// permission bits of the file itself, as SQLite gives them when it makes them. Side files kept
// from a time when the file was private would otherwise stay so after the file was shared
// (chmod), and another user would read it without SQLite's locks; a file made private takes its
// side files along. Anything that fails leaves the side files as they were.
void share_side_files_as_the_file(const std::filesystem::path& path);

}  // namespace tamsork_db
