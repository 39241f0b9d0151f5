/*
 * Runs the commands that rename, move, delete and repair a notebook's resources on a real folder
 * and database, and checks that the stored context links follow the disk. Commands take and return
 * full paths, while links are stored relative to the notebook folder, so the helpers convert
 * between the two. A rename announces itself in a folder beside the database, changes the disk,
 * rewrites the links and then drops the announcement. The crash tests build a state from the
 * middle of that order by hand and expect the next rename to tidy it up. A lock for each notebook
 * keeps its commands apart.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.hpp"
#include "notebooks/notebook_resource_locks.hpp"
#include "tamsork_system/testing/hang_guard.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using testing::DbCommandHarness;

// A notebook "nb" on disk with a context "c1" that links files and folders by stored path.
class NotebookResourceCommandsTest : public ::testing::Test {
 protected:
  // The notebook folder is .tamsork inside the project folder, so a path directly under "project"
  // lies outside the notebook. The link helpers name context c1 in their SQL, so its row is made
  // here first.
  void SetUp() override {
    harness_.add_notebook("nb", harness_.dir() / "project");
    notebook_ = harness_.dir() / "project" / ".tamsork";
    harness_.with_db([](tamsork_db::Connection& c) {
      c.execute(
          "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at)"
          " VALUES ('c1', 'nb', 'One', 'active', 1, 1)");
    });
  }

  std::string full(const std::string& relative) const { return (notebook_ / relative).string(); }

  // Makes the parent folders as needed and overwrites an existing file, which lets a loop put the
  // same document back for each case.
  void write_file(const std::string& relative, const std::string& text = "x") {
    fs::create_directories((notebook_ / relative).parent_path());
    std::ofstream(notebook_ / relative) << text;
  }

  std::string read_file(const std::string& relative) {
    std::ifstream in(notebook_ / relative);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Stores the path exactly as given and does not look at the disk, so tests can link files that
  // are gone or spelled in another letter case.
  void link_file(const std::string& id, const std::string& stored) {
    harness_.with_db([&](tamsork_db::Connection& c) {
      c.prepare(
           "INSERT INTO session_context_documents (id, context_id, file_path, file_name,"
           " link_type, order_index, created_at, updated_at) VALUES (?, 'c1', ?, ?, 'file', 0, 1, "
           "1)")
          .bind_all(id, stored, fs::path(stored).filename().string())
          .run();
    });
  }

  void link_folder(const std::string& id, const std::string& stored) {
    harness_.with_db([&](tamsork_db::Connection& c) {
      c.prepare(
           "INSERT INTO session_context_linked_folders (id, context_id, folder_path, created_at)"
           " VALUES (?, 'c1', ?, 1)")
          .bind_all(id, stored)
          .run();
    });
  }

  // Lists file links first and then folder links, each group ordered by id and not by path. Folder
  // links get a trailing slash, so a link to the folder "guide" reads "guide/" and cannot be
  // mistaken for a file link.
  std::vector<std::string> links() {
    return harness_.with_db([](tamsork_db::Connection& c) {
      auto rows = tamsork_db::testing::query(
          c, "SELECT file_path FROM session_context_documents ORDER BY id");
      for (auto& row : tamsork_db::testing::query(
               c, "SELECT folder_path || '/' FROM session_context_linked_folders ORDER BY id")) {
        rows.push_back(row);
      }
      return rows;
    });
  }

  Json rename(const std::string& path, const std::string& new_name,
              const std::string& kind = "file", const std::string& project = "nb") {
    return {{"projectId", project}, {"path", path}, {"newName", new_name}, {"pathKind", kind}};
  }

  DbCommandHarness harness_;
  fs::path notebook_;
};

constexpr const char* kRename = "rename_notebook_resource_with_context_rewrite";
constexpr const char* kMove = "move_notebook_resource_with_context_rewrite";
constexpr const char* kDelete = "delete_notebook_resource_with_context_cleanup";

TEST_F(NotebookResourceCommandsTest, RenameMovesTheFileAndItsLinks) {
  write_file("docs/plan.md", "plan");
  link_file("d1", "docs/plan.md");

  // The new name replaces only the last part of the path, so docs/plan.md becomes docs/roadmap.md,
  // and the answer is the new full path.
  EXPECT_EQ(harness_.ok(kRename, rename(full("docs/plan.md"), "roadmap.md")),
            Json(full("docs/roadmap.md")));
  EXPECT_EQ(read_file("docs/roadmap.md"), "plan");
  EXPECT_FALSE(fs::exists(notebook_ / "docs/plan.md"));
  EXPECT_EQ(links(), (std::vector<std::string>{"docs/roadmap.md"}));
}

TEST_F(NotebookResourceCommandsTest, RenameOfAFolderCarriesTheLinksBelowIt) {
  write_file("docs/a.md");
  link_file("d1", "docs/a.md");
  // Renaming docs has to change two kinds of link: the one to the folder itself and the one to a
  // file whose stored path starts with it.
  link_folder("f1", "docs");

  EXPECT_EQ(harness_.ok(kRename, rename(full("docs"), "guide", "folder")), Json(full("guide")));
  EXPECT_TRUE(fs::exists(notebook_ / "guide/a.md"));
  EXPECT_EQ(links(), (std::vector<std::string>{"guide/a.md", "guide/"}));
}

TEST_F(NotebookResourceCommandsTest, RenameRefusesWithoutTouchingDiskOrLinks) {
  write_file("a.md", "a");
  write_file("b.md", "b");
  link_file("d1", "a.md");
  struct Case {
    Json args;
    std::string error;
  };
  // Lies in the project folder but beside .tamsork. The file is never created, so the refusal has
  // to come from the path alone.
  const std::string outside = (harness_.dir() / "project" / "a.md").string();
  // Two literals need care when edited. The one with \x01 is split because a following "d" would
  // be read as part of the hex escape, and the one with \0 gives its length of 6 because the
  // string would otherwise end after "c". In the messages a control character appears as \x and
  // two upper-case hex digits, so a newline reads \x0A.
  const std::vector<Case> cases = {
      {rename(full("a.md"), "b.md"), "A file or folder named 'b.md' already exists"},
      {rename(full("a.md"), "../x.md"), "Invalid name: '../x.md' must be a single name"},
      {rename(full("a.md"), ".."), "Invalid name: '..' must be a single name"},
      {rename(full("a.md"), ""), "Invalid name: '' must be a single name"},
      {rename(outside, "c.md"), "Path is not within a notebook directory: " + outside},
      // The notebook folder's new name would put it beside itself, outside every notebook.
      {rename(notebook_.string(), "elsewhere", "folder"),
       "Path is not within a notebook directory: " +
           (harness_.dir() / "project" / "elsewhere").string()},
      {rename("/", "x"), "Path is not within a notebook directory: /"},
      // A name with a control character could not be shown or typed back as it is.
      {rename(full("a.md"),
              "c\x01"
              "d.md"),
       "Invalid name: 'c\\x01d.md' cannot contain a control character"},
      {rename(full("a.md"), "line\nbreak.md"),
       "Invalid name: 'line\\x0Abreak.md' cannot contain a control character"},
      {rename(full("a.md"), std::string("c\0d.md", 6)),
       "Invalid name: 'c\\x00d.md' cannot contain a control character"},
      {rename(full("a.md"), "del\x7f.md"),
       "Invalid name: 'del\\x7F.md' cannot contain a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(harness_.error(kRename, c.args), c.error);
  }
  // Checked once after all the cases, since a change made by any of them would still show here.
  EXPECT_EQ(read_file("a.md"), "a");
  EXPECT_EQ(read_file("b.md"), "b");
  EXPECT_TRUE(fs::exists(notebook_));
  EXPECT_EQ(links(), (std::vector<std::string>{"a.md"}));
}

TEST_F(NotebookResourceCommandsTest, RenameToTheSameNameOrOfAVanishedFileStillRewritesLinks) {
  write_file("a.md");
  // The link differs from the file in letter case, yet it ends up as "a.md": links are matched
  // without regard to case, and are rewritten even when the name stays the same.
  link_file("d1", "A.md");
  EXPECT_EQ(harness_.ok(kRename, rename(full("a.md"), "a.md")), Json(full("a.md")));
  EXPECT_EQ(links(), (std::vector<std::string>{"a.md"}));

  // Already renamed by someone else: the old name is gone and the new one there, so nothing
  // is done on disk and the links follow all the same.
  write_file("new.md");
  EXPECT_EQ(harness_.ok(kRename, rename(full("gone.md"), "new.md")), Json(full("new.md")));
  // The call above had no link to rewrite. With d2 in place, repeating it shows that the link
  // moves from gone.md to new.md.
  link_file("d2", "gone.md");
  harness_.ok(kRename, rename(full("gone.md"), "new.md"));
  EXPECT_EQ(links(), (std::vector<std::string>{"a.md", "new.md"}));
}

TEST_F(NotebookResourceCommandsTest, RenameNeverReplacesTheTargetOfALink) {
  write_file("notes.md", "keep");
  // The two names differ only in case and lead to the same file, so a check for "same file" alone
  // would take this for a case-only rename. Going ahead would put the link in place of notes.md,
  // pointing at itself, and the text would be lost.
  fs::create_symlink(notebook_ / "notes.md", notebook_ / "Notes.md");
  EXPECT_EQ(harness_.error(kRename, rename(full("Notes.md"), "notes.md")),
            "A file or folder named 'notes.md' already exists");
  EXPECT_EQ(read_file("notes.md"), "keep");
}

TEST_F(NotebookResourceCommandsTest, TheDiskStepStaysWhenTheLinksCannotFollow) {
  write_file("a.md");
  // The path belongs to "nb" but the id "zz" is unknown. The disk step goes by the path and
  // succeeds; the link step looks up the id and fails, and the file is not moved back.
  EXPECT_EQ(harness_.error(kRename, rename(full("a.md"), "b.md", "file", "zz")),
            "Failed to rewrite context links: Custom Error: Notebook not found: zz");
  EXPECT_TRUE(fs::exists(notebook_ / "b.md"));
}

// Where a rename announces itself before its disk step: beside the database.
fs::path pending_updates(DbCommandHarness& harness) {
  // SQLite is asked for the file behind its main database, so the folder is found wherever the
  // harness keeps that file.
  return harness.with_db([](tamsork_db::Connection& c) {
    return fs::path(sqlite3_db_filename(c.handle(), "main")).parent_path() / "pending-link-updates";
  });
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code the iterator does not throw on a missing folder, and the result is simply
  // empty. The order of entries is unspecified, so callers that expect several names sort them.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// The app was killed between a rename's disk step and its link update: the file has its new
// name, the link the old one, and the announcement of the rename is still there. The next
// resource command of the notebook completes the update; a rename that never reached the
// disk, or another notebook's, is not acted on.
TEST_F(NotebookResourceCommandsTest, ARenameCutShortByACrashIsCompletedByTheNextOne) {
  write_file("docs/plan.md");
  link_file("d1", "docs/plan.md");
  write_file("notes/a.md");
  link_file("d2", "notes/a.md");
  write_file("other.md");
  link_file("d3", "other.md");
  // Does the disk step by hand and leaves link d1 behind, just as a kill at that point would.
  fs::rename(notebook_ / "docs/plan.md", notebook_ / "docs/roadmap.md");
  const fs::path pending = pending_updates(harness_);
  fs::create_directories(pending);
  // Writes one announcement with full paths, which are the form the commands work with, while the
  // linked paths are relative.
  const auto announce = [&](const std::string& name, const std::string& project,
                            const std::string& from, const std::string& to,
                            const std::string& kind) {
    std::ofstream(pending / name) << Json{
        {"projectId", project},
        {"oldPath", full(from)},
        {"newPath", full(to)},
        {"pathKind", kind}}.dump();
  };
  announce("1.json", "nb", "docs/plan.md", "docs/roadmap.md", "file");
  announce("2.json", "nb", "notes", "archive", "folder");  // never reached the disk
  announce("3.json", "elsewhere", "other.md", "moved.md", "file");
  std::ofstream(pending / "4.json") << "{\"projectId\": \"nb\", \"oldPa";  // cut short

  write_file("x.md");
  // An unrelated rename is enough to set off the clean-up; x.md has no links of its own.
  EXPECT_EQ(harness_.ok(kRename, rename(full("x.md"), "y.md")), Json(full("y.md")));

  // Only d1 follows its file. The folder "notes" still exists and "archive" does not, so d2 keeps
  // its path, and d3 belongs to an announcement of another notebook.
  EXPECT_EQ(links(), (std::vector<std::string>{"docs/roadmap.md", "notes/a.md", "other.md"}));
  // The finished, the never started and the unreadable announcement are gone, and so is the one of
  // the rename just made. The other notebook's is left for that notebook's own commands.
  EXPECT_EQ(names_in(pending), (std::vector<std::string>{"3.json"}));
}

// A kill while an announcement was written leaves its temporary copy. The next rename removes
// it; one still being written (held by its writer, maybe another program) and files of any
// other name stay.
TEST_F(NotebookResourceCommandsTest, TheNextRenameRemovesTemporaryAnnouncementsAKillLeft) {
  const fs::path pending = pending_updates(harness_);
  fs::create_directories(pending);
  // The first two names have six characters between the prefix and ".tmp". "short" has five, so it
  // counts as some other file and stays.
  for (const char* name : {".tamsork-k1ll3d.tmp", ".tamsork-wr1t1n.tmp", ".tamsork-short.tmp",
                           ".hidden", "notes.txt"}) {
    std::ofstream(pending / name) << "{\"projectId\": \"nb\", \"oldPa";
  }
  const int held = ::open((pending / ".tamsork-wr1t1n.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock belongs to the opened file, not to the process, so another open of the same file meets
  // this lock even within this test. That lets the test play the part of another program that is
  // still writing.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  write_file("a.md");
  EXPECT_EQ(harness_.ok(kRename, rename(full("a.md"), "b.md")), Json(full("b.md")));
  ::close(held);

  std::vector<std::string> left = names_in(pending);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".hidden", ".tamsork-short.tmp", ".tamsork-wr1t1n.tmp",
                                            "notes.txt"}));
}

TEST_F(NotebookResourceCommandsTest, RenamesAndMovesLeaveNoAnnouncementBehind) {
  write_file("a.md");
  write_file("b.md");
  EXPECT_EQ(harness_.ok(kRename, rename(full("a.md"), "c.md")), Json(full("c.md")));
  // b.md already exists, so this rename is refused, and a refusal must not leave an announcement
  // either.
  EXPECT_FALSE(harness_.error(kRename, rename(full("c.md"), "b.md")).empty());
  EXPECT_EQ(harness_.ok(kMove, {{"projectId", "nb"},
                                {"oldPath", full("c.md")},
                                {"newPath", full("sub/c.md")},
                                {"pathKind", "file"}}),
            Json(full("sub/c.md")));
  // The file does become d.md here, but the unknown notebook id makes the link update fail. The
  // count of one below therefore also shows that the three commands before it left nothing.
  EXPECT_EQ(harness_.error(kRename, rename(full("b.md"), "d.md", "file", "zz")),
            "Failed to rewrite context links: Custom Error: Notebook not found: zz");
  // Only the failed link update stays announced, for the next command to try again.
  EXPECT_EQ(names_in(pending_updates(harness_)).size(), 1u);
}

TEST_F(NotebookResourceCommandsTest, MoveMakesTheDestinationFolderAndRefusesToReplace) {
  write_file("a.md", "a");
  write_file("taken/a.md", "other");
  link_file("d1", "a.md");
  const Json to_new = {{"projectId", "nb"},
                       {"oldPath", full("a.md")},
                       {"newPath", full("deep/er/a.md")},
                       {"pathKind", "file"}};
  const Json to_taken = {{"projectId", "nb"},
                         {"oldPath", full("a.md")},
                         {"newPath", full("taken/a.md")},
                         {"pathKind", "file"}};

  // The refused move comes first because a.md must still be in its old place for the move that
  // succeeds. Unlike a rename, the message gives the full path of the target.
  EXPECT_EQ(harness_.error(kMove, to_taken),
            "A file or folder already exists at: " + full("taken/a.md"));
  EXPECT_EQ(read_file("taken/a.md"), "other");

  // Neither "deep" nor "deep/er" exists yet, so the command has to make both before it moves the
  // file.
  EXPECT_EQ(harness_.ok(kMove, to_new), Json(full("deep/er/a.md")));
  EXPECT_EQ(read_file("deep/er/a.md"), "a");
  EXPECT_EQ(links(), (std::vector<std::string>{"deep/er/a.md"}));

  const Json out = {{"projectId", "nb"},
                    {"oldPath", full("deep/er/a.md")},
                    {"newPath", "/tmp/a.md"},
                    {"pathKind", "file"}};
  EXPECT_EQ(harness_.error(kMove, out), "Path is not within a notebook directory: /tmp/a.md");
}

// A move goes through folders only while they stay inside the notebook: a link inside it that
// leads out is refused as every folder made in a notebook refuses one, and nothing moves or is
// made outside.
TEST_F(NotebookResourceCommandsTest, MoveRefusesAFolderOnTheWayThatLeadsOutOfTheNotebook) {
  const fs::path outside = harness_.dir() / "outside";
  fs::create_directories(outside);
  write_file("docs/keep.md");
  fs::create_directory_symlink(outside, notebook_ / "link-out");
  fs::create_directory_symlink(notebook_ / "docs", notebook_ / "link-in");
  // A relative link is resolved from the folder that holds it. From docs the three steps up lead
  // to .tamsork, to project and to the harness folder, where "outside" lies.
  fs::create_directory_symlink("../../../outside", notebook_ / "docs/relative-out");
  const std::string leads_out =
      "Failed to prepare destination: a symbolic link on the way leads out of the notebook";
  struct Case {
    std::string target;
    std::string error;     // empty: moved
    std::string lands_at;  // where the document is then, in the notebook
  };
  // "docs/../../a.md" climbs out by its own spelling to project/a.md, so it gets the plain path
  // refusal and not the one about links. A link that stays inside is allowed, and a new folder
  // below it is made in docs.
  const Case cases[] = {
      {"link-out/a.md", leads_out, ""},
      {"link-out/new/a.md", leads_out, ""},
      {"docs/relative-out/a.md", leads_out, ""},
      {"docs/../../a.md", "Path is not within a notebook directory: " + full("docs/../../a.md"),
       ""},
      {"link-in/a.md", "", "docs/a.md"},
      {"link-in/new/a.md", "", "docs/new/a.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Written anew for each case because a successful move takes the file away.
    write_file("a.md", "a");
    const Json args = {{"projectId", "nb"},
                       {"oldPath", full("a.md")},
                       {"newPath", full(c.target)},
                       {"pathKind", "file"}};
    if (c.error.empty()) {
      // The answer repeats the path as it was asked for, through link-in, although the document
      // itself now lies under docs.
      EXPECT_EQ(harness_.ok(kMove, args), Json(full(c.target)));
      EXPECT_EQ(read_file(c.lands_at), "a");
      fs::remove(notebook_ / c.lands_at);
    } else {
      EXPECT_EQ(harness_.error(kMove, args), c.error);
      EXPECT_EQ(read_file("a.md"), "a");
    }
    // Covers folders as well as the document: for link-out/new/a.md, "new" must not have been made
    // outside before the refusal.
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

TEST_F(NotebookResourceCommandsTest, DeleteRemovesFilesAndFoldersAndTheirLinks) {
  write_file("docs/sub/a.md");
  write_file("keep.md");
  link_file("d1", "docs/sub/a.md");
  link_file("d2", "keep.md");
  link_folder("f1", "docs/sub");

  // A folder sent as a file is refused, and nothing else happens.
  const std::string refused =
      harness_.error(kDelete, {{"projectId", "nb"}, {"path", full("docs")}, {"pathKind", "file"}});
  // Only the start of the message is compared, as the reason after it is not part of what this
  // test fixes.
  EXPECT_TRUE(refused.starts_with("Failed to delete file: ")) << refused;
  EXPECT_TRUE(fs::exists(notebook_ / "docs/sub/a.md"));

  // Takes the link to the file below docs and the one to the folder docs/sub with it, though
  // neither names docs itself.
  EXPECT_EQ(
      harness_.ok(kDelete, {{"projectId", "nb"}, {"path", full("docs")}, {"pathKind", "folder"}}),
      Json(nullptr));
  EXPECT_FALSE(fs::exists(notebook_ / "docs"));
  EXPECT_EQ(links(), (std::vector<std::string>{"keep.md"}));

  // An empty kind is accepted here and the file is deleted, along with its link.
  EXPECT_EQ(
      harness_.ok(kDelete, {{"projectId", "nb"}, {"path", full("keep.md")}, {"pathKind", ""}}),
      Json(nullptr));
  EXPECT_FALSE(fs::exists(notebook_ / "keep.md"));
  EXPECT_TRUE(links().empty());
}

TEST_F(NotebookResourceCommandsTest, ASecondRenameInTheNotebookWaitsForTheFirst) {
  write_file("a.md", "a");
  auto first = std::make_shared<testing::FutureReply>();
  auto second = std::make_shared<testing::FutureReply>();
  // The same lock object that the commands take for "nb", so the test can count who is waiting for
  // it.
  const auto lock = notebook_resource_lock(*harness_.states().locks, "nb");

  // The test holds the database connection for the whole block, which stops the first rename
  // halfway while it keeps the notebook's lock.
  harness_.with_db([&](tamsork_db::Connection&) {
    // The first rename takes the notebook's lock, then waits here for the connection.
    harness_.dispatcher().dispatch({kRename, rename(full("a.md"), "b.md"), "main", first});
    // Without this wait the second rename could take the lock first and look for a b.md that does
    // not exist yet.
    harness_.states().db->wait_for_waiter();
    // The second, renaming the first one's result, must wait for the lock.
    harness_.dispatcher().dispatch({kRename, rename(full("b.md"), "c.md"), "main", second});
    const auto give_up = std::chrono::steady_clock::now() + system::testing::kHangGuard;
    // Polls up to a time limit, so a second rename that never queues up fails the check below and
    // does not hang the test.
    while (lock->waiters() == 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(lock->waiters(), 1u);
    EXPECT_FALSE(second->ready(std::chrono::seconds(0)));
  });

  // Leaving the block above released the connection. The first rename now makes b.md, and only
  // then can the second turn it into c.md, so its success proves the order.
  EXPECT_TRUE(first->wait().ok);
  const CommandReply reply = second->wait();
  EXPECT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(read_file("c.md"), "a");
  EXPECT_EQ(lock->waiters(), 0u);
}

TEST_F(NotebookResourceCommandsTest, RepairAndReconcileAnswerThroughTheirFrame) {
  // The link says plan.md while the file lies in "moved", and the linked folder "gone" is not on
  // disk at all.
  write_file("moved/plan.md");
  link_file("d1", "plan.md");
  link_folder("f1", "gone");

  EXPECT_EQ(harness_.error("db_reconcile_context_links",
                           {{"contextId", "zz"}, {"applySafeRepairs", true}}),
            "Context not found: zz");
  // The file link is repaired, since plan.md turns up under moved/, and so no file counts as
  // missing. The folder has no counterpart and is only counted.
  EXPECT_EQ(
      harness_.ok("db_reconcile_context_links", {{"contextId", "c1"}, {"applySafeRepairs", true}}),
      Json::parse(R"({"repairedFiles":1,"missingFiles":0,"missingFolders":1})"));

  // The new target is a folder, which is accepted for a file link. The answer gives the full path,
  // whereas the stored link is the relative "moved" seen in links() below.
  const Json repaired =
      harness_.ok("db_repair_context_file_link",
                  {{"contextId", "c1"}, {"documentId", "d1"}, {"newPath", full("moved")}});
  EXPECT_EQ(repaired["id"], "d1");
  EXPECT_EQ(repaired["filePath"], full("moved"));
  EXPECT_EQ(repaired["fileName"], "moved");
  EXPECT_EQ(
      harness_.error("db_repair_context_file_link",
                     {{"contextId", "c1"}, {"documentId", "nope"}, {"newPath", full("moved")}}),
      "Failed to repair context file link: RecordNotFound Error: Document not found: nope");

  // The old folder is named by its full path although the link is stored as "gone", so the command
  // has to convert it before it can find the row.
  EXPECT_EQ(harness_.ok("db_repair_context_folder_link", {{"contextId", "c1"},
                                                          {"oldFolderPath", full("gone")},
                                                          {"newFolderPath", full("moved")}}),
            Json(nullptr));
  EXPECT_EQ(links(), (std::vector<std::string>{"moved", "moved/"}));
  // The new folder has to exist as a directory, and "none" was never made.
  EXPECT_EQ(harness_.error("db_repair_context_folder_link", {{"contextId", "c1"},
                                                             {"oldFolderPath", full("moved")},
                                                             {"newFolderPath", full("none")}}),
            "Failed to repair context folder link: Custom Error: Not a directory: " + full("none"));
}

}  // namespace
}  // namespace tamsork::commands
