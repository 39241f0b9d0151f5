/*
 * Checks which paths open_local_file opens under an AssetScope. The outcome is a variant, either
 * an open LocalFile or the text of the refusal, so each check looks at the alternative before
 * reading it. The first test sets up files, a pipe and links in two temporary folders, and the
 * second widens the scope to reach a device.
 */
#include "shell/local_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_support.hpp"

namespace tamsork::shell {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::TempDir;

TEST(LocalFileTest, OnlyRegularFilesInTheScopeOpen) {
  TempDir home;
  TempDir outside;
  fs::create_directories(home / "notes");
  std::ofstream(home / "notes/a.txt") << "hello";
  std::ofstream(outside / "secret.txt") << "secret";
  ASSERT_EQ(::mkfifo((home / "notes/pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", home / "notes/device");
  fs::create_symlink(outside / "secret.txt", home / "notes/link-out");
  fs::create_symlink(home / "notes/pipe", home / "notes/link-to-pipe");
  // Links are judged by their target: link-out and device match the pattern by name but lead
  // outside it, while link-to-pipe stays inside and fails on its file type.
  const AssetScope scope({"$HOME/notes/**"}, home.path());

  auto opened = open_local_file(scope, home / "notes/a.txt");
  // The streamed std::get runs just when the assertion fails, which is when the variant holds the
  // text.
  ASSERT_TRUE(std::holds_alternative<LocalFile>(opened)) << std::get<std::string>(opened);
  auto& file = std::get<LocalFile>(opened);
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.content_type, "text/plain");
  // Three bytes more than "hello" and all zero, so the text is still terminated after the read.
  char content[8] = {};
  EXPECT_EQ(::read(file.fd.fd, content, sizeof content), 5);
  EXPECT_STREQ(content, "hello");

  struct Case {
    fs::path path;
    std::string reason;
  };
  // A FIFO would block an opener that waits for a writer; none is ever coming here.
  const Case refused[] = {
      {home / "notes/pipe", "not a regular file"},
      {home / "notes/link-to-pipe", "not a regular file"},
      {home / "notes/device", "not in the asset scope"},
      {home / "notes", "not a regular file"},
      {home / "notes/link-out", "not in the asset scope"},
      {outside / "secret.txt", "not in the asset scope"},
      {home / "notes/missing.txt", "not in the asset scope"},
  };
  for (const auto& c : refused) {
    auto outcome = open_local_file(scope, c.path);
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << c.path;
    EXPECT_EQ(std::get<std::string>(outcome), c.reason) << c.path;
  }
}

TEST(LocalFileTest, ADeviceInsideTheScopeIsRefused) {
  TempDir home;
  // Here the scope lets the path through, so the refusal has to come from the file type.
  const AssetScope scope({"/dev/**"}, home.path());
  auto outcome = open_local_file(scope, "/dev/zero");
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_EQ(std::get<std::string>(outcome), "not a regular file");
}

}  // namespace
}  // namespace tamsork::shell
