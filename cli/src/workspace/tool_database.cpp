#include "workspace/tool_database.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>

#include "cli_error.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/side_files.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_db/wait_budget.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/home.hpp"
#include "tamsork_system/path_text.hpp"
#include "workspace/linked_repo.hpp"

namespace tamsork::cli::workspace {
namespace {

std::optional<std::string> current_folder() {
  std::unique_ptr<char, decltype(&std::free)> folder(::getcwd(nullptr, 0), &std::free);
  if (!folder) return std::nullopt;
  return std::string(folder.get());
}

std::optional<std::string> resolve_links(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Splits off the last ordinary component of `path`: (parent, name). Nothing when the last
// component is the root, ".", ".." or missing.
std::optional<std::pair<std::string, std::string>> split_last(std::string path) {
  // Trailing separators and "." components stand for the folder itself.
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.size() > 2 && path.ends_with("/.")) {
      path.resize(path.size() - 2);
      continue;
    }
    break;
  }
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string parent;
  if (slash == 0) {
    parent = "/";
  } else if (slash != std::string::npos) {
    parent = path.substr(0, slash);
  }
  return std::pair{std::move(parent), std::move(name)};
}

CliError database_error(const std::exception& error) {
  return CliError{CliError::Kind::Database, error.what()};
}

}  // namespace

std::string expand_tilde(std::string_view path) {
  if (path != "~" && !path.starts_with("~/")) return std::string(path);
  std::string_view rest = path.substr(1);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  // Without a home the rest stands relative to the working folder; "~" alone is the home
  // folder with its separator, like every other path under it.
  auto home = system::home::home_as_set();
  if (!home) return std::string(rest);
  return system::join_path_text(*home, rest);
}

std::string normalize_path(std::string_view path) { return PathNormalizer().normalize(path); }

std::optional<std::string> PathNormalizer::canonical(const std::string& path) {
  if (auto known = resolved_.find(path); known != resolved_.end()) return known->second;
  // The resolution walks the names in order, so one that fails for a folder fails for every
  // path below it.
  bool below_missing = false;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos && !below_missing;
       slash = path.find('/', slash + 1)) {
    auto known = resolved_.find(std::string_view(path).substr(0, slash));
    below_missing = known != resolved_.end() && !known->second;
  }
  std::optional<std::string> result = below_missing ? std::nullopt : resolve_links(path);
  resolved_.emplace(path, result);
  return result;
}

std::string PathNormalizer::normalize(std::string_view path) {
  std::string result(path);
  if (auto home = system::home::home_or_profile_as_set()) {
    result = system::replace_tilde(path, *home);
  }
  if (!result.starts_with('/')) {
    if (auto folder = current_folder()) result = system::join_path_text(*folder, result);
  }

  // Resolve the longest existing ancestor and keep the names below it as written.
  std::vector<std::string> remembered;
  std::string current = result;
  for (;;) {
    if (auto resolved = canonical(current)) {
      std::string out = *resolved;
      for (auto name = remembered.rbegin(); name != remembered.rend(); ++name) {
        out = system::join_path_text(out, *name);
      }
      return out;
    }
    auto split = split_last(current);
    if (!split || split->first.empty()) return result;
    remembered.push_back(std::move(split->second));
    current = std::move(split->first);
  }
}

std::string tool_path_key(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  while (!key.empty() && key.back() == '/') key.pop_back();
  key = tamsork_notebook::text::to_lower(key);
  return key.empty() ? "/" : key;
}

ToolDatabase open_tool_database(const Global& global, bool guess_linked_notebook) {
  std::string path;
  if (global.db) {
    path = expand_tilde(*global.db);
  } else {
    path = system::join_path_text(
        system::join_path_text(system::home::home_as_set().value_or(""), ".tamsork"), "tamsork.db");
  }

  // Checked first so that a missing file is reported, never created.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    throw CliError{CliError::Kind::Message, "Tamsork database not found: " + path};
  }

  try {
    const auto started = std::chrono::steady_clock::now();
    // read_write: a file removed since the check must not come back empty.
    auto connection = tamsork_db::open_workspace_database(path, tamsork_db::OpenMode::read_write);
    tamsork_db::keep_side_files_at_close(connection);
    // The rest of the command waits for other writers within one budget, counted from the
    // start, instead of each statement waiting afresh.
    tamsork_db::set_wait_deadline(connection, started + tamsork_db::kCommandWait);

    auto notebooks = tamsork_db::reads::list_notebook_summaries(connection);
    std::string working_folder;
    std::string working_folder_path;
    if (global.cwd) {
      working_folder = *global.cwd;
    } else if (auto folder = current_folder()) {
      working_folder = tamsork_db::utf8::lossy(*folder);
      if (working_folder != *folder) working_folder_path = std::move(*folder);
    }
    std::optional<std::string> notebook_option;
    if (global.notebook && !tamsork_notebook::text::trim(*global.notebook).empty()) {
      notebook_option = *global.notebook;
    }
    // A named notebook wins over the linked repository everywhere, so the guess, which
    // resolves every repository path of the workspace, is only made without one.
    std::optional<std::string> linked;
    if (!notebook_option && guess_linked_notebook) {
      linked = pick_linked_notebook(working_folder, tamsork_db::reads::list_repo_links(connection));
    }
    return ToolDatabase{std::move(notebooks),  std::move(working_folder),
                        std::move(linked),     std::move(notebook_option),
                        std::move(connection), std::move(working_folder_path)};
  } catch (const tamsork_db::Error& error) {
    throw database_error(error);
  }
}

}  // namespace tamsork::cli::workspace
