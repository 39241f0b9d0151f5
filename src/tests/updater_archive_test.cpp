/*
 * Packs small tar.gz archives, hands them to unpack_update_archive and checks either the unpacked
 * tree or the text of the UpdaterError. The fixture's unpack helper writes the archive to a
 * temporary folder, clears the output folder and turns the outcome into a string, so a test
 * compares with "" for success or searches the text for a refusal. Accepted archives are then read
 * back from the out folder, and the table of refused ones ends with a look at what lies beside it.
 * The last test calls the unpacker directly, because its input is not built by make_tar_gz.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "updater/updater_error.hpp"
#include "test_support.hpp"
#include "fixtures/updater/update_test_support.hpp"
#include "updater/updater_install.hpp"

namespace tamsork::core {
namespace {

namespace fs = std::filesystem;
using testing::updater::ArchiveEntry;
using testing::updater::make_tar_gz;
using testing::updater::read_file;
using testing::updater::write_file;
using Entries = std::vector<ArchiveEntry>;

class UpdaterArchiveTest : public ::testing::Test {
 protected:
  // Unpacks `entries` into a fresh folder; the UpdaterError text, or "" on success.
  std::string unpack(const Entries& entries, const std::string& top = "app", bool folder = true) {
    write_file(dir_ / "update.tar.gz", make_tar_gz(entries));
    // The refusal table calls this helper many times in one fixture, so leftovers of one case must
    // not decide the next. On the first call the folder is missing, which remove_all takes as
    // nothing to do.
    fs::remove_all(dir_ / "out");
    try {
      unpack_update_archive(dir_ / "update.tar.gz", dir_ / "out", top, folder);
      return "";
    } catch (const UpdaterError& e) {
      // Only UpdaterError becomes text; another exception type passes through and fails the test.
      return e.what();
    }
  }

  tamsork_db::testing::TempDir dir_;
};

TEST_F(UpdaterArchiveTest, UnpacksAProgramFolderWithLinksInside) {
  // Names with and without "./" must land in the same app folder. A symlink's text counts from the
  // folder that holds the link, so "../lib" in app/bin means app/lib, while a hard link names its
  // target from the top of the archive. app/bin has no folder entry of its own, and app/bin/up
  // comes before the app/lib it points to.
  const Entries entries{
      {ArchiveEntry::folder, "./", "", 0755},
      {ArchiveEntry::folder, "./app/", "", 0755},
      {ArchiveEntry::file, "./app/bin/tamsork_app", "new program", 04755},
      {ArchiveEntry::symlink, "app/current", "bin/tamsork_app"},
      {ArchiveEntry::symlink, "app/bin/up", "../lib"},
      {ArchiveEntry::folder, "app/lib/", "", 0755},
      {ArchiveEntry::file, "app/lib/data.txt", "data"},
      {ArchiveEntry::hardlink, "app/lib/same.txt", "app/lib/data.txt"},
  };
  ASSERT_EQ(unpack(entries), "");
  const fs::path app = dir_ / "out" / "app";
  EXPECT_EQ(read_file(app / "bin" / "tamsork_app"), "new program");
  EXPECT_EQ(read_file(app / "current"), "new program");
  EXPECT_EQ(read_file(app / "bin" / "up" / "data.txt"), "data");
  // A count of 2 shows that data.txt and same.txt are one file on disk; a copy would leave it at
  // 1.
  EXPECT_EQ(fs::hard_link_count(app / "lib" / "data.txt"), 2u);
  // Execution bits stay; set-user-id does not come from an archive.
  struct stat info {};
  ASSERT_EQ(::stat((app / "bin" / "tamsork_app").c_str(), &info), 0);
  // The mask keeps the set-user-id bit in view: had it survived, the value would be 04755 and not
  // 0755.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(UpdaterArchiveTest, UnpacksASingleProgramFile) {
  // With folder false, top names a plain file that lies directly in the output folder.
  ASSERT_EQ(
      unpack({{ArchiveEntry::file, "tamsork_app", "#!/bin/sh\n", 0755}}, "tamsork_app", false), "");
  EXPECT_EQ(read_file(dir_ / "out" / "tamsork_app"), "#!/bin/sh\n");
}

TEST_F(UpdaterArchiveTest, RefusesEntriesThatWouldLeaveTheProgram) {
  struct Case {
    const char* what;
    Entries entries;
    const char* fragment;
  };
  // A valid program folder comes first in most cases, so that the refusal comes from the entry
  // after it.
  const ArchiveEntry app{ArchiveEntry::folder, "app/", "", 0755};
  // Link targets are judged from the link's own folder. For app/x, ".." is already the output
  // folder and "../../x" lies one level above it. In the combined case, app/x reads as
  // app/sub/d/../.., which is app by its text; but app/sub/d leads to app, so the two further
  // steps up end above the output folder.
  const std::vector<Case> cases{
      {"absolute name", {app, {ArchiveEntry::file, "/tmp/evil", "x"}}, "absolute name"},
      {"parent folder", {app, {ArchiveEntry::file, "app/../evil", "x"}}, "parent folder"},
      {"beside the program", {app, {ArchiveEntry::file, "other/file", "x"}}, "not part of app"},
      {"absolute link", {app, {ArchiveEntry::symlink, "app/etc", "/etc"}}, "absolute path"},
      {"link up and out", {app, {ArchiveEntry::symlink, "app/x", "../../x"}}, "leads out of app"},
      {"link to the staging folder",
       {app, {ArchiveEntry::symlink, "app/x", ".."}},
       "leads out of app"},
      {"hard link out",
       {app, {ArchiveEntry::hardlink, "app/passwd", "../etc/passwd"}},
       "parent folder"},
      {"hard link beside", {app, {ArchiveEntry::hardlink, "app/p", "other/p"}}, "not part of app"},
      {"write through a link",
       {app, {ArchiveEntry::symlink, "app/d", "sub"}, {ArchiveEntry::file, "app/d/f", "x"}},
       "lies behind the link app/d"},
      {"fifo", {app, {ArchiveEntry::fifo, "app/pipe", ""}}, "neither a file"},
      {"program as a file where a folder is installed",
       {{ArchiveEntry::file, "app", "x"}},
       "is not the program's folder"},
      {"program as a link",
       {{ArchiveEntry::symlink, "app", "elsewhere"}},
       "is not the program's folder"},
      // Each link stays inside by its text; followed together they lead two levels out.
      {"links that escape together",
       {app,
        {ArchiveEntry::folder, "app/sub/", "", 0755},
        {ArchiveEntry::symlink, "app/sub/d", ".."},
        {ArchiveEntry::symlink, "app/x", "sub/d/../.."}},
       "link \"app/x\" leads out of app"},
      {"no program at all", {{ArchiveEntry::folder, "./", "", 0755}}, "does not hold the program"},
  };
  for (const auto& c : cases) {
    const std::string error = unpack(c.entries);
    // An archive that was accepted gives "", which holds no fragment, so a missing refusal fails
    // here just as a wrong message does.
    EXPECT_NE(error.find(c.fragment), std::string::npos) << c.what << ": " << error;
  }
  // Nothing was written beside the output folder by any of them.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"out", "update.tar.gz"}));
}

TEST_F(UpdaterArchiveTest, AProgramFileArchiveHoldsNothingElse) {
  // The program file itself is fine here; the second entry causes the refusal. The next check is
  // the mirror of the folder case above: a folder stands where a single file is wanted.
  EXPECT_NE(unpack({{ArchiveEntry::file, "tamsork_app", "x"}, {ArchiveEntry::file, "extra", "y"}},
                   "tamsork_app", false)
                .find("not part of tamsork_app"),
            std::string::npos);
  EXPECT_NE(unpack({{ArchiveEntry::folder, "tamsork_app/", ""},
                    {ArchiveEntry::file, "tamsork_app/x", "y"}},
                   "tamsork_app", false)
                .find("is not the program's file"),
            std::string::npos);
}

TEST_F(UpdaterArchiveTest, RefusesAnArchiveThatIsNoArchive) {
  write_file(dir_ / "update.tar.gz", "plain text, no archive");
  // Input that is not even gzip must still surface as UpdaterError, the one type the helper above
  // catches.
  EXPECT_THROW(unpack_update_archive(dir_ / "update.tar.gz", dir_ / "out", "app", true),
               UpdaterError);
}

}  // namespace
}  // namespace tamsork::core
