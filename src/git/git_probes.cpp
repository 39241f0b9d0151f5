#include "git/git_probes.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "git/git_runner.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/path_text.hpp"

namespace tamsork::core {
namespace {

// One lock per repository folder for the read-and-rewrite of its exclude file; entries are
// never dropped (one small mutex per repository the user touched).
std::shared_ptr<std::mutex> exclude_lock_for(const std::string& project_path) {
  static std::mutex table_lock;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(project_path, ec);
  const std::string key = ec ? project_path : canonical.string();
  std::lock_guard guard(table_lock);
  auto& lock = locks[key];
  if (!lock) lock = std::make_shared<std::mutex>();
  return lock;
}

// True when some line of `text` (split at line feeds, nothing after a final one) trimmed reads
// `wanted`.
bool has_trimmed_line(std::string_view text, std::string_view wanted) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (tamsork_notebook::text::trim(text.substr(start, end - start)) == wanted) return true;
    start = end + 1;
  }
  return false;
}

// The folder above `path` by its text, trailing separators and "." components not counting;
// none at the root or when a relative path has no folder left.
std::optional<std::string> parent_by_text(std::string_view path) {
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.size() > 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  if (path == "/") return std::nullopt;
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view parent = path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

}  // namespace

bool init_git_repo(const std::string& project_path) {
  if (is_git_root(project_path)) return true;
  GitOutput init = run_git_command(project_path, {"init"});
  if (!init.succeeded()) {
    throw GitError(git_error_message("Failed to initialize git repository", init.standard_error));
  }
  // The first branch is main whatever git's own default is; a failure here changes nothing
  // about the answer, which the final check gives.
  try {
    run_git_command(project_path, {"symbolic-ref", "HEAD", "refs/heads/main"});
  } catch (const GitError&) {
  }
  return is_git_root(project_path);
}

void exclude_path_from_git(const std::string& project_path, const std::string& relative_path) {
  if (!is_git_root(project_path)) throw GitError(project_path + " is not a git repository");
  const std::string info_folder = system::join_path_text(project_path, ".git/info");
  const std::string exclude_file = system::join_path_text(info_folder, "exclude");
  const std::string line = tamsork_notebook::text::trimmed(relative_path);
  // The line would ignore a name that nothing has, while the file meant stays as it was.
  if (names_nothing_after_decoding(project_path, line)) {
    throw GitError("Cannot ignore " + line +
                   ": nothing in the repository has this name (a name that is not UTF-8 cannot "
                   "be given as text).");
  }

  std::error_code ec;
  std::filesystem::create_directories(info_folder, ec);
  if (ec) throw GitError("Failed to create .git/info: " + system::os_error_cause(ec.value()));

  auto lock = exclude_lock_for(project_path);
  std::lock_guard guard(*lock);
  std::string cause;
  std::optional<std::string> old_text = system::read_utf8_file(exclude_file, cause);
  if (!old_text) {
    struct stat info {};
    if (::stat(exclude_file.c_str(), &info) == 0 || errno != ENOENT) {
      // Rewriting a file that could not be read would drop what it holds.
      throw GitError("Failed to read .git/info/exclude: " + cause);
    }
    old_text.emplace();
  }
  if (has_trimmed_line(*old_text, line)) return;
  std::string text = *old_text;
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += line;
  text += '\n';
  if (int error = system::replace_file_contents(exclude_file, text)) {
    throw GitError("Failed to write .git/info/exclude: " + system::os_error_cause(error));
  }
}

std::optional<std::string> find_enclosing_git_root(const std::string& path) {
  std::optional<std::string> folder = tamsork_notebook::text::trimmed(path);
  if (folder->empty()) return std::nullopt;
  while (folder) {
    struct stat info {};
    if (::stat(system::join_path_text(*folder, ".git").c_str(), &info) == 0) return folder;
    folder = parent_by_text(*folder);
  }
  return std::nullopt;
}

}  // namespace tamsork::core
