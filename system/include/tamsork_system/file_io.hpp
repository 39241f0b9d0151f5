#pragma once

// Reading and replacing whole files, with the error texts the page and the tool show.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace tamsork::system {

// The system's message for an error number followed by " (os error <number>)".
std::string os_error_cause(int error);

// The cause given when a file's bytes are not UTF-8.
inline constexpr std::string_view kNotUtf8Cause = "stream did not contain valid UTF-8";

// The whole file at `path` (symbolic links followed) as UTF-8 text. On failure nothing, and
// `cause` holds os_error_cause() or kNotUtf8Cause. A pipe, socket or device is refused with
// EINVAL's cause instead of being read: one without a writer, or a device that never ends,
// would hold the caller for ever.
std::optional<std::string> read_utf8_file(const std::string& path, std::string& cause);

// Replaces the content of the file at `path` without ever leaving it cut short: the text goes
// to a new file beside it, is synced and renamed over the old one. An existing file keeps its
// permission bits, and a symbolic link stays a link (the file it leads to is replaced); a new
// file gets 0666 less the process's file-creation mask. Returns 0 or the error number; on
// failure the old file is untouched and no temporary file is left.
int replace_file_contents(const std::string& path, std::string_view contents);

// As above with the permission bits given.
int replace_file_contents(const std::string& path, std::string_view contents, mode_t mode);

}  // namespace tamsork::system
