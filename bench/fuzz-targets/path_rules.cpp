// The path rules: keys, containment, rebasing, file names and the notebook-relative form, on
// any texts. Each rule is checked against the invariants its callers rely on.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/path_keys.hpp"
#include "tamsork_notebook/text.hpp"

namespace {

using namespace tamsork_db;
using namespace tamsork_notebook;

[[noreturn]] void fail(std::string_view what, const std::vector<std::string_view>& texts) {
  std::fprintf(stderr, "fuzz path_rules: %.*s\n", static_cast<int>(what.size()), what.data());
  for (std::string_view text : texts) {
    std::fprintf(stderr, "  [%.*s]\n", static_cast<int>(text.size()), text.data());
  }
  std::abort();
}

void check(bool holds, std::string_view what, const std::vector<std::string_view>& texts) {
  if (!holds) fail(what, texts);
}

// The input split at NUL bytes into at most four texts; missing ones are empty.
std::vector<std::string> split_texts(std::string_view data) {
  std::vector<std::string> texts;
  while (texts.size() < 3) {
    const std::size_t nul = data.find('\0');
    if (nul == std::string_view::npos) break;
    texts.emplace_back(data.substr(0, nul));
    data.remove_prefix(nul + 1);
  }
  texts.emplace_back(data);
  texts.resize(4);
  return texts;
}

void check_key(std::string_view p) {
  const std::string key = path_key(p);
  check(!key.empty(), "empty key", {p});
  check(key == "/" || key.back() != '/', "key ends in a slash", {p, key});
  check(key.find('\\') == std::string::npos, "key keeps a backslash", {p, key});
  check(path_key(key) == key, "key not idempotent", {p, key});
  check(key.size() == 1 || key.size() <= p.size(), "key longer than the path", {p, key});
  check(path_is_within(p, p), "path not within itself", {p});
  check(path_is_within(p, ""), "path not within the empty folder", {p});
  check(path_is_within(key, p) && path_is_within(p, key), "key and path differ", {p, key});
}

void check_within(std::string_view p, std::string_view folder) {
  const bool within = path_is_within(p, folder);
  const std::string pk = path_key(p);
  const std::string fk = path_key(folder);
  // Containment of both ways means the same place.
  if (within && path_is_within(folder, p)) {
    check(pk == fk || pk == "/" || fk == "/", "mutual containment of two places", {p, folder});
  }
  // A child of the path lies within every folder the path lies within.
  if (within) {
    const std::string child = std::string(p) + "/x";
    check(path_is_within(child, folder), "child escapes the folder", {p, folder});
  }
}

void check_rebase(std::string_view p, std::string_view old_prefix, std::string_view new_prefix) {
  const std::optional<std::string> moved = rebase_path_prefix(p, old_prefix, new_prefix);
  if (!moved) {
    // Only a path outside the old prefix stays unmoved (the root prefix aside, which matches
    // only paths whose key is "/" or begins with "//").
    if (path_key(old_prefix) != "/") {
      check(!path_is_within(p, old_prefix), "path within the prefix not rebased",
            {p, old_prefix, new_prefix});
    }
    return;
  }
  check(path_is_within(p, old_prefix), "path outside the prefix rebased",
        {p, old_prefix, new_prefix});
  check(path_is_within(*moved, new_prefix), "rebased path outside the new prefix",
        {p, old_prefix, new_prefix, *moved});
  // Rebasing onto the old prefix itself gives back the same place.
  const std::optional<std::string> same = rebase_path_prefix(p, old_prefix, old_prefix);
  check(same.has_value(), "rebase onto itself refused", {p, old_prefix});
  // (A new prefix keeps its backslashes, so only one without them gives back the same key.)
  if (path_key(old_prefix) != "/" && old_prefix.find('\\') == std::string_view::npos) {
    check(path_key(*same) == path_key(p), "rebase onto itself moved the path",
          {p, old_prefix, *same});
  }
  // And moving back again lands on the same key.
  // (A new prefix keeps its backslashes, so only prefixes without them are held to it.)
  if (path_key(new_prefix) != "/" && path_key(old_prefix) != "/" &&
      new_prefix.find('\\') == std::string_view::npos &&
      old_prefix.find('\\') == std::string_view::npos) {
    const std::optional<std::string> back = rebase_path_prefix(*moved, new_prefix, old_prefix);
    check(back.has_value(), "rebased path not rebased back", {p, old_prefix, new_prefix, *moved});
    check(path_key(*back) == path_key(p), "round trip changed the path",
          {p, old_prefix, new_prefix, *moved, *back});
  }
}

void check_file_name(std::string_view p) {
  const std::string name = normalized_file_name(p);
  check(name.find('/') == std::string::npos && name.find('\\') == std::string::npos,
        "file name holds a separator", {p, name});
  check(name != ".." && name != ".", "file name is a dot entry", {p, name});
  check(name.empty() || p.find(name) != std::string_view::npos, "file name not in the path",
        {p, name});
}

void check_notebook_paths(std::string_view project, std::string_view root_name,
                          std::string_view path) {
  const std::string full = resolve_notebook_path(project, root_name, path);
  const std::string relative = notebook_relative_path(project, root_name, path);
  // The stored form reads back as the same file when the path was a full one inside the
  // project (the rules compare texts, so only normalised absolute inputs are held to it).
  const std::string normal = normalize_path_separators(path);
  // A notebook folder name is one valid name (or the project folder itself), and the rules do
  // not resolve "." or ".." components, so paths holding them are left out.
  bool valid_name = text::trim(root_name).empty() || text::trim(root_name) == ".";
  try {
    (void)validate_notebook_folder_name(root_name);
    valid_name = true;
  } catch (const NotebookFolderNameError&) {
  }
  const std::string slashed = normal + "/";
  if (!valid_name || slashed.find("/./") != std::string::npos ||
      slashed.find("/../") != std::string::npos) {
    return;
  }
  if (is_absolute_path_text(path) && normal == path && text::trim(path) == path &&
      normal.find("//") == std::string::npos && normal.find("/./") == std::string::npos &&
      normal.find("/../") == std::string::npos && !project.empty() &&
      normalize_path_separators(project) == project && project.front() == '/') {
    // Reading a stored path trims it, so a name that begins or ends with white space does
    // not come back (a known limit of the stored form, left as it is).
    // Likewise a first folder named like a drive ("c:") reads back as a drive path.
    if (text::trim(relative) != relative ||
        (relative.size() >= 2 && relative[1] == ':' && relative.front() != '/')) {
      return;
    }
    const std::string back = resolve_notebook_path(project, root_name, relative);
    check(path_key(back) == path_key(normal) ||
              path_key(back) == path_key(normalize_path_separators(normal)),
          "stored path reads back as another file", {project, root_name, path, relative, back});
  }
  (void)full;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> texts =
      split_texts(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view a = texts[0], b = texts[1], c = texts[2], d = texts[3];

  for (std::string_view text : texts) {
    check_key(text);
    check_file_name(text);
  }
  check_within(a, b);
  check_within(b, a);
  check_rebase(a, b, c);
  check_rebase(b, a, c);
  check_notebook_paths(a, b, c);
  check_notebook_paths(a, d, c);
  check_notebook_paths(a, ".", c);
  check_notebook_paths(a, "", c);
  return 0;
}
