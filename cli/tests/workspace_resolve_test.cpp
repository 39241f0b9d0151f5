// Resolution by id, exact name or title, and the messages that say what to type next: notebooks,
// contexts and groups, list items, and the targets of reads and writes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tamsork_db/lib.hpp"
#include "test_support.hpp"
#include "workspace/items.hpp"
#include "workspace/named.hpp"
#include "workspace/notebook.hpp"
#include "workspace/targets.hpp"

namespace tamsork::cli::workspace {
namespace {

using tamsork_db::testing::TempDir;
using Opt = std::optional<std::string>;

// The message of the CliError that `resolve` throws, or "ok:<id>" when it resolves.
template <typename Resolve>
std::string outcome_of(Resolve resolve) {
  // Each outcome becomes one string, so a table can list ids and messages side by side. The "ok:"
  // prefix keeps a resolved id from ever being taken for a message.
  try {
    return "ok:" + resolve();
  } catch (const CliError& error) {
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and so does not
    // compile in a function that returns a string.
    EXPECT_EQ(error.kind, CliError::Kind::Message);
    return error.message;
  }
}

// The notebooks that the context and group tests resolve against, built once on first use and
// handed out by const reference. Matches are read through pointers after the call, so the data has
// to outlive them. The entries overlap on purpose: "Login rework" is in two notebooks, "Twin" and
// " twin " clash inside Atlas, and the context x1 is named like the id c-docs2. A changed entry
// alters the expected menus below.
const std::vector<NotebookNames>& workspace() {
  static const std::vector<NotebookNames> notebooks{
      {"nb-a",
       "Atlas",
       {{"c-login", "Login rework", "active"},
        {"c-docs", "Docs pass", "next"},
        {"c-old", "Old spike", "completed"},
        {"c-twin1", "Twin", "active"},
        {"c-twin2", " twin ", "archived"},
        {"x1", "c-docs2", "active"},
        {"c-docs2", "Other", "active"}},
       {{"g-rel", "Release"}, {"g-res", " Research "}}},
      {"nb-b", "Beta", {{"b-login", "Login rework", "active"}}, {}},
      {"nb-c", "Cold", {{"c-done", "Done", "completed"}}, {}},
  };
  return notebooks;
}

// Ids and names are both compared without regard to case or surrounding blanks, so " C-DOCS "
// finds c-docs and "docs PASS" finds the same context by its name.
TEST(ResolveContextTest, FindsByIdOrExactName) {
  const struct {
    Opt wanted;
    Opt notebook;
    // The id of the notebook that settles a tie between notebooks when no notebook was named.
    Opt preferred;
    const char* id;
    // True only when the preferred notebook decided. "Login rework" with nb-b needs it and reports
    // true; "Done" exists in one notebook, so it reports false although a preferred notebook was
    // given.
    bool preferred_flag;
  } cases[] = {
      {"c-docs", {}, {}, "c-docs", false},
      {" C-DOCS ", {}, {}, "c-docs", false},
      {"docs PASS", {}, {}, "c-docs", false},
      // One context's id and another's name: the id wins.
      {"c-docs2", {}, {}, "c-docs2", false},
      {"Login rework", {}, "nb-b", "b-login", true},
      {"Login rework", "beta", {}, "b-login", false},
      {"Login rework", " NB-A ", "nb-b", "c-login", false},
      // A name in one notebook only is found there whatever the linked notebook is.
      {"Done", {}, "nb-a", "c-done", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted.value_or("<none>"));
    const auto match = resolve_context(workspace(), c.wanted, c.notebook, c.preferred);
    EXPECT_EQ(match.item->id, c.id);
    EXPECT_EQ(match.preferred, c.preferred_flag);
  }
}

// The two kinds of list differ. The menu after a miss offers active and next contexts and marks
// only the status that is not active, as in "Docs pass [next]". An ambiguity lists every match,
// archived ones too, each with its status and id.
TEST(ResolveContextTest, MissesAndAmbiguitiesSayWhatToTypeNext) {
  const struct {
    Opt wanted;
    // A blank notebook counts as none given, which is why the "   " row gets the menu of all
    // notebooks. A notebook that matches nothing is reported before the context is looked for, as
    // the " zzz " row shows.
    Opt notebook;
    // nb-c has no context named "Login rework", so preferring it leaves the tie between Atlas and
    // Beta standing.
    Opt preferred;
    const char* message;
  } cases[] = {
      {"Login rework",
       {},
       {},
       R"(More than one notebook has a context named "Login rework". Add --notebook with one of:
- --notebook "Atlas"
- --notebook "Beta")"},
      {"Login rework",
       {},
       "nb-c",
       R"(More than one notebook has a context named "Login rework". Add --notebook with one of:
- --notebook "Atlas"
- --notebook "Beta")"},
      // Two contexts of one notebook: the preferred notebook does not choose between them.
      {"twin",
       {},
       "nb-a",
       R"(More than one context in the Atlas notebook is named "twin". Pass the id:
- Twin [active] c-twin1
- twin [archived] c-twin2)"},
      {std::nullopt, "   ", {}, R"(Name the context: its exact name or id.
In Atlas:
- Login rework
- Docs pass [next]
- Twin
- c-docs2
- Other
In Beta:
- Login rework
Older contexts: list-contexts --search "<topic words>")"},
      {" nothing ",
       "Cold",
       {},
       R"(No context named "nothing" in the Cold notebook. Use an exact name or id.
No active or next contexts.
Older contexts: list-contexts --search "<topic words>" --notebook "Cold")"},
      {"x", " zzz ", {}, R"(No notebook named "zzz". Use an exact name or id.
Notebooks:
- Atlas
- Beta
- Cold)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted.value_or("<none>"));
    EXPECT_EQ(outcome_of([&] {
                return resolve_context(workspace(), c.wanted, c.notebook, c.preferred).item->id;
              }),
              c.message);
  }
}

// Notebook names that differ only in case and blanks are the same name, so only the id can
// separate them. The message repeats the name as typed but lists each notebook under its own
// spelling, trimmed.
TEST(ResolveContextTest, NotebooksOfTheSameNameNeedTheirId) {
  const std::vector<NotebookNames> notebooks{{"n1", "Atlas", {}, {}}, {"n2", "atlas ", {}, {}}};
  EXPECT_EQ(
      outcome_of([&] { return resolve_context(notebooks, Opt("c"), Opt("ATLAS"), {}).item->id; }),
      "More than one notebook is named \"ATLAS\". Pass the id:\n- Atlas n1\n- atlas n2");
  // With no notebooks at all there is no "In ..." section, and the miss still gives the full
  // advice.
  EXPECT_EQ(outcome_of([] { return resolve_context({}, Opt("c"), {}, {}).item->id; }),
            "No context named \"c\" in any notebook. Use an exact name or id.\n"
            "No active or next contexts.\n"
            "Older contexts: list-contexts --search \"<topic words>\"");
}

// Groups have no status, so a miss offers all of them, and there is no older-groups line to point
// to. The stored name " Research " is matched and printed without its blanks.
TEST(ResolveGroupTest, GroupsListEveryGroupAndHaveNoHint) {
  EXPECT_EQ(resolve_group(workspace(), Opt("research"), {}, {}).item->id, "g-res");
  EXPECT_EQ(outcome_of([] { return resolve_group(workspace(), Opt("Nope"), {}, {}).item->id; }),
            "No group named \"Nope\" in any notebook. Use an exact name or id.\n"
            "In Atlas:\n- Release\n- Research");
  // Naming a notebook narrows the menu to it. Beta holds no groups, which gives the sentence in
  // place of an empty list.
  EXPECT_EQ(
      outcome_of([] { return resolve_group(workspace(), Opt("Nope"), Opt("Beta"), {}).item->id; }),
      "No group named \"Nope\" in the Beta notebook. Use an exact name or id.\n"
      "No groups yet.");
  // The message can also be built directly for one notebook. It trims the wanted name and has the
  // same form as the miss with a named notebook above.
  EXPECT_EQ(group_miss_message(workspace()[0], " Gone "),
            "No group named \"Gone\" in the Atlas notebook. Use an exact name or id.\n"
            "In Atlas:\n- Release\n- Research");
}

// Unlike contexts, items match their id with case respected, after trimming. "t-5" therefore
// misses the item T-5, while "DEPLOY" still finds the title "Deploy". An id beats a title: " t-1 "
// gives the item t-1 and not t-2, whose title is "t-1".
TEST(ResolveItemTest, ItemsMatchIdsExactlyAndTitlesLoosely) {
  const std::vector<TitledItem> items{
      {"t-1", "Deploy"}, {"t-2", "t-1"}, {"t-3", "Review "}, {"t-4", "review"}, {"T-5", "Five"}};
  const struct {
    const char* wanted;
    // Either "ok:" and the id, or the full message, as outcome_of returns them.
    const char* result;
  } cases[] = {
      {" t-1 ", "ok:t-1"},
      {"DEPLOY", "ok:t-1"},
      {"t-5", "No task titled \"t-5\". Use its exact title or id."},
      {"  ", "Name the task: its exact title or id."},
      {"REVIEW",
       "More than one task is titled \"REVIEW\". Pass the id:\n- Review t-3\n- review t-4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of([&] { return resolve_list_path(items, c.wanted, "task").id; }), c.result)
        << c.wanted;
  }
  // The last argument is the noun of the message, so one function serves tasks, linked files and
  // other titled things.
  EXPECT_EQ(outcome_of([] { return resolve_list_path({}, "x", "linked file").id; }),
            "No linked file titled \"x\". Use its exact title or id.");

  // The candidates point into `items`, which must stay unchanged while they are in use.
  std::vector<const TitledItem*> candidates;
  for (const auto& item : items) candidates.push_back(&item);
  // A miss is a null result here, where resolve_list_path throws. The caller has to test for it
  // before reading the id.
  EXPECT_EQ(resolve_titled_item(candidates, "nothing", "note list"), nullptr);
  EXPECT_EQ(resolve_titled_item(candidates, "five", "note list")->id, "T-5");
}

// GoogleTest builds a new fixture object for each test, so no test sees the rows or notebooks of
// another.
class ToolDatabaseTest : public ::testing::Test {
 protected:
  // The notebooks passed in are what the tool is taken to have loaded at open. They are
  // independent of the rows in the file, which a test inserts itself where it needs them.
  ToolDatabase database(std::vector<NotebookSummary> notebooks, Opt option, Opt linked) {
    // The braces take the linked notebook before the option, the reverse of the parameters. Both
    // are Opt, so swapping them would compile and quietly change what each test means.
    return ToolDatabase{std::move(notebooks), "", std::move(linked), std::move(option),
                        tamsork_db::init_database_at(dir_ / "tamsork.db")};
  }
  // Outlives the ToolDatabase locals of a test body, because the fixture is destroyed after the
  // body returns.
  TempDir dir_;
};

// An explicit option goes first and the linked notebook is used only without one. The second
// notebook is named "nb-1", the id of the first, to show that an id wins over a name here as well.
TEST_F(ToolDatabaseTest, ResolveNotebookByOptionOrLinkedRepository) {
  const std::vector<NotebookSummary> notebooks{{"nb-1", "Atlas", "/a", ".tamsork"},
                                               {"nb-2", "nb-1", "/b", ".tamsork"},
                                               {"nb-3", "atlas", "/c", ".tamsork"}};
  auto id_of = [&](Opt option, Opt linked) {
    return outcome_of([&] {
      // A named local, because the choice is read through a pointer and the database must still
      // exist when the id is copied out.
      const auto db = database(notebooks, option, linked);
      const auto choice = resolve_notebook(db);
      return choice.notebook->id + (choice.picked_by_linked_repo ? " linked" : "");
    });
  };
  EXPECT_EQ(id_of(" NB-1 ", {}), "ok:nb-1");
  // The option beats the linked notebook, and the missing " linked" suffix shows that the choice
  // was not credited to the link.
  EXPECT_EQ(id_of("nb-1", "nb-3"), "ok:nb-1");
  EXPECT_EQ(id_of({}, "nb-3"), "ok:nb-3 linked");
  EXPECT_EQ(id_of("ATLAS", {}),
            "More than one notebook is named \"ATLAS\". Pass the id:\n- Atlas nb-1\n- atlas nb-3");
  // A linked id that fits no loaded notebook counts as no link, so the user is asked to name one.
  EXPECT_EQ(id_of({}, "gone"),
            "Name the notebook with --notebook \"<name>\".\nNotebooks:\n- Atlas\n- nb-1\n- atlas");
  EXPECT_EQ(outcome_of([&] { return resolve_notebook(database({}, {}, {})).notebook->id; }),
            "Name the notebook with --notebook \"<name>\".\nNo notebooks are registered yet.");
}

// Loading is limited by the option, never by the link. The notebooks keep the order they had at
// open, nb-2 before nb-1, although the rows are inserted the other way round.
TEST_F(ToolDatabaseTest, NamesComeFromTheNamedNotebookElseFromEveryLoadedNotebook) {
  // nb-2 comes first as loaded at open; nb-x is in the file but was not loaded.
  const std::vector<NotebookSummary> notebooks{{"nb-2", "Beta", "/b", ".tamsork"},
                                               {"nb-1", "Atlas", "/a", ".tamsork"}};
  ToolDatabase db = database(notebooks, {}, {});
  db.connection.execute(
      "INSERT INTO projects (id, name, path, created_at, updated_at) VALUES"
      " ('nb-1', 'Atlas', '/a', 1, 1), ('nb-2', 'Beta', '/b', 1, 1), ('nb-x', 'X', '/x', 1, 1);"
      "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at)"
      " VALUES ('a1', 'nb-1', 'One', 'active', 1, 2), ('a2', 'nb-1', 'Two', 'next', 1, 1),"
      " ('b1', 'nb-2', 'One', 'active', 1, 1), ('x1', 'nb-x', 'One', 'active', 1, 1);"
      "INSERT INTO context_groups (id, project_id, name, position, created_at, updated_at)"
      " VALUES ('ga', 'nb-1', 'G', 0, 1, 1), ('gx', 'nb-x', 'G', 0, 1, 1);");
  // Shows an index as text: for each notebook its id, a colon, then its context and group ids, and
  // at the end the size of contexts_by_id. Both choices are set on the shared `db` in every call,
  // so no call depends on the one before it.
  auto load = [&](Opt option, Opt linked, NameKind kind) {
    return outcome_of([&] {
      db.notebook_option = option;
      db.linked_notebook_id = linked;
      const NotebookIndex index = load_notebook_names(db, kind);
      std::string shown;
      for (const auto& names : index.notebooks) {
        shown += names.id + ":";
        for (const auto& context : names.contexts) shown += " " + context.id;
        for (const auto& group : names.groups) shown += " " + group.id;
        shown += ";";
      }
      return shown + " by id " + std::to_string(index.contexts_by_id.size());
    });
  };
  // The three contexts by id are b1, a1 and a2. x1 is in the file as well, but its notebook was
  // not loaded, so it is not counted.
  EXPECT_EQ(load({}, {}, NameKind::contexts), "ok:nb-2: b1;nb-1: a1 a2; by id 3");
  // The linked notebook settles ties only: every notebook is still searched.
  EXPECT_EQ(load({}, "nb-1", NameKind::contexts), "ok:nb-2: b1;nb-1: a1 a2; by id 3");
  // Loading groups leaves the contexts out entirely, which is why the count by id is 0 and nb-2
  // shows nothing after its colon.
  EXPECT_EQ(load({}, {}, NameKind::groups), "ok:nb-2:;nb-1: ga; by id 0");
  // A named notebook shuts out the linked one: only the two contexts of nb-1 are read, although
  // nb-2 is linked.
  EXPECT_EQ(load(" NB-1", "nb-2", NameKind::contexts), "ok:nb-1: a1 a2; by id 2");
  EXPECT_EQ(load("beta", {}, NameKind::groups), "ok:nb-2:; by id 0");
  EXPECT_EQ(load("Gamma", {}, NameKind::contexts),
            "No notebook named \"Gamma\". Use an exact name or id.\nNotebooks:\n- Beta\n- Atlas");
}

// A name is looked up by one query; what it finds must resolve exactly as the full list would,
// Unicode blanks and case included, and a miss still lists every context to offer.
TEST_F(ToolDatabaseTest, ANamePicksFromTheContextsOneQueryFindsAndAMissListsThemAll) {
  ToolDatabase db = database({{"nb-1", "Atlas", "/a", ".tamsork"}, {"nb-2", "Beta", "/b", ".tamsork"}},
                             {}, {});
  // The names are chosen for what a plain ASCII comparison in SQL would miss: an accented letter,
  // no-break spaces around a2, a tab after a4, and the Kelvin sign in a5, which folds to "k".
  db.connection.execute(
      "INSERT INTO projects (id, name, path, created_at, updated_at) VALUES"
      " ('nb-1', 'Atlas', '/a', 1, 1), ('nb-2', 'Beta', '/b', 1, 1);"
      "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at)"
      " VALUES ('a1', 'nb-1', 'Caf\u00e9 Plan', 'active', 1, 6),"
      " ('a2', 'nb-1', '\u00a0Release\u00a0', 'active', 1, 5),"
      " ('a3', 'nb-1', 'Ship it', 'active', 1, 4),"
      " ('a4', 'nb-1', ' ship IT' || char(9), 'next', 1, 3),"
      " ('a5', 'nb-1', 'Kelvin \u212a', 'archived', 1, 2),"
      " ('b1', 'nb-2', 'Other', 'active', 1, 1);");
  const struct {
    const char* wanted;
    Opt notebook;
    const char* outcome;
    // The contexts read for the name, in order: those it matches in ASCII and every one with a
    // byte outside printable ASCII (a1, a2 and a5, and a4 for its tab), which only the full
    // comparison can judge.
    const char* loaded;
  } cases[] = {
      {"CAF\u00c9 PLAN", {}, "ok:a1", "a1 a2 a4 a5"},
      {"release", "Atlas", "ok:a2", "a1 a2 a4 a5"},
      {"kelvin k", {}, "ok:a5", "a1 a2 a4 a5"},
      {" A3 ", {}, "ok:a3", "a1 a2 a3 a4 a5"},
      {"other", {}, "ok:b1", "a1 a2 a4 a5 b1"},
      {"ship it", "nb-1", 
       "More than one context in the Atlas notebook is named \"ship it\". Pass the id:\n"
       "- Ship it [active] a3\n- ship IT [next] a4",
       "a1 a2 a3 a4 a5"},
      {"nothing", {},
       "No context named \"nothing\" in any notebook. Use an exact name or id.\n"
       "In Atlas:\n- Caf\u00e9 Plan\n- Release\n- Ship it\n- ship IT [next]\n"
       "In Beta:\n- Other\n"
       "Older contexts: list-contexts --search \"<topic words>\"",
       "a1 a2 a3 a4 a5 b1"},
  };
  // Each name is resolved as a read does it and then loaded once more by itself, so that the rows
  // the query brought back can be checked apart from the result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    db.notebook_option = c.notebook;
    EXPECT_EQ(outcome_of([&] { return load_read_target(db, std::string(c.wanted)).context.id; }),
              c.outcome);
    // With a name as the third argument only possible matches are loaded. For "release" that
    // leaves out a3, whose plain ASCII name does not match; for "nothing" no candidate fits, so
    // all six contexts are loaded for the menu.
    const NotebookIndex index = load_notebook_names(db, NameKind::contexts, std::string(c.wanted));
    std::string loaded;
    for (const auto& names : index.notebooks) {
      for (const auto& context : names.contexts) loaded += (loaded.empty() ? "" : " ") + context.id;
    }
    EXPECT_EQ(loaded, c.loaded);
  }
}

// An empty result means the item stays where it is. That covers no destination at all, the general
// scope for an item already there, and a name that resolves to the item's own context.
TEST_F(ToolDatabaseTest, WriteTargetsMoveOnlyWhenTheDestinationDiffers) {
  ToolDatabase db = database({{"nb", "Atlas", "/a", ".tamsork"}}, {}, {});
  db.connection.execute(
      "INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('nb', 'Atlas', '/a',"
      " 1, 1);"
      "INSERT INTO session_contexts (id, project_id, name, status, created_at, updated_at)"
      " VALUES ('c1', 'nb', 'One', 'active', 1, 1), ('c2', 'nb', 'Two', 'next', 1, 1);");
  const ContextSummary one{"c1", "nb", "One", std::nullopt, "active", std::nullopt};
  // Both targets point at the first element of db.notebooks, so that vector must not grow or be
  // replaced while they are in use.
  const WriteTarget in_context{one, &db.notebooks[0], false};
  const WriteTarget general{std::nullopt, &db.notebooks[0], false};
  tamsork_db::Transaction transaction(db.connection);

  EXPECT_FALSE(load_write_target(std::nullopt, transaction, db, in_context));
  EXPECT_FALSE(load_write_target(Destination(GeneralScope{}), transaction, db, general));
  EXPECT_FALSE(load_write_target(Destination(std::string(" one ")), transaction, db, in_context));
  // Leaving a context for the general scope gives an end with the notebook's id and no context; a
  // move into a context, further down, gives the context's id and no notebook.
  auto to_general = load_write_target(Destination(GeneralScope{}), transaction, db, in_context);
  ASSERT_TRUE(to_general);
  EXPECT_EQ(own_label(*to_general), (MoveEnd{std::nullopt, MoveScope::project, "nb"}));
  auto to_two = load_write_target(Destination(std::string("TWO")), transaction, db, general);
  ASSERT_TRUE(to_two);
  EXPECT_EQ(own_label(*to_two), (MoveEnd{"c2", MoveScope::context, std::nullopt}));
  // The result is dropped and an empty string returned, so a call that wrongly succeeded would
  // show as "ok:" and fail the comparison.
  EXPECT_EQ(outcome_of([&] {
              load_write_target(Destination(std::string("Three")), transaction, db, general);
              return std::string();
            }),
            "No context named \"Three\" in the Atlas notebook. Use an exact name or id.\n"
            "In Atlas:\n- One\n- Two [next]\n"
            "Older contexts: list-contexts --search \"<topic words>\" --notebook \"Atlas\"");
}

// Database errors fall into two groups: those whose text already speaks to the user pass through
// unchanged, and the rest become the Database kind with the error's category in front.
TEST(SharedHelpersTest, WriteErrorsTitlesAndLabels) {
  using tamsork_db::Error;
  using tamsork_db::ErrorKind;
  EXPECT_EQ(db_err_to_message(Error::custom("Notebook not found: x")),
            (CliError{CliError::Kind::Message, "Notebook not found: x"}));
  EXPECT_EQ(db_err_to_message(Error(ErrorKind::record_not_found, "Task not found: t")),
            (CliError{CliError::Kind::Message, "Task not found: t"}));
  EXPECT_EQ(db_err_to_message(Error(ErrorKind::execution, "database is locked")),
            (CliError{CliError::Kind::Database, "Execution Error: database is locked"}));

  EXPECT_EQ(require_text("  Title ", "Note"), "Title");
  EXPECT_EQ(outcome_of([] { return require_text(" \t", "List"); }), "List title cannot be empty");
  // The label brings its own separator and is empty without a list, so it can be appended without
  // a check.
  EXPECT_EQ(label_format_args("Backlog"), " -> Backlog");
  EXPECT_EQ(label_format_args(std::nullopt), "");

  const tamsork_db::reads::ContextSummary context{"c", "nb", "Login", {}, "next", {}};
  const NotebookSummary notebook{"nb", "Atlas", "/a", ".tamsork"};
  EXPECT_EQ(context_header(context), "Context: Login [next]\n");
  EXPECT_EQ(notebook_header(notebook), "Notebook: Atlas [general]\n");
  EXPECT_EQ(push_linked_repo_hint("x\n", notebook, false), "x\n");
  // The hint follows after one empty line, and only when the linked repository made the choice.
  EXPECT_EQ(push_linked_repo_hint("x\n", notebook, true),
            "x\n\n(The Atlas notebook was picked by the linked repo this folder is in. Add "
            "--notebook \"Atlas\" to follow-up commands.)\n");
}

// No case folding takes place for these ids: "B" finds its row, and "b" finds nothing even though
// it is that row's title.
TEST(SharedHelpersTest, FindRowByKeyComparesIdsExactly) {
  const std::vector<tamsork_db::reads::ListSummary> lists{{"a", "A", {}}, {"B", "b", {}}};
  EXPECT_EQ(find_row_by_key(lists, "B")->title, "b");
  EXPECT_FALSE(find_row_by_key(lists, "b"));
}

}  // namespace
}  // namespace tamsork::cli::workspace
