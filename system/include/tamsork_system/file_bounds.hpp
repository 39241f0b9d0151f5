#pragma once

// Bounds on what file work takes and leaves behind: a read with a size limit, and the removal
// of temporary files that a killed process left.

#include <cstddef>
#include <optional>
#include <string>

namespace tamsork::system {

// As read_utf8_file, refusing a file of more than `limit` bytes (also one that grows past it
// while it is read) with the cause "the file is larger than <limit> bytes", without reading
// it whole.
std::optional<std::string> read_utf8_file_within(const std::string& path, std::string& cause,
                                                 std::size_t limit);

// Removes the regular file at `path` (not a link) unless a process holds a flock on it, the
// mark of a temporary file still being written; answers whether it did.
bool remove_unless_held(const std::string& path);

// The temporary files of replace_file_contents are named ".tamsork-XXXXXX.tmp" and held while
// they are written: removes the file at `path` when its name is of that form and
// remove_unless_held would, and answers whether it did. An empty one less than a minute old is
// left: its writer may not hold it yet.
bool remove_stale_replacement_file(const std::string& path);

}  // namespace tamsork::system
