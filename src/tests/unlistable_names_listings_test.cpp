// Names that are not UTF-8 in the listings the page receives: each listing leaves such an
// entry out (a folder with everything below it), still lists the rest, and logs one line for
// each folder that held one, with the name's bytes shown escaped.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "search/notebook_text_search.hpp"
#include "target_log_capture.hpp"
#include "test_support.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using tamsork::testing::TargetLogCapture;
using tamsork_db::testing::write_file;

// A notebook whose folder holds a document and a folder named with bytes that are not UTF-8,
// beside a document and a folder that are.
class UnlistableNamesListingsTest : public testing::DbCommandTest {
 protected:
  void SetUp() override {
    h_.add_notebook("nb", project_);
    write_file(notebook_ / "a.md", "needle");
    write_file(notebook_ / "docs" / "b.md", "needle");
    write_file(notebook_ / "bad\xFF.md", "needle");
    write_file(notebook_ / "sub\xFE" / "c.md", "needle");
  }

  // The paths of `items` (each item's `key`) below the notebook folder, sorted.
  Strings below_notebook(const Json& items, const char* key) const {
    const std::string root = notebook_.string() + "/";
    if (!items.is_array()) return {"not a list: " + items.dump()};
    Strings out;
    for (const Json& item : items) {
      const std::string path = item.at(key).get<std::string>();
      EXPECT_TRUE(path.starts_with(root)) << path;
      out.push_back(path.substr(std::min(root.size(), path.size())));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string skipped_line(const std::string& names, int count = 2) const {
    return std::string("warning Skipped ") + std::to_string(count) +
           (count == 1 ? " entry whose name is" : " entries whose names are") + " not UTF-8 in " +
           notebook_.string() + ": " + names;
  }

  fs::path project_ = h_.dir() / "project";
  fs::path notebook_ = project_ / ".tamsork";
};

TEST_F(UnlistableNamesListingsTest, EveryListingLeavesOutNamesThatAreNotUtf8AndLogsThem) {
  const std::string project = project_.string();
  const std::string notebook = notebook_.string();
  const std::string both = skipped_line("bad\\xFF.md, sub\\xFE");
  const struct {
    const char* listing;
    std::function<Strings()> listed;
    Strings expected;
    std::string logged;
  } cases[] = {
      {"get_project_artifacts",
       [&] {
         return below_notebook(h_.ok("get_project_artifacts", {{"projectPath", project}}), "path");
       },
       {"a.md", "docs/b.md"},
       both},
      // Only documents are listed, so only the document's name is noted.
      {"get_folder_markdown_files",
       [&] {
         return below_notebook(h_.ok("get_folder_markdown_files", {{"folderPath", notebook}}),
                               "path");
       },
       {"a.md"},
       skipped_line("bad\\xFF.md", 1)},
      // Each name here that can be listed matches "d".
      {"search_tamsork_resources",
       [&] {
         return below_notebook(
             h_.ok("search_tamsork_resources", {{"projectPath", project}, {"query", "d"}}), "path");
       },
       {"a.md", "docs", "docs/b.md"},
       both},
      {"search_notebook_text",
       [&] {
         const Json found =
             h_.ok("search_notebook_text", {{"projectPath", project}, {"query", "needle"}});
         return below_notebook(found.value("results", found), "filePath");
       },
       {"a.md", "docs/b.md"},
       both},
      {"the text search without rg",
       [&] {
         TextSearchOptions options;
         options.query = "needle";
         options.folder = notebook;
         return below_notebook(text_search_result_json(fallback_text_search(options)).at("results"),
                               "filePath");
       },
       {"a.md", "docs/b.md"},
       both},
      {"get_project_context_files",
       [&] {
         return below_notebook(h_.ok("get_project_context_files", {{"projectPath", project}}),
                               "path");
       },
       {"a.md", "docs/b.md"},
       both},
      {"list_directory",
       [&] {
         return below_notebook(h_.ok("list_directory", {{"path", notebook}}), "path");
       },
       {"a.md", "docs"},
       both},
      // Only folders are offered, so only the folder's name is noted.
      {"scan_project_folders",
       [&] {
         return below_notebook(h_.ok("scan_project_folders", {{"path", notebook}}), "path");
       },
       {"docs"},
       skipped_line("sub\\xFE", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing);
    TargetLogCapture log{"tamsork_app::commands"};
    EXPECT_EQ(c.listed(), c.expected);
    EXPECT_EQ(log.lines(), Strings{c.logged});
  }
}

}  // namespace
}  // namespace tamsork::commands
