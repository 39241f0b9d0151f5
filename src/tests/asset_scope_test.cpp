/*
 * Checks which file paths an AssetScope lets through and how an asset address becomes a path. A
 * fixture lays out a small tree whose symbolic links cross the border of the home folder. Its
 * tests build a scope from patterns and a home folder, ask is_allowed about paths in that tree and
 * widen the scope with allow_pattern, from one thread or several. Two more tests need no tree:
 * they try pattern forms and map addresses through asset_protocol_path.
 */
#include "base/asset_scope.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace tamsork::shell {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::TempDir;

// home/notes/a.md, outside/secret.txt, links in both directions, and a sibling of home whose
// name starts with home's name.
class ScopeTest : public ::testing::Test {
 protected:
  // Folders come before files, because an ofstream does not create missing parents and would fail
  // silently here.
  void SetUp() override {
    fs::create_directories(root_ / "home/notes");
    fs::create_directories(root_ / "outside");
    fs::create_directories(root_ / "home2");
    std::ofstream(root_ / "home/notes/a.md") << "a";
    std::ofstream(root_ / "outside/secret.txt") << "s";
    std::ofstream(root_ / "home2/x.txt") << "x";
    fs::create_directory_symlink(root_ / "outside", root_ / "home/link-out");
    fs::create_directory_symlink(root_ / "home/notes", root_ / "outside/link-in");
    fs::create_directory_symlink(root_ / "home", root_ / "home-link");
  }

  fs::path at(const std::string& relative) const { return root_.path() / relative; }

  TempDir root_;
};

TEST_F(ScopeTest, DecidesOnTheCanonicalPath) {
  const AssetScope scope({std::string(kAssetProtocolScope)}, at("home"));
  struct Case {
    std::string path;
    bool allowed;
  };
  // home/link-out/secret.txt lies under home as text but resolves to outside/secret.txt, so it is
  // refused. home2 would pass a plain comparison of prefixes. A path that does not exist is
  // refused even below home.
  const Case cases[] = {
      {"home", true},
      {"home/notes", true},
      {"home/notes/a.md", true},
      {"home/notes/../notes/a.md", true},
      {"outside/link-in/a.md", true},  // a link from outside that resolves into home
      {"outside/secret.txt", false},
      {"home/link-out", false},
      {"home/link-out/secret.txt", false},
      {"home/notes/../../outside/secret.txt", false},
      {"home/../outside/secret.txt", false},
      {"home2/x.txt", false},
      {"home/missing.md", false},
      {"home/notes/missing/..", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scope.is_allowed(at(c.path)), c.allowed) << c.path;
  }
  EXPECT_FALSE(scope.is_allowed("home/notes/a.md"));  // relative
}

TEST_F(ScopeTest, HomeReachedThroughALinkStillCounts) {
  const AssetScope scope({"$HOME/**"}, at("home-link"));
  EXPECT_TRUE(scope.is_allowed(at("home/notes/a.md")));
  EXPECT_TRUE(scope.is_allowed(at("home-link/notes/a.md")));
  EXPECT_FALSE(scope.is_allowed(at("home-link/link-out/secret.txt")));
}

TEST_F(ScopeTest, WidenedAtRunTime) {
  AssetScope scope({"$HOME/**"}, at("home"));
  ASSERT_FALSE(scope.is_allowed(at("outside/secret.txt")));

  // Adding a pattern twice must neither throw nor change the answers.
  scope.allow_pattern(at("outside").string() + "/**");
  scope.allow_pattern(at("outside").string() + "/**");
  EXPECT_TRUE(scope.is_allowed(at("outside/secret.txt")));
  // By its text this path lies in home; it is allowed now because its canonical path lies in the
  // added folder.
  EXPECT_TRUE(scope.is_allowed(at("home/link-out/secret.txt")));
  EXPECT_FALSE(scope.is_allowed(at("home2/x.txt")));

  // A folder allowed before it exists counts once it does.
  scope.allow_pattern(at("later").string() + "/**");
  EXPECT_FALSE(scope.is_allowed(at("later")));
  fs::create_directory(at("later"));
  EXPECT_TRUE(scope.is_allowed(at("later")));
}

TEST_F(ScopeTest, WidenedFromOtherThreadsWhileChecked) {
  AssetScope scope({"$HOME/**"}, at("home"));
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    // w is copied because the loop changes it while earlier workers run. The names w-i differ, so
    // 4 × 200 = 800 patterns go in.
    workers.emplace_back([&, w] {
      for (int i = 0; i < 200; ++i) {
        scope.allow_pattern(at("extra/" + std::to_string(w) + "-" + std::to_string(i)).string() +
                            "/**");
      }
    });
  }
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(scope.is_allowed(at("home/notes/a.md")));
  for (std::thread& worker : workers) worker.join();
  scope.allow_pattern(at("outside").string() + "/**");
  EXPECT_TRUE(scope.is_allowed(at("outside/secret.txt")));
}

TEST(ScopePatternTest, OnlyAbsoluteFoldersWithEverythingBelow) {
  AssetScope scope({}, "/home/ann");
  for (const char* pattern :
       {"relative/**", "$HOMEX/**", "$APPDATA/**", "/tmp/x", "/tmp/x/*", "/tmp/**/x", "**", ""}) {
    EXPECT_THROW(scope.allow_pattern(pattern), std::invalid_argument) << pattern;
  }
  EXPECT_THROW(AssetScope({"$HOME/**"}, "home"), std::invalid_argument);

  // The file has to exist on the machine for the last check, since a missing path is refused
  // whatever the patterns say.
  EXPECT_FALSE(scope.is_allowed("/etc/hostname"));
  scope.allow_pattern("/**");
  EXPECT_TRUE(scope.is_allowed("/etc/hostname"));
}

TEST(ScopeUriTest, AssetAddressToPath) {
  struct Case {
    std::string uri;
    std::optional<fs::path> path;
  };
  // One slash after the host is dropped, the rest is percent-decoded and must then be absolute:
  // /%2Fa gives /a, while /home/a.png gives home/a.png and is refused.
  const Case cases[] = {
      {"asset://localhost/%2Fhome%2Fann%2Fa%20b.png", "/home/ann/a b.png"},
      {"asset://localhost/%2Fhome%2Fann%2F%C3%BC%25.png", "/home/ann/\xC3\xBC%.png"},
      {"asset://localhost//home/ann/x.png", "/home/ann/x.png"},
      {"asset://localhost/%2Fhome%2Fa.png?v=1#top", "/home/a.png"},
      {"asset://localhost/home/a.png", std::nullopt},
      {"asset://localhost/", std::nullopt},
      {"asset://localhost", std::nullopt},
      {"asset://otherhost/%2Fa", std::nullopt},
      {"asset://localhostx/%2Fa", std::nullopt},
      {"tamsork://localhost/%2Fa", std::nullopt},
      {"https://localhost/%2Fa", std::nullopt},
      {"asset://localhost/%2Fa%00b", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asset_protocol_path(c.uri), c.path) << c.uri;
  }
}

}  // namespace
}  // namespace tamsork::shell
