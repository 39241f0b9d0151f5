/*
 * Checks how names that are not UTF-8 are escaped, counted and reported in the log, and that
 * listings leave them out. The first tests hand names to the collecting types directly and read
 * back the warning text; the last one builds a notebook on disk and runs four different walks over
 * the same tree. Log lines are read through a capture that takes over the library's logger name,
 * so a capture has to be alive when the code under test logs.
 */
#include "tamsork_notebook/unlistable_names.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "notebook_test_support.hpp"
#include "tamsork_notebook/markdown_files.hpp"
#include "tamsork_notebook/notebook_documents.hpp"
#include "tamsork_notebook/notebook_scan.hpp"
#include "tamsork_notebook/path_keys.hpp"

namespace tamsork_notebook {
namespace {

namespace fs = std::filesystem;
using tamsork_notebook::testing::write_file;
using testing::TempDir;
using ::testing::UnorderedElementsAre;

TEST(EscapedBytesTest, KeepsUtf8AndShowsEveryOtherByteAsHex) {
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"plain.md", "plain.md"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad\xFF.md", "bad\\xFF.md"},
      {"\xFE\xFF", "\\xFE\\xFF"},
      {"cut\xE2\x82", "cut\\xE2\\x82"},            // a sequence that never ends
      {"\xC0\xAF", "\\xC0\\xAF"},                  // an overlong "/"
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},         // a surrogate
      {"back\\slash", "back\\\\slash"},            // so that "\x" in a name reads apart
      {"line\nbreak\x7F", "line\\x0Abreak\\x7F"},  // one log line stays one
      {"", ""},
  };
  // The message prints the expected form, so a failure report holds no bytes that are not UTF-8.
  for (const auto& c : cases) EXPECT_EQ(escaped_bytes(c.bytes), c.shown) << c.shown;
}

TEST(UnlistableNamesTest, OneLineNamesTheFolderAndAtMostTenNames) {
  UnlistableNames none("/nb");
  EXPECT_TRUE(none.listable("a.md"));
  EXPECT_EQ(none.warning(), "");

  UnlistableNames one("/nb/d\xFF");
  EXPECT_FALSE(one.listable("x\xFE.md"));
  EXPECT_EQ(one.warning(), "Skipped 1 entry whose name is not UTF-8 in /nb/d\\xFF: x\\xFE.md");

  UnlistableNames many("/nb");
  // Twelve names, a to l, each followed by a stray byte: the warning lists the first ten, a to j,
  // in the order they were met, and counts the remaining 12 - 10 = 2.
  for (int i = 0; i < 12; ++i) {
    EXPECT_FALSE(many.listable(std::string(1, static_cast<char>('a' + i)) + "\xFF"));
  }
  EXPECT_EQ(many.warning(),
            "Skipped 12 entries whose names are not UTF-8 in /nb: a\\xFF, b\\xFF, c\\xFF, d\\xFF, "
            "e\\xFF, f\\xFF, g\\xFF, h\\xFF, i\\xFF, j\\xFF and 2 more");
}

// Records this library's log lines as "<level> <message>".
class NotebookLogCapture {
 public:
  // The old logger must go before the new one is registered, because spdlog throws when a name is
  // registered twice. The ring buffer keeps the last 100 lines, and the pattern leaves out the
  // time so that lines can be compared whole.
  NotebookLogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100)) {
    sink_->set_pattern("%l %v");
    spdlog::drop(std::string(kNotebookFilesLog));
    spdlog::register_logger(
        std::make_shared<spdlog::logger>(std::string(kNotebookFilesLog), sink_));
  }
  ~NotebookLogCapture() { spdlog::drop(std::string(kNotebookFilesLog)); }
  NotebookLogCapture(const NotebookLogCapture&) = delete;
  NotebookLogCapture& operator=(const NotebookLogCapture&) = delete;

  // The formatter ends each line with a line break, which is cut here so that expected texts need
  // none.
  std::vector<std::string> lines() const {
    std::vector<std::string> out = sink_->last_formatted();
    for (std::string& line : out) {
      while (!line.empty() && line.back() == '\n') line.pop_back();
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Paths met one by one (a watcher's, a search's) are noted under the folder above their first
// name that is not UTF-8, each name once.
TEST(UnlistableNamesTest, APathIsNotedUnderTheFolderAboveItsFirstNameThatIsNotUtf8) {
  UnlistablePaths paths;
  EXPECT_TRUE(paths.listable("/nb/a.md"));
  EXPECT_FALSE(paths.listable("/nb/sub\xFE/c.md"));
  // Its first bad name is again the folder sub\xFE, already noted under /nb, so this path adds
  // nothing and the d\xFF.md below it is not reported. With bad\xFF.md the count for /nb comes to
  // 2.
  EXPECT_FALSE(paths.listable("/nb/sub\xFE/d\xFF.md"));
  EXPECT_FALSE(paths.listable("/nb/bad\xFF.md"));
  EXPECT_FALSE(paths.listable("/top\xFF"));
  NotebookLogCapture log;
  paths.log(kNotebookFilesLog);
  EXPECT_THAT(log.lines(),
              UnorderedElementsAre("warning Skipped 1 entry whose name is not UTF-8 in /: top\\xFF",
                                   "warning Skipped 2 entries whose names are not UTF-8 in /nb: "
                                   "bad\\xFF.md, sub\\xFE"));
}

// Every walk of a notebook leaves out a document and a folder whose names are not UTF-8 (and
// what lies below that folder), lists the rest, and logs one line for each folder that held
// such a name.
TEST(UnlistableNamesTest, EveryNotebookWalkLeavesOutNamesThatAreNotUtf8) {
  TempDir dir;
  const fs::path notebook = dir.path() / "nb";
  write_file(notebook / "a.md");
  write_file(notebook / "bad\xFF.md");
  write_file(notebook / "docs" / "b.md");
  write_file(notebook / "docs" / "sub\xFE" / "c.md");
  const std::string root = notebook.string();
  // Below the notebook folder; a scan's keys are below the folder's key.
  const auto relative = [&](const std::string& path) {
    // The added slash keeps a neighbour such as nb2 from passing as below nb. The cut uses the
    // length of root for either spelling, so it relies on path_key(root) being as long as root.
    const bool below = path.starts_with(root + "/") || path.starts_with(path_key(root) + "/");
    EXPECT_TRUE(below) << path;
    return below ? path.substr(root.size() + 1) : path;
  };

  using Walk = std::function<std::vector<std::string>()>;
  const struct {
    const char* name;
    Walk walk;
    // Given in sorted order, since the walk's result is sorted before the comparison.
    std::vector<std::string> listed;
  } walks[] = {
      {"scan",
       [&] {
         const NotebookScan scan = scan_notebook_blocking_task(root);
         std::vector<std::string> out;
         for (const std::string& key : scan.files) out.push_back(relative(key));
         for (const std::string& key : scan.folders) {
           // The notebook folder's own key has no path below root and would fail the check in
           // relative.
           if (key != path_key(root)) out.push_back(relative(key) + "/");
         }
         for (const auto& [name, paths] : scan.files_by_name) {
           for (const std::string& path : paths) out.push_back("by name: " + relative(path));
         }
         return out;
       },
       {"a.md", "by name: a.md", "by name: docs/b.md", "docs/", "docs/b.md"}},
      {"folder tree walk",
       [&] {
         std::vector<std::string> out;
         walk_folder_tree(notebook, true, [&](const FolderWalkEntry& entry) {
           out.push_back(relative(entry.path.string()) + (entry.is_folder ? "/" : ""));
         });
         return out;
       },
       {"a.md", "docs/", "docs/b.md"}},
      {"markdown files",
       [&] {
         std::vector<std::string> files;
         std::vector<std::string> warnings;
         collect_notebook_markdown_files(root, files, warnings);
         // Skipped names go to the log alone, not into the warnings handed back to the caller.
         EXPECT_THAT(warnings, ::testing::IsEmpty());
         std::vector<std::string> out;
         for (const std::string& file : files) out.push_back(relative(file));
         return out;
       },
       {"a.md", "docs/b.md"}},
      {"notebook documents",
       [&] {
         const NotebookDocuments documents = read_notebook_documents(root);
         EXPECT_THAT(documents.warnings, ::testing::IsEmpty());
         std::vector<std::string> out;
         for (const FrontmatterDocumentEntry& entry : documents.entries) {
           out.push_back(relative(entry.path) + " as " + entry.name);
         }
         return out;
       },
       {"a.md as a", "docs/b.md as b"}},
  };
  for (const auto& w : walks) {
    SCOPED_TRACE(w.name);
    // A fresh capture for each walk, so each one must log both lines by itself.
    NotebookLogCapture log;
    std::vector<std::string> listed = w.walk();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, w.listed);
    // The name c.md is valid UTF-8, so it gets no line of its own although it is left out together
    // with its folder.
    EXPECT_THAT(
        log.lines(),
        UnorderedElementsAre(
            "warning Skipped 1 entry whose name is not UTF-8 in " + root + ": bad\\xFF.md",
            "warning Skipped 1 entry whose name is not UTF-8 in " + root + "/docs: sub\\xFE"));
  }
}

}  // namespace
}  // namespace tamsork_notebook
