#pragma once

// How paths are compared: the files a notebook walk finds and the paths that contexts point at.
// Paths come in several forms (notebook-relative or absolute, "/" or "\" separators, a trailing
// separator or not, any letter case); two paths name the same place when their path keys are
// equal. Keys are computed at each comparison and never stored.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tamsork_notebook {

// The comparison form of a path: "\" becomes "/", trailing "/" go, an empty result is "/", and
// the ASCII letters are lowered. Nothing else changes: "./a" and "a" have different keys.
std::string path_key(std::string_view path);

// True when `path` is `folder` itself or lies below it, compared by path key. Every path lies
// within a folder whose key is "/" (the empty text included).
bool path_is_within(std::string_view path, std::string_view folder);

// `path` moved from under `old_prefix` to under `new_prefix` (keys compared), keeping the case
// of the part below the prefix; nullopt when the path is neither the prefix nor below it.
std::optional<std::string> rebase_path_prefix(std::string_view path, std::string_view old_prefix,
                                              std::string_view new_prefix);

// The last ordinary component of a path ("docs/plan.md" → "plan.md", "docs/." → "docs"), or
// the empty text when it ends in "..", is the root or a leading ".", or has no component.
std::string normalized_file_name(std::string_view path);

// `text` with every `c` replaced by `pair`.
std::string replace_char_with_pair(std::string_view text, char c, std::string_view pair);

// The canonical form of `path` (links resolved), or none when it cannot be resolved (a broken
// link, a missing file).
std::optional<std::string> canonical_path_text(const std::string& path);

// True when the resolved `path` is `root` or lies below it by whole components (both already
// resolved, so compared as they are).
bool resolved_path_is_within(std::string_view path, std::string_view root);

// Inserts `key`; true when it was already there (the caller then skips its item).
bool insert_path_key(std::set<std::string>& keys, const std::string& key);

// The next entry of a listing that could be read; unreadable entries are skipped, and a
// listing that fails part-way ends there. nullopt at the end.
std::optional<std::filesystem::directory_entry> next_dir_entry(
    std::filesystem::directory_iterator& listing);

}  // namespace tamsork_notebook
