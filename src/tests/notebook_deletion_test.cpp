/*
 * Checks when a notebook folder may be moved to the Trash and what deleting a notebook does to its
 * rows and files. The first test calls the rule functions directly with made-up paths; the others
 * send `db_delete_project` through `h_` with a temporary home folder. A refusal changes nothing, a
 * database failure leaves the folder in place, and a failed Trash move is only a warning after the
 * rows are gone. Tests that really use the Trash first ask GLib which folders it has settled on,
 * and skip if they are not the temporary ones.
 */
#include "notebooks/notebook_deletion.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_harness.hpp"

namespace tamsork::commands::testing {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::ScopedEnv;
using tamsork_db::testing::TempDir;

// Only the name and path are filled in, which is all the refusal text and the inside-the-folder
// test need here.
tamsork_db::ProjectRepo repo(const std::string& name, const fs::path& path) {
  tamsork_db::ProjectRepo r;
  r.name = name;
  r.path = path.string();
  return r;
}

TEST(TrashSafetyTest, FirstHittingTestGivesTheReason) {
  TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home / ".tamsork" / "backups");
  fs::create_directories(home / "proj");
  fs::create_directories(home / "proj2");
  fs::create_symlink(home, dir / "link-to-home");
  struct Case {
    fs::path folder;
    std::vector<std::string> others;
    std::vector<tamsork_db::ProjectRepo> repos;
    // Empty when the folder may be moved.
    std::optional<std::string> reason;
  };
  // Paths are resolved before comparing: the link leads to home, and `proj/../..` is the folder
  // above it. Comparison goes by whole path parts, so `proj2` is not inside `proj`. The first hit
  // in the given order is named, `b` before `a`, and spelled as it was passed, trailing slash
  // included. A repo at the folder itself counts as inside it, but one at `proj` does not stop the
  // smaller `proj/.tamsork` from being moved.
  const Case cases[] = {
      {"/", {}, {}, "it's the top of the disk."},
      {home, {}, {}, "it holds your home folder."},
      {dir.path(), {}, {}, "it holds your home folder."},
      {dir / "link-to-home", {}, {}, "it holds your home folder."},
      {home / "proj" / ".." / "..", {}, {}, "it holds your home folder."},
      {home / ".tamsork", {}, {}, "Tamsork keeps its own data there."},
      {home / ".tamsork" / "backups", {}, {}, "Tamsork keeps its own data there."},
      {home / "proj",
       {(home / "other").string(), (home / "proj" / "b").string(), (home / "proj" / "a").string()},
       {},
       "another notebook lives in it (" + (home / "proj" / "b").string() + ")."},
      {home / "proj",
       {(home / "proj").string() + "/"},
       {},
       "another notebook lives in it (" + (home / "proj").string() + "/)."},
      {home / "proj", {(home / "proj2").string()}, {}, std::nullopt},
      {home / "proj",
       {},
       {repo("api", home / "proj2"), repo("web", home / "proj" / "web")},
       "the linked repo \"web\" is inside it."},
      {home / "proj" / ".tamsork", {}, {repo("self", home / "proj")}, std::nullopt},
      {home / "proj", {}, {repo("self", home / "proj")}, "the linked repo \"self\" is inside it."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::trash_refusal_reason(c.folder, home, c.others, c.repos), c.reason) << c.folder;
  }
  // The reason brings its own full stop; the formatter adds none.
  EXPECT_EQ(core::format_trash_refusal(home / "proj", "why."),
            "Didn't move " + (home / "proj").string() + " to the Trash: why.");
}

// Gives every test its own home and data folder, so that the checks for the home folder and the
// Trash work on temporary paths.
class DeleteProjectTest : public DbCommandTest {
 protected:
  DeleteProjectTest() { fs::create_directories(home_dir()); }

  fs::path home_dir() const { return home_.path() / "home"; }
  Json del(const std::string& id, Json delete_files) {
    Json a = {{"projectId", id}};
    if (!delete_files.is_null()) a["deleteFiles"] = delete_files;
    return a;
  }
  // GLib reads its user folders once per process; the Trash tests need ours.
  bool glib_uses_private_trash() const {
    // This call may itself be GLib's first read, which then fixes the folders for the rest of the
    // process. A later test in the same process has another temporary home, gets false and skips
    // its Trash part, which keeps its files out of a Trash folder it doesn't own.
    return fs::path(g_get_user_data_dir()) == home_dir() / ".local" / "share" &&
           fs::path(g_get_home_dir()) == home_dir();
  }
  // Adds up two counts: `2` means the notebook and its one note are both there, `0` that neither
  // is left.
  std::string count_rows(const std::string& id) {
    return sql("SELECT (SELECT count(*) FROM projects WHERE id = '" + id +
               "') + (SELECT count(*) FROM project_notes WHERE project_id = '" + id + "')");
  }
  void add_note(const std::string& id) {
    exec("INSERT INTO project_notes (id, project_id, title, created_at, updated_at) VALUES ('" +
         id + "-n', '" + id + "', 't', 1, 1)");
  }

  TempDir home_;
  // `home_dir()` reads `home_`, so both variables have to be declared after it.
  ScopedEnv home_env_{"HOME", home_dir().string()};
  ScopedEnv data_env_{"XDG_DATA_HOME", (home_dir() / ".local" / "share").string()};
};

TEST_F(DeleteProjectTest, WithoutFilesOnlyTheRowsGo) {
  const fs::path folder = home_dir() / "proj";
  h_.add_notebook("p", folder);
  add_note("p");
  // A missing flag and an explicit false behave alike. In the second round `p` is already gone, so
  // this also covers deleting the same notebook twice: without files, an unknown id is no error.
  for (const Json& flag : {Json(nullptr), Json(false)}) {
    EXPECT_EQ(h_.ok("db_delete_project", del("p", flag)), Json(nullptr));
    EXPECT_EQ(h_.ok("db_delete_project", del("unknown", flag)), Json(nullptr));
  }
  EXPECT_EQ(count_rows("p"), "0");
  EXPECT_TRUE(fs::exists(folder / ".tamsork"));
}

TEST_F(DeleteProjectTest, RefusalsDeleteNothing) {
  h_.add_notebook("rel", "relative/path", ".");
  h_.add_notebook("home", home_dir(), ".");
  h_.add_notebook("outer", home_dir() / "outer", ".");
  h_.add_notebook("inner", home_dir() / "outer" / "inner");
  struct Case {
    std::string id;
    std::string root;  // stored notebook folder name, when it is changed
    std::string error;
  };
  const std::string outer = (home_dir() / "outer").string();
  // Cases run in order and a changed folder name stays in the row. `home` is first tried with `.`,
  // which is the home folder itself, then with `.tamsork`, where the application's own data lies.
  // The last case is trimmed before it is judged, so the message shows `./x` without the blanks.
  // Unlike a deletion without files, an unknown id is an error here.
  const Case cases[] = {
      {"unknown", "", "Notebook not found."},
      {"rel", "", "The notebook's folder isn't an absolute path."},
      {"home", "",
       "Didn't move " + home_dir().string() + " to the Trash: it holds your home folder."},
      {"home", ".tamsork",
       "Didn't move " + (home_dir() / ".tamsork").string() +
           " to the Trash: Tamsork keeps its own data there."},
      {"outer", "",
       "Didn't move " + outer + " to the Trash: another notebook lives in it (" + outer +
           "/inner)."},
      {"inner", "a/b", "The notebook folder name \"a/b\" isn't a plain folder name."},
      {"inner", "..", "The notebook folder name \"..\" isn't a plain folder name."},
      {"inner", "/x", "The notebook folder name \"/x\" isn't a plain folder name."},
      {"inner", " ./x ", "The notebook folder name \"./x\" isn't a plain folder name."},
  };
  for (const Case& c : cases) {
    if (!c.root.empty()) {
      exec("UPDATE projects SET notebook_root_name = '" + c.root + "' WHERE id = '" + c.id + "'");
    }
    EXPECT_EQ(h_.error("db_delete_project", del(c.id, true)), c.error);
  }
  EXPECT_EQ(sql("SELECT count(*) FROM projects"), "4");
}

// Two notebooks over one project folder share its notebook folder: throwing it away for one
// takes the other's documents, so the command itself asks for that notebook to be confirmed.
TEST_F(DeleteProjectTest, AFolderAnotherNotebookUsesGoesOnlyWithThatNotebookConfirmed) {
  const fs::path project = home_dir() / "atlas";
  h_.add_notebook("atlas", project);
  h_.add_notebook("again", project.string() + "/");  // an older row, stored as it was typed
  h_.add_notebook("over", project, ".");              // its notebook folder holds the other two
  h_.add_notebook("elsewhere", home_dir() / "beacon");
  // The first other notebook in the listing's order is named: most recently opened first.
  exec("UPDATE projects SET last_opened_at = CASE id WHEN 'again' THEN 3 WHEN 'over' THEN 2"
       " ELSE 1 END");
  std::ofstream(project / ".tamsork" / "note.md") << "keep me";
  const std::string refusal = "Didn't move " + (project / ".tamsork").string() + " to the Trash: ";
  struct Case {
    Json confirmed;
    std::string error;
  };
  // Every other user of the folder must be confirmed, and the first one that isn't gets named.
  // Confirming `elsewhere` and `over` still leaves `again`; confirming `again` moves the refusal
  // on to `over`. A missing list counts as an empty one. Paths appear as stored, so `again` keeps
  // its trailing slash.
  const Case cases[] = {
      {nullptr, refusal + "the notebook \"again\" uses it too (" + project.string() + "/)."},
      {Json::array(), refusal + "the notebook \"again\" uses it too (" + project.string() + "/)."},
      {Json::array({"elsewhere", "over"}), refusal + "the notebook \"again\" uses it too (" + project.string() + "/)."},
      {Json::array({"again"}), refusal + "the notebook \"over\" uses it too (" + project.string() + ")."},
  };
  for (const Case& c : cases) {
    Json args = del("atlas", true);
    if (!c.confirmed.is_null()) args["confirmSharedWith"] = c.confirmed;
    EXPECT_EQ(h_.error("db_delete_project", args), c.error) << c.confirmed.dump();
  }
  EXPECT_EQ(sql("SELECT count(*) FROM projects"), "4");
  EXPECT_TRUE(fs::exists(project / ".tamsork" / "note.md"));

  // Without the folder nothing needs confirming; the others keep theirs.
  EXPECT_EQ(h_.ok("db_delete_project", del("again", false)), Json(nullptr));
  // With `again` deleted, `over` is the only other notebook still using the folder, so it is the
  // only one to confirm below.
  EXPECT_EQ(sql("SELECT count(*) FROM projects"), "3");

  // Placed this late so that the refusals above are checked in every run; only the real move
  // depends on GLib's folders.
  if (!glib_uses_private_trash()) GTEST_SKIP() << "GLib already read another home folder";
  Json args = del("atlas", true);
  args["confirmSharedWith"] = Json::array({"over"});
  EXPECT_EQ(h_.ok("db_delete_project", args), Json(nullptr));
  EXPECT_FALSE(fs::exists(project / ".tamsork"));
  // Confirming `over` allows its documents to go, but its row stays. Only `atlas` is removed from
  // the table.
  EXPECT_EQ(rows("SELECT id FROM projects ORDER BY id"),
            (std::vector<std::string>{"elsewhere", "over"}));
}

TEST_F(DeleteProjectTest, FolderAlreadyGoneStillDeletesTheRows) {
  h_.add_notebook("p", home_dir() / "gone", ".");
  add_note("p");
  // A folder that no longer exists counts as success: the reply is null, not a warning, and the
  // note goes along with the notebook.
  EXPECT_EQ(h_.ok("db_delete_project", del("p", true)), Json(nullptr));
  EXPECT_EQ(count_rows("p"), "0");
}

TEST_F(DeleteProjectTest, FailedDeletionKeepsRowsAndFolder) {
  const fs::path folder = home_dir() / "proj";
  h_.add_notebook("p", folder);
  add_note("p");
  // The trigger makes SQLite abort the deletion. The rows have to be deleted before the folder is
  // moved, otherwise a failure here would leave a notebook whose files are already in the Trash.
  // No GLib check is needed, since the folder must not get that far.
  exec(
      "CREATE TRIGGER keep_projects BEFORE DELETE ON projects "
      "BEGIN SELECT RAISE(ABORT, 'notebooks are kept'); END");
  const std::string error = h_.error("db_delete_project", del("p", true));
  EXPECT_EQ(error.rfind("Failed to delete notebook: ", 0), 0u) << error;
  EXPECT_NE(error.find("notebooks are kept"), std::string::npos) << error;
  EXPECT_EQ(count_rows("p"), "2");
  EXPECT_TRUE(fs::exists(folder / ".tamsork"));
}

TEST_F(DeleteProjectTest, MovesTheNotebookFolderToTheTrash) {
  if (!glib_uses_private_trash()) GTEST_SKIP() << "GLib already read another home folder";
  const fs::path folder = home_dir() / "proj";
  h_.add_notebook("p", folder);
  std::ofstream(folder / ".tamsork" / "note.md") << "keep me";
  EXPECT_EQ(h_.ok("db_delete_project", del("p", true)), Json(nullptr));
  EXPECT_EQ(count_rows("p"), "0");
  EXPECT_FALSE(fs::exists(folder / ".tamsork"));
  EXPECT_TRUE(fs::exists(folder));  // only the notebook folder was thrown away
  // The Trash keeps items under `files` by their own name, and this one is new, so no number is
  // added to `.tamsork`.
  const fs::path trashed = home_dir() / ".local" / "share" / "Trash" / "files" / ".tamsork";
  EXPECT_TRUE(fs::exists(trashed / "note.md"));
}

TEST_F(DeleteProjectTest, LinkInLastPlaceIsTrashedAsTheLink) {
  if (!glib_uses_private_trash()) GTEST_SKIP() << "GLib already read another home folder";
  const fs::path real = home_dir() / "real";
  fs::create_directories(real);
  std::ofstream(real / "note.md") << "keep me";
  fs::create_symlink(real, home_dir() / "link");
  h_.add_notebook("p", home_dir() / "link", ".");
  EXPECT_EQ(h_.ok("db_delete_project", del("p", true)), Json(nullptr));
  // `symlink_status` looks at the link itself. A plain `exists` follows it and would also report
  // false for a link left behind with its target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_dir() / "link")));
  EXPECT_TRUE(fs::exists(real / "note.md"));
}

TEST_F(DeleteProjectTest, FailedTrashMoveIsAWarning) {
  // The Trash cannot be made below a file.
  std::ofstream(home_dir() / "blocker") << "";
  // Replaces the fixture's value until the test ends, and has to be set before GLib is asked
  // below, because that may be its first read.
  ScopedEnv data{"XDG_DATA_HOME", (home_dir() / "blocker" / "share").string()};
  // The shared helper can't be used here: it expects the fixture's data folder, not the one below
  // `blocker`.
  if (fs::path(g_get_user_data_dir()) != home_dir() / "blocker" / "share" ||
      fs::path(g_get_home_dir()) != home_dir()) {
    GTEST_SKIP() << "GLib already read another home folder";
  }
  const fs::path folder = home_dir() / "proj";
  h_.add_notebook("p", folder);
  const Json reply = h_.ok("db_delete_project", del("p", true));
  // The command still succeeds; a string in place of null carries the warning. By then the rows
  // are deleted and are not brought back, while the folder stays where it was.
  ASSERT_TRUE(reply.is_string()) << reply.dump();
  EXPECT_EQ(reply.get<std::string>().rfind(
                "Couldn't move it to the Trash: " + (folder / ".tamsork").string() + ": ", 0),
            0u)
      << reply.dump();
  EXPECT_EQ(count_rows("p"), "0");
  EXPECT_TRUE(fs::exists(folder / ".tamsork"));
}

}  // namespace
}  // namespace tamsork::commands::testing
