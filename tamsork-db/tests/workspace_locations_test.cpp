// Notebook locations after an import: folder checks, the bounded Markdown count, pointing a
// notebook at a new folder, and the empty-workspace question.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tamsork_db/time.hpp"
#include "tamsork_db/workspace_transfer.hpp"
#include "test_support.hpp"

namespace tamsork_db::testing {
namespace {

namespace fs = std::filesystem;
using namespace workspace;

using tamsork_db::testing::touch;

// Checks what the workspace functions report about registered notebooks and the folders they point
// at. The fixture's tests insert rows straight into the projects table, pass the connection on
// through live_database, and compare the returned locations, the error texts or the stored
// columns, with real files made under a temporary folder where the disk matters. The counting
// tests need no database: they go through count_in, which starts at depth 0 with a zeroed total
// and returns what count_markdown_docs leaves in it.
std::uint32_t count_in(const fs::path& folder) {
  std::uint32_t count = 0;
  count_markdown_docs(folder, 0, count);
  return count;
}

class LocationsTest : public ::testing::Test {
 protected:
  LocationsTest() : db_(init_database_at(dir_ / "tamsork.db")) {}

  void add(const std::string& id, const std::string& name, const std::string& path,
           const std::optional<std::string>& root, const std::optional<std::string>& git_url) {
    // A null root becomes '.tamsork' here, but coalesce lets an empty string through, so a test
    // can store an empty root. Both times are 1, which the relocation test relies on to notice a
    // change.
    db_.prepare(
           "INSERT INTO projects (id, name, path, notebook_root_name, git_url, created_at, "
           "updated_at) VALUES (?, ?, ?, coalesce(?, '.tamsork'), ?, 1, 1)")
        .bind_all(id, name, path, root, git_url)
        .run();
  }
  // The result refers into `all`, so the vector must outlive it. A missing id throws, which fails
  // the test instead of handing back a wrong row.
  const ProjectLocation& find(const std::vector<ProjectLocation>& all, const std::string& id) {
    for (const auto& location : all) {
      if (location.id == id) return location;
    }
    throw std::runtime_error("no location " + id);
  }

  // Must stay above db_: members are built in declaration order, and the database path comes from
  // dir_. Destruction runs in reverse, so the connection goes first.
  TempDir dir_;
  Connection db_;
};

TEST_F(LocationsTest, EveryNotebookIsListedWithWhatExistsHere) {
  const fs::path here = dir_ / "here";
  touch(here / ".tamsork" / "a.md");
  touch(here / ".tamsork" / "sub" / "b.markdown");
  fs::create_directories(here / ".git");
  const fs::path bare = dir_ / "bare";  // project folder without its notebook folder
  fs::create_directories(bare);
  touch(bare / ".git");  // a worktree's link file
  const fs::path dot = dir_ / "dot";
  touch(dot / "readme.md");
  const fs::path empty_root = dir_ / "empty-root";
  touch(empty_root / ".tamsork" / "x.md");

  add("p-here", "beta", here.string(), std::nullopt, "https://git.example/r.git");
  add("p-gone", "Alpha", (dir_ / "gone").string(), std::nullopt, "");
  add("p-bare", "delta", bare.string(), std::nullopt, std::nullopt);
  add("p-dot", "gamma", dot.string(), ".", std::nullopt);
  add("p-empty", "epsilon", empty_root.string(), "", std::nullopt);
  add("p-nopath", "zeta", "", std::nullopt, std::nullopt);

  const auto all = list_project_locations(live_database(db_));
  std::vector<std::string> order;
  for (const auto& location : all) order.push_back(location.name);
  // Upper case sorts before lower case.
  EXPECT_EQ(order,
            (std::vector<std::string>{"Alpha", "beta", "delta", "epsilon", "gamma", "zeta"}));

  const auto& h = find(all, "p-here");
  EXPECT_TRUE(h.folder_exists && h.notebook_exists && h.git_repo);
  EXPECT_EQ(h.doc_count, 2u);
  EXPECT_EQ(h.git_url, "https://git.example/r.git");

  const auto& g = find(all, "p-gone");
  EXPECT_FALSE(g.folder_exists || g.notebook_exists || g.git_repo);
  // Null, not 0, keeps a missing notebook folder distinct from one without documents.
  EXPECT_EQ(g.doc_count, std::nullopt);
  EXPECT_EQ(g.git_url, std::nullopt);  // empty counts as absent

  const auto& b = find(all, "p-bare");
  EXPECT_TRUE(b.folder_exists);
  EXPECT_FALSE(b.notebook_exists);
  EXPECT_TRUE(b.git_repo);
  EXPECT_EQ(b.doc_count, std::nullopt);

  const auto& d = find(all, "p-dot");
  EXPECT_TRUE(d.notebook_exists);
  EXPECT_EQ(d.notebook_root_name, ".");
  EXPECT_EQ(d.doc_count, 1u);

  const auto& e = find(all, "p-empty");
  EXPECT_EQ(e.notebook_root_name, ".tamsork");
  EXPECT_EQ(e.doc_count, 1u);

  EXPECT_FALSE(find(all, "p-nopath").folder_exists);

  // Index 0 is p-gone because "Alpha" sorts first. Comparing the whole dump also fixes the key
  // order and requires absent values to appear as null.
  const JsonObject json = serialize_project_locations(all);
  EXPECT_EQ(json[0].dump(),
            R"({"id":"p-gone","name":"Alpha","path":")" + (dir_ / "gone").string() +
                R"(","notebookRootName":".tamsork","folderExists":false,"notebookExists":false,)"
                R"("docCount":null,"gitRepo":false,"gitUrl":null})");
}

TEST(CountMarkdownDocsTest, CountsMarkdownOnlyWhereItShould) {
  TempDir dir;
  const fs::path root = dir.path();
  // Of these eleven files, eight must be left out: the upper-case extension, the text file, the
  // dot file, the bare name "md", and whatever lies under a hidden, node_modules or target folder,
  // nested ones included.
  for (const char* name :
       {"a.md", "b.markdown", "C.MD", "notes.txt", ".hidden.md", "md", ".hidden/x.md",
        "node_modules/y.md", "deep/target/z.md", "deep/node_modules/q.md", "deep/kept.md"}) {
    touch(root / name);
  }
  EXPECT_EQ(count_in(root), 3u);  // a.md, b.markdown, deep/kept.md
}

TEST(CountMarkdownDocsTest, DepthAndCountAreBounded) {
  TempDir dir;
  fs::path eighth = dir.path();
  // Builds d1/d2/.../d8, so at-eight.md lies eight folders below the root and at-nine.md nine. The
  // total of 1 puts the limit between them.
  for (int i = 1; i <= 8; ++i) eighth /= "d" + std::to_string(i);
  touch(eighth / "at-eight.md");
  touch(eighth / "d9" / "at-nine.md");
  EXPECT_EQ(count_in(dir.path()), 1u);

  TempDir many;
  // The file count has to exceed kMaxCountedDocs for the cap to show, so raising the cap past 2100
  // needs more files here.
  for (int i = 0; i < 2100; ++i) touch(many / ("n" + std::to_string(i) + ".md"));
  EXPECT_EQ(count_in(many.path()), kMaxCountedDocs);
}

TEST_F(LocationsTest, RelocateChecksTheFolderAndTheNotebook) {
  add("p1", "One", "/old/place", ".notes", std::nullopt);
  const fs::path target = dir_ / "new place";
  fs::create_directories(target);
  touch(dir_ / "a-file");
  auto live = live_database(db_);

  struct Case {
    std::string id;
    std::string path;
    std::string error;
  };
  // Each case has a single fault: the first two use a registered id with a bad path, the last a
  // good folder with an unknown id.
  const Case failures[] = {
      {"p1", (dir_ / "missing").string(), "Folder does not exist: " + (dir_ / "missing").string()},
      {"p1", (dir_ / "a-file").string(), "Not a folder: " + (dir_ / "a-file").string()},
      {"nobody", target.string(), "Failed to relocate project: no notebook has the id nobody"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.error);
    try {
      relocate_project(live, c.id, c.path);
      ADD_FAILURE() << "relocated";
    } catch (const TransferError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    // Runs after each refusal, since ADD_FAILURE does not leave the loop body: a refused move must
    // leave both path and time untouched.
    EXPECT_EQ(scalar(db_, "SELECT path, updated_at FROM projects"), "/old/place|1");
  }

  // Taken before the call, so a move within the same millisecond still passes, while the inserted
  // 1 would not.
  const auto before = time::now_unix_millis();
  relocate_project(live, "p1", target.string());
  EXPECT_EQ(scalar(db_, "SELECT path, notebook_root_name FROM projects"),
            target.string() + "|.notes");
  EXPECT_GE(std::stoll(scalar(db_, "SELECT updated_at FROM projects")), before);
}

TEST_F(LocationsTest, EmptyUntilANotebookIsRegistered) {
  EXPECT_TRUE(is_workspace_empty(live_database(db_)));
  add("p1", "One", "/x", std::nullopt, std::nullopt);
  EXPECT_FALSE(is_workspace_empty(live_database(db_)));

  // A newly created database has no projects table, and that must count as empty instead of
  // raising an error.
  TempDir bare;
  auto without_table = Connection::open(bare / "bare.db", OpenMode::read_write_create);
  EXPECT_TRUE(is_workspace_empty(live_database(without_table)));
}

}  // namespace
}  // namespace tamsork_db::testing
