// The page's quick searches as it calls them: tasks of every notebook, the contexts of one
// notebook, and the files and folders of a notebook folder on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tamsork_system/testing/unprivileged.hpp"
#include "command_harness.hpp"
#include "no_access.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testing::field_of;
using testing::keys_of;

using tamsork_db::testing::write_file;

using tamsork::testing::NoAccess;

// Each test puts rows in the database with exec or files on disk with write_file, runs a search
// command through the harness, and compares the answer or the exact error text. Tasks and contexts
// come from the tables, resources from a walk over the notebook's .tamsork folder. Ids are
// compared as ordered lists, so nearly every check on hits is also a check on their ranking.
class SearchCommandsTest : public testing::DbCommandTest {
 protected:
  SearchCommandsTest() { h_.add_notebook("nb", project()); }

  fs::path project() const { return h_.dir() / "project"; }
  fs::path notebook() const { return project() / ".tamsork"; }
  std::string nb(const std::string& relative) const { return (notebook() / relative).string(); }

  // The entries of extra are written over the defaults, so a test can add mode or limit; without
  // them the command uses its own defaults.
  Json resources(const std::string& query, Json extra = Json::object()) {
    Json args = {{"projectPath", project().string()}, {"query", query}};
    for (const auto& [key, value] : extra.items()) args[key] = value;
    return h_.ok("search_tamsork_resources", args);
  }
  // An id is the path relative to the notebook folder, and the list keeps the order of the reply.
  Strings resource_ids(const std::string& query, Json extra = Json::object()) {
    return field_of(resources(query, std::move(extra)), "id");
  }
};

// Tasks -------------------------------------------------------------------------------------

TEST_F(SearchCommandsTest, TaskSearchAnswersSnakeCaseHitsInRankOrder) {
  // The times run against the expected rank: the exact title t3 is the oldest, and t2, which
  // matches only in its description, is newer than t1.
  exec(
      "INSERT INTO project_tasks (id, project_id, title, description, status, created_at,"
      " updated_at) VALUES"
      " ('t1', 'nb', 'Budget review', NULL, 'open', 1, 300),"
      " ('t2', 'nb', 'Misc', 'the budget', 'urgent', 1, 400),"
      " ('t3', 'nb', 'budget', 'x', 'in_progress', 1, 100),"
      " ('t4', 'nb', 'Old budget', NULL, 'completed', 1, 500)");
  // t4 has the newest update and a matching title, so its absence below shows that completed tasks
  // are left out.
  exec("UPDATE project_tasks SET completed_at = 1 WHERE id = 't4'");

  // The spaces around the word and its capital letter must not matter.
  const Json hits = h_.ok("search_tasks", {{"query", " Budget "}});
  // Exact title first, then title prefix, then description. Sorting by updated_at alone would give
  // t2, t1, t3.
  EXPECT_EQ(field_of(hits, "id"), (Strings{"t3", "t1", "t2"}));
  ASSERT_EQ(hits.size(), 3u);
  // The key description is present even when the column is NULL; it is sent as null, not dropped.
  EXPECT_EQ(keys_of(hits[1]),
            (Strings{"id", "title", "description", "status", "project_name", "project_path"}));
  EXPECT_TRUE(hits[1]["description"].is_null());
  EXPECT_EQ(hits[1]["project_name"], "nb");
  EXPECT_EQ(hits[1]["project_path"], project().string());
  EXPECT_EQ(h_.ok("search_tasks", {{"query", "nothing like it"}}), Json::array());
}

TEST_F(SearchCommandsTest, TaskSearchFailures) {
  EXPECT_EQ(h_.error("search_tasks"),
            "invalid args `query` for command `search_tasks`: "
            "command search_tasks missing required key query");
  // With the table renamed the query meets a real database error. The table is not put back, so
  // this has to stay the last step.
  exec("ALTER TABLE project_tasks RENAME TO project_tasks_elsewhere");
  EXPECT_EQ(h_.error("search_tasks", {{"query", "x"}}),
            "Task search failed: Query Error: no such table: project_tasks");
}

// Contexts ----------------------------------------------------------------------------------

TEST_F(SearchCommandsTest, ContextSearchAnswersOnePage) {
  // c1 has the exact name and c3 the newest time, yet c2 comes first below: the expected order c2,
  // c3, c1 goes by status, active before next before archived.
  exec(
      "INSERT INTO session_contexts (id, project_id, name, description, status, created_at,"
      " updated_at) VALUES"
      " ('c1', 'nb', 'Roadmap', NULL, 'archived', 1, 10),"
      " ('c2', 'nb', 'Q3 roadmap', 'draft', 'active', 1, 20),"
      " ('c3', 'nb', 'Roadmap review', NULL, 'next', 1, 30),"
      " ('c4', 'nb', 'Unrelated', NULL, 'active', 1, 40)");

  // A null limit acts like a missing one. With c3 excluded and a limit of 1, c2 fills the page and
  // c1 is left over, so hasMore is true. A limit of 0 gives an empty page with hasMore false,
  // although three contexts match.
  const struct {
    Json args;
    Strings ids;
    bool has_more;
  } cases[] = {
      {{{"query", "roadmap"}, {"excludeIds", Json::array()}}, {"c2", "c3", "c1"}, false},
      {{{"query", "roadmap"}, {"excludeIds", Json::array()}, {"limit", nullptr}},
       {"c2", "c3", "c1"},
       false},
      {{{"query", "roadmap"}, {"excludeIds", {"c3"}}, {"limit", 1}}, {"c2"}, true},
      {{{"query", "roadmap"}, {"excludeIds", Json::array()}, {"limit", 0}}, {}, false},
      {{{"query", " \t "}, {"excludeIds", Json::array()}}, {}, false},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    args["projectId"] = "nb";
    const Json page = h_.ok("db_search_project_contexts", args);
    EXPECT_EQ(keys_of(page), (Strings{"contexts", "hasMore"})) << args.dump();
    EXPECT_EQ(field_of(page["contexts"], "id"), c.ids) << args.dump();
    EXPECT_EQ(page["hasMore"], c.has_more) << args.dump();
  }
  const Json page = h_.ok("db_search_project_contexts",
                          {{"projectId", "nb"}, {"query", "q3"}, {"excludeIds", Json::array()}});
  // The whole object is compared, so the description "draft" must not be part of the answer.
  EXPECT_EQ(page["contexts"][0],
            (Json{{"id", "c2"}, {"name", "Q3 roadmap"}, {"status", "active"}}));
}

TEST_F(SearchCommandsTest, ContextSearchFailures) {
  const Json base = {{"projectId", "nb"}, {"query", "x"}, {"excludeIds", Json::array()}};
  Json negative = base;
  // Refused while the arguments are read. Only the start of the message is compared, up to the
  // reason.
  negative["limit"] = -1;
  EXPECT_TRUE(h_.error("db_search_project_contexts", negative)
                  .starts_with("invalid args `limit` for command `db_search_project_contexts`: "));
  Json missing = base;
  // Unlike limit, excludeIds must be given even when there is nothing to exclude.
  missing.erase("excludeIds");
  EXPECT_EQ(h_.error("db_search_project_contexts", missing),
            "invalid args `excludeIds` for command `db_search_project_contexts`: "
            "command db_search_project_contexts missing required key excludeIds");

  // Stays renamed for the blank query below, whose success then proves that no query was run.
  exec("ALTER TABLE session_contexts RENAME TO session_contexts_elsewhere");
  EXPECT_EQ(h_.error("db_search_project_contexts", base),
            "Failed to search contexts: Query Error: no such table: session_contexts");
  // A blank query never reaches the database.
  Json blank = base;
  blank["query"] = "  ";
  EXPECT_EQ(h_.ok("db_search_project_contexts", blank),
            (Json{{"contexts", Json::array()}, {"hasMore", false}}));
}

// Resources ---------------------------------------------------------------------------------

TEST_F(SearchCommandsTest, ResourceHitsRankPrefixThenDepthThenName) {
  write_file(notebook() / "notes" / "note-ideas.md");
  write_file(notebook() / "notes" / "tasks.md");
  write_file(notebook() / "archive" / "notebook.md");
  write_file(notebook() / "misc" / "my-notes.md");
  write_file(notebook() / "misc" / "other.md");

  const Json hits = resources("Note");
  // Names that begin with "note" come first: notes at the top level, then note-ideas.md and
  // notebook.md one level down, ordered by name and not by path, since archive would sort before
  // notes. The last two do not begin with it: my-notes.md has it inside the name, tasks.md only in
  // its folder's name.
  EXPECT_EQ(field_of(hits, "id"), (Strings{"notes", "notes/note-ideas.md", "archive/notebook.md",
                                           "misc/my-notes.md", "notes/tasks.md"}));
  ASSERT_EQ(hits.size(), 5u);
  // displayPath is the parent folder relative to the notebook, so it is empty for an entry at the
  // top level.
  EXPECT_EQ(hits[0], (Json{{"id", "notes"},
                           {"name", "notes"},
                           {"path", nb("notes")},
                           {"isFolder", true},
                           {"displayPath", ""}}));
  EXPECT_EQ(hits[2], (Json{{"id", "archive/notebook.md"},
                           {"name", "notebook.md"},
                           {"path", nb("archive/notebook.md")},
                           {"isFolder", false},
                           {"displayPath", "archive"}}));
}

TEST_F(SearchCommandsTest, ResourceMatchesNameOrRelativePathIgnoringCase) {
  write_file(notebook() / "plan.md");
  write_file(notebook() / "Q3 PLAN.md");
  write_file(notebook() / "plans" / "deep" / "budget.md");
  write_file(notebook() / "other.md");
  write_file(notebook() / "Ärger.md");

  // plan.md and plans begin with the query. The rest follow by depth: Q3 PLAN.md at 0, plans/deep
  // at 1 and budget.md at 2, the last two matched only through their path.
  EXPECT_EQ(resource_ids("  Plan "),
            (Strings{"plan.md", "plans", "Q3 PLAN.md", "plans/deep", "plans/deep/budget.md"}));
  // Case is ignored beyond ASCII too.
  EXPECT_EQ(resource_ids("ÄRGER"), Strings{"Ärger.md"});
  // The ideographic space counts as blank, and a blank query finds nothing rather than everything.
  EXPECT_EQ(resource_ids(" \u3000 "), Strings{});
}

TEST_F(SearchCommandsTest, ResourceModeChoosesKinds) {
  write_file(notebook() / "alpha" / "alpha.md");
  write_file(notebook() / "alpha" / "alpha-sub" / "x.txt");

  const Strings both = {"alpha", "alpha/alpha-sub", "alpha/alpha.md", "alpha/alpha-sub/x.txt"};
  // Only the exact words "folder" and "file" narrow the search. Any other text here, even "Folder"
  // or "files", gives both kinds instead of an error.
  const struct {
    Json mode;
    Strings ids;
  } cases[] = {
      {nullptr, both},
      {"all", both},
      {"Folder", both},
      {"files", both},
      {"folder", {"alpha", "alpha/alpha-sub"}},
      {"file", {"alpha/alpha.md", "alpha/alpha-sub/x.txt"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resource_ids("alpha", {{"mode", c.mode}}), c.ids) << c.mode.dump();
  }
  EXPECT_EQ(resource_ids("alpha"), both);
}

TEST_F(SearchCommandsTest, ResourceLimitBoundsTheWalk) {
  // One file more than the 500 hits that the largest limit below is cut to.
  for (int i = 0; i < 501; ++i) {
    char name[16];
    // Zero padding makes the order by name equal the order by number, so m000.md is first under
    // each limit.
    std::snprintf(name, sizeof name, "m%03d.md", i);
    write_file(notebook() / "bulk" / name);
  }
  // No limit means 120 hits, 0 is raised to 1, 3 is taken as it is, and 1000 is cut to 500.
  const struct {
    Json limit;
    std::size_t hits;
  } cases[] = {{nullptr, 120}, {0, 1}, {3, 3}, {1000, 500}};
  for (const auto& c : cases) {
    const Json hits = resources("m", {{"limit", c.limit}});
    EXPECT_EQ(hits.size(), c.hits) << c.limit.dump();
    EXPECT_EQ(hits[0]["id"], "bulk/m000.md") << c.limit.dump();
  }
  EXPECT_TRUE(h_.error("search_tamsork_resources",
                       {{"projectPath", project().string()}, {"query", "m"}, {"limit", 1.5}})
                  .starts_with("invalid args `limit` for command `search_tamsork_resources`: "));
}

TEST_F(SearchCommandsTest, ResourceHitsAreTheFirstMetInTheWalk) {
  write_file(notebook() / "b" / "x-match.md");
  write_file(notebook() / "A" / "x-match.md");
  write_file(notebook() / "z-match.md");
  // The limit ends the walk before the hits are ranked. The walk goes into A and b before it
  // reaches z-match.md, so two hits are complete without the file that would rank first.
  EXPECT_EQ(resource_ids("match", {{"limit", 2}}), (Strings{"A/x-match.md", "b/x-match.md"}));
  // With room for a third hit the walk reaches z-match.md, and its lower depth then puts it on
  // top.
  EXPECT_EQ(resource_ids("match", {{"limit", 3}}),
            (Strings{"z-match.md", "A/x-match.md", "b/x-match.md"}));
}

TEST_F(SearchCommandsTest, HiddenEntriesAreNeitherHitsNorEntered) {
  write_file(notebook() / ".git" / "plan.md");
  write_file(notebook() / ".plan.md");
  // A hidden folder is skipped below the top level as well.
  write_file(notebook() / "visible" / ".hidden" / "plan.md");
  write_file(notebook() / "visible" / "plan.md");
  EXPECT_EQ(resource_ids("plan"), Strings{"visible/plan.md"});
}

TEST_F(SearchCommandsTest, MissingNotebookFolderAnswersEmpty) {
  const struct {
    std::string project_path;
  } cases[] = {
      {(h_.dir() / "unregistered").string()},
      {(h_.dir() / "nowhere" / "deeper").string()},
      // Cut at the NUL byte, the path would name a folder that holds a match.
      {(h_.dir() / "cut").string() + std::string(1, '\0')},
  };
  // The match lies in cut itself, not in cut/.tamsork: a path of cut, NUL and /.tamsork, handed on
  // as a C string, would end at cut and find it.
  write_file(h_.dir() / "cut" / "plan.md");
  write_file(h_.dir() / "unregistered" / ".tamsork");  // a file, not a folder
  // A match in the registered notebook, which must not turn up when another project path is given.
  write_file(notebook() / "plan.md");
  for (const auto& c : cases) {
    EXPECT_EQ(
        h_.ok("search_tamsork_resources", {{"projectPath", c.project_path}, {"query", "plan"}}),
        Json::array())
        << c.project_path;
  }
  // An unregistered project folder is searched in its default notebook folder.
  write_file(h_.dir() / "loose" / ".tamsork" / "plan.md");
  EXPECT_EQ(field_of(h_.ok("search_tamsork_resources",
                           {{"projectPath", (h_.dir() / "loose").string()}, {"query", "plan"}}),
                     "path"),
            Strings{(h_.dir() / "loose" / ".tamsork" / "plan.md").string()});
}

TEST_F(SearchCommandsTest, LinksAreFollowedOnlyInsideTheNotebookAndNeverInCircles) {
  write_file(notebook() / "plans" / "q3.md");
  write_file(h_.dir() / "outside" / "q3-secret.md");
  fs::create_directory_symlink(notebook() / "plans", notebook() / "alias");
  // Makes a circle: plans/up leads back to the notebook that contains it.
  fs::create_directory_symlink(notebook(), notebook() / "plans" / "up");
  fs::create_directory_symlink(h_.dir() / "outside", notebook() / "out");

  // The link sorts before its target; both are walked, each once.
  EXPECT_EQ(resource_ids("q3", {{"limit", 500}}), (Strings{"alias/q3.md", "plans/q3.md"}));
  // Both ways to the link are hits as folders, but neither is entered, or paths below alias/up and
  // plans/up would match too.
  const Json links = resources("up", {{"limit", 500}});
  EXPECT_EQ(field_of(links, "id"), (Strings{"alias/up", "plans/up"}));
  EXPECT_TRUE(links[1]["isFolder"]);
  // The link itself is a hit, but its target lies outside the notebook. Were it entered,
  // out/q3-secret.md would match through its path.
  const Json out = resources("out", {{"limit", 500}});
  EXPECT_EQ(field_of(out, "id"), Strings{"out"});
  EXPECT_TRUE(out[0]["isFolder"]);
}

// Sent with U+FFFD, such a name would name nothing on disk: it is left out, with all below it.
TEST_F(SearchCommandsTest, NamesThatAreNotUtf8AreLeftOut) {
  // The bytes 0xFF and 0xFE never occur in UTF-8. Here the bad name is a folder's, so the
  // well-named plan.md inside is lost with it.
  write_file(notebook() / "f\xff" / "plan.md");
  write_file(notebook() / "plan\xfe.md");
  write_file(notebook() / "g" / "plan.md");
  EXPECT_EQ(resource_ids("plan"), Strings{"g/plan.md"});
}

TEST_F(SearchCommandsTest, AFolderThatCannotBeListedFailsTheSearch) {
  write_file(notebook() / "a-plan.md");
  write_file(notebook() / "z" / "plan.md");
  TAMSORK_SKIP_AS_SUPERUSER("permissions do not stop the superuser");
  // A named object, so that the folder stays locked for both searches below.
  NoAccess locked(notebook() / "z");
  // One folder that cannot be read fails the whole search, and the hit a-plan.md is not returned
  // as a partial answer.
  EXPECT_EQ(h_.error("search_tamsork_resources",
                     {{"projectPath", project().string()}, {"query", "plan"}}),
            "Failed to read dir: Permission denied (os error 13)");
  // Once the hits are complete the walk never comes to it.
  EXPECT_EQ(resource_ids("plan", {{"limit", 1}}), Strings{"a-plan.md"});
}

}  // namespace
}  // namespace tamsork::commands
