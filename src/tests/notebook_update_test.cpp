/*
 * Checks how a notebook folder is inspected, renamed in place or moved elsewhere, and what must
 * follow it: its row in the database, the repository's exclude file, the backup and the link to
 * the repository. The first tests call the path and line helpers directly. The command tests then
 * run against a real repository in a sandbox, where add_repo_notebook() has to register the
 * notebook "p" before the commands can find it. The last tests call the move itself across two
 * volumes and are skipped where there is no second one.
 */
#include "notebooks/notebook_update.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "command_harness.hpp"
#include "git/git_probes.hpp"
#include "git_sandbox.hpp"
#include "other_volume.hpp"

namespace tamsork::commands::testing {
namespace {

namespace fs = std::filesystem;
using ::tamsork::testing::other_volume_than;
using tamsork::testing::GitSandbox;
using tamsork_db::testing::ScopedEnv;
using tamsork_db::testing::TempDir;

using tamsork_db::testing::read_file;

TEST(ExcludeLinesTest, LineRule) {
  struct Case {
    const char* line;
    bool matches;
  };
  // White space around the line and slashes at either end are ignored, and the rest must equal the
  // folder's path. "  /proj/notes/  " therefore matches, while a comment, a negation, a wildcard
  // and a longer or shorter name do not.
  const Case cases[] = {
      {"proj/notes", true},
      {"  /proj/notes/  ", true},
      {"//proj/notes//", true},
      {"# proj/notes", false},
      {"", false},
      {"proj/notes/*", false},
      {"!proj/notes", false},
      {"proj/note", false},
      {"proj/notes2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::ignore_line_matches_folder(c.line, "proj/notes"), c.matches) << c.line;
  }
}

TEST(ExcludeLinesTest, RewritesOnlyLinesNamingTheFolder) {
  struct Case {
    const char* text;
    std::optional<std::string> rewritten;
  };
  // Only the path is replaced, so the slashes around it stay while the spaces go: "  a/notes  "
  // becomes "a/book". A rewrite also turns CR LF into LF throughout the text, but adds no line end
  // that was not there. If no line names the folder the answer is nullopt, so the caller can leave
  // the file alone.
  const Case cases[] = {
      {"/a/notes/\n  a/notes  \n# a/notes\nother\n", "/a/book/\na/book\n# a/notes\nother\n"},
      {"a/notes", "a/book"},
      {"x\r\na/notes\r\n", "x\na/book\n"},
      {"a/notes/*\nother\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::rewrite_exclude_entries(c.text, "a/notes", "a/book"), c.rewritten) << c.text;
  }
}

TEST(RepositoryPathsTest, EnclosingRootAndRelativeForms) {
  TempDir dir;
  fs::create_directories(dir / "repo" / ".git");
  // The notebook folder gets a `.git` of its own, so that the search for the repository around it
  // has something to pass over.
  fs::create_directories(dir / "repo" / "a" / "notes" / ".git");
  // The spaces around the path are trimmed, and the search climbs from "a" to the folder that
  // holds `.git`.
  EXPECT_EQ(core::find_enclosing_git_root(" " + (dir / "repo" / "a").string() + " "),
            (dir / "repo").string());
  EXPECT_EQ(core::find_enclosing_git_root((dir / "elsewhere").string()), std::nullopt);
  // The folder's own `.git` never counts.
  EXPECT_EQ(core::repo_root_above_folder(dir / "repo" / "a" / "notes"), (dir / "repo").string());
  EXPECT_EQ(core::relative_slash_path(dir / "repo" / "a" / "notes", dir / "repo"), "a/notes");
  // The root itself has no relative form, and "repo2" is not below "repo" although its name begins
  // the same way. Both give nullopt instead of an empty or climbing path.
  EXPECT_EQ(core::relative_slash_path(dir / "repo", dir / "repo"), std::nullopt);
  EXPECT_EQ(core::relative_slash_path(dir / "repo2" / "x", dir / "repo"), std::nullopt);
  EXPECT_EQ(core::git_info_exclude_path(dir / "repo"), dir / "repo" / ".git" / "info" / "exclude");
  // In a linked worktree `.git` is a file, so there is no info/exclude below it and no path is
  // given.
  GitSandbox::write(dir / "worktree" / ".git", "gitdir: elsewhere");
  EXPECT_EQ(core::git_info_exclude_path(dir / "worktree"), std::nullopt);
}

class NotebookUpdateTest : public DbCommandTest {
 protected:
  NotebookUpdateTest() { repo_ = git_.init(git_.root() / "repo"); }

  // A notebook whose notebook folder is repo/proj/.tamsork, with two tracked files.
  void add_repo_notebook() {
    // Committed and not just written, because the inspection counts the files that git tracks.
    git_.commit_file(repo_, "proj/.tamsork/a.md", "a");
    git_.commit_file(repo_, "proj/.tamsork/b.md", "b");
    h_.add_notebook("p", repo_ / "proj");
  }
  Json update(const std::string& mode, const std::string& name, Json parent = nullptr,
              bool link = false) {
    Json a = {{"projectId", "p"}, {"mode", mode}, {"folderName", name}, {"linkRepo", link}};
    // Without a parent the key is left out altogether, which lets a test tell an absent target
    // from a blank one.
    if (!parent.is_null()) a["targetParent"] = parent;
    return a;
  }
  // Joins both columns that locate the notebook, so a test sees at once whether the path, the
  // folder name or both have changed.
  std::string row() {
    return sql("SELECT path || '|' || notebook_root_name FROM projects WHERE id = 'p'");
  }
  fs::path backups() const { return git_.home() / ".tamsork" / "backups"; }

  GitSandbox git_;  // HOME is the sandbox's: backups land there
  fs::path repo_;
};

TEST_F(NotebookUpdateTest, InspectionOutsideARepository) {
  h_.add_notebook("p", git_.root() / "plain");
  const Json inspection = h_.ok("inspect_notebook_update", {{"projectId", "p"}});
  // Outside a repository the keys are still there: the path and name are null, the count is 0 and
  // the flags are false.
  EXPECT_EQ(
      inspection,
      Json::parse(R"({"folderPath":")" + (git_.root() / "plain" / ".tamsork").string() +
                  R"(","folderName":".tamsork","parentPath":")" + (git_.root() / "plain").string() +
                  R"(","repoPath":null,"repoName":null,"trackedFiles":0,)"
                  R"("excludedLocally":false,"gitignoreMentions":false,)"
                  R"("agentDocMentions":[]})"));
  EXPECT_EQ(keys_of(inspection)[0], "folderPath");
  EXPECT_EQ(h_.error("inspect_notebook_update", {{"projectId", "nobody"}}),
            "Notebook not found: nobody");
}

TEST_F(NotebookUpdateTest, InspectionInsideARepository) {
  add_repo_notebook();
  // The first line is a comment and must not count. The second names the folder with slashes
  // around it, and that one makes excludedLocally true.
  GitSandbox::write(repo_ / ".git" / "info" / "exclude", "# proj/.tamsork\n/proj/.tamsork/\n");
  GitSandbox::write(repo_ / ".gitignore", "proj/.tamsork/*\n");
  // The count is 2 because only the mentions followed by a slash are counted, not the bare name at
  // the end. A document without a mention is left out of the list.
  GitSandbox::write(repo_ / "CLAUDE.md", "see .tamsork/a.md and .tamsork/b.md, .tamsork\n");
  GitSandbox::write(repo_ / "AGENTS.md", "nothing\n");
  const Json inspection = h_.ok("inspect_notebook_update", {{"projectId", "p"}});
  EXPECT_EQ(inspection["repoPath"], Json(repo_.string()));
  EXPECT_EQ(inspection["repoName"], Json("repo"));
  EXPECT_EQ(inspection["trackedFiles"], Json(2));
  EXPECT_EQ(inspection["excludedLocally"], Json(true));
  EXPECT_EQ(inspection["gitignoreMentions"], Json(false));  // a wildcard line is not the folder
  EXPECT_EQ(inspection["agentDocMentions"], Json::parse(R"([{"file":"CLAUDE.md","count":2}])"));
}

TEST_F(NotebookUpdateTest, RefusalsTakeNoBackup) {
  add_repo_notebook();
  fs::create_directories(repo_ / "proj" / ".tamsork" / "sub");
  GitSandbox::write(git_.root() / "file", "");
  struct Case {
    Json args;
    std::string error;
  };
  // An absent and a blank target get the same answer. The notebook folder itself counts as inside
  // the notebook, just like a folder below it.
  const Case cases[] = {
      {update("keep", ".notes"),
       "The folder name can't start with a dot. Finder hides those folders."},
      {update("keep", "a b"), "Notebook folder name cannot contain spaces"},
      {update("move", "notes", "  "), "Choose where to move the notebook"},
      {update("move", "notes"), "Choose where to move the notebook"},
      {update("move", "notes", (git_.root() / "file").string()),
       "'" + (git_.root() / "file").string() + "' isn't a folder"},
      {update("move", "notes", (repo_ / "proj" / ".tamsork" / "sub").string()),
       "A notebook can't move inside itself"},
      {update("move", "notes", (repo_ / "proj" / ".tamsork").string()),
       "A notebook can't move inside itself"},
  };
  // The cases can share one notebook because a refused update changes nothing.
  for (const Case& c : cases) EXPECT_EQ(h_.error("update_notebook_folder", c.args), c.error);
  EXPECT_NE(h_.error("update_notebook_folder", update("sideways", "notes"))
                .find("unknown variant `sideways`, expected `keep` or `move`"),
            std::string::npos);
  // The backup folder is not even created, so the checks run before the backup is taken. The row
  // and the folder name are still the old ones.
  EXPECT_FALSE(fs::exists(backups()));
  EXPECT_EQ(row(), (repo_ / "proj").string() + "|.tamsork");
}

TEST_F(NotebookUpdateTest, KeepModeRenamesAndRewritesTheExcludeFile) {
  add_repo_notebook();
  // Mixes CR LF line ends, a comment and a last line without a line end. The rewritten text below
  // has plain line feeds, an unchanged comment and still no line end after "other".
  GitSandbox::write(repo_ / ".git" / "info" / "exclude",
                    "/proj/.tamsork/\r\nproj/.tamsork\r\n# proj/.tamsork\r\nother");
  const Json result = h_.ok("update_notebook_folder", update("keep", "notes"));
  EXPECT_EQ(keys_of(result),
            (std::vector<std::string>{"from", "to", "backupPath", "linkedRepo", "warnings"}));
  EXPECT_EQ(result["from"], Json((repo_ / "proj" / ".tamsork").string()));
  EXPECT_EQ(result["to"], Json((repo_ / "proj" / "notes").string()));
  EXPECT_EQ(result["linkedRepo"], Json(nullptr));
  EXPECT_EQ(result["warnings"], Json::array());
  EXPECT_TRUE(fs::exists(result["backupPath"].get<std::string>()));
  EXPECT_TRUE(fs::exists(repo_ / "proj" / "notes" / "a.md"));
  // Keeping the place changes only the folder name in the row, and the project path stays as it
  // was.
  EXPECT_EQ(row(), (repo_ / "proj").string() + "|notes");
  EXPECT_EQ(read_file(repo_ / ".git" / "info" / "exclude"),
            "/proj/notes/\nproj/notes\n# proj/.tamsork\nother");
  // The folder is now called "notes", so the same request would move it onto itself and is
  // refused.
  EXPECT_EQ(h_.error("update_notebook_folder", update("keep", "notes")),
            "That's where the notebook already is");
}

TEST_F(NotebookUpdateTest, MoveModeMakesTheFolderTheProjectAndLinksTheRepository) {
  add_repo_notebook();
  const fs::path destination = git_.root() / "elsewhere";
  fs::create_directories(destination);
  const Json result =
      h_.ok("update_notebook_folder", update("move", "book", destination.string(), true));
  EXPECT_EQ(result["to"], Json((destination / "book").string()));
  EXPECT_EQ(result["linkedRepo"], Json("repo"));
  // After a move the notebook folder is itself the project path, and "." says that no subfolder
  // lies between them.
  EXPECT_EQ(row(), (destination / "book").string() + "|.");
  EXPECT_TRUE(fs::exists(destination / "book" / "a.md"));
  EXPECT_FALSE(fs::exists(repo_ / "proj" / ".tamsork"));
  // The comparison in the query gives 1 when the newly linked repository is also the one selected
  // for the notebook.
  EXPECT_EQ(sql("SELECT r.name || '|' || r.path || '|' || (p.selected_repo_id = r.id) FROM "
                "project_repos r JOIN projects p ON p.id = r.project_id"),
            "repo|" + repo_.string() + "|1");
}

TEST_F(NotebookUpdateTest, FailedSavePutsTheFolderBack) {
  add_repo_notebook();
  // The trigger aborts every update of a projects row, so saving fails after the folder has been
  // renamed. That is the moment at which the command has to undo the rename.
  exec(
      "CREATE TRIGGER keep_root BEFORE UPDATE ON projects "
      "BEGIN SELECT RAISE(ABORT, 'rows are kept'); END");
  const std::string error = h_.error("update_notebook_folder", update("keep", "notes"));
  // Position 0 means that the text begins with this sentence. The reason for the failure follows
  // it.
  EXPECT_EQ(error.rfind("Failed to save the notebook, so it was put back: ", 0), 0u) << error;
  EXPECT_TRUE(fs::exists(repo_ / "proj" / ".tamsork" / "a.md"));
  EXPECT_FALSE(fs::exists(repo_ / "proj" / "notes"));
}

TEST_F(NotebookUpdateTest, TheDataFolderIsNeverMoved) {
  h_.add_notebook("p", git_.home());
  // The destination exists, so the refusal can only be about the folder being moved.
  fs::create_directories(git_.root() / "dest");
  EXPECT_EQ(
      h_.error("update_notebook_folder", update("move", "x", (git_.root() / "dest").string())),
      "The notebook folder '" + (git_.home() / ".tamsork").string() +
          "' holds Tamsork's own data, so it can't be moved.");
}

class CrossVolumeMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A rename does not work from one volume to another, so the move has to copy the files and
    // then remove the original. That road is reached only with a destination on a second volume.
    const fs::path volume = other_volume_than(dir_.path());
    if (volume.empty()) GTEST_SKIP() << "no second volume";
    std::string pattern = (volume / "tamsork-move-XXXXXX").string();
    // mkdtemp() replaces the X's in the buffer, so afterwards `pattern` holds the name of the
    // folder it made.
    if (::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "cannot write " << volume;
    other_ = pattern;
  }
  void TearDown() override {
    // This also runs after a skipped SetUp, when no folder was made and the path is still empty.
    if (!other_.empty()) fs::remove_all(other_);
  }
  TempDir dir_;
  fs::path other_;
};

TEST_F(CrossVolumeMoveTest, CopiesCountsAndRemovesTheOriginal) {
  const fs::path from = dir_ / "notes";
  GitSandbox::write(from / "a.md", "a");
  GitSandbox::write(from / "sub" / "b.md", "b");
  // The link is relative, and the copy must be a link with the same text, not a second copy of
  // a.md.
  fs::create_symlink("a.md", from / "link");
  fs::permissions(from / "a.md",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  // No value means success, and a failure comes back as its message.
  EXPECT_EQ(core::move_notebook_folder(from, other_ / "moved"), std::nullopt);
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(read_file(other_ / "moved" / "sub" / "b.md"), "b");
  EXPECT_EQ(fs::read_symlink(other_ / "moved" / "link"), "a.md");
  EXPECT_EQ(fs::status(other_ / "moved" / "a.md").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  // The source "x" does not exist either, but the destination is what gets reported, so an
  // existing folder is never merged into or overwritten.
  EXPECT_EQ(core::move_notebook_folder(dir_ / "x", other_ / "moved"),
            "'" + (other_ / "moved").string() + "' already exists");
}

TEST_F(CrossVolumeMoveTest, FailedCopyLeavesNoCopy) {
  const fs::path from = dir_ / "notes";
  GitSandbox::write(from / "a.md", "a");
  ::mkfifo((from / "pipe").c_str(), 0600);  // a special file the copy cannot make
  const std::optional<std::string> failure = core::move_notebook_folder(from, other_ / "moved");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->rfind("Failed to copy the notebook: ", 0), 0u) << *failure;
  // Whatever was copied before the failure is removed again, and the original stays in place
  // because it is deleted only after a complete copy.
  EXPECT_FALSE(fs::exists(other_ / "moved"));
  EXPECT_TRUE(fs::exists(from / "a.md"));
}

}  // namespace
}  // namespace tamsork::commands::testing
