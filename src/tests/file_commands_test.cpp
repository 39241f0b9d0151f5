// The page's plain file commands: reading and saving a document, its time and size, whether a
// path exists, making folders and handing a path to the desktop's default application.

#include "commands/file_commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "platform/opener.hpp"
#include "recording_opener.hpp"
#include "tamsork_system/file_io.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using platform::Launch;
using platform::LaunchResult;
using tamsork::testing::RecordingOpener;

class FileCommandsTest : public testing::DbCommandTest {
 protected:
  // Gives an absolute or relative name its place in the harness's temporary folder; a trailing
  // slash in the name is kept, which the folder tests rely on.
  std::string at(const std::string& name) const { return (h_.dir() / name).string(); }

  // Makes the parent folders first, so a test can name a nested path directly. Binary mode keeps
  // line endings and odd bytes as given.
  static void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type. If
  // stat fails, the expectation reports the path and the zeroed struct gives mode 0.
  static mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  // The umask can only be read by setting it, so it is changed for a moment and put back. It
  // belongs to the whole process: a file made by another thread in between would get 022.
  static mode_t umask_now() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
  }
  std::vector<std::string> names_in(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before they are compared
    // with a literal list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Reading and writing -------------------------------------------------------------------------

TEST_F(FileCommandsTest, ReadFileReturnsTheTextAsStored) {
  // A byte order mark and a CRLF: both must come back untouched, so the command may neither strip
  // the mark nor normalise line endings.
  const std::string stored = "\xEF\xBB\xBF# Title\r\nline\n";
  write(at("doc.md"), stored);
  write(at("empty.md"), "");
  fs::create_symlink(at("doc.md"), at("link.md"));
  EXPECT_EQ(h_.ok("read_file", {{"filePath", at("doc.md")}}), stored);
  EXPECT_EQ(h_.ok("read_file", {{"filePath", at("link.md")}}), stored);
  EXPECT_EQ(h_.ok("read_file", {{"filePath", at("empty.md")}}), "");
}

TEST_F(FileCommandsTest, ReadFileNamesWhyItCannot) {
  // A lone E9 byte is é in Latin-1 but an unfinished sequence in UTF-8, so the read must fail
  // instead of returning altered text.
  write(at("latin1.md"), "caf\xE9");
  fs::create_directory(at("folder"));
  fs::create_symlink(at("missing.md"), at("dangling.md"));
  // Only the size counts, so a sparse file stands in for a huge one.
  std::ofstream(at("huge.md")).flush();
  // One byte over the limit: 64 << 20 is 67108864, the number the error message names.
  fs::resize_file(at("huge.md"), (64u << 20) + 1);
  struct Case {
    std::string path;
    std::string error;
  };
  // A dangling link is reported like a missing file, under the link's own path and not its
  // target's. A folder does exist, so it gets the system's read error instead.
  const Case cases[] = {
      {at("missing.md"), "File does not exist: " + at("missing.md")},
      {at("dangling.md"), "File does not exist: " + at("dangling.md")},
      {at("folder"), "Failed to read file " + at("folder") + ": Is a directory (os error 21)"},
      {at("latin1.md"),
       "Failed to read file " + at("latin1.md") + ": stream did not contain valid UTF-8"},
      {at("huge.md"),
       "Failed to read file " + at("huge.md") + ": the file is larger than 67108864 bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(h_.error("read_file", {{"filePath", c.path}}), c.error);
}

TEST_F(FileCommandsTest, WriteFileReplacesTheWholeFileAndKeepsItsMode) {
  const std::string doc = at("notes/doc.md");
  write(doc, "a much longer old text than the new one");
  // 0640 differs from the 0644 that a new file gets under the common umask 022, so a replacement
  // that did not carry the old mode over would show.
  ASSERT_EQ(::chmod(doc.c_str(), 0640), 0);
  EXPECT_EQ(h_.ok("write_file", {{"filePath", doc}, {"content", "new \xC3\xA9"}}), nullptr);
  // The old text is longer than the new one, so a write over it without truncation would leave a
  // tail here.
  EXPECT_EQ(read(doc), "new \xC3\xA9");
  EXPECT_EQ(mode_of(doc), 0640u);

  const std::string fresh = at("notes/fresh.md");
  EXPECT_EQ(h_.ok("write_file", {{"filePath", fresh}, {"content", ""}}), nullptr);
  EXPECT_TRUE(fs::is_regular_file(fresh));
  EXPECT_EQ(fs::file_size(fresh), 0u);
  // A new file has no mode to keep and gets the usual one: 0666 less the umask, for example 0644
  // under 022.
  EXPECT_EQ(mode_of(fresh), 0666u & ~umask_now());
  // The exact listing also shows that no temporary file stays beside the documents.
  EXPECT_EQ(names_in(at("notes")), (std::vector<std::string>{"doc.md", "fresh.md"}));
}

TEST_F(FileCommandsTest, WriteFileIntoAMissingFolderCreatesNothing) {
  const std::string path = at("absent/doc.md");
  EXPECT_EQ(h_.error("write_file", {{"filePath", path}, {"content", "x"}}),
            "Failed to write file " + path + ": No such file or directory (os error 2)");
  // Saving does not make parent folders; that is left to create_folder.
  EXPECT_FALSE(fs::exists(at("absent")));
}

// A save that names the hash of what the page read writes only while the disk still holds
// that: an agent's line added since is never overwritten unasked, nor a removed file made
// again. Without a hash the save writes whatever is there.
TEST_F(FileCommandsTest, WriteFileWithABaseRefusesWhenTheDiskNoLongerHoldsIt) {
  const std::string read_text = "line one\n";
  // Each hash belongs to the text literal above it. Changing a text without its hash makes the
  // cases that should be written fail as changed on disk.
  const std::string read_hash = "31f21b1dae81d3f32f40e38134bc688e6f7df4f08dde1d7d2cda3c4b59104e1c";
  const std::string agent_text = "line one\nan agent's line\n";
  const std::string agent_hash = "c28151a7d81e24bbd9a60bfb28bb1d730beb2414a21f3176445ee8bc609b3767";
  struct Case {
    const char* what;
    std::optional<std::string> on_disk;  // none: the file was removed
    std::optional<std::string> base;
    bool written;
  };
  // The second and third cases have the same text on disk and differ only in the base, so the
  // outcome hangs on the comparison and not on who wrote last.
  const Case cases[] = {
      {"unchanged since read", read_text, read_hash, true},
      {"an agent added a line", agent_text, read_hash, false},
      {"the base is the agent's text", agent_text, agent_hash, true},
      {"removed since read", std::nullopt, read_hash, false},
      {"no base", agent_text, std::nullopt, true},
  };
  const std::string doc = at("notes/doc.md");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left; removing a path that does not exist is no error. The
    // case without a file comes after others have made the notes folder, which names_in must be
    // able to list.
    fs::remove(doc);
    if (c.on_disk) write(doc, *c.on_disk);
    Json args = {{"filePath", doc}, {"content", "the person's text\n"}};
    // Without a base the key is left out altogether, not sent as null.
    if (c.base) args["baseHash"] = *c.base;
    if (c.written) {
      EXPECT_EQ(h_.ok("write_file", args), nullptr);
      EXPECT_EQ(read(doc), "the person's text\n");
    } else {
      EXPECT_EQ(h_.error("write_file", args), "The file changed on disk since it was read: " + doc);
      // After a refusal the disk must be as the case set it up: a removed file stays removed and a
      // present one keeps its text.
      EXPECT_EQ(fs::exists(doc), c.on_disk.has_value());
      if (c.on_disk) {
        EXPECT_EQ(read(doc), *c.on_disk);
      }
    }
    // One document or none, according to the case; any further name would be a leftover of the
    // save.
    EXPECT_EQ(names_in(at("notes")), c.on_disk || c.written ? std::vector<std::string>{"doc.md"}
                                                            : std::vector<std::string>{});
  }
}

// An agent that writes while the person's text goes to disk (after the first compare, before
// the rename) is not overwritten either: the save is refused, the agent's text stays whole and
// no temporary file is left. A save without a base writes, as asked.
TEST_F(FileCommandsTest, AChangeWhileTheSaveIsSyncedIsNeverOverwritten) {
  const std::string doc = at("notes/doc.md");
  const std::string read_hash = "31f21b1dae81d3f32f40e38134bc688e6f7df4f08dde1d7d2cda3c4b59104e1c";
  // The agent: appends its line to the document when a replacement of it has been synced.
  struct AgentInTheWindow {
    AgentInTheWindow() {
      // The hook is handed the path of the document being replaced, not that of the new text, so
      // the append lands in the file that the save is about to replace.
      system::testing::set_replacement_synced_hook([](const std::string& target) {
        std::ofstream(target, std::ios::app | std::ios::binary) << "an agent's line\n";
      });
    }
    // Clears the hook even when an assertion leaves the scope early; otherwise later saves would
    // also gain the agent's line.
    ~AgentInTheWindow() { system::testing::set_replacement_synced_hook(nullptr); }
  };
  struct Case {
    const char* what;
    std::optional<std::string> base;
    const char* after;
  };
  // With a base the agent's line survives behind the old text. Without one the replacement takes
  // the document's place, and the line goes with the old file.
  const Case cases[] = {
      {"saved over what was read", read_hash, "line one\nan agent's line\n"},
      {"saved without a base", std::nullopt, "the person's text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(doc, "line one\n");
    Json args = {{"filePath", doc}, {"content", "the person's text\n"}};
    if (c.base) args["baseHash"] = *c.base;
    {
      // The agent lives for this one save only, so the next case's setup and save start without
      // it.
      const AgentInTheWindow agent;
      if (c.base) {
        EXPECT_EQ(h_.error("write_file", args),
                  "The file changed on disk since it was read: " + doc);
      } else {
        EXPECT_EQ(h_.ok("write_file", args), nullptr);
      }
    }
    EXPECT_EQ(read(doc), c.after);
    EXPECT_EQ(names_in(at("notes")), std::vector<std::string>{"doc.md"});
  }
}

// A write that the system stops part-way (here: the file-size limit) must leave the document
// as it was, never cut short.
TEST_F(FileCommandsTest, AFailedWriteLeavesTheOldDocumentWhole) {
  const std::string doc = at("notes/doc.md");
  write(doc, "old text");
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit small = before;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without privileges.
  small.rlim_cur = 1024;
  // Going over the limit sends SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with EFBIG (27), the error the command has to report.
  auto* previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 64 KiB against a limit of 1024 bytes makes the write fail part-way. The reply is kept and
  // checked only after the limit and the handler are back, so nothing the checks write is subject
  // to the limit.
  const std::string error =
      h_.error("write_file", {{"filePath", doc}, {"content", std::string(64 * 1024, 'n')}});
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(error, "Failed to write file " + doc + ": File too large (os error 27)");
  EXPECT_EQ(read(doc), "old text");
  EXPECT_EQ(names_in(at("notes")), std::vector<std::string>{"doc.md"});
}

// Metadata ------------------------------------------------------------------------------------

TEST_F(FileCommandsTest, MtimeIsMillisecondsWithTheirFraction) {
  const std::string doc = at("doc.md");
  write(doc, "hello");
  fs::create_symlink(doc, at("link.md"));
  const auto set_mtime = [&](time_t seconds, long nanoseconds) {
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second sets the
    // modification time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, doc.c_str(), times, 0), 0);
  };

  set_mtime(1'700'000'000, 250'000'000);
  // 1,700,000,000 s and 250,000,000 ns make 1,700,000,000,250 ms, a whole number that a double
  // holds exactly, so plain equality works.
  EXPECT_EQ(h_.ok("get_file_mtime", {{"filePath", doc}}), 1'700'000'000'250.0);
  set_mtime(1'700'000'000, 123'456'789);
  // 123,456,789 ns are 123.456789 ms, which a double can only approximate, so the comparison
  // allows a few units in the last place. Asking through the link must give the document's time,
  // not the link's own.
  EXPECT_DOUBLE_EQ(h_.ok("get_file_mtime", {{"filePath", at("link.md")}}).get<double>(),
                   (1'700'000'000.0 + 0.123456789) * 1000.0);

  // Ten seconds before the epoch: a negative time is refused with an error instead of being
  // returned as a negative number.
  set_mtime(-10, 0);
  EXPECT_EQ(h_.error("get_file_mtime", {{"filePath", doc}}),
            "Invalid mtime for " + doc + ": second time provided was later than self");
  EXPECT_EQ(h_.error("get_file_mtime", {{"filePath", at("missing")}}),
            "Failed to stat file " + at("missing") + ": No such file or directory (os error 2)");
}

TEST_F(FileCommandsTest, SizeIsTheFileSystemsByteCount) {
  write(at("empty.md"), "");
  // Four characters but five bytes, since é takes two in UTF-8; the size counts bytes.
  write(at("five.md"), "caf\xC3\xA9");
  fs::create_symlink(at("five.md"), at("link.md"));
  EXPECT_EQ(h_.ok("get_file_size", {{"filePath", at("empty.md")}}), 0u);
  EXPECT_EQ(h_.ok("get_file_size", {{"filePath", at("five.md")}}), 5u);
  // A link's own size would be the length of its target path, so 5 shows that the link is
  // followed.
  EXPECT_EQ(h_.ok("get_file_size", {{"filePath", at("link.md")}}), 5u);
  EXPECT_EQ(h_.error("get_file_size", {{"filePath", at("missing")}}),
            "Failed to stat file " + at("missing") + ": No such file or directory (os error 2)");
}

TEST_F(FileCommandsTest, PathExistsFollowsLinks) {
  write(at("doc.md"), "x");
  fs::create_directory(at("folder"));
  fs::create_symlink(at("doc.md"), at("link.md"));
  fs::create_symlink(at("missing.md"), at("dangling.md"));
  // A path that cannot be resolved is false and not an error. That covers the empty path and
  // "doc.md/below", where a plain file stands in the place of a folder.
  const std::map<std::string, bool> cases{
      {at("doc.md"), true},
      {at("folder"), true},
      {at("link.md"), true},
      {at("dangling.md"), false},
      {at("missing"), false},
      {at("doc.md/below"), false},
      {"", false},
  };
  for (const auto& [path, exists] : cases) {
    EXPECT_EQ(h_.ok("path_exists", {{"path", path}}), exists) << path;
  }
}

// Folders -------------------------------------------------------------------------------------

TEST_F(FileCommandsTest, CreateFolderMakesWhatIsMissing) {
  struct Case {
    const char* path;
    Json exclusive;  // null: the key is left out
  };
  // Missing parents are made when the call is not exclusive, and a trailing slash does no harm.
  // The exclusive case needs its parent to exist, as a later test shows.
  const Case cases[] = {
      {"a/b/c", nullptr},
      {"d/e/", false},
      {"f", true},
  };
  for (const Case& c : cases) {
    Json args{{"path", at(c.path)}};
    if (!c.exclusive.is_null()) args["exclusive"] = c.exclusive;
    EXPECT_EQ(h_.ok("create_folder", args), nullptr) << c.path;
    EXPECT_TRUE(fs::is_directory(at(c.path))) << c.path;
    // A new folder gets 0777 less the umask, for example 0755 under 022. Only the last folder of
    // each path is looked at.
    EXPECT_EQ(mode_of(at(c.path)), 0777u & ~umask_now()) << c.path;
  }

  // A folder already there is success and keeps what it holds; null counts as not exclusive.
  write(at("a/b/c/keep.md"), "kept");
  EXPECT_EQ(h_.ok("create_folder", {{"path", at("a/b/c")}, {"exclusive", nullptr}}), nullptr);
  EXPECT_EQ(read(at("a/b/c/keep.md")), "kept");
}

TEST_F(FileCommandsTest, CreateFolderNamesWhatStandsInTheWay) {
  fs::create_directory(at("taken"));
  write(at("file.md"), "x");
  fs::create_symlink(at("nowhere"), at("dangling"));
  struct Case {
    std::string path;
    bool exclusive;
    std::string error;
  };
  // An exclusive call fails with the same sentence whether a folder, a file or a dangling link
  // holds the name, and the name is shown without its trailing slash. Otherwise the system's cause
  // is passed on: 17 when a file has the very name, 20 when a file stands in the middle of the
  // path.
  const Case cases[] = {
      {at("taken"), true, "A folder named 'taken' already exists"},
      {at("taken") + "/", true, "A folder named 'taken' already exists"},
      {at("file.md"), true, "A folder named 'file.md' already exists"},
      {at("dangling"), true, "A folder named 'dangling' already exists"},
      {at("missing/new"), true, "Failed to create folder: No such file or directory (os error 2)"},
      {at("file.md"), false, "Failed to create folder: File exists (os error 17)"},
      {at("file.md/sub"), false, "Failed to create folder: Not a directory (os error 20)"},
      {"", false, "Failed to create folder: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h_.error("create_folder", {{"path", c.path}, {"exclusive", c.exclusive}}), c.error)
        << c.path;
  }
  // The exclusive call for "missing/new" must not have made the parent on its way to failing.
  EXPECT_FALSE(fs::exists(at("missing")));
}

// Neither "/" nor a path ending in ".." has a last component that could serve as a folder name, so
// the message quotes the path as it was given.
TEST_F(FileCommandsTest, ExclusiveCreateOfARootNamesTheWholePath) {
  fs::create_directory(at("taken"));
  EXPECT_EQ(h_.error("create_folder", {{"path", "/"}, {"exclusive", true}}),
            "A folder named '/' already exists");
  EXPECT_EQ(h_.error("create_folder", {{"path", at("taken") + "/.."}, {"exclusive", true}}),
            "A folder named '" + at("taken") + "/..' already exists");
}

// Opening with the default application --------------------------------------------------------

class OpenWithDefaultAppTest : public ::testing::Test {
 protected:
  OpenWithDefaultAppTest()
      : runtime_(2, 1),
        opener_(std::make_shared<RecordingOpener>()),
        dispatcher_(file_command_rows(), std::make_shared<SharedStates>(), runtime_, services()) {
    std::ofstream(dir_ / "report.pdf") << "%PDF";
  }
  // Runs while dispatcher_ is being initialised and shares opener_ with it, so the launches and
  // results a test touches are the ones the command uses.
  Services services() {
    Services s;
    s.opener = opener_;
    return s;
  }
  CommandReply open(const std::string& path) {
    return testing::call_command(dispatcher_, "open_path_with_default_app", {{"filePath", path}});
  }
  std::string file() const { return (dir_ / "report.pdf").string(); }

  // The declaration order matters: members are initialised from top to bottom, and dispatcher_
  // needs both runtime_ and opener_ to be ready. They are destroyed the other way round, so the
  // dispatcher goes before the runtime it was given.
  tamsork_db::testing::TempDir dir_;
  Runtime runtime_;
  std::shared_ptr<RecordingOpener> opener_;
  Dispatcher dispatcher_;
};

TEST_F(OpenWithDefaultAppTest, HandsTheAbsolutePathToXdgOpen) {
  CommandReply reply = open(file());
  EXPECT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value, nullptr);

  // A relative path reaches the program absolute, so it can never be read as an option.
  reply = open(".");
  EXPECT_TRUE(reply.ok) << reply.value.dump();
  // The path is made absolute but not tidied: in a folder /work, "." becomes "/work/.". Comparing
  // the whole list also shows one launch for each call, in order.
  EXPECT_EQ(opener_->launches,
            (std::vector<Launch>{{"xdg-open", {file()}, {}},
                                 {"xdg-open", {fs::absolute(".").string()}, {}}}));
}

TEST_F(OpenWithDefaultAppTest, FailuresNameTheirCause) {
  const std::string missing = (dir_ / "missing.pdf").string();
  CommandReply reply = open(missing);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "Path does not exist: " + missing);
  // The existence check comes before the launch, so a missing path never reaches the opener.
  EXPECT_TRUE(opener_->launches.empty());

  struct Case {
    LaunchResult result;
    std::string error;
  };
  // Two ways to fail: the program could not be started, where the errno gives the message, or it
  // ran and ended with a status other than zero. In the second case its standard error does not
  // appear in the reply.
  LaunchResult not_installed;
  not_installed.start_error = ENOENT;
  LaunchResult refused;
  refused.exit_status = 4;
  refused.standard_error = "no handler";
  const Case cases[] = {
      {not_installed, "Failed to execute command: No such file or directory (os error 2)"},
      {refused, "Failed to open path: " + file()},
  };
  for (const Case& c : cases) {
    // Results are keyed by program name; this replaces the previous case's entry.
    opener_->results["xdg-open"] = c.result;
    reply = open(file());
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.error);
  }
}

}  // namespace
}  // namespace tamsork::commands
