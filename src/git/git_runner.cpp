#include "git/git_runner.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tamsork_notebook/text.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/path_text.hpp"
#include "tamsork_system/process.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork::core {
namespace {

bool stat_following_links(const std::string& path, struct stat& info) {
  return ::stat(path.c_str(), &info) == 0;
}

// Canonical form of `path`, or the text itself when it cannot be resolved.
std::string canonical_or_text(const std::string& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical.string();
}

// The non-empty components of a path and whether it starts at the root, so that doubled and
// trailing separators make no difference.
std::pair<bool, std::vector<std::string_view>> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return {!path.empty() && path.front() == '/', std::move(parts)};
}

}  // namespace

GitStartError::GitStartError(std::string cause)
    : GitError("Failed to execute git command: " + cause), cause_(std::move(cause)) {}

namespace {

std::atomic<std::int64_t> transfer_limit_ms{10 * 60 * 1000};

GitOutput run_git(const std::string& folder, const std::vector<std::string>& arguments,
                  system::ProcessOptions options) {
  std::vector<std::string> full{"-C", folder};
  full.insert(full.end(), arguments.begin(), arguments.end());
  // Git's messages in English everywhere: callers match some of them.
  options.environment.emplace_back("LC_ALL", "C");
  // A read never takes git's locks: a status that refreshes the index would otherwise hold
  // index.lock while it writes, and the user's own `git add` in a terminal fails meanwhile.
  // Writes take the locks they need whatever this says.
  options.environment.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  // `git diff` ignores that and writes the refreshed index when it met a file whose facts
  // changed but whose content did not, unless told not to refresh. Given as configuration
  // only when the caller's environment holds none of its own.
  if (std::getenv("GIT_CONFIG_COUNT") == nullptr) {
    options.environment.emplace_back("GIT_CONFIG_COUNT", "1");
    options.environment.emplace_back("GIT_CONFIG_KEY_0", "diff.autoRefreshIndex");
    options.environment.emplace_back("GIT_CONFIG_VALUE_0", "false");
  }
  system::ProcessResult result = system::run_process("git", full, options);
  if (!result.started) throw GitStartError(system::os_error_cause(result.start_error));
  GitOutput output;
  output.exit_status = result.exit_status;
  output.signal = result.signal;
  output.standard_output = std::move(result.standard_output);
  output.standard_error = std::move(result.standard_error);
  if (result.timed_out && options.time_limit) {
    output.exit_status = -1;
    output.standard_error =
        "git did not finish within " +
        std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(*options.time_limit).count()) +
        " seconds and was stopped";
  }
  return output;
}

}  // namespace

GitOutput run_git_command(const std::string& folder, const std::vector<std::string>& arguments) {
  return run_git(folder, arguments, {});
}

GitOutput run_git_command(const std::string& folder, const std::vector<std::string>& arguments,
                          const std::vector<std::pair<std::string, std::string>>& environment) {
  system::ProcessOptions options;
  for (const auto& [name, value] : environment) options.environment.emplace_back(name, value);
  return run_git(folder, arguments, std::move(options));
}

GitOutput run_git_transfer(const std::string& folder, const std::vector<std::string>& arguments) {
  system::ProcessOptions options;
  options.own_session = true;
  options.time_limit = git_transfer_time_limit();
  // A question for a user name or a password would wait for an answer nobody can give.
  options.environment = {{"GIT_TERMINAL_PROMPT", "0"}};
  return run_git(folder, arguments, std::move(options));
}

std::chrono::milliseconds git_transfer_time_limit() {
  return std::chrono::milliseconds(transfer_limit_ms.load());
}

std::chrono::milliseconds set_git_transfer_time_limit(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(transfer_limit_ms.exchange(limit.count()));
}

std::string trimmed_git_text(std::string_view bytes) {
  return tamsork_notebook::text::trimmed(system::utf8::lossy(bytes));
}

std::string git_error_message(std::string_view message, std::string_view standard_error) {
  std::string detail = trimmed_git_text(standard_error);
  if (detail.empty()) return std::string(message);
  return std::string(message) + ": " + detail;
}

void require_git_root(const std::string& project_path) {
  if (!is_git_root(project_path)) throw GitError("Project path is not a git repository.");
}

bool is_git_root(const std::string& project_path) {
  struct stat info {};
  if (!stat_following_links(project_path, info)) {
    throw GitError("Project path does not exist: " + project_path);
  }
  if (!S_ISDIR(info.st_mode)) throw GitError("Project path is not a directory: " + project_path);
  struct stat dot_git {};
  if (!stat_following_links(system::join_path_text(project_path, ".git"), dot_git)) return false;

  GitOutput output = run_git_command(project_path, {"rev-parse", "--show-toplevel"});
  if (!output.succeeded()) return false;
  std::string top_level = trimmed_git_text(output.standard_output);
  if (top_level.empty()) return false;

  std::string ours = canonical_or_text(project_path);
  std::string reported = canonical_or_text(top_level);
  if (components(ours) == components(reported)) return true;
  return to_forward_slashes(ours) == to_forward_slashes(reported);
}

std::vector<std::string> list_git_remotes(const std::string& folder) {
  GitOutput output = run_git_command(folder, {"remote"});
  if (!output.succeeded()) {
    throw GitError(git_error_message("Failed to read remotes", output.standard_error));
  }
  return nonempty_trimmed_lines(system::utf8::lossy(output.standard_output));
}

std::optional<std::string> current_git_branch(const std::string& folder) {
  GitOutput output = run_git_command(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!output.succeeded()) return std::nullopt;
  std::string branch = trimmed_git_text(output.standard_output);
  if (branch.empty() || branch == "HEAD") return std::nullopt;
  return branch;
}

std::string to_forward_slashes(std::string_view path) {
  std::string text = system::utf8::lossy(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

bool names_nothing_after_decoding(const std::string& folder, const std::string& path) {
  if (path.find("\xEF\xBF\xBD") == std::string::npos) return false;
  std::string full = path;
  if (path.empty() || path.front() != '/') {
    full = folder.empty() || folder.back() == '/' ? folder + path : folder + "/" + path;
  }
  struct stat info {};
  return ::lstat(full.c_str(), &info) != 0 && errno == ENOENT;
}

std::vector<std::string> nonempty_trimmed_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Trimming drops a carriage return before the line feed along with other white space.
    std::string_view line = tamsork_notebook::text::trim(text.substr(start, end - start));
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace tamsork::core
