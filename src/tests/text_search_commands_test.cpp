// search_notebook_text as the page calls it: the empty answers, the answer's shape, the
// clamps of its numbers, the globs and flags that reach rg, and the failures.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testing::field_of;
using testing::keys_of;

const Json kEmptyAnswer = Json::parse(R"({"totalMatches":0,"totalFiles":0,"results":[]})");

class TextSearchCommandTest : public testing::DbCommandTest {
 protected:
  fs::path project() const { return h_.dir() / "project"; }
  fs::path notebook() const { return project() / ".tamsork"; }

  // Creates the parent folders first, as opening a stream does not. Binary mode keeps `\r\n` as
  // written on each platform, and the temporary stream closes at the end of the statement, so the
  // text is on disk before a search starts.
  static void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // Sets projectPath on its own copy of the arguments and replaces one that is already there.
  // Tests that need another path, or none, call the harness directly.
  Json search(Json args) {
    args["projectPath"] = project().string();
    return h_.ok("search_notebook_text", std::move(args));
  }

  // The relative paths of the answer's files, sorted: rg's file order is its own.
  static Strings files_of(const Json& answer) {
    Strings files = field_of(answer.at("results"), "relativePath");
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST_F(TextSearchCommandTest, BlankQueriesAndMissingFoldersAnswerTheEmptyResult) {
  h_.add_notebook("nb", project());
  // The file gives a wrongly started search something to find: a blank query trims to nothing, and
  // rg matches an empty pattern on each line. U+3000 in the query is the ideographic space, so
  // trimming has to go beyond ASCII.
  write_file(notebook() / "a.md", "anything \t\n");
  EXPECT_EQ(search({{"query", " \t\u3000"}}), kEmptyAnswer);
  EXPECT_EQ(keys_of(search({{"query", ""}})), (Strings{"totalMatches", "totalFiles", "results"}));

  // A project path with no notebook folder on disk, or one where a file stands.
  write_file(h_.dir() / "file-project" / ".tamsork", "a.md anything\n");
  for (const fs::path& path : {h_.dir() / "nowhere", h_.dir() / "file-project"}) {
    EXPECT_EQ(
        h_.ok("search_notebook_text", {{"projectPath", path.string()}, {"query", "anything"}}),
        kEmptyAnswer)
        << path;
  }
}

TEST_F(TextSearchCommandTest, AnswersFilesWithTheirMatchingLines) {
  h_.add_notebook("nb", project());
  write_file(notebook() / "notes" / "a.md", "first line\r\nthe cat and the cat\nno\n");
  write_file(notebook() / "skip.txt", "cat\n");

  const Json answer = search({{"query", "  cat "}});
  // matchCount counts lines, so the two hits on one line give 1. Offsets start at 0 and the end is
  // exclusive: in `the cat and the cat` the first `cat` covers 4 to 7 and the second 16 to 19.
  const Json expected = {
      {"totalMatches", 1},
      {"totalFiles", 1},
      {"results",
       Json::array({{{"filePath", (notebook() / "notes" / "a.md").string()},
                     {"relativePath", "notes/a.md"},
                     {"fileName", "a.md"},
                     {"matchCount", 1},
                     {"matches", Json::array({{{"lineNumber", 2},
                                               {"preview", "the cat and the cat"},
                                               {"submatches", Json::array({
                                                                  {{"start", 4}, {"end", 7}},
                                                                  {{"start", 16}, {"end", 19}},
                                                              })}}})}}})},
  };
  EXPECT_EQ(answer, expected) << answer.dump(2);
  EXPECT_EQ(answer.dump(), expected.dump());  // the keys in this order

  // A project folder without a notebook row is searched in its .tamsork folder.
  const fs::path other = h_.dir() / "unregistered";
  write_file(other / ".tamsork" / "b.md", "a line\r\nwith cat\r\n");
  const Json unregistered =
      h_.ok("search_notebook_text", {{"projectPath", other.string()}, {"query", "cat"}});
  // An ASSERT, because the lines below index a const Json, where reading a missing element is
  // undefined. A failure has to end the test here.
  ASSERT_EQ(unregistered.at("totalMatches"), 1) << unregistered.dump();
  // rg reports the line with its ending; only the line feed goes.
  EXPECT_EQ(unregistered["results"][0]["matches"][0]["preview"], "with cat\r");
  EXPECT_EQ(unregistered["results"][0]["matches"][0]["lineNumber"], 2);
}

TEST_F(TextSearchCommandTest, ClampsTheLimitAndTheMostPerFile) {
  h_.add_notebook("nb", project());
  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += "hit " + std::to_string(i) + "\n";
  // Thirteen files are needed to reach the highest limit: at 400 lines a file, twelve give 4800
  // and thirteen give 5200, which the limit then cuts to 5000.
  for (int file = 0; file < 13; ++file) {
    write_file(notebook() / ("f" + std::to_string(file) + ".md"), thousand);
  }
  struct Case {
    Json args;
    std::uint64_t total;
    std::uint64_t most_in_a_file;
  };
  // Absent and null both mean the defaults, 400 in all and 80 a file. Zero is raised to 1, so a
  // limit of 0 still gives one line and a per-file 0 gives 13, one from each file. Larger values
  // drop to 5000 and 400, and the case with exactly those numbers shows that the bounds themselves
  // are allowed.
  const Case cases[] = {
      {Json::object(), 400, 80},
      {{{"limit", nullptr}, {"maxMatchesPerFile", nullptr}}, 400, 80},
      {{{"limit", 0}}, 1, 1},
      {{{"maxMatchesPerFile", 0}}, 13, 1},
      {{{"limit", 10000}, {"maxMatchesPerFile", 1000}}, 5000, 400},
      {{{"limit", 5000}, {"maxMatchesPerFile", 400}}, 5000, 400},
      {{{"limit", 7}, {"maxMatchesPerFile", 2}}, 7, 2},
  };
  for (const Case& c : cases) {
    Json args = c.args;
    args["query"] = "hit";
    const Json answer = search(args);
    EXPECT_EQ(answer.at("totalMatches"), c.total) << c.args.dump();
    std::uint64_t most = 0;
    std::uint64_t sum = 0;
    for (const Json& file : answer.at("results")) {
      most = std::max(most, file.at("matchCount").get<std::uint64_t>());
      sum += file.at("matches").size();
    }
    EXPECT_EQ(most, c.most_in_a_file) << c.args.dump();
    EXPECT_EQ(sum, c.total) << c.args.dump();
    EXPECT_EQ(answer.at("totalFiles"), answer.at("results").size()) << c.args.dump();
  }
}

TEST_F(TextSearchCommandTest, IncludeAndExcludePatternsChooseTheFiles) {
  h_.add_notebook("nb", project());
  for (const char* file : {"a.md", "b.markdown", "c.txt", "keep/d.md", "skip/e.md", "skip/f.txt"}) {
    write_file(notebook() / file, "needle\n");
  }
  struct Case {
    Json args;
    Strings files;
  };
  // Blank items in a list are dropped, so ` , ,` acts like no pattern. An include list replaces
  // the Markdown default. A glob without a slash matches at any depth, as `*.txt` finds
  // skip/f.txt, while a leading slash ties it to the notebook folder. An exclude wins over an
  // include. The expected names are in sorted order, because `files_of` sorts the answer.
  const Case cases[] = {
      {Json::object(), {"a.md", "b.markdown", "keep/d.md", "skip/e.md"}},
      {{{"includePattern", " , ,"}}, {"a.md", "b.markdown", "keep/d.md", "skip/e.md"}},
      {{{"includePattern", " *.txt , keep/** "}}, {"c.txt", "keep/d.md", "skip/f.txt"}},
      {{{"excludePattern", "skip/**"}}, {"a.md", "b.markdown", "keep/d.md"}},
      {{{"includePattern", "/*.md,/*.markdown"}}, {"a.md", "b.markdown"}},
      {{{"includePattern", "*.txt"}, {"excludePattern", "skip/**, nothing"}}, {"c.txt"}},
  };
  // Globs with a folder in them hold below the notebook folder, also when the project is
  // reached through a symbolic link.
  const fs::path linked = h_.dir() / "linked-project";
  fs::create_directory_symlink(project(), linked);
  for (const Case& c : cases) {
    for (const fs::path& path : {project(), linked}) {
      // Calls the harness directly, since `search` would replace the linked path with the real
      // one.
      Json args = c.args;
      args["query"] = "needle";
      args["projectPath"] = path.string();
      EXPECT_EQ(files_of(h_.ok("search_notebook_text", args)), c.files)
          << c.args.dump() << " in " << path;
    }
  }
}

TEST_F(TextSearchCommandTest, FlagsDecideWhatMatches) {
  h_.add_notebook("nb", project());
  write_file(notebook() / "a.md", "the cat\nConcatenate\nc.t\nCAT\n-v flag\n");
  struct Case {
    Json args;
    Strings previews;
  };
  // `Concatenate` contains `cat` inside a word, so only the whole-word flag drops it. A dot is
  // literal unless isRegex is set. `^c` with case finds just `c.t`, as `Concatenate` starts with a
  // capital. `-v` and `--files` are also options of rg and must reach it as patterns: the first
  // finds its line, the second finds nothing.
  const Case cases[] = {
      {{{"query", "cat"}}, {"the cat", "Concatenate", "CAT"}},
      {{{"query", "cat"}, {"isCaseSensitive", true}}, {"the cat", "Concatenate"}},
      {{{"query", "cat"}, {"isWholeWord", true}}, {"the cat", "CAT"}},
      {{{"query", "c.t"}}, {"c.t"}},
      {{{"query", "c.t"}, {"isRegex", true}}, {"the cat", "Concatenate", "c.t", "CAT"}},
      {{{"query", "^c"}, {"isRegex", true}, {"isCaseSensitive", true}}, {"c.t"}},
      {{{"query", "-v"}}, {"-v flag"}},
      {{{"query", "--files"}}, {}},
  };
  for (const Case& c : cases) {
    const Json answer = search(c.args);
    // The previews are compared unsorted, which works because there is one file and its matches
    // come in line order.
    Strings previews;
    for (const Json& file : answer.at("results")) {
      for (const Json& match : file.at("matches")) previews.push_back(match.at("preview"));
    }
    EXPECT_EQ(previews, c.previews) << c.args.dump();
  }
}

TEST_F(TextSearchCommandTest, AnInvalidPatternIsTheAnswer) {
  h_.add_notebook("nb", project());
  // The file holds the text `(a`, so falling back to a literal search would find a match. The
  // unclosed group has to come back as an error instead.
  write_file(notebook() / "a.md", "(a\n");
  const std::string error =
      h_.error("search_notebook_text",
               {{"projectPath", project().string()}, {"query", "(a"}, {"isRegex", true}});
  EXPECT_TRUE(error.starts_with("Invalid search pattern: ")) << error;
}

TEST_F(TextSearchCommandTest, RefusesIllTypedArguments) {
  struct Case {
    Json args;
    std::string key;
  };
  // The first two cases leave out a required key, and the others give a value of the wrong kind: a
  // negative number, a fraction, a string for a flag and a number for a pattern. Each error must
  // name the key at fault.
  const Case cases[] = {
      {{{"query", "x"}}, "projectPath"},
      {{{"projectPath", "/p"}}, "query"},
      {{{"projectPath", "/p"}, {"query", "x"}, {"limit", -1}}, "limit"},
      {{{"projectPath", "/p"}, {"query", "x"}, {"maxMatchesPerFile", 1.5}}, "maxMatchesPerFile"},
      {{{"projectPath", "/p"}, {"query", "x"}, {"isRegex", "yes"}}, "isRegex"},
      {{{"projectPath", "/p"}, {"query", "x"}, {"includePattern", 3}}, "includePattern"},
  };
  for (const Case& c : cases) {
    const std::string error = h_.error("search_notebook_text", c.args);
    EXPECT_TRUE(
        error.starts_with("invalid args `" + c.key + "` for command `search_notebook_text`: "))
        << error;
  }
}

// A stand-in rg, found first on PATH while the fixture lives, that waits until released when
// the query holds "slow" and otherwise finds nothing.
class HeldSearchTest : public TextSearchCommandTest {
 protected:
  HeldSearchTest() {
    h_.add_notebook("nb", project());
    write_file(notebook() / "a.md", "slow quick\n");
    // The script appends its process id to `started`, then polls until the file `release` exists.
    // It looks for `slow` in all its arguments joined together. Exit status 1 is how rg reports
    // that nothing matched, so a released or quick search succeeds with no results.
    write_file(bin() / "rg", "#!/bin/sh\ncase \"$*\" in *slow*)\n  echo $$ >> '" +
                                 started().string() + "'\n  while [ ! -e '" + release().string() +
                                 "' ]; do sleep 0.05; done;;\nesac\nexit 1\n");
    fs::permissions(bin() / "rg", fs::perms::owner_all);
    ::setenv("PATH", (bin().string() + ":" + old_path_).c_str(), 1);
  }
  // Runs before the base class destroys the harness, so searches still held can end first. Without
  // the release their scripts would go on polling. PATH belongs to the whole process and has to be
  // put back for later tests.
  ~HeldSearchTest() override {
    release_all();
    ::setenv("PATH", old_path_.c_str(), 1);
  }

  fs::path bin() const { return h_.dir() / "bin"; }
  fs::path started() const { return h_.dir() / "started"; }
  fs::path release() const { return h_.dir() / "release"; }
  void release_all() {
    if (!fs::exists(release())) write_file(release(), "");
  }

  // Returns without waiting for the command. The caller and the dispatcher share the reply, so it
  // stays valid whichever of them lets go first.
  std::shared_ptr<testing::FutureReply> dispatch(const std::string& name, Json args,
                                                 const std::string& window = "main") {
    auto reply = std::make_shared<testing::FutureReply>();
    h_.dispatcher().dispatch({name, std::move(args), window, reply});
    return reply;
  }
  std::shared_ptr<testing::FutureReply> search_from(const std::string& window,
                                                    const std::string& query) {
    return dispatch("search_notebook_text",
                    {{"projectPath", project().string()}, {"query", query}}, window);
  }
  // The process ids of the held rg programs so far.
  std::vector<pid_t> held_programs() const {
    std::vector<pid_t> pids;
    std::ifstream in(started());
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
  }
  // The count covers the programs started so far, including those that have ended, because ids are
  // only added to the file.
  void wait_for_held(std::size_t count) const {
    while (held_programs().size() < count) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  // Initialized before the constructor body changes PATH, so it holds the original value. The null
  // check matters because a string cannot be built from a null pointer.
  std::string old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
};

// A window's new search calls off the one it has under way, whose rg ends; another window's
// search does not.
TEST_F(HeldSearchTest, ANewSearchOfTheSameWindowCallsOffTheEarlierOne) {
  const auto slow = search_from("main", "slow");
  // The slow search must have its rg running before the next one arrives, or there would be no
  // program to end.
  wait_for_held(1);
  EXPECT_TRUE(search_from("other", "quick")->wait().ok);
  EXPECT_FALSE(slow->ready(std::chrono::seconds(0))) << "another window's search called it off";
  EXPECT_TRUE(search_from("main", "quick")->wait().ok);
  const bool ended = slow->ready(std::chrono::seconds(20));
  // Lets the script end when calling off did not work. The ASSERT then leaves the test before the
  // `wait` below.
  if (!ended) release_all();
  ASSERT_TRUE(ended) << "the earlier search kept waiting for its rg";
  const CommandReply reply = slow->wait();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, Json("Search replaced by a newer search"));
  // Signal 0 sends nothing and only asks whether the process exists. An ended child that has not
  // been waited for still counts as existing, so the check also requires that rg was reaped before
  // the reply came.
  EXPECT_NE(::kill(held_programs().at(0), 0), 0) << "the earlier search's rg still runs";
}

// The harness has two workers and two blocking threads. With both blocking threads held by
// searches, the walks of notebooks wait for the blocking pool, and the workers stay free:
// `ping` answers at once.
TEST_F(HeldSearchTest, WalksWaitForTheBlockingPoolAndLeaveTheWorkersFree) {
  const auto first = search_from("w1", "slow");
  const auto second = search_from("w2", "slow");
  // Both blocking threads must be taken before the walks are sent, otherwise a walk could get one
  // and finish early.
  wait_for_held(2);
  const Json project_arg = {{"projectPath", project().string()}};
  const std::vector<std::shared_ptr<testing::FutureReply>> walks{
      dispatch("get_tamsork_file_tree", project_arg),
      dispatch("get_project_artifacts", project_arg),
      dispatch("get_folder_markdown_files", {{"folderPath", notebook().string()}}),
      dispatch("get_changed_artifacts", {{"projectPath", project().string()},
                                         {"changedPaths", {(notebook() / "a.md").string()}}}),
      dispatch("get_project_context_files", project_arg),
      dispatch("search_tamsork_resources", {{"projectPath", project().string()}, {"query", "a"}}),
      dispatch("reindex_frontmatter", project_arg),
      dispatch("get_frontmatter_index_health", project_arg),
  };
  const auto ping = dispatch("ping", Json::object());
  const bool answered = ping->ready(std::chrono::seconds(20));
  std::vector<bool> walked_on_a_worker;
  // Read before the release, since a walk may finish at once after it. A walk that is ready here
  // did not wait for the blocking pool.
  for (const auto& walk : walks) walked_on_a_worker.push_back(walk->ready(std::chrono::seconds(0)));
  release_all();
  EXPECT_TRUE(answered) << "ping waited behind the walks";
  EXPECT_EQ(walked_on_a_worker, std::vector<bool>(walks.size(), false));
  for (const auto& walk : walks) EXPECT_TRUE(walk->wait().ok);
  EXPECT_TRUE(first->wait().ok);
  EXPECT_TRUE(second->wait().ok);
}

}  // namespace
}  // namespace tamsork::commands
