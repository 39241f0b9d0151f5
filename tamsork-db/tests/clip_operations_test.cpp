// Saved text clips: what an upsert stores and keeps, the order of the listing, the deletes, the
// JSON shape, and the exact error each refusal gives.

#include "tamsork_db/clip_operations.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tamsork_db/time.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

using testing::error_text;
using testing::query;
using testing::Rows;
using testing::scalar;

// regex_match must cover the whole id. The fixed 4 is the version digit and [89ab] the variant
// digit of a random UUID.
bool is_uuid_v4(const std::string& id) {
  static const std::regex pattern(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, pattern);
}

// Gives each test its own workspace with two notebooks, "nb" and "other", since a clip has to name
// an existing one.
class ClipOperationsTest : public ::testing::Test {
 protected:
  ClipOperationsTest() {
    ws_.add_notebook("nb");
    ws_.add_notebook("other");
  }

  Connection& db() { return ws_.db(); }

  // Inserts directly instead of through upsert_clip, which lets a test choose the timestamps. The
  // "old" texts make an untouched row easy to recognise.
  void seed(const std::string& id, const std::string& project, std::int64_t created_at,
            std::int64_t updated_at) {
    db().prepare(
            "INSERT INTO clips (id, project_id, name, description, content, created_at, "
            "updated_at) VALUES (?, ?, 'old name', 'old text', 'old content', ?, ?)")
        .bind_all(id, project, created_at, updated_at)
        .run();
  }

  // Every clip row, to show what a call wrote or that a refused call wrote nothing.
  Rows everything() { return query(db(), "SELECT * FROM clips ORDER BY id"); }

  testing::WorkspaceDb ws_;
};

TEST_F(ClipOperationsTest, RefusalsComeBeforeAnyWriteInTheirOrder) {
  seed("c1", "nb", 100, 100);
  struct Case {
    std::string project;
    std::string name;
    std::string content;
    std::string error;
  };
  // Rows with two faults pin down the order: a blank name is reported ahead of blank content and
  // ahead of an unknown notebook. The no-break and ideographic spaces show that blankness covers
  // Unicode white space, and "NB" shows that notebook ids are case-sensitive.
  const std::vector<Case> cases = {
      // The name and content checks come before the notebook's.
      {"ghost", " \t\u00A0", "text", "Custom Error: Clip name cannot be empty"},
      {"nb", "", "text", "Custom Error: Clip name cannot be empty"},
      {"nb", "", " ", "Custom Error: Clip name cannot be empty"},
      {"ghost", "Name", "\n \t\u3000", "Custom Error: Clip content cannot be empty"},
      {"nb", "Name", "", "Custom Error: Clip content cannot be empty"},
      {"ghost", "Name", "text", "Custom Error: Notebook not found for clip: ghost"},
      {"NB", "Name", "text", "Custom Error: Notebook not found for clip: NB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project + "/" + c.name + "/" + c.content);
    // Taken anew for each case, so a write slipping through is reported under the case that caused
    // it.
    const Rows before = everything();
    // "c1" exists, so a refusal must not touch it either.
    EXPECT_EQ(error_text([&] { upsert_clip(db(), "c1", c.project, c.name, "d", c.content); }),
              c.error);
    EXPECT_EQ(everything(), before);
  }
  EXPECT_EQ(error_text([&] { get_clips_for_project(db(), "ghost"); }),
            "Custom Error: Notebook not found for clip: ghost");
  EXPECT_EQ(error_text([&] { require_clip_notebook(db(), "ghost"); }),
            "Custom Error: Notebook not found for clip: ghost");
  // "no error" is what the helper returns when the call does not throw, so this is the accepting
  // counterpart of the line above.
  EXPECT_EQ(error_text([&] { require_clip_notebook(db(), "nb"); }), "no error");
}

TEST_F(ClipOperationsTest, NewClipStoresTrimmedNameAndDescriptionAndContentAsGiven) {
  // The clock is read on both sides of the call, so created_at can be checked as a range instead
  // of an exact second.
  const std::int64_t before = time::now_unix_seconds();
  Clip clip = upsert_clip(db(), "c1", "nb", "  Greeting\n", " Said at the door ", "\n  Hello  \n");
  const std::int64_t after = time::now_unix_seconds();
  EXPECT_EQ(clip.id, "c1");
  EXPECT_EQ(clip.project_id, "nb");
  EXPECT_EQ(clip.name, "Greeting");
  EXPECT_EQ(clip.description, "Said at the door");
  EXPECT_EQ(clip.content, "\n  Hello  \n");
  EXPECT_GE(clip.created_at, before);
  EXPECT_LE(clip.created_at, after);
  // A new clip starts with equal times; an update later moves just updated_at.
  EXPECT_EQ(clip.updated_at, clip.created_at);
  EXPECT_EQ(query(db(), "SELECT name, description, content FROM clips"),
            Rows{"Greeting|Said at the door|\n  Hello  \n"});

  // A missing description and a blank one must both be stored as SQL NULL. quote() makes the
  // difference visible, since an empty string would come back as two quote marks.
  for (const std::optional<std::string>& none :
       {std::optional<std::string>{}, std::optional<std::string>{" \t "}}) {
    Clip without = upsert_clip(db(), "", "nb", "n", none, "c");
    EXPECT_EQ(without.description, std::nullopt);
    EXPECT_EQ(scalar(db(), "SELECT quote(description) FROM clips WHERE id = '" + without.id + "'"),
              "NULL");
  }
}

TEST_F(ClipOperationsTest, BlankIdsMakeNewClipsAndOtherIdsAreKeptAsGiven) {
  Clip empty = upsert_clip(db(), "", "nb", "a", std::nullopt, "x");
  // Same input as the call before, yet it must make a second clip: without an id nothing ties the
  // two together.
  Clip again = upsert_clip(db(), "", "nb", "a", std::nullopt, "x");
  Clip blank = upsert_clip(db(), " \t", "nb", "a", std::nullopt, "x");
  EXPECT_TRUE(is_uuid_v4(empty.id)) << empty.id;
  EXPECT_TRUE(is_uuid_v4(again.id)) << again.id;
  EXPECT_TRUE(is_uuid_v4(blank.id)) << blank.id;
  EXPECT_NE(empty.id, again.id);
  // An id with something besides white space in it is kept, outer spaces included, unlike the
  // name, which is trimmed.
  EXPECT_EQ(upsert_clip(db(), " c 1 ", "nb", "a", std::nullopt, "x").id, " c 1 ");
  // Three generated ids and one given id make four rows.
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM clips"), "4");
}

TEST_F(ClipOperationsTest, UpsertOfAnExistingIdReplacesItsTextAndMayMoveIt) {
  seed("c1", "nb", 100, 150);
  seed("c2", "nb", 100, 150);
  const std::int64_t before = time::now_unix_seconds();
  // Changes the notebook, the name, the description and the content in one call. Passing no
  // description clears the old one instead of keeping it, while created_at stays at 100.
  Clip clip = upsert_clip(db(), "c1", "other", " New ", std::nullopt, "new content ");
  EXPECT_EQ(clip.id, "c1");
  EXPECT_EQ(clip.project_id, "other");
  EXPECT_EQ(clip.name, "New");
  EXPECT_EQ(clip.description, std::nullopt);
  EXPECT_EQ(clip.content, "new content ");
  EXPECT_EQ(clip.created_at, 100);
  EXPECT_GE(clip.updated_at, before);
  // Comparing the full table also shows that "c2", in the notebook the clip left, was not touched.
  EXPECT_EQ(everything(),
            (Rows{"c1|other|New|NULL|new content |100|" + std::to_string(clip.updated_at),
                  "c2|nb|old name|old text|old content|100|150"}));
  // The id is matched exactly: a padded spelling is another clip.
  EXPECT_NE(upsert_clip(db(), "c1 ", "nb", "n", std::nullopt, "c").created_at, 100);
  // The padded id added a row next to "c1" and "c2".
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM clips"), "3");
}

TEST_F(ClipOperationsTest, ListingIsMostRecentlyUpdatedFirstThenNewestCreated) {
  EXPECT_TRUE(get_clips_for_project(db(), "nb").empty());
  seed("a", "nb", 100, 300);
  seed("b", "nb", 200, 300);
  seed("c", "nb", 150, 400);
  seed("d", "nb", 500, 500);
  seed("e", "other", 900, 900);
  // Leaves "d" with the newest creation time and the oldest update time, so it would move from
  // last to first if the listing went by creation.
  db().execute("UPDATE clips SET updated_at = 100 WHERE id = 'd'");
  std::vector<std::string> ids;
  for (const Clip& clip : get_clips_for_project(db(), "nb")) ids.push_back(clip.id);
  // "c" leads with 400; "b" and "a" tie at 300 and are split by creation, 200 before 100; "d"
  // closes with 100.
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "b", "a", "d"}));
  EXPECT_EQ(get_clips_for_project(db(), "other"),
            (std::vector<Clip>{{"e", "other", "old name", "old text", "old content", 900, 900}}));
}

TEST_F(ClipOperationsTest, DeleteRemovesOnlyThatClipAndUnknownIdsAreFine) {
  seed("c1", "nb", 100, 100);
  seed("c2", "other", 100, 100);
  delete_clip(db(), "ghost");
  // Differs from the stored id in case alone and must delete nothing.
  delete_clip(db(), "C1");
  EXPECT_EQ(everything().size(), 2u);
  delete_clip(db(), "c1");
  EXPECT_EQ(query(db(), "SELECT id FROM clips"), Rows{"c2"});
}

TEST_F(ClipOperationsTest, DeletingTheNotebookRemovesItsClips) {
  seed("c1", "nb", 100, 100);
  seed("c2", "other", 100, 100);
  // Plain SQL, with no clip function involved, so the removal of "c1" has to come from the
  // database schema itself.
  db().execute("DELETE FROM projects WHERE id = 'nb'");
  EXPECT_EQ(query(db(), "SELECT id FROM clips"), Rows{"c2"});
}

TEST_F(ClipOperationsTest, JsonHasTheSevenKeysInOrder) {
  const Clip clip{"c1", "nb", "Name", std::nullopt, "body", 100, 200};
  // Comparing the dumped text rather than parsed JSON is what checks the key order. It also shows
  // that a missing description is written as null, not left out.
  EXPECT_EQ(serialize_clip(clip).dump(),
            R"({"id":"c1","projectId":"nb","name":"Name","description":null,"content":"body",)"
            R"("createdAt":100,"updatedAt":200})");
  Clip described = clip;
  described.description = "d";
  EXPECT_EQ(serialize_clip(described)["description"], "d");
}

// A second program's upsert of the same new id, started while the first one's write is still
// open, waits for it and then updates that clip instead of failing on the primary key.
TEST_F(ClipOperationsTest, RacingUpsertsOfOneIdMeetInOneClip) {
  // The race needs its own connection to the same file, because a second call on the first
  // connection would run inside the open transaction.
  Connection second = Connection::open(ws_.dir() / "tamsork.db", OpenMode::read_write);
  std::string second_error;
  {
    // Holds the write open while the other thread starts; SQLite lets one connection write at a
    // time.
    Transaction first(db());
    upsert_clip(db(), "c1", "nb", "first", std::nullopt, "one");
    std::thread racer([&] {
      second_error =
          error_text([&] { upsert_clip(second, "c1", "nb", "second", std::nullopt, "two"); });
    });
    // Gives the racer time to reach the lock. If it starts later than this, the test still passes
    // but the two writes no longer overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The commit has to come before the join, since joining first would wait for a thread that is
    // itself waiting for this transaction.
    first.commit();
    racer.join();
  }
  // Read after the join, so the racer has finished writing the string.
  EXPECT_EQ(second_error, "no error");
  // One row holding the second writer's text shows that its call updated the clip the first had
  // just created.
  EXPECT_EQ(query(db(), "SELECT id, name, content FROM clips"), Rows{"c1|second|two"});
}

}  // namespace
}  // namespace tamsork_db
