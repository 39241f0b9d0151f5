// Where the tool's text goes and what becomes of it there: stored text with control characters
// is shown escaped on a terminal and written exactly to a pipe, and a write that was done
// still says so by its exit status when its output cannot be written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/sql_literal.hpp"
#include "tamsork_system/process.hpp"
#include "terminal_text.hpp"
#include "test_support.hpp"
#include "tool_fixture.hpp"

namespace tamsork::cli {
namespace {

namespace fs = std::filesystem;
using tamsork_db::testing::ScopedEnv;
using testing::read_file;
using testing::write_file;

TEST(EscapeForTerminalTest, ControlCharactersAndBrokenBytesAreWrittenOut) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"title\x1b]0;PWNED\x07 \x1b[2J", "title\\u001b]0;PWNED\\u0007 \\u001b[2J"},
      {"a\rb\bc\x7f" + std::string(1, '\0') + "d", "a\\u000db\\u0008c\\u007f\\u0000d"},
      // Line feeds and tabs lay the text out; they stay.
      {"one\n\ttwo\n", "one\n\ttwo\n"},
      // The C1 controls, U+009B among them, are characters of two bytes.
      {"x\xc2\x9b"
       "2Jy\xc2\x80",
       "x\\u009b2Jy\\u0080"},
      {"caf\xc3\xa9 \xc2\xa0 \xe2\x80\x94 \xf0\x9f\x99\x82",
       "caf\xc3\xa9 \xc2\xa0 \xe2\x80\x94 \xf0\x9f\x99\x82"},
      // Bytes that are no part of well-formed UTF-8, a lone 0x9B among them.
      {"a\x9b"
       "b\xff\xe2\x82",
       "a\\x9bb\\xff\\xe2\\x82"},
      {"\xed\xa0\x80 \xc0\xaf", "\\xed\\xa0\\x80 \\xc0\\xaf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_for_terminal(c.text), c.shown) << c.text;
  }
}

// The characters a terminal obeys rather than prints, beyond the C0 and C1 controls: the
// bidirectional marks, embeddings, overrides and isolates, which reorder what is shown (a
// title whose end reads first), and the line and paragraph separators. Their neighbours, and
// the joiners that emoji are made with, are printed.
TEST(EscapeForTerminalTest, BidirectionalControlsAndSeparatorsAreWrittenOut) {
  const struct {
    char32_t point;
    bool escaped;
  } cases[] = {
      {0x061C, true},  {0x200E, true},  {0x200F, true},  {0x2028, true},  {0x2029, true},
      {0x202A, true},  {0x202B, true},  {0x202C, true},  {0x202D, true},  {0x202E, true},
      {0x2066, true},  {0x2067, true},  {0x2068, true},  {0x2069, true},  {0x0085, true},
      {0x061B, false}, {0x200D, false}, {0x2027, false}, {0x202F, false}, {0x2065, false},
      {0x206A, false}, {0xFEFF, false},
  };
  for (const auto& c : cases) {
    std::string encoded;
    if (c.point < 0x800) {
      encoded = {static_cast<char>(0xC0 | (c.point >> 6)), static_cast<char>(0x80 | (c.point & 0x3F))};
    } else {
      encoded = {static_cast<char>(0xE0 | (c.point >> 12)),
                 static_cast<char>(0x80 | ((c.point >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (c.point & 0x3F))};
    }
    char code[8];
    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c.point));
    const std::string shown = c.escaped ? std::string(code) : encoded;
    EXPECT_EQ(escape_for_terminal("left" + encoded + "right"), "left" + shown + "right")
        << std::hex << static_cast<unsigned>(c.point);
  }
}

// A title as an agent may write it: it retitles a terminal, clears its screen and shows the
// rest of the line backwards.
constexpr char kRaw[] = "before \x1b]0;PWNED\x07 \x1b[2J \u202e\u2028 after";
constexpr char kShown[] = "before \\u001b]0;PWNED\\u0007 \\u001b[2J \\u202e\\u2028 after";

// What a terminal received from a run of the built tool, standard output and error together.
struct TerminalRun {
  int exit_status = -1;
  std::string shown;
};

// Runs the built tool with both output streams on a new pseudo-terminal (raw, so that line
// feeds arrive as written) and standard input from /dev/null.
TerminalRun run_on_terminal(const std::vector<std::string>& args) {
  std::vector<std::string> words{TAMSORK_BIN};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  termios raw{};
  ::cfmakeraw(&raw);
  int terminal = -1;
  int device = -1;
  if (::openpty(&terminal, &device, nullptr, &raw, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (nothing < 0 || ::setsid() < 0 || ::dup2(nothing, STDIN_FILENO) < 0 ||
        ::dup2(device, STDOUT_FILENO) < 0 || ::dup2(device, STDERR_FILENO) < 0) {
      ::_exit(120);
    }
    ::close(terminal);
    ::close(device);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(device);
  TerminalRun run;
  char buffer[4096];
  // Read until every holder of the device has closed it: the read then fails with EIO.
  for (;;) {
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      run.shown.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(terminal);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  return run;
}

// Where the first byte is that a terminal takes for a command (a control character other than
// the line feed and the tab, or the override and separator of kRaw), or npos.
std::size_t first_steering_byte(std::string_view text) {
  const auto found = std::ranges::find_if(text, [](char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return (value < 0x20 && byte != '\n' && byte != '\t') || value == 0x7F;
  });
  std::size_t first =
      found == text.end() ? std::string::npos : static_cast<std::size_t>(found - text.begin());
  for (std::string_view obeyed : {"\u202e", "\u2028"}) first = std::min(first, text.find(obeyed));
  return first;
}

// The read workspace with the control sequence stored in every kind of text a command prints.
class StoredControlsWorkspace : public testing::ToolWorkspace {
 protected:
  StoredControlsWorkspace() {
    build_database("reads_workspace.sql");
    fs::create_directories(root_ / "atlas/.tamsork/docs");
    fs::create_directories(home_ / "code/api/.git");
    const std::string tail = "'" + tamsork_db::quote_sql_literal(std::string(" ") + kRaw) + "'";
    open().execute(testing::replace_all(R"sql(
      UPDATE projects SET name = name || $TAIL WHERE id = 'nb-beta';
      UPDATE session_contexts SET description = description || $TAIL WHERE id = 'ctx-login';
      UPDATE session_contexts SET name = name || $TAIL WHERE id = 'ctx-docs';
      UPDATE session_context_notes SET title = title || $TAIL WHERE id = 'n-dec';
      UPDATE session_context_tasks SET description = description || $TAIL WHERE id = 't-urgent';
      UPDATE session_context_task_lists SET title = title || $TAIL WHERE id = 'tl-backend';
      UPDATE session_context_documents SET file_path = file_path || $TAIL
        WHERE id = 'doc-missing';
      UPDATE project_notes SET title = title || $TAIL WHERE id = 'gn-norms';
      UPDATE project_tasks SET title = title || $TAIL WHERE id = 'gt-open';
      UPDATE project_repos SET description = description || $TAIL WHERE id = 'repo-api';
      UPDATE context_groups SET description = description || $TAIL WHERE id = 'grp-release';
      UPDATE context_groups SET name = name || $TAIL WHERE id = 'grp-research';
    )sql",
                                        "$TAIL", tail));
  }
};

// Each command that prints stored text, on a terminal and through a pipe; a write echoes its
// title and a miss lists the names it could have meant, on standard error.
TEST_F(StoredControlsWorkspace, StoredTextIsEscapedOnATerminalAndExactThroughAPipe) {
  ScopedEnv home("HOME", home_.string());
  ScopedEnv zone("TZ", "UTC0");
  const struct {
    std::vector<std::string> args;
    int exit_status;
  } cases[] = {
      {{"list-notebooks"}, 0},
      {{"list-contexts", "--notebook", "Atlas"}, 0},
      {{"connect", "Login rework", "--notebook", "Atlas"}, 0},
      {{"show", "Login rework", "--notebook", "Atlas"}, 0},
      {{"docs", "Login rework", "--notebook", "Atlas"}, 0},
      {{"notes", "Login rework", "--notebook", "Atlas"}, 0},
      {{"tasks", "Login rework", "--notebook", "Atlas"}, 0},
      {{"general-notes", "--notebook", "Atlas"}, 0},
      {{"general-tasks", "--notebook", "Atlas"}, 0},
      {{"repos", "--notebook", "Atlas"}, 0},
      {{"groups", "Login rework", "--notebook", "Atlas"}, 0},
      {{"group", "Release", "--notebook", "Atlas"}, 0},
      {{"add-task", "Login rework", "--notebook", "Atlas", "--title", kRaw}, 0},
      {{"connect", "Nothing here", "--notebook", "Atlas"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const TerminalRun shown = run_on_terminal(c.args);
    EXPECT_EQ(shown.exit_status, c.exit_status) << shown.shown;
    EXPECT_NE(shown.shown.find(kShown), std::string::npos) << shown.shown;
    EXPECT_EQ(first_steering_byte(shown.shown), std::string::npos) << shown.shown;

    const system::ProcessResult piped = system::run_process(TAMSORK_BIN, c.args);
    EXPECT_EQ(piped.exit_status, c.exit_status) << piped.standard_error;
    EXPECT_NE((piped.standard_output + piped.standard_error).find(kRaw), std::string::npos)
        << piped.standard_output << piped.standard_error;
  }
}

// How standard output is handed to the tool.
enum class StandardOutput {
  closed,       // `>&-`
  reader_gone,  // a pipe whose reader has already closed it
};

struct OutputRun {
  int exit_status = -1;
  std::string standard_error;
};

// Runs the built tool with `output` as its standard output and standard error to `error_file`.
OutputRun run_with_output(StandardOutput output, const std::vector<std::string>& args,
                          const fs::path& error_file) {
  std::vector<std::string> words{TAMSORK_BIN};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
  // Closed before the tool starts, so that its first write meets a pipe nobody reads.
  ::close(ends[0]);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int err = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(120);
    if (output == StandardOutput::closed) {
      ::close(STDOUT_FILENO);
    } else if (::dup2(ends[1], STDOUT_FILENO) < 0) {
      ::_exit(121);
    }
    ::close(ends[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  OutputRun run;
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  run.standard_error = read_file(error_file);
  return run;
}

class OutputFailureWorkspace : public testing::ToolWorkspace {
 protected:
  OutputFailureWorkspace() { build_database("reads_workspace.sql"); }

  // A batch file of `count` add-task elements titled "<prefix>-<n>" and padded: a thousand
  // make a result text far larger than a pipe holds.
  fs::path batch_file(const std::string& prefix, int count) const {
    std::string json = "[";
    for (int n = 0; n < count; ++n) {
      if (n > 0) json += ",\n";
      json += R"({"op": "add-task", "title": ")" + prefix + "-" + std::to_string(n) + " " +
              std::string(100, 'x') + "\"}";
    }
    const fs::path file = root_ / (prefix + ".json");
    write_file(file, json + "]");
    return file;
  }

  std::string tasks_titled(const std::string& prefix) const {
    return rows("SELECT count(*) FROM session_context_tasks WHERE title LIKE '" + prefix + "-%'")
        .front();
  }
};

// The write is in the database and the status says it was done: an agent that took a status
// of 2 for "not done" would write everything twice. A read that could not deliver its text
// still fails.
TEST_F(OutputFailureWorkspace, AWriteThatWasDoneExitsZeroWhenItsOutputCannotBeWritten) {
  ScopedEnv home("HOME", home_.string());
  const std::string batch = batch_file("few", 3).string();
  const std::string done = "; the write was done all the same\n";
  const std::string bad_descriptor =
      "tamsork: could not write to standard output: Bad file descriptor (os error 9)" + done;
  const std::string broken_pipe =
      "tamsork: could not write to standard output: Broken pipe (os error 32)" + done;
  const struct {
    StandardOutput output;
    std::vector<std::string> args;
    std::string prefix;  // of the titles written
    int exit_status;
    std::string error;
    std::string written;  // tasks with the prefix afterwards
  } cases[] = {
      {StandardOutput::closed,
       {"add-task", "Login rework", "--notebook", "Atlas", "--title", "closed-1"},
       "closed",
       0,
       bad_descriptor,
       "1"},
      {StandardOutput::reader_gone,
       {"add-task", "Login rework", "--notebook", "Atlas", "--title", "gone-1"},
       "gone",
       0,
       broken_pipe,
       "1"},
      {StandardOutput::closed,
       {"batch", "Login rework", "--notebook", "Atlas", "--file", batch},
       "few",
       0,
       bad_descriptor,
       "3"},
      {StandardOutput::reader_gone,
       {"batch", "Login rework", "--notebook", "Atlas", "--file", batch},
       "few",
       0,
       broken_pipe,
       "6"},
      {StandardOutput::reader_gone,
       {"tasks", "Login rework", "--notebook", "Atlas"},
       "few",
       2,
       "tamsork: could not write to standard output\n",
       "6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.output == StandardOutput::closed ? " >&-" : " | (reader gone)"));
    const OutputRun run = run_with_output(c.output, c.args, root_ / "stderr.txt");
    EXPECT_EQ(run.exit_status, c.exit_status) << run.standard_error;
    EXPECT_EQ(run.standard_error, c.error);
    EXPECT_EQ(tasks_titled(c.prefix), c.written);
  }

  // As a shell runs it: the reader takes one byte and leaves while the batch's result is
  // still being written.
  const std::string early = batch_file("early", 1000).string();
  const system::ProcessResult piped = system::run_process(
      "bash", {"-c", "\"$0\" \"$@\" | head -c 1 >/dev/null; exit \"${PIPESTATUS[0]}\"", TAMSORK_BIN,
               "batch", "Login rework", "--notebook", "Atlas", "--file", early});
  EXPECT_EQ(piped.exit_status, 0) << piped.standard_error;
  EXPECT_EQ(piped.standard_error, broken_pipe);
  EXPECT_EQ(tasks_titled("early"), "1000");
}

}  // namespace
}  // namespace tamsork::cli
