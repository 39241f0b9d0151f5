// The commands that list, create and edit contexts and make their folders, called through the
// dispatcher as the page calls them: the JSON answers, the error texts and the folders on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using testing::DbCommandHarness;

// The keys of a JSON object, in order.
using testing::keys_of;

// Each test sends context commands through the harness's dispatcher and checks the JSON reply or
// the exact error text, and the disk where folders are involved. The constructor registers
// notebook p1, so a test starts with no contexts and an existing, empty notebook folder. States
// the tests need but do not get through a command, such as an archived context or a fixed
// timestamp, are written with SQL between calls. Calls inside one test build on the rows left by
// earlier ones, so their order matters.
class ContextCommandsTest : public ::testing::Test {
 protected:
  // Leaving the root argument at its default makes add_notebook create the .tamsork folder on
  // disk. notebook_ holds the same path as text, because replies and warnings are compared with it
  // as string prefixes.
  ContextCommandsTest() {
    h_.add_notebook("p1", h_.dir() / "project");
    notebook_ = (h_.dir() / "project" / ".tamsork").string();
  }

  // The fixed projectId and the given name overwrite the same keys in `extra`. A refused create is
  // recorded by ok() as a non-fatal failure and its error value is returned, so the test goes on
  // running.
  Json create(const std::string& name, Json extra = Json::object()) {
    extra["projectId"] = "p1";
    extra["name"] = name;
    return h_.ok("db_create_context", std::move(extra));
  }

  DbCommandHarness h_;
  std::string notebook_;
};

TEST_F(ContextCommandsTest, CreatedContextHasTheFullShape) {
  const Json context = create("  Launch  ", {{"description", ""}, {"kind", " Build "}});
  // The keys are compared as an ordered vector, so moving a field in the reply breaks this check
  // as much as adding or dropping one.
  EXPECT_EQ(
      keys_of(context),
      (std::vector<std::string>{"id", "projectId", "name", "description", "createdAt", "updatedAt",
                                "completedAt", "retro", "notes", "linkedPaths", "status",
                                "tabOrder", "view", "lastOpenDocPath", "isWelcome", "kind"}));
  EXPECT_EQ(context["projectId"], "p1");
  // This command keeps the spaces around a name, while db_create_context_with_folder trims them.
  EXPECT_EQ(context["name"], "  Launch  ");
  // An empty description stays an empty string and is not turned into null; the second context
  // below shows that null is kept apart from it.
  EXPECT_EQ(context["description"], "");
  // The kind is normalised before it is stored: " Build " loses its spaces and its capital.
  EXPECT_EQ(context["kind"], "build");
  EXPECT_EQ(context["status"], "active");
  EXPECT_EQ(context["tabOrder"], 0);
  EXPECT_EQ(context["isWelcome"], false);
  EXPECT_EQ(context["createdAt"], context["updatedAt"]);
  for (const char* key : {"completedAt", "retro", "view", "lastOpenDocPath"}) {
    EXPECT_TRUE(context[key].is_null()) << key;
  }
  EXPECT_EQ(context["notes"], Json::array());
  EXPECT_EQ(context["linkedPaths"], Json::array());

  // An explicit null is accepted for both optional arguments. The tab order continues within the
  // notebook, so the second context gets 1 after 0.
  const Json second = create("Second", {{"description", nullptr}, {"kind", nullptr}});
  EXPECT_EQ(second["tabOrder"], 1);
  EXPECT_TRUE(second["description"].is_null());
  EXPECT_TRUE(second["kind"].is_null());
}

TEST_F(ContextCommandsTest, ErrorsCarryTheCommandPrefix) {
  // This context has to exist first: the duplicate-name case collides with it, and the wrong-type
  // cases need a real id so that only the argument is at fault.
  const std::string id = create("Research")["id"];
  // Two forms of error are covered. Failures inside a command start with its own "Failed to ..."
  // text followed by the error class, while a missing or wrongly typed argument is reported as
  // "invalid args" without that prefix. The first case also shows that names are matched without
  // regard to case or outer spaces: " research " collides with "Research", and the message quotes
  // the stored spelling.
  const struct {
    std::string command;
    Json args;
    std::string error;
  } cases[] = {
      {"db_create_context",
       {{"projectId", "p1"}, {"name", " research "}},
       "Failed to create context: Custom Error: A context named \"Research\" already exists in "
       "this notebook"},
      {"db_create_context",
       {{"projectId", "p1"}, {"name", "X"}, {"kind", "research"}},
       "Failed to create context: Custom Error: Unknown context kind 'research' (expected one "
       "of: build, investigate, series, custom)"},
      {"db_create_context",
       {{"projectId", "nope"}, {"name", "X"}},
       "Failed to create context: Execution Error: FOREIGN KEY constraint failed"},
      {"db_create_context",
       {{"projectId", "p1"}},
       "invalid args `name` for command `db_create_context`: command db_create_context missing "
       "required key name"},
      {"db_get_project_contexts",
       {{"projectId", "nope"}},
       "Failed to get contexts: Custom Error: Notebook not found: nope"},
      {"db_update_context",
       {{"contextId", "nope"}},
       "Failed to update context: RecordNotFound Error: Context not found: nope"},
      {"db_update_context",
       {{"contextId", id}, {"clearDescription", "yes"}},
       "invalid args `clearDescription` for command `db_update_context`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"db_update_context_retro",
       {{"contextId", "nope"}, {"retro", "x"}},
       "Failed to update context retro: RecordNotFound Error: Context not found: nope"},
      {"db_update_context_retro",
       {{"contextId", id}, {"retro", nullptr}},
       "invalid args `retro` for command `db_update_context_retro`: invalid type: null, expected "
       "a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h_.error(c.command, c.args), c.error) << c.command << " " << c.args.dump();
  }
  // Still only "Research" in the notebook, so none of the refused creates left a row in p1.
  EXPECT_EQ(h_.ok("db_get_project_contexts", {{"projectId", "p1"}}).size(), 1u);
}

TEST_F(ContextCommandsTest, ListingFiltersByStatusAndNamesComeAsPairs) {
  const std::string first = create("First")["id"];
  const std::string second = create("Second")["id"];
  // The second context is archived directly in the table, with its tab order cleared, so that the
  // status filter has something to leave out.
  h_.with_db([&](tamsork_db::Connection& c) {
    c.prepare("UPDATE session_contexts SET status = 'archived', tab_order = NULL WHERE id = ?")
        .bind(1, second)
        .run();
  });
  const Json active = h_.ok("db_get_project_contexts", {{"projectId", "p1"}, {"status", "active"}});
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0]["id"], first);
  // A null status means no filter, so the archived context is counted too.
  EXPECT_EQ(h_.ok("db_get_project_contexts", {{"projectId", "p1"}, {"status", nullptr}}).size(),
            2u);
  // The status is matched exactly: "Active" finds nothing and is answered with an empty list, not
  // an error.
  EXPECT_EQ(h_.ok("db_get_project_contexts", {{"projectId", "p1"}, {"status", "Active"}}),
            Json::array());

  Json names = h_.ok("db_get_project_context_names", {{"projectId", "p1"}});
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(keys_of(names[0]), (std::vector<std::string>{"id", "name"}));
  // Collecting the pairs in a set leaves the order of the names untested. The archived context is
  // expected here as well, since this command takes no status.
  std::set<std::string> pairs;
  for (const Json& entry : names)
    pairs.insert(entry["id"].get<std::string>() + "=" + entry["name"].get<std::string>());
  EXPECT_EQ(pairs, (std::set<std::string>{first + "=First", second + "=Second"}));
  // An unknown notebook gives an empty list here, whereas db_get_project_contexts fails with
  // "Notebook not found".
  EXPECT_EQ(h_.ok("db_get_project_context_names", {{"projectId", "nope"}}), Json::array());
}

TEST_F(ContextCommandsTest, UpdateFormsTheDescriptionChoiceFromItsArguments) {
  const std::string id = create("Alpha", {{"description", "old"}, {"kind", "build"}})["id"];
  // The cases run in order on one context, each starting from what the previous one left. Clearing
  // wins over a new description, so case one gives null; case two stores an empty string; case
  // three stores "kept". The last two send no description and must still find "kept", and the
  // blank kind in the last one leaves "series" in place.
  const struct {
    Json args;
    Json description;
    std::string kind;
  } cases[] = {
      {{{"description", "new"}, {"clearDescription", true}}, nullptr, "build"},
      {{{"description", ""}, {"clearDescription", false}}, "", "build"},
      {{{"description", "kept"}}, "kept", "build"},
      {{{"clearDescription", nullptr}, {"kind", " SERIES "}}, "kept", "series"},
      {{{"kind", "  "}}, "kept", "series"},
  };
  for (const auto& c : cases) {
    // The table entry is const and the id is known only at run time, so the id is added to a copy.
    Json args = c.args;
    args["contextId"] = id;
    const Json context = h_.ok("db_update_context", args);
    EXPECT_EQ(context["description"], c.description) << c.args.dump();
    EXPECT_EQ(context["kind"], c.kind) << c.args.dump();
    EXPECT_EQ(context["name"], "Alpha");
  }
  // " alpha " equals "Alpha" under the duplicate rule, so this shows that a context does not
  // collide with its own name. The new spelling is stored with its spaces.
  const Json renamed = h_.ok("db_update_context", {{"contextId", id}, {"name", " alpha "}});
  EXPECT_EQ(renamed["name"], " alpha ");
}

TEST_F(ContextCommandsTest, RetroIsStoredAsGivenAndTheContextComesBackWhole) {
  const std::string id = create("Alpha")["id"];
  h_.with_db([&](tamsork_db::Connection& c) {
    c.prepare(
         "INSERT INTO session_context_notes (id, context_id, title, note_type, created_at,"
         " updated_at) VALUES ('n1', ?, 'note', 'objective', 1, 1)")
        .bind(1, id)
        .run();
    // Setting the time back to 5 lets the later check prove that the retro update renews it, even
    // if both calls fall within one clock tick.
    c.prepare("UPDATE session_contexts SET updated_at = 5 WHERE id = ?").bind(1, id).run();
  });
  // An empty retro is a value of its own and comes back as "", not null; writing it leaves the
  // status and tab order alone.
  const Json context = h_.ok("db_update_context_retro", {{"contextId", id}, {"retro", ""}});
  EXPECT_EQ(context["retro"], "");
  EXPECT_EQ(context["status"], "active");
  EXPECT_EQ(context["tabOrder"], 0);
  EXPECT_GT(context["updatedAt"].get<std::int64_t>(), 5);
  ASSERT_EQ(context["notes"].size(), 1u);
  // The note was inserted with the type 'objective', and the reply gives it as "idea".
  EXPECT_EQ(context["notes"][0]["noteType"], "idea");
}

TEST_F(ContextCommandsTest, CreateWithFolderPlacesTheFolderUnderTheNotebook) {
  // Unlike db_create_context, this command trims the name and turns a blank description into null.
  // The folder path loses its outer spaces and slashes: " /work/ideas/ " becomes "work/ideas"
  // under the notebook.
  const Json result = h_.ok("db_create_context_with_folder", {{"projectId", "p1"},
                                                              {"name", " Ideas "},
                                                              {"description", "  "},
                                                              {"kind", "build"},
                                                              {"folderRelPath", " /work/ideas/ "}});
  EXPECT_EQ(keys_of(result),
            (std::vector<std::string>{"context", "linkedFolder", "startingFolders", "warnings"}));
  EXPECT_EQ(result["context"]["name"], "Ideas");
  EXPECT_TRUE(result["context"]["description"].is_null());
  // The context in this reply does not list the new folder yet; a caller finds it in linkedFolder,
  // or in a later listing.
  EXPECT_EQ(result["context"]["linkedPaths"], Json::array());
  EXPECT_EQ(result["linkedFolder"], notebook_ + "/work/ideas");
  EXPECT_EQ(result["startingFolders"], Json::array({"context", "plan", "review"}));
  EXPECT_EQ(result["warnings"], Json::array());
  EXPECT_TRUE(fs::is_directory(notebook_ + "/work/ideas/review"));

  // Read again, the context lists its folder.
  const Json listed = h_.ok("db_get_project_contexts", {{"projectId", "p1"}});
  Json folder_path = Json::object();
  folder_path["path"] = notebook_ + "/work/ideas";
  folder_path["pathType"] = "folder";
  EXPECT_EQ(listed[0]["linkedPaths"], Json::array({folder_path}));

  // Null, empty, blank and slash-only paths all mean that no folder is wanted. The kind "series"
  // has starting folders, yet none are made without a folder to hold them. Using the dumped value
  // in the name keeps the four names distinct, as duplicates are refused.
  for (const Json& blank : {Json(nullptr), Json(""), Json("  "), Json(" /// ")}) {
    const Json none = h_.ok("db_create_context_with_folder", {{"projectId", "p1"},
                                                              {"name", "Blank " + blank.dump()},
                                                              {"kind", "series"},
                                                              {"folderRelPath", blank}});
    EXPECT_TRUE(none["linkedFolder"].is_null());
    EXPECT_EQ(none["startingFolders"], Json::array());
    EXPECT_EQ(none["warnings"], Json::array());
  }
  // "Ideas" and the four blank-path contexts make five.
  EXPECT_EQ(h_.ok("db_get_project_context_names", {{"projectId", "p1"}}).size(), 5u);
}

TEST_F(ContextCommandsTest, CreateWithFolderRefusesBeforeStoringAnything) {
  // The third message shows the path after its leading slash is removed: "/../../etc/x" is
  // reported as "../../etc/x". A drive-letter path is refused as well.
  const struct {
    Json args;
    std::string error;
  } cases[] = {
      {{{"projectId", "p1"}, {"name", "  "}},
       "Failed to create context: Custom Error: Context name cannot be empty"},
      {{{"projectId", "nope"}, {"name", "X"}},
       "Failed to create context: Custom Error: Notebook not found: nope"},
      {{{"projectId", "p1"}, {"name", "X"}, {"folderRelPath", "/../../etc/x"}},
       "Failed to create context: Custom Error: The folder must stay inside the notebook: "
       "../../etc/x"},
      {{{"projectId", "p1"}, {"name", "X"}, {"folderRelPath", "C:\\x"}},
       "Failed to create context: Custom Error: The folder must stay inside the notebook: C:\\x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h_.error("db_create_context_with_folder", c.args), c.error) << c.args.dump();
  }
  EXPECT_EQ(h_.ok("db_get_project_context_names", {{"projectId", "p1"}}), Json::array());
  EXPECT_FALSE(fs::exists(h_.dir() / "project" / "x"));
  // The fixture made this folder, so it must exist and still be empty: a refusal comes before any
  // folder is created.
  EXPECT_TRUE(fs::is_empty(notebook_));
}

TEST_F(ContextCommandsTest, CreateWithFolderTurnsFileProblemsIntoWarnings) {
  { std::ofstream(notebook_ + "/taken") << "a file"; }
  // A plain file already holds the folder's name, so the folder cannot be made. The call still
  // succeeds and stores the context, with the problem given as a warning and no linked folder.
  const Json result = h_.ok("db_create_context_with_folder",
                            {{"projectId", "p1"}, {"name", "Taken"}, {"folderRelPath", "taken"}});
  EXPECT_EQ(result["warnings"], Json::array({"Could not create the folder " + notebook_ +
                                             "/taken: File exists (os error 17)"}));
  EXPECT_TRUE(result["linkedFolder"].is_null());
  EXPECT_EQ(result["context"]["name"], "Taken");
}

TEST_F(ContextCommandsTest, ScaffoldTakesPathAndKindExactlyAsGiven) {
  const std::string folder = (h_.dir() / "loose" / "home").string();
  // This command does not normalise the kind as creation does: "Build" and "build " match nothing,
  // and like null they give three empty lists instead of an error.
  for (const Json& kind : {Json("Build"), Json("build "), Json(nullptr)}) {
    const Json result =
        h_.ok("db_scaffold_starting_folders", {{"folderPath", folder}, {"kind", kind}});
    EXPECT_EQ(result, (Json{{"created", Json::array()},
                            {"existing", Json::array()},
                            {"warnings", Json::array()}}))
        << kind.dump();
  }
  // An unmatched kind does not even create the folder itself.
  EXPECT_FALSE(fs::exists(folder));

  const Json made =
      h_.ok("db_scaffold_starting_folders", {{"folderPath", folder}, {"kind", "series"}});
  EXPECT_EQ(keys_of(made), (std::vector<std::string>{"created", "existing", "warnings"}));
  EXPECT_EQ(made["created"], Json::array({"context", "sessions", "takeaways"}));
  // Repeating the call is harmless: the same three names move from `created` to `existing`.
  const Json again =
      h_.ok("db_scaffold_starting_folders", {{"folderPath", folder}, {"kind", "series"}});
  EXPECT_EQ(again["existing"], Json::array({"context", "sessions", "takeaways"}));
  EXPECT_EQ(again["created"], Json::array());
}

}  // namespace
}  // namespace tamsork::commands
