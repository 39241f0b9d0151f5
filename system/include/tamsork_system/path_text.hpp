#pragma once

// Paths as text. Linux paths are bytes; the system shows and stores them as UTF-8 text.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamsork::system {

// `base` and `rest` with one "/" between them; none is added when `base` is empty or already
// ends in "/".
std::string join_path_text(std::string_view base, std::string_view rest);

// `path` with the working folder in front when it is relative, so that a path from outside
// can never be read by a program as one of its options ("-x" becomes "/cwd/-x").
std::string absolute_path_text(const std::string& path);

// "~" as `home`, and "~/…" as `home` joined with the rest (its leading "/" dropped); any other
// text unchanged. Which home to use is the caller's rule (see home.hpp).
std::string replace_tilde(std::string_view path, std::string_view home);

// The components of a path text, views into it: "/" for the root, then every step in order.
// Empty steps (repeated and trailing "/") and "." steps say nothing, except a "." that begins a
// relative path. So "/a//./b/" gives "/", "a", "b" and "./a" gives ".", "a".
std::vector<std::string_view> path_components(std::string_view path);

// Sorts `paths` in place, stably, in path order: component by component (a leading "/" first,
// then a leading ".", then "..", then names by their bytes; repeated and trailing "/" and
// inner "." components ignored), a path that is a prefix of another first. So "B" < "a" <
// "a/b" < "a-b" < "b".
void sort_paths(std::vector<std::string>& paths);

}  // namespace tamsork::system
