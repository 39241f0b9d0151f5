// Storing images in a notebook's attachments folder and widening the asset protocol's scope,
// called as the page calls them, on temporary notebooks on disk with a real scope.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/asset_scope.hpp"
#include "command_harness.hpp"
#include "commands/attachment_commands.hpp"
#include "commands/states_setup.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::TempDir;

// Milliseconds since the Unix epoch, the scale on which the number at the front of attachment
// names is checked.
std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An empty file and one that cannot be opened both give an empty string, so an empty result does
// not prove that the file exists.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream is flushed and closed at the end of the statement, so the bytes are on disk
// for the next line. An existing file is replaced.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Lists direct children only, in no promised order, so compare sizes or single names. It throws
// when the folder is missing.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// The command table over a new workspace database, with the asset scope of a web view whose
// home is a folder of its own, so notebooks elsewhere start outside the scope.
class AttachmentCommandsTest : public ::testing::Test {
 protected:
  // Members are set up in the order they are declared: the scope and the states both need dir_,
  // and the dispatcher needs all the others. The scope is given its home folder before the body
  // creates that folder.
  AttachmentCommandsTest()
      : scope_(std::make_shared<shell::AssetScope>(std::vector<std::string>{"$HOME/**"},
                                                   dir_ / "home")),
        states_(make_states()),
        runtime_(2, 2),
        dispatcher_(command_table(), states_, runtime_, Services{.asset_scope = scope_}) {
    fs::create_directories(dir_ / "home");
  }

  // Called from the constructor's initialiser list, so it may use only members declared before
  // states_, which means dir_ and scope_.
  std::shared_ptr<SharedStates> make_states() {
    auto states = std::make_shared<SharedStates>();
    register_states_besides_db(*states);
    states->db = std::make_shared<DbState>(tamsork_db::init_database_at(dir_ / "tamsork.db"));
    return states;
  }

  CommandReply call(const std::string& name, Json args) {
    return testing::call_command(dispatcher_, name, std::move(args));
  }
  // Expects success but returns the reply's text either way, so the calling test goes on after a
  // failure. A string reply comes back bare, without JSON quotes; other values come back as JSON
  // text.
  std::string ok(const std::string& name, Json args) {
    CommandReply reply = call(name, std::move(args));
    EXPECT_TRUE(reply.ok) << name << ": " << reply.value.dump();
    return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
  }
  // The reverse of ok(): a command that succeeds is recorded as a failure, and the text returned
  // is the error message the page would get.
  std::string error(const std::string& name, Json args) {
    CommandReply reply = call(name, std::move(args));
    EXPECT_FALSE(reply.ok) << name << " succeeded with " << reply.value.dump();
    return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
  }

  // Registers the project folder `project` with the notebook folder name `root`.
  void add_notebook(const std::string& id, const fs::path& project, const std::string& root) {
    // The id doubles as the project's name. The path is stored as the exact text given, which
    // matters because later commands look the project up by that text.
    states_->db->with([&](tamsork_db::Connection& c) {
      c.prepare(
           "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at) "
           "VALUES (?, ?, ?, ?, 1, 1)")
          .bind_all(id, id, project.string(), root)
          .run();
    });
  }

  std::string save(const fs::path& project, const std::string& filename, const std::string& data) {
    return ok("save_image_attachment",
              {{"projectPath", project.string()}, {"filename", filename}, {"data", data}});
  }
  std::string save_error(const fs::path& project, const std::string& filename,
                         const std::string& data) {
    return error("save_image_attachment",
                 {{"projectPath", project.string()}, {"filename", filename}, {"data", data}});
  }

  // Checks that `path` is `folder`/<milliseconds between `before` and now>-`name`.
  void expect_attachment_path(const std::string& path, const fs::path& folder,
                              const std::string& name, std::int64_t before) {
    // The name is split at its first dash, since the number has none while the rest may:
    // 1700000000000-a-b_c.d.e gives a-b_c.d.e. Take `before` ahead of the command. The upper bound
    // fits only folders where the name was free, because a taken name moves the new file on to a
    // millisecond the clock may not have reached. A failed ASSERT leaves this helper, not the
    // calling test.
    const std::string prefix = folder.string() + "/";
    ASSERT_EQ(path.rfind(prefix, 0), 0u) << path;
    const std::string file = path.substr(prefix.size());
    const std::size_t dash = file.find('-');
    ASSERT_NE(dash, std::string::npos) << file;
    ASSERT_GT(dash, 0u) << file;
    const std::string digits = file.substr(0, dash);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << file;
    EXPECT_NE(digits[0], '0') << file;
    const std::int64_t millis = std::stoll(digits);
    EXPECT_GE(millis, before);
    EXPECT_LE(millis, now_millis());
    EXPECT_EQ(file.substr(dash + 1), name);
  }

  // Declared first and so destroyed last: the dispatcher, the runtime and this fixture's hold on
  // the open database go before the folder is removed.
  TempDir dir_;
  std::shared_ptr<shell::AssetScope> scope_;
  std::shared_ptr<SharedStates> states_;
  Runtime runtime_;
  Dispatcher dispatcher_;
};

TEST_F(AttachmentCommandsTest, SavedFileNamesKeepLettersDigitsAndThreeMarks) {
  const fs::path project = dir_ / "proj";
  add_notebook("nb", project, ".tamsork");
  const fs::path folder = project / ".tamsork/.attachments";
  struct Case {
    std::string filename;
    std::string name;
  };
  // Letters and digits of any script stay, as do dot, dash and underscore; every other character
  // becomes one underscore. Slashes are replaced too, so ../../x.png turns into a plain name
  // inside the folder. The emoji takes four bytes in UTF-8 but gives a single underscore, and the
  // space after it gives the second.
  const Case cases[] = {
      {"my photo (1).png", "my_photo__1_.png"},
      {"../../x.png", ".._.._x.png"},
      {"/etc/passwd", "_etc_passwd"},
      {"a\\b:c*?\t.PNG", "a_b_c___.PNG"},
      {"caf\xC3\xA9.png", "caf\xC3\xA9.png"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.gif", "\xE6\x97\xA5\xE6\x9C\xAC.gif"},  // CJK letters
      {"\xE0\xA4\x95\xE0\xA4\xBF.png",
       "\xE0\xA4\x95\xE0\xA4\xBF.png"},  // a vowel sign is alphabetic
      {"x\xC2\xB2\xC2\xBD\xE2\x85\xA2.png", "x\xC2\xB2\xC2\xBD\xE2\x85\xA2.png"},  // numbers
      {"e\xCC\x81.png", "e_.png"},                      // a combining accent is neither
      {"\xF0\x9F\x98\x80 smile.webp", "__smile.webp"},  // one "_" per character
      {"a-b_c.d.e", "a-b_c.d.e"},
      {"", ""},
  };
  for (const Case& c : cases) {
    const std::int64_t before = now_millis();
    // "aGk=" is the base64 form of "hi".
    const std::string path = save(project, c.filename, "aGk=");
    expect_attachment_path(path, folder, c.name, before);
    EXPECT_EQ(read_bytes(path), "hi") << c.filename;
  }
  // Nothing was written anywhere but the attachments folder.
  EXPECT_EQ(names_in(project / ".tamsork"), std::vector<std::string>{".attachments"});
  // One file per case: no save replaced another's file or left an extra one behind.
  EXPECT_EQ(names_in(folder).size(), std::size(cases));
}

// A name another save took in the same millisecond moves the new file on to the next free
// millisecond; the file there is never opened. The milliseconds are given, not read from the
// clock, so every case meets the names it sets out.
TEST(ClaimAttachmentFileTest, ATakenNameMovesOnAndIsNeverOverwritten) {
  constexpr std::int64_t kAt = 1'700'000'000'000;
  // A claim tries 1000 names, from kAt to kAt + 999. With 999 taken the last of them is still
  // free; with 1000 taken it gives up and reports EEXIST.
  const struct {
    const char* what;
    std::int64_t taken;        // names taken from kAt on
    bool folder_in_the_way;    // the name at kAt is a folder
    std::optional<std::int64_t> claimed;  // nullopt: refused with EEXIST
  } cases[] = {
      {"free", 0, false, kAt},
      {"one taken", 1, false, kAt + 1},
      {"five taken", 5, false, kAt + 5},
      {"a folder in the way", 0, true, kAt + 1},
      {"the last free one", 999, false, kAt + 999},
      {"every one taken", 1000, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path folder = dir / ".attachments";
    fs::create_directories(folder);
    // Fills the names from kAt to kAt + taken - 1, so the first free one is kAt + taken.
    for (std::int64_t millis = kAt; millis < kAt + c.taken; ++millis) {
      write_bytes(folder / (std::to_string(millis) + "-a.png"), "earlier");
    }
    if (c.folder_in_the_way) fs::create_directories(folder / (std::to_string(kAt) + "-a.png"));

    int error = 0;
    // A successful claim leaves an empty file at the path it returns, ready for the caller to
    // write. On failure there is no path and `error` holds the errno value.
    const std::optional<std::string> path =
        claim_attachment_file(folder.string(), "a.png", kAt, error);
    if (c.claimed) {
      ASSERT_TRUE(path.has_value()) << std::strerror(error);
      EXPECT_EQ(*path, (folder / (std::to_string(*c.claimed) + "-a.png")).string());
      EXPECT_EQ(read_bytes(*path), "");
    } else {
      EXPECT_FALSE(path.has_value());
      EXPECT_EQ(error, EEXIST);
    }
    // Counts the files that still hold their first content; fewer than c.taken would mean one was
    // overwritten. Folders are skipped, as they have no content to read.
    std::size_t earlier = 0;
    for (const auto& name : names_in(folder)) {
      if (fs::is_regular_file(folder / name)) earlier += read_bytes(folder / name) == "earlier";
    }
    EXPECT_EQ(earlier, static_cast<std::size_t>(c.taken));
    // Five taken names and one claim make 5 + 0 + 1 = 6 entries. A refused claim adds nothing, so
    // 1000 stay 1000.
    EXPECT_EQ(names_in(folder).size(),
              static_cast<std::size_t>(c.taken) + c.folder_in_the_way + c.claimed.has_value());
  }
  // A folder that is not there is no name taken: its error is told.
  TempDir dir;
  int error = 0;
  // The next millisecond could not help here, so the answer is ENOENT and not the EEXIST of a
  // used-up range.
  EXPECT_FALSE(claim_attachment_file((dir / "gone").string(), "a.png", kAt, error).has_value());
  EXPECT_EQ(error, ENOENT);
}

// A save and a copy of one name among names already taken, through the commands: both land in
// files of their own and nothing there is overwritten, whatever the clock read meanwhile.
TEST_F(AttachmentCommandsTest, ANameTakenInTheSameMillisecondIsNotOverwritten) {
  const fs::path project = dir_ / "proj";
  add_notebook("nb", project, ".tamsork");
  const fs::path folder = project / ".tamsork/.attachments";
  fs::create_directories(folder);
  const fs::path source = dir_ / "a.png";
  write_bytes(source, "copied");
  const std::int64_t start = now_millis();
  constexpr std::int64_t kTaken = 800;
  // Takes the 800 milliseconds from `start` on, so commands that run within that time meet taken
  // names. Even a claim beginning at `start` finds a free name after 800 taken ones, within the
  // 1000 it may try.
  for (std::int64_t millis = start; millis < start + kTaken; ++millis) {
    write_bytes(folder / (std::to_string(millis) + "-a.png"), "earlier");
  }
  const std::string saved = save(project, "a.png", "aGk=");
  const std::string copied = ok("copy_image_to_project", {{"projectPath", project.string()},
                                                          {"sourcePath", source.string()}});
  // Both commands build their names from a.png, so they too could ask for the same one.
  EXPECT_NE(saved, copied);
  EXPECT_EQ(read_bytes(saved), "hi");
  EXPECT_EQ(read_bytes(copied), "copied");
  std::size_t earlier = 0;
  for (const auto& name : names_in(folder)) earlier += read_bytes(folder / name) == "earlier";
  EXPECT_EQ(earlier, static_cast<std::size_t>(kTaken));
  EXPECT_EQ(names_in(folder).size(), static_cast<std::size_t>(kTaken) + 2);
}

TEST_F(AttachmentCommandsTest, DataIsStrictBase64) {
  const fs::path project = dir_ / "proj";
  struct Case {
    std::string data;
    // A std::string can hold zero bytes. AP8A/w+/ decodes to six bytes of which the first is zero,
    // so that case states its length; otherwise the literal would end at once.
    std::optional<std::string> bytes;  // nullopt: refused with `cause`
    std::string cause;
  };
  // The standard alphabet with full padding is required; whitespace, the URL alphabet and a data:
  // prefix are refused. Messages give the byte in decimal and its offset from 0: the colon in
  // "data:" is 58 at offset 4. In YR== the R stands for 17, binary 010001, whose low four bits
  // belong to no byte and must be zero; Q, 010000, is accepted. Five symbols leave one with just 6
  // bits, too few for a byte, and this is reported ahead of a bad byte further forward, as a!Vsb
  // shows.
  const Case cases[] = {
      {"", std::string(), ""},
      {"aGVsbG8=", std::string("hello"), ""},
      {"YQ==", std::string("a"), ""},
      {"AP8A/w+/", std::string("\x00\xFF\x00\xFF\x0F\xBF", 6), ""},
      {"data:image/png;base64,iVBORw0KGgo=", std::nullopt, "Invalid byte 58, offset 4."},
      {"aGVsbG8", std::nullopt, "Invalid padding"},
      {"aGk", std::nullopt, "Invalid padding"},
      {"YQ=", std::nullopt, "Invalid padding"},
      {"aGVsbG", std::nullopt, "Invalid padding"},
      {"aGVsb", std::nullopt, "Encoded text cannot have a 6-bit remainder."},
      {"aGVs=", std::nullopt, "Encoded text cannot have a 6-bit remainder."},
      {"a!Vsb", std::nullopt, "Encoded text cannot have a 6-bit remainder."},
      {"aGVs!", std::nullopt, "Invalid byte 33, offset 4."},
      {"aGVsbG8=\n", std::nullopt, "Invalid byte 10, offset 8."},
      {"aGVs bG8=", std::nullopt, "Encoded text cannot have a 6-bit remainder."},
      {" aGk", std::nullopt, "Invalid byte 32, offset 0."},
      {"aGVs\nbG8", std::nullopt, "Invalid byte 10, offset 4."},
      {"-_8=", std::nullopt, "Invalid byte 45, offset 0."},
      {"\xC3\xA9", std::nullopt, "Invalid byte 195, offset 0."},
      {"=AAA", std::nullopt, "Invalid byte 61, offset 0."},
      {"A=AA", std::nullopt, "Invalid byte 61, offset 1."},
      {"AA=A", std::nullopt, "Invalid byte 61, offset 2."},
      {"YWI=YQ==", std::nullopt, "Invalid byte 61, offset 3."},
      {"AA======", std::nullopt, "Invalid byte 61, offset 2."},
      {"YR==", std::nullopt, "Invalid last symbol 82, offset 1."},
      {"YWJ=", std::nullopt, "Invalid last symbol 74, offset 2."},
  };
  for (const Case& c : cases) {
    // Each case starts without the folder. Files from an earlier case would spoil the check for
    // emptiness, and an old folder would hide whether the refused call made one.
    fs::remove_all(project);
    if (c.bytes) {
      EXPECT_EQ(read_bytes(save(project, "i.png", c.data)), *c.bytes) << c.data;
    } else {
      EXPECT_EQ(save_error(project, "i.png", c.data), "Invalid base64 data: " + c.cause) << c.data;
      // The folder is made before the data is read, and nothing is written into it.
      ASSERT_TRUE(fs::is_directory(project / ".tamsork/.attachments")) << c.data;
      EXPECT_TRUE(fs::is_empty(project / ".tamsork/.attachments")) << c.data;
    }
  }
}

TEST_F(AttachmentCommandsTest, NotebookFolderComesFromTheRegisteredProject) {
  const fs::path dotted = dir_ / "dotted";
  const fs::path named = dir_ / "named";
  const fs::path missing = dir_ / "not/there/yet";
  fs::create_directories(dotted);
  add_notebook("dot", dotted, ".");
  add_notebook("named", named, " notes ");
  struct Case {
    fs::path project;
    fs::path notebook;
  };
  // A root name of "." means the project folder itself, and spaces around a name are trimmed. A
  // project that is not registered gets .tamsork, and saving creates all the missing parents.
  const Case cases[] = {
      {dotted, dotted},
      {named, named / "notes"},
      {missing, missing / ".tamsork"},  // unregistered, and nothing of it exists
  };
  for (const Case& c : cases) {
    const std::int64_t before = now_millis();
    const std::string path = save(c.project, "a.png", "");
    expect_attachment_path(path, c.notebook / ".attachments", "a.png", before);
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    // Syncing answers with the notebook folder, which must be the one the save just used.
    EXPECT_EQ(ok("sync_project_asset_scope", {{"projectPath", c.project.string()}}),
              c.notebook.string());
  }
  // Paths are matched exactly: a trailing "/" is another, unregistered project.
  EXPECT_EQ(ok("sync_project_asset_scope", {{"projectPath", dotted.string() + "/"}}),
            dotted.string() + "/.tamsork");
}

TEST_F(AttachmentCommandsTest, CopiesImagesByExtensionWithoutRegardToCase) {
  const fs::path project = dir_ / "proj";
  add_notebook("nb", project, ".tamsork");
  const fs::path sources = dir_ / "sources";
  fs::create_directories(sources);
  struct Case {
    std::string name;
    bool accepted;
  };
  // The extension is what follows the last dot, except that a dot at the very start does not
  // count: .png has no extension, while ..png has one. "n." ends in an empty extension and is
  // refused.
  const Case cases[] = {
      {"a.png", true},      {"b.PNG", true},       {"c.Jpeg", true}, {"d.jpg", true},
      {"e.gif", true},      {"f.webp", true},      {"g.svg", true},  {"h.bmp", true},
      {"i.TIFF", true},     {"j k.tar.png", true}, {"..png", true},  {"l.heic", false},
      {"m.ico", false},     {"Makefile", false},   {".png", false},  {"n.", false},
      {"o.png.txt", false}, {"p.pngx", false},
  };
  for (const Case& c : cases) {
    const fs::path source = sources / c.name;
    write_bytes(source, "bytes of " + c.name);
    const Json args = {{"projectPath", project.string()}, {"sourcePath", source.string()}};
    if (!c.accepted) {
      EXPECT_EQ(error("copy_image_to_project", args),
                "Not a supported image format: " + source.string());
      continue;
    }
    const std::int64_t before = now_millis();
    const std::string path = ok("copy_image_to_project", args);
    // A space is the only character in the accepted names that gets replaced, so this one
    // substitution gives the expected name: "j k.tar.png" becomes "j_k.tar.png".
    std::string sanitised = c.name;
    std::replace(sanitised.begin(), sanitised.end(), ' ', '_');
    expect_attachment_path(path, project / ".tamsork/.attachments", sanitised, before);
    EXPECT_EQ(read_bytes(path), "bytes of " + c.name);
    EXPECT_EQ(read_bytes(source), "bytes of " + c.name);  // the source stays
  }
}

TEST_F(AttachmentCommandsTest, CopyKeepsPermissionBitsAndFollowsLinks) {
  const fs::path project = dir_ / "proj";
  const fs::path source = dir_ / "shot.png";
  // The length is given because the data ends in two zero bytes, which a plain literal would lose.
  write_bytes(source, std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  // 0666 is the telling mode: a usual umask of 022 would turn it into 0644 if the mode were merely
  // passed when the file is created. chmod on the source is not subject to the umask.
  for (const mode_t mode : {0640, 0666, 0751}) {
    ASSERT_EQ(::chmod(source.c_str(), mode), 0);
    const std::string path = ok("copy_image_to_project", {{"projectPath", project.string()},
                                                          {"sourcePath", source.string()}});
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask removes the file type bits, which st_mode holds next to the permissions.
    EXPECT_EQ(info.st_mode & 07777, mode) << path;
    EXPECT_EQ(read_bytes(path), read_bytes(source));
  }

  // A link is followed; the new file is named after the link.
  fs::create_symlink(source, dir_ / "link.png");
  const std::string linked =
      ok("copy_image_to_project",
         {{"projectPath", project.string()}, {"sourcePath", (dir_ / "link.png").string()}});
  EXPECT_TRUE(linked.ends_with("-link.png")) << linked;
  // is_symlink looks at the path itself without following it, so this shows that a file of its own
  // was made and not another link.
  EXPECT_FALSE(fs::is_symlink(linked));
  EXPECT_EQ(read_bytes(linked), read_bytes(source));
}

TEST_F(AttachmentCommandsTest, CopyFailures) {
  const fs::path project = dir_ / "proj";
  const fs::path attachments = project / ".tamsork/.attachments";
  // A folder with an image extension passes the checks on existence and name and fails in the copy
  // itself.
  fs::create_directories(dir_ / "picture.png");
  // The existence check follows links, so a link to nothing is reported as missing although the
  // link is there.
  fs::create_symlink(dir_ / "gone.png", dir_ / "dangling.png");
  // Opening a pipe for reading normally blocks until a writer comes, so a copy that simply opened
  // it would hang the test.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.png").c_str(), 0644), 0);
  // The link's name has an accepted extension, so it gets past the check that stops /dev/zero
  // under its own name. Its data never ends.
  fs::create_symlink("/dev/zero", dir_ / "zero.png");
  struct Case {
    fs::path source;
    std::string error;
  };
  const Case cases[] = {
      // Existence is checked before the extension.
      {dir_ / "missing.heic", "Source file does not exist: " + (dir_ / "missing.heic").string()},
      {dir_ / "dangling.png", "Source file does not exist: " + (dir_ / "dangling.png").string()},
      {dir_ / "picture.png", "Failed to copy image: Is a directory (os error 21)"},
      // Neither waits for a writer nor copies without end.
      {dir_ / "pipe.png", "Failed to copy image: the source is not a regular file"},
      {dir_ / "zero.png", "Failed to copy image: the source is not a regular file"},
      {"/dev/zero", "Not a supported image format: /dev/zero"},
      {"/", "Not a supported image format: /"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error("copy_image_to_project",
                    {{"projectPath", project.string()}, {"sourcePath", c.source.string()}}),
              c.error);
  }
  // The folder was made for the copies that got that far; no file is left in it.
  ASSERT_TRUE(fs::is_directory(attachments));
  EXPECT_TRUE(fs::is_empty(attachments));
}

TEST_F(AttachmentCommandsTest, AttachmentsFolderThatCannotBeMade) {
  const fs::path source = dir_ / "a.png";
  write_bytes(source, "a");
  const fs::path file_project = dir_ / "file-project";
  write_bytes(file_project, "not a folder");
  const fs::path blocked = dir_ / "blocked";
  fs::create_directories(blocked / ".tamsork");
  write_bytes(blocked / ".tamsork/.attachments", "a file in the way");
  struct Case {
    fs::path project;
    std::string cause;
  };
  // In the first case the project path is itself a file, so no folder can be made below it. In the
  // second a file already has the folder's name.
  const Case cases[] = {
      {file_project, "Not a directory (os error 20)"},
      {blocked, "File exists (os error 17)"},
  };
  for (const Case& c : cases) {
    // Both commands have to give this same message, since each needs the folder before it can
    // store anything.
    const std::string expected = "Failed to create .attachments directory: " + c.cause;
    // Before the data is decoded, so bad data does not hide it.
    EXPECT_EQ(save_error(c.project, "a.png", "!"), expected);
    EXPECT_EQ(error("copy_image_to_project",
                    {{"projectPath", c.project.string()}, {"sourcePath", source.string()}}),
              expected);
  }
  // The file in the way must be neither replaced nor emptied by the failed attempts.
  EXPECT_EQ(read_bytes(blocked / ".tamsork/.attachments"), "a file in the way");
}

TEST_F(AttachmentCommandsTest, WriteFailuresNameTheStep) {
  // The attachments folder leads into a file system where nothing can be created.
  const fs::path project = dir_ / "proj";
  fs::create_directories(project / ".tamsork");
  // The target is an existing folder, so the step that makes the attachments folder passes and the
  // failure falls in the write. Creating files in /proc fails for root as well, whereas a folder
  // without write permission would not stop root.
  fs::create_directory_symlink("/proc/1", project / ".tamsork/.attachments");
  const fs::path source = dir_ / "a.png";
  write_bytes(source, "a");

  const std::string saved = save_error(project, "a.png", "aGk=");
  // The error number is left open; what counts is that the message names the step and carries the
  // system's error.
  EXPECT_EQ(saved.rfind("Failed to write image: ", 0), 0u) << saved;
  EXPECT_NE(saved.find(" (os error "), std::string::npos) << saved;
  const std::string copied = error("copy_image_to_project", {{"projectPath", project.string()},
                                                             {"sourcePath", source.string()}});
  EXPECT_EQ(copied.rfind("Failed to copy image: ", 0), 0u) << copied;
  EXPECT_NE(copied.find(" (os error "), std::string::npos) << copied;
  // A failed store leaves the scope as it was.
  EXPECT_FALSE(scope_->is_allowed(project / ".tamsork"));
}

TEST_F(AttachmentCommandsTest, StoredImagesAreServedAndNothingOutsideIs) {
  const fs::path project = dir_ / "proj";
  add_notebook("nb", project, ".tamsork");
  const fs::path notebook = project / ".tamsork";
  fs::create_directories(dir_ / "outside");
  fs::create_directories(project);
  // Both files exist on disk, one beside the notebook folder and one outside the project, so a
  // refusal of either depends on its place and not on its absence.
  write_bytes(dir_ / "outside/secret.png", "s");
  write_bytes(project / "beside.png", "b");

  // Bad data stores nothing and allows nothing.
  save_error(project, "x.png", "!!!!");
  EXPECT_FALSE(scope_->is_allowed(notebook / ".attachments"));

  // A successful save widens the scope by the notebook folder, so the folder itself is allowed
  // along with the new file.
  const std::string saved = save(project, "x.png", "aGk=");
  EXPECT_TRUE(scope_->is_allowed(saved));
  EXPECT_TRUE(scope_->is_allowed(notebook));

  // Checked on canonical paths: neither a link nor ".." leads out of the notebook folder.
  fs::create_symlink(dir_ / "outside/secret.png", notebook / ".attachments/link.png");
  fs::create_directory_symlink(dir_ / "outside", notebook / ".attachments/outside");
  // From .attachments, two steps up lead to the project folder and so to beside.png; three lead to
  // dir_ and its outside folder. As text, each path but the last begins with the notebook folder.
  const fs::path refused[] = {
      notebook / ".attachments/link.png",
      notebook / ".attachments/outside/secret.png",
      notebook / ".attachments/../../beside.png",
      notebook / ".attachments/../../../outside/secret.png",
      dir_ / "outside/secret.png",
  };
  for (const fs::path& path : refused) {
    // A path that does not exist is refused in any case, so without this check a mistyped entry
    // would pass the next line for the wrong reason.
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_FALSE(scope_->is_allowed(path)) << path;
  }
}

TEST_F(AttachmentCommandsTest, SyncAllowsAFolderThatDoesNotExistYet) {
  const fs::path project = dir_ / "later";
  // The project is not registered, so the answer is the default folder name below it.
  EXPECT_EQ(ok("sync_project_asset_scope", {{"projectPath", project.string()}}),
            (project / ".tamsork").string());
  EXPECT_FALSE(fs::exists(project));  // nothing is created
  fs::create_directories(project / ".tamsork/.attachments");
  write_bytes(project / ".tamsork/.attachments/a.png", "a");
  // The file came after the sync, and no command ran in between: the earlier permission applies to
  // what appears in the folder later.
  EXPECT_TRUE(scope_->is_allowed(project / ".tamsork/.attachments/a.png"));
}

TEST_F(AttachmentCommandsTest, RefusedScopeIsAWarningOnly) {
  // A relative notebook folder cannot be allowed: both folders are named on standard error.
  ::testing::internal::CaptureStderr();
  // The command still succeeds and answers with the folder; a refused scope shows up on standard
  // error alone. The capture covers just this call, so the text can be compared whole.
  const std::string answer = ok("sync_project_asset_scope", {{"projectPath", "rel"}});
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, "rel/.tamsork");
  EXPECT_EQ(warnings,
            "Warning: failed to allow asset scope for rel/.tamsork: Asset scope folder is not an "
            "absolute path: rel/.tamsork\n"
            "Warning: failed to allow asset scope for rel/.tamsork/.attachments: Asset scope "
            "folder is not an absolute path: rel/.tamsork/.attachments\n");
}

TEST(AttachmentWithoutScopeTest, StoresAndWarnsWhenTheProcessHasNoWebView) {
  // The fixture above supplies a scope, so this test uses a separate harness whose commands run
  // without one.
  testing::DbCommandHarness h;
  const fs::path project = h.dir() / "proj";
  ::testing::internal::CaptureStderr();
  const Json path = h.ok("save_image_attachment",
                         {{"projectPath", project.string()}, {"filename", "a.png"}, {"data", ""}});
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  // Stops the test here if the reply is not a string, since the next line reads it as one.
  ASSERT_TRUE(path.is_string());
  EXPECT_TRUE(fs::is_regular_file(path.get<std::string>()));
  const std::string notebook = (project / ".tamsork").string();
  // One warning for the notebook folder and one for its attachments folder, in that order. The
  // image has been stored all the same.
  EXPECT_EQ(warnings, "Warning: failed to allow asset scope for " + notebook +
                          ": this process has no asset protocol\n"
                          "Warning: failed to allow asset scope for " +
                          notebook + "/.attachments: this process has no asset protocol\n");
}

}  // namespace
}  // namespace tamsork::commands
