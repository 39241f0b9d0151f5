// The home folder's named lookups and the path-text helpers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tamsork_system/home.hpp"
#include "tamsork_system/path_text.hpp"
#include "tamsork_system/testing/scoped_env.hpp"

namespace tamsork::system {
namespace {

using testing::ScopedEnv;

// Runs the four lookups over the same pairs of HOME and USERPROFILE, so a row shows where their
// fallbacks differ.
TEST(HomeTest, EachLookupHasItsOwnRule) {
  const std::optional<std::string> unset;
  // C3 announces a second byte that never comes, so this value is not valid UTF-8.
  const std::string bad = "/home/caf\xC3";
  struct Case {
    const char* title;
    std::optional<std::string> home;
    std::optional<std::string> profile;
    std::optional<std::string> usable;
    std::optional<std::string> as_set;
    std::optional<std::string> or_profile_as_set;
    std::optional<std::string> data;
    home::Problem problem;
  };
  // An empty HOME separates the rules: usable_home gives nothing, home_or_profile_as_set returns
  // the empty text without trying the profile, and data_home moves on to "/p". With HOME not
  // UTF-8, home_as_set still hands the bytes over, while the two lookups with a fallback take the
  // profile.
  const Case cases[] = {
      {"HOME set", "/h", "/p", "/h", "/h", "/h", "/h", home::Problem::none},
      {"HOME empty", "", "/p", unset, "", "", "/p", home::Problem::none},
      {"HOME not UTF-8", bad, "/p", unset, bad, "/p", "/p", home::Problem::none},
      {"HOME unset", unset, "/p", unset, unset, "/p", "/p", home::Problem::none},
      {"neither", unset, unset, unset, unset, unset, unset, home::Problem::not_set},
      {"profile empty", unset, "", unset, unset, "", unset, home::Problem::not_set},
      {"profile not UTF-8", unset, bad, unset, unset, unset, unset, home::Problem::not_unicode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ScopedEnv home_env("HOME", c.home);
    ScopedEnv profile_env("USERPROFILE", c.profile);
    EXPECT_EQ(home::usable_home(), c.usable);
    EXPECT_EQ(home::home_as_set(), c.as_set);
    EXPECT_EQ(home::home_or_profile_as_set(), c.or_profile_as_set);
    auto data = home::data_home();
    EXPECT_EQ(data.folder, c.data);
    EXPECT_EQ(data.problem, c.problem);
    // raw carries the rejected bytes only when the lookup ends in not_unicode. A bad HOME followed
    // by a good profile leaves it empty.
    EXPECT_EQ(data.raw, c.problem == home::Problem::not_unicode ? bad : "");
  }
}

TEST(PathTextTest, JoinAndTilde) {
  struct Case {
    std::string path;
    std::string home;
    std::string expected;
  };
  // A tilde counts only as the whole first component, so "~user/a" and "a/~/b" stay as they are.
  // The slashes where home and rest meet become one: "~//a" with "/h/" gives "/h/a". A bare "~/"
  // keeps its slash.
  const Case tilde[] = {
      {"~", "/h", "/h"},        {"~/a/b", "/h", "/h/a/b"},
      {"~//a", "/h/", "/h/a"},  {"~user/a", "/h", "~user/a"},
      {"a/~/b", "/h", "a/~/b"}, {"~/", "/h", "/h/"},
  };
  for (const auto& c : tilde) EXPECT_EQ(replace_tilde(c.path, c.home), c.expected) << c.path;

  // An empty base adds no slash; otherwise "a" would turn into the absolute path "/a".
  EXPECT_EQ(join_path_text("", "a"), "a");
  EXPECT_EQ(join_path_text("/", "a"), "/a");
  EXPECT_EQ(join_path_text("/x", "a"), "/x/a");
  EXPECT_EQ(join_path_text("/x/", "a"), "/x/a");
}

TEST(PathTextTest, ARelativePathCannotPassForAnOption) {
  EXPECT_EQ(absolute_path_text("/a b"), "/a b");
  // A program given "-rf" would read it as options. Put after the current folder it begins with a
  // slash, and the name itself is unchanged.
  const std::string made = absolute_path_text("-rf");
  EXPECT_EQ(made, (std::filesystem::current_path() / "-rf").string());
  EXPECT_EQ(made.front(), '/');
}

TEST(PathTextTest, ComponentsDropEmptyAndDotStepsButALeadingDot) {
  using Parts = std::vector<std::string_view>;
  // A "." survives only as the first step of a relative path, so "//./" is just the root. ".." is
  // kept and not resolved: "a/./b/.." has three components, not one.
  const std::pair<std::string_view, Parts> cases[] = {
      {"/a//./b/", {"/", "a", "b"}},
      {"/", {"/"}},
      {"", {}},
      {"./a", {".", "a"}},
      {".", {"."}},
      {"a/./b/..", {"a", "b", ".."}},
      {"//./", {"/"}},
      {"a b/c", {"a b", "c"}},
  };
  for (const auto& [path, parts] : cases) EXPECT_EQ(path_components(path), parts) << path;
}

TEST(PathTextTest, PathOrderGoesComponentByComponent) {
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> sorted;
  };
  // Comparing whole strings would put "a-b" before "a/b", because '-' is a smaller byte than '/'.
  // By components, "a" is a prefix of "a-b" and goes first. The last row needs unsigned bytes: C3
  // is above 'z', but as a negative char it would sort before it.
  const Case cases[] = {
      // Bytes, not letters: upper case first; a component that is a prefix goes first.
      {{"b", "B", "a-b", "a/b", "a"}, {"B", "a", "a/b", "a-b", "b"}},
      // Root, then a leading ".", then "..", then names.
      {{"x", "..", "./x", "/x"}, {"/x", "./x", "..", "x"}},
      // Repeated and trailing separators and inner "." change nothing: equal paths stay put.
      {{"a//b/", "a/./b", "a/b"}, {"a//b/", "a/./b", "a/b"}},
      {{"a/c", "a/b/c", "a"}, {"a", "a/b/c", "a/c"}},
      {{"\xC3\xA9", "z"}, {"z", "\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    // sort_paths works in place and the cases are const, so each round sorts a copy.
    std::vector<std::string> paths = c.paths;
    sort_paths(paths);
    EXPECT_EQ(paths, c.sorted);
  }
}

}  // namespace
}  // namespace tamsork::system
