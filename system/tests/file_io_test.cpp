// Reading whole files as text and replacing them without ever leaving one cut short.

#include "tamsork_system/testing/unprivileged.hpp"
#include "tamsork_system/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tamsork_system/file_bounds.hpp"

namespace tamsork::system {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own. The helpers read and write with plain streams, so
// what a test prepares and checks does not pass through the functions under test.
class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tamsork-file-io-XXXXXX").string();
    // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
    // dir_.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // A test can leave the folder read-only, and entries cannot be deleted from a folder without
    // write permission, so the owner's rights come back first.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The mask 07777 drops the file type bits and keeps the permissions with the set-id and sticky
  // bits, so results compare directly with numbers such as 0640.
  static mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  }
  // Counts direct entries, names with a leading dot included, which is how a forgotten ".tamsork-"
  // temporary file shows up.
  std::size_t entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};

TEST(OsErrorCauseTest, NamesTheMessageAndTheNumber) {
  EXPECT_EQ(os_error_cause(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_cause(EACCES), "Permission denied (os error 13)");
}

TEST_F(FileIoTest, ReadsUtf8AndNamesWhyItCannot) {
  write(at("ok.md"), "caf\xC3\xA9\r\n");
  // E9 opens a three-byte UTF-8 sequence, but the file ends there, so the text is invalid. The C3
  // A9 above is a complete two-byte character.
  write(at("latin1.md"), "caf\xE9");
  fs::create_directory(at("folder"));
  // Nobody writes to this pipe. An ordinary blocking open for reading would hang here, while the
  // expected result is an immediate refusal with error 22.
  ASSERT_EQ(::mkfifo(at("pipe.md").c_str(), 0600), 0);
  std::string cause;
  EXPECT_EQ(read_utf8_file(at("ok.md"), cause), "caf\xC3\xA9\r\n");

  struct Case {
    const char* name;
    std::string cause;
  };
  const Case cases[] = {
      {"latin1.md", std::string(kNotUtf8Cause)},
      {"missing.md", "No such file or directory (os error 2)"},
      {"folder", "Is a directory (os error 21)"},
      {"pipe.md", "Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    cause.clear();
    EXPECT_FALSE(read_utf8_file(at(c.name), cause)) << c.name;
    EXPECT_EQ(cause, c.cause) << c.name;
  }
}

TEST_F(FileIoTest, ALimitRefusesALargerFileWithoutReadingIt) {
  write(at("ten.md"), "0123456789");
  struct Case {
    std::size_t limit;
    bool read;
  };
  // The limit is inclusive: ten bytes pass at 10 and fail at 9. Zero is a real limit too and does
  // not mean unlimited.
  for (const Case c : {Case{10, true}, Case{11, true}, Case{9, false}, Case{0, false}}) {
    std::string cause;
    const auto text = read_utf8_file_within(at("ten.md"), cause, c.limit);
    EXPECT_EQ(text.has_value(), c.read) << c.limit;
    if (!c.read) {
      EXPECT_EQ(cause, "the file is larger than " + std::to_string(c.limit) + " bytes");
    }
  }
}

// A temporary file of a replacement killed part way is removed; one being written, one empty
// and just made (its writer may not hold it yet), or a name of another form, is not.
TEST_F(FileIoTest, OnlyStaleTemporaryFilesOfReplacementsAreRemoved) {
  // The first two names have the full form, a leading dot, six characters and ".tmp". The others
  // each break one part: three characters, no dot, or a longer ending. All hold one byte, so the
  // rule for empty files does not touch them.
  for (const char* name : {".tamsork-abc123.tmp", ".tamsork-held12.tmp", ".tamsork-abc.tmp",
                           "tamsork-abc123.tmp", ".tamsork-abc123.tmpx"}) {
    write(at(name), "x");
  }
  // These two empty files differ only in age: the one just made must stay, the one set back 120
  // seconds must go. A file with content, such as abc123, is removed however new it is.
  write(at(".tamsork-fresh0.tmp"), "");
  write(at(".tamsork-old000.tmp"), "");
  // utimensat takes the access time first and the modification time second; both are moved back.
  const timespec two_minutes_ago[2] = {{std::time(nullptr) - 120, 0},
                                       {std::time(nullptr) - 120, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at(".tamsork-old000.tmp").c_str(), two_minutes_ago, 0), 0);
  // flock belongs to the open file description, so this lock also conflicts with a separate open
  // in the same process. That lets the test play the other writer. The descriptor stays open until
  // the cases are done.
  const int held = ::open(at(".tamsork-held12.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  struct Case {
    const char* name;
    bool removed;
    bool left;  // still there afterwards
  };
  // The two flags are not opposites: gone00 never existed, so nothing is removed and nothing is
  // left.
  const Case cases[] = {
      {".tamsork-abc123.tmp", true, false},  {".tamsork-held12.tmp", false, true},
      {".tamsork-abc.tmp", false, true},     {"tamsork-abc123.tmp", false, true},
      {".tamsork-abc123.tmpx", false, true}, {".tamsork-gone00.tmp", false, false},
      {".tamsork-fresh0.tmp", false, true},  {".tamsork-old000.tmp", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remove_stale_replacement_file(at(c.name)), c.removed) << c.name;
    EXPECT_EQ(std::filesystem::exists(at(c.name)), c.left) << c.name;
  }
  ::close(held);
}

// Another program may sweep the folder while a replacement runs, even between the creation of
// its temporary file and the lock on it: every replacement still succeeds.
TEST_F(FileIoTest, ReplacementsSucceedWhileAnotherProgramSweepsTheFolder) {
  // The sweep hears of each new file at once, to come as close as it can after its creation.
  const int events = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(events, 0);
  ASSERT_GE(::inotify_add_watch(events, dir_.c_str(), IN_CREATE), 0);
  std::atomic<bool> done{false};
  std::thread sweeper([&] {
    // The bytes are read as inotify_event structures, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[4096];
    while (!done) {
      pollfd entry{events, POLLIN, 0};
      // The 50 ms limit lets the loop look at done again after the last event; an endless poll
      // would block the join.
      if (::poll(&entry, 1, 50) <= 0) continue;
      const ssize_t n = ::read(events, buffer, sizeof buffer);
      // One read can return several events of different lengths. Each step skips the fixed header
      // plus the len bytes of its name, and a failed read gives -1, so the loop does not start.
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) remove_stale_replacement_file((dir_ / event->name).string());
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  });
  // Failures are counted, not asserted, inside the loop: a fatal assertion would return while the
  // thread is still joinable, and destroying it then ends the program.
  int failures = 0;
  for (int i = 0; i < 300; ++i) {
    if (replace_file_contents(at("doc.md"), "text " + std::to_string(i), 0644) != 0) ++failures;
  }
  done = true;
  sweeper.join();
  ::close(events);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(read(at("doc.md")), "text 299");
}

TEST_F(FileIoTest, ReplacingKeepsTheModeAndLeavesNoTemporaryFile) {
  // The old text is longer than the new, so writing over it without cutting the file would leave a
  // visible tail.
  write(at("doc.md"), "old text that is longer");
  ::chmod(at("doc.md").c_str(), 0640);
  ASSERT_EQ(replace_file_contents(at("doc.md"), "new"), 0);
  EXPECT_EQ(read(at("doc.md")), "new");
  EXPECT_EQ(mode_of(at("doc.md")), 0640u);
  EXPECT_EQ(entries(), 1u);
}

// The check before the rename runs once the new text is synced: a refusal replaces nothing
// and leaves no temporary file; its number is the answer.
TEST_F(FileIoTest, TheCheckBeforeTheRenameDecidesWhetherTheFileIsReplaced) {
  for (const int answer : {0, ECANCELED}) {
    SCOPED_TRACE(answer);
    // Written again in each round, since the round that answers 0 leaves "new" behind.
    write(at("doc.md"), "old");
    std::string seen;
    const int error = replace_file_contents(at("doc.md"), "new", [&] {
      // Reading the file inside the check shows that the old text is still in place at that
      // moment, whichever answer follows.
      seen = read(at("doc.md"));
      return answer;
    });
    EXPECT_EQ(error, answer);
    EXPECT_EQ(seen, "old");
    EXPECT_EQ(read(at("doc.md")), answer == 0 ? "new" : "old");
    EXPECT_EQ(entries(), 1u);
  }
}

TEST_F(FileIoTest, ANewFileTakesTheCreationMask) {
  // The mask belongs to the whole process. It is restored before the first assertion that can
  // leave the test, so later tests do not inherit it.
  const mode_t old_mask = ::umask(022);
  const int error = replace_file_contents(at("new.md"), "text");
  ::umask(old_mask);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(read(at("new.md")), "text");
  // 0666 without the bits of mask 022 is 0644.
  EXPECT_EQ(mode_of(at("new.md")), 0644u);
}

TEST_F(FileIoTest, ASymbolicLinkStaysALinkToTheRewrittenFile) {
  write(at("target.md"), "old");
  fs::create_symlink("target.md", at("link.md"));
  // Renaming a new file onto the link's own path would turn the link into a plain file and leave
  // target.md old; the two checks below rule out both.
  ASSERT_EQ(replace_file_contents(at("link.md"), "new"), 0);
  EXPECT_TRUE(fs::is_symlink(at("link.md")));
  EXPECT_EQ(read(at("target.md")), "new");
}

TEST_F(FileIoTest, AFailedReplaceLeavesTheOldFileWhole) {
  EXPECT_EQ(replace_file_contents(at("missing/doc.md"), "x"), ENOENT);
  // The last step fails: a folder stands where the file would go.
  fs::create_directory(at("folder.md"));
  write(at("folder.md/inside"), "kept");
  EXPECT_EQ(replace_file_contents(at("folder.md"), "new"), EISDIR);
  EXPECT_EQ(read(at("folder.md/inside")), "kept");
  EXPECT_EQ(entries(), 1u);
  // Placed here so that the checks above still run for root; only the permission part is skipped.
  TAMSORK_SKIP_AS_SUPERUSER("root writes into read-only folders");
  write(at("doc.md"), "old text");
  // doc.md itself stays writable, but no new file can be made in the folder. The expected EACCES
  // shows that the replacement does not fall back to writing in place.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(replace_file_contents(at("doc.md"), "new"), EACCES);
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(read(at("doc.md")), "old text");
  // folder.md and doc.md: no temporary file beside them.
  EXPECT_EQ(entries(), 2u);
}

}  // namespace
}  // namespace tamsork::system
