// The skill's ground and its recognition: agents, home folder, the opt-in file, locating the
// bundle, digests and the classification of agent folders, and bringing one folder to the
// bundle (with backups of whatever the user kept there).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <string_view>

#include "tamsork_system/testing/unprivileged.hpp"
#include "skill_test_support.hpp"
#include "skills/skill_install.hpp"
#include "target_log_capture.hpp"

namespace tamsork::testing {
namespace {

namespace fs = std::filesystem;
using skills::Classification;
using skills::SkillAgent;
using skills::SkillError;
using skills::SkillState;

// Runs the skill functions on real files in a temporary folder and compares the states, error
// texts and files they produce. SkillGroundTest, SkillClassifyTest and SkillInstallTest are one
// fixture under three names: it points HOME at a private folder, unsets USERPROFILE and writes a
// small bundle with manifest version 2, leaving the agent folders absent. Classification rests on
// digests, so the digest test comes first; the install and remove tests then use that
// classification to tell our own copies from a user's content. Backup paths are passed in by the
// tests, so their names are fixed and can be checked.
std::size_t entries_in(const fs::path& folder) {
  std::error_code error;
  std::size_t n = 0;
  // A folder that cannot be opened sets `error` and the count stays 0, so a missing folder counts
  // as an empty one. Advancing with increment(error) keeps a failed step from throwing.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++n;
  return n;
}

using SkillGroundTest = SkillHomeTest;

TEST_F(SkillGroundTest, AgentNamesAreExactAndFoldersLieUnderTheHome) {
  EXPECT_EQ(skills::parse_skill_agent("claude"), SkillAgent::claude);
  // Names match case and all: the lower-case form is the accepted one, and the error repeats the
  // text as it was given, even when it is empty.
  EXPECT_EQ(skill_error_of([] { skills::parse_skill_agent("Codex"); }), "Unknown skill agent: Codex");
  EXPECT_EQ(skill_error_of([] { skills::parse_skill_agent(""); }), "Unknown skill agent: ");
  EXPECT_EQ(skills::agent_skill_dir(skills::home_dir(), SkillAgent::cursor),
            home_ / ".cursor" / "skills" / "tamsork");
  const std::string backup = skills::skill_backups_dir(home_, SkillAgent::claude).string();
  // rfind with position 0 can match only at the start, so this is a prefix test; what follows
  // "claude-" is left open.
  EXPECT_EQ(backup.rfind((backups() / "claude-").string(), 0), 0u) << backup;
}

TEST_F(SkillGroundTest, HomeFallsBackToUserProfileThenFails) {
  {
    // USERPROFILE is set for this block only. Past it the fixture's unset value is back, so
    // dropping HOME again leaves no source for a home folder.
    ScopedEnv no_home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", "/profiles/ann");
    EXPECT_EQ(skills::home_dir(), fs::path("/profiles/ann"));
  }
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(skill_error_of([] { skills::home_dir(); }), "Could not determine home directory");
  // With no home folder the settings read as not opted in, where home_dir() itself throws.
  EXPECT_FALSE(skills::read_skill_settings());
}

TEST_F(SkillGroundTest, SettingsReadFalseUnlessTheFileSaysTrueOnce) {
  const fs::path file = home_ / ".tamsork" / "skill_install.json";
  EXPECT_FALSE(skills::read_skill_settings());
  // This has to be checked before the loop below, because write_skill_file makes the same folder
  // on its own.
  EXPECT_TRUE(fs::is_directory(home_ / ".tamsork")) << "reading makes the data folder";
  // Opting in needs one JSON object with a single "opted_in" that is the boolean true. A number, a
  // repeated key or text after the object reads as false, while other keys and trailing white
  // space do no harm.
  const struct {
    const char* text;
    bool expected;
  } cases[] = {
      {"", false},
      {"{}", false},
      {"{\"opted_in\": 1}", false},
      {"{\"opted_in\": true, \"opted_in\": true}", false},
      {"{\"opted_in\": true} x", false},
      {"[true]", false},
      {"{\"opted_in\": true, \"other\": 3}\n  ", true},
  };
  for (const auto& c : cases) {
    write_skill_file(file, c.text);
    EXPECT_EQ(skills::read_skill_settings(), c.expected) << c.text;
  }
  skills::write_skill_settings(true);
  // The last case left "other": 3 in the file. The exact text shows that writing replaces the
  // whole file and carries no other key over, with no line feed at the end.
  EXPECT_EQ(read_skill_file(file), "{\n  \"opted_in\": true\n}");
  EXPECT_TRUE(skills::read_skill_settings());
  skills::write_skill_settings(false);
  EXPECT_FALSE(skills::read_skill_settings());
}

// The steps build on each other: neither folder exists, then only the installed one, then both,
// which is what shows that the development folder wins.
TEST_F(SkillGroundTest, BundleIsFoundInTheDevelopmentFolderFirstThenInTheInstalledData) {
  const fs::path prefix = dir_.path() / "usr";
  const fs::path executable = prefix / "bin" / "tamsork_app";
  // The installed bundle is derived from the executable: from usr/bin/tamsork_app up to usr, then
  // down into share.
  const fs::path resources = prefix / "share" / "tamsork" / "skills" / "tamsork";
  const fs::path development = dir_.path() / "src" / ".." / "skills" / "tamsork";

  EXPECT_EQ(skill_error_of([&] { skills::locate_bundled_skill_in(development, executable); }),
            "Bundled skill not found at " + development.string() + " or " + resources.string());
  // A bare program name has no folder to climb from, so the installed place cannot be worked out
  // and the error differs from the one for a bundle not found.
  EXPECT_EQ(skill_error_of([&] { skills::locate_bundled_skill_in(development, "tamsork_app"); }),
            "Cannot resolve bundled skill directory");

  write_skill_file(resources / "SKILL.md", "x");
  EXPECT_EQ(skills::locate_bundled_skill_in(development, executable), resources);

  // The development path runs through src/.., which the file system resolves only when src is a
  // real folder. The path returned has the ".." taken out.
  fs::create_directories(dir_.path() / "src");
  write_skill_file(development / "SKILL.md", "x");
  EXPECT_EQ(skills::locate_bundled_skill_in(development, executable),
            fs::canonical(dir_.path()) / "skills" / "tamsork");
}

// fs::canonical throws for a path that does not exist, so this test needs the source tree present
// where it runs.
TEST_F(SkillGroundTest, TheBuiltProgramFindsTheSourceBundle) {
  EXPECT_EQ(skills::locate_bundled_skill(), fs::canonical(skills::development_skill_dir()));
}

TEST(SkillDigestTest, DigestFollowsTheListedFilesInOrder) {
  tamsork_db::testing::TempDir dir;
  write_skill_file(dir.path() / "a", "one");
  write_skill_file(dir.path() / "b/c", "two");
  const std::array<std::string_view, 2> order{"a", "b/c"};
  const std::array<std::string_view, 2> swapped{"b/c", "a"};
  const std::string digest = skills::digest_skill_files(dir.path(), order);

  // The procedure by hand: name, NUL, the file's hex digest, line feed.
  const std::string expected =
      skills::sha256_hex("a" + std::string(1, '\0') + skills::sha256_hex("one") + "\nb/c" +
                         std::string(1, '\0') + skills::sha256_hex("two") + "\n");
  EXPECT_EQ(digest, expected);
  // SHA-256 gives 32 bytes, which is 64 hex digits.
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_NE(skills::digest_skill_files(dir.path(), swapped), digest);

  // Files outside the list do not enter the digest. This is what lets a user's own note lie in an
  // agent folder without making our copy look changed.
  write_skill_file(dir.path() / "extra", "not listed");
  EXPECT_EQ(skills::digest_skill_files(dir.path(), order), digest);
  fs::remove(dir.path() / "b/c");
  write_skill_file(dir.path() / "b/c", "");
  const std::string empty_file = skills::digest_skill_files(dir.path(), order);
  fs::remove(dir.path() / "b/c");
  // The digest alone therefore cannot tell an absent file from an empty one.
  EXPECT_EQ(skills::digest_skill_files(dir.path(), order), empty_file) << "missing counts as empty";
}

using SkillClassifyTest = SkillHomeTest;

TEST_F(SkillClassifyTest, StatesOfAnAgentFolder) {
  // An earlier bundle, once with the current layout and once with its script.
  const fs::path older = dir_.path() / "older";
  write_skill_layout(older, "v1");
  const fs::path scripted = dir_.path() / "scripted";
  write_skill_layout(scripted, "v0");
  write_skill_file(scripted / "scripts/tamsork_context.py", "print()\n");
  const std::string known_older = skills::bundle_digest(older);
  // The script is not part of the current layout, so this digest is taken over the file list of
  // the older layout that had it.
  const std::string known_scripted =
      skills::digest_skill_files(scripted, skills::SCRIPTED_SKILL_FILES);
  // The array holds views into the two strings above, which must outlive each classification that
  // uses it.
  const std::array<std::string_view, 2> known{known_older, known_scripted};

  struct Case {
    const char* name;
    // Receives a path that does not exist yet; leaving it untouched is the "absent" case.
    std::function<void(const fs::path&)> make;
    SkillState state;
    bool up_to_date;
  };
  const Case cases[] = {
      {"absent", [](const fs::path&) {}, SkillState::missing, false},
      {"only other files", [](const fs::path& f) { write_skill_file(f / "notes.md", "mine"); },
       SkillState::missing, false},
      {"empty SKILL.md",
       [&](const fs::path& f) {
         write_skill_layout(f, "v2");
         // The other files stay complete, so the empty SKILL.md alone makes the folder broken.
         write_skill_file(f / "SKILL.md", "");
       },
       SkillState::broken, false},
      {"current with extras",
       [&](const fs::path& f) {
         copy_skill_folder(bundle_, f);
         write_skill_file(f / "my-notes.md", "mine");
       },
       SkillState::managed, true},
      {"earlier bundle", [&](const fs::path& f) { copy_skill_folder(older, f); },
       SkillState::managed, false},
      {"earlier bundle with its script", [&](const fs::path& f) { copy_skill_folder(scripted, f); },
       SkillState::managed, false},
      {"one reference changed",
       [&](const fs::path& f) {
         copy_skill_folder(bundle_, f);
         // One edited file among the listed ones changes the digest, which then matches neither
         // the current bundle nor a known earlier one.
         write_skill_file(f / "references/project-scope.md", "edited");
       },
       SkillState::custom, false},
  };
  for (const Case& c : cases) {
    // Each case gets a folder of its own, so no case sees what another left.
    const fs::path folder = dir_.path() / "agents" / c.name;
    c.make(folder);
    const Classification found = skills::classify_skill_dir(folder, digest(), known);
    // The states are compared as text so that a failure prints their names.
    EXPECT_EQ(skills::skill_state_text(found.state), skills::skill_state_text(c.state)) << c.name;
    EXPECT_EQ(found.up_to_date, c.up_to_date) << c.name;
  }
  // Without the earlier digests, an earlier copy is someone else's.
  EXPECT_EQ(skills::classify_skill_dir(older, digest(), {}).state, SkillState::custom);
}

// 4294967295 is 2^32 - 1, the largest version accepted; one more reads as 0. A repeated key gives
// 0 even when both values agree. Since a missing or unreadable manifest also gives 0, a caller
// cannot tell these cases apart.
TEST_F(SkillClassifyTest, ManifestVersionIsZeroUnlessAnUnsigned32BitInteger) {
  const struct {
    const char* text;
    std::uint32_t version;
  } cases[] = {
      {"{\"version\": 7, \"digest\": \"x\"}", 7},
      {"{\"version\": 4294967295}", 4294967295u},
      {"{\"version\": 4294967296}", 0},
      {"{\"version\": -1}", 0},
      {"{\"version\": 1.5}", 0},
      {"{\"version\": \"3\"}", 0},
      {"{\"version\": 3, \"version\": 3}", 0},
      {"{}", 0},
      {"not json", 0},
  };
  for (const auto& c : cases) {
    write_skill_file(bundle_ / "manifest.json", c.text);
    EXPECT_EQ(skills::read_manifest_version(bundle_), c.version) << c.text;
  }
  fs::remove(bundle_ / "manifest.json");
  EXPECT_EQ(skills::read_manifest_version(bundle_), 0u);
}

TEST_F(SkillClassifyTest, StatusListsEveryAgentInOrder) {
  copy_skill_folder(bundle_, codex());
  skills::SkillStatus status = skills::compute_skill_status(bundle_);
  const auto json = skills::serialize_skill_status(status);
  // The version comes from the fixture's manifest, and opted_in is false because no settings file
  // exists. The paths go into the expected text unescaped, which holds as long as the temporary
  // folder's name has nothing JSON must escape.
  EXPECT_EQ(json.dump(),
            "{\"bundle_version\":2,\"opted_in\":false,\"targets\":["
            "{\"agent\":\"codex\",\"dir\":\"" +
                codex().string() +
                "\",\"state\":\"managed\",\"up_to_date\":true},"
                "{\"agent\":\"claude\",\"dir\":\"" +
                agent_dir(SkillAgent::claude).string() +
                "\",\"state\":\"missing\",\"up_to_date\":false},"
                "{\"agent\":\"cursor\",\"dir\":\"" +
                agent_dir(SkillAgent::cursor).string() +
                "\",\"state\":\"missing\",\"up_to_date\":false}],\"can_restore\":true}");
  // codex already has its copy. With these two filled no agent is left missing, and can_restore
  // turns false.
  for (SkillAgent agent : {SkillAgent::claude, SkillAgent::cursor}) {
    copy_skill_folder(bundle_, agent_dir(agent));
  }
  EXPECT_FALSE(skills::compute_skill_status(bundle_).can_restore);

  ScopedEnv no_home("HOME", std::nullopt);
  status = skills::compute_skill_status(bundle_);
  // Without a home folder there is no place to look for agents, so the status comes back with an
  // empty list and does not throw.
  EXPECT_TRUE(status.targets.empty());
  EXPECT_FALSE(status.can_restore);
}

using SkillInstallTest = SkillHomeTest;

TEST_F(SkillInstallTest, CopyLeavesCachesOutKeepsDotFilesAndPermissions) {
  write_skill_file(bundle_ / "__pycache__/x.cpython.pyc", "cache");
  write_skill_file(bundle_ / "scripts/__pycache__/y.pyc", "cache");
  write_skill_file(bundle_ / "scripts/old.pyc", "cache");
  write_skill_file(bundle_ / ".hidden", "dot");
  write_skill_file(bundle_ / "scripts/run.sh", "#!/bin/sh\n");
  fs::permissions(bundle_ / "scripts/run.sh", fs::perms::owner_all);
  // The copy replaces the folder and does not merge into it: this file must be absent from the
  // list below.
  write_skill_file(codex() / "stale.md", "gone after the copy");

  skills::copy_skill_tree(bundle_, codex());

  std::vector<std::string> copied;
  skills::collect_skill_files(codex(), codex(), copied);
  // A directory walk has no set order, so the names are sorted before they are compared.
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (std::vector<std::string>{
                        ".hidden", "SKILL.md", "agents/openai.yaml", "manifest.json",
                        "references/context-kinds.md", "references/docs-and-artifacts.md",
                        "references/groups-lifecycle.md", "references/project-scope.md",
                        "references/writing-notes-tasks.md", "scripts/run.sh"}));
  // The list above names files only, so a cache folder copied without its contents would not show
  // there.
  EXPECT_FALSE(fs::exists(codex() / "scripts/__pycache__"));
  EXPECT_EQ(fs::status(codex() / "scripts/run.sh").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
}

TEST_F(SkillInstallTest, CopyReplacesALinkWithoutTouchingItsTarget) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  write_skill_file(elsewhere / "SKILL.md", "someone's");
  // Making a link does not make the folders above it.
  fs::create_directories(codex().parent_path());
  fs::create_directory_symlink(elsewhere, codex());
  skills::copy_skill_tree(bundle_, codex());
  EXPECT_FALSE(fs::is_symlink(codex()));
  EXPECT_EQ(read_skill_file(elsewhere / "SKILL.md"), "someone's");

  // A dangling link in the folder's place does not stop the copy.
  fs::remove_all(codex());
  // fs::exists follows links and answers false for this one, though the name is taken.
  fs::create_directory_symlink(dir_.path() / "nowhere", codex());
  skills::copy_skill_tree(bundle_, codex());
  EXPECT_EQ(skills::classify_skill_dir(codex(), digest()).state, SkillState::managed);
}

TEST_F(SkillInstallTest, EachStateIsLeftRefreshedOrBackedUpFirst) {
  TargetLogCapture log({"tamsork_app::skill_seed"});
  const fs::path older = dir_.path() / "older";
  write_skill_layout(older, "v1");
  const std::string known_older = skills::bundle_digest(older);
  const std::array<std::string_view, 1> known{known_older};

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    // Decides only for a missing skill. The broken, older and custom cases pass false and are
    // still replaced.
    bool install_when_missing;
    bool copied;
    std::string kept;  // a file expected in the backup, empty for no backup
  };
  const Case cases[] = {
      {"absent, not wanted", [](const fs::path&) {}, false, false, ""},
      {"absent, wanted", [](const fs::path&) {}, true, true, ""},
      {"empty folder", [](const fs::path& f) { fs::create_directories(f); }, true, true, ""},
      {"missing with the user's files",
       [](const fs::path& f) { write_skill_file(f / "todo.md", "mine"); }, true, true, "todo.md"},
      {"missing with the user's files, not wanted",
       [](const fs::path& f) { write_skill_file(f / "todo.md", "mine"); }, false, false, ""},
      {"broken, nothing else", [](const fs::path& f) { write_skill_file(f / "SKILL.md", ""); },
       false, true, ""},
      {"broken with the user's files",
       [](const fs::path& f) {
         write_skill_file(f / "SKILL.md", "");
         write_skill_file(f / "draft.md", "mine");
       },
       false, true, "draft.md"},
      {"current", [&](const fs::path& f) { copy_skill_folder(bundle_, f); }, false, false, ""},
      {"older", [&](const fs::path& f) { copy_skill_folder(older, f); }, false, true, ""},
      {"older with a note of the user's",
       [&](const fs::path& f) {
         copy_skill_folder(older, f);
         // The folder still counts as managed with this extra note, yet replacing it would lose
         // the note, so it is backed up first.
         write_skill_file(f / "my-notes.md", "mine");
       },
       false, true, "my-notes.md"},
      {"custom", [&](const fs::path& f) { write_skill_file(f / "SKILL.md", "someone else's"); },
       false, true, "SKILL.md"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path folder = dir_.path() / "agents" / std::to_string(n);
    // The number is raised only here, after the folder took it, so folder and backup of one case
    // share it: agents/3 goes with codex-3.
    const fs::path backup = backups() / ("codex-" + std::to_string(n++));
    c.make(folder);
    // Read before the install, which replaces the folder.
    const std::string before = c.kept.empty() ? "" : read_skill_file(folder / c.kept);
    EXPECT_EQ(skills::install_skill_files(bundle_, folder, digest(), c.install_when_missing, backup,
                                          known),
              c.copied)
        << c.name;
    if (c.copied) {
      EXPECT_TRUE(skills::classify_skill_dir(folder, digest(), known).up_to_date) << c.name;
    }
    if (c.kept.empty()) {
      EXPECT_FALSE(fs::exists(backup)) << c.name;
    } else {
      EXPECT_EQ(read_skill_file(backup / c.kept), before) << c.name;
      // The capture runs across all cases; the numbered backup path ties a line to its case.
      EXPECT_EQ(log.count("info Backed up unrecognized Tamsork skill to " + backup.string()), 1u)
          << c.name;
    }
  }
}

TEST_F(SkillInstallTest, ASecondBackupInTheSameSecondFailsAndNamesBothFolders) {
  const fs::path backup = backups() / "codex-100";
  // The backup's name is already taken by a folder with content, so the second backup cannot go
  // there.
  write_skill_file(backup / "SKILL.md", "first");
  write_skill_file(codex() / "SKILL.md", "second");
  EXPECT_EQ(
      skill_error_of([&] {
        skills::install_skill_files(bundle_, codex(), digest(), true, backup);
      }).rfind("Failed to back up " + codex().string() + " \u2192 " + backup.string() + ": ", 0),
      0u);
  // The failed backup stops the install before the copy, so the user's file is still in place.
  EXPECT_EQ(read_skill_file(codex() / "SKILL.md"), "second");
}

TEST_F(SkillInstallTest, CopyFailureKeepsWhatWasCopied) {
  TAMSORK_SKIP_AS_SUPERUSER("root reads every file");
  fs::permissions(bundle_ / "references/project-scope.md", fs::perms::none);
  const std::string error = skill_error_of([&] { skills::copy_skill_tree(bundle_, codex()); });
  // skill_error_of catches the SkillError, so this line is reached and the permissions come back
  // before the checks.
  fs::permissions(bundle_ / "references/project-scope.md", fs::perms::owner_all);
  EXPECT_EQ(
      error.rfind(
          "Failed to copy " + (bundle_ / "references/project-scope.md").string() + " \u2192 ", 0),
      0u)
      << error;
  // Nothing is rolled back after a failure. The check relies on SKILL.md being copied before the
  // unreadable reference is reached.
  EXPECT_TRUE(fs::exists(codex() / "SKILL.md"));
}

TEST_F(SkillInstallTest, RemovingKeepsTheUsersContentInTheBackups) {
  const fs::path backup = backups() / "codex-1";
  skills::remove_skill_dir(codex(), bundle_, backup);  // absent: nothing happens
  // Not even the parent folder of the backups is made when there is nothing to remove.
  EXPECT_FALSE(fs::exists(backups()));

  copy_skill_folder(bundle_, codex());
  skills::remove_skill_dir(codex(), bundle_, backup);
  EXPECT_FALSE(fs::exists(codex()));
  EXPECT_FALSE(fs::exists(backup)) << "our own copy needs no backup";

  write_skill_file(codex() / "SKILL.md", "custom");
  // The same backup path can be used again because the removal of our own copy left it free.
  skills::remove_skill_dir(codex(), bundle_, backup);
  EXPECT_FALSE(fs::exists(codex()));
  EXPECT_EQ(read_skill_file(backup / "SKILL.md"), "custom");

  // A link is removed itself; the folder behind it stays.
  const fs::path elsewhere = dir_.path() / "elsewhere";
  write_skill_file(elsewhere / "SKILL.md", "kept");
  fs::create_directory_symlink(elsewhere, codex());
  skills::remove_skill_dir(codex(), bundle_, backups() / "codex-2");
  // symlink_status looks at the link itself. A plain exists would follow it and also answer false
  // for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(codex())));
  EXPECT_EQ(read_skill_file(elsewhere / "SKILL.md"), "kept");
  // The one entry is codex-1 from the custom skill; removing the link made no backup.
  EXPECT_EQ(entries_in(backups()), 1u);
}

}  // namespace
}  // namespace tamsork::testing
