// Times the front-matter index on a generated notebook:
//
//   frontmatter_index [--docs N] [--runs N] [--no-sync] [--keep]
//
// Makes a temporary folder with one notebook holding N Markdown documents (10,000 by default)
// in folders of 100, each with about ten front-matter values (texts, a list, numbers, a
// boolean, a nested mapping). Then, each measured N times (5 by default) after one unmeasured
// run, it prints the median and the slowest time of:
//
//   walk and parse     read_notebook_documents: the walk, the reads and the front-matter
//                      split, no database (the baseline)
//   cold index         index_notebook_frontmatter into a new workspace database (made,
//                      unmeasured, before each run)
//   index after clear  index_notebook_frontmatter after the notebook's rows were deleted
//                      (unmeasured): the file keeps its pages, now free
//   unchanged reindex  index_notebook_frontmatter again: every document unchanged, nothing written
//   unchanged sync     sync_frontmatter_documents (full) of the documents already read
//   one changed doc    an incremental sync of one document whose front matter changed
//   many keys          one document of 200,000 keys (refused: past the most values of one
//                      indexed document) and one of exactly the most, each read and split, and
//                      indexed into a notebook of its own
//
// and the ratio of each to the baseline. --no-sync turns SQLite's syncs off, so that the
// figures show the code's cost without the disk's commit latency. The temporary folder is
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "tamsork_db/connection.hpp"
#include "tamsork_db/lib.hpp"

namespace {

namespace fs = std::filesystem;
using tamsork_db::Connection;
using tamsork_notebook::FrontmatterDocumentEntry;

constexpr int kDocsPerFolder = 100;

struct Options {
  int docs = 10000;
  int runs = 5;
  bool no_sync = false;
  bool keep = false;
};

Options parse(int argc, char** argv) {
  Options options;
  bench::CommandLine("frontmatter_index",
                     "frontmatter_index [--docs N] [--runs N] [--no-sync] [--keep]")
      .number("--docs", options.docs)
      .number("--runs", options.runs)
      .flag("--no-sync", options.no_sync)
      .flag("--keep", options.keep)
      .parse(argc, argv);
  return options;
}

const char* const kStatuses[] = {"draft", "active", "review", "done"};
const char* const kTags[] = {"planning", "research", "ops", "design", "q3", "infra", "ux"};

std::string document_text(int n) {
  const std::string number = std::to_string(n);
  std::string text = "---\n";
  text.append("title: Document ").append(number).append("\n");
  text.append("status: ").append(kStatuses[n % 4]).append("\n");
  text.append("tags: [").append(kTags[n % 7]).append(", ").append(kTags[(n / 7) % 7]);
  text.append("]\n");
  text.append("priority: ").append(std::to_string(n % 5)).append("\n");
  text.append("estimate: ").append(std::to_string((n % 40) / 4.0)).append("\n");
  text.append("done: ").append(n % 3 == 0 ? "true" : "false").append("\n");
  text.append("due: 2025-").append(std::to_string(1 + n % 12)).append("-");
  text.append(std::to_string(1 + n % 28)).append("\n");
  text.append("meta:\n  owner: person").append(std::to_string(n % 37));
  text.append("\n  area: area").append(std::to_string(n % 11)).append("\n");
  if (n % 10 == 0) text.append("type: map\n");
  text.append("---\n\n# Document ").append(number).append("\n\nBody text of the document.\n");
  return text;
}

void make_notebook(const fs::path& notebook, int docs) {
  for (int n = 0; n < docs; ++n) {
    const fs::path folder = notebook / ("folder-" + std::to_string(n / kDocsPerFolder));
    if (n % kDocsPerFolder == 0) fs::create_directories(folder);
    const fs::path path = folder / ("doc-" + std::to_string(n) + ".md");
    std::ofstream(path) << document_text(n);
    // Written an hour ago, as a notebook's documents mostly are: the index keeps their stamps.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
}

using Figures = bench::Timing;

// The index runs with `before` (untimed) ahead of each.
Figures measure(int runs, const std::function<void()>& before, const std::function<void()>& run) {
  return bench::measure(runs, run, before);
}

void print(const char* name, const Figures& figures, double baseline_ms, const std::string& note) {
  std::printf("%-18s median %9.1f ms   slowest %9.1f ms   %6.2fx baseline   %s\n", name,
              figures.median_ms, figures.slowest_ms,
              baseline_ms > 0 ? figures.median_ms / baseline_ms : 0.0, note.c_str());
}

Connection open_workspace(const fs::path& file, const fs::path& project, bool no_sync) {
  Connection db = tamsork_db::init_database_at(file);
  if (no_sync) db.execute("PRAGMA synchronous = OFF");
  db.prepare(
        "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at)"
        " VALUES ('bench', 'Bench', ?, '.tamsork', 1, 1)")
      .bind_all(project.string())
      .run();
  return db;
}

int run(const Options& options) {
  std::string pattern = (fs::temp_directory_path() / "tamsork-fm-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path root = pattern;
  const fs::path project = root / "Project";
  const std::string notebook = (project / ".tamsork").string();

  const auto made = std::chrono::steady_clock::now();
  make_notebook(notebook, options.docs);
  std::printf(
      "notebook: %d documents in %s (made in %.0f ms); SQLite %s; %u hardware threads; %d "
      "runs%s\n",
      options.docs, notebook.c_str(),
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - made).count(),
      sqlite3_libversion(), std::thread::hardware_concurrency(), options.runs,
      options.no_sync ? "; syncs off" : "");

  const auto nothing = [] {};
  tamsork_notebook::NotebookDocuments documents;
  const Figures baseline = measure(options.runs, nothing, [&] {
    documents = tamsork_notebook::read_notebook_documents(notebook);
  });
  print("walk and parse", baseline, baseline.median_ms,
        std::to_string(documents.entries.size()) + " documents read and split");

  tamsork_db::FrontmatterReindexResult result;
  int fresh = 0;
  std::optional<Connection> cold_db;
  const Figures cold = measure(
      options.runs,
      [&] {
        cold_db.reset();
        cold_db.emplace(open_workspace(root / ("cold-" + std::to_string(++fresh) + ".db"), project,
                                       options.no_sync));
      },
      [&] { result = tamsork_db::index_notebook_frontmatter(*cold_db, project.string()); });
  print("cold index", cold, baseline.median_ms,
        std::to_string(result.docs_indexed) + " documents, " +
            std::to_string(result.properties_indexed) + " properties");
  cold_db.reset();

  Connection db = open_workspace(root / "tamsork.db", project, options.no_sync);
  const auto clear_index = [&] { db.execute("DELETE FROM fm_documents"); };
  const Figures full = measure(options.runs, clear_index, [&] {
    result = tamsork_db::index_notebook_frontmatter(db, project.string());
  });
  print("index after clear", full, baseline.median_ms,
        std::to_string(result.docs_indexed) + " documents, " +
            std::to_string(result.properties_indexed) + " properties");

  const int changes_before = sqlite3_total_changes(db.handle());
  const Figures unchanged = measure(options.runs, nothing, [&] {
    result = tamsork_db::index_notebook_frontmatter(db, project.string());
  });
  print("unchanged reindex", unchanged, baseline.median_ms,
        std::to_string(result.docs_indexed) + " documents written, " +
            std::to_string(sqlite3_total_changes(db.handle()) - changes_before) + " rows changed");

  const std::vector<FrontmatterDocumentEntry>& entries = documents.entries;
  const Figures unchanged_sync = measure(options.runs, nothing, [&] {
    result = tamsork_db::sync_frontmatter_documents(db, project.string(), entries, {}, true);
  });
  print("unchanged sync", unchanged_sync, baseline.median_ms,
        std::to_string(entries.size()) + " entries given, " + std::to_string(result.docs_indexed) +
            " written");

  int edit = 0;
  FrontmatterDocumentEntry changed = entries.front();
  changed.stamp.reset();  // edited here, not read from its file
  const Figures one = measure(options.runs, nothing, [&] {
    changed.front_matter =
        tamsork_notebook::yaml::parse("title: edit " + std::to_string(++edit) + "\n");
    result = tamsork_db::sync_frontmatter_documents(db, project.string(), {changed}, {}, false);
  });
  print("one changed doc", one, baseline.median_ms,
        std::to_string(result.docs_indexed) + " document written");

  // One document of many keys: 200,000 (past the most an indexed document may hold, so
  // refused) and exactly the most (indexed); each read, split and indexed alone.
  for (const std::size_t keys : {std::size_t{200'000}, tamsork_db::kMostFrontmatterValues}) {
    const fs::path many_project = root / ("Many-" + std::to_string(keys));
    fs::create_directories(many_project / ".tamsork");
    {
      std::ofstream out(many_project / ".tamsork" / "many.md", std::ios::binary);
      out << "---\n";
      for (std::size_t k = 0; k < keys; ++k) out << "key" << k << ": value " << k << "\n";
      out << "---\n";
    }
    Connection many_db =
        open_workspace(root / ("many-" + std::to_string(keys) + ".db"), many_project, false);
    std::string cause;
    std::optional<FrontmatterDocumentEntry> read;
    const Figures split = measure(options.runs, nothing, [&] {
      read = tamsork_notebook::read_frontmatter_document(
          (many_project / ".tamsork" / "many.md").string(), cause);
    });
    print(keys == 200'000 ? "read 200,000 keys" : "read 10,000 keys", split, baseline.median_ms,
          "read and split");
    const auto clear_many = [&] { many_db.execute("DELETE FROM fm_documents"); };
    const Figures indexed = measure(options.runs, clear_many, [&] {
      result = tamsork_db::index_notebook_frontmatter(many_db, many_project.string());
    });
    print(keys == 200'000 ? "index 200,000 keys" : "index 10,000 keys", indexed,
          baseline.median_ms,
          std::to_string(result.properties_indexed) + " properties" +
              (result.warnings.empty() ? std::string() : "; " + result.warnings.front()));
  }

  bench::remove_unless_kept(root, options.keep);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_main("frontmatter_index", [&] { return run(parse(argc, argv)); });
}
