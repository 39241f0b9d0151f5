// Times the commands that walk a whole notebook, called through the dispatcher as the page
// calls them, each beside a baseline measured in the same run:
//
//   notebook_walks [--tree-files N] [--search-files N] [--runs N] [--keep]
//
//   file tree  get_tamsork_file_tree of a notebook of N Markdown documents (50,000 by default,
//              in folders of 100, each with a few front-matter values): its first call in the
//              process (every document read), later calls (documents unchanged), and the
//              first call on a copy of the notebook that the front-matter index read before
//              (what a restarted app does), against `find` listing the same folder, its output
//              collected
//   ping       `ping` sent while four searches of a word that is never found walk a notebook of
//              N documents (20,000 by default), against `ping` alone; the runtime has two
//              workers, as on a two-core laptop, and the application's four blocking threads
//
// The temporary folder is removed at the end unless --keep is given.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.hpp"
#include "bench_support.hpp"
#include "tamsork_system/process.hpp"

namespace {

namespace fs = std::filesystem;
using tamsork::commands::Json;

struct Options {
  int tree_files = 50'000;
  int search_files = 20'000;
  int runs = 5;
  bool keep = false;
};

Options parse(int argc, char** argv) {
  Options options;
  bench::CommandLine("notebook_walks",
                     "notebook_walks [--tree-files N] [--search-files N] [--runs N] [--keep]")
      .number("--tree-files", options.tree_files)
      .number("--search-files", options.search_files)
      .number("--runs", options.runs)
      .flag("--keep", options.keep)
      .parse(argc, argv);
  return options;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

void row(const char* what, const bench::Timing& figures, double baseline_ms) {
  std::printf("%-44s %10.1f %10.1f %8.2fx\n", what, figures.median_ms, figures.slowest_ms,
              figures.median_ms / baseline_ms);
}

int run(const Options& options) {
  std::string pattern = (fs::temp_directory_path() / "tamsork-walks-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path root = pattern;
  const fs::path tree_project = root / "Tree";
  const fs::path indexed_project = root / "Indexed";
  const fs::path search_project = root / "Search";
  bench::make_notebook(tree_project / ".tamsork", options.tree_files);
  bench::make_notebook(indexed_project / ".tamsork", options.tree_files);
  bench::make_notebook(search_project / ".tamsork", options.search_files);
  // Two workers, as on a two-core laptop.
  bench::App app(root, 2);
  std::printf("%d runs; %-33s %10s %10s %9s\n", options.runs, "", "median ms", "slowest ms",
              "ratio");

  // The file tree against find.
  const Json tree_args = {{"projectPath", tree_project.string()}};
  const std::string notebook = (tree_project / ".tamsork").string();
  const bench::Timing find = bench::measure(options.runs, [&] {
    tamsork::system::run_process("find", {notebook});
  });
  const auto first_start = std::chrono::steady_clock::now();
  const Json first = app.call("get_tamsork_file_tree", tree_args);
  const double first_ms = ms_since(first_start);
  const bench::Timing warm =
      bench::measure(options.runs, [&] { app.call("get_tamsork_file_tree", tree_args); });
  // The first call of a process on a notebook the front-matter index has read: what the app
  // sees after a restart.
  const Json indexed_args = {{"projectPath", indexed_project.string()}};
  const auto index_start = std::chrono::steady_clock::now();
  app.call("reindex_frontmatter", indexed_args);
  const double index_ms = ms_since(index_start);
  const auto indexed_start = std::chrono::steady_clock::now();
  const Json indexed_first = app.call("get_tamsork_file_tree", indexed_args);
  const double indexed_first_ms = ms_since(indexed_start);
  // Same documents, same front matter: only the notebook's own path may differ.
  std::string from_index = indexed_first.dump();
  const std::string indexed_path = indexed_project.string();
  for (std::size_t at = from_index.find(indexed_path); at != std::string::npos;
       at = from_index.find(indexed_path, at + 1)) {
    from_index.replace(at, indexed_path.size(), tree_project.string());
  }
  if (from_index != first.dump()) {
    throw std::runtime_error("the tree from the index differs from the tree read from files");
  }
  std::printf("file tree of %d documents (%zu folders)\n", options.tree_files, first.size());
  row("  find (baseline)", find, find.median_ms);
  row("  tree, first call (every document read)", {first_ms, first_ms}, find.median_ms);
  row("  tree, later calls (nothing changed)", warm, find.median_ms);
  row("  index of the same documents (unmeasured setup)", {index_ms, index_ms}, find.median_ms);
  row("  tree, first call after the index", {indexed_first_ms, indexed_first_ms},
      find.median_ms);

  // ping behind four searches: the ping's own time, from its call to its reply.
  const bench::Timing alone = bench::measure(options.runs, [&] { app.call("ping", {}); });
  std::vector<double> pings;
  std::vector<double> searches_ms;
  for (int run = 0; run <= options.runs; ++run) {
    std::vector<std::shared_ptr<bench::Reply>> searches;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
      searches.push_back(app.send("search_notebook_text",
                                  {{"projectPath", search_project.string()}, {"query", "xylophone"}},
                                  "window-" + std::to_string(i)));
    }
    // Let the searches take the pools before the ping arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto sent = std::chrono::steady_clock::now();
    app.call("ping", {});
    const double ping_ms = ms_since(sent);
    for (const auto& search : searches) search->wait();
    if (run == 0) continue;  // warms the caches, as measure() does
    pings.push_back(ping_ms);
    searches_ms.push_back(ms_since(started));
  }
  const auto figures = [](std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return bench::Timing{times[times.size() / 2], times.back()};
  };
  std::printf("ping behind 4 searches of %d documents (the 4 searches: %.1f ms median)\n",
              options.search_files, figures(searches_ms).median_ms);
  row("  ping alone (baseline)", alone, alone.median_ms);
  row("  ping behind the searches", figures(pings), alone.median_ms);

  bench::remove_unless_kept(root, options.keep);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_main("notebook_walks", [&] { return run(parse(argc, argv)); });
}
