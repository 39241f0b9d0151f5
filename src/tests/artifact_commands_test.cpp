// A notebook's documents for the page: the artifact list and its incremental form with the
// front-matter index behind them, one folder's documents, and the notebook's file tree.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.hpp"
#include "no_access.hpp"
#include "tamsork_system/testing/hang_guard.hpp"
#include "tamsork_system/testing/unprivileged.hpp"
#include "target_log_capture.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testing::field_of;
using testing::keys_of;

// The entry named `name` of a reply array; fails the test when there is none.
Json entry_named(const Json& array, const std::string& name) {
  for (const auto& item : array) {
    if (item.at("name") == name) return item;
  }
  // ADD_FAILURE records the failure without leaving the function, which a fatal assertion could
  // not do here because the function returns a value. The caller goes on with an empty object, so
  // further checks in the same test may fail as well.
  ADD_FAILURE() << "no entry " << name << " in " << array.dump();
  return Json::object();
}

// The names of a folder in the order the system lists them.
Strings listing_order(const fs::path& folder) {
  Strings names;
  // The order of a directory iterator is unspecified. Tests that expect equal names to stay in
  // listing order therefore read that order from the same folder with this helper instead of
  // assuming one, and it includes hidden entries and every extension.
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

using tamsork_db::testing::write_file;

// Sets access and modification time to a whole second, with no nanoseconds, so that two calls with
// the same number leave identical times. A failed ASSERT ends only this helper; the test that
// called it runs on.
void set_mtime(const fs::path& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Writes `text` into the file at `path` and gives it back its modification time.
void rewrite(const fs::path& path, const std::string& text) {
  // The time has to be taken before the write, because writing moves it.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  write_file(path, text);
  // The full st_mtim is put back, nanoseconds included. Restoring only the seconds would look like
  // a changed time to code that compares the exact value. The access time gets the same value.
  const timespec times[2] = {before.st_mtim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

using tamsork::testing::NoAccess;

// Fixture with one notebook, registered under the id "nb", whose project folder lies in the
// harness's folder and whose documents lie in `.tamsork` below it. The helpers run whole commands
// through the harness, so the tests judge replies, log lines and index rows rather than inner
// functions. GoogleTest builds a new fixture for each test, so the captured log starts anew each
// time.
class ArtifactCommandsTest : public testing::DbCommandTest {
 protected:
  ArtifactCommandsTest() { h_.add_notebook("nb", project()); }

  fs::path project() const { return h_.dir() / "project"; }
  fs::path notebook() const { return project() / ".tamsork"; }
  Json project_arg() const { return {{"projectPath", project().string()}}; }

  Json artifacts() { return h_.ok("get_project_artifacts", project_arg()); }
  Json changed(const Strings& paths) {
    return h_.ok("get_changed_artifacts",
                 {{"projectPath", project().string()}, {"changedPaths", paths}});
  }
  Json tree() { return h_.ok("get_tamsork_file_tree", project_arg()); }

  // The index keeps each document's path below the notebook folder.
  Strings indexed_paths() {
    return rows("SELECT resource_path FROM fm_documents WHERE project_id = 'nb' ORDER BY 1");
  }
  // Makes every later index statement on these tables fail. Tests call it to tell whether a
  // command touches the index at all, and whether its reply survives when that fails.
  void break_index() { exec("DROP TABLE fm_properties; DROP TABLE fm_documents;"); }

  // `relative` must not begin with a slash: joining an absolute path would drop the notebook
  // folder from the result.
  std::string nb(const std::string& relative) const { return (notebook() / relative).string(); }

  // Captured lines are matched with their level in front, as in "warning ..." or "debug ...". As a
  // member it is set up before the constructor body registers the notebook.
  tamsork::testing::TargetLogCapture log_{"tamsork_app::commands", "tamsork_app::core::cache"};
};

// Notebook artifacts ------------------------------------------------------------------------

TEST_F(ArtifactCommandsTest, ListsEveryMarkdownDocumentDepthFirstHiddenOnesIncluded) {
  // Six of these ten names are expected back. `e.MD` falls out because the extension is matched in
  // lower case only, `f.txt` and `x.markdown` because of their extensions, and `.md` because a
  // name that is nothing but a leading dot and letters has no extension.
  for (const char* name : {"a.md", "notes/b.md", "notes/sub/b2.md", "notes/b3.md", ".hidden/c.md",
                           ".d.md", "e.MD", "f.txt", ".md", "notes/x.markdown"}) {
    write_file(notebook() / name, std::string("text of ") + name);
  }
  const Json listed = artifacts();

  const Strings paths = field_of(listed, "path");
  // Compared as a set, since the order of siblings follows the directory and is not fixed by this
  // test.
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
            (std::set<std::string>{nb("a.md"), nb("notes/b.md"), nb("notes/sub/b2.md"),
                                   nb("notes/b3.md"), nb(".hidden/c.md"), nb(".d.md")}))
      << listed.dump();
  // A sub-folder's documents come together, where the sub-folder stands.
  const auto first = std::find_if(paths.begin(), paths.end(), [&](const std::string& p) {
    return p.starts_with(nb("notes/"));
  });
  ASSERT_NE(first, paths.end());
  // Three documents lie below `notes/`: `b.md`, `sub/b2.md` and `b3.md`. If the three entries from
  // the first hit onwards all carry the prefix, nothing from elsewhere stands between them.
  EXPECT_TRUE(std::all_of(first, first + 3, [&](const std::string& p) {
    return p.starts_with(nb("notes/"));
  })) << listed.dump();

  // Only the last extension is cut from the file name, so `.d.md` is listed as `.d`. A document
  // without front matter has no `frontMatter` key at all, rather than a null one.
  const Json d = entry_named(listed, ".d");
  EXPECT_EQ(keys_of(d), (Strings{"name", "path", "content"}));
  EXPECT_EQ(d["content"], "text of .d.md");
  EXPECT_EQ(entry_named(listed, "b2")["path"], nb("notes/sub/b2.md"));
}

TEST_F(ArtifactCommandsTest, FrontMatterOfEachDocument) {
  struct Case {
    const char* file;
    const char* text;
    std::optional<Json> front_matter;
  };
  // The expected front matter is nullopt where the key must be missing: for an empty or unclosed
  // block, for YAML that does not parse, and for a repeated key. A tagged value turns into an
  // object with the tag as its one key, so `!due friday` becomes {"!due":"friday"}. Json{"a", "b"}
  // is an array because its elements are not key and value pairs.
  const std::vector<Case> cases{
      {"plain", "---\ntitle: A\n---\nbody", Json{{"title", "A"}}},
      {"blank-lines-first", "\n\n  \n---\ntitle: A\n---\nbody", Json{{"title", "A"}}},
      {"ordered", "---\nz: 1\na: [x, true]\n---\n", Json::parse(R"({"z":1,"a":["x",true]})")},
      {"list", "---\n- a\n- b\n---\n", Json{"a", "b"}},
      {"tagged", "---\nwhen: !due friday\n---\n", Json::parse(R"({"when":{"!due":"friday"}})")},
      {"empty-block", "---\n---\nbody", std::nullopt},
      {"unclosed", "---\ntitle: A\nbody", std::nullopt},
      {"does-not-parse", "---\ntitle: [\n---\n", std::nullopt},
      {"repeated-key", "---\na: 1\na: 2\n---\n", std::nullopt},
      {"none", "just text", std::nullopt},
  };
  for (const Case& c : cases) write_file(notebook() / (std::string(c.file) + ".md"), c.text);
  const Json listed = artifacts();
  ASSERT_EQ(listed.size(), cases.size());
  for (const Case& c : cases) {
    // Records are found by name without extension, which is why the cases hold bare names and
    // `.md` is added only when the files are written.
    const Json record = entry_named(listed, c.file);
    EXPECT_EQ(record["content"], c.text) << c.file;
    if (c.front_matter) {
      EXPECT_EQ(keys_of(record), (Strings{"name", "path", "content", "frontMatter"})) << c.file;
      EXPECT_EQ(record["frontMatter"], *c.front_matter) << c.file;
      EXPECT_EQ(record["frontMatter"].dump(), c.front_matter->dump()) << c.file;  // key order
    } else {
      EXPECT_FALSE(record.contains("frontMatter")) << c.file << ": " << record.dump();
    }
  }
  // Every document read reaches the index, with or without front matter.
  EXPECT_EQ(indexed_paths().size(), cases.size());
}

TEST_F(ArtifactCommandsTest, AnUnreadableDocumentIsListedWithoutContentAndNotIndexed) {
  write_file(notebook() / "good.md", "---\nk: v\n---\n");
  // The byte E9 announces a three-byte UTF-8 sequence, but the text ends there, so reading the
  // file as UTF-8 fails.
  write_file(notebook() / "latin1.md", "caf\xe9");
  const Json listed = artifacts();

  const Json bad = entry_named(listed, "latin1");
  EXPECT_EQ(keys_of(bad), (Strings{"name", "path"}));
  EXPECT_EQ(bad["path"], nb("latin1.md"));
  // This cause already begins with "Failed to read file" and the path, and the warning puts the
  // same words before it. The expected line therefore names the path twice.
  const std::string cause =
      "Failed to read file " + nb("latin1.md") + ": stream did not contain valid UTF-8";
  EXPECT_EQ(log_.count("warning Failed to read file " + nb("latin1.md") + ": " + cause), 1u);
  EXPECT_EQ(indexed_paths(), (Strings{"good.md"}));
}

TEST_F(ArtifactCommandsTest, ASecondListingOfAnUnchangedNotebookOpensNoDocument) {
  write_file(notebook() / "a.md", "one");
  write_file(notebook() / "notes/b.md", "two");
  artifacts();
  const Json again = artifacts();
  EXPECT_EQ(field_of(again, "content").size(), 2u);
  for (const char* name : {"a.md", "notes/b.md"}) {
    // The counts cover both listings: the first gives one miss for each document, the second one
    // hit. A second miss would mean the file had been opened again.
    EXPECT_EQ(log_.count("debug Cache miss for " + nb(name) + ", reading from disk"), 1u);
    EXPECT_EQ(log_.count("debug Cache hit for " + nb(name)), 1u);
  }
}

// With full sync the listing is the notebook's whole set of documents: what is gone from the
// folder leaves the index, also when the folder itself is gone.
TEST_F(ArtifactCommandsTest, AFullListingTakesVanishedDocumentsOutOfTheIndex) {
  write_file(notebook() / "a.md", "---\nx: 1\n---\n");
  write_file(notebook() / "b.md", "---\nx: 2\n---\n");
  artifacts();
  EXPECT_EQ(indexed_paths(), (Strings{"a.md", "b.md"}));

  // No command is told about the removal. The next full listing alone has to notice that `b.md` is
  // missing and delete its row.
  fs::remove(notebook() / "b.md");
  artifacts();
  EXPECT_EQ(indexed_paths(), (Strings{"a.md"}));

  fs::remove_all(notebook());
  // A missing notebook folder counts as an empty notebook, so the reply is an empty array and the
  // sync still runs and clears the last row.
  EXPECT_EQ(artifacts(), Json::array());
  EXPECT_EQ(indexed_paths(), Strings{});
}

TEST_F(ArtifactCommandsTest, AFailedIndexSyncIsLoggedAndTheListingStands) {
  write_file(notebook() / "a.md", "---\nx: 1\n---\nbody");
  break_index();
  const Json listed = artifacts();
  ASSERT_EQ(listed.size(), 1u);
  // The front matter in the reply comes from the document itself, so it is there although the
  // index tables are gone.
  EXPECT_EQ(listed[0]["frontMatter"], (Json{{"x", 1}}));
  const std::string prefix =
      "warning Frontmatter indexing (full sync) failed for " + project().string() + ": ";
  const Strings lines = log_.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) {
                            // The rest of the line is the database's own message. Only a piece of
                            // a dropped table's name is looked for, so that its exact wording does
                            // not matter.
                            return l.starts_with(prefix) && l.find("fm_") != std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(lines);
}

// A walk that cannot finish fails the listing, and the index is left as it was.
TEST_F(ArtifactCommandsTest, ListingFailuresAreTheCommandsErrorAndSyncNothing) {
  write_file(notebook() / "a.md", "---\nx: 1\n---\n");
  artifacts();

  fs::create_directories(notebook() / "locked");
  // A document the index does not know yet: if the listing synced what it had found before
  // failing, `b.md` would show up among the indexed paths below.
  write_file(notebook() / "b.md", "---\nx: 2\n---\n");
  // Under root the rest still runs here, and the whole case again as an unprivileged user.
  if (!tamsork::system::testing::put_off_for_unprivileged_run()) {
    // The inner block ends the life of `locked` before the whole notebook folder is removed
    // further down.
    NoAccess locked(notebook() / "locked");
    EXPECT_EQ(h_.error("get_project_artifacts", project_arg()),
              "Failed to read directory: Permission denied (os error 13)");
  }
  EXPECT_EQ(indexed_paths(), (Strings{"a.md"}));

  // A notebook folder that is a file cannot be listed.
  fs::remove_all(notebook());
  // Unlike a missing folder, which lists as empty and clears the index, a file in the folder's
  // place is an error. The row for `a.md` must therefore survive, although the document is gone.
  write_file(notebook(), "not a folder");
  EXPECT_EQ(h_.error("get_project_artifacts", project_arg()),
            "Failed to read directory: Not a directory (os error 20)");
  EXPECT_EQ(indexed_paths(), (Strings{"a.md"}));
}

// A name that is not UTF-8 cannot be sent to the page: that document, or that folder with all
// below it, is left out, and the folder holding them logged once; the others are listed and
// indexed.
TEST_F(ArtifactCommandsTest, ADocumentNameThatIsNotUtf8IsSkippedAndLogged) {
  write_file(notebook() / "a.md", "---\nx: 1\n---\n");
  write_file(notebook() / "bad\xff.md", "---\nx: 2\n---\n");
  write_file(notebook() / "sub\xfe" / "c.md", "---\nx: 3\n---\n");
  const Json listed = artifacts();
  EXPECT_EQ(field_of(listed, "name"), (Strings{"a"}));
  EXPECT_EQ(indexed_paths(), (Strings{"a.md"}));
  // The count is two, the document and the folder. `c.md` below the folder is not counted, since
  // the walk does not go in. Bytes that are not UTF-8 are written as escapes such as \xFF, which
  // keeps the log line itself valid text.
  EXPECT_EQ(log_.count("warning Skipped 2 entries whose names are not UTF-8 in " +
                       notebook().string() + ": bad\\xFF.md, sub\\xFE"),
            1u);
}

TEST_F(ArtifactCommandsTest, FrontMatterThatCannotBeSentFailsTheReply) {
  // Valid YAML whose mapping key is a list, which JSON cannot express because its keys are
  // strings. It is not treated like front matter that fails to parse, which merely leaves the key
  // out: here the whole command answers with an error.
  write_file(notebook() / "a.md", "---\n? [a, b]\n: 1\n---\n");
  EXPECT_EQ(h_.error("get_project_artifacts", project_arg()), "key must be a string");
}

TEST_F(ArtifactCommandsTest, LinkedFoldersAreWalkedButALinkBackUpIsNot) {
  write_file(notebook() / "a.md", "a");
  write_file(h_.dir() / "elsewhere" / "e.md", "e");
  fs::create_directory_symlink(h_.dir() / "elsewhere", notebook() / "linked");
  fs::create_directories(notebook() / "deep");
  fs::create_directory_symlink(notebook(), notebook() / "deep" / "up");
  // A link to a file is a document of its own: `alias.md` is listed under the link's path beside
  // `a.md`, which it points to.
  fs::create_symlink(notebook() / "a.md", notebook() / "alias.md");

  const Strings paths = field_of(artifacts(), "path");
  // `e.md` is reported below `linked`, the path by which the walk reached it, not below the folder
  // the link leads to. Nothing appears below `deep/up`, which would lead round to the notebook
  // again.
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
            (std::set<std::string>{nb("a.md"), nb("linked/e.md"), nb("alias.md")}));
  // The set above would hide a document that was listed twice, so the number is checked as well.
  EXPECT_EQ(paths.size(), 3u);
}

// Changed artifacts -------------------------------------------------------------------------

TEST_F(ArtifactCommandsTest, ChangedPathsAreReReadAndVanishedOnesLeaveTheIndex) {
  write_file(notebook() / "kept.md", "---\nv: 1\n---\nold");
  write_file(notebook() / "gone.md", "---\nv: 1\n---\n");
  // A time far in the past that the test can set again exactly after the rewrite.
  set_mtime(notebook() / "kept.md", 1'600'000'000);
  artifacts();
  EXPECT_EQ(indexed_paths(), (Strings{"gone.md", "kept.md"}));

  // Rewritten under the very time the cache holds: only dropping the entry shows the change.
  write_file(notebook() / "kept.md", "---\nv: 2\n---\nnew text");
  set_mtime(notebook() / "kept.md", 1'600'000'000);
  fs::remove(notebook() / "gone.md");
  const Json reply = changed({nb("gone.md"), nb("kept.md")});

  // Two paths were sent and one record comes back: a path that no longer exists gives no record,
  // only a debug line and the removal of its index row.
  ASSERT_EQ(reply.size(), 1u) << reply.dump();
  EXPECT_EQ(reply[0]["name"], "kept");
  EXPECT_EQ(reply[0]["path"], nb("kept.md"));
  EXPECT_EQ(reply[0]["content"], "---\nv: 2\n---\nnew text");
  EXPECT_EQ(reply[0]["frontMatter"], (Json{{"v", 2}}));
  EXPECT_EQ(indexed_paths(), (Strings{"kept.md"}));
  // One row is left, so the query needs no condition. It shows that the index took the new front
  // matter along with the reply.
  EXPECT_EQ(sql("SELECT frontmatter_json FROM fm_documents"), R"({"v":2})");
  EXPECT_EQ(log_.count("debug File deleted or moved: " + nb("gone.md")), 1u);
  EXPECT_EQ(log_.count("debug Invalidated cache for " + nb("kept.md")), 1u);
  EXPECT_EQ(log_.count("debug Re-read changed file: " + nb("kept.md") + " (name: kept)"), 1u);
}

// Every existing path is read as given: no filter on the extension or the notebook folder,
// a repeated path twice, and a folder without content.
TEST_F(ArtifactCommandsTest, ChangedPathsAreTakenAsTheyCome) {
  write_file(h_.dir() / "outside" / "n.txt", "plain");
  fs::create_directories(notebook() / "folder");
  const std::string txt = (h_.dir() / "outside" / "n.txt").string();
  const Json reply = changed({txt, nb("folder"), txt});

  ASSERT_EQ(reply.size(), 3u) << reply.dump();
  EXPECT_EQ(reply[0], (Json{{"name", "n"}, {"path", txt}, {"content", "plain"}}));
  // A folder exists, so it gets a record, but reading it fails, so the record has no content and
  // the cause is logged. One bad path does not stop those after it.
  EXPECT_EQ(reply[1], (Json{{"name", "folder"}, {"path", nb("folder")}}));
  EXPECT_EQ(reply[2], reply[0]);
  const std::string cause =
      "Failed to read file " + nb("folder") + ": Is a directory (os error 21)";
  EXPECT_EQ(log_.count("warning Failed to read changed file " + nb("folder") + ": " + cause), 1u);
  // Only Markdown documents are indexed.
  EXPECT_EQ(indexed_paths(), Strings{});
}

TEST_F(ArtifactCommandsTest, TheIncrementalSyncRunsEvenForNoPaths) {
  // With the index intact this call logs no warning; it is the baseline for the one after the
  // tables are dropped.
  EXPECT_EQ(changed({}), Json::array());
  break_index();
  EXPECT_EQ(changed({}), Json::array());
  const std::string prefix =
      "warning Frontmatter indexing (incremental sync) failed for " + project().string() + ": ";
  const Strings lines = log_.lines();
  // Exactly one warning from two calls, the one after the tables were dropped. That can only be
  // logged if the sync goes to the database even when the list of changed paths is empty.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.starts_with(prefix); }),
            1)
      << ::testing::PrintToString(lines);
}

// Folder Markdown files ------------------------------------------------------------------------

TEST_F(ArtifactCommandsTest, FolderDocumentsAreMarkdownAndHtmlSortedByName) {
  const fs::path folder = h_.dir() / "docs";
  // Of these names `b.md`, `a.html`, `A.md` and `.notes.md` are kept. `c.MD`, `d.markdown` and
  // `e.txt` have other extensions, and `sub/x.md` lies deeper, where this command does not look.
  for (const char* name :
       {"b.md", "a.html", "A.md", "c.MD", "d.markdown", "e.txt", ".notes.md", "sub/x.md"}) {
    write_file(folder / name, "x");
  }
  write_file(h_.dir() / "target.md", "x");
  // Links are judged by their target: `link.md` leads to a file and is listed, `dangling.md` leads
  // nowhere and `dir.md` leads to a folder, so both are left out in spite of their extension.
  fs::create_symlink(h_.dir() / "target.md", folder / "link.md");
  fs::create_symlink(h_.dir() / "missing.md", folder / "dangling.md");
  fs::create_directory_symlink(folder / "sub", folder / "dir.md");

  const Json listed = h_.ok("get_folder_markdown_files", {{"folderPath", folder.string()}});
  // The names sort by their bytes, not by letter regardless of case: the dot is 2E, "A" is 41 and
  // "a" is 61, so `.notes` comes first and `A` before `a`.
  EXPECT_EQ(field_of(listed, "name"), (Strings{".notes", "A", "a", "b", "link"}));
  EXPECT_EQ(field_of(listed, "path"),
            (Strings{(folder / ".notes.md").string(), (folder / "A.md").string(),
                     (folder / "a.html").string(), (folder / "b.md").string(),
                     (folder / "link.md").string()}));
  for (const auto& record : listed) EXPECT_EQ(keys_of(record), (Strings{"name", "path"}));
}

TEST_F(ArtifactCommandsTest, EqualFolderDocumentNamesKeepTheListingOrder) {
  const fs::path folder = h_.dir() / "docs";
  write_file(folder / "a.md", "x");
  write_file(folder / "a.htm", "x");
  write_file(folder / "b.htm", "x");
  // `a.md` and `a.htm` both have the name "a", so only a stable sort on the name keeps them as the
  // directory gave them. Comparing extensions as well would put `a.htm` first every time. `b.htm`
  // comes last whatever the listing order.
  Strings expected;
  for (const std::string& name : listing_order(folder)) {
    if (name.starts_with("a.")) expected.push_back((folder / name).string());
  }
  expected.push_back((folder / "b.htm").string());
  const Json listed = h_.ok("get_folder_markdown_files", {{"folderPath", folder.string()}});
  EXPECT_EQ(field_of(listed, "path"), expected);
}

TEST_F(ArtifactCommandsTest, FolderDocumentsOfWhatIsNoFolderAreNone) {
  write_file(h_.dir() / "file.md", "x");
  fs::create_directories(h_.dir() / "empty");
  // A missing folder, a file and an empty folder all give an empty array. The command reports an
  // error only when a folder is there and cannot be read.
  for (const fs::path& path : {h_.dir() / "missing", h_.dir() / "file.md", h_.dir() / "empty"}) {
    EXPECT_EQ(h_.ok("get_folder_markdown_files", {{"folderPath", path.string()}}), Json::array())
        << path;
  }
}

TEST_F(ArtifactCommandsTest, FolderDocumentFailures) {
  const fs::path folder = h_.dir() / "docs";
  write_file(folder / "\xff.md", "x");
  // A document whose name the page cannot be sent is left out and logged, not the whole
  // folder refused.
  EXPECT_EQ(h_.ok("get_folder_markdown_files", {{"folderPath", folder.string()}}), Json::array());
  // One skipped name is logged in the singular, "1 entry whose name is", where several read "2
  // entries whose names are".
  EXPECT_EQ(log_.count("warning Skipped 1 entry whose name is not UTF-8 in " + folder.string() +
                       ": \\xFF.md"),
            1u);
  // A name the page cannot be sent, but which is not a document, does no harm.
  fs::rename(folder / "\xff.md", folder / "\xff.txt");
  EXPECT_EQ(h_.ok("get_folder_markdown_files", {{"folderPath", folder.string()}}), Json::array());
  EXPECT_EQ(log_.lines().size(), 1u) << "a name that would not be listed is not noted";
  // Placed after the name checks, so that those run under root too; only the permission check
  // below is skipped.
  TAMSORK_SKIP_AS_SUPERUSER("permissions do not stop the superuser");
  NoAccess locked(folder);
  EXPECT_EQ(h_.error("get_folder_markdown_files", {{"folderPath", folder.string()}}),
            "Failed to read folder: Permission denied (os error 13)");
}

// Notebook file tree ----------------------------------------------------------------------------

TEST_F(ArtifactCommandsTest, TheTreeOfAMissingNotebookFolderIsEmpty) {
  fs::remove_all(notebook());
  EXPECT_EQ(tree(), Json::array());
  write_file(notebook(), "a file where the folder should be");
  // The artifact list answers a file in the folder's place with an error, but the tree treats it
  // like a missing folder and gives an empty array.
  EXPECT_EQ(tree(), Json::array());
}

// A node carries what the page shows and opens: name, path, folder or not, children, and
// whether a document is a map.
TEST_F(ArtifactCommandsTest, TreeNodesCarryNamesPathsAndNoHiddenEntries) {
  write_file(notebook() / "notes" / "Plan.md", "no front matter");
  write_file(notebook() / ".attachments" / "1-a.png", "x");
  write_file(notebook() / ".git" / "HEAD", "x");
  write_file(notebook() / ".DS_Store", "x");
  write_file(notebook() / "only-hidden" / ".keep", "x");
  fs::create_directories(notebook() / "empty");

  const Json nodes = tree();
  // Three of the top entries remain: `empty`, `notes` and `only-hidden`. The names that start with
  // a dot are dropped, unlike in the artifact list, which keeps hidden documents.
  ASSERT_EQ(nodes.size(), 3u) << nodes.dump();
  EXPECT_EQ(nodes[0],
            Json::parse(R"({"name":"empty","path":")" + nb("empty") + R"(","isFolder":true})"));
  // A folder with nothing to show has no `children` key, rather than an empty array. The same
  // holds below for `only-hidden`, whose one file is left out.
  EXPECT_EQ(keys_of(nodes[0]), (Strings{"name", "path", "isFolder"}));
  const Json notes = nodes[1];
  EXPECT_EQ(keys_of(notes), (Strings{"name", "path", "isFolder", "children"}));
  ASSERT_EQ(notes["children"].size(), 1u);
  // The tree keeps the extension in the name, where the artifact list cuts it off.
  EXPECT_EQ(notes["children"][0], Json::parse(R"({"name":"Plan.md","path":")" +
                                              nb("notes/Plan.md") + R"(","isFolder":false})"));
  EXPECT_EQ(nodes[2]["name"], "only-hidden");
  EXPECT_FALSE(nodes[2].contains("children"));
}

TEST_F(ArtifactCommandsTest, ArtifactTypeComesFromTheFrontMattersTypeEntry) {
  struct Case {
    const char* file;
    const char* text;
    std::optional<std::string> artifact_type;
  };
  // There are three outcomes. "map" needs an extension of exactly `.md` and a type of exactly
  // `map`, with tags on the value or on the whole front matter ignored. "file" goes to other
  // extensions, whatever they contain, and to `.md` files whose type is some other string. The key
  // is missing for `.md` files that cannot be read or have no type that is a string, such as 3 or
  // [map].
  const std::vector<Case> cases{
      {"README.MD", "---\ntype: map\n---\n", "file"},
      {"config.json", "{}", "file"},
      {"notes.markdown", "---\ntype: map\n---\n", "file"},
      {"map.md", "---\ntype: map\n---\n", "map"},
      {"capital.md", "---\ntype: Map\n---\n", "file"},
      {"note.md", "---\ntype: note\n---\n", "file"},
      {"tagged.md", "---\ntype: !kind map\n---\n", "map"},
      {"tagged-front-matter.md", "---\n!meta\ntype: map\n---\n", "map"},
      {"number.md", "---\ntype: 3\n---\n", std::nullopt},
      {"list.md", "---\ntype: [map]\n---\n", std::nullopt},
      {"no-type.md", "---\ntitle: x\n---\n", std::nullopt},
      {"not-a-mapping.md", "---\n- type\n---\n", std::nullopt},
      {"no-front-matter.md", "text", std::nullopt},
      {"latin1.md", "---\ntype: map\n---\ncaf\xe9", std::nullopt},
      // A front matter the page could not be sent does not stop the tree, which sends none.
      {"unsendable.md", "---\n? {k: v}\n: 1\ntype: map\n---\n", "map"},
  };
  for (const Case& c : cases) write_file(notebook() / "maps" / c.file, c.text);
  fs::create_symlink(notebook() / "nowhere.md", notebook() / "maps" / "x.md");

  const Json nodes = tree();
  ASSERT_EQ(nodes.size(), 1u);
  const Json& children = nodes[0]["children"];
  // One more than the cases, for the link `x.md`, which points to nothing.
  ASSERT_EQ(children.size(), cases.size() + 1);
  for (const Case& c : cases) {
    const Json node = entry_named(children, c.file);
    if (c.artifact_type) {
      EXPECT_EQ(node["artifactType"], *c.artifact_type) << c.file;
    } else {
      EXPECT_FALSE(node.contains("artifactType")) << c.file;
    }
    EXPECT_FALSE(node.contains("frontMatter")) << c.file;
    EXPECT_EQ(node["isFolder"], false);
  }
  EXPECT_EQ(keys_of(entry_named(children, "map.md")),
            (Strings{"name", "path", "isFolder", "artifactType"}));
  // The tree still shows a link with no target, as a plain node without a type, whereas the folder
  // list leaves such a link out.
  const Json broken = entry_named(children, "x.md");
  EXPECT_EQ(keys_of(broken), (Strings{"name", "path", "isFolder"}));
}

TEST_F(ArtifactCommandsTest, SiblingsAreFoldersFirstThenByLowerCasedName) {
  // The literals are split because a hex escape takes every hex digit after it, and "a" and "b"
  // are hex digits: written in one piece, \x89b would be read as a single, too large escape.
  for (const char* name : {"Banana.md", "apple.md", "Alpha.md",
                           "\xc3\x89"
                           "b.txt",
                           "\xc3\xa9"
                           "a.txt"}) {
    write_file(notebook() / name, "x");
  }
  fs::create_directories(notebook() / "zeta");
  fs::create_directories(notebook() / "Yellow");
  // Folders come first, then files by lower-cased name, so `Alpha.md` stands before `apple.md` and
  // `Banana.md` after both. The capital É is lower-cased too: the two last names compare as
  // "éa.txt" and "éb.txt". Comparing the raw bytes would turn them round, since C3 89 is less than
  // C3 A9.
  EXPECT_EQ(field_of(tree(), "name"),
            (Strings{"Yellow", "zeta", "Alpha.md", "apple.md", "Banana.md",
                     "\xc3\xa9"
                     "a.txt",
                     "\xc3\x89"
                     "b.txt"}));
}

TEST_F(ArtifactCommandsTest, NamesEqualWithoutCaseKeepTheListingOrder) {
  write_file(notebook() / "a.md", "x");
  write_file(notebook() / "A.md", "x");
  // Both names lower-case to `a.md`, so neither sorts first and the directory's order must stand.
  // The whole listing can be compared because the notebook holds nothing but these two files.
  EXPECT_EQ(field_of(tree(), "name"), listing_order(notebook()));
}

// A capital sigma ending a word lower-cases to the final sigma, which sorts before the other
// small sigma; made in both orders, so that the listing order cannot give the answer.
TEST_F(ArtifactCommandsTest, NamesAreLowerCasedWithTheFullMapping) {
  const std::string capital = "\xce\x91\xce\xa3";  // ΑΣ: lower-cases to ας
  const std::string small = "\xce\xb1\xcf\x83";    // ασ
  write_file(notebook() / "one" / capital, "x");
  write_file(notebook() / "one" / small, "x");
  write_file(notebook() / "two" / small, "x");
  write_file(notebook() / "two" / capital, "x");
  const Json nodes = tree();
  ASSERT_EQ(nodes.size(), 2u);
  for (const auto& folder : nodes) {
    // Lower-casing letter by letter would make both names equal and leave them in listing order.
    // With the final sigma the capital name becomes CE B1 CF 82, which is less than CE B1 CF 83,
    // so it comes first in both folders.
    EXPECT_EQ(field_of(folder["children"], "name"), (Strings{capital, small})) << folder["name"];
  }
}

TEST_F(ArtifactCommandsTest, LinkedFoldersInTheTree) {
  write_file(h_.dir() / "elsewhere" / "e.md", "---\ntype: map\n---\n");
  fs::create_directory_symlink(h_.dir() / "elsewhere", notebook() / "linked");
  fs::create_directories(notebook() / "deep");
  fs::create_directory_symlink(notebook(), notebook() / "deep" / "up");

  const Json nodes = tree();
  ASSERT_EQ(field_of(nodes, "name"), (Strings{"deep", "linked"}));
  // The link back to the notebook folder is a folder that is not walked again.
  ASSERT_EQ(nodes[0]["children"].size(), 1u);
  EXPECT_EQ(nodes[0]["children"][0],
            Json::parse(R"({"name":"up","path":")" + nb("deep/up") + R"(","isFolder":true})"));
  // A linked folder that does not lead back up is walked like any other, and its documents carry
  // the path through the link. `e.md` is read through it as well, which gives the type.
  EXPECT_EQ(nodes[1]["isFolder"], true);
  ASSERT_EQ(nodes[1]["children"].size(), 1u);
  EXPECT_EQ(nodes[1]["children"][0]["name"], "e.md");
  EXPECT_EQ(nodes[1]["children"][0]["path"], nb("linked/e.md"));
  EXPECT_EQ(nodes[1]["children"][0]["artifactType"], "map");
}

// Under a name with U+FFFD in it the page would show, and try to open, what is not on disk.
TEST_F(ArtifactCommandsTest, NamesThatAreNotUtf8AreSkippedWithAWarning) {
  write_file(notebook() / "f\xff" / "a.md", "x");
  write_file(notebook() / "b\xfe.md", "x");
  // A backslash is an ordinary character in a file name here, so the name must come back unchanged
  // and not be taken for a separator or an escape.
  write_file(notebook() / "ok" / "c\\d.md", "x");
  const Json nodes = tree();
  ASSERT_EQ(field_of(nodes, "name"), (Strings{"ok"}));
  EXPECT_EQ(field_of(nodes[0]["children"], "path"), (Strings{nb("ok/c\\d.md")}));
  const std::string skipped = "warning Skipped a file tree entry whose name is not UTF-8: ";
  // The tree's warning shows a bad byte as U+FFFD, where the document listings write it as an
  // escape such as \xFF.
  EXPECT_EQ(log_.count(skipped + nb("f\uFFFD")), 1u);
  EXPECT_EQ(log_.count(skipped + nb("b\uFFFD.md")), 1u);
  EXPECT_EQ(log_.count(skipped + nb("f\uFFFD/a.md")), 0u) << "nothing below it is looked at";
}

TEST_F(ArtifactCommandsTest, TreeFailures) {
  // The locked folder lies one level down, to show that a failure deep in the walk fails the whole
  // tree instead of leaving out one branch.
  fs::create_directories(notebook() / "top" / "locked");
  TAMSORK_SKIP_AS_SUPERUSER("permissions do not stop the superuser");
  NoAccess locked(notebook() / "top" / "locked");
  EXPECT_EQ(h_.error("get_tamsork_file_tree", project_arg()),
            "Failed to read dir: Permission denied (os error 13)");
}

// The tree opens a document again only when its size or time changed since the last tree
// read it; one changed within the clock's last second is read every time, since it could
// change again without its time moving on.
TEST_F(ArtifactCommandsTest, TheTreeRereadsOnlyDocumentsWhoseSizeOrTimeChanged) {
  // Each call runs a whole tree, so it is a step of the test and not just a look: it also renews
  // what the tree remembers of every document. A missing type comes back as null, and only nodes
  // at the top level are found.
  const auto type_of = [&](const std::string& name) {
    return entry_named(tree(), name).value("artifactType", Json());
  };
  write_file(notebook() / "a.md", "---\ntype: map\n---\n");
  write_file(notebook() / "b.md", "---\ntype: map\n---\n");
  write_file(notebook() / "recent.md", "---\ntype: map\n---\n");
  // These two get an old time, so that size and time alone decide whether they are read.
  // `recent.md` keeps the time of its writing and falls under the rule for documents changed just
  // now.
  set_mtime(notebook() / "a.md", 1'000'000);
  set_mtime(notebook() / "b.md", 1'000'000);
  EXPECT_EQ(type_of("a.md"), "map");

  // "doc" is as long as "map" and the time is put back, so the tree cannot see the change and
  // still answers from what it read before.
  rewrite(notebook() / "a.md", "---\ntype: doc\n---\n");
  EXPECT_EQ(type_of("a.md"), "map") << "same size and time: not opened";
  // "note" is one letter longer than "map": the file grows from 18 to 19 bytes under the same
  // time, and the size alone makes the tree read it.
  rewrite(notebook() / "b.md", "---\ntype: note\n---\n");
  EXPECT_EQ(type_of("b.md"), "file") << "another size";
  set_mtime(notebook() / "a.md", 1'000'001);
  EXPECT_EQ(type_of("a.md"), "file") << "another time";
  rewrite(notebook() / "recent.md", "---\ntype: doc\n---\n");
  EXPECT_EQ(type_of("recent.md"), "file") << "changed just now";

  // What went from the folder is forgotten: a document made again is read afresh, though
  // its size and time are what the walk before last saw.
  fs::remove(notebook() / "b.md");
  // The walk in between has to run while `b.md` is missing; that is when what is remembered of it
  // gets dropped.
  tree();
  // The second space is deliberate. It makes the file 19 bytes, as long as the "note" version that
  // was read last, and the time is set back to the same second. An entry still remembered would
  // match and give "file"; only a fresh read gives "map".
  write_file(notebook() / "b.md", "---\ntype:  map\n---\n");
  set_mtime(notebook() / "b.md", 1'000'000);
  EXPECT_EQ(type_of("b.md"), "map");
}

// The first tree of a notebook in a process takes, for each document whose size and time are
// what the front-matter index read, the front matter the index kept: after a restart only the
// documents changed since are opened.
TEST_F(ArtifactCommandsTest, TheFirstTreeTakesUnchangedDocumentsFromTheIndex) {
  write_file(notebook() / "a.md", "---\ntype: !t map\nz: 1\n---\n");
  write_file(notebook() / "sub" / "b.md", "---\ntype: map\n---\n");
  write_file(notebook() / "c.md", "no front matter..\n");
  for (const char* name : {"a.md", "sub/b.md", "c.md"}) set_mtime(notebook() / name, 1'000'000);
  // Stores the front matter with the size and time of each document. It must run before the first
  // rewrite and before any tree, since the test is about the first tree the notebook gets.
  h_.ok("reindex_frontmatter", project_arg());

  rewrite(notebook() / "a.md", "---\ntype: !t doc\nz: 9\n---\n");
  rewrite(notebook() / "sub" / "b.md", "---\ntype: note\n---\n");
  rewrite(notebook() / "c.md", "---\ntype: map\n---\n");  // the same size
  const Json nodes = tree();
  // The indexed value was `!t map`, so this also shows that the tagged type is unwrapped when it
  // comes from the index.
  EXPECT_EQ(entry_named(nodes, "a.md").value("artifactType", Json()), "map")
      << "same size and time as indexed: not opened";
  const Json b = entry_named(entry_named(nodes, "sub").at("children"), "b.md");
  EXPECT_EQ(b.value("artifactType", Json()), "file") << "another size: read";
  EXPECT_FALSE(entry_named(nodes, "c.md").contains("artifactType"))
      << "indexed without front matter, unchanged";
}

// Holds the harness's blocking threads until released, so that tree requests are all in before
// any walk begins.
class BlockingPoolHold {
 public:
  // `threads` has to be the number of blocking threads in the runtime: with one left free, a walk
  // could start at once. The constructor returns when every job reports that it holds its thread,
  // or after the hang guard, which fails the test instead of letting it hang.
  BlockingPoolHold(Runtime& runtime, int threads) {
    for (int i = 0; i < threads; ++i) runtime.spawn(hold(runtime, state_));
    const auto deadline = std::chrono::steady_clock::now() + system::testing::kHangGuard;
    while (state_->held < threads && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(state_->held, threads) << "the blocking threads were not all taken";
  }
  // Also frees the threads when a failed assertion leaves the test before its own call to release;
  // otherwise the jobs would wait for ever.
  ~BlockingPoolHold() { release(); }
  void release() {
    // Setting a promise a second time throws, so the flag lets the destructor run after an
    // explicit release.
    if (!released_) state_->release.set_value();
    released_ = true;
  }

 private:
  struct State {
    std::atomic<int> held{0};
    std::promise<void> release;
    // Initialised from `release`, so it must stay declared after it. It is shared because several
    // jobs wait on the one promise.
    std::shared_future<void> released = release.get_future().share();
  };
  // Static and given the state by shared pointer, so that the coroutine does not depend on the
  // holding object: its frame owns a share, and a job that is still waking up after the hold is
  // gone finds the state alive. The runtime is only referred to and must outlive the coroutine.
  static Task<void> hold(Runtime& runtime, std::shared_ptr<State> state) {
    // Each job waits on its own copy of the shared future, since one shared_future object should
    // not be used by several threads at once.
    auto job = [released = state->released, state] {
      ++state->held;
      released.wait();
    };
    co_await runtime.blocking(job);
  }
  std::shared_ptr<State> state_ = std::make_shared<State>();
  bool released_ = false;
};

class FileTreeRequestsTest : public ArtifactCommandsTest {
 protected:
  // The base constructor has already registered the notebook, so these files are there before the
  // first request of any test.
  FileTreeRequestsTest() {
    write_file(notebook() / "notes" / "a.md", "---\ntype: map\n---\n");
    write_file(notebook() / "b.txt", "x");
  }
  // Sends the request in the name of a window and returns without waiting for the answer, so a
  // test can have several under way at once. The reply is shared between the dispatcher and the
  // test.
  std::shared_ptr<testing::FutureReply> tree_from(const std::string& window,
                                                  const fs::path& project) {
    auto reply = std::make_shared<testing::FutureReply>();
    h_.dispatcher().dispatch(
        {"get_tamsork_file_tree", Json{{"projectPath", project.string()}}, window, reply});
    return reply;
  }
  std::shared_ptr<testing::FutureReply> tree_from(const std::string& window) {
    return tree_from(window, project());
  }
  static std::string line(const fs::path& notebook_folder, const std::string& what) {
    return "debug File tree of " + notebook_folder.string() + ": " + what;
  }
  // Waits until the `times`-th request for the notebook has found or started its walk.
  void wait_for_requests(std::size_t times) {
    const auto count = [&] {
      return log_.count(line(notebook(), "new walk")) +
             log_.count(line(notebook(), "joined the walk under way"));
    };
    const auto deadline = std::chrono::steady_clock::now() + system::testing::kHangGuard;
    while (count() < times && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(count(), times);
  }
  // Counts walks that were carried out, not requests: a walk that is given up before it runs
  // leaves no such line.
  std::size_t walks() { return log_.count("debug Walked the file tree of " + notebook().string()); }
};

TEST_F(FileTreeRequestsTest, WindowsAskingAtOnceShareOneWalkAndEachGetTheTree) {
  const Json expected = tree();
  ASSERT_EQ(field_of(expected, "name"), (Strings{"notes", "b.txt"}));
  // Taken only after the first tree is complete, since that tree needs a blocking thread itself.
  BlockingPoolHold hold(h_.runtime(), 2);
  std::vector<std::shared_ptr<testing::FutureReply>> replies;
  for (const char* window : {"w1", "w2", "w3", "w4"}) replies.push_back(tree_from(window));
  // Five is the finished tree above plus the four windows. Releasing the threads earlier could let
  // the walk end before the last window had joined it.
  wait_for_requests(5);
  hold.release();
  for (const auto& reply : replies) {
    const CommandReply answer = reply->wait();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, expected);
  }
  EXPECT_EQ(walks(), 2u) << "one walk before, one for the four windows";
  // Of the four requests one started the walk and the other three joined it.
  EXPECT_EQ(log_.count(line(notebook(), "joined the walk under way")), 3u);
}

// A window's newer request answers its earlier one "replaced"; the walk goes on while another
// window waits for it, and stops when nobody does.
TEST_F(FileTreeRequestsTest, ANewerRequestOfAWindowTakesThePlaceOfItsEarlierOne) {
  const fs::path other = h_.dir() / "other";
  h_.add_notebook("nb2", other);
  write_file(other / ".tamsork" / "c.md", "x");
  BlockingPoolHold hold(h_.runtime(), 2);
  const auto first = tree_from("w1");
  // Each request is waited for before the next is sent, so the order of arrival is fixed and it is
  // certain which one replaces which.
  wait_for_requests(1);
  const auto beside = tree_from("w2");
  wait_for_requests(2);
  const auto again = tree_from("w1");
  wait_for_requests(3);
  const auto elsewhere = tree_from("w3", other);
  // The counter above covers the first notebook only, so the request for the other one is waited
  // for by its own log line.
  ASSERT_TRUE(log_.wait_for(line(other / ".tamsork", "new walk")));
  const auto back = tree_from("w3");
  // The fourth request for the first notebook: `first`, `beside`, `again` and `back`. Window `w3`
  // has moved here from the other notebook, which replaces its request there.
  wait_for_requests(4);

  // The threads are still held, so a replaced request has to be answered at once and not when its
  // walk ends.
  ASSERT_TRUE(first->ready(system::testing::kHangGuard));
  EXPECT_EQ(first->wait().value, Json("File tree replaced by a newer request"));
  ASSERT_TRUE(elsewhere->ready(system::testing::kHangGuard));
  EXPECT_EQ(elsewhere->wait().value, Json("File tree replaced by a newer request"));
  hold.release();
  for (const auto& reply : {beside, again, back}) {
    const CommandReply answer = reply->wait();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(field_of(answer.value, "name"), (Strings{"notes", "b.txt"}));
  }
  // The walk that `first` started was kept for `beside`, and `again` and `back` joined it, so one
  // walk answers all three.
  EXPECT_EQ(walks(), 1u);
  EXPECT_EQ(log_.count("debug Walked the file tree of " + (other / ".tamsork").string()), 0u)
      << "the walk nobody waited for went on";
}

TEST_F(ArtifactCommandsTest, ANotebookInTheProjectFolderItselfShowsTheWholeFolder) {
  // The blanks around the dot show that the name is trimmed before it is compared; a dot stands
  // for the project folder itself.
  exec("UPDATE projects SET notebook_root_name = ' . ' WHERE id = 'nb'");
  write_file(project() / "node_modules" / "x" / "index.js", "x");
  write_file(project() / "README.md", "---\ntype: map\n---\n");
  write_file(project() / ".git" / "HEAD", "x");

  const Json nodes = tree();
  // `.git` is left out as hidden, but `node_modules` gets no special treatment and is walked to
  // the bottom, as the path checked next shows.
  EXPECT_EQ(field_of(nodes, "name"), (Strings{"node_modules", "README.md"}));
  EXPECT_EQ(nodes[0]["children"][0]["children"][0]["path"],
            (project() / "node_modules" / "x" / "index.js").string());
  EXPECT_EQ(nodes[1]["path"], (project() / "README.md").string());

  // The artifact list of such a notebook is the project folder's documents, hidden ones too.
  write_file(project() / ".tamsork" / "old.md", "x");
  // The two are `README.md` and the `old.md` just written below `.tamsork`, which is here an
  // ordinary hidden folder; `index.js` is no document.
  EXPECT_EQ(field_of(artifacts(), "name").size(), 2u);
}

}  // namespace
}  // namespace tamsork::commands
