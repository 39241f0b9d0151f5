// The general notes, general tasks and contexts treat the same kind of input differently on
// purpose: titles stored as sent or trimmed, unknown words folded or refused, which owner a
// parent must have. Each table puts the families side by side, so a change that makes one
// family copy another's rule shows here.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "tamsork_db/context_note_operations.hpp"
#include "tamsork_db/context_operations.hpp"
#include "tamsork_db/project_notes_operations.hpp"
#include "tamsork_db/project_task_operations.hpp"
#include "tamsork_db/session_context_task_operations.hpp"
#include "test_support.hpp"

namespace tamsork_db {
namespace {

// What an operation stored, in brackets so blanks show, or the error it threw.
template <typename F>
std::string outcome(F&& write) {
  // The brackets keep the two results apart: a stored empty title comes back as "[]", while a
  // refusal is the bare error text. Only Error is turned into text; an exception of another type
  // leaves this helper and fails the test instead of being compared.
  try {
    return "[" + write() + "]";
  } catch (const Error& e) {
    return e.what();
  }
}

// GoogleTest builds a new fixture object for each TEST_F, so the workspace and the notebook
// counter start afresh in every test, and ids such as nb1 can recur between tests. Within one
// test, all cases share the same workspace.
class FamilyDifferencesTest : public ::testing::Test {
 protected:
  // Each case runs in a notebook of its own, so names of earlier cases cannot clash.
  std::string fresh_notebook() {
    // The counter is raised before use, so the first notebook of a test is nb1 and the next is
    // nb2. The id is returned only after the notebook has been added, so callers can write into it
    // at once.
    const std::string id = "nb" + std::to_string(++notebooks_);
    ws_.add_notebook(id);
    return id;
  }
  Connection& db() { return ws_.db(); }

  testing::WorkspaceDb ws_;
  int notebooks_ = 0;
};

using Write =
    std::function<std::string(Connection&, const std::string& notebook, const std::string& text)>;

// The write takes its connection and notebook as arguments because the table below sits at
// namespace scope, where no fixture exists to capture. The tables inside the tests use lambdas
// that capture the fixture by reference instead.
struct Family {
  const char* name;
  Write write;
};

// The names are lookup keys: the first test matches its expected rows to these entries by exact
// text, so a renamed entry needs the same change there. Each write returns the title or name from
// the record the operation hands back, which is how trimming becomes visible.
const Family kCreations[] = {
    {"general note",
     [](Connection& c, const std::string& nb, const std::string& title) {
       return create_project_note(c, nb, title, std::nullopt, std::nullopt).title;
     }},
    {"general note list",
     [](Connection& c, const std::string& nb, const std::string& title) {
       return create_project_note_list(c, nb, title, std::nullopt).title;
     }},
    {"general task",
     [](Connection& c, const std::string& nb, const std::string& title) {
       return create_project_task(c, nb, title, std::nullopt, std::nullopt).title;
     }},
    {"general task list",
     [](Connection& c, const std::string& nb, const std::string& title) {
       return create_project_task_list(c, nb, title, std::nullopt).title;
     }},
    {"context",
     [](Connection& c, const std::string& nb, const std::string& name) {
       return create_context(c, nb, name, std::nullopt, std::nullopt).name;
     }},
};

TEST_F(FamilyDifferencesTest, TitlesAreStoredAsSentOrTrimmedAndRefusedWhenBlank) {
  // Tasks and lists word their refusal differently, so each trimmed family is held to its own
  // text.
  const std::string task_empty = "Custom Error: Task title cannot be empty";
  const std::string list_empty = "Custom Error: List title cannot be empty";
  const struct {
    const char* family;
    // These are complete results of outcome(), brackets included. For the input "  Plan  ", a
    // family that stores as sent gives "[  Plan  ]" and one that trims gives "[Plan]".
    std::string padded, empty, blank;
  } expected[] = {
      {"general note", "[  Plan  ]", "[]", "[ \t ]"},
      {"general note list", "[  Plan  ]", "[]", "[ \t ]"},
      {"general task", "[Plan]", task_empty, task_empty},
      {"general task list", "[Plan]", list_empty, list_empty},
      {"context", "[  Plan  ]", "[]", "[ \t ]"},
  };
  for (const auto& row : expected) {
    const Family* family = nullptr;
    for (const Family& f : kCreations) {
      // The conversion to std::string makes this a comparison of characters; comparing the two
      // const char pointers directly would compare addresses.
      if (std::string(f.name) == row.family) family = &f;
    }
    // An assertion that ends the test is needed here, because the lambda below dereferences the
    // pointer. A row whose name matches no entry stops with that name in the message.
    ASSERT_NE(family, nullptr) << row.family;
    // Each call takes a new notebook, so the three writes of a row never meet each other's titles.
    // The notebook is made outside outcome(), so an error in that setup is not mistaken for a
    // refusal of the title.
    const auto create = [&](const std::string& text) {
      const std::string nb = fresh_notebook();
      return outcome([&] { return family->write(db(), nb, text); });
    };
    EXPECT_EQ(create("  Plan  "), row.padded) << row.family;
    EXPECT_EQ(create(""), row.empty) << row.family;
    // A blank title is more than an empty one: " \t " has to be trimmed before the empty check can
    // catch it. The trimming families therefore give the same refusal as for "", while the others
    // keep all three characters.
    EXPECT_EQ(create(" \t "), row.blank) << row.family;
  }
}

// A title with a NUL in it could never be named by a command again (no command line carries
// one): every family of notes, tasks and lists refuses it, created or renamed, and stores
// nothing.
TEST_F(FamilyDifferencesTest, ATitleWithANulIsRefusedByEveryFamily) {
  const std::string nb = fresh_notebook();
  ws_.add_context("c1", nb);
  // The explicit length of 3 is what keeps the NUL. Built from the literal alone, the string would
  // end at the NUL and hold just "a", an acceptable title.
  const std::string nul = std::string("a\0b", 3);
  const auto refusal = [](const std::string& what) {
    // The word filled in is Note, Task or List, so a general family and its context counterpart
    // are expected to give the same sentence.
    return "Custom Error: " + what +
           " title cannot contain a NUL character (U+0000): no command could name it afterwards";
  };
  // One record of each family is created up front with a plain title, to give the rename cases a
  // target. These calls run outside outcome(), so a failure here ends the test rather than showing
  // up as a case result.
  const std::string gn = create_project_note(db(), nb, "n", std::nullopt, std::nullopt).id;
  const std::string gnl = create_project_note_list(db(), nb, "l", std::nullopt).id;
  const std::string gt = create_project_task(db(), nb, "t", std::nullopt, std::nullopt).id;
  const std::string gtl = create_project_task_list(db(), nb, "l", std::nullopt).id;
  const std::string cn = create_context_note(db(), "c1", "n", std::nullopt, std::nullopt).id;
  const std::string cnl = create_context_note_list(db(), "c1", "l", std::nullopt).id;
  const std::string ct =
      create_context_task(db(), "c1", "t", std::nullopt, std::nullopt, std::nullopt).id;
  const std::string ctl = create_context_task_list(db(), "c1", "l", std::nullopt).id;
  // The write label only names the case in a failure message; what is the word that the refusal
  // must begin with after its prefix.
  const struct {
    const char* write;
    const char* what;
    std::function<std::string(const std::string&)> store;
  } cases[] = {
      {"general note", "Note",
       [&](const std::string& t) {
         return create_project_note(db(), nb, t, std::nullopt, std::nullopt).title;
       }},
      {"general note renamed", "Note",
       [&](const std::string& t) {
         return update_project_note(db(), gn, t, std::nullopt, std::nullopt).title;
       }},
      {"general note list", "List",
       [&](const std::string& t) {
         return create_project_note_list(db(), nb, t, std::nullopt).title;
       }},
      {"general note list renamed", "List",
       [&](const std::string& t) {
         return update_project_note_list(db(), gnl, t, std::nullopt).title;
       }},
      {"general task", "Task",
       [&](const std::string& t) {
         return create_project_task(db(), nb, t, std::nullopt, std::nullopt).title;
       }},
      {"general task renamed", "Task",
       [&](const std::string& t) { return update_project_task(db(), gt, t, std::nullopt).title; }},
      {"general task list", "List",
       [&](const std::string& t) {
         return create_project_task_list(db(), nb, t, std::nullopt).title;
       }},
      {"general task list renamed", "List",
       [&](const std::string& t) {
         return update_project_task_list(db(), gtl, t, std::nullopt).title;
       }},
      {"context note", "Note",
       [&](const std::string& t) {
         return create_context_note(db(), "c1", t, std::nullopt, std::nullopt).title;
       }},
      {"context note renamed", "Note",
       [&](const std::string& t) {
         return update_context_note(db(), cn, t, std::nullopt, std::nullopt).title;
       }},
      {"context note list", "List",
       [&](const std::string& t) {
         return create_context_note_list(db(), "c1", t, std::nullopt).title;
       }},
      {"context note list renamed", "List",
       [&](const std::string& t) {
         return update_context_note_list(db(), cnl, t, std::nullopt).title;
       }},
      {"context task", "Task",
       [&](const std::string& t) {
         return create_context_task(db(), "c1", t, std::nullopt, std::nullopt, std::nullopt).title;
       }},
      {"context task renamed", "Task",
       [&](const std::string& t) { return update_context_task(db(), ct, t, std::nullopt).title; }},
      {"context task list", "List",
       [&](const std::string& t) {
         return create_context_task_list(db(), "c1", t, std::nullopt).title;
       }},
      {"context task list renamed", "List",
       [&](const std::string& t) {
         return update_context_task_list(db(), ctl, t, std::nullopt).title;
       }},
  };
  // Each case tries the refused title first and an accepted one second, so a write that refuses
  // everything fails as well. In "x\x01y" the hex escape ends at y because y is not a hex digit; a
  // letter from a to f there would be read as part of the escape.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return c.store(nul); }), refusal(c.what)) << c.write;
    // Other control characters can be typed and named: stored as before.
    EXPECT_EQ(outcome([&] { return c.store("x\x01y"); }), "[x\x01y]") << c.write;
  }
  // The counts are joined as text, one digit per table in the order listed, so a failure shows
  // where the NUL got in: one bad row in project_tasks alone would give "00100000".
  std::string with_nul;
  for (const char* table :
       {"project_notes", "project_note_lists", "project_tasks", "project_task_lists",
        "session_context_notes", "session_context_note_lists", "session_context_tasks",
        "session_context_task_lists"}) {
    // Casting the title to a blob makes instr search bytes, so the zero byte is looked for as data
    // and the result does not depend on how text functions treat a NUL. The count covers the setup
    // rows and the renamed rows too.
    with_nul += testing::query(db(), "SELECT count(*) FROM " + std::string(table) +
                                         " WHERE instr(CAST(title AS BLOB), x'00') > 0")
                    .at(0);
  }
  EXPECT_EQ(with_nul, "00000000");
}

// Renaming is a separate operation from creating, so trimming in one does not imply trimming in
// the other. The expectations here mirror the creation table: notes and contexts keep blanks,
// tasks and task lists trim and refuse a blank title.
TEST_F(FamilyDifferencesTest, RenamesFollowTheirCreationRules) {
  const std::string nb = fresh_notebook();
  const std::string note = create_project_note(db(), nb, "n", std::nullopt, std::nullopt).id;
  const std::string task = create_project_task(db(), nb, "t", std::nullopt, std::nullopt).id;
  const std::string list = create_project_task_list(db(), nb, "l", std::nullopt).id;
  const std::string context = create_context(db(), nb, "c", std::nullopt, std::nullopt).id;
  const struct {
    const char* family;
    std::function<std::string(const std::string&)> rename;
    // Both are complete outcomes for fixed inputs: padded for " x " and blank for two spaces, so
    // "[  ]" has to hold exactly two.
    std::string padded, blank;
  } cases[] = {
      {"general note",
       [&](const std::string& t) {
         return update_project_note(db(), note, t, std::nullopt, std::nullopt).title;
       },
       "[ x ]", "[  ]"},
      {"general task",
       [&](const std::string& t) { return update_project_task(db(), task, t, std::nullopt).title; },
       "[x]", "Custom Error: Task title cannot be empty"},
      {"general task list",
       [&](const std::string& t) {
         return update_project_task_list(db(), list, t, std::nullopt).title;
       },
       "[x]", "Custom Error: List title cannot be empty"},
      {"context",
       [&](const std::string& t) {
         return update_context(db(), context, t, DescriptionChange::keep(), std::nullopt).name;
       },
       "[ x ]", "[  ]"},
  };
  // Both renames act on the same record, one after the other. The blank one therefore meets a
  // record that already carries the title from the padded one.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return c.rename(" x "); }), c.padded) << c.family;
    EXPECT_EQ(outcome([&] { return c.rename("  "); }), c.blank) << c.family;
  }
}

TEST_F(FamilyDifferencesTest, UnknownWordsFallBackOrAreRefused) {
  const std::string nb = fresh_notebook();
  // The status case reuses this one task for both words. The known word completes it first, so the
  // "[open]" expected afterwards shows the unknown word changing a completed task, not merely
  // leaving a new one as it was.
  const std::string task = create_project_task(db(), nb, "t", std::nullopt, std::nullopt).id;
  const struct {
    const char* family;
    std::function<std::string(const std::string&)> store;
    std::string known, unknown;
  } cases[] = {
      // A note type folds old names and anything unknown into a known type.
      {"note type",
       [&](const std::string& w) {
         return create_project_note(db(), nb, "n", std::nullopt, w).note_type;
       },
       "[idea]", "[note]"},
      // A task status never fails: an unknown word reopens the task.
      {"task status",
       [&](const std::string& w) { return set_project_task_status(db(), task, w).status; },
       "[completed]", "[open]"},
      // A context kind is refused, quoting the word as sent.
      {"context kind",
       [&](const std::string& w) {
         // The word is part of the context's name, so the two calls, which share a notebook, use
         // different names. A missing kind would come out as "[none]" and could not pass for a
         // stored one.
         return create_context(db(), nb, "k" + w, std::nullopt, w).kind.value_or("none");
       },
       "[build]",
       "Custom Error: Unknown context kind ' Done ' (expected one of: build, investigate, "
       "series, custom)"},
  };
  // The known words are padded and in mixed or upper case on purpose: " IDEA " must come back as
  // "idea", so these rows also check that blanks and case are ignored. The keys must equal the
  // family names above, since at() throws for a missing one.
  const std::map<std::string, std::string> known_word{
      {"note type", " IDEA "}, {"task status", " Completed "}, {"context kind", " Build "}};
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return c.store(known_word.at(c.family)); }), c.known) << c.family;
    // The same word goes to all three families, so the differing results come from their rules and
    // not from the input. The context refusal must repeat it with its blanks and capital letter.
    EXPECT_EQ(outcome([&] { return c.store(" Done "); }), c.unknown) << c.family;
  }
}

TEST_F(FamilyDifferencesTest, ParentsAndListsMustBelongToTheSameNotebook) {
  const std::string nb = fresh_notebook();
  const std::string other = fresh_notebook();
  // The foreign lists really exist, in the other notebook. The ownership refusals below therefore
  // come from comparing notebooks, not from failing to find the list.
  const std::string foreign_note_list = create_project_note_list(db(), other, "x", std::nullopt).id;
  const std::string foreign_task_list = create_project_task_list(db(), other, "x", std::nullopt).id;
  const std::string note = create_project_note(db(), nb, "n", std::nullopt, std::nullopt).id;
  const struct {
    const char* family;
    std::function<std::string()> write;
    // The full text is compared, prefix included, because the prefix tells the two kinds of
    // refusal apart: "Custom Error" for a list with the wrong owner, "RecordNotFound Error" for an
    // id that is not among the lists of that kind.
    std::string refusal;
  } cases[] = {
      {"note list under a foreign list",
       [&] { return create_project_note_list(db(), nb, "l", foreign_note_list).title; },
       "Custom Error: Parent list does not belong to this notebook"},
      {"task list under a foreign list",
       [&] { return create_project_task_list(db(), nb, "l", foreign_task_list).title; },
       "Custom Error: Parent list does not belong to this notebook"},
      {"task created in a foreign list",
       [&] { return create_project_task(db(), nb, "t", std::nullopt, foreign_task_list).title; },
       "Custom Error: List does not belong to this notebook"},
      {"note moved to a foreign list",
       [&] { return move_project_note_to_list(db(), note, foreign_note_list).title; },
       "Custom Error: List does not belong to this notebook"},
      // A task list id is no note list: the families keep separate tables.
      {"note list under a task list",
       [&] { return create_project_note_list(db(), nb, "l", foreign_task_list).title; },
       "RecordNotFound Error: Parent list not found: " + foreign_task_list},
  };
  // A write that wrongly went through would give a bracketed title such as "[l]", which can match
  // no refusal in the table.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.write), c.refusal) << c.family;
}

// The four list families share a shape but keep their own parent rules and texts.
TEST_F(FamilyDifferencesTest, ListParentRefusalsKeepEachFamilysText) {
  const std::string nb = fresh_notebook();
  const std::string other_nb = fresh_notebook();
  // Both contexts belong to the same notebook, so a parent from c2 is foreign to c1 by its context
  // alone. Sharing a notebook is not enough for context lists.
  ws_.add_context("c1", nb);
  ws_.add_context("c2", nb);
  using Reparent =
      std::function<std::string(const std::string& list, const std::optional<std::string>& parent)>;
  // The callbacks return ids rather than titles, because the loop needs them to build and
  // rearrange a small tree. The update operations take a title as well as a parent, so reparenting
  // passes the same "l" again.
  const struct {
    const char* family;
    std::function<std::string(const std::string& owner, const std::optional<std::string>&)> create;
    Reparent reparent;
    // An owner is a notebook id in the general rows and a context id in the context rows; the loop
    // hands it to create without needing to know which.
    std::string own_owner, other_owner;
    // These texts leave out the "Custom Error: " prefix, which the loop adds. The context task row
    // words its cycle and foreign refusals in its own way, and a shared helper for the four
    // families would have to keep that.
    std::string self, cycle, foreign;
  } cases[] = {
      {"general note list",
       [&](const std::string& o, const std::optional<std::string>& p) {
         return create_project_note_list(db(), o, "l", p).id;
       },
       [&](const std::string& l, const std::optional<std::string>& p) {
         return update_project_note_list(db(), l, "l", p).id;
       },
       nb, other_nb, "A list cannot be its own parent",
       "Invalid parent assignment: would create a cycle",
       "Parent list does not belong to this notebook"},
      {"general task list",
       [&](const std::string& o, const std::optional<std::string>& p) {
         return create_project_task_list(db(), o, "l", p).id;
       },
       [&](const std::string& l, const std::optional<std::string>& p) {
         return update_project_task_list(db(), l, "l", p).id;
       },
       nb, other_nb, "A list cannot be its own parent",
       "Invalid parent assignment: would create a cycle",
       "Parent list does not belong to this notebook"},
      {"context note list",
       [&](const std::string& o, const std::optional<std::string>& p) {
         return create_context_note_list(db(), o, "l", p).id;
       },
       [&](const std::string& l, const std::optional<std::string>& p) {
         return update_context_note_list(db(), l, "l", p).id;
       },
       "c1", "c2", "A list cannot be its own parent",
       "Invalid parent assignment: would create a cycle",
       "Parent list does not belong to this context"},
      {"context task list",
       [&](const std::string& o, const std::optional<std::string>& p) {
         return create_context_task_list(db(), o, "l", p).id;
       },
       [&](const std::string& l, const std::optional<std::string>& p) {
         return update_context_task_list(db(), l, "l", p).id;
       },
       "c1", "c2", "A list cannot be its own parent", "Setting this parent would create a cycle",
       "Parent list belongs to a different context"},
  };
  for (const auto& c : cases) {
    // The setup is a root list, a child under it, and a root list of the other owner. These three
    // are enough to provoke each of the refusals.
    const std::string top = c.create(c.own_owner, std::nullopt);
    const std::string child = c.create(c.own_owner, top);
    const std::string foreign = c.create(c.other_owner, std::nullopt);
    const std::string custom = "Custom Error: ";
    EXPECT_EQ(outcome([&] { return c.reparent(top, top); }), custom + c.self) << c.family;
    // The child already has top as its parent, so putting top under child would close the loop
    // top, child, top. This is a different check from the one above, where a list is named as its
    // own parent, and it has its own text.
    EXPECT_EQ(outcome([&] { return c.reparent(top, child); }), custom + c.cycle) << c.family;
    EXPECT_EQ(outcome([&] { return c.reparent(top, foreign); }), custom + c.foreign) << c.family;
    // The owner check has to hold on creation too, with the same text as on reparenting.
    EXPECT_EQ(outcome([&] { return c.create(c.own_owner, foreign); }), custom + c.foreign)
        << c.family;
  }
}

// Where a new item lands: a context puts it one below the first of its level and moves nothing
// (so indexes go negative), a notebook puts it at 0 and moves the others down. A new list
// starts expanded in a context and collapsed in a notebook.
TEST_F(FamilyDifferencesTest, NewItemsAndListsTakeTheirFamilysPlace) {
  const std::string nb = fresh_notebook();
  ws_.add_context("c1", nb);
  using Create = std::function<std::pair<std::string, std::int32_t>(const std::string& title)>;
  const struct {
    const char* family;
    Create create_item;
    std::function<bool()> new_list_collapsed;
    // In a context the first item gets 0 and the second goes below it at -1, giving "0 -1". In a
    // notebook the second takes 0 and pushes the first to 1, giving "1 0".
    const char* first_then_second;  // the two items' indexes after both were created
  } cases[] = {
      {"context note",
       [&](const std::string& t) {
         auto n = create_context_note(db(), "c1", t, std::nullopt, std::nullopt);
         return std::pair{n.id, n.order_index.value_or(-99)};
       },
       [&] { return create_context_note_list(db(), "c1", "l", std::nullopt).is_collapsed; },
       "0 -1"},
      {"context task",
       [&](const std::string& t) {
         auto n = create_context_task(db(), "c1", t, std::nullopt, std::nullopt, std::nullopt);
         return std::pair{n.id, n.order_index};
       },
       [&] { return create_context_task_list(db(), "c1", "l", std::nullopt).is_collapsed; },
       "0 -1"},
      {"general note",
       [&](const std::string& t) {
         auto n = create_project_note(db(), nb, t, std::nullopt, std::nullopt);
         return std::pair{n.id, n.order_index.value_or(-99)};
       },
       [&] { return create_project_note_list(db(), nb, "l", std::nullopt).is_collapsed; }, "1 0"},
      {"general task",
       [&](const std::string& t) {
         auto n = create_project_task(db(), nb, t, std::nullopt, std::nullopt);
         return std::pair{n.id, n.order_index};
       },
       [&] { return create_project_task_list(db(), nb, "l", std::nullopt).is_collapsed; }, "1 0"},
  };
  // Maps each family name to the table its items are stored in, for the query in the loop. A new
  // case above needs an entry here, or at() throws.
  const std::map<std::string, std::string> table{{"context note", "session_context_notes"},
                                                 {"context task", "session_context_tasks"},
                                                 {"general note", "project_notes"},
                                                 {"general task", "project_tasks"}};
  for (const auto& c : cases) {
    // Both items must exist before either index is read, since the second creation may move the
    // first.
    const std::string first = c.create_item("first").first;
    const std::string second = c.create_item("second").first;
    // The index is read from the database, not from the record returned at creation: that record
    // was made before the second item arrived and cannot show a later shift.
    const auto index_of = [&](const std::string& id) {
      return testing::scalar(
          db(), "SELECT order_index FROM " + table.at(c.family) + " WHERE id = '" + id + "'");
    };
    EXPECT_EQ(index_of(first) + " " + index_of(second), c.first_then_second) << c.family;
    // The expected value comes from the family's name: a name starting with "general" means the
    // new list must be collapsed, any other that it must be expanded. Renaming a case can
    // therefore change what it checks.
    EXPECT_EQ(c.new_list_collapsed(), std::string(c.family).starts_with("general")) << c.family;
  }
}

TEST_F(FamilyDifferencesTest, TaskStatusesFallBackInANotebookButAreRefusedInAContext) {
  const std::string nb = fresh_notebook();
  ws_.add_context("c1", nb);
  const std::string general = create_project_task(db(), nb, "t", std::nullopt, std::nullopt).id;
  const std::string in_context =
      create_context_task(db(), "c1", "t", std::nullopt, std::nullopt, std::nullopt).id;
  // " Done " is no known status in either place. The general task falls back to open without an
  // error, while the same word sent to the context task below must be refused.
  EXPECT_EQ(outcome([&] { return set_project_task_status(db(), general, " Done ").status; }),
            "[open]");
  // The refusal quotes the word as "done", already trimmed and in lower case, unlike the context
  // kind refusal, which repeats the word as it was sent.
  EXPECT_EQ(outcome([&] { return set_context_task_status(db(), in_context, " Done ").status; }),
            "Custom Error: Invalid task status: done (expected 'open', 'urgent', 'in_progress', "
            "or 'completed')");
  // Strictness applies to the word itself, not to its blanks or case: " URGENT " is accepted and
  // stored as "urgent".
  EXPECT_EQ(outcome([&] { return set_context_task_status(db(), in_context, " URGENT ").status; }),
            "[urgent]");
}

}  // namespace
}  // namespace tamsork_db
