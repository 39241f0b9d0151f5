// Times the front-matter index on a generated notebook:
//
//   frontmatter_index [--docs N] [--runs N] [--no-sync] [--keep]
//
// Makes a temporary workspace database with one notebook whose folder holds N Markdown
// documents (5,000 by default) in folders of 100, each with about ten front-matter values
// (texts, a list, numbers, a boolean, a nested mapping). Then, each measured N times (5 by
// default) after one unmeasured run, it prints the median and the slowest time of:
//
//   read only          the walk, the reads and the front-matter split, no database (baseline)
//   full index         index_notebook_frontmatter on an empty index (the rows are deleted
//                      unmeasured before each run)
//   unchanged reindex  index_notebook_frontmatter again: every document unchanged, nothing written
//   unchanged sync     sync_frontmatter_documents (full) of the documents already read
//   one changed doc    an incremental sync of one document whose front matter changed
//
// and the ratio of each to the read-only baseline. --no-sync turns SQLite's syncs off, so that
// the figures show the code's cost without the disk's commit latency. The temporary folder is
// removed at the end unless --keep is given.

#include "tamsork_db/frontmatter_index.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/frontmatter_values.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_system/file_io.hpp"

namespace {

namespace fs = std::filesystem;
using tamsork_db::Connection;
using tamsork_db::FrontmatterDocumentEntry;

constexpr int kDocsPerFolder = 100;

struct Options {
  int docs = 5000;
  int runs = 5;
  bool no_sync = false;
  bool keep = false;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "frontmatter_index: %s\nusage: frontmatter_index [--docs N] [--runs N] [--no-sync] "
               "[--keep]\n",
               why);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto number = [&]() {
      if (i + 1 >= argc) usage("a number must follow the option");
      const int value = std::atoi(argv[++i]);
      if (value <= 0) usage("the number must be positive");
      return value;
    };
    if (arg == "--docs")
      options.docs = number();
    else if (arg == "--runs")
      options.runs = number();
    else if (arg == "--no-sync")
      options.no_sync = true;
    else if (arg == "--keep")
      options.keep = true;
    else
      usage("unknown argument");
  }
  return options;
}

const char* const kStatuses[] = {"draft", "active", "review", "done"};
const char* const kTags[] = {"planning", "research", "ops", "design", "q3", "infra", "ux"};

std::string document_text(int n) {
  std::string text = "---\n";
  text += "title: Document " + std::to_string(n) + "\n";
  text += std::string("status: ") + kStatuses[n % 4] + "\n";
  text += std::string("tags: [") + kTags[n % 7] + ", " + kTags[(n / 7) % 7] + "]\n";
  text += "priority: " + std::to_string(n % 5) + "\n";
  text += "estimate: " + std::to_string((n % 40) / 4.0) + "\n";
  text += std::string("done: ") + (n % 3 == 0 ? "true" : "false") + "\n";
  text += "due: 2025-" + std::to_string(1 + n % 12) + "-" + std::to_string(1 + n % 28) + "\n";
  text += "meta:\n  owner: person" + std::to_string(n % 37) + "\n  area: area" +
          std::to_string(n % 11) + "\n";
  if (n % 10 == 0) text += "type: map\n";
  text += "---\n\n# Document " + std::to_string(n) + "\n\nBody text of the document.\n";
  return text;
}

void make_notebook(const fs::path& notebook, int docs) {
  for (int n = 0; n < docs; ++n) {
    const fs::path folder = notebook / ("folder-" + std::to_string(n / kDocsPerFolder));
    if (n % kDocsPerFolder == 0) fs::create_directories(folder);
    std::ofstream(folder / ("doc-" + std::to_string(n) + ".md")) << document_text(n);
  }
}

// What index_notebook_frontmatter does before it touches the database.
std::vector<FrontmatterDocumentEntry> read_documents(const std::string& notebook) {
  std::vector<std::string> files;
  std::vector<std::string> warnings;
  tamsork_db::collect_notebook_markdown_files(notebook, files, warnings);
  std::vector<FrontmatterDocumentEntry> entries;
  entries.reserve(files.size());
  for (const std::string& file : files) {
    std::string cause;
    std::optional<std::string> text = tamsork::system::read_utf8_file(file, cause);
    if (!text) continue;
    const std::string name = fs::path(file).stem().string();
    entries.push_back({name, file, tamsork_db::split_frontmatter_block(*text)});
  }
  return entries;
}

struct Figures {
  double median_ms = 0;
  double slowest_ms = 0;
};

Figures measure(int runs, const std::function<void()>& before, const std::function<void()>& run) {
  before();
  run();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    before();
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back()};
}

void print(const char* name, const Figures& figures, double baseline_ms, const std::string& note) {
  std::printf("%-18s median %9.1f ms   slowest %9.1f ms   %6.2fx read only   %s\n", name,
              figures.median_ms, figures.slowest_ms,
              baseline_ms > 0 ? figures.median_ms / baseline_ms : 0.0, note.c_str());
}

int run(const Options& options) {
  std::string pattern = (fs::temp_directory_path() / "tamsork-fm-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path root = pattern;
  const fs::path project = root / "Project";
  const std::string notebook = (project / ".tamsork").string();

  const auto made = std::chrono::steady_clock::now();
  make_notebook(notebook, options.docs);
  Connection db = tamsork_db::init_database_at(root / "tamsork.db");
  if (options.no_sync) db.execute("PRAGMA synchronous = OFF");
  db.prepare(
        "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at)"
        " VALUES ('bench', 'Bench', ?, '.tamsork', 1, 1)")
      .bind_all(project.string())
      .run();
  std::printf(
      "notebook: %d documents in %s (made in %.0f ms); SQLite %s; %d runs%s\n", options.docs,
      notebook.c_str(),
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - made).count(),
      sqlite3_libversion(), options.runs, options.no_sync ? "; syncs off" : "");

  const auto nothing = [] {};
  const auto clear_index = [&] { db.execute("DELETE FROM fm_documents"); };

  std::vector<FrontmatterDocumentEntry> entries;
  const Figures read_only =
      measure(options.runs, nothing, [&] { entries = read_documents(notebook); });
  print("read only", read_only, read_only.median_ms,
        std::to_string(entries.size()) + " documents read and split");

  tamsork_db::FrontmatterReindexResult result;
  const Figures full = measure(options.runs, clear_index, [&] {
    result = tamsork_db::index_notebook_frontmatter(db, project.string());
  });
  print("full index", full, read_only.median_ms,
        std::to_string(result.docs_indexed) + " documents, " +
            std::to_string(result.properties_indexed) + " properties");

  const int changes_before = sqlite3_total_changes(db.handle());
  const Figures unchanged = measure(options.runs, nothing, [&] {
    result = tamsork_db::index_notebook_frontmatter(db, project.string());
  });
  print("unchanged reindex", unchanged, read_only.median_ms,
        std::to_string(result.docs_indexed) + " documents written, " +
            std::to_string(sqlite3_total_changes(db.handle()) - changes_before) + " rows changed");

  const Figures unchanged_sync = measure(options.runs, nothing, [&] {
    result = tamsork_db::sync_frontmatter_documents(db, project.string(), entries, {}, true);
  });
  print("unchanged sync", unchanged_sync, read_only.median_ms,
        std::to_string(entries.size()) + " entries given, " + std::to_string(result.docs_indexed) +
            " written");

  int edit = 0;
  FrontmatterDocumentEntry changed = entries.front();
  const Figures one = measure(options.runs, nothing, [&] {
    changed.front_matter = tamsork_db::yaml::parse("title: edit " + std::to_string(++edit) + "\n");
    result = tamsork_db::sync_frontmatter_documents(db, project.string(), {changed}, {}, false);
  });
  print("one changed doc", one, read_only.median_ms,
        std::to_string(result.docs_indexed) + " document written");

  if (options.keep) {
    std::printf("kept %s\n", root.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "frontmatter_index: %s\n", error.what());
    return 1;
  }
}
