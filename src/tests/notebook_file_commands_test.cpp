/*
 * Runs notebook file commands by name through the harness `h_` and checks both the reply and what
 * is left on disk. The fixture registers one notebook and makes one folder outside it; a test then
 * lays out files, links or permissions, calls `h_.ok` or `h_.error` with JSON arguments, and reads
 * the tree back. Error texts are mostly compared whole, so wording, order and operating system
 * codes are part of what is pinned. Refusals are followed by checks that the files involved are
 * unchanged. Tests that take write permission away give it back before they check results.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "notebooks/folder_config.hpp"
#include "other_volume.hpp"
#include "tamsork_system/testing/unprivileged.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using ::tamsork::testing::other_volume_than;

// Binary mode keeps \r\n and bytes that are not UTF-8 exactly as stored, which the whole-text
// comparisons depend on. A file that cannot be opened reads as an empty string, so a missing file
// shows up as a mismatch against any non-empty expectation.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes missing parent folders first, so a test can name a deep path straight away. An existing
// file is truncated, and the temporary stream closes at the end of the statement, so the bytes are
// written out before the next command runs.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A registered notebook "nb" (folder project/.tamsork) and a folder outside every notebook.
class NotebookFileCommandsTest : public testing::DbCommandTest {
 protected:
  // Only `outside_` is created here. Tests make what they need below `notebook_` themselves,
  // through `write_text` or `create_directories`.
  void SetUp() override {
    h_.add_notebook("nb", h_.dir() / "project");
    notebook_ = h_.dir() / "project" / ".tamsork";
    outside_ = h_.dir() / "outside";
    fs::create_directories(outside_);
  }

  // Joins without normalising, so spellings such as `Folder/..` reach the command exactly as the
  // test wrote them.
  std::string in_notebook(const std::string& relative) const {
    return (notebook_ / relative).string();
  }

  // Makes the notebook rows unreadable, so that every notebook test fails.
  void break_notebook_rows() { exec("ALTER TABLE projects RENAME TO projects_elsewhere"); }

  fs::path notebook_;
  fs::path outside_;
};

// Resource metadata ----------------------------------------------------------------------

struct MetadataCase {
  const char* label;
  // The exact bytes of the file before the call; `after` is likewise the whole file, not just its
  // front matter.
  std::string before;
  Json args;  // the optional arguments
  std::string after;
};

// Table test: each case writes `before`, calls the command with the optional arguments plus the
// path, and compares the complete file with `after`.
TEST_F(NotebookFileCommandsTest, ResourceMetadataRewritesTheFrontMatterAndKeepsTheBody) {
  const Json alias_a{{"alias", "A"}};
  const Json none = Json::object();
  // The single break that ends the closing dashes belongs to the block, and everything after it is
  // body. So `---\n\nBody\n` has the body `\nBody\n` and keeps its one blank line, while
  // `\n\nBody` without a block gains one in front and keeps both of its breaks. The block is
  // written anew with \n even if it was read with \r\n; the body's own breaks are not touched.
  const std::vector<MetadataCase> cases = {
      {"a new key goes after the others", "---\ntitle: T\n---\nBody", alias_a,
       "---\ntitle: T\nalias: A\n---\nBody"},
      {"an existing key keeps its place", "---\ntitle: T\nalias: old\nz: 1\n---\nBody\n", alias_a,
       "---\ntitle: T\nalias: A\nz: 1\n---\nBody\n"},
      {"no arguments gives the same document", "---\ntitle: T\n---\nBody", none,
       "---\ntitle: T\n---\nBody"},
      {"one blank line after the block stays one", "---\ntitle: T\n---\n\nBody\n", none,
       "---\ntitle: T\n---\n\nBody\n"},
      {"no front matter gains a block", "Body\n", alias_a, "---\nalias: A\n---\nBody\n"},
      {"no front matter and no arguments stays", "Body\n", none, "Body\n"},
      {"an empty block is dropped", "---\n---\nBody", none, "Body"},
      {"empty alias in quotes", "Body", Json{{"alias", ""}}, "---\nalias: ''\n---\nBody"},
      {"alias that reads as a boolean in quotes", "Body", Json{{"alias", "true"}},
       "---\nalias: 'true'\n---\nBody"},
      {"empty tags", "Body", Json{{"tags", Json::array()}}, "---\ntags: []\n---\nBody"},
      {"tags one per line", "Body", Json{{"tags", {"a", "b"}}}, "---\ntags:\n- a\n- b\n---\nBody"},
      {"keys set in the order alias, description, tags", "Body",
       Json{{"tags", {"t"}}, {"description", "D"}, {"alias", "A"}},
       "---\nalias: A\ndescription: D\ntags:\n- t\n---\nBody"},
      {"a byte order mark means no front matter", "\xEF\xBB\xBF---\nx: 1\n---\nBody", alias_a,
       "---\nalias: A\n---\n\xEF\xBB\xBF---\nx: 1\n---\nBody"},
      {"blank lines before the block are dropped", "\n\n---\ntitle: T\n---\nBody", none,
       "---\ntitle: T\n---\nBody"},
      {"blank lines without a block stay in the body", "\n\nBody", alias_a,
       "---\nalias: A\n---\n\n\nBody"},
      {"comments are not kept", "---\n# note\ntitle: T\n---\nBody", none,
       "---\ntitle: T\n---\nBody"},
      {"no closing line means no front matter", "---\ntitle: T\nBody\n", alias_a,
       "---\nalias: A\n---\n---\ntitle: T\nBody\n"},
      {"\\r\\n bodies keep their breaks", "---\r\ntitle: T\r\n---\r\nBody\r\nMore\r\n", alias_a,
       "---\ntitle: T\nalias: A\n---\nBody\r\nMore\r\n"},
      {"text after the closing dashes stays in the body", "---\ntitle: T\n---tail\nBody", none,
       "---\ntitle: T\n---\ntail\nBody"},
  };
  // One path serves all the cases. That is sound because `write_text` replaces the whole content,
  // so nothing carries over from the case before.
  const std::string path = in_notebook("doc.md");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_text(path, c.before);
    // The case is const and holds only the optional arguments, so the path is added to a copy.
    Json args = c.args;
    args["filePath"] = path;
    // Success replies with null; the effect can only be seen in the file.
    EXPECT_TRUE(h_.ok("update_resource_metadata", args).is_null());
    EXPECT_EQ(read_text(path), c.after);
  }
}

// Covers four kinds of refusal: front matter that cannot be used, a path outside the notebook, a
// file that cannot be read as text, and arguments of the wrong type.
TEST_F(NotebookFileCommandsTest, ResourceMetadataRefusalsLeaveTheFileAlone) {
  const std::string doc = in_notebook("doc.md");
  // This is valid YAML, but its top level is a list, which has no keys where an alias could be
  // set.
  const std::string list_block = "---\n- a\n- b\n---\nBody";
  write_text(doc, list_block);
  const std::string error =
      h_.error("update_resource_metadata", {{"filePath", doc}, {"alias", "A"}});
  // `rfind` with position 0 can only match at the start, so this is a prefix test. The next check
  // requires some cause after the prefix without fixing the parser's wording.
  EXPECT_EQ(error.rfind("Failed to parse YAML front matter: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("Failed to parse YAML front matter: ").size());
  EXPECT_EQ(read_text(doc), list_block);

  // The key `a` appears twice. The call below passes no optional arguments, so the block is
  // parsed, and refused, even when there is nothing to set.
  const std::string repeated = "---\na: 1\na: 2\n---\nBody";
  write_text(doc, repeated);
  EXPECT_EQ(h_.error("update_resource_metadata", {{"filePath", doc}})
                .rfind("Failed to parse YAML front matter: ", 0),
            0u);
  EXPECT_EQ(read_text(doc), repeated);

  const std::string outside = (outside_ / "doc.md").string();
  write_text(outside, "Body");
  EXPECT_EQ(h_.error("update_resource_metadata", {{"filePath", outside}, {"alias", "A"}}),
            "Path is not within a notebook directory: " + outside);
  EXPECT_EQ(read_text(outside), "Body");

  const std::string missing = in_notebook("missing.md");
  EXPECT_EQ(h_.error("update_resource_metadata", {{"filePath", missing}, {"alias", "A"}}),
            "Failed to read file " + missing + ": No such file or directory (os error 2)");
  // A failed read must not leave a new file holding only front matter.
  EXPECT_FALSE(fs::exists(missing));

  const std::string latin1 = in_notebook("latin1.md");
  // The byte E9 opens a three-byte sequence in UTF-8, and here nothing follows it, so the text is
  // invalid.
  write_text(latin1, "caf\xe9");
  EXPECT_EQ(h_.error("update_resource_metadata", {{"filePath", latin1}, {"alias", "A"}}),
            "Failed to read file " + latin1 + ": stream did not contain valid UTF-8");
  EXPECT_EQ(read_text(latin1), "caf\xe9");

  // `doc` still holds the block with the repeated key, which would give the YAML error. Getting
  // the argument error instead shows that argument types are checked before the file is parsed.
  EXPECT_EQ(h_.error("update_resource_metadata", {{"filePath", doc}, {"alias", 3}}),
            "invalid args `alias` for command `update_resource_metadata`: invalid type: integer "
            "`3`, expected a string");
  // One element of the wrong type refuses the whole list, and the message names the argument
  // `tags` rather than the position in it.
  EXPECT_EQ(h_.error("update_resource_metadata", {{"filePath", doc}, {"tags", {"a", 1}}}),
            "invalid args `tags` for command `update_resource_metadata`: invalid type: integer "
            "`1`, expected a string");
}

// A write that fails must leave the old document complete, neither truncated nor half written.
TEST_F(NotebookFileCommandsTest, ResourceMetadataFailedWriteLeavesTheDocumentWhole) {
  TAMSORK_SKIP_AS_SUPERUSER("permissions do not bind root");
  const fs::path folder = notebook_ / "locked";
  const std::string doc = (folder / "doc.md").string();
  write_text(doc, "---\ntitle: T\n---\nBody");
  // Only the folder loses write permission; the document itself stays writable. Overwriting it in
  // place would therefore succeed, so the expected error relies on the command having to create an
  // entry in the folder.
  fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
  const std::string error =
      h_.error("update_resource_metadata", {{"filePath", doc}, {"alias", "A"}});
  // Restored before any expectation, so that the folder can be emptied again whatever the outcome.
  fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(error, "Failed to write file " + doc + ": Permission denied (os error 13)");
  EXPECT_EQ(read_text(doc), "---\ntitle: T\n---\nBody");
}

// The notebook look-up's failure ---------------------------------------------------------

TEST_F(NotebookFileCommandsTest, NotebookLookupFailureIsTheReplyAndNothingChanges) {
  const std::string doc = in_notebook("doc.md");
  const std::string folder = in_notebook("Folder");
  write_text(doc, "Body");
  fs::create_directories(folder);
  // Comes after the files are laid out and after SetUp registered the notebook, so the look-up is
  // the only thing that can fail in the calls below.
  break_notebook_rows();
  // The paths are valid and the entries exist, so each of these calls would otherwise have
  // something to change.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"update_resource_metadata", {{"filePath", doc}, {"alias", "A"}}},
      {"delete_resources", {{"filePaths", {doc}}}},
      {"delete_artifact_folder", {{"folderPath", folder}}},
      {"rename_artifact_folder", {{"folderPath", folder}, {"newName", "Other"}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    const std::string error = h_.error(name, args);
    // The look-up error must start the reply. For `delete_resources` this means it is not wrapped
    // in the `Some deletions failed: ` list that failures of single entries get.
    EXPECT_EQ(error.rfind("Failed to load projects for notebook path validation: ", 0), 0u)
        << error;
  }
  // All four calls used the same file and folder, so one check after the loop covers them
  // together.
  EXPECT_EQ(read_text(doc), "Body");
  EXPECT_TRUE(fs::is_directory(folder));
}

// Deleting -------------------------------------------------------------------------------

TEST_F(NotebookFileCommandsTest, DeleteResourcesGathersFailuresInEntryOrder) {
  const std::string doc = in_notebook("doc.md");
  const std::string folder = in_notebook("Folder");
  const std::string outside = (outside_ / "o.md").string();
  write_text(doc, "x");
  write_text(outside, "x");
  fs::create_directories(folder);

  // Never created, so deleting it fails with the system's own message.
  const std::string gone = in_notebook("gone.md");
  // A failure does not stop the run: `outside` is refused in the middle, yet `gone` after it is
  // still tried. The failures are joined with `; ` in the order of the entries, and `doc`, which
  // succeeded, is not mentioned.
  EXPECT_EQ(h_.error("delete_resources", {{"filePaths", {doc, outside, gone}}}),
            "Some deletions failed: Path is not within a notebook directory: " + outside +
                "; Failed to delete file " + gone + ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(doc));
  EXPECT_TRUE(fs::exists(outside));

  // This command deletes files, not folders. The order of the two kinds of failure is the reverse
  // of the call above, so the list follows the entries and does not group by kind.
  EXPECT_EQ(
      h_.error("delete_resources", {{"filePaths", {folder, outside}}}),
      "Some deletions failed: Failed to delete file " + folder +
          ": Is a directory (os error 21); Path is not within a notebook directory: " + outside);
  EXPECT_TRUE(fs::is_directory(folder));

  // An empty list is a success with nothing done, not an error.
  EXPECT_TRUE(h_.ok("delete_resources", {{"filePaths", Json::array()}}).is_null());
}

// Deleting a link must remove the link's own entry, whether or not its target exists.
TEST_F(NotebookFileCommandsTest, DeleteResourcesRemovesLinksNotTheirTargets) {
  const fs::path target = notebook_ / "target.md";
  const fs::path link = notebook_ / "link.md";
  const fs::path dangling = notebook_ / "dangling.md";
  write_text(target, "keep");
  fs::create_symlink(target, link);
  fs::create_symlink(notebook_ / "nothing.md", dangling);

  EXPECT_TRUE(
      h_.ok("delete_resources", {{"filePaths", {link.string(), dangling.string()}}}).is_null());
  // `symlink_status` looks at the link itself. Plain `fs::exists(path)` follows it, and would
  // report the dangling link as absent even if it had not been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(read_text(target), "keep");
  // A link whose target is missing is an entry all the same: it goes too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dangling)));
}

// Every entry below `folder` by its bytes, links not followed.
std::vector<std::string> entries_below(const fs::path& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // The native form keeps the raw bytes of a name, so names that are not UTF-8 can be compared
    // without conversion.
    entries.push_back(entry.path().native());
  }
  // Directory iteration has no fixed order; sorting makes two listings of the same tree equal.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A name that is not UTF-8 reaches the page as a text with U+FFFD, which names nothing on
// disk. Every file operation given such a path answers an error and changes nothing, rather
// than reporting a rename, move or deletion that never happened.
TEST_F(NotebookFileCommandsTest, FileOperationsOnAPathThatNamesNothingAnswerAnError) {
  // On disk the name holds the single byte FF, while U+FFFD in the path below is the three UTF-8
  // bytes EF BF BD. The two names differ, so the path given to the commands matches no entry.
  write_text(notebook_ / "bad\xFF.md", "kept");
  write_text(notebook_ / "dir\xFE" / "inner.md", "kept");
  fs::create_directories(notebook_ / "Target");
  const std::string file = in_notebook("bad\uFFFD.md");
  const std::string folder = in_notebook("dir\uFFFD");
  // Exists on disk, so in the move cases the source is the only thing missing and its error is the
  // one expected.
  const std::string target = in_notebook("Target");
  const auto resource = [](const std::string& path, const char* kind) {
    return Json{{"projectId", "nb"}, {"path", path}, {"pathKind", kind}};
  };
  // Builds on `resource`, since a rename takes the same three fields plus `newName`.
  const auto renamed = [&](const std::string& path, const char* kind) {
    Json args = resource(path, kind);
    args["newName"] = "fresh";
    return args;
  };
  const auto moved = [&](const std::string& path, const char* kind) {
    return Json{{"projectId", "nb"},
                {"oldPath", path},
                {"newPath", in_notebook("Target/fresh")},
                {"pathKind", kind}};
  };
  const std::string nothing_at_file = "File or folder does not exist: " + file;
  const std::string nothing_at_folder = "File or folder does not exist: " + folder;
  // The commands word the same absence differently: the deletion list quotes the system error, the
  // folder and move commands have fixed texts, and the context commands name the path. Each
  // wording is pinned as it stands.
  const struct {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"delete_resources",
       {{"filePaths", {file}}},
       "Some deletions failed: Failed to delete file " + file +
           ": No such file or directory (os error 2)"},
      {"delete_artifact_folder", {{"folderPath", folder}}, "Folder does not exist"},
      {"rename_artifact_folder",
       {{"folderPath", folder}, {"newName", "fresh"}},
       "Folder does not exist"},
      {"move_artifact_to_folder",
       {{"artifactPath", file}, {"targetFolderPath", target}},
       "Source artifact does not exist"},
      {"move_folder_to_folder",
       {{"sourceFolderPath", folder}, {"targetFolderPath", target}},
       "Source folder does not exist"},
      {"rename_notebook_resource_with_context_rewrite", renamed(file, "file"), nothing_at_file},
      {"rename_notebook_resource_with_context_rewrite", renamed(folder, "folder"),
       nothing_at_folder},
      {"move_notebook_resource_with_context_rewrite", moved(file, "file"), nothing_at_file},
      {"move_notebook_resource_with_context_rewrite", moved(folder, "folder"), nothing_at_folder},
      {"delete_notebook_resource_with_context_cleanup", resource(file, "file"), nothing_at_file},
      {"delete_notebook_resource_with_context_cleanup", resource(folder, "folder"),
       nothing_at_folder},
  };
  // Lists the whole project folder rather than only `.tamsork` within it, so an entry created
  // beside the notebook folder would be noticed too.
  const std::vector<std::string> before = entries_below(h_.dir() / "project");
  for (const auto& c : cases) {
    EXPECT_EQ(h_.error(c.command, c.args), c.error) << c.command << " " << c.args.dump();
    // Checked after each call, so a change is tied to the command that made it. The listing holds
    // names only, so it catches entries that appear, vanish or move, not edited contents.
    EXPECT_EQ(entries_below(h_.dir() / "project"), before) << c.command << " " << c.args.dump();
  }
}

// Covers links inside the deleted tree, a link given as the folder itself, and the notebook's own
// folder. The last must stay at the end, because it removes everything the earlier steps built.
TEST_F(NotebookFileCommandsTest, DeleteArtifactFolderRemovesTheTreeWithoutFollowingLinks) {
  const fs::path folder = notebook_ / "Folder";
  write_text(folder / "a.md", "a");
  write_text(folder / "sub" / "deeper" / "b.md", "b");
  write_text(outside_ / "kept.md", "kept");
  // If the deletion went through this link, `kept.md` outside the notebook would be lost; the read
  // below would then return an empty string.
  fs::create_symlink(outside_, folder / "sub" / "to-outside");
  fs::create_symlink(outside_ / "kept.md", folder / "kept-link.md");

  EXPECT_TRUE(h_.ok("delete_artifact_folder", {{"folderPath", folder.string()}}).is_null());
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(read_text(outside_ / "kept.md"), "kept");

  // A link to a folder: only the link goes.
  const fs::path real = notebook_ / "Real";
  const fs::path link = notebook_ / "Linked";
  write_text(real / "c.md", "c");
  fs::create_directory_symlink(real, link);
  EXPECT_TRUE(h_.ok("delete_artifact_folder", {{"folderPath", link.string()}}).is_null());
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(read_text(real / "c.md"), "c");

  // The notebook folder itself counts as inside its notebook.
  EXPECT_TRUE(h_.ok("delete_artifact_folder", {{"folderPath", notebook_.string()}}).is_null());
  EXPECT_FALSE(fs::exists(notebook_));
}

TEST_F(NotebookFileCommandsTest, DeleteArtifactFolderRefusals) {
  const fs::path file = notebook_ / "doc.md";
  write_text(file, "x");
  write_text(outside_ / "Folder" / "o.md", "o");
  // The entry exists but leads nowhere. The command answers as for a missing folder, and the link
  // must still be there afterwards.
  fs::create_directory_symlink(notebook_ / "nothing", notebook_ / "dangling");
  struct Refusal {
    std::string path;
    std::string error;
  };
  // The plain file passes the existence check and fails only at the deletion, with the system's
  // `Not a directory`. The outside folder exists too, so its refusal is due to its place alone.
  const std::vector<Refusal> cases = {
      {(outside_ / "Folder").string(), "Path must be within a notebook directory"},
      {in_notebook("missing"), "Folder does not exist"},
      {in_notebook("dangling"), "Folder does not exist"},
      {file.string(), "Failed to delete folder: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(h_.error("delete_artifact_folder", {{"folderPath", c.path}}), c.error);
  }
  EXPECT_EQ(read_text(file), "x");
  EXPECT_EQ(read_text(outside_ / "Folder" / "o.md"), "o");
  EXPECT_TRUE(fs::is_symlink(notebook_ / "dangling"));
}

TEST_F(NotebookFileCommandsTest, DeleteArtifactFolderStopsAtTheFirstFailure) {
  TAMSORK_SKIP_AS_SUPERUSER("permissions do not bind root");
  const fs::path folder = notebook_ / "Folder";
  write_text(folder / "locked" / "in.md", "in");
  // Removing an entry needs write permission on the folder that holds it, so `in.md` cannot go and
  // the deletion stops there.
  fs::permissions(folder / "locked", fs::perms::owner_write, fs::perm_options::remove);
  const std::string error = h_.error("delete_artifact_folder", {{"folderPath", folder.string()}});
  fs::permissions(folder / "locked", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(error, "Failed to delete folder: Permission denied (os error 13)");
  // Shows that the contents of the locked folder survive. The rest of the tree is not checked,
  // because a recursive deletion is not undone when it fails.
  EXPECT_EQ(read_text(folder / "locked" / "in.md"), "in");
}

// Renaming -------------------------------------------------------------------------------

const std::regex kRfc3339Utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");

// A rename also updates `config.json` in the folder: `name` and `updatedAt` change, while `id`,
// `createdAt` and the groups are kept.
TEST_F(NotebookFileCommandsTest, RenameCarriesTheNameIntoTheFolderSettings) {
  const fs::path folder = notebook_ / "Notes";
  write_text(folder / "doc.md", "d");
  write_text(folder / "config.json",
             R"({"id": "f1", "name": "Notes", "createdAt": "c0", "updatedAt": "u0", "extra": 1,
                 "groups": [{"id": "g", "order": 2, "name": "G", "resourcePaths": ["doc.md"]}]})");

  const Json renamed =
      h_.ok("rename_artifact_folder", {{"folderPath", folder.string()}, {"newName", "Renamed"}});
  // The reply is the folder's new full path as a JSON string.
  EXPECT_EQ(renamed, in_notebook("Renamed"));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(read_text(notebook_ / "Renamed" / "doc.md"), "d");

  const std::string text = read_text(notebook_ / "Renamed" / "config.json");
  const FolderConfig config = read_folder_config(text);
  EXPECT_EQ(config.id, "f1");
  EXPECT_EQ(config.name, "Renamed");
  EXPECT_EQ(config.created_at, "c0");
  EXPECT_TRUE(std::regex_match(config.updated_at, kRfc3339Utc)) << config.updated_at;
  // An assertion that ends the test, because the next line reaches into the optional and must not
  // do so when it is empty.
  ASSERT_TRUE(config.groups.has_value());
  EXPECT_EQ(config.groups->at(0), (FolderGroup{"g", 2, "G", {"doc.md"}}));
  // Written by the settings writer: unknown keys gone, the written layout.
  EXPECT_EQ(text, write_folder_config(config));

  // Its own name: allowed, and the settings are stamped again.
  write_text(notebook_ / "Renamed" / "config.json",
             R"({"id": "f1", "name": "x", "createdAt": "c0", "updatedAt": "u0"})");
  // The stored name `x` differs from the folder's name, so reading `Renamed` afterwards proves
  // that the settings were rewritten and not merely left alone.
  EXPECT_EQ(h_.ok("rename_artifact_folder",
                  {{"folderPath", in_notebook("Renamed")}, {"newName", "Renamed"}}),
            in_notebook("Renamed"));
  const FolderConfig again = read_folder_config(read_text(notebook_ / "Renamed" / "config.json"));
  EXPECT_EQ(again.name, "Renamed");
  EXPECT_NE(again.updated_at, "u0");
}

// Settings that cannot be read as a full record must not block the rename, and must keep their
// bytes.
TEST_F(NotebookFileCommandsTest, RenameLeavesSettingsThatDoNotReadAsTheRecord) {
  // Three ways to fail: no JSON at all, JSON with the key `name` twice, and JSON that lacks
  // required fields.
  const std::vector<std::string> texts = {
      "not json",
      R"({"id": "f1", "name": "a", "name": "b", "createdAt": "c", "updatedAt": "u"})",
      R"({"id": "f1"})",
  };
  // The index gives each text its own pair of folders, F0 to G0 and so on, so no rename runs into
  // the result of an earlier one.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const fs::path folder = notebook_ / ("F" + std::to_string(i));
    write_text(folder / "config.json", texts[i]);
    h_.ok("rename_artifact_folder",
          {{"folderPath", folder.string()}, {"newName", "G" + std::to_string(i)}});
    EXPECT_EQ(read_text(notebook_ / ("G" + std::to_string(i)) / "config.json"), texts[i]);
  }
  // No settings file is made where there was none.
  fs::create_directories(notebook_ / "Bare");
  h_.ok("rename_artifact_folder", {{"folderPath", in_notebook("Bare")}, {"newName", "Plain"}});
  EXPECT_FALSE(fs::exists(notebook_ / "Plain" / "config.json"));
}

// The folder rename and the settings update are separate steps: if the second fails, the first
// stands and the reply is still a success.
TEST_F(NotebookFileCommandsTest, RenameWhoseSettingsCannotBeWrittenStillSucceeds) {
  TAMSORK_SKIP_AS_SUPERUSER("permissions do not bind root");
  const fs::path folder = notebook_ / "Notes";
  const std::string old_text =
      R"({"id": "f1", "name": "Notes", "createdAt": "c", "updatedAt": "u"})";
  write_text(folder / "config.json", old_text);
  // Renaming within the parent needs no write access to the folder itself; the settings do.
  fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
  const Json reply =
      h_.ok("rename_artifact_folder", {{"folderPath", folder.string()}, {"newName", "Locked"}});
  // Uses the new name, because `folder` no longer exists once the rename has succeeded.
  fs::permissions(notebook_ / "Locked", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(reply, in_notebook("Locked"));
  // The old text is still complete, so the failed update did not truncate it; `name` stays at
  // `Notes` although the folder is now `Locked`.
  EXPECT_EQ(read_text(notebook_ / "Locked" / "config.json"), old_text);
}

TEST_F(NotebookFileCommandsTest, RenameOnlyInLetterCaseAndOntoOtherEntries) {
  fs::create_directories(notebook_ / "Notes");
  fs::create_directories(notebook_ / "Other");

  // Nothing else is called `notes` at this point, so a change of letter case alone is an ordinary
  // rename.
  EXPECT_EQ(
      h_.ok("rename_artifact_folder", {{"folderPath", in_notebook("Notes")}, {"newName", "notes"}}),
      in_notebook("notes"));
  EXPECT_TRUE(fs::is_directory(notebook_ / "notes"));

  // `Other` is empty, and a plain POSIX rename silently replaces an empty folder. The refusal
  // therefore depends on the command guarding against an existing name.
  EXPECT_EQ(h_.error("rename_artifact_folder",
                     {{"folderPath", in_notebook("notes")}, {"newName", "Other"}}),
            "A folder named 'Other' already exists");
  // This file system tells case apart: a different folder under the other spelling is not
  // the folder itself, and is never replaced.
  fs::create_directories(notebook_ / "NOTES" / "keep");
  EXPECT_EQ(h_.error("rename_artifact_folder",
                     {{"folderPath", in_notebook("notes")}, {"newName", "NOTES"}}),
            "A folder named 'NOTES' already exists");
  // Nor is a link whose target is missing.
  fs::create_symlink(notebook_ / "nothing", notebook_ / "Dangling");
  EXPECT_EQ(h_.error("rename_artifact_folder",
                     {{"folderPath", in_notebook("notes")}, {"newName", "Dangling"}}),
            "A folder named 'Dangling' already exists");
  EXPECT_TRUE(fs::is_directory(notebook_ / "notes"));
  EXPECT_TRUE(fs::is_directory(notebook_ / "NOTES" / "keep"));
  EXPECT_TRUE(fs::is_symlink(notebook_ / "Dangling"));
}

// Each refusal must leave both folders where they are.
TEST_F(NotebookFileCommandsTest, RenameRefusals) {
  fs::create_directories(notebook_ / "Notes");
  fs::create_directories(outside_ / "Folder");
  struct Refusal {
    std::string path;
    std::string new_name;
    std::string error;
  };
  // Builds the expected message with the name quoted as given, including the empty one, which
  // shows as `''`.
  const auto single_name = [](const std::string& name) {
    return "Invalid folder name: '" + name + "' must be a single name";
  };
  // Each of the refused names would lead away from a new sibling folder: `..` and `.` name
  // existing folders, `a/b` goes a level deeper, and joining the absolute `/elsewhere` to a path
  // would discard the parent altogether.
  const std::vector<Refusal> cases = {
      {(outside_ / "Folder").string(), "Other", "Path must be within a notebook directory"},
      {in_notebook("Missing"), "Other", "Folder does not exist"},
      {in_notebook("Notes"), "..", single_name("..")},
      {in_notebook("Notes"), ".", single_name(".")},
      {in_notebook("Notes"), "", single_name("")},
      {in_notebook("Notes"), "a/b", single_name("a/b")},
      {in_notebook("Notes"), "/elsewhere", single_name("/elsewhere")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " -> " + c.new_name);
    EXPECT_EQ(h_.error("rename_artifact_folder", {{"folderPath", c.path}, {"newName", c.new_name}}),
              c.error);
  }
  EXPECT_TRUE(fs::is_directory(notebook_ / "Notes"));
  EXPECT_TRUE(fs::is_directory(outside_ / "Folder"));
  EXPECT_FALSE(fs::exists("/elsewhere"));
}

// Moving ---------------------------------------------------------------------------------

TEST_F(NotebookFileCommandsTest, MoveArtifactIntoAFolder) {
  write_text(notebook_ / "doc.md", "d");
  fs::create_directories(notebook_ / "Target");
  // The target carries a trailing slash, and the reply still has a single separator before
  // `doc.md`.
  EXPECT_EQ(h_.ok("move_artifact_to_folder", {{"artifactPath", in_notebook("doc.md")},
                                              {"targetFolderPath", in_notebook("Target") + "/"}}),
            in_notebook("Target/doc.md"));
  EXPECT_EQ(read_text(notebook_ / "Target" / "doc.md"), "d");
  EXPECT_FALSE(fs::exists(notebook_ / "doc.md"));

  // Any entry moves, a folder too.
  write_text(notebook_ / "Sub" / "in.md", "i");
  EXPECT_EQ(h_.ok("move_artifact_to_folder", {{"artifactPath", in_notebook("Sub")},
                                              {"targetFolderPath", in_notebook("Target")}}),
            in_notebook("Target/Sub"));
  EXPECT_EQ(read_text(notebook_ / "Target" / "Sub" / "in.md"), "i");
}

// The files at the two ends hold different text, `old` and `new`, so the checks at the end can
// tell a refused move from one that replaced the target.
TEST_F(NotebookFileCommandsTest, MoveArtifactRefusals) {
  write_text(notebook_ / "Target" / "doc.md", "old");
  write_text(notebook_ / "doc.md", "new");
  write_text(notebook_ / "file.md", "f");
  fs::create_directories(notebook_ / "Folder" / "Inner");
  fs::create_symlink(notebook_ / "nothing", notebook_ / "Target" / "link.md");
  write_text(notebook_ / "link.md", "l");
  struct Refusal {
    std::string source;
    std::string target;
    std::string error;
  };
  // `Folder/..` exists but ends in no usable name, so there is nothing to call the moved entry.
  // Moving `Target/doc.md` into `Target` collides with itself. A folder moved into its own
  // subfolder gets no check of its own here: the system's rename refuses it with code 22, unlike
  // in `move_folder_to_folder`.
  const std::vector<Refusal> cases = {
      {in_notebook("missing.md"), in_notebook("Target"), "Source artifact does not exist"},
      {in_notebook("doc.md"), in_notebook("file.md"), "Target folder does not exist"},
      {in_notebook("doc.md"), in_notebook("nowhere"), "Target folder does not exist"},
      {in_notebook("Folder/.."), in_notebook("Target"), "Invalid source file name"},
      {in_notebook("Target/doc.md"), in_notebook("Target"),
       "File already exists in target folder: doc.md"},
      {in_notebook("doc.md"), in_notebook("Target"),
       "File already exists in target folder: doc.md"},
      // A dangling link at the new place is never replaced either.
      {in_notebook("link.md"), in_notebook("Target"),
       "File already exists in target folder: link.md"},
      {in_notebook("Folder"), in_notebook("Folder/Inner"),
       "Failed to move file: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.target);
    EXPECT_EQ(h_.error("move_artifact_to_folder",
                       {{"artifactPath", c.source}, {"targetFolderPath", c.target}}),
              c.error);
  }
  EXPECT_EQ(read_text(notebook_ / "Target" / "doc.md"), "old");
  EXPECT_EQ(read_text(notebook_ / "doc.md"), "new");
  EXPECT_TRUE(fs::is_symlink(notebook_ / "Target" / "link.md"));
  EXPECT_TRUE(fs::is_directory(notebook_ / "Folder" / "Inner"));
}

TEST_F(NotebookFileCommandsTest, MoveFolderIntoAnotherFolder) {
  write_text(notebook_ / "A" / "Sub" / "in.md", "i");
  fs::create_directories(notebook_ / "B");
  EXPECT_EQ(h_.ok("move_folder_to_folder", {{"sourceFolderPath", in_notebook("A/Sub")},
                                            {"targetFolderPath", in_notebook("B")}}),
            in_notebook("B/Sub"));
  EXPECT_EQ(read_text(notebook_ / "B" / "Sub" / "in.md"), "i");
  EXPECT_FALSE(fs::exists(notebook_ / "A" / "Sub"));
}

// The cases also fix the order of the checks: moving into itself comes first, then a missing
// source, and only then a missing target.
TEST_F(NotebookFileCommandsTest, MoveFolderRefusals) {
  write_text(notebook_ / "A" / "Sub" / "in.md", "i");
  write_text(notebook_ / "file.md", "f");
  fs::create_directories(notebook_ / "ab");
  const std::string into_itself = "Cannot move folder into itself or its subdirectories";
  struct Refusal {
    std::string source;
    std::string target;
    std::string error;
  };
  // Paths are compared part by part, so trailing or doubled slashes and `.` do not count:
  // `/no/such/x/` still contains `/no//such/./x/y`. An absolute and a relative path never contain
  // each other, so `/no/such/x` against `no/such/x` passes that check. Both are missing there, and
  // the source is the one reported.
  const std::vector<Refusal> cases = {
      // Compared as written, before anything is looked up: neither path exists here.
      {"/no/such/x", "/no/such/x", into_itself},
      {"/no/such/x", "/no/such/x/y/z", into_itself},
      {"/no/such/x/", "/no//such/./x/y", into_itself},
      {"no/x", "no/x/y", into_itself},
      {in_notebook("A"), in_notebook("A/Sub"), into_itself},
      // A longer name is not inside: /…/a is not a prefix of /…/ab.
      {in_notebook("a"), in_notebook("ab"), "Source folder does not exist"},
      {"/no/such/x", "no/such/x", "Source folder does not exist"},
      {in_notebook("file.md"), in_notebook("ab"), "Source folder does not exist"},
      {in_notebook("A/Sub"), in_notebook("missing"), "Target folder does not exist"},
      {in_notebook("A/Sub"), in_notebook("file.md"), "Target folder does not exist"},
      {in_notebook("A/Sub/.."), in_notebook("ab"), "Invalid source folder name"},
      {in_notebook("A/Sub"), in_notebook("A"), "Folder already exists in target: Sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.target);
    EXPECT_EQ(h_.error("move_folder_to_folder",
                       {{"sourceFolderPath", c.source}, {"targetFolderPath", c.target}}),
              c.error);
  }
  EXPECT_EQ(read_text(notebook_ / "A" / "Sub" / "in.md"), "i");
}

// A rename cannot cross volumes. The commands must report that rather than fall back to copying
// and deleting.
TEST_F(NotebookFileCommandsTest, MovesOntoAnotherVolumeFailWithoutCopying) {
  const fs::path other_volume = other_volume_than(notebook_);
  if (other_volume.empty()) GTEST_SKIP() << "no second writable volume";
  // `mkdtemp` replaces the six X characters in place, so the pattern has to be a string that can
  // be modified, and holds the real folder name afterwards.
  std::string pattern = (other_volume / "tamsork-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path target = pattern;
  write_text(notebook_ / "doc.md", "d");
  fs::create_directories(notebook_ / "Notes");
  // The system's text for a rename between two file systems; both commands put their own prefix
  // before it.
  const std::string cause = "Invalid cross-device link (os error 18)";
  EXPECT_EQ(h_.error("move_artifact_to_folder", {{"artifactPath", in_notebook("doc.md")},
                                                 {"targetFolderPath", target.string()}}),
            "Failed to move file: " + cause);
  EXPECT_EQ(h_.error("move_folder_to_folder", {{"sourceFolderPath", in_notebook("Notes")},
                                               {"targetFolderPath", target.string()}}),
            "Failed to move folder: " + cause);
  // Has to come before the removal below. An empty target shows that no partial copy was left
  // behind.
  EXPECT_TRUE(fs::is_empty(target));
  // Removed by hand because this folder lies on the other volume, outside `h_.dir()`.
  fs::remove_all(target);
  EXPECT_EQ(read_text(notebook_ / "doc.md"), "d");
  EXPECT_TRUE(fs::is_directory(notebook_ / "Notes"));
}

}  // namespace
}  // namespace tamsork::commands
