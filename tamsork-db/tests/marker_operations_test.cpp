// Markers on notebook files and folders: the normalised type and colour, the one stored form of
// every spelling of a path, what an upsert keeps and replaces, the listing order, the deletes,
// and the exact error each refusal gives.

#include "tamsork_db/marker_operations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// Paths below the notebook folder are stored relative to it and answered in full: the plan is
// stored as docs/plan.md and comes back as the third constant.
constexpr const char* kSite = "/work/site";
constexpr const char* kNotebookDir = "/work/site/.tamsork";
constexpr const char* kPlan = "/work/site/.tamsork/docs/plan.md";

// Keeps the order of the input, so that the listing order can be compared as a list of ids.
std::vector<std::string> ids_of(const std::vector<Marker>& markers) {
  std::vector<std::string> ids;
  for (const Marker& marker : markers) ids.push_back(marker.id);
  return ids;
}

bool is_uuid_v4(const std::string& id) {
  // The whole text must match, in lower case, with the version digit 4 opening the third group and
  // one of 8, 9, a or b opening the fourth. The pattern is static so that it is compiled only
  // once.
  static const std::regex pattern(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, pattern);
}

// Notebook "nb" at /work/site with the notebook folder ".tamsork", and "other" beside it.
// Nothing here touches the disk, so the folders need not exist.
class MarkerOperationsTest : public ::testing::Test {
 protected:
  MarkerOperationsTest() {
    ws_.add_notebook("nb", kSite);
    ws_.add_notebook("other", "/work/other");
  }

  Connection& db() { return ws_.db(); }

  // Puts the path first and gives the rest defaults, so a test names only what it is about. The
  // order differs from upsert_marker, which takes the id and the notebook before the path. The
  // empty default id asks for a generated one.
  Marker upsert(const std::string& path, const std::string& id = "",
                const std::string& type = "file", const std::string& color = "red",
                std::optional<std::string> label = std::nullopt,
                std::optional<std::string> description = std::nullopt,
                const std::string& project = "nb") {
    return upsert_marker(db(), id, project, path, type, color, label, description);
  }

  // Inserts directly and so bypasses the normalising of upsert: the path must already be in its
  // stored form. It also fixes the creation time, which upsert takes from the clock, and gives
  // known old values that a later upsert can replace.
  void seed(const std::string& id, const std::string& project, const std::string& path,
            std::int64_t created_at, const std::string& label = "old") {
    db().prepare(
            "INSERT INTO markers (id, project_id, entity_path, entity_type, color, label, "
            "description, created_at) VALUES (?, ?, ?, 'file', 'blue', ?, 'old text', ?)")
        .bind_all(id, project, path, label, created_at)
        .run();
  }

  // Every marker row, to show what a call wrote or that a refused call wrote nothing.
  Rows everything() { return query(db(), "SELECT * FROM markers ORDER BY id"); }

  testing::WorkspaceDb ws_;
};

TEST_F(MarkerOperationsTest, TypeAndColourAreTrimmedAndLoweredBeforeTheyAreChecked) {
  struct Case {
    std::string type;
    std::string color;
    std::string stored;  // "type|color", or the error text
  };
  // The no-break space and the em space show that trimming goes beyond ASCII. Refusals quote the
  // normalised text, not the given one: " Files " is reported as "files".
  const std::vector<Case> cases = {
      {" Folder ", "Gray ", "folder|gray"},
      {"FILE", "\tEmerald\n", "file|emerald"},
      {"\u00A0file\u2003", "SKY", "file|sky"},
      {"dir", "red", "Custom Error: Invalid marker entity type: dir"},
      {" Files ", "red", "Custom Error: Invalid marker entity type: files"},
      {"", "red", "Custom Error: Invalid marker entity type: "},
      {"file", "grey", "Custom Error: Invalid marker color: grey"},
      {"file", "", "Custom Error: Invalid marker color: "},
      {"file", "  Dark Blue ", "Custom Error: Invalid marker color: dark blue"},
      // Only ASCII capitals are lowered, so the text shown is the text compared.
      {"file", "R\u00C9D", "Custom Error: Invalid marker color: r\u00C9d"},
      // The type is checked first.
      {"dir", "grey", "Custom Error: Invalid marker entity type: dir"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + "/" + c.color);
    // Each case gets a path of its own, so an accepted case cannot turn a later one into an update
    // of its row.
    const std::string path = "docs/" + std::to_string(n++) + ".md";
    const Rows before = everything();
    std::string outcome;
    std::string error = error_text([&] {
      Marker marker = upsert(path, "", c.type, c.color);
      outcome = marker.entity_type + "|" + marker.color;
    });
    // The branch follows what happened, not what the case expected. A wrong outcome still fails,
    // because the expected field holds either the stored pair or the error text, and neither
    // equals the other.
    if (error == "no error") {
      EXPECT_EQ(outcome, c.stored);
      EXPECT_EQ(scalar(db(),
                       "SELECT entity_type || '|' || color FROM markers WHERE "
                       "entity_path = '" +
                           path + "'"),
                c.stored);
    } else {
      EXPECT_EQ(error, c.stored);
      EXPECT_EQ(everything(), before);
    }
  }
}

TEST_F(MarkerOperationsTest, EveryPaletteNameIsAcceptedAndNearMissesAreNot) {
  int n = 0;
  for (std::string_view name : kMarkerColors) {
    std::string upper(name);
    // This arithmetic holds only for the letters a to z, for example 'r' - 'a' + 'A' = 'R'. A
    // palette name with a digit or a hyphen would be garbled here.
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    EXPECT_EQ(upsert("p" + std::to_string(n++), "", "file", " " + upper + " ").color, name);
  }
  // Every name went to a different path, so the distinct count is the size of the palette. Adding
  // or removing a colour means changing this number.
  EXPECT_EQ(scalar(db(), "SELECT COUNT(DISTINCT color) FROM markers"), "20");
  for (const char* miss : {"grey", "gold", "black", "white", "redd", "re d", "sky-blue"}) {
    // The predicate is asked directly, without the trimming and lowering that upsert does first.
    EXPECT_FALSE(is_marker_color(miss)) << miss;
  }
}

TEST_F(MarkerOperationsTest, UnknownNotebookIsReportedAfterTypeAndColour) {
  // Both the colour and the notebook are wrong here, so the text shows which check comes first.
  EXPECT_EQ(error_text([&] { upsert("a.md", "", "file", "grey", {}, {}, "ghost"); }),
            "Custom Error: Invalid marker color: grey");
  EXPECT_EQ(error_text([&] { upsert("a.md", "", "file", "red", {}, {}, "ghost"); }),
            "Custom Error: Notebook not found: ghost");
  // Listing and deleting by path refuse an unknown notebook too, instead of answering with an
  // empty list or doing nothing.
  EXPECT_EQ(error_text([&] { get_markers_for_project(db(), "ghost"); }),
            "Custom Error: Notebook not found: ghost");
  EXPECT_EQ(error_text([&] { delete_marker_by_path(db(), "ghost", "a.md"); }),
            "Custom Error: Notebook not found: ghost");
  EXPECT_TRUE(everything().empty());
}

TEST_F(MarkerOperationsTest, LabelAndDescriptionAreTrimmedAndBlankMeansNone) {
  Marker blank = upsert("a.md", "", "file", "red", " \t\n", "\u3000");
  EXPECT_EQ(blank.label, std::nullopt);
  EXPECT_EQ(blank.description, std::nullopt);
  // quote() turns NULL into the word NULL and an empty text into '', which tells the two apart.
  // Without it, joining NULL with || would give just NULL.
  EXPECT_EQ(scalar(db(), "SELECT quote(label) || quote(description) FROM markers"), "NULLNULL");

  // Only the ends are trimmed: capitals, the inner space and the inner line break survive, unlike
  // in type and colour.
  Marker worded = upsert("b.md", "", "file", "red", "  Urgent Fix ", "\n Two\nlines \n");
  EXPECT_EQ(worded.label, "Urgent Fix");
  EXPECT_EQ(worded.description, "Two\nlines");
}

TEST_F(MarkerOperationsTest, EverySpellingOfOneFileIsOneMarker) {
  const std::vector<std::string> spellings = {
      kPlan,
      ".tamsork/docs/plan.md",
      "docs/plan.md",
      "./docs/plan.md",
      "\\work\\site\\.tamsork\\docs\\plan.md",
      ".tamsork\\docs\\plan.md",
      "/work/site/.tamsork/docs/plan.md/",
      "docs/plan.md//",
  };
  const std::string id = upsert(spellings.front(), "m1").id;
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    // The id passed here must be ignored, since the path already has a marker. The loop starts
    // with the first spelling again, so an exact repeat is covered as well.
    Marker marker = upsert(spelling, "unused", "file", "teal");
    EXPECT_EQ(marker.id, id);
    EXPECT_EQ(marker.entity_path, kPlan);
  }
  EXPECT_EQ(query(db(), "SELECT id, entity_path FROM markers"), Rows{"m1|docs/plan.md"});
}

TEST_F(MarkerOperationsTest, StoredFormAndFullPathOfEachKindOfPath) {
  struct Case {
    std::string given;
    std::string stored;
    std::string answered;
  };
  const std::vector<Case> cases = {
      {kNotebookDir, ".", kNotebookDir},
      {".tamsork", ".", kNotebookDir},
      {"/work/site/.tamsork/", ".", kNotebookDir},
      // Empty is its own key, distinct from ".", and answers the notebook folder too.
      {"", "", kNotebookDir},
      {"/elsewhere/notes.md", "/elsewhere/notes.md", "/elsewhere/notes.md"},
      // Inside the project folder but outside the notebook folder: kept whole, so it reads
      // back as the same file.
      {"/work/site/README.md", "/work/site/README.md", "/work/site/README.md"},
      {"/work/site", "/work/site", "/work/site"},
      {"docs", "docs", "/work/site/.tamsork/docs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.given + "'");
    // No id is given, so a stored form seen for the first time gets a new row, which is then
    // looked up by the id in the answer.
    Marker marker = upsert(c.given, "", "folder");
    EXPECT_EQ(marker.entity_path, c.answered);
    EXPECT_EQ(scalar(db(), "SELECT entity_path FROM markers WHERE id = '" + marker.id + "'"),
              c.stored);
  }
  // One row per distinct stored form: the repeated spellings of "." reused the first row.
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM markers"), "6");
  // The eight cases leave six rows, as three of them share the stored form ".".
  std::vector<std::string> listed;
  for (const Marker& marker : get_markers_for_project(db(), "nb")) {
    listed.push_back(marker.entity_path);
  }
  // Once for the row stored as "." and once for the row stored as an empty text: two markers that
  // answer the same full path.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), kNotebookDir), 2);
}

TEST_F(MarkerOperationsTest, ProjectFolderAsNotebookFolderStoresPathsRelativeToIt) {
  // With "." as its folder name the notebook folder is the project folder itself, so
  // /work/flat/docs/a.md is stored as docs/a.md and /work/flat as ".".
  ws_.add_notebook("flat", "/work/flat", ".");
  Marker marker = upsert("/work/flat/docs/a.md", "", "file", "red", {}, {}, "flat");
  EXPECT_EQ(marker.entity_path, "/work/flat/docs/a.md");
  // The relative spelling finds the row made by the full path, so the id is the same.
  EXPECT_EQ(upsert("docs/a.md", "", "file", "lime", {}, {}, "flat").id, marker.id);
  EXPECT_EQ(upsert("/work/flat", "", "folder", "red", {}, {}, "flat").entity_path, "/work/flat");
  EXPECT_EQ(query(db(), "SELECT entity_path FROM markers WHERE project_id = 'flat' ORDER BY 1"),
            (Rows{".", "docs/a.md"}));
}

TEST_F(MarkerOperationsTest, UpsertOfAMarkedPathKeepsIdentityAndReplacesTheRest) {
  seed("m1", "nb", "docs/plan.md", 100, "old label");
  // Leaving out the label erases the old one; an upsert does not merge with what is stored. Only
  // the id, the notebook, the path and the creation time 100 survive.
  Marker marker = upsert(kPlan, "another-id", " Folder ", "Amber", std::nullopt, " New ");
  EXPECT_EQ(marker, (Marker{"m1", "nb", kPlan, "folder", "amber", std::nullopt, "New", 100}));
  EXPECT_EQ(everything(), Rows{"m1|nb|docs/plan.md|folder|amber|NULL|New|100"});

  // The same path in another notebook is another marker.
  seed("m2", "other", "docs/plan.md", 100);
  // Markers are matched by notebook and path together, so m2 changes and m1, with the same stored
  // path, does not.
  upsert("docs/plan.md", "", "file", "red", "x", {}, "other");
  EXPECT_EQ(scalar(db(), "SELECT color || label FROM markers WHERE id = 'm2'"), "redx");
  EXPECT_EQ(scalar(db(), "SELECT color FROM markers WHERE id = 'm1'"), "amber");
}

TEST_F(MarkerOperationsTest, NewMarkerTakesTheGivenIdOrANewUuid) {
  // The clock is read on both sides of the call, because a single reading could differ from the
  // stored time when the second turns in between.
  const std::int64_t before = time::now_unix_seconds();
  Marker given = upsert("a.md", " m 1 ", "file", "red", "Label", "Text");
  const std::int64_t after = time::now_unix_seconds();
  // A given id is kept exactly, outer spaces included, while an id of nothing but white space
  // counts as missing, as shown below.
  EXPECT_EQ(given.id, " m 1 ");
  EXPECT_EQ(given.project_id, "nb");
  EXPECT_GE(given.created_at, before);
  EXPECT_LE(given.created_at, after);
  EXPECT_EQ(scalar(db(), "SELECT quote(id) FROM markers"), "' m 1 '");

  Marker empty_id = upsert("b.md", "");
  Marker blank_id = upsert("c.md", " \t ");
  EXPECT_TRUE(is_uuid_v4(empty_id.id)) << empty_id.id;
  EXPECT_TRUE(is_uuid_v4(blank_id.id)) << blank_id.id;
  EXPECT_NE(empty_id.id, blank_id.id);
}

TEST_F(MarkerOperationsTest, NewPathWithAnIdTakenByAnotherMarkerFailsAndWritesNothing) {
  seed("m1", "nb", "a.md", 100);
  const Rows before = everything();
  // The path decides between insert and update. Since b.md has no marker, this is an insert, and
  // it collides on the id; it does not move m1 to the new path.
  EXPECT_EQ(error_text([&] { upsert("b.md", "m1"); }),
            "Execution Error: UNIQUE constraint failed: markers.id");
  EXPECT_EQ(everything(), before);
}

TEST_F(MarkerOperationsTest, ListingIsTheNotebooksMarkersNewestFirst) {
  EXPECT_TRUE(get_markers_for_project(db(), "nb").empty());
  // The rows go in neither oldest nor newest first, so insertion order cannot pass for sorting.
  // The foreign row has the latest time and would lead the list if the notebook filter were lost.
  seed("old", "nb", "a.md", 100);
  seed("new", "nb", "/elsewhere/b.md", 300);
  seed("mid", "nb", ".", 200);
  seed("foreign", "other", "a.md", 400);
  std::vector<Marker> markers = get_markers_for_project(db(), "nb");
  EXPECT_EQ(ids_of(markers), (std::vector<std::string>{"new", "mid", "old"}));
  EXPECT_EQ(markers[0],
            (Marker{"new", "nb", "/elsewhere/b.md", "file", "blue", "old", "old text", 300}));
  EXPECT_EQ(markers[1].entity_path, kNotebookDir);
  EXPECT_EQ(markers[2].entity_path, "/work/site/.tamsork/a.md");
}

TEST_F(MarkerOperationsTest, ListingFailsOnARowItCannotRead) {
  seed("good", "nb", "a.md", 100);
  // SQLite keeps text that is not a number as text even in an integer column, so the row goes in
  // and the trouble appears only on reading. One such row fails the whole listing instead of being
  // skipped; the wording of the error is left open.
  db().execute(
      "INSERT INTO markers (id, project_id, entity_path, entity_type, color, created_at) "
      "VALUES ('bad', 'nb', 'b.md', 'file', 'red', 'yesterday')");
  EXPECT_NE(error_text([&] { get_markers_for_project(db(), "nb"); }), "no error");
}

TEST_F(MarkerOperationsTest, DeletesRemoveOnlyTheirMarker) {
  seed("m1", "nb", "docs/plan.md", 100);
  seed("m2", "nb", "docs/other.md", 100);
  seed("m3", "other", "docs/plan.md", 100);

  // An unknown id is ignored without an error, and " m1" counts as unknown because ids are
  // compared without trimming.
  delete_marker(db(), "ghost");
  delete_marker(db(), " m1");
  EXPECT_EQ(everything().size(), 3u);
  delete_marker(db(), "m2");
  EXPECT_EQ(query(db(), "SELECT id FROM markers ORDER BY id"), (Rows{"m1", "m3"}));

  delete_marker_by_path(db(), "nb", "docs/missing.md");
  EXPECT_EQ(everything().size(), 2u);
  // The path goes through the same normalising as in an upsert: backslashes and the trailing
  // separator give docs/plan.md. The marker m3 has that stored path too but stays, as it belongs
  // to the other notebook.
  delete_marker_by_path(db(), "nb", "\\work\\site\\.tamsork\\docs\\plan.md\\");
  EXPECT_EQ(query(db(), "SELECT id FROM markers ORDER BY id"), Rows{"m3"});
}

TEST_F(MarkerOperationsTest, DeletingTheNotebookRemovesItsMarkers) {
  seed("m1", "nb", "a.md", 100);
  seed("m2", "other", "a.md", 100);
  // The notebook is removed with plain SQL, so it is the database schema that has to take the
  // markers along, with no help from the marker functions.
  db().execute("DELETE FROM projects WHERE id = 'nb'");
  EXPECT_EQ(query(db(), "SELECT id FROM markers"), Rows{"m2"});
}

TEST_F(MarkerOperationsTest, ResolvedPathReplacesOnlyThePath) {
  // The notebook is passed in as a value, so this conversion is checked without any stored marker.
  const NotebookRef notebook{"nb", kSite, ".tamsork"};
  const Marker stored{"m", "nb", "docs/a.md", "file", "red", "l", std::nullopt, 7};
  Marker expected = stored;
  expected.entity_path = "/work/site/.tamsork/docs/a.md";
  EXPECT_EQ(marker_with_resolved_path(stored, notebook), expected);
  // A drive letter makes a path absolute with either kind of slash, and the text is handed back as
  // it was, backslashes included.
  for (const char* kept : {"/abs/a.md", "C:/x/a.md", "D:\\x\\a.md"}) {
    Marker absolute = stored;
    absolute.entity_path = kept;
    EXPECT_EQ(marker_with_resolved_path(absolute, notebook).entity_path, kept);
  }
}

TEST_F(MarkerOperationsTest, UpsertInsideACallersTransactionLandsWithItsCommit) {
  {
    // This transaction ends without a commit, so its marker must vanish. If the upsert committed
    // on its own, the row would remain and the next check would fail.
    Transaction outer(db());
    upsert("a.md", "m1");
  }
  EXPECT_TRUE(everything().empty());
  {
    Transaction outer(db());
    upsert("a.md", "m1");
    outer.commit();
  }
  EXPECT_EQ(everything().size(), 1u);
}

// A second program's upsert of the same new path, started while the first one's write is still
// open, waits for it and then updates that marker instead of failing on the path index.
TEST_F(MarkerOperationsTest, RacingUpsertsOfOnePathMeetInOneMarker) {
  Connection second = Connection::open(ws_.dir() / "tamsork.db", OpenMode::read_write);
  // Written by the other thread and read only after the join, so it needs no lock.
  std::string second_error;
  {
    Transaction first(db());
    upsert("docs/plan.md", "first", "file", "red");
    std::thread racer([&] {
      // Catching the error inside the thread matters: an exception that leaves a thread's function
      // ends the whole program.
      second_error = error_text([&] {
        upsert_marker(second, "second", "nb", kPlan, "folder", "blue", "late", std::nullopt);
      });
    });
    // Gives the other thread time to run into the held write lock. The second connection must be
    // willing to wait longer than this. If the thread started late, the test would still pass but
    // without exercising the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Has to come before the join: the other thread waits for this lock, and joining first would
    // have each side waiting for the other.
    first.commit();
    racer.join();
  }
  EXPECT_EQ(second_error, "no error");
  // The id comes from the first upsert, while type, colour and label come from the later one, so
  // the second call saw the committed row and updated it.
  EXPECT_EQ(query(db(), "SELECT id, entity_path, entity_type, color, label FROM markers"),
            Rows{"first|docs/plan.md|folder|blue|late"});
}

}  // namespace
}  // namespace tamsork_db
