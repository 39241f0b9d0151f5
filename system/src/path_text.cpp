/*
 * Joins, expands and splits paths as plain text; only making a relative path absolute asks the
 * system for the working folder. Sorting splits each path into views, gives each component a kind,
 * and compares the resulting lists instead of the raw strings.
 */
#include "tamsork_system/path_text.hpp"

#include <algorithm>
#include <system_error>

namespace tamsork::system {

std::string join_path_text(std::string_view base, std::string_view rest) {
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(rest);
  return out;
}

std::string absolute_path_text(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  // Without a working folder the path stays relative, but "./" still keeps a leading "-" from
  // being read as an option.
  if (ec) return "./" + path;
  return absolute.string();
}

std::string replace_tilde(std::string_view path, std::string_view home) {
  if (path == "~") return std::string(home);
  if (!path.starts_with("~/")) return std::string(path);
  // Keeps the slash so that the loop drops every leading one: "~//x" with home "/h" becomes
  // "/h/x", and "~/" becomes "/h/".
  std::string_view rest = path.substr(1);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return join_path_text(home, rest);
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.push_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // `start == 0` limits the kept "." to the very beginning: "./a" keeps it, while "/./a" and
    // "a/./b" lose it.
    if (!part.empty() && (part != "." || (parts.empty() && start == 0))) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

namespace {

// A component of a path in path order: its kind first, then (for names) its bytes.
struct Component {
  // The order of the enumerators is the sort order, so moving one changes how paths sort.
  enum Kind { root, current, parent, name } kind;
  std::string_view text;

  friend bool operator<(const Component& a, const Component& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.kind != name) return false;
    // std::string_view compares bytes as unsigned char, a prefix first.
    return a.text < b.text;
  }
};

std::vector<Component> components_of(std::string_view path) {
  std::vector<Component> out;
  for (const std::string_view part : path_components(path)) {
    if (part == "/") {
      out.push_back({Component::root, {}});
    } else if (part == ".") {
      out.push_back({Component::current, {}});
    } else if (part == "..") {
      out.push_back({Component::parent, {}});
    } else {
      out.push_back({Component::name, part});
    }
  }
  return out;
}

}  // namespace

void sort_paths(std::vector<std::string>& paths) {
  std::vector<std::pair<std::vector<Component>, std::size_t>> keyed;
  keyed.reserve(paths.size());
  // The components are views into the strings of `paths`, so those strings must stay untouched
  // until sorting is done; the index leads back to each one.
  for (std::size_t i = 0; i < paths.size(); ++i) keyed.emplace_back(components_of(paths[i]), i);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(),
                                        b.first.end());
  });
  std::vector<std::string> sorted;
  sorted.reserve(paths.size());
  // Moving a string may invalidate its views, so `components` must not be read from here on.
  for (const auto& [components, index] : keyed) sorted.push_back(std::move(paths[index]));
  paths = std::move(sorted);
}

}  // namespace tamsork::system
