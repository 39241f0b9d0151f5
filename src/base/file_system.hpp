#pragma once

// Small file-system steps that several command families share: existence tests as the page
// means them, renames that never replace, and the names and parents of paths given as text.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamsork::commands {

// True when the path's metadata can be read with symbolic links followed: a dangling link, or
// a path below a folder that cannot be searched, does not exist.
bool exists_following_links(const std::string& path);

// True when the path exists and leads to a folder (links followed).
bool is_folder_following_links(const std::string& path);

// Anything at the path itself, a dangling symbolic link included.
std::optional<struct stat> entry_at(const std::string& path);

bool same_entry(const struct stat& a, const struct stat& b);

// Renames without ever replacing what is at `to`: EEXIST when something is there. A file
// system that cannot refuse replacement in the call itself gets a test just before it.
// Returns 0 or the error number.
int rename_no_replace(const std::string& from, const std::string& to);

// A name that stays in the folder it is given for: not empty, not "." or "..", no "/".
bool is_single_name(std::string_view name);

// The folder holding `path`, its trailing separators ignored; nullopt for an empty path or
// the root alone.
std::optional<std::filesystem::path> parent_folder(std::string_view path);

// The last component of `path`, trailing "/" and "." components not counting; nullopt for
// the root, an empty path, or a path that ends in "..".
std::optional<std::string> last_name(std::string_view path);

}  // namespace tamsork::commands
