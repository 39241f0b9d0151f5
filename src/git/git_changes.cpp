#include "git/git_changes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/app_log.hpp"
#include "git/git_runner.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_notebook/unlistable_names.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork::core {
namespace {

constexpr std::uint32_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return b > kMaxCount - a ? kMaxCount : a + b;
}

// An unsigned 32-bit decimal with an optional leading "+"; anything else counts 0.
std::uint32_t parse_count(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > kMaxCount) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

// The lines of a text: split at line feeds, a carriage return before one dropped, the part
// after the last line feed a line only when it is not empty.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A path from git joined to the repository folder: an absolute path stands alone.
std::string join_to_folder(const std::string& folder, const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  if (!folder.empty() && folder.back() == '/') return folder + path;
  return folder + "/" + path;
}

// The text a symbolic link holds, or none when `path` is not one.
std::optional<std::string> link_target(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
  std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
  for (;;) {
    ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::string();
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);  // the link changed since lstat
  }
}

// The text of an untracked entry as git would show it: a link's target text, a file's UTF-8
// content; empty when it cannot be read or is not UTF-8.
std::string untracked_content(const std::string& full_path) {
  if (auto target = link_target(full_path)) return system::utf8::lossy(*target);
  std::string cause;
  return system::read_utf8_file(full_path, cause).value_or(std::string());
}

// The commit id in the first line of git's commit summary, "[<branch> <id>] <subject>": the
// branch is one word ("detached HEAD" when there is none) and may hold "]", a first commit has
// "(root-commit)" before the id. Empty when no word there is an id.
std::string summary_commit_id(std::string_view summary) {
  const std::string_view line = summary.substr(0, summary.find('\n'));
  if (!line.starts_with('[')) return std::string();
  for (std::size_t close = line.find(']'); close != std::string_view::npos;
       close = line.find(']', close + 1)) {
    const std::size_t space = line.rfind(' ', close);
    if (space == std::string_view::npos) continue;
    const std::string_view word = line.substr(space + 1, close - space - 1);
    const bool hex = std::all_of(word.begin(), word.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (hex && word.size() >= 4 && word.size() <= 64) return std::string(word);
  }
  return std::string();
}

std::string run_failed(const GitOutput& output, std::string_view message) {
  return git_error_message(message, output.standard_error);
}

// Why a change whose name is not UTF-8 is listed but cannot be committed from here: the page
// could only name it back to us as another text.
constexpr std::string_view kNotUtf8Reason =
    "Cannot be committed from here: its name is not UTF-8, and while it is changed, Commit is "
    "refused. Rename it, or ignore it, and commit again.";

// Throws when a changed path is not UTF-8. Staging everything would commit a file the page
// cannot name; leaving it out would commit less than everything listed without a word. The
// user renames or ignores them first.
void refuse_unnamable_paths(const std::vector<PorcelainEntry>& entries) {
  std::vector<std::string> names;
  for (const PorcelainEntry& entry : entries) {
    if (entry.index_letter == '!' && entry.work_tree_letter == '!') continue;
    if (!system::utf8::is_valid(entry.path_bytes)) {
      names.push_back(tamsork_notebook::escaped_bytes(entry.path_bytes));
    }
  }
  if (names.empty()) return;
  std::sort(names.begin(), names.end());
  const bool one = names.size() == 1;
  std::string text = "Not committed: " + std::to_string(names.size()) +
                     (one ? " changed file has a name that is not UTF-8, which"
                          : " changed files have names that are not UTF-8, which") +
                     " cannot be committed from here: ";
  constexpr std::size_t kShown = tamsork_notebook::UnlistableNames::kNamesShown;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  if (names.size() > kShown) text += " and " + std::to_string(names.size() - kShown) + " more";
  text += one ? ". Rename it, or ignore it, and commit again."
              : ". Rename them, or ignore them, and commit again.";
  throw GitError(text);
}

// An entry of the status as the listing shows it: its trimmed path (a name that is not UTF-8
// by its escaped bytes) and status word, and its path as git printed it, by which git is
// asked about it and it is committed.
struct ListedEntry {
  std::string path;
  std::string status;
  std::string path_bytes;
  bool staged_whole = false;  // nothing of it differs between the index and the work tree
  bool utf8 = true;
};

// The entries the listing shows, in git's order: ignored ones and blank paths are left out.
std::vector<ListedEntry> listed_entries(const std::vector<PorcelainEntry>& entries) {
  std::vector<ListedEntry> listed;
  for (const PorcelainEntry& entry : entries) {
    if (entry.index_letter == '!' && entry.work_tree_letter == '!') continue;
    const bool utf8 = system::utf8::is_valid(entry.path_bytes);
    std::string path = utf8 ? tamsork_notebook::text::trimmed(entry.path)
                            : tamsork_notebook::escaped_bytes(entry.path_bytes);
    if (path.empty()) continue;
    listed.push_back({std::move(path), change_status(entry.index_letter, entry.work_tree_letter),
                      entry.path_bytes, entry.work_tree_letter == ' ', utf8});
  }
  return listed;
}

// "a, b and 3 more": the first names of a sorted list, the rest counted.
std::string some_names(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = tamsork_notebook::UnlistableNames::kNamesShown;
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  if (names.size() > kShown) text += " and " + std::to_string(names.size() - kShown) + " more";
  return text;
}

// Throws when the changes are no longer those the page showed: a commit must hold what the
// user saw. The text names what differs; the page then shows the list afresh.
void refuse_changed_list(const std::vector<ListedEntry>& now, std::vector<ShownChange> shown) {
  std::vector<std::pair<std::string, std::string>> current;
  for (const ListedEntry& entry : now) current.emplace_back(entry.path, entry.status);
  std::vector<std::pair<std::string, std::string>> seen;
  for (ShownChange& change : shown) {
    seen.emplace_back(std::move(change.path), std::move(change.status));
  }
  std::sort(current.begin(), current.end());
  std::sort(seen.begin(), seen.end());
  if (current == seen) return;

  std::vector<std::string> added, gone, changed;
  std::size_t i = 0, j = 0;
  while (i < current.size() || j < seen.size()) {
    if (j == seen.size() || (i < current.size() && current[i].first < seen[j].first)) {
      added.push_back(current[i++].first);
    } else if (i == current.size() || seen[j].first < current[i].first) {
      gone.push_back(seen[j++].first);
    } else {
      if (current[i].second != seen[j].second) {
        changed.push_back(current[i].first + " (now " + current[i].second + ")");
      }
      ++i;
      ++j;
    }
  }
  std::vector<std::string> parts;
  if (!added.empty()) parts.push_back("new: " + some_names(added));
  if (!gone.empty()) parts.push_back("no longer changed: " + some_names(gone));
  if (!changed.empty()) parts.push_back("changed otherwise: " + some_names(changed));
  std::string detail;
  for (const std::string& part : parts) detail += (detail.empty() ? "" : "; ") + part;
  throw GitError("Not committed: the changes are no longer the ones listed (" + detail +
                 "). The list now shows them as they are: check it and commit again.");
}

// One commit at a time per repository in this process, from its status check to the index
// brought up to the commit: two presses must not both pass the check.
std::mutex& repository_lock(const std::string& project_path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ec;
  std::string key = std::filesystem::weakly_canonical(project_path, ec).string();
  if (ec || key.empty()) key = project_path;
  std::lock_guard guard(registry_mutex);
  auto& lock = locks[key];
  if (!lock) lock = std::make_unique<std::mutex>();
  return *lock;
}

// A private folder for the copy of the index a commit is staged in, removed with it.
class StagingFolder {
 public:
  StagingFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tamsork-commit-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw GitError("Failed to stage files: cannot make a temporary folder: " +
                     system::os_error_cause(errno));
    }
    path_ = pattern;
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The repository's index file, as git names it for `project_path`.
std::string index_file(const std::string& project_path) {
  GitOutput where = run_git_command(project_path, {"rev-parse", "--git-path", "index"});
  if (!where.succeeded()) throw GitError(run_failed(where, "Failed to stage files"));
  std::string path = where.standard_output;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return join_to_folder(project_path, path);
}


std::mutex& step_hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(CommitStep)>& step_hook() {
  static std::function<void(CommitStep)> hook;
  return hook;
}

void reach(CommitStep step) {
  std::function<void(CommitStep)> hook;
  {
    std::lock_guard guard(step_hook_mutex());
    hook = step_hook();
  }
  if (hook) hook(step);
}

std::atomic<std::int64_t> index_lock_wait_ms{10'000};

// The whole of the file at `path`; none when there is no such file. Other failures throw
// GitError with `message` and the cause.
std::optional<std::string> read_whole(const std::string& path, std::string_view message) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw GitError(std::string(message) + ": cannot read " + path + ": " +
                   system::os_error_cause(errno));
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw GitError(std::string(message) + ": cannot read " + path + ": " +
                     system::os_error_cause(error));
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

// git's own lock on the repository's index, taken as git takes it: "<index>.lock" made
// exclusively, written and renamed over the index. While it is held every git program that
// would write the index fails, so it is held only while the index is read and replaced.
class IndexLock {
 public:
  // Waits for another program's lock to go, up to the commit's wait; none when it stayed.
  static std::unique_ptr<IndexLock> take(const std::string& index) {
    const std::string lock = index + ".lock";
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(index_lock_wait_ms.load());
    bool told = false;
    for (;;) {
      const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) return std::unique_ptr<IndexLock>(new IndexLock(index, lock, fd));
      if (errno != EEXIST) {
        throw GitError("Failed to stage files: cannot lock the index: " +
                       system::os_error_cause(errno));
      }
      if (!told) {
        told = true;
        reach(CommitStep::index_lock_busy);
        continue;
      }
      // Another git program holds it, most often for a few milliseconds; nothing tells when
      // it lets go, so look again shortly.
      if (std::chrono::steady_clock::now() >= until) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;

  ~IndexLock() {
    if (fd_ >= 0) ::close(fd_);
    if (!released_) ::unlink(lock_.c_str());
  }

  // The index as it is now; none when the repository has none.
  std::optional<std::string> read() const { return read_whole(index_, "Failed to stage files"); }

  // Replaces the index with `bytes`, or removes it for none, and so lets the lock go.
  void replace(const std::optional<std::string>& bytes) {
    if (!bytes) {
      if (::unlink(index_.c_str()) != 0 && errno != ENOENT) fail("cannot remove the index");
      return;  // the destructor removes the lock
    }
    std::string_view rest = *bytes;
    while (!rest.empty()) {
      const ssize_t wrote = ::write(fd_, rest.data(), rest.size());
      if (wrote < 0) {
        if (errno == EINTR) continue;
        fail("cannot write the index");
      }
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    if (::fsync(fd_) != 0) fail("cannot write the index");
    ::close(fd_);
    fd_ = -1;
    if (::rename(lock_.c_str(), index_.c_str()) != 0) fail("cannot replace the index");
    released_ = true;
  }

 private:
  IndexLock(std::string index, std::string lock, int fd)
      : index_(std::move(index)), lock_(std::move(lock)), fd_(fd) {}

  [[noreturn]] void fail(std::string_view what) {
    throw GitError("Failed to stage files: " + std::string(what) + ": " +
                   system::os_error_cause(errno));
  }

  std::string index_;
  std::string lock_;
  int fd_ = -1;
  bool released_ = false;
};

// Each of `paths`' entries ("<mode> <object> <stage>" lines) in the index file `index`; a path
// it does not hold is not in the map. (ls-files takes no list of paths from a file, and a long
// list would not fit in its arguments, so the whole index is read.)
std::map<std::string, std::string> index_entries(const std::string& project_path,
                                                 const std::string& index,
                                                 const std::set<std::string>& paths) {
  GitOutput listing = run_git_command(project_path, {"ls-files", "--stage", "-z"},
                                      {{"GIT_INDEX_FILE", index}});
  if (!listing.succeeded()) throw GitError(run_failed(listing, "Failed to read the index"));
  std::map<std::string, std::string> entries;
  const std::string& output = listing.standard_output;
  std::size_t position = 0;
  while (position < output.size()) {
    std::size_t end = output.find('\0', position);
    if (end == std::string::npos) end = output.size();
    const std::string_view record(output.data() + position, end - position);
    position = end + 1;
    const std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string path(record.substr(tab + 1));
    if (paths.count(path) == 0) continue;
    std::string& lines = entries[std::move(path)];
    lines += record.substr(0, tab);
    lines += '\n';
  }
  return entries;
}

// The repository's index before a commit brought it up, and after.
struct IndexUpdate {
  std::optional<std::string> before;
  std::string after;
};

// After a refused commit: the index as it was, when nobody changed it since it was brought up.
// Someone who did keeps what they made of it, with the listed paths staged; so does a lock
// that stays taken. Either is logged, never thrown over the commit's own failure.
void put_back(const std::string& real_index, const IndexUpdate& update) {
  try {
    std::unique_ptr<IndexLock> index_lock = IndexLock::take(real_index);
    if (!index_lock) {
      app_log::warn(app_log::kCommands,
                    "A refused commit left the listed changes staged: the index stayed locked");
      return;
    }
    if (index_lock->read() != update.after) {
      app_log::warn(app_log::kCommands,
                    "A refused commit left the listed changes staged: the index changed since");
      return;
    }
    index_lock->replace(update.before);
  } catch (const GitError& failure) {
    app_log::warn(app_log::kCommands,
                  std::string("A refused commit left the listed changes staged: ") + failure.what());
  }
}


// What bringing the repository's index up did: nothing when the lock stayed taken.
struct IndexBroughtUp {
  bool locked = true;
  std::optional<IndexUpdate> update;  // none when no path needed it
};

// The index's file facts, taken before it is copied (nullopt when there is none yet).
std::optional<struct stat> index_facts(const std::string& index) {
  struct stat info {};
  if (::stat(index.c_str(), &info) == 0) return info;
  if (errno == ENOENT) return std::nullopt;
  throw GitError(std::string("Failed to stage files: cannot read the index: ") +
                 std::strerror(errno));
}

// Gives a copy of the index the index's modification time. Git trusts an entry's file facts
// only when the file is older than the index holding them; a copy with a time of its own would
// make a file changed in the index's last second look unchanged to the status and to `git add`.
// The time is the one taken before the copy: an index replaced meanwhile only makes git look
// at more files again, never fewer.
void keep_index_time(const std::optional<struct stat>& facts, const std::string& copy) {
  if (!facts) return;
  const struct timespec times[2] = {facts->st_atim, facts->st_mtim};
  if (::utimensat(AT_FDCWD, copy.c_str(), times, 0) != 0) {
    throw GitError(std::string("Failed to stage files: cannot copy the index: ") +
                   std::strerror(errno));
  }
}

// Under git's lock on the repository's index: each of `paths` (as git prints them) whose
// entries there are still `expected` (absent from it: absent there) takes its entries in
// `tree`; a path someone changed since keeps what they made of it, and no other path is
// touched. Working files go in `staging`.
IndexBroughtUp bring_index_up(const std::string& project_path, const std::string& real_index,
                              const StagingFolder& staging, const std::vector<std::string>& paths,
                              const std::map<std::string, std::string>& expected,
                              const std::string& tree) {
  std::unique_ptr<IndexLock> index_lock = IndexLock::take(real_index);
  if (!index_lock) return {false, std::nullopt};
  const std::optional<struct stat> facts = index_facts(real_index);
  std::optional<std::string> before = index_lock->read();
  const std::string current = staging.file("current");
  ::unlink(current.c_str());
  if (before && system::replace_file_contents(current, *before) != 0) {
    throw GitError("Failed to stage files: cannot copy the index.");
  }
  if (before) keep_index_time(facts, current);
  const std::pair<std::string, std::string> literal{"GIT_LITERAL_PATHSPECS", "1"};
  const auto spec_of = [&staging](std::string_view name, const std::string& list) {
    const std::string file = staging.file(name);
    if (system::replace_file_contents(file, list) != 0) {
      throw GitError("Failed to stage files: cannot write the list of paths.");
    }
    return std::vector<std::string>{"--pathspec-from-file=" + file, "--pathspec-file-nul"};
  };
  const std::map<std::string, std::string> now =
      index_entries(project_path, current, {paths.begin(), paths.end()});
  std::string follow;
  for (const std::string& path : paths) {
    const auto was = expected.find(path);
    const auto is = now.find(path);
    const bool same = (was == expected.end() && is == now.end()) ||
                      (was != expected.end() && is != now.end() && was->second == is->second);
    if (same) follow += path + '\0';
  }
  if (follow.empty()) return {};

  const std::pair<std::string, std::string> in_current{"GIT_INDEX_FILE", current};
  std::vector<std::string> reset_arguments = {"reset", "-q", tree};
  for (std::string& argument : spec_of("follow", follow)) {
    reset_arguments.push_back(std::move(argument));
  }
  GitOutput reset = run_git_command(project_path, reset_arguments, {in_current, literal});
  if (!reset.succeeded()) throw GitError(run_failed(reset, "Failed to stage files"));
  // Only the file facts of entries whose content matches the work tree are refreshed, so that
  // the next status need not read those files again; its outcome changes nothing else.
  run_git_command(project_path, {"update-index", "-q", "--refresh"}, {in_current});
  std::optional<std::string> after = read_whole(current, "Failed to stage files");
  if (!after) throw GitError("Failed to stage files: the index copy is gone.");
  index_lock->replace(after);
  return {true, IndexUpdate{std::move(before), std::move(*after)}};
}

}  // namespace

std::vector<PorcelainEntry> parse_porcelain_status(std::string_view output) {
  const std::string prefix = "Failed to parse git status output: ";
  std::vector<PorcelainEntry> entries;
  std::size_t position = 0;
  while (position < output.size()) {
    if (output.size() - position < 3) throw GitError(prefix + "truncated status entry.");
    if (output[position + 2] != ' ') throw GitError(prefix + "malformed status separator.");
    PorcelainEntry entry;
    entry.index_letter = output[position];
    entry.work_tree_letter = output[position + 1];
    std::size_t path_start = position + 3;
    std::size_t terminator =
        path_start < output.size() ? output.find('\0', path_start) : std::string_view::npos;
    if (terminator == std::string_view::npos) throw GitError(prefix + "missing path terminator.");
    entry.path_bytes = std::string(output.substr(path_start, terminator - path_start));
    entry.path = system::utf8::lossy(entry.path_bytes);
    position = terminator + 1;
    const char x = entry.index_letter;
    const char y = entry.work_tree_letter;
    if (x == 'C' || x == 'R' || y == 'R' || y == 'C') {
      std::size_t source_end =
          position < output.size() ? output.find('\0', position) : std::string_view::npos;
      if (source_end == std::string_view::npos) {
        throw GitError(prefix + "missing rename source path terminator.");
      }
      position = source_end + 1;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string change_status(char x, char y) {
  if (x == '?' && y == '?') return "untracked";
  if (x == 'U' || y == 'U') return "conflicted";
  if (x == 'R' || y == 'R') return "renamed";
  if (x == 'D' || y == 'D') return "deleted";
  if (x == 'A' || y == 'A') return "added";
  return "modified";
}

NumstatTotals sum_numstat_counts(std::string_view text) {
  NumstatTotals totals;
  for (std::string_view line : text_lines(text)) {
    std::size_t first_tab = line.find('\t');
    std::string_view added = line.substr(0, first_tab);
    std::string_view deleted = "0";
    if (first_tab != std::string_view::npos) {
      std::string_view rest = line.substr(first_tab + 1);
      deleted = rest.substr(0, rest.find('\t'));
    }
    totals.added = saturating_add(totals.added, parse_count(added));
    totals.deleted = saturating_add(totals.deleted, parse_count(deleted));
  }
  return totals;
}

void append_diff_section(std::string& buffer, std::string_view section) {
  std::string_view trimmed = tamsork_notebook::text::trim(section);
  if (trimmed.empty()) return;
  if (!buffer.empty()) {
    if (buffer.back() != '\n') buffer += '\n';
    buffer += '\n';
  }
  buffer += trimmed;
  buffer += '\n';
}

std::uint32_t count_text_lines(std::string_view text) {
  std::size_t count = text_lines(text).size();
  return count > kMaxCount ? kMaxCount : static_cast<std::uint32_t>(count);
}

std::string synthesize_untracked_diff(const std::string& folder, const std::string& path) {
  GitOutput status =
      run_git_command(folder, {"status", "--porcelain", "-z", "--untracked-files=all", "--", path});
  if (!status.succeeded()) throw GitError(run_failed(status, "Failed to inspect untracked files"));
  std::string diff;
  tamsork_notebook::UnlistableNames skipped(folder);
  for (const PorcelainEntry& entry : parse_porcelain_status(status.standard_output)) {
    if (entry.index_letter != '?' || entry.work_tree_letter != '?') continue;
    // Shown under its decoded name, the file would stand for one that does not exist.
    if (!skipped.listable(entry.path_bytes)) continue;
    std::string trimmed = tamsork_notebook::text::trimmed(entry.path);
    if (trimmed.empty() || trimmed.back() == '/') continue;
    const std::string full_path = join_to_folder(folder, trimmed);

    // A link is shown as git shows one, by its target text: the file it leads to may lie
    // outside the repository.
    std::optional<std::string> target = link_target(full_path);
    std::string content;
    if (target) {
      content = system::utf8::lossy(*target);
    } else {
      struct stat info {};
      if (::stat(full_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      content = untracked_content(full_path);
    }

    std::string shown = trimmed;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    std::vector<std::string_view> lines = text_lines(content);
    const std::size_t count = lines.size();
    std::string section;
    section += "diff --git a/" + shown + " b/" + shown + "\n";
    section += target ? "new file mode 120000\n" : "new file mode 100644\n";
    section += "index 0000000..0000000\n";
    section += "--- /dev/null\n";
    section += "+++ b/" + shown + "\n";
    section +=
        "@@ -0,0 +" + std::to_string(count > 0 ? 1 : 0) + "," + std::to_string(count) + " @@\n";
    for (std::string_view line : lines) {
      section += '+';
      section += line;
      section += '\n';
    }
    append_diff_section(diff, section);
  }
  skipped.log(app_log::kCommands);
  return diff;
}

std::vector<GitLocalChange> git_local_changes(const std::string& project_path) {
  require_git_root(project_path);
  GitOutput status =
      run_git_command(project_path, {"status", "--porcelain", "-z", "--untracked-files=all"});
  if (!status.succeeded()) throw GitError(run_failed(status, "Failed to read git status"));

  std::vector<GitLocalChange> changes;
  for (ListedEntry& entry : listed_entries(parse_porcelain_status(status.standard_output))) {
    // git is asked by the trimmed name, or, for a name that is not UTF-8, by its bytes.
    const std::string git_path = entry.utf8 ? entry.path : entry.path_bytes;
    GitLocalChange change;
    change.path = std::move(entry.path);
    change.status = std::move(entry.status);
    if (!entry.utf8) change.cannot_commit = std::string(kNotUtf8Reason);
    if (change.status == "untracked") {
      change.added_lines =
          count_text_lines(untracked_content(join_to_folder(project_path, git_path)));
    } else {
      GitOutput unstaged = run_git_command(project_path, {"diff", "--numstat", "--", git_path});
      if (!unstaged.succeeded()) {
        throw GitError(run_failed(unstaged, "Failed to compute unstaged diff stats"));
      }
      GitOutput staged =
          run_git_command(project_path, {"diff", "--cached", "--numstat", "--", git_path});
      if (!staged.succeeded()) {
        throw GitError(run_failed(staged, "Failed to compute staged diff stats"));
      }
      NumstatTotals a = sum_numstat_counts(system::utf8::lossy(unstaged.standard_output));
      NumstatTotals b = sum_numstat_counts(system::utf8::lossy(staged.standard_output));
      change.added_lines = saturating_add(a.added, b.added);
      change.deleted_lines = saturating_add(a.deleted, b.deleted);
    }
    changes.push_back(std::move(change));
  }
  std::stable_sort(
      changes.begin(), changes.end(),
      [](const GitLocalChange& a, const GitLocalChange& b) { return a.path < b.path; });
  return changes;
}

std::string git_file_diff(const std::string& project_path, const std::string& file_path) {
  require_git_root(project_path);
  const std::string path = tamsork_notebook::text::trimmed(file_path);
  if (path.empty()) throw GitError("File path is required.");
  struct stat info {};
  const bool folder =
      path.back() == '/' ||
      (::stat(join_to_folder(project_path, path).c_str(), &info) == 0 && S_ISDIR(info.st_mode));

  GitOutput unstaged_run = run_git_command(project_path, {"diff", "--", path});
  if (!unstaged_run.succeeded()) {
    throw GitError(run_failed(unstaged_run, "Failed to read unstaged diff"));
  }
  GitOutput staged_run = run_git_command(project_path, {"diff", "--cached", "--", path});
  if (!staged_run.succeeded()) throw GitError(run_failed(staged_run, "Failed to read staged diff"));
  std::string unstaged = system::utf8::lossy(unstaged_run.standard_output);
  std::string staged = system::utf8::lossy(staged_run.standard_output);

  if (folder) {
    std::string joined;
    append_diff_section(joined, unstaged);
    append_diff_section(joined, staged);
    append_diff_section(joined, synthesize_untracked_diff(project_path, path));
    return joined;
  }
  auto blank = [](std::string_view text) { return tamsork_notebook::text::trim(text).empty(); };
  if (!blank(unstaged)) return unstaged;
  if (!blank(staged)) return staged;
  std::string untracked = synthesize_untracked_diff(project_path, path);
  if (!blank(untracked)) return untracked;
  if (names_nothing_after_decoding(project_path, path)) {
    throw GitError("Cannot show the changes of " + path +
                   ": no file has this name (a name that is not UTF-8 cannot be given as text).");
  }
  return std::string();
}

GitCommitResult git_local_commit(const std::string& project_path, const std::string& message,
                                 const std::vector<ShownChange>& shown) {
  require_git_root(project_path);
  const std::string trimmed_message = tamsork_notebook::text::trimmed(message);
  if (trimmed_message.empty()) throw GitError("Commit message is required.");

  std::lock_guard lock(repository_lock(project_path));
  StagingFolder staging;
  const std::pair<std::string, std::string> literal{"GIT_LITERAL_PATHSPECS", "1"};

  // The index is copied first and the status read against the copy: what is committed is
  // staged in that copy, so a path staged after the copy cannot be committed unlisted, and one
  // staged before it is listed and compared.
  const std::string real_index = index_file(project_path);
  const std::string copy = staging.file("index");
  std::error_code ec;
  const std::optional<struct stat> facts = index_facts(real_index);
  if (facts) {
    std::filesystem::copy_file(real_index, copy, ec);
    if (ec) throw GitError("Failed to stage files: cannot copy the index: " + ec.message());
    keep_index_time(facts, copy);
  }
  const std::pair<std::string, std::string> in_copy{"GIT_INDEX_FILE", copy};
  reach(CommitStep::index_copied);

  // Read as the listing reads it, so that what it showed can be told from what is there now.
  GitOutput status = run_git_command(
      project_path, {"status", "--porcelain", "-z", "--untracked-files=all"}, {in_copy});
  if (!status.succeeded()) throw GitError(run_failed(status, "Failed to read git status"));
  const std::vector<PorcelainEntry> entries = parse_porcelain_status(status.standard_output);
  refuse_unnamable_paths(entries);
  const std::vector<ListedEntry> listed = listed_entries(entries);
  if (listed.empty() && shown.empty()) throw GitError("No local changes to commit.");
  refuse_changed_list(listed, shown);

  // The paths exactly as git printed them, taken literally: a name with "*" is that file only.
  // Staging takes those with changes in the work tree; the others are in the index already,
  // where a path removed from it would match nothing and fail the staging.
  std::string unstaged_paths;
  for (const ListedEntry& entry : listed) {
    if (entry.staged_whole) continue;
    unstaged_paths += entry.path_bytes;
    unstaged_paths += '\0';
  }
  const auto pathspec_file = [&staging](std::string_view name, std::string_view paths) {
    const std::string file = staging.file(name);
    if (system::replace_file_contents(file, paths) != 0) {
      throw GitError("Failed to stage files: cannot write the list of paths.");
    }
    return std::vector<std::string>{"--pathspec-from-file=" + file, "--pathspec-file-nul"};
  };
  std::vector<std::string> paths;
  for (const ListedEntry& entry : listed) paths.push_back(entry.path_bytes);
  // The listed paths as the copy held them, to tell later which ones the user staged anew.
  const std::map<std::string, std::string> copied =
      index_entries(project_path, copy, {paths.begin(), paths.end()});

  if (!unstaged_paths.empty()) {
    std::vector<std::string> add_arguments = {"add", "-A"};
    for (std::string& argument : pathspec_file("unstaged", unstaged_paths)) {
      add_arguments.push_back(std::move(argument));
    }
    GitOutput add = run_git_command(project_path, add_arguments, {in_copy, literal});
    if (!add.succeeded()) throw GitError(run_failed(add, "Failed to stage files"));
  }
  GitOutput tree_run = run_git_command(project_path, {"write-tree"}, {in_copy});
  if (!tree_run.succeeded()) throw GitError(run_failed(tree_run, "Failed to stage files"));
  const std::string tree = trimmed_git_text(tree_run.standard_output);
  reach(CommitStep::index_update_next);

  // The repository's index takes the listed paths as the commit will hold them before the
  // commit is made: a commit whose index could not follow it would leave the index showing
  // changes that undo it. A listed path the user staged anew since the copy keeps that
  // staging; other paths are not touched.
  const IndexBroughtUp before_commit =
      bring_index_up(project_path, real_index, staging, paths, copied, tree);
  if (!before_commit.locked) {
    throw GitError("Not committed: another git program is using this repository's index (" +
                   real_index +
                   ".lock exists). Let it finish, or remove that file when no git program "
                   "runs, and commit again.");
  }
  const std::optional<IndexUpdate>& update = before_commit.update;

  GitOutput commit = run_git_command(project_path, {"commit", "-m", trimmed_message}, {in_copy});
  if (!commit.succeeded()) {
    if (update) put_back(real_index, *update);
    // git prints this on its standard output, some versions on standard error.
    const std::string_view kNothing = "nothing to commit";
    if (trimmed_git_text(commit.standard_error).find(kNothing) != std::string::npos ||
        trimmed_git_text(commit.standard_output).find(kNothing) != std::string::npos) {
      throw GitError("No local changes to commit.");
    }
    throw GitError(run_failed(commit, "Failed to create commit"));
  }

  // A hook may have staged more in the copy (a formatter): the paths it changed follow the
  // commit too, where the index still holds them as brought up above.
  GitOutput committed_tree = run_git_command(project_path, {"write-tree"}, {in_copy});
  if (!committed_tree.succeeded()) {
    throw GitError(run_failed(committed_tree, "Commit created but updating the index failed"));
  }
  const std::string hooked = trimmed_git_text(committed_tree.standard_output);
  if (hooked != tree) {
    GitOutput changed = run_git_command(
        project_path, {"diff-tree", "-r", "-z", "--name-only", "--no-renames", tree, hooked});
    if (!changed.succeeded()) {
      throw GitError(run_failed(changed, "Commit created but updating the index failed"));
    }
    std::vector<std::string> hook_paths;
    std::string_view rest = changed.standard_output;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\0'), rest.size());
      if (end > 0) hook_paths.emplace_back(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    // Where the index took the listed paths as the tree holds them (a path the user staged
    // anew differs from it, and so stays as the user left it).
    StagingFolder expected_folder;
    const std::string expected_index = expected_folder.file("index");
    GitOutput read_tree = run_git_command(project_path, {"read-tree", tree},
                                          {{"GIT_INDEX_FILE", expected_index}});
    if (!read_tree.succeeded()) {
      throw GitError(run_failed(read_tree, "Commit created but updating the index failed"));
    }
    const std::map<std::string, std::string> expected =
        index_entries(project_path, expected_index, {hook_paths.begin(), hook_paths.end()});
    if (!bring_index_up(project_path, real_index, staging, hook_paths, expected, hooked).locked) {
      throw GitError("Commit created but updating the index failed: another git program holds " +
                     real_index + ".lock");
    }
  }

  // The answer is the commit this run made, as git's summary names it, and only while HEAD
  // is that commit: another program's reset that read HEAD before the commit writes it back
  // after, and HEAD then names an older commit that holds none of these changes.
  GitOutput head = run_git_command(project_path, {"rev-parse", "HEAD"});
  if (!head.succeeded()) {
    throw GitError(run_failed(head, "Commit created but SHA lookup failed"));
  }
  const std::string head_sha = trimmed_git_text(head.standard_output);
  GitCommitResult result;
  result.summary = trimmed_git_text(commit.standard_output);
  const std::string named = summary_commit_id(result.summary);
  if (named.empty()) {
    throw GitError("Commit created but SHA lookup failed: git's summary names no commit (" +
                   (result.summary.empty() ? std::string("it printed nothing") : result.summary) +
                   "), and HEAD (" + head_sha + ") cannot be told to be it.");
  }
  std::string made = head_sha;
  if (!head_sha.starts_with(named)) {
    GitOutput resolved =
        run_git_command(project_path, {"rev-parse", "--verify", "--quiet", named + "^{commit}"});
    made = resolved.succeeded() ? trimmed_git_text(resolved.standard_output) : named;
    throw GitError("Not committed to the branch: the commit " + made +
                   " was made, but another git program moved HEAD to " + head_sha +
                   " right after (a reset or checkout meanwhile), so the branch does not hold "
                   "it. Check the history and the changes, and commit again.");
  }
  result.commit_sha = made;
  return result;
}

void set_commit_step_hook(std::function<void(CommitStep)> hook) {
  std::lock_guard guard(step_hook_mutex());
  step_hook() = std::move(hook);
}

std::chrono::milliseconds set_index_lock_wait(std::chrono::milliseconds wait) {
  return std::chrono::milliseconds(index_lock_wait_ms.exchange(wait.count()));
}

std::string git_status_stamp(const std::string& project_path) {
  require_git_root(project_path);
  GitOutput status = run_git_command(
      project_path, {"status", "--porcelain=v2", "-z", "--branch", "--untracked-files=all"});
  if (!status.succeeded()) throw GitError(run_failed(status, "Failed to read git status"));

  // FNV-1a over the status (which holds the branch and its commit) and the size and times of
  // each changed file, so that a file edited again with the same status counts as a change.
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](std::string_view bytes) {
    for (unsigned char c : bytes) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
  };
  const std::string& output = status.standard_output;
  mix(output);
  // Records end with NUL; a rename's or copy's ("2 …") is followed by its source path.
  std::size_t position = 0;
  bool source_follows = false;
  while (position < output.size()) {
    std::size_t end = output.find('\0', position);
    if (end == std::string::npos) end = output.size();
    std::string_view record(output.data() + position, end - position);
    position = end + 1;
    if (source_follows) {
      source_follows = false;
      continue;
    }
    if (record.size() < 2 || record[1] != ' ') continue;
    // The path follows this many space-separated fields.
    int fields = 0;
    switch (record[0]) {
      case '1':
        fields = 8;
        break;
      case '2':
        fields = 9;
        source_follows = true;
        break;
      case 'u':
        fields = 10;
        break;
      case '?':
        fields = 1;
        break;
      default:
        continue;
    }
    std::size_t start = 0;
    for (int f = 0; f < fields && start != std::string_view::npos; ++f) {
      start = record.find(' ', start);
      if (start != std::string_view::npos) ++start;
    }
    if (start == std::string_view::npos) continue;
    struct stat info {};
    const std::string full = join_to_folder(project_path, std::string(record.substr(start)));
    if (::lstat(full.c_str(), &info) != 0) continue;
    const std::int64_t facts[] = {static_cast<std::int64_t>(info.st_size),
                                  static_cast<std::int64_t>(info.st_mtim.tv_sec),
                                  static_cast<std::int64_t>(info.st_mtim.tv_nsec),
                                  static_cast<std::int64_t>(info.st_ctim.tv_sec),
                                  static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
    mix(std::string_view(reinterpret_cast<const char*>(facts), sizeof facts));
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace tamsork::core
