// The notebook text search: the glob lists, the command line and output of `rg`, when its
// answer gives way to the built-in search, and the built-in search itself, on small trees.

#include "search/notebook_text_search.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "tamsork_system/path_text.hpp"
#include "tamsork_system/process.hpp"
#include "tamsork_system/testing/hang_guard.hpp"
#include "test_support.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using tamsork_db::testing::TempDir;

using tamsork_db::testing::write_file;

// Each recorded line as "<relative path>:<line>:<preview>:<start>-<end>,…", in result order.
Strings lines_of(const TextSearchResult& result) {
  Strings lines;
  for (const TextSearchFile& file : result.results) {
    for (const TextSearchMatch& match : file.matches) {
      std::ostringstream line;
      line << file.relative_path << ":" << match.line_number << ":" << match.preview << ":";
      // A comma goes before the second and later ranges only, so ranges 0-1 and 7-9 read
      // "0-1,7-9". A match without submatches leaves a text that ends in the colon, as in
      // "a.md:3:two:".
      for (std::size_t i = 0; i < match.submatches.size(); ++i) {
        line << (i > 0 ? "," : "") << match.submatches[i].start << "-" << match.submatches[i].end;
      }
      lines.push_back(line.str());
    }
  }
  return lines;
}

// One entry stands for each reported file, in result order, so a file listed twice or in the wrong
// place shows up in the comparison.
Strings relative_paths(const TextSearchResult& result) {
  Strings paths;
  for (const TextSearchFile& file : result.results) paths.push_back(file.relative_path);
  return paths;
}

// The totals agree with the files: every count is the length of its list.
void expect_consistent(const TextSearchResult& result) {
  // The sum is built from the files themselves, so a total that went on counting past the limit or
  // past the most per file would differ from it.
  std::uint64_t matches = 0;
  for (const TextSearchFile& file : result.results) {
    EXPECT_EQ(file.match_count, file.matches.size()) << file.file_path;
    // A file in which nothing was recorded must not be listed at all, not even when the most per
    // file is 0.
    EXPECT_GT(file.match_count, 0u) << file.file_path;
    matches += file.match_count;
  }
  EXPECT_EQ(result.total_matches, matches);
  EXPECT_EQ(result.total_files, result.results.size());
}

// Limits, flags and exclude globs stay at the defaults of TextSearchOptions, and each test sets
// only what it is about. The two globs matter to rg alone, since the built-in search picks files
// by its own rule.
TextSearchOptions options_for(const fs::path& folder, const std::string& query) {
  TextSearchOptions options;
  options.query = query;
  options.folder = folder.string();
  options.include_globs = {"**/*.md", "**/*.markdown"};
  return options;
}

// Glob lists --------------------------------------------------------------------------------

TEST(SplitGlobListTest, SplitsAtCommasTrimsAndDropsEmptyPieces) {
  struct Case {
    std::optional<std::string> text;
    Strings expected;
  };
  // An absent list and an empty one both give no globs, and repeated globs are kept. The comma
  // splits wherever it stands: in "{x\,y}" neither the brace nor the backslash protects it, so the
  // pieces are "{x\" and "y}".
  const Case cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {" ,, \t,\n ", {}},
      {"**/*.md", {"**/*.md"}},
      {" docs/** , *.txt ,, notes ", {"docs/**", "*.txt", "notes"}},
      {"a,a", {"a", "a"}},
      // Unicode white space is trimmed; quotes, braces and escapes are nobody's business here.
      {"\u3000*.md\u00a0,'a b', {x\\,y}", {"*.md", "'a b'", "{x\\", "y}"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_glob_list(c.text), c.expected) << c.text.value_or("<absent>");
  }
}

// The command line of rg ----------------------------------------------------------------------

TEST(RipgrepArgumentsTest, FlagsAndGlobsStandBetweenTheFixedOptionsAndTheQuery) {
  // The list ends with "--max-count" on purpose: the number pushed right after it becomes that
  // option's value.
  const Strings fixed{"--json",  "--line-number", "--column",     "--with-filename",
                      "--color", "never",         "--no-heading", "--max-count"};
  struct Case {
    bool is_regex;
    bool is_case_sensitive;
    bool is_whole_word;
    Strings include;
    Strings exclude;
    Strings expected_middle;  // after "--max-count" and its number, before "--"
  };
  // A literal query adds -F, ignoring case adds -i and whole words add -w, in that order, so a
  // case-sensitive pattern adds no flag. Excludes are globs with "!" in front and follow the
  // includes, because rg lets a later glob win over an earlier one.
  const Case cases[] = {
      {false,
       false,
       false,
       {"**/*.md", "**/*.markdown"},
       {},
       {"-F", "-i", "--glob", "**/*.md", "--glob", "**/*.markdown"}},
      {true, true, false, {"*.md"}, {}, {"--glob", "*.md"}},
      {true, false, true, {"*.md"}, {}, {"-i", "-w", "--glob", "*.md"}},
      {false,
       true,
       true,
       {"a", "b"},
       {"x/**", "y"},
       {"-F", "-w", "--glob", "a", "--glob", "b", "--glob", "!x/**", "--glob", "!y"}},
  };
  for (const Case& c : cases) {
    // The query "-v" is also an rg option, so it must come after "--" to be taken as the pattern.
    // The folder, with its space, appears nowhere in the expected arguments: rg is told to search
    // ".", so it has to be started in that folder.
    TextSearchOptions options = options_for("/n b/.tamsork", "-v");
    options.max_per_file = 17;
    options.is_regex = c.is_regex;
    options.is_case_sensitive = c.is_case_sensitive;
    options.is_whole_word = c.is_whole_word;
    options.include_globs = c.include;
    options.exclude_globs = c.exclude;
    Strings expected = fixed;
    expected.push_back("17");
    expected.insert(expected.end(), c.expected_middle.begin(), c.expected_middle.end());
    expected.insert(expected.end(), {"--", "-v", "."});
    EXPECT_EQ(ripgrep_arguments(options), expected);
  }
}

// Reading the output of rg ------------------------------------------------------------------

// One "match" message as rg prints it.
std::string match_message(const std::string& path, int line_number, const std::string& text,
                          const Json& submatches) {
  // dump() escapes the line feed inside the text, so the whole message stays on one line and the
  // one added at the end is the only real line break.
  Json message = {{"type", "match"},
                  {"data",
                   {{"path", {{"text", path}}},
                    {"lines", {{"text", text}}},
                    {"line_number", line_number},
                    {"absolute_offset", 0},
                    {"submatches", submatches}}}};
  return message.dump() + "\n";
}

// The range 0-3 covers the three bytes of "hit". Json::array is spelled out so that the braces
// make a list of one submatch and not an object.
std::string match_at(const std::string& path, int line_number) {
  return match_message(path, line_number, "hit\n",
                       Json::array({{{"match", {{"text", "hit"}}}, {"start", 0}, {"end", 3}}}));
}

TEST(ReadRipgrepOutputTest, TakesOnlyMatchMessagesWithATextPath) {
  // Each unusable line is passed over by itself, without an exception and without ending the read,
  // so the one good message near the end must still be found. The bad ones cover text that is not
  // JSON, an empty line, JSON that is no object, other message types, a "type" that is no string,
  // and a path that is missing, empty or given as bytes.
  const std::string output =
      "not json at all\n"
      "\n"
      "[1, 2]\n"
      R"({"type":"begin","data":{"path":{"text":"/nb/a.md"}}})"
      "\n"
      R"({"type":"match","data":{"path":{"bytes":"L25iL/9hLm1k"},"lines":{"text":"x\n"},"line_number":1,"submatches":[]}})"
      "\n"
      R"({"type":"match","data":{"path":{"text":""},"lines":{"text":"x\n"},"line_number":1,"submatches":[]}})"
      "\n"
      R"({"type":"match","data":{"lines":{"text":"x\n"},"line_number":1}})"
      "\n"
      R"({"type":"match"})"
      "\n"
      R"({"type":["match"],"data":{"path":{"text":"/nb/a.md"}}})"
      "\n" +
      match_at("/nb/a.md", 4) +
      R"({"type":"summary","data":{"stats":{}}})"
      "\n";
  // The folder is what paths are made relative to. The two numbers are the limit over all files
  // and the most matches kept per file, both too high to matter here.
  const TextSearchResult result = read_ripgrep_output(output, "/nb", 400, 80);
  EXPECT_EQ(lines_of(result), Strings{"a.md:4:hit:0-3"});
  expect_consistent(result);
}

TEST(ReadRipgrepOutputTest, ReadsLineNumbersPreviewsAndSubmatchesLeniently) {
  // A bad range drops only itself and not its match: of these five, 0-1 and 7-9 remain.
  const Json ranges = Json::array({
      {{"start", 0}, {"end", 1}},
      {{"start", 2}},                // no end: left out
      {{"start", -1}, {"end", 4}},   // negative: left out
      {{"start", 5}, {"end", 6.5}},  // not whole: left out
      {{"start", 7}, {"end", 9}},
  });
  struct Case {
    std::string message;
    std::string expected;
  };
  // Line feeds at the end of the text are removed, even two of them, while a carriage return
  // before them stays in the preview. Submatches that are no list count as none. A missing or
  // negative line number becomes 0 and a line without text gives an empty preview, but the match
  // itself is still recorded.
  const Case cases[] = {
      {match_message("/nb/a.md", 3, "ab cd\n", ranges), "a.md:3:ab cd:0-1,7-9"},
      {match_message("/nb/a.md", 3, "crlf\r\n", Json::array()), "a.md:3:crlf\r:"},
      {match_message("/nb/a.md", 3, "two\n\n", Json::array()), "a.md:3:two:"},
      {match_message("/nb/a.md", 3, "no line end", Json::object()), "a.md:3:no line end:"},
      {R"({"type":"match","data":{"path":{"text":"/nb/a.md"},"lines":{"bytes":"eA=="}}})",
       "a.md:0::"},
      {R"({"type":"match","data":{"path":{"text":"/nb/a.md"},"line_number":-2,"lines":{"text":"x"}}})",
       "a.md:0:x:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lines_of(read_ripgrep_output(c.message, "/nb", 400, 80)), Strings{c.expected})
        << c.message;
  }
}

TEST(ReadRipgrepOutputTest, PathsRelativeToTheFolderComponentByComponent) {
  struct Case {
    std::string folder;
    std::string path;
    std::string relative;
    std::string name;
  };
  // The relative path turns backslashes into slashes, while the file name keeps them, since a
  // backslash is an ordinary character in a name here. Dot components and doubled slashes do not
  // hinder the comparison. A path outside the folder is shown whole: "/p/.tam" is no parent of
  // "/p/.tamsork/a.md", although the text begins with it.
  const Case cases[] = {
      {"/p/.tamsork", "/p/.tamsork/notes/a.md", "notes/a.md", "a.md"},
      {"/p/.tamsork/", "/p/.tamsork/a.md", "a.md", "a.md"},
      {"/p/./.tamsork", "/p/.tamsork//a.md", "a.md", "a.md"},
      // Not below the folder: a text prefix is not a component prefix.
      {"/p/.tam", "/p/.tamsork/a.md", "/p/.tamsork/a.md", "a.md"},
      {"/p/.tamsork", "/elsewhere/b\\c.md", "/elsewhere/b/c.md", "b\\c.md"},
      {"/p/.tamsork", "/p/.tamsork/dir\\x/y.md", "dir/x/y.md", "y.md"},
      {"rel/nb", "rel/nb/z.md", "z.md", "z.md"},
      // Reported below rg's working folder, the notebook folder.
      {"/p/.tamsork", "./notes/a.md", "notes/a.md", "a.md"},
      {"/p/.tamsork/", "./a\\b.md", "a/b.md", "a\\b.md"},
  };
  for (const Case& c : cases) {
    const TextSearchResult result = read_ripgrep_output(match_at(c.path, 1), c.folder, 400, 80);
    // An assertion that ends the test, because the next checks index the first result.
    ASSERT_EQ(result.results.size(), 1u) << c.path;
    // A path that begins with "./" must be joined to the folder, so that it can be opened from any
    // working folder. Other paths are kept exactly as reported, doubled slashes included.
    const std::string expected_path =
        c.path.starts_with("./") ? tamsork::system::join_path_text(c.folder, c.path.substr(2))
                                 : c.path;
    EXPECT_EQ(result.results[0].file_path, expected_path);
    EXPECT_EQ(result.results[0].relative_path, c.relative) << c.folder << " " << c.path;
    EXPECT_EQ(result.results[0].file_name, c.name) << c.path;
  }
}

TEST(ReadRipgrepOutputTest, KeepsReportOrderUnderTheLimitAndThePerFileMost) {
  std::string five_then_other;
  for (int line = 1; line <= 5; ++line) five_then_other += match_at("/nb/first.md", line);
  five_then_other += match_at("/nb/second.md", 1);
  const TextSearchResult limited = read_ripgrep_output(five_then_other, "/nb", 3, 80);
  EXPECT_EQ(lines_of(limited),
            (Strings{"first.md:1:hit:0-3", "first.md:2:hit:0-3", "first.md:3:hit:0-3"}));
  expect_consistent(limited);

  // Interleaved reports: files in the order of their first match, each file's lines kept in
  // report order, and lines past the per-file most neither kept nor counted.
  const std::string interleaved = match_at("/nb/z.md", 9) + match_at("/nb/a.md", 2) +
                                  match_at("/nb/z.md", 1) + match_at("/nb/z.md", 3) +
                                  match_at("/nb/a.md", 1);
  const TextSearchResult capped = read_ripgrep_output(interleaved, "/nb", 400, 2);
  EXPECT_EQ(lines_of(capped),
            (Strings{"z.md:9:hit:0-3", "z.md:1:hit:0-3", "a.md:2:hit:0-3", "a.md:1:hit:0-3"}));
  expect_consistent(capped);

  // Output lines may end in CR LF, and the last may have no line end at all.
  std::string crlf = match_at("/nb/a.md", 1);
  // The position size() - 1 is just before the final line feed, so the message now ends in CR LF.
  crlf.insert(crlf.size() - 1, "\r");
  std::string last = match_at("/nb/b.md", 2);
  // Removes the line feed, so this message is ended by the end of the output alone.
  last.pop_back();
  EXPECT_EQ(lines_of(read_ripgrep_output(crlf + last, "/nb", 400, 80)),
            (Strings{"a.md:1:hit:0-3", "b.md:2:hit:0-3"}));
}

// Running rg, or falling back -----------------------------------------------------------------

class RunRipgrepTest : public ::testing::Test {
 protected:
  // The two sources name different files on purpose. A result with /reported/by/program.md was
  // read from the program's output, and one with real.md came from the built-in search on disk.
  void SetUp() override {
    write_file(notebook() / "real.md", "a hit here\n");
    write_file(dir_ / "reported.txt", match_at("/reported/by/program.md", 7));
  }

  fs::path notebook() const { return dir_ / "project" / ".tamsork"; }

  // A stand-in for rg that records its arguments, prints `output` and then ends as `ending`
  // says (an exit status, or a kill of itself).
  std::string fake_program(const std::string& ending) {
    // Each call overwrites the same script, and each run overwrites args.txt, so a test sees only
    // the latest ending and the latest arguments.
    const fs::path program = dir_ / "fake-rg";
    // printf repeats its format for each argument and so writes one per line, which keeps spaces
    // intact. The arguments are recorded before the ending runs, so even a killed program leaves
    // them behind.
    write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir_ / "args.txt").string() +
                            "'\ncat '" + (dir_ / "reported.txt").string() + "'\n" + ending + "\n");
    // Without the execute bit the script could not be started, and every case would silently test
    // the fallback.
    fs::permissions(program, fs::perms::owner_all);
    return program.string();
  }

  Strings recorded_arguments() const {
    std::ifstream in(dir_ / "args.txt");
    Strings lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir dir_;
};

TEST_F(RunRipgrepTest, ReadsTheProgramUnlessItFailsOrCannotStart) {
  struct Case {
    std::string ending;
    std::string expected;  // "" for the empty result
  };
  const std::string from_program = "/reported/by/program.md:7:hit:0-3";
  const std::string from_fallback = "real.md:1:a hit here:2-5";
  // Status 1 is how rg says that nothing matched, so it counts as an answer like 0. A program
  // killed by a signal also counts, with whatever it printed before. An exit status of 2 or 3
  // discards the output, although the matches were printed in full, and searches the folder
  // instead.
  const Case cases[] = {
      {"exit 0", from_program},  {"exit 1", from_program},  {"kill -9 $$", from_program},
      {"exit 2", from_fallback}, {"exit 3", from_fallback},
  };
  for (const Case& c : cases) {
    const TextSearchResult result =
        run_ripgrep_search(options_for(notebook(), "hit"), fake_program(c.ending));
    EXPECT_EQ(lines_of(result), Strings{c.expected}) << c.ending;
  }

  // A program that cannot be started is treated like one that failed: the caller gets the built-in
  // result and no exception.
  EXPECT_EQ(lines_of(run_ripgrep_search(options_for(notebook(), "hit"),
                                        (dir_ / "no-such-program").string())),
            Strings{from_fallback});
}

TEST_F(RunRipgrepTest, NoOutputWithStatusOneIsTheEmptyResultWithoutFallingBack) {
  // The notebook still holds real.md with a "hit", so a fallback would find something. The empty
  // result therefore shows that status 1 was accepted as the answer.
  write_file(dir_ / "reported.txt", "");
  const TextSearchResult result =
      run_ripgrep_search(options_for(notebook(), "hit"), fake_program("exit 1"));
  EXPECT_EQ(result, TextSearchResult{});
}

TEST_F(RunRipgrepTest, HandsTheQueryOverAfterTheEndOfOptions) {
  // "--files" is a real rg option that lists files instead of searching them, which is what would
  // happen if the query stood before "--".
  TextSearchOptions options = options_for(notebook(), "--files");
  run_ripgrep_search(options, fake_program("exit 0"));
  EXPECT_EQ(recorded_arguments(), ripgrep_arguments(options));
  const Strings tail{"--", "--files", "."};
  const Strings recorded = recorded_arguments();
  // Guards the iterator arithmetic below: with fewer than three arguments, end() - 3 would lie
  // before the beginning.
  ASSERT_GE(recorded.size(), 3u);
  EXPECT_EQ(Strings(recorded.end() - 3, recorded.end()), tail);
}

TEST_F(RunRipgrepTest, FallbackIgnoresTheGlobsAndAnswersAnInvalidPattern) {
  write_file(notebook() / "plain.txt", "hit\n");
  TextSearchOptions options = options_for(notebook(), "hit");
  // These globs ask for the opposite of what the fallback does. If it obeyed them, plain.txt would
  // be the answer and real.md would be left out.
  options.include_globs = {"*.txt"};
  options.exclude_globs = {"*.md"};
  EXPECT_EQ(lines_of(run_ripgrep_search(options, fake_program("exit 2"))),
            Strings{"real.md:1:a hit here:2-5"});

  // rg ends with status 2 on a pattern it cannot read, so such a query reaches the built-in
  // search. That search has to report the error, or the user would see an empty result instead of
  // the reason.
  options.query = "(unclosed";
  options.is_regex = true;
  try {
    run_ripgrep_search(options, fake_program("exit 2"));
    // Reached only if nothing was thrown. It records a failure without throwing, so the handler
    // below does not mistake it for the expected error.
    ADD_FAILURE() << "an invalid pattern was searched";
  } catch (const TextSearchError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Invalid search pattern: ")) << e.what();
  }
}

// A stand-in for rg that prints three matches and then waits until released; neither the
// limit nor a call-off may wait for it, and each must leave no program running.
TEST_F(RunRipgrepTest, EndsTheProgramAtTheLimitOrWhenCalledOff) {
  std::string three;
  for (int line = 1; line <= 3; ++line) three += match_at("/nb/a.md", line);
  write_file(dir_ / "reported.txt", three);
  const fs::path pid_file = dir_ / "pid";
  const fs::path release = dir_ / "release";
  const fs::path program = dir_ / "waiting-rg";
  // The process number is written to a temporary name and then renamed, so the pid file appears
  // complete in one step. The test waits for the file to exist and reads it later, and must not
  // find it half written.
  write_file(program, "#!/bin/sh\necho $$ > '" + pid_file.string() + ".tmp'\nmv '" +
                          pid_file.string() + ".tmp' '" + pid_file.string() + "'\ncat '" +
                          (dir_ / "reported.txt").string() + "'\nwhile [ ! -e '" +
                          release.string() + "' ]; do sleep 0.05; done\n");
  fs::permissions(program, fs::perms::owner_all);

  struct Case {
    const char* name;
    std::uint64_t limit;
    bool call_off;
  };
  // In the first case the limit of 2 is below the three matches printed. In the second, 400 is
  // never reached, so only the stop request can end the search.
  for (const Case& c : {Case{"at the limit", 2, false}, Case{"called off", 400, true}}) {
    SCOPED_TRACE(c.name);
    // The file of the previous case would end the wait below at once, before the new program has
    // started.
    fs::remove(pid_file);
    std::stop_source stop;
    TextSearchOptions options = options_for(notebook(), "hit");
    options.limit = c.limit;
    options.stop = stop.get_token();
    // The search blocks its caller, so it needs a thread of its own. The references it captures
    // stay valid, because the future is destroyed before the options and its destructor waits for
    // the thread.
    auto search = std::async(std::launch::async,
                             [&] { return run_ripgrep_search(options, program.string()); });
    while (!fs::exists(pid_file)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Sent only after the pid file exists, so the request meets a running program and not a search
    // that has yet to start one.
    if (c.call_off) stop.request_stop();
    // On a timeout the release file lets the script end by itself. Otherwise the future could not
    // finish and the whole test would hang. The file is removed again so that the next case waits
    // as it should.
    if (search.wait_for(system::testing::kHangGuard) != std::future_status::ready) {
      write_file(release, "");
      search.wait();
      fs::remove(release);
      ADD_FAILURE() << "the search waited for the program to end by itself";
      continue;
    }
    // A call-off discards what was read and arrives as an exception through the future, while the
    // limit is a normal end that returns the first two matches.
    if (c.call_off) {
      EXPECT_THROW(search.get(), TextSearchStopped);
    } else {
      EXPECT_EQ(lines_of(search.get()), (Strings{"/nb/a.md:1:hit:0-3", "/nb/a.md:2:hit:0-3"}));
    }
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    // A process number of 0 would make kill() address the test's own process group, and the check
    // below would mean nothing.
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and only asks whether the process exists. It also succeeds for a
    // process that has ended but was not waited for, so the search must have collected the program
    // before it returned.
    EXPECT_NE(::kill(pid, 0), 0) << "the program still runs";
  }
}

// The built-in search: patterns ---------------------------------------------------------------

TEST(FallbackTextSearchTest, MatchesLineByLineAsTheOptionsSay) {
  // The expected texts leave out the file name, which is a.md throughout and is put in front
  // below.
  struct Case {
    std::string name;
    std::string text;
    std::string query;
    bool is_regex = false;
    bool is_case_sensitive = false;
    bool is_whole_word = false;
    Strings expected;
  };
  // Ranges count bytes: "ÉTÉ" is 2 + 1 + 2 = 5 long. For "a*" in "baaab" there is an empty match
  // at 0, then 1-4, then an empty one at 5. None is reported at 4, where the previous match ended.
  // In "éa" the empty matches are at 0, 2 and 3, as position 1 lies inside the "é". The line feed
  // at the end of a file starts no further line, and the "\r" of a CR LF is gone before "$" is
  // tried.
  const Case cases[] = {
      {"metacharacters are literal",
       "cost (a+b)*2 $x\ncost a+b\n",
       "(a+b)*2 $x",
       false,
       false,
       false,
       {"1:cost (a+b)*2 $x:5-15"}},
      {"a pattern when asked",
       "ab\naab\nb\n",
       "^a+b$",
       true,
       false,
       false,
       {"1:ab:0-2", "2:aab:0-3"}},
      {"whole words",
       "the cat sat\nconcatenate\nCat!\n",
       "cat",
       false,
       false,
       true,
       {"1:the cat sat:4-7", "3:Cat!:0-3"}},
      {"whole words with case",
       "the cat sat\nCat!\n",
       "cat",
       false,
       true,
       true,
       {"1:the cat sat:4-7"}},
      {"case ignored beyond ASCII",
       "ÉTÉ\nété\nete\n",
       "été",
       false,
       false,
       false,
       {"1:ÉTÉ:0-5", "2:été:0-5"}},
      {"word characters beyond ASCII",
       "café noir\n",
       "caf\\w",
       true,
       false,
       false,
       {"1:café noir:0-5"}},
      {"a whole word ends before a letter beyond ASCII",
       "café\ncaf é\n",
       "caf",
       false,
       false,
       true,
       {"2:caf é:0-3"}},
      {"two matches in one line", "ab ab\n", "ab", false, false, false, {"1:ab ab:0-2,3-5"}},
      {"empty matches", "baaab\n\n", "a*", true, false, false, {"1:baaab:0-0,1-4,5-5", "2::0-0"}},
      {"empty matches between characters beyond ASCII",
       "éa\n",
       "x*",
       true,
       false,
       false,
       {"1:éa:0-0,2-2,3-3"}},
      {"a query that looks like an option",
       "run -v now\n",
       "-v",
       false,
       false,
       false,
       {"1:run -v now:4-6"}},
      {"dollar at the end of a CR LF line",
       "end\r\nend x\n",
       "end$",
       true,
       false,
       false,
       {"1:end:0-3"}},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, so that a.md is the only file searched.
    TempDir dir;
    write_file(dir / "a.md", c.text);
    TextSearchOptions options = options_for(dir.path(), c.query);
    options.is_regex = c.is_regex;
    options.is_case_sensitive = c.is_case_sensitive;
    options.is_whole_word = c.is_whole_word;
    Strings expected;
    for (const std::string& line : c.expected) expected.push_back("a.md:" + line);
    const TextSearchResult result = fallback_text_search(options);
    EXPECT_EQ(lines_of(result), expected) << c.name;
    expect_consistent(result);
  }
}

TEST(FallbackTextSearchTest, AnInvalidPatternIsTheOnlyFailure) {
  TempDir dir;
  write_file(dir / "a.md", "(a\n");
  struct Case {
    std::string query;
    bool is_regex;
    bool is_whole_word;
    bool fails;
  };
  // Whole-word matching must not turn a broken pattern into a valid one, so "(a" fails with and
  // without it. The same texts are fine as literal queries, where no character has a special
  // meaning. "\C" is refused as a pattern.
  const Case cases[] = {
      {"(a", true, false, true},   {"(a", true, true, true},   {"a)", true, false, true},
      {"(a", false, false, false}, {"(a", false, true, false}, {"[", false, false, false},
      {"\\", false, false, false}, {"\\C", true, false, true},
  };
  for (const Case& c : cases) {
    TextSearchOptions options = options_for(dir.path(), c.query);
    options.is_regex = c.is_regex;
    options.is_whole_word = c.is_whole_word;
    try {
      fallback_text_search(options);
      // Both outcomes are checked against the table: returning is wrong for a case that must fail,
      // and throwing is wrong for the others.
      EXPECT_FALSE(c.fails) << c.query << " was searched";
    } catch (const TextSearchError& e) {
      EXPECT_TRUE(c.fails) << c.query << ": " << e.what();
      EXPECT_TRUE(std::string(e.what()).starts_with("Invalid search pattern: ")) << e.what();
      // The prefix alone is not enough. Some reason must follow it.
      EXPECT_GT(std::string(e.what()).size(), std::string("Invalid search pattern: ").size());
    }
  }
}

// The built-in search: which files, in which order -----------------------------------------

TEST(FallbackTextSearchTest, SearchesMarkdownOutsideHiddenFoldersBreadthFirstByName) {
  TempDir dir;
  const fs::path nb = dir / "nb";
  // Created out of order, so that the order of the result comes from the search. The extension is
  // compared without regard to case.
  for (const char* file :
       {"b.md", "B.md", "a.markdown", "NOTES.MD", "x.Markdown", "zz.md", "sub/x.md",
        "sub/deeper/y.md", "a-sub/z.md", "A/q.md", "back\\slash/w.md"}) {
    write_file(nb / file, "needle\n");
  }
  // None of these may be found: other extensions, a name that is just "md", and hidden files or
  // anything below a hidden folder at whatever depth.
  for (const char* file : {"c.txt", "md", "e.md.bak", "trailing.", ".hidden.md", ".git/h.md",
                           "sub/.cache/k.md", "sub/deeper/.k.md"}) {
    write_file(nb / file, "needle\n");
  }
  TextSearchOptions options = options_for(nb, "needle");
  options.include_globs = {"**/*.txt"};  // not used by the built-in search
  const TextSearchResult result = fallback_text_search(options);
  // A folder's files come before those of its subfolders, and all folders of one level before the
  // next level, so sub/deeper/y.md is last. Names sort by byte value, which puts capitals first:
  // "NOTES.MD" stands before "a.markdown" and "A" before "a-sub".
  EXPECT_EQ(relative_paths(result),
            (Strings{"B.md", "NOTES.MD", "a.markdown", "b.md", "x.Markdown", "zz.md", "A/q.md",
                     "a-sub/z.md", "back/slash/w.md", "sub/x.md", "sub/deeper/y.md"}));
  expect_consistent(result);

  const TextSearchFile& nested = result.results.back();
  EXPECT_EQ(nested.file_path, (nb / "sub" / "deeper" / "y.md").string());
  EXPECT_EQ(nested.file_name, "y.md");
  // Index 8 is back/slash/w.md. Only its relative path shows a slash, while the full path keeps
  // the backslash of the real folder name, because it has to open the file.
  const TextSearchFile& slashed = result.results[8];
  EXPECT_EQ(slashed.file_path, (nb / "back\\slash" / "w.md").string());
}

TEST(FallbackTextSearchTest, StopsAtTheLimitAndRecordsAtMostTheMostPerFile) {
  TempDir dir;
  std::string five;
  for (int i = 1; i <= 5; ++i) five += "hit " + std::to_string(i) + "\n";
  write_file(dir / "a.md", five);
  write_file(dir / "b.md", "hit\n");
  write_file(dir / "sub" / "c.md", "hit\n");

  struct Case {
    std::uint64_t limit;
    std::uint64_t max_per_file;
    Strings files;
    std::uint64_t total;
  };
  // Without limits there are 5 + 1 + 1 = 7 matches, and with at most 2 per file 2 + 1 + 1 = 4. A
  // limit of 6 is used up by a.md and b.md, so sub/c.md is not reached. A zero in either place
  // gives an empty result and lists no files.
  const Case cases[] = {
      {400, 80, {"a.md", "b.md", "sub/c.md"}, 7},
      {400, 2, {"a.md", "b.md", "sub/c.md"}, 4},
      {3, 80, {"a.md"}, 3},  // reached inside the first file: later files are not searched
      {6, 80, {"a.md", "b.md"}, 6},
      {400, 0, {}, 0},
      {0, 80, {}, 0},
  };
  for (const Case& c : cases) {
    TextSearchOptions options = options_for(dir.path(), "hit");
    options.limit = c.limit;
    options.max_per_file = c.max_per_file;
    const TextSearchResult result = fallback_text_search(options);
    EXPECT_EQ(relative_paths(result), c.files) << c.limit << "/" << c.max_per_file;
    EXPECT_EQ(result.total_matches, c.total) << c.limit << "/" << c.max_per_file;
    expect_consistent(result);
  }

  // Shows which matches survive the cap: the first two lines of a.md, with the later files still
  // searched.
  TextSearchOptions capped = options_for(dir.path(), "hit");
  capped.max_per_file = 2;
  EXPECT_EQ(
      lines_of(fallback_text_search(capped)),
      (Strings{"a.md:1:hit 1:0-3", "a.md:2:hit 2:0-3", "b.md:1:hit:0-3", "sub/c.md:1:hit:0-3"}));
}

TEST(FallbackTextSearchTest, LinesEndAtLineFeedsWithTheirCarriageReturn) {
  TempDir dir;
  write_file(dir / "a.md", "one hit\r\n\r\nthree hit\rx\r\nlast hit\r");
  const TextSearchResult result = fallback_text_search(options_for(dir.path(), "hit"));
  EXPECT_EQ(lines_of(result),
            (Strings{"a.md:1:one hit:4-7", "a.md:3:three hit\rx:6-9", "a.md:4:last hit\r:5-8"}));
}

TEST(FallbackTextSearchTest, PassesOverWhatCannotBeReadAsUtf8Text) {
  TempDir dir;
  // The word "hit" is readable here, but the invalid bytes after it rule out the whole file, not
  // just a part of the line.
  write_file(dir / "bad.md", "hit \xff\xfe\n");
  write_file(dir / "good.md", "hit\n");
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);  // read, it would never end
  write_file(dir / "name-\xff.md", "hit\n");
  fs::create_symlink(dir / "nowhere.md", dir / "dangling.md");

  // A name that is not UTF-8 too: sent with U+FFFD, it would name nothing on disk.
  const TextSearchResult result = fallback_text_search(options_for(dir.path(), "hit"));
  EXPECT_EQ(relative_paths(result), Strings{"good.md"});

  // A folder that does not exist gives the empty result and no exception.
  EXPECT_EQ(fallback_text_search(options_for(dir / "missing", "hit")), TextSearchResult{});
}

TEST(FallbackTextSearchTest, FollowsLinksOnlyInsideTheFolderAndSearchesEachFolderOnce) {
  TempDir dir;
  const fs::path nb = dir / "nb";
  write_file(nb / "a.md", "hit\n");
  write_file(nb / "sub" / "b.md", "hit\n");
  write_file(dir / "outside" / "secret.md", "hit\n");
  fs::create_directory_symlink(nb, nb / "sub" / "loop");     // back to an ancestor
  fs::create_directory_symlink(nb / "sub", nb / "z-again");  // a folder searched already
  fs::create_directory_symlink(dir / "outside", nb / "out");
  fs::create_symlink(dir / "outside" / "secret.md", nb / "secret-link.md");
  fs::create_symlink(nb / "a.md", nb / "alias.md");

  const TextSearchResult result = fallback_text_search(options_for(nb, "hit"));
  // A linked file inside the folder is reported under its own name, so the text of a.md appears
  // twice. Searching only once applies to folders: sub is reached by its real name first, and
  // z-again and loop add nothing.
  EXPECT_EQ(relative_paths(result), (Strings{"a.md", "alias.md", "sub/b.md"}));
}

// Both roads on one tree ----------------------------------------------------------------------

TEST(TextSearchRoadsTest, RipgrepAndTheBuiltInSearchAgreeOnPlainMarkdown) {
  // Without rg both calls below would take the built-in road, and the comparison would pass
  // without comparing anything.
  ASSERT_TRUE(system::run_process(std::string(kRipgrepProgram), {"--version"}).started)
      << "rg must be installed for this comparison";
  TempDir dir;
  const fs::path nb = dir / "project" / ".tamsork";
  write_file(nb / "Index.md",
             "# Index\nThe cat sat on the mat.\nconcatenate Cat CAT\n\ncafé au lait, CAFÉ\n");
  write_file(nb / "journal" / "2024-01.md",
             "- [ ] feed the cat\n- [x] call (555) 123-4567\nprice: $5.00 + tax\n");
  // The underscore is a word character, so "the_cat_id" matches "cat" but not as a whole word. The
  // last line holds two matches.
  write_file(nb / "journal" / "deep" / "old.markdown", "Cats and dogs\nthe_cat_id = 3\ncat\tcat\n");
  write_file(nb / "notes" / "a b.md", "tab\there\nétude ÉTUDE\nno newline at end: cat");
  write_file(nb / "notes" / "skip.txt", "cat\n");

  struct Case {
    std::string query;
    bool is_regex = false;
    bool is_case_sensitive = false;
    bool is_whole_word = false;
    std::uint64_t max_per_file = 80;
  };
  // The values after the query are pattern, case, whole word and the most per file, and what is
  // left out keeps its default. The case with 1 checks that both roads count matching lines per
  // file and keep the first.
  const Case cases[] = {
      {"cat"},
      {"cat", false, true},
      {"cat", false, false, true},
      {"Cat", false, true, true},
      {"(555)"},
      {"$5.00"},
      {"café"},
      {"étude"},
      {"c.t", true},
      {"\\bcat\\w*", true},
      {"[0-9]{3}-[0-9]{4}", true},
      {"^- \\[.\\]", true},
      {"cat", false, false, false, 1},
      {"\\p{Lu}{3,}", true, true},
  };
  for (const Case& c : cases) {
    TextSearchOptions options = options_for(nb, c.query);
    options.is_regex = c.is_regex;
    options.is_case_sensitive = c.is_case_sensitive;
    options.is_whole_word = c.is_whole_word;
    options.max_per_file = c.max_per_file;
    TextSearchResult by_rg = run_ripgrep_search(options);
    // The name of a program that does not exist forces the fallback through the same entry point,
    // so both results come from the same options.
    TextSearchResult built_in = run_ripgrep_search(options, (dir / "no-rg").string());
    // rg searches files in parallel, so its file order is its own.
    for (TextSearchResult* result : {&by_rg, &built_in}) {
      // Only the files are sorted. The matches within each file must already agree in order.
      std::sort(result->results.begin(), result->results.end(),
                [](const TextSearchFile& a, const TextSearchFile& b) {
                  return a.file_path < b.file_path;
                });
    }
    // Two empty results would be equal too, so each query has to find something for the comparison
    // to count.
    EXPECT_FALSE(built_in.results.empty()) << c.query;
    EXPECT_EQ(by_rg, built_in) << c.query
                               << "\nrg:       " << ::testing::PrintToString(lines_of(by_rg))
                               << "\nbuilt-in: " << ::testing::PrintToString(lines_of(built_in));
  }
}

}  // namespace
}  // namespace tamsork::commands
