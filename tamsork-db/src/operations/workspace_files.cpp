#include "workspace_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>
#include <vector>

#include "tamsork_db/utf8.hpp"
#include "tamsork_db/workspace_transfer.hpp"
#include "tamsork_system/file_io.hpp"

namespace tamsork_db::workspace::detail {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return utf8::lossy(path.string()); }

std::string os_cause(int error) {
  // The system's own words ("File too large") read as if the file were at fault.
  if (error == EFBIG)
    return "the file is larger than this system allows (os error " + std::to_string(EFBIG) + ")";
  return tamsork::system::os_error_cause(error);
}

std::string sql_cause(const Error& error, Connection& connection) {
  const int primary = error.sqlite_code() & 0xff;
  if ((primary == SQLITE_IOERR || primary == SQLITE_FULL) &&
      sqlite3_system_errno(connection.handle()) == EFBIG) {
    return os_cause(EFBIG);
  }
  return error.message();
}

std::string sql_cause(const Error& error) { return error.message(); }

std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

bool same_file(const fs::path& a, const fs::path& b) {
  auto first = stat_of(a);
  auto second = stat_of(b);
  return first && second && first->st_dev == second->st_dev && first->st_ino == second->st_ino;
}

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

namespace {

std::atomic<unsigned> partial_counter{0};

// The partial files this process is writing. A sweep in this process passes over them without
// opening them: closing a descriptor of a file ends every lock the process holds on it,
// SQLite's own on a copy under way among them.
std::mutex live_partials_mutex;
std::set<std::string>& live_partials() {
  static std::set<std::string> paths;
  return paths;
}

bool is_live_partial(const fs::path& path) {
  std::lock_guard<std::mutex> lock(live_partials_mutex);
  return live_partials().contains(path.native());
}

void set_live_partial(const fs::path& path, bool live) {
  std::lock_guard<std::mutex> lock(live_partials_mutex);
  if (live) {
    live_partials().insert(path.native());
  } else {
    live_partials().erase(path.native());
  }
}

// The partial file's name is this process's own: what SQLite made beside it is too.
void remove_partial(const fs::path& path) {
  ::unlink(path.c_str());
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    ::unlink((path.native() + suffix).c_str());
  }
}

}  // namespace

PartialFile::PartialFile(const fs::path& target, std::string_view failure_prefix) {
  std::error_code ec;
  target_ = fs::absolute(target, ec);
  if (ec) target_ = target;
  const std::string name = "." + target_.filename().string() + "." + std::to_string(::getpid()) +
                           "-" + std::to_string(partial_counter.fetch_add(1)) + ".partial";
  path_ = target_.parent_path() / name;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    throw TransferError(std::string(failure_prefix) + ": " + os_cause(errno));
  }
  // Held while this lives, until the file has its name: a sweep of dead runs' leftovers passes
  // over a file it cannot lock, and removes one whose lock is free, whatever the process number
  // in its name says (a number is reused; another machine's process shares none).
  (void)::flock(fd_, LOCK_EX | LOCK_NB);
  set_live_partial(path_, true);
  // The creation mask could only take bits away; the mode is meant exactly.
  (void)::fchmod(fd_, 0600);
}

PartialFile::~PartialFile() {
  // Removed before its descriptor (and lock) goes, so no sweep can take it for a dead run's.
  if (!placed_) remove_partial(path_);
  if (fd_ >= 0) ::close(fd_);
  set_live_partial(path_, false);
}

int PartialFile::sync() {
  // SQLite wrote through its own descriptor; syncing ours flushes the same file. The
  // descriptor stays open, and its lock held, until the file has its name.
  if (fd_ < 0) return EBADF;
  if (::fsync(fd_) != 0) return errno;
  return 0;
}

int PartialFile::rename_into_place() {
  if (::rename(path_.c_str(), target_.c_str()) != 0) return errno;
  placed_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  set_live_partial(path_, false);
  int folder = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    (void)::fsync(folder);  // the rename is done; a folder that cannot sync changes nothing
    ::close(folder);
  }
  return 0;
}

void PartialFile::discard() {
  if (!placed_) remove_partial(path_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  placed_ = true;
  set_live_partial(path_, false);
}

void copy_database_into(Connection& source, const fs::path& destination) {
  // The read: one the caller has open, or one begun here that takes SQLite's shared lock (or
  // its snapshot of the log) at once, before the first page is copied.
  const bool own_read = !source.in_transaction();
  if (own_read) {
    source.execute("BEGIN");
    try {
      source.execute("SELECT COUNT(*) FROM sqlite_master");
    } catch (const Error&) {
      source.execute("ROLLBACK");
      throw;
    }
  }
  struct EndRead {
    Connection& source;
    bool own;
    ~EndRead() {
      if (!own || !source.in_transaction()) return;
      try {
        source.execute("ROLLBACK");
      } catch (const Error&) {
        // The connection closes soon after; its read ends with it.
      }
    }
  } end_read{source, own_read};

  Connection target = Connection::open(destination, OpenMode::read_write);
  // A new private file: a journal would only be one more file to leave behind on a failure.
  target.execute("PRAGMA journal_mode = OFF");
  sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
  if (backup == nullptr) {
    throw Error(ErrorKind::execution, target.last_error_message(),
                sqlite3_extended_errcode(target.handle()));
  }
  const int stepped = sqlite3_backup_step(backup, -1);
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
    const int code = finished != SQLITE_OK ? finished : stepped;
    const Error failure(ErrorKind::execution, sqlite3_errstr(code), code);
    throw Error(ErrorKind::execution, sql_cause(failure, target), code);
  }
  // The pages carry the source's journal mode; a copy in log mode would make a log and its
  // index beside itself whenever it is opened, here and in the data folder later.
  target.execute("PRAGMA journal_mode = DELETE");
}

std::optional<std::string> integrity_problems(Connection& database, std::string_view schema) {
  std::vector<std::string> found;
  try {
    Statement statement = database.prepare("PRAGMA \"" + std::string(schema) + "\".integrity_check");
    while (statement.step()) {
      const Row row = statement.row();
      found.push_back(row.is_null("integrity_check") ? "" : row.text("integrity_check"));
    }
  } catch (const Error& e) {
    // Damage that stops the check itself is its finding.
    const int primary = e.sqlite_code() & 0xff;
    if (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB) throw;
    return e.message();
  }
  if (found.size() == 1 && found.front() == "ok") return std::nullopt;
  if (found.empty()) return std::string("no answer");
  std::string text = found.front();
  if (found.size() > 1) text += " (and " + std::to_string(found.size() - 1) + " more)";
  return text;
}

namespace {

// A partial file's name ".<target>.<pid>-<n>.partial", or the name of a side file SQLite made
// beside one: the owner's process number and the partial file's own name.
struct PartialName {
  pid_t owner = 0;
  std::string partial;
};

std::optional<PartialName> partial_name(std::string_view name) {
  if (!name.starts_with(".")) return std::nullopt;
  for (std::string_view side : {"-journal", "-wal", "-shm"}) {
    if (name.ends_with(side)) name.remove_suffix(side.size());
  }
  PartialName parsed{0, std::string(name)};
  constexpr std::string_view kEnd = ".partial";
  if (!name.ends_with(kEnd)) return std::nullopt;
  name.remove_suffix(kEnd.size());
  const auto dot = name.rfind('.');
  const auto dash = name.rfind('-');
  if (dot == std::string_view::npos || dash == std::string_view::npos || dash < dot) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(dot + 1, dash - dot - 1);
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), parsed.owner);
  if (error != std::errc() || end != digits.data() + digits.size() || parsed.owner <= 0) {
    return std::nullopt;
  }
  return parsed;
}

// True when nobody holds the partial file's lock: a run that died. Every run holds the lock of
// its partial file until the file has its name, so the lock alone decides; a file whose lock
// cannot be asked stays.
bool left_by_dead_run(const fs::path& folder, const PartialName& name) {
  if (is_live_partial(folder / name.partial)) return false;
  const int fd =
      ::open((folder / name.partial).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;  // a side file whose partial file is gone already
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

}  // namespace

void sweep_dead_partials(const fs::path& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  std::vector<fs::path> dead;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (auto parsed = partial_name(name); parsed && left_by_dead_run(folder, *parsed)) {
      dead.push_back(folder / name);
    }
  }
  ::closedir(listing);
  for (const fs::path& path : dead) ::unlink(path.c_str());
}

}  // namespace tamsork_db::workspace::detail

namespace tamsork_db::workspace {

namespace fs = std::filesystem;

void sweep_dead_stagings(const fs::path& data_folder) {
  detail::sweep_dead_partials(data_folder);
  detail::sweep_dead_partials(data_folder / "backups");
}

std::optional<std::string> integrity_problems_of(const fs::path& path) {
  Connection database = Connection::open(path, OpenMode::read_only);
  return detail::integrity_problems(database);
}

}  // namespace tamsork_db::workspace

namespace tamsork_db::workspace::detail {

std::int64_t first_integer_or_zero(Statement& statement, std::string_view column) {
  if (!statement.step()) return 0;
  try {
    return statement.row().int64(column);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::type) return 0;
    throw;
  }
}

}  // namespace tamsork_db::workspace::detail
