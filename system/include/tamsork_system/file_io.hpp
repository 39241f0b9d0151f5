#pragma once

// Reading and replacing whole files, with the error texts the page and the tool show.

#include <sys/types.h>

#include <functional>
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

// As the first, with `before_rename` asked once the new text is synced, just before the rename:
// another program may have written the file while the text went to disk. When it answers a
// number other than 0, nothing is replaced, no temporary file is left and that number is
// returned.
int replace_file_contents(const std::string& path, std::string_view contents,
                          const std::function<int()>& before_rename);

namespace testing {
// Runs `hook` with the target's path in every replacement after the temporary file is synced
// and before the check and rename that follow (none: nothing runs). Tests write there as
// another program would.
void set_replacement_synced_hook(void (*hook)(const std::string& target));
}  // namespace testing

}  // namespace tamsork::system
