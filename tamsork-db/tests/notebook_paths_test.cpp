/*
 * Pins down how notebook paths are shortened for storage and expanded again, mostly as pure text
 * work on a project path, a folder name and a path. Shortening and expanding must undo each other,
 * because the stored form is what later leads back to the file. Further tests cover the spelling
 * of project paths, the rules for folder names, and finding the folder name on disk. The last one
 * looks projects up in a real database, where ids and paths have to match exactly.
 */
#include "tamsork_db/notebook_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "tamsork_db/lib.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

// `project` and `name` together give the notebook folder, `path` is the text to shorten, and
// `expected` is its stored form.
struct RelativeCase {
  const char* project;
  const char* name;
  const char* path;
  const char* expected;
};

TEST(NotebookPathsTest, RelativePaths) {
  // With project `/p` and name `.tamsork` the folder is `/p/.tamsork`, so `/p/.tamsork/a/b.md`
  // loses that prefix and becomes `a/b.md`, and the folder itself becomes ".". Backslashes are
  // turned into slashes before comparing, and trailing slashes go, which is why "/" ends up empty.
  // A blank name counts as `.tamsork`. The prefix must end at a slash, so `/pq` does not match
  // `/p`.
  const RelativeCase cases[] = {
      {"/p", ".tamsork", "/p/.tamsork", "."},
      {"/p", ".tamsork", "/p/.tamsork/", "."},
      {"/p", ".tamsork", "/p/.tamsork/a/b.md", "a/b.md"},
      {"/p", ".tamsork", ".tamsork", "."},
      {"/p", ".tamsork", ".tamsork/a.md", "a.md"},
      // Outside the notebook folder but inside the project: kept whole, so it reads back as
      // the same file instead of one inside the notebook folder.
      {"/p", ".tamsork", "/p/src/x.txt", "/p/src/x.txt"},
      {"/p", ".tamsork", "/p", "/p"},
      {"/p", ".tamsork", "./a.md", "a.md"},
      {"/p", ".tamsork", "././a.md", "a.md"},
      {"/p", ".tamsork", "/other/x.md", "/other/x.md"},
      {"/p", ".tamsork", "/", ""},
      {"\\p", ".tamsork", "\\p\\.tamsork\\a.md", "a.md"},
      {"/p", "", "/p/.tamsork/a.md", "a.md"},
      {"/p", "  ", "/p/.tamsork/a.md", "a.md"},
      {"/p", ".", "/p", "."},
      {"/p", ".", "/p/a/b", "a/b"},
      {"/p", ".", "./x", "x"},
      {"/p", ".", "/q/x", "/q/x"},
      // Prefixes compare byte for byte: another case is another folder on Linux.
      {"/p", ".tamsork", "/P/.tamsork/a.md", "/P/.tamsork/a.md"},
      {"/p", ".tamsork", "/pq/.tamsork/a.md", "/pq/.tamsork/a.md"},
      {"/p", "notes", "/p/notes/x.md", "x.md"},
      {"/p", "notes", "/p/.tamsork/x.md", "/p/.tamsork/x.md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notebook_relative_path(c.project, c.name, c.path), c.expected)
        << c.project << " | " << c.name << " | " << c.path;
  }
}

TEST(NotebookPathsTest, RelativeAndResolveRoundTrip) {
  // Whatever the relative form is, resolving it must name the same file.
  const char* paths[] = {"/p/.tamsork/a.md", "/p/src/x.txt", "/other/x.md", "/p/.tamsork"};
  // Covers the three outcomes: a file inside becomes relative, paths outside stay absolute, and
  // the folder itself goes through ".".
  for (const char* path : paths) {
    std::string stored = notebook_relative_path("/p", ".tamsork", path);
    EXPECT_EQ(resolve_notebook_path("/p", ".tamsork", stored), path) << path;
  }
}

// The reverse direction: `stored` is the saved text and `expected` the full path it leads to.
struct ResolveCase {
  const char* project;
  const char* name;
  const char* stored;
  const char* expected;
};

TEST(NotebookPathsTest, ResolveAndDir) {
  // Blank text and "." both mean the notebook folder. Other text is trimmed, then joined to the
  // folder unless it is absolute. A drive letter counts as absolute only with a slash or backslash
  // after it, so `C:` alone is taken as a file name. Joining does not tidy the text: `./a` keeps
  // its dot.
  const ResolveCase cases[] = {
      {"/p", ".tamsork", "", "/p/.tamsork"},
      {"/p", ".tamsork", "   ", "/p/.tamsork"},
      {"/p", ".tamsork", ".", "/p/.tamsork"},
      {"/p", ".tamsork", "  docs/a.md ", "/p/.tamsork/docs/a.md"},
      {"/p", ".tamsork", "/abs/a.md", "/abs/a.md"},
      {"/p", ".tamsork", "C:/x/a.md", "C:/x/a.md"},
      {"/p", ".tamsork", "C:\\x\\a.md", "C:\\x\\a.md"},
      {"/p", ".tamsork", "C:", "/p/.tamsork/C:"},
      {"/p", ".tamsork", "./a", "/p/.tamsork/./a"},
      {"/p", ".", "x.md", "/p/x.md"},
      {"/p/", ".tamsork", "x.md", "/p/.tamsork/x.md"},
      {"/p", "\xC2\xA0notes\xE2\x80\x83", "x.md", "/p/notes/x.md"},  // Unicode spaces trimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_notebook_path(c.project, c.name, c.stored), c.expected)
        << c.project << " | " << c.name << " | " << c.stored;
  }
  EXPECT_EQ(notebook_dir("/p", " . "), "/p");
  EXPECT_EQ(notebook_dir("/p/", ".tamsork"), "/p/.tamsork");
  // With an empty project the name stands alone; a leading slash would turn it into a folder at
  // the root.
  EXPECT_EQ(notebook_dir("", ".tamsork"), ".tamsork");
}

TEST(NotebookPathsTest, AbsoluteTextsAndSeparators) {
  EXPECT_TRUE(is_absolute_path_text(" /a"));
  EXPECT_TRUE(is_absolute_path_text("c:\\a"));
  EXPECT_FALSE(is_absolute_path_text("C:"));
  // A single leading backslash is not a root here, and a drive must be a letter, so `1:/a` is
  // refused too.
  EXPECT_FALSE(is_absolute_path_text("\\a"));
  EXPECT_FALSE(is_absolute_path_text("1:/a"));
  EXPECT_FALSE(is_absolute_path_text("   "));
  EXPECT_EQ(normalize_path_separators("a\\b//"), "a/b");
  EXPECT_EQ(normalize_path_separators("///"), "");
  // Only separators at the end are cut. This text ends in a space, so nothing is removed, and
  // inner `//` and dots stay as they are.
  EXPECT_EQ(normalize_path_separators(" a//./b/.. "), " a//./b/.. ");
  EXPECT_EQ(normalize_notebook_root_name(" \t"), ".tamsork");
  EXPECT_EQ(normalize_notebook_root_name(" x "), "x");
}

// Lookups by path compare the text exactly, so two spellings of one folder would count as two
// projects. Empty and "." parts are dropped, but a path made only of them keeps "/" or ".", and
// empty text stays empty.
TEST(NotebookPathsTest, AProjectFolderIsStoredInOneSpelling) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/me/atlas", "/home/me/atlas"},   {"/home/me/atlas/", "/home/me/atlas"},
      {"/home/me//atlas", "/home/me/atlas"},  {"//home/me/./atlas///", "/home/me/atlas"},
      {"/", "/"},                             {"///", "/"},
      {"/home/me/../atlas", "/home/me/../atlas"},  // a link above ".." decides where it leads
      {"work/atlas/", "work/atlas"},          {"./work//atlas", "work/atlas"},
      {"./", "."},                            {"", ""},
      {"/home/me/at las/", "/home/me/at las"},
  };
  for (const auto& [typed, stored] : cases) {
    EXPECT_EQ(normalize_project_path(typed), stored) << typed;
  }
}

TEST(NotebookPathsTest, FolderNameValidation) {
  struct Case {
    std::string name;
    const char* error;  // nullptr: accepted
  };
  // Names are trimmed first, so outer spaces are fine and inner ones are not. Only an exact ".."
  // is refused, not "...". The limit sits between 64 and 65 and counts bytes: 35 two-byte letters
  // make 70.
  const Case cases[] = {
      {"  notes  ", nullptr},
      {"...", nullptr},
      {".hidden", nullptr},
      {std::string(64, 'a'), nullptr},
      {"", "Notebook folder name cannot be empty"},
      {" \u3000 ", "Notebook folder name cannot be empty"},
      {"..", "Notebook folder name cannot be '.' or '..'"},
      {"a/b", "Notebook folder name cannot contain '/' or '\\'"},
      {"a\\b", "Notebook folder name cannot contain '/' or '\\'"},
      {"a b", "Notebook folder name cannot contain spaces"},
      {"a\tb", "Notebook folder name cannot contain spaces"},
      {std::string(65, 'a'), "Notebook folder name must be 64 characters or fewer"},
      {"caf\xC3\xA9", "Notebook folder name may only contain letters, numbers, '.', '_' and '-'"},
      // 35 two-byte letters: too long before the characters are looked at.
      {[] {
         std::string s;
         for (int i = 0; i < 35; ++i) s += "\xC3\xA9";
         return s;
       }(),
       "Notebook folder name must be 64 characters or fewer"},
  };
  for (const auto& c : cases) {
    if (c.error == nullptr) {
      EXPECT_NO_THROW(validate_notebook_folder_name(c.name)) << c.name;
      // Accepted names have no message to compare; going on would pass a null pointer to the
      // string check.
      continue;
    }
    try {
      validate_notebook_folder_name(c.name);
      ADD_FAILURE() << "accepted " << c.name;
    } catch (const NotebookFolderNameError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.name;
    }
  }
  // The result is the trimmed name, so callers should keep what is returned instead of what was
  // typed.
  EXPECT_EQ(validate_notebook_folder_name("  notes  "), "notes");
}

// The answer is `.tamsork` only when the project holds a folder of that name, and a link to a
// folder counts. A plain file of that name, no entry, or a missing project gives ".", without
// throwing.
TEST(NotebookPathsTest, DetectNotebookRootName) {
  testing::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir / "with/.tamsork");
  fs::create_directories(dir / "file");
  { std::ofstream(dir / "file/.tamsork") << "x"; }
  fs::create_directories(dir / "link");
  fs::create_directories(dir / "target");
  fs::create_directory_symlink(dir / "target", dir / "link/.tamsork");
  fs::create_directories(dir / "none");
  EXPECT_EQ(detect_notebook_root_name((dir / "with").string()), ".tamsork");
  EXPECT_EQ(detect_notebook_root_name((dir / "file").string()), ".");
  EXPECT_EQ(detect_notebook_root_name((dir / "link").string()), ".tamsork");
  EXPECT_EQ(detect_notebook_root_name((dir / "none").string()), ".");
  EXPECT_EQ(detect_notebook_root_name((dir / "missing").string()), ".");
}

TEST(NotebookPathsTest, Lookups) {
  testing::TempDir dir;
  auto connection = init_database_at(dir / "tamsork.db");
  // Inserted with plain SQL so that a blank folder name reaches the table as it is; reading it
  // back must give `.tamsork`.
  connection.execute(
      "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at) VALUES"
      " ('n1', 'One', '/p', '  ', 1, 1), ('n2', 'Two', '/q', '.', 2, 2)");

  auto all = list_notebooks(connection);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(get_notebook(connection, "n1"), (NotebookRef{"n1", "/p", ".tamsork"}));
  EXPECT_EQ(get_notebook(connection, "n2").notebook_root_name, ".");

  try {
    // The trailing space shows up again in the message, so the id is reported as given, without
    // trimming.
    get_notebook(connection, "missing ");
    ADD_FAILURE() << "found a missing notebook";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::custom);
    EXPECT_STREQ(e.what(), "Custom Error: Notebook not found: missing ");
  }

  EXPECT_EQ(find_notebook_by_path(connection, "/q")->id, "n2");
  // Neither a trailing slash nor a different case is forgiven, so callers must pass the path as it
  // was stored.
  EXPECT_FALSE(find_notebook_by_path(connection, "/q/").has_value());
  EXPECT_FALSE(find_notebook_by_path(connection, "/Q").has_value());
}

}  // namespace
}  // namespace tamsork_db
