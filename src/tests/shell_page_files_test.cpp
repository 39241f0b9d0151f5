/*
 * Exercises the file access a page gets: a scope decides which paths it may name, and the answer
 * to a request carries either a value or an error text. A fixture lays out a home folder, a data
 * folder and an outside folder in a temporary root, with symbolic links crossing the border both
 * ways. The tests first check the scope alone, then whole requests through it: reading text,
 * reading bytes as Base64 and asking whether a path exists. Request names are checked last.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "base/asset_scope.hpp"
#include "shell/local_file.hpp"
#include "test_support.hpp"

namespace tamsork::shell {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::TempDir;

// home/ and data/ (the application's data folder), each with a file; outside/ beside them with
// links into and out of the scope.
class PageFilesTest : public ::testing::Test {
 protected:
  // Runs before each test, so what one test adds to the tree is not seen by the next. The scope
  // member already exists by now: it is built with the fixture, before home and data are created.
  void SetUp() override {
    fs::create_directories(at("home/notes"));
    fs::create_directories(at("data"));
    fs::create_directories(at("outside"));
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before a test reads it.
    std::ofstream(at("home/notes/a.md")) << "# Hello\n";
    std::ofstream(at("data/settings.json")) << "{}";
    std::ofstream(at("outside/secret.txt")) << "secret";
    fs::create_symlink(at("outside/secret.txt"), at("home/link-out"));
    fs::create_directory_symlink(at("outside"), at("home/folder-out"));
    fs::create_symlink(at("home/notes/a.md"), at("outside/link-in"));
  }

  // Joins without normalizing, so ".." and links in a case reach the code under test as written.
  fs::path at(const std::string& relative) const { return root_.path() / relative; }
  std::string path(const std::string& relative) const { return at(relative).string(); }

  PageFileAnswer ask(PageFileRequest request, const std::string& relative) const {
    return answer_page_file(scope_, request, path(relative));
  }

  // Must stay above scope_: members are initialized in order of declaration, and the scope is
  // built from this folder's path.
  TempDir root_;
  const AssetScope scope_{{std::begin(kFileFacilityScope), std::end(kFileFacilityScope)},
                          root_.path() / "home",
                          root_.path() / "data"};
};

// The scope goes by where a path leads, not by how it is spelled. Thus outside/link-in is allowed
// because it ends in home, and home/link-out is not. In the last case folder-out leads to outside,
// whose parent is the root, so the path arrives at home/notes/a.md; dropping "folder-out/.." as
// text would give home/home/notes/a.md, which does not exist.
TEST_F(PageFilesTest, ScopeIsHomeAndTheDataFolder) {
  struct Case {
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {"home/notes/a.md", true},
      {"data/settings.json", true},
      {"data", true},
      {"home/notes/../notes/a.md", true},
      {"outside/link-in", true},  // resolves into home
      {"outside/secret.txt", false},
      {"home/link-out", false},
      {"home/folder-out/secret.txt", false},
      {"home/../outside/secret.txt", false},
      {"home/folder-out/../home/notes/a.md", true},  // ".." after a link is the link target's
  };
  for (const Case& c : cases) {
    // For paths that exist the two checks must agree; they part on missing ones, which the next
    // test covers.
    EXPECT_EQ(scope_.is_allowed(at(c.path)), c.allowed) << c.path;
    EXPECT_EQ(scope_.covers(at(c.path)), c.allowed) << c.path;
  }
}

// A missing path is never allowed, but it is covered when the place it would have lies in the
// scope. Links in the existing part still count, so home/folder-out/missing.md lands in outside,
// and home2 is not taken for home because it begins with the same letters.
TEST_F(PageFilesTest, ScopeOfPathsThatDoNotExist) {
  struct Case {
    std::string path;
    bool covered;
  };
  const Case cases[] = {
      {"home/missing.md", true},
      {"home/new/folder/x.md", true},
      {"data/later/x", true},
      {"home/missing/../../outside/secret.txt", false},
      {"home/folder-out/missing.md", false},
      {"outside/missing.md", false},
      {"home2/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(scope_.is_allowed(at(c.path))) << c.path;
    EXPECT_EQ(scope_.covers(at(c.path)), c.covered) << c.path;
  }
  EXPECT_FALSE(scope_.covers("home/missing.md"));  // relative
}

TEST_F(PageFilesTest, AppDataResolvesOnlyWhenGiven) {
  // These three patterns fail at construction: no data folder given, a data folder that is
  // relative, and a longer name that merely starts with $APPDATA.
  EXPECT_THROW(AssetScope({"$APPDATA/**"}, at("home")), std::invalid_argument);
  EXPECT_THROW(AssetScope({"$APPDATA/**"}, at("home"), "data"), std::invalid_argument);
  EXPECT_THROW(AssetScope({"$APPDATAX/**"}, at("home"), at("data")), std::invalid_argument);
  // Built before data/sub exists, so a scope does not need its folder at construction. It covers
  // that subfolder alone, neither the rest of data nor home.
  const AssetScope below({"$APPDATA/sub/**"}, at("home"), at("data"));
  fs::create_directories(at("data/sub"));
  std::ofstream(at("data/sub/x")) << "x";
  EXPECT_TRUE(below.is_allowed(at("data/sub/x")));
  EXPECT_FALSE(below.is_allowed(at("data/settings.json")));
  EXPECT_FALSE(below.is_allowed(at("home/notes/a.md")));
}

TEST(ApplicationDataFolderTest, TheIdsFolderInTheUserDataFolder) {
  EXPECT_EQ(application_data_folder(), fs::path(g_get_user_data_dir()) / "com.tamsork.app");
}

TEST_F(PageFilesTest, ReadsAnswerWithContentOrAnErrorNamingThePath) {
  std::ofstream(at("home/bytes.bin"), std::ios::binary) << std::string("\x89PNG\0\xff", 6);
  std::ofstream(at("home/latin1.txt"), std::ios::binary) << "caf\xe9";
  std::ofstream(at("home/nul.txt"), std::ios::binary) << std::string("a\0b \xC3\xBC", 6);
  std::ofstream(at("home/empty.txt"));
  // The invalid byte sits behind two NULs, so a check that stopped at the first NUL, as C string
  // functions do, would miss it.
  std::ofstream(at("home/nul-then-bad.txt"), std::ios::binary) << std::string("a\0\0\xff", 4);
  // A blocking open of a pipe without a writer waits for one, so a read that did not guard against
  // this would hang the test instead of answering.
  ASSERT_EQ(::mkfifo(at("home/pipe").c_str(), 0600), 0);
  fs::create_symlink(at("home/pipe"), at("home/link-to-pipe"));

  using R = PageFileRequest;
  struct Case {
    R request;
    std::string path;
    bool ok;
    // For readFile the value is Base64: the six bytes 89 50 4E 47 00 FF come out as the eight
    // characters iVBORwD/, with no padding.
    nlohmann::json value;  // with "@" standing for the root folder
  };
  const Case cases[] = {
      {R::read_text_file, "home/notes/a.md", true, "# Hello\n"},
      {R::read_text_file, "data/settings.json", true, "{}"},
      {R::read_text_file, "outside/link-in", true, "# Hello\n"},
      {R::read_text_file, "home/nul.txt", true, std::string("a\0b \xC3\xBC", 6)},
      {R::read_text_file, "home/empty.txt", true, ""},
      {R::read_file, "home/bytes.bin", true, "iVBORwD/"},
      {R::read_file, "home/empty.txt", true, ""},
      {R::read_text_file, "home/latin1.txt", false, "File is not valid UTF-8: @/home/latin1.txt"},
      {R::read_text_file, "home/nul-then-bad.txt", false,
       "File is not valid UTF-8: @/home/nul-then-bad.txt"},
      {R::read_file, "outside/secret.txt", false, "Path not allowed: @/outside/secret.txt"},
      {R::read_text_file, "home/link-out", false, "Path not allowed: @/home/link-out"},
      {R::read_text_file, "home/../outside/secret.txt", false,
       "Path not allowed: @/home/../outside/secret.txt"},
      {R::read_text_file, "home/notes", false, "Not a regular file: @/home/notes"},
      {R::read_text_file, "home/pipe", false, "Not a regular file: @/home/pipe"},
      {R::read_file, "home/link-to-pipe", false, "Not a regular file: @/home/link-to-pipe"},
      {R::read_text_file, "home/missing.md", false,
       "Failed to read @/home/missing.md: No such file or directory"},
  };
  const std::string root = root_.path().string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const PageFileAnswer answer = ask(c.request, c.path);
    EXPECT_EQ(answer.ok, c.ok);
    nlohmann::json expected = c.value;
    // The temporary root differs from run to run, so errors are written with "@" and completed
    // here. Every failing case needs an "@": without one, find returns npos and replace throws.
    if (!c.ok) {
      std::string text = expected.get<std::string>();
      text.replace(text.find('@'), 1, root);
      expected = text;
    }
    EXPECT_EQ(answer.value, expected);
  }
}

TEST_F(PageFilesTest, PathsThePageCannotName) {
  // Passed straight to the request instead of through ask(), which would make them absolute. A
  // relative path, an empty one and one with a NUL inside are refused, and the error repeats the
  // whole text, NUL included.
  for (const std::string& given : {std::string("home/notes/a.md"), std::string(""),
                                   path("home/notes/a.md") + std::string("\0x", 2)}) {
    const PageFileAnswer answer = answer_page_file(scope_, PageFileRequest::read_text_file, given);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Path not allowed: " + given);
  }
  // The scope here does allow the device, so it is the file type check that refuses it. Reading
  // /dev/zero would never reach an end.
  const PageFileAnswer device = answer_page_file(AssetScope({"/dev/**"}, at("home")),
                                                 PageFileRequest::read_file, "/dev/zero");
  EXPECT_EQ(device.value, "Not a regular file: /dev/zero");
}

TEST_F(PageFilesTest, AFileOverTheLimitIsNotRead) {
  // Sparse: the size is what counts, not the blocks.
  for (const auto& [size, ok] : {std::pair{kPageFileLimit, true}, {kPageFileLimit + 1, false}}) {
    SCOPED_TRACE(size);
    { std::ofstream(at("home/big.bin")); }
    // The stream above has emptied and closed the file, so each round starts from zero bytes. The
    // added bytes read as NULs, which are valid UTF-8, so at the limit the text read succeeds.
    fs::resize_file(at("home/big.bin"), size);
    const PageFileAnswer answer = ask(PageFileRequest::read_text_file, "home/big.bin");
    EXPECT_EQ(answer.ok, ok);
    if (ok) {
      // Takes a reference into the answer, so the large string is not copied just to be measured.
      EXPECT_EQ(answer.value.get_ref<const std::string&>().size(), size);
    } else {
      EXPECT_EQ(answer.value, "File too large: " + path("home/big.bin"));
    }
  }
}

// Here ok tells whether the question may be asked and value is the reply, so a missing file in the
// scope is ok with false. Outside the scope an existing and a missing file get the same error,
// which gives away nothing about either. A path below a regular file counts as missing, not as a
// failure.
TEST_F(PageFilesTest, ExistsWithinTheScopeOnly) {
  ASSERT_EQ(::mkfifo(at("home/pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool ok;
    nlohmann::json value;
  };
  const Case cases[] = {
      {"home/notes/a.md", true, true},
      {"home/notes", true, true},
      {"home/pipe", true, true},
      {"data", true, true},
      {"home/missing.md", true, false},
      {"home/notes/a.md/below", true, false},
      {"data/later/x", true, false},
      {"outside/secret.txt", false, "Path not allowed: " + path("outside/secret.txt")},
      {"outside/missing.md", false, "Path not allowed: " + path("outside/missing.md")},
      {"home/link-out", false, "Path not allowed: " + path("home/link-out")},
  };
  for (const Case& c : cases) {
    const PageFileAnswer answer = ask(PageFileRequest::exists, c.path);
    EXPECT_EQ(answer.ok, c.ok) << c.path;
    EXPECT_EQ(answer.value, c.value) << c.path;
  }
}

TEST(PageFileRequestTest, NamesTheBridgeSends) {
  EXPECT_EQ(page_file_request("readFile"), PageFileRequest::read_file);
  EXPECT_EQ(page_file_request("readTextFile"), PageFileRequest::read_text_file);
  EXPECT_EQ(page_file_request("exists"), PageFileRequest::exists);
  // Names match exactly, so "readfile" with a small f is as unknown as an empty name.
  for (const char* name : {"", "writeFile", "readfile", "readDir", "remove"}) {
    EXPECT_EQ(page_file_request(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace tamsork::shell
