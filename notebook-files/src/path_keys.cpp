/*
 * Turns paths into comparable text and tests how they relate. path_key folds slashes and ASCII
 * case and underlies path_is_within and rebase_path_prefix, while resolved_path_is_within compares
 * its arguments byte for byte, as suits paths already resolved. Both containment tests require a
 * separator after the prefix, so /a/bc is not within /a/b. Only canonical_path_text and
 * next_dir_entry consult the file system.
 */
#include "tamsork_notebook/path_keys.hpp"

#include <cstdlib>
#include <memory>
#include <vector>

namespace tamsork_notebook {
namespace {

std::string with_forward_slashes(std::string_view path) {
  return replace_char_with_pair(path, '\\', "/");
}

void strip_trailing_slashes(std::string& text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
}

}  // namespace

std::string path_key(std::string_view path) {
  std::string key = with_forward_slashes(path);
  strip_trailing_slashes(key);
  // An empty path and one made only of slashes both end up here and share the root's key.
  if (key.empty()) return "/";
  for (char& c : key) {
    // Bytes of non-ASCII characters stay as they are, and the length never changes, which
    // rebase_path_prefix depends on.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

bool path_is_within(std::string_view path, std::string_view folder) {
  const std::string folder_key = path_key(folder);
  // The root's key already ends in the separator, so the boundary check below would fail for it:
  // in "/a", the byte after "/" is "a".
  if (folder_key == "/") return true;
  const std::string key = path_key(path);
  if (key == folder_key) return true;
  return key.size() > folder_key.size() && key.compare(0, folder_key.size(), folder_key) == 0 &&
         key[folder_key.size()] == '/';
}

// Matches by key but keeps the spelling of the remainder. "/Notes/A/b.md" with old prefix
// "/notes/a/" and new prefix "/x/" strips the old one to 8 bytes, takes the text from byte 9,
// "b.md", and gives "/x/b.md". A path outside the old prefix gives nothing.
std::optional<std::string> rebase_path_prefix(std::string_view path, std::string_view old_prefix,
                                              std::string_view new_prefix) {
  const std::string p = with_forward_slashes(path);
  std::string o = with_forward_slashes(old_prefix);
  strip_trailing_slashes(o);
  std::string n(new_prefix);
  strip_trailing_slashes(n);

  const std::string p_key = path_key(p);
  const std::string o_key = path_key(o);
  if (p_key == o_key) return n;
  if (p_key.size() > o_key.size() && p_key.compare(0, o_key.size(), o_key) == 0 &&
      p_key[o_key.size()] == '/') {
    // Both texts only had their ASCII letters lowered, so the byte offsets agree.
    return n + "/" + p.substr(o.size() + 1);
  }
  return std::nullopt;
}

std::string normalized_file_name(std::string_view path) {
  const std::string p = with_forward_slashes(path);
  // The components as a Unix path splits them: the root, a leading ".", then names.
  std::vector<std::string_view> components;
  std::string_view rest = p;
  if (!rest.empty() && rest.front() == '/') {
    components.emplace_back("/");
    rest.remove_prefix(1);
  }
  // False after a root, so "/." leaves just the root, while "./a" keeps its dot as a component.
  bool first = components.empty();
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty()) continue;
    // A later "." is dropped, so "a/b/." still yields "b".
    if (part == "." && !first) continue;
    components.push_back(part);
    first = false;
  }
  if (components.empty()) return {};
  const std::string_view last = components.back();
  const bool leading_dot = components.size() == 1 && last == "." && p.front() != '/';
  if (last == ".." || last == "/" || leading_dot) return {};
  // The components are views into p, so the name must be copied out before p goes away.
  return std::string(last);
}

// A single pass over the input: inserted text is not examined again, so a pair may itself contain
// c.
std::string replace_char_with_pair(std::string_view text, char c, std::string_view pair) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == c) {
      out.append(pair);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::optional<std::string> canonical_path_text(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool resolved_path_is_within(std::string_view path, std::string_view root) {
  if (root == "/") return true;
  // The size comparison comes first so that the byte at root.size() exists when it is read.
  return path == root || (path.size() > root.size() && path.substr(0, root.size()) == root &&
                          path[root.size()] == '/');
}

// Returns true when the key was already present, the reverse of what the set's insert reports.
bool insert_path_key(std::set<std::string>& keys, const std::string& key) {
  return !keys.insert(key).second;
}

std::optional<std::filesystem::directory_entry> next_dir_entry(
    std::filesystem::directory_iterator& listing) {
  const std::filesystem::directory_iterator end;
  while (listing != end) {
    // Copied before the increment, which moves the iterator off this entry.
    std::filesystem::directory_entry entry = *listing;
    std::error_code ec;
    listing.increment(ec);
    // A failed advance ends the listing, but the entry already read can still be returned; the
    // next call then gives nothing.
    if (ec) listing = end;
    // The type the listing itself reported is enough; the entry is only asked again (and
    // skipped when that fails) where the file system did not report one.
    std::error_code status_error;
    entry.is_symlink(status_error);
    if (!status_error) return entry;
  }
  return std::nullopt;
}

}  // namespace tamsork_notebook
