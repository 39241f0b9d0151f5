#include "tamsork_db/untouched_view.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "database_files.hpp"
#include "tamsork_db/logging.hpp"
#include "tamsork_system/quirks.hpp"

namespace tamsork_db {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderPrefix = "tamsork-look-";
constexpr const char* kCopyName = "look.db";

// SQLite's locks on the database file: the pending, reserved and shared bytes from 1 GiB on,
// held in a transaction, and all the time by a connection that has the file in
// write-ahead-log mode open (it takes the shared lock before it opens the log's index, and
// holds the file exclusively while its close removes them).
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kLockBytes = 2 + 510;

std::string copy_error_text(int number) { return std::generic_category().message(number); }

bool locked_by_another_process(int fd, off_t start, off_t length) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  return ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// Whether another program has the file open through SQLite. Every program that has the log's
// index open holds a lock on the file too, so the file's locks tell it all: the index is never
// opened here, since closing a descriptor of it would drop the locks that this process's own
// connections hold on it.
bool in_use_elsewhere(int kept_file) {
  return locked_by_another_process(kept_file, kPendingByte, kLockBytes);
}

fs::path temporary_root() {
  std::error_code ec;
  fs::path root = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : root;
}

// A live look holds an exclusive flock on its folder; a folder of ours that nobody holds was
// left by a look that died with its program, and holds a copy of someone's database.
void remove_abandoned_folders(const fs::path& root) {
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) return;
  std::vector<fs::path> abandoned;
  while (const dirent* entry = ::readdir(dir)) {
    if (!std::string_view(entry->d_name).starts_with(kFolderPrefix)) continue;
    const fs::path folder = root / entry->d_name;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid()) {
      continue;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      fs::remove_all(folder, ec);
      if (!ec) abandoned.push_back(folder);
    }
    ::close(fd);
  }
  ::closedir(dir);
  for (const fs::path& folder : abandoned) {
    logging::info(logging::kDb, "Removed a look's copy left by a crash: " + folder.string());
  }
}

// Says what could not be read and where the copy was to go: the file itself may be sound.
[[noreturn]] void copy_failure(const fs::path& database, const fs::path& root, const fs::path& from,
                               int error, bool for_log) {
  throw LookCopyError((for_log ? "Could not read the changes logged beside " + database.string()
                               : "Could not copy " + database.string() +
                                     " to read it apart from its writers") +
                      ": copying " + from.filename().string() + " into " + root.string() +
                      " failed: " + copy_error_text(error));
}

// ---- Stopping ----

// The private copies that exist now, where a signal handler can find them: fixed slots of
// plain characters, claimed and filled with atomics, never a lock or an allocation.
struct CopySlot {
  std::atomic<bool> claimed{false};
  std::atomic<bool> filled{false};
  char folder[PATH_MAX] = {};
};
constexpr int kCopySlots = 32;
CopySlot copy_slots[kCopySlots];
std::atomic<bool> looks_stopping{false};
constexpr const char* kCopyFiles[] = {"look.db", "look.db-wal", "look.db-shm", "look.db-journal"};

int claim_copy_slot(const fs::path& folder) {
  if (folder.native().size() + 1 + std::strlen("look.db-journal") >= PATH_MAX) return -1;
  for (int i = 0; i < kCopySlots; ++i) {
    if (copy_slots[i].claimed.exchange(true)) continue;
    std::memcpy(copy_slots[i].folder, folder.c_str(), folder.native().size() + 1);
    copy_slots[i].filled.store(true, std::memory_order_release);
    return i;
  }
  return -1;  // more looks at once than slots: a later look's sweep removes what a stop leaves
}

void release_copy_slot(int slot) {
  if (slot < 0) return;
  copy_slots[slot].filled.store(false, std::memory_order_release);
  copy_slots[slot].claimed.store(false, std::memory_order_release);
}

bool copies_remain() {
  for (const CopySlot& slot : copy_slots) {
    if (slot.filled.load(std::memory_order_acquire)) return true;
  }
  return false;
}

// Statements on a private copy end early once the program is being stopped.
int interrupt_when_stopping(void*) noexcept {
  return looks_stopping.load(std::memory_order_relaxed) ? 1 : 0;
}

constexpr int kStopped = ECANCELED;

// Holds SIGINT and SIGTERM back on this thread while a private folder is made and entered in
// its slot, so that a stop never finds a folder that it cannot know of yet.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &before_);
  }
  ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// A descriptor to read `from`: the kept one of a database file (a descriptor of it closed
// again would drop this process's connections' locks on it), or one of its own for a log or a
// rollback journal, on which SQLite takes no lock, or for the look's own copy. -1 when it
// cannot be opened, errno saying why.
class CopiedFile {
 public:
  CopiedFile(const fs::path& from, bool database_file) {
    if (database_file) {
      fd_ = detail::kept_descriptor(from);
    } else {
      fd_ = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      own_ = true;
    }
  }
  ~CopiedFile() {
    if (own_ && fd_ >= 0) ::close(fd_);
  }
  CopiedFile(const CopiedFile&) = delete;
  CopiedFile& operator=(const CopiedFile&) = delete;
  int fd() const noexcept { return fd_; }

 private:
  int fd_ = -1;
  bool own_ = false;
};

// A side file that a writer's close removed after the look decided to copy it, or a log that
// its owner made private meanwhile: the files changed, and the copy is taken again, which says
// what it then finds (a log that cannot be read and may hold changes is refused by name).
bool side_file_went(const fs::path& database, const fs::path& from, int error) {
  return from != database &&
         (error == ENOENT || (error == EACCES && from.native().ends_with("-wal")));
}

// Copies `from` into `to`; false when `from` is a side file that went meanwhile.
bool copy_privately(const fs::path& database, const fs::path& root, const fs::path& from,
                    const fs::path& to, bool for_log) {
  const CopiedFile source(from, from == database);
  if (source.fd() < 0) {
    if (side_file_went(database, from, errno)) return false;
    copy_failure(database, root, from, errno, for_log);
  }
  // A copy of an earlier attempt goes first.
  ::unlink(to.c_str());
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) copy_failure(database, root, from, errno, for_log);
  std::vector<char> buffer(256 * 1024);
  int error = 0;
  for (off_t offset = 0;;) {
    if (looks_stopping.load(std::memory_order_relaxed)) {
      error = kStopped;
      break;
    }
    // By offset: the database file's descriptor is shared with every later look.
    const ssize_t got = ::pread(source.fd(), buffer.data(), buffer.size(), offset);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    offset += got;
    for (ssize_t done = 0; done < got && error == 0;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno != EINTR) error = errno;
      if (put > 0) done += put;
    }
    if (error != 0) break;
  }
  ::close(out);
  if (error != 0) copy_failure(database, root, from, error, for_log);
  return true;
}

// Reads all of `fd` into `buffer` from `offset`, up to its size; the count read, or -1.
ssize_t read_fully(int fd, std::vector<char>& buffer, off_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::pread(fd, buffer.data() + done, buffer.size() - done,
                                offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// True when the file at `from` holds exactly the bytes of its copy `to`; false too when `from`
// is a side file that went meanwhile.
bool same_bytes(const fs::path& database, const fs::path& root, const fs::path& from,
                const fs::path& to, bool for_log) {
  const CopiedFile source(from, from == database);
  if (source.fd() < 0) {
    if (side_file_went(database, from, errno)) return false;
    copy_failure(database, root, from, errno, for_log);
  }
  const CopiedFile copy(to, false);
  if (copy.fd() < 0) copy_failure(database, root, from, errno, for_log);
  std::vector<char> original(256 * 1024);
  std::vector<char> copied(original.size());
  for (off_t offset = 0;; offset += static_cast<off_t>(original.size())) {
    if (looks_stopping.load(std::memory_order_relaxed)) {
      copy_failure(database, root, from, kStopped, for_log);
    }
    const ssize_t got = read_fully(source.fd(), original, offset);
    if (got < 0) copy_failure(database, root, from, errno, for_log);
    const ssize_t had = read_fully(copy.fd(), copied, offset);
    if (had < 0) copy_failure(database, root, from, errno, for_log);
    if (got != had || !std::equal(original.begin(), original.begin() + got, copied.begin())) {
      return false;
    }
    if (static_cast<std::size_t>(got) < original.size()) return true;
  }
}

// What a writer's work changes of a file, seen from outside: whether it is there, which file it
// is, its length and its times.
struct FileState {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  bool operator==(const FileState&) const = default;
};

constexpr const char* kCopiedSuffixes[] = {"", "-wal", "-journal"};

std::array<FileState, 3> states_of(const fs::path& path) {
  std::array<FileState, 3> states{};
  for (std::size_t i = 0; i < states.size(); ++i) {
    struct stat status {};
    if (::stat((path.native() + kCopiedSuffixes[i]).c_str(), &status) != 0) continue;
    states[i] = {true,
                 status.st_dev,
                 status.st_ino,
                 status.st_size,
                 status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec,
                 status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec};
  }
  return states;
}

// How often a copy is taken again while a writer keeps changing the file.
constexpr int kSteadyCopyAttempts = 5;
std::atomic<void (*)(int)> copy_pause{nullptr};
std::atomic<void (*)(const char*, int)> side_copy_pause{nullptr};

// Once per program: the copies of looks that died with their program are removed at its first
// look, not only when a look happens to copy.
void sweep_abandoned_copies_once() {
  static std::once_flag swept;
  std::call_once(swept, [] { remove_abandoned_folders(temporary_root()); });
}

// How often a look starts over when the side files it found went before its first read; the
// last look reads a copy.
constexpr int kLooks = 3;
std::atomic<void (*)(int)> open_pause{nullptr};
constexpr int kReadOnly = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READONLY;

// Which files the log and its index are (none for a missing one).
std::array<std::pair<dev_t, ino_t>, 2> side_file_identities(const fs::path& path) {
  std::array<std::pair<dev_t, ino_t>, 2> identities{};
  std::size_t i = 0;
  for (const char* suffix : {"-wal", "-shm"}) {
    struct stat status {};
    if (::stat((path.native() + suffix).c_str(), &status) == 0) {
      identities[i] = {status.st_dev, status.st_ino};
    }
    ++i;
  }
  return identities;
}

bool first_read_succeeds(Connection& connection) {
  try {
    connection.execute("SELECT COUNT(*) FROM sqlite_master");
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

void stop_looks() noexcept { looks_stopping.store(true); }

bool wait_for_looks(std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (copies_remain()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void remove_look_copies() noexcept {
  for (CopySlot& slot : copy_slots) {
    if (!slot.filled.load(std::memory_order_acquire)) continue;
    char file[PATH_MAX];
    const std::size_t length = std::strlen(slot.folder);
    for (const char* name : kCopyFiles) {
      std::memcpy(file, slot.folder, length);
      file[length] = '/';
      std::memcpy(file + length + 1, name, std::strlen(name) + 1);
      ::unlink(file);
    }
    ::rmdir(slot.folder);
  }
}

UntouchedView::UntouchedView(UntouchedView&& other) noexcept
    : original_(std::move(other.original_)),
      private_folder_(std::exchange(other.private_folder_, {})),
      folder_lock_(std::exchange(other.folder_lock_, -1)),
      stop_slot_(std::exchange(other.stop_slot_, -1)),
      held_(std::move(other.held_)),
      reads_file_alone_(other.reads_file_alone_),
      connection_(std::move(other.connection_)) {
  other.connection_.reset();
}

UntouchedView::~UntouchedView() {
  connection_.reset();
  held_.reset();
  if (!private_folder_.empty()) {
    std::error_code ec;
    fs::remove_all(private_folder_, ec);
    if (ec) {
      logging::warn(logging::kDb, "Could not remove the private copy " + private_folder_.string() +
                                      ": " + ec.message());
    }
  }
  release_copy_slot(stop_slot_);
  if (folder_lock_ >= 0) ::close(folder_lock_);
}

UntouchedView UntouchedView::open(const fs::path& path, bool open_in_this_process) {
  detail::refuse_unusual_files(path);
  sweep_abandoned_copies_once();
  UntouchedView view;
  view.original_ = path;
  const std::string plain_name = tamsork::system::quirks::sqlite_plain_file_name(path);
  // SQLite's own opening shares what it knows of a file among the connections of one process;
  // a descriptor of this view's own, closed again, would drop their locks.
  if (open_in_this_process) {
    view.connection_.emplace(Connection::open_as(plain_name, kReadOnly, false));
    return view;
  }
  for (int look = 1;; ++look) {
    const int file = detail::kept_descriptor(path);
    if (file < 0) {
      // SQLite tells why a file cannot be opened.
      view.connection_.emplace(Connection::open_as(plain_name, kReadOnly, false));
      return view;
    }
    const bool in_use = in_use_elsewhere(file);
    const bool logged = detail::side_files_hold_changes(path);
    if (!in_use && logged) {
      // A writer died and left changes in its log or journal: SQLite would fold or roll them
      // back into the file. The copy takes them in instead.
      view.read_private_copy(path, true);
      return view;
    }
    const bool log_beside = ::access((path.native() + "-wal").c_str(), F_OK) == 0 ||
                            ::access((path.native() + "-shm").c_str(), F_OK) == 0;
    if (!detail::descriptor_in_wal_mode(file) && !log_beside) {
      // In rollback mode a reader's lock on the file itself keeps every writer out of its read.
      view.reads_file_alone_ = !in_use;
      view.connection_.emplace(Connection::open_as(plain_name, kReadOnly, false));
      return view;
    }
    // A writer that closes the file as the last one folds its log into it and removes the log
    // and its index, and with them the locks this look means to read under. Holding SQLite's
    // shared lock on the file from before they are looked at keeps another program's close from
    // doing so (it then leaves them, as SQLite does beside any other reader); the view keeps
    // the lock until its connection has closed. A writer inside its close right now holds the
    // file exclusively, and the look goes on without. The lock is taken through SQLite, which
    // counts it among this process's own: a connection of this process that ends its read
    // leaves it, and its release leaves theirs.
    auto held = std::make_unique<detail::SqliteFile>(path);
    held->hold_shared_lock();
    if (look < kLooks && detail::side_files_readable(path)) {
      const auto checked = side_file_identities(path);
      if (void (*pause)(int) = open_pause.load()) pause(look);
      view.held_ = std::move(held);
      // The log's locks keep a writer's checkpoint out of the read, and its index is read
      // without ever being written.
      view.connection_.emplace(Connection::open_as(detail::read_only_index_uri(path),
                                                   kReadOnly | SQLITE_OPEN_URI, false));
      // SQLite opens the side files at the first read; from then on its own locks hold them.
      if (first_read_succeeds(*view.connection_) ||
          (side_file_identities(path) == checked && detail::side_files_readable(path))) {
        // A failure with the side files as they were is the file's own: the caller's read
        // meets it and tells it.
        return view;
      }
      // The side files went, were made anew or were made private between the look and its
      // first read: the look starts over, without the lock of this attempt, and says what it
      // then finds.
      view.connection_.reset();
      view.held_.reset();
      continue;
    }
    // No lock of SQLite's can be had: the log or its index is missing and is not to be made
    // beside the file, or another user keeps them private. A writer may change the file at any
    // moment, and a read of it as it stands could mix pages of before and after: the view reads
    // a copy that is checked to be the file as it was at one moment.
    view.read_private_copy(path, logged);
    return view;
  }
}

Connection UntouchedView::open_connection(const fs::path& path) {
  auto view = std::make_unique<UntouchedView>(open(path));
  Connection connection = std::move(*view->connection_);
  view->connection_.reset();
  connection.look_ = std::move(view);
  return connection;
}

void UntouchedView::read_private_copy(const fs::path& path, bool for_log) {
  if (auto refusal = detail::unreadable_log_changes(path)) {
    throw LookCopyError(*refusal);
  }
  const fs::path root = temporary_root();
  if (looks_stopping.load()) copy_failure(path, root, path, kStopped, for_log);
  remove_abandoned_folders(root);
  for (int attempt = 0; attempt < 3 && private_folder_.empty(); ++attempt) {
    std::string name = (root / (std::string(kFolderPrefix) + "XXXXXX")).string();
    const StopSignalsHeld held_back;
    if (::mkdtemp(name.data()) == nullptr) copy_failure(path, root, path, errno, for_log);
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat held {};
    struct stat named {};
    // Another look's sweep may have taken the folder before it was locked.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
        ::lstat(name.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      private_folder_ = name;
      folder_lock_ = fd;
      stop_slot_ = claim_copy_slot(private_folder_);
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  if (private_folder_.empty()) copy_failure(path, root, path, EAGAIN, for_log);

  // The file and the side files that hold its changes are copied, then compared with what
  // they hold afterwards. When all stayed as copied, and nothing beside them came or went in
  // between, the copies are the files as they were at one moment, which SQLite reads as it
  // would after a power cut: a committed state. The log's index is never copied: SQLite
  // rebuilds it.
  const fs::path copy = private_folder_ / kCopyName;
  for (int attempt = 1;; ++attempt) {
    const auto before = states_of(path);
    std::vector<std::string> copied;
    bool went = false;
    for (const char* suffix : kCopiedSuffixes) {
      const fs::path side = path.native() + suffix;
      const fs::path side_copy = copy.native() + suffix;
      ::unlink(side_copy.c_str());
      const bool wanted = *suffix == '\0' || (std::string_view(suffix) == "-wal"
                                                   ? detail::log_holds_frames(path)
                                                   : ::access(side.c_str(), F_OK) == 0);
      if (!wanted) continue;
      // A log that took frames since the look began may be one this reader cannot read.
      if (auto refusal = detail::unreadable_log_changes(path)) {
        throw LookCopyError(*refusal);
      }
      // A log this reader may not read that was emptied since it was seen to hold frames:
      // nothing of it to copy, and the states compared below tell that the file moved on.
      if (std::string_view(suffix) == "-wal" && ::access(side.c_str(), R_OK) != 0) continue;
      if (*suffix != '\0') {
        if (void (*pause)(const char*, int) = side_copy_pause.load()) pause(suffix, attempt);
      }
      if (!copy_privately(path, root, side, side_copy, for_log)) {
        went = true;
        break;
      }
      copied.emplace_back(suffix);
    }
    const auto copied_states = states_of(path);
    if (void (*pause)(int) = copy_pause.load()) pause(attempt);
    bool steady = !went && copied_states == before;
    for (const std::string& suffix : copied) {
      steady = steady && same_bytes(path, root, path.native() + suffix, copy.native() + suffix,
                                    for_log);
    }
    if (steady && states_of(path) == before) break;
    if (attempt == kSteadyCopyAttempts) {
      throw LookCopyError(path.string() + " changed while it was read, " +
                          std::to_string(kSteadyCopyAttempts) +
                          " times over: its writer is busy; try again");
    }
    if (auto refusal = detail::unreadable_log_changes(path)) {
      throw LookCopyError(*refusal);
    }
  }
  connection_.emplace(Connection::open(copy, OpenMode::read_write));
  sqlite3_progress_handler(connection_->handle(), 1000, &interrupt_when_stopping, nullptr);
}

void set_look_copy_pause(void (*pause)(int attempt)) noexcept { copy_pause.store(pause); }

void set_look_open_pause(void (*pause)(int look)) noexcept { open_pause.store(pause); }

void set_look_side_file_pause(void (*pause)(const char* suffix, int attempt)) noexcept {
  side_copy_pause.store(pause);
}

}  // namespace tamsork_db
