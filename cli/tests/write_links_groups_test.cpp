// The link and group writes: end to end through the built tool (fixtures/writes_links_groups.*:
// the output, the exit status and the rows afterwards), and in one process for what only a
// batch reaches (the short lines, a cleared description, several operations in one
// transaction) and for the failures that cannot be staged from outside.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli_error.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_system/process.hpp"
#include "test_support.hpp"
#include "tool_fixture.hpp"
#include "workspace/tool_database.hpp"
#include "write/apply.hpp"
#include "write/run.hpp"

namespace tamsork::cli {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::Rows;
using tamsork_db::testing::ScopedEnv;

// The workspace of writes_links_groups.sql in a fresh folder ($ROOT), with HOME at $ROOT/home
// and the files and folders the fixture's notebooks hold.
class LinksGroupsWorkspace : public testing::ToolWorkspace {
 protected:
  LinksGroupsWorkspace() {
    build_database("writes_links_groups.sql");
    touch("atlas/.tamsork/notes/plan.md");
    touch("atlas/.tamsork/docs/readme.md");
    touch("atlas/.tamsork/docs/guide.md");
    fs::create_directories(root_ / "atlas/.tamsork/research");
    fs::create_directories(root_ / "beta");
    touch("work/local.md");
    touch("elsewhere/other.md");
  }
};

// Every case runs in $ROOT/work: the folder a relative unlink path is taken from.
TEST_F(LinksGroupsWorkspace, Transcript) {
  system::ProcessOptions options;
  options.working_folder = (root_ / "work").string();
  check_transcript("writes_links_groups.tesh", options);

  const std::string root = root_.string();
  // The links that were made stay, the unlinked ones and the unlinked folder's member row are
  // gone, and no failed command left anything.
  EXPECT_EQ(rows("SELECT context_id, file_path, link_type FROM session_context_documents"
                 " ORDER BY context_id, file_path"),
            (Rows{"ctx-docs|" + root + "/elsewhere/other.md|file", "ctx-login|Drafts/x.md|file",
                  "ctx-login|docs/guide.md|file", "ctx-login|drafts/X.md|file"}));
  EXPECT_EQ(rows("SELECT order_index FROM session_context_documents WHERE file_path ="
                 " 'docs/guide.md'"),
            (Rows{"6"}));
  EXPECT_EQ(rows("SELECT context_id, folder_path FROM session_context_linked_folders"
                 " ORDER BY context_id, folder_path"),
            (Rows{"ctx-docs|.", "ctx-login|research", "ctx-site|."}));

  EXPECT_EQ(rows("SELECT project_id, name, description, position FROM context_groups"
                 " ORDER BY project_id, position"),
            (Rows{"nb-atlas|Release|NULL|0", "nb-atlas|Ops|NULL|2", "nb-atlas| ops |NULL|3",
                  "nb-atlas|Design system|Visual work|4", "nb-beta|Release|NULL|0",
                  "nb-beta|Research|NULL|1"}));
  EXPECT_EQ(rows("SELECT g.name, m.context_id, m.position FROM context_group_members m"
                 " JOIN context_groups g ON g.id = m.group_id ORDER BY g.project_id, g.name,"
                 " m.position"),
            (Rows{"Release|ctx-login|0", "Release|ctx-docs|1", "Release|ctx-site|0"}));
  // The contexts of the deleted groups stay.
  EXPECT_EQ(rows("SELECT count(*) FROM session_contexts"), (Rows{"3"}));
}

// A path argument that cannot be resolved is refused with the reason, never taken for another
// folder: "." in a current folder whose name is not UTF-8 or that was removed would otherwise
// fold to the notebook folder, and "/" is no notebook-relative path.
TEST_F(LinksGroupsWorkspace, UnresolvablePathArgumentsAreRefused) {
  ScopedEnv home("HOME", home_.string());
  const fs::path strange = root_ / "caf\xe9";
  fs::create_directories(strange);
  testing::write_file(strange / "here.md", "x");
  const std::string strange_shown = root_.string() + "/caf\xef\xbf\xbd";
  const fs::path removed = root_ / "removed";
  // The notebook folder of Atlas linked to Docs pass, which an unlink must not take away.
  const auto linked = run({"--notebook", "Atlas", "link-folder", root_.string() + "/atlas/.tamsork",
                           "--context", "Docs pass"});
  ASSERT_EQ(linked.exit_status, 0) << linked.standard_error;
  const Rows before =
      rows_of_tables({"session_context_documents", "session_context_linked_folders"});

  const std::string not_utf8 = ": its path is not UTF-8, which a link cannot hold: ";
  const std::string gone = "No such file or directory (os error 2)";
  const struct {
    fs::path folder;  // where the tool runs; `removed` is made and removed first
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {strange,
       {"link-folder", ".", "--context", "Login rework"},
       "Cannot resolve ." + not_utf8 + strange_shown},
      {strange,
       {"link-doc", "here.md", "--context", "Login rework"},
       "Cannot resolve here.md" + not_utf8 + strange_shown + "/here.md"},
      {strange,
       {"unlink-folder", ".", "--context", "Docs pass"},
       "Cannot resolve ." + not_utf8 + strange_shown},
      {removed, {"link-folder", ".", "--context", "Login rework"}, "Cannot resolve .: " + gone},
      {removed, {"unlink-folder", ".", "--context", "Docs pass"}, "Cannot resolve .: " + gone},
      {root_,
       {"link-folder", "/", "--context", "Login rework"},
       "Cannot link the root folder of the file system: /"},
      {root_, {"unlink-folder", "/", "--context", "Login rework"}, "No linked folder matches: /"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string() + ": " + c.args[0] + " " + c.args[1]);
    // The shell enters the folder, removes it when it is `removed`, and starts the tool there.
    std::vector<std::string> shell{
        "-c",
        "cd \"$1\" || exit 9; [ \"$2\" = yes ] && rmdir \"$1\"; shift 2; exec \"$0\" \"$@\"",
        TAMSORK_BIN,
        c.folder.string(),
        c.folder == removed ? "yes" : "no",
        "--notebook",
        "Atlas"};
    shell.insert(shell.end(), c.args.begin(), c.args.end());
    if (c.folder == removed) fs::create_directories(removed);
    const system::ProcessResult result = system::run_process("/bin/sh", shell);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "tamsork: " + c.error + "\n");
    EXPECT_EQ(result.exit_status, 2);
  }
  EXPECT_EQ(rows_of_tables({"session_context_documents", "session_context_linked_folders"}),
            before);
}

// Runs the built tool in `folder` as an unprivileged user (`nobody` when run by root), with
// standard output and standard error to files under `scratch`. Not run by root, the tool's
// user owns `locked`: its search bit is taken away once the tool is in `folder`.
system::ProcessResult run_unprivileged_in(const fs::path& folder, const fs::path& locked,
                                          const std::vector<std::string>& args,
                                          const fs::path& scratch) {
  constexpr uid_t kNobody = 65534;
  std::vector<std::string> words{TAMSORK_BIN};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const fs::path out = scratch / "stdout.txt";
  const fs::path err = scratch / "stderr.txt";
  // Opened before the drop: the other user may not reach the build folder.
  const int tool = ::open(TAMSORK_BIN, O_RDONLY | O_CLOEXEC);
  if (tool < 0) throw std::runtime_error(std::string("cannot open ") + TAMSORK_BIN);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
        ::dup2(err_fd, STDERR_FILENO) < 0 || ::chdir(folder.c_str()) != 0) {
      ::_exit(120);
    }
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        ::_exit(122);
      }
    } else if (::chmod(locked.c_str(), 0600) != 0) {
      ::_exit(121);
    }
    ::fexecve(tool, argv.data(), environ);
    ::_exit(127);
  }
  ::close(tool);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  ::chmod(locked.c_str(), 0700);
  system::ProcessResult result;
  result.started = true;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  result.standard_output = testing::read_file(out);
  result.standard_error = testing::read_file(err);
  return result;
}

// A folder its user may not search ($ROOT/locked, with $ROOT/locked/inside/here.md), and
// everything else open to the other user of run_unprivileged_in: the database (and its side
// files) to write.
class LockedFolderWorkspace : public LinksGroupsWorkspace {
 protected:
  LockedFolderWorkspace() {
    fs::create_directories(inside_);
    testing::write_file(inside_ / "here.md", "x");
  }

  void open_all_but_locked() {
    fs::permissions(locked_, fs::perms::owner_all);
    for (const fs::path& folder : {root_, home_}) {
      fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
    }
    fs::permissions(database().parent_path(), fs::perms::all);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const fs::path file = database().string() + suffix;
      if (fs::exists(file)) {
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::group_write |
                                  fs::perms::others_read | fs::perms::others_write);
      }
    }
  }

  // The tool as the other user, in `inside_`, on Login rework of Atlas.
  system::ProcessResult run_locked_out(const std::vector<std::string>& command) {
    std::vector<std::string> args{"--db", database().string(), "--notebook", "Atlas"};
    args.insert(args.end(), command.begin(), command.end());
    args.insert(args.end(), {"--context", "Login rework"});
    return run_unprivileged_in(inside_, locked_, args, root_);
  }

  const fs::path locked_ = root_ / "locked";
  const fs::path inside_ = locked_ / "inside";
};

// A working folder under a folder its user may not search: the paths there cannot be told
// apart from nothing, and "." must not be taken for the notebook folder, nor an absolute path
// for one that does not exist.
TEST_F(LockedFolderWorkspace, PathsUnderAFolderThatMayNotBeSearchedAreRefusedWithTheCause) {
  const fs::path& inside = inside_;
  open_all_but_locked();
  // What a link writes. (Opening the file drops the fixture's folder member row, so the whole
  // table is not compared.)
  const std::string links_sql =
      "SELECT context_id, file_path FROM session_context_documents WHERE link_type = 'file'"
      " UNION ALL SELECT context_id, folder_path FROM session_context_linked_folders"
      " ORDER BY 1, 2";
  const Rows before = rows(links_sql);

  const std::string denied = ": Permission denied (os error 13)";
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"link-folder", "."}, "Cannot resolve ." + denied},
      {{"link-doc", "here.md"}, "Cannot resolve here.md" + denied},
      {{"link-folder", inside.string()}, "Cannot resolve " + inside.string() + denied},
      {{"link-doc", (inside / "here.md").string()},
       "Cannot resolve " + (inside / "here.md").string() + denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const system::ProcessResult result = run_locked_out(c.args);
    if (result.exit_status == 122) GTEST_SKIP() << "run by root and cannot drop to nobody";
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "tamsork: " + c.error + "\n");
    EXPECT_EQ(result.exit_status, 2);
  }
  EXPECT_EQ(rows(links_sql), before);
}

// Links their owner made under a folder another user may not search: that user cannot resolve
// the paths, but an absolute path names one link by its text, as it was stored, and is
// unlinked by it. One that names no link is still refused with the cause.
TEST_F(LockedFolderWorkspace, AStoredPathIsUnlinkedByItsTextByAUserWhoCannotResolveIt) {
  const std::string folder = inside_.string();
  const std::string file = (inside_ / "here.md").string();
  for (const auto& link : {std::vector<std::string>{"link-folder", folder},
                           std::vector<std::string>{"link-doc", file}}) {
    const auto linked = run({"--notebook", "Atlas", link[0], link[1], "--context", "Login rework"});
    ASSERT_EQ(linked.exit_status, 0) << linked.standard_error;
  }
  open_all_but_locked();
  const std::string links_sql =
      "SELECT file_path FROM session_context_documents WHERE context_id = 'ctx-login'"
      " AND link_type = 'file' UNION ALL SELECT folder_path FROM session_context_linked_folders"
      " WHERE context_id = 'ctx-login' ORDER BY 1";
  const Rows others{"Drafts/x.md", "archive", "docs", "docs/readme.md", "drafts/X.md",
                    "notes/old.md"};
  Rows linked{folder, file};
  linked.insert(linked.end(), others.begin(), others.end());
  ASSERT_EQ(rows(links_sql), linked);

  const std::string denied = ": Permission denied (os error 13)";
  const std::string other = (locked_ / "other").string();
  const struct {
    std::vector<std::string> args;
    int exit_status;
    std::string output;
    std::string error;
  } cases[] = {
      {{"unlink-doc", other}, 2, "", "tamsork: Cannot resolve " + other + denied + "\n"},
      {{"unlink-folder", other}, 2, "", "tamsork: Cannot resolve " + other + denied + "\n"},
      {{"unlink-doc", file}, 0, "Unlinked doc " + file + " from Login rework\n", ""},
      {{"unlink-folder", folder + "/"},
       0,
       "Unlinked folder " + folder + " from Login rework (its members leave)\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const system::ProcessResult result = run_locked_out(c.args);
    if (result.exit_status == 122) GTEST_SKIP() << "run by root and cannot drop to nobody";
    EXPECT_EQ(result.standard_output, c.output);
    EXPECT_EQ(result.standard_error, c.error);
    EXPECT_EQ(result.exit_status, c.exit_status);
  }
  EXPECT_EQ(rows(links_sql), others);
}

// A batch sees what its earlier elements linked and grouped; a null description clears. A
// failing element takes the earlier ones with it.
TEST_F(LinksGroupsWorkspace, Batch) {
  ScopedEnv home("HOME", home_.string());
  system::ProcessOptions options;
  options.working_folder = (root_ / "work").string();
  const fs::path input = root_ / "batch.json";
  auto run_batch = [&](const std::string& json) {
    testing::write_file(input, json);
    return system::run_process(
        TAMSORK_BIN, {"--notebook", "Atlas", "batch", "Login rework", "--file", input.string()},
        options);
  };

  const auto applied = run_batch(R"([
    {"op": "link-doc", "path": "notes/plan.md"},
    {"op": "link-doc", "path": "notes/plan.md"},
    {"op": "update-group", "group": "Release", "description": null},
    {"op": "update-group", "group": "Research"},
    {"op": "add-to-group", "group": "Planning", "create": true},
    {"op": "add-to-group", "group": "planning"}
  ])");
  EXPECT_EQ(applied.standard_error, "");
  EXPECT_EQ(applied.exit_status, 0);
  EXPECT_EQ(applied.standard_output,
            "Applied 6 ops to Login rework in one transaction:\n"
            "  - linked doc notes/plan.md\n"
            "  - already linked notes/plan.md\n"
            "  - updated group 'Release'\n"
            "  - updated group 'Research'\n"
            "  - added to group 'Planning'\n"
            "  - already in group 'Planning'\n");
  EXPECT_EQ(rows("SELECT count(*) FROM session_context_documents WHERE file_path ="
                 " 'notes/plan.md'"),
            (Rows{"1"}));
  EXPECT_EQ(rows("SELECT name, description FROM context_groups WHERE project_id = 'nb-atlas'"
                 " AND name IN ('Release', 'Research', 'Planning') ORDER BY position"),
            (Rows{"Release|NULL", "Research|Open questions", "Planning|NULL"}));

  const auto failed = run_batch(R"([
    {"op": "link-doc", "path": "docs/guide.md"},
    {"op": "create-group", "name": "Design"},
    {"op": "unlink-folder", "path": "nowhere"}
  ])");
  EXPECT_EQ(failed.exit_status, 2);
  EXPECT_EQ(failed.standard_output, "");
  EXPECT_TRUE(failed.standard_error.ends_with("No linked folder matches: nowhere\n"))
      << failed.standard_error;
  EXPECT_EQ(rows("SELECT count(*) FROM session_context_documents WHERE file_path ="
                 " 'docs/guide.md' AND link_type = 'file'"),
            (Rows{"0"}));
  EXPECT_EQ(rows("SELECT count(*) FROM context_groups WHERE name = 'Design'"), (Rows{"0"}));
}

// In one process: the operations applied to one open transaction, as a batch applies them.
class LinksGroupsInOneTransaction : public LinksGroupsWorkspace {
 protected:
  LinksGroupsInOneTransaction()
      : home_env_("HOME", home_.string()),
        loaded_(workspace::open_tool_database(
            Global{database().string(), std::nullopt, std::string("Atlas"), std::nullopt})) {
    loaded_.working_folder = (root_ / "work").string();
  }

  write::WriteTarget context_target(const std::string& name) {
    return write::load_context_write_target(loaded_, name);
  }

  ScopedEnv home_env_;
  workspace::ToolDatabase loaded_;
};

TEST_F(LinksGroupsInOneTransaction, ShortLinesAndWhatEarlierOperationsLeft) {
  const write::WriteTarget login = context_target("Login rework");
  const write::WriteTarget notebook = write::load_notebook_write_target(loaded_);
  const std::string root = root_.string();
  struct Case {
    const write::WriteTarget* target;
    write::WriteOp op;
    std::string full;
    std::string short_line;
  };
  const std::vector<Case> cases = {
      {&login, write::op::LinkDoc{"notes/plan.md"}, "Linked doc notes/plan.md to Login rework\n",
       "linked doc notes/plan.md"},
      // The link made by the element before is seen.
      {&login, write::op::LinkDoc{root + "/atlas/.tamsork/notes/plan.md"},
       "Already linked: notes/plan.md in Login rework\n", "already linked notes/plan.md"},
      {&login, write::op::LinkFolder{"research"},
       "Linked folder research to Login rework (its files join as members)\n",
       "linked folder research"},
      {&login, write::op::LinkFolder{"research/"},
       "Already linked folder: research in Login rework\n", "already linked folder research"},
      {&login, write::op::UnlinkDoc{"doc-old"}, "Unlinked doc notes/old.md from Login rework\n",
       "unlinked doc notes/old.md"},
      {&login, write::op::UnlinkFolder{root + "/atlas/.tamsork/research"},
       "Unlinked folder research from Login rework (its members leave)\n",
       "unlinked folder research (its members leave)"},
      {&notebook, write::op::CreateGroup{"Design", std::nullopt},
       "Created group 'Design' in Atlas\n", "group 'Design'"},
      {&notebook,
       write::op::UpdateGroup{"design", std::string(" Design system "),
                              write::DescriptionChange::set("Visual work")},
       "Updated group 'Design system'\n", "updated group 'Design system'"},
      {&login, write::op::AddToGroup{"Design system", false},
       "Added Login rework -> group 'Design system'\n", "added to group 'Design system'"},
      {&login, write::op::AddToGroup{"design SYSTEM", true},
       "Already in Login rework -> group 'Design system'\n", "already in group 'Design system'"},
      {&login, write::op::RemoveFromGroup{"grp-release"},
       "Removed Login rework from group 'Release'\n", "removed from group 'Release'"},
      {&notebook, write::op::DeleteGroup{"Design system"},
       "Deleted group 'Design system' (1 contexts stay — only the grouping is gone)\n",
       "deleted group 'Design system' (1 contexts stay)"},
  };

  tamsork_db::Transaction transaction(loaded_.connection);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    write::WriteContext context{transaction, loaded_, *c.target};
    EXPECT_EQ(write::apply_write_op(c.op, context), (write::WriteOpLines{c.full, c.short_line}));
  }
  transaction.commit();

  EXPECT_EQ(rows("SELECT file_path FROM session_context_documents WHERE context_id ="
                 " 'ctx-login' AND link_type = 'file' ORDER BY order_index"),
            (Rows{"docs/readme.md", "Drafts/x.md", "drafts/X.md", "notes/plan.md"}));
  EXPECT_EQ(rows("SELECT folder_path FROM session_context_linked_folders WHERE context_id ="
                 " 'ctx-login' ORDER BY folder_path"),
            (Rows{"archive", "docs"}));
  EXPECT_EQ(rows("SELECT count(*) FROM context_groups WHERE name LIKE 'Design%'"), (Rows{"0"}));
  EXPECT_EQ(rows("SELECT count(*) FROM context_group_members WHERE context_id = 'ctx-login'"),
            (Rows{"0"}));
}

// A batch element can keep, set or clear a group's description; only set trims.
TEST_F(LinksGroupsInOneTransaction, GroupDescriptionKeptSetOrCleared) {
  const write::WriteTarget notebook = write::load_notebook_write_target(loaded_);
  struct Case {
    write::DescriptionChange change;
    std::optional<std::string> name;
    std::string stored;  // name|description
  };
  const std::vector<Case> cases = {
      {write::DescriptionChange::keep(), std::string("Releases"), "Releases|What ships in May"},
      {write::DescriptionChange::set("  In June  "), std::nullopt, "Releases|In June"},
      {write::DescriptionChange::set(" \t "), std::nullopt, "Releases|NULL"},
      {write::DescriptionChange::set("Again"), std::nullopt, "Releases|Again"},
      {write::DescriptionChange::clear(), std::nullopt, "Releases|NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    tamsork_db::Transaction transaction(loaded_.connection);
    write::WriteContext context{transaction, loaded_, notebook};
    write::apply_write_op(write::op::UpdateGroup{"grp-release", c.name, c.change}, context);
    transaction.commit();
    EXPECT_EQ(rows("SELECT name, description FROM context_groups WHERE id = 'grp-release'"),
              (Rows{c.stored}));
  }
}

// What fails after the group was made takes the group with it when the transaction is dropped.
TEST_F(LinksGroupsInOneTransaction, AFailureAfterCreatingTheGroupKeepsNothing) {
  write::WriteTarget gone = context_target("Docs pass");
  loaded_.connection.execute("DELETE FROM session_contexts WHERE id = 'ctx-docs'");
  try {
    tamsork_db::Transaction transaction(loaded_.connection);
    write::WriteContext context{transaction, loaded_, gone};
    write::apply_write_op(write::op::AddToGroup{"Planning", true}, context);
    FAIL() << "the context is gone";
  } catch (const CliError& error) {
    EXPECT_EQ(error, (CliError{CliError::Kind::Message, "Context not found: ctx-docs"}));
  }
  EXPECT_EQ(rows("SELECT count(*) FROM context_groups WHERE name = 'Planning'"), (Rows{"0"}));
}

// A NUL byte, which a batch's JSON can carry, ends no path early: "..\0x" is not "..".
TEST_F(LinksGroupsInOneTransaction, APathWithANulByteNamesNothing) {
  const write::WriteTarget login = context_target("Login rework");
  const std::string argument("..\0x", 4);
  for (const write::WriteOp& op : {write::WriteOp{write::op::LinkFolder{argument}},
                                   write::WriteOp{write::op::LinkDoc{argument}}}) {
    tamsork_db::Transaction transaction(loaded_.connection);
    write::WriteContext context{transaction, loaded_, login};
    try {
      write::apply_write_op(op, context);
      ADD_FAILURE() << "nothing is there";
    } catch (const CliError& error) {
      EXPECT_EQ(error.kind, CliError::Kind::Message);
      EXPECT_TRUE(error.message.find(" does not exist: " + root_.string() + "/work/..") !=
                  std::string::npos)
          << error.message;
    }
  }
}

// A read of the write's own that fails is a database error; a refusal of the library a message.
TEST_F(LinksGroupsInOneTransaction, FailedReadsAreDatabaseErrors) {
  const write::WriteTarget login = context_target("Login rework");
  const write::WriteTarget notebook = write::load_notebook_write_target(loaded_);
  loaded_.connection.execute("DROP TABLE context_group_members");
  loaded_.connection.execute("DROP TABLE session_context_linked_folders");
  struct Case {
    const write::WriteTarget* target;
    write::WriteOp op;
  };
  const std::vector<Case> cases = {
      {&notebook, write::op::DeleteGroup{"Release"}},
      {&login, write::op::AddToGroup{"Release", false}},
      {&login, write::op::RemoveFromGroup{"Release"}},
      {&login, write::op::LinkFolder{"research"}},
      {&login, write::op::UnlinkFolder{"docs"}},
  };
  for (const Case& c : cases) {
    tamsork_db::Transaction transaction(loaded_.connection);
    write::WriteContext context{transaction, loaded_, *c.target};
    try {
      write::apply_write_op(c.op, context);
      ADD_FAILURE() << "the read cannot run";
    } catch (const CliError& error) {
      EXPECT_EQ(error.kind, CliError::Kind::Database) << error.message;
      EXPECT_NE(error.message.find("no such table"), std::string::npos) << error.message;
    }
  }
}

}  // namespace
}  // namespace tamsork::cli
