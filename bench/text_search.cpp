// Times the notebook text search on a generated notebook:
//
//   text_search [--megabytes N] [--runs N] [--keep]
//
// Makes a temporary notebook folder holding about N MB (20 by default) of Markdown documents of
// about 10 KB each, in folders of 100, made of words drawn from a fixed vocabulary (so every
// run searches the same text). Then, for each query below, each measured N times (5 by
// default) after one unmeasured run, it prints the median and the slowest time of:
//
//   rg alone   `rg` with the command line the search uses, its output collected, nothing read
//              (baseline)
//   search     run_ripgrep_search: `rg` and the reading of its output, what the page waits for
//   built-in   fallback_text_search: the search used when `rg` cannot run
//
// with the search's ratio to the baseline. The queries: a rare word (every file searched to its
// end, few matches), a common word (the limit of 400 filled at once), a regular expression, a
// whole word with case and a word that is never found. The temporary folder is removed at the
// end unless --keep is given.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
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

#include "bench_support.hpp"
#include "search/notebook_text_search.hpp"
#include "tamsork_system/process.hpp"

namespace {

namespace fs = std::filesystem;
using tamsork::commands::TextSearchOptions;
using tamsork::commands::TextSearchResult;

constexpr int kDocsPerFolder = 100;
constexpr std::size_t kDocumentBytes = 10 * 1024;

struct Options {
  int megabytes = 20;
  int runs = 5;
  bool keep = false;
};

Options parse(int argc, char** argv) {
  Options options;
  bench::CommandLine("text_search", "text_search [--megabytes N] [--runs N] [--keep]")
      .number("--megabytes", options.megabytes)
      .number("--runs", options.runs)
      .flag("--keep", options.keep)
      .parse(argc, argv);
  return options;
}

// Common words, a few with letters beyond ASCII; "zephyrine" is the rare one.
const char* const kWords[] = {
    "the",     "notebook", "context", "task",      "meeting", "draft",    "review", "plan",
    "release", "note",     "idea",    "question",  "answer",  "deadline", "owner",  "status",
    "design",  "research", "café",    "über",      "naïve",   "project",  "budget", "risk",
    "Q3",      "roadmap",  "sync",    "follow-up", "(todo)",  "v2.1",     "data",   "team"};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

class Random {
 public:
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }

 private:
  std::uint64_t state_ = 42;
};

std::string document_text(int n, Random& random) {
  std::string text = "---\ntitle: Document " + std::to_string(n) + "\n---\n\n# Document " +
                     std::to_string(n) + "\n\n";
  while (text.size() < kDocumentBytes) {
    const std::uint32_t words = 6 + random.next() % 12;
    text += random.next() % 5 == 0 ? "- " : "";
    for (std::uint32_t w = 0; w < words; ++w) {
      if (w > 0) text += ' ';
      text += random.next() % 20000 == 0 ? "zephyrine" : kWords[random.next() % kWordCount];
    }
    text += random.next() % 7 == 0 ? ".\n\n" : ".\n";
  }
  return text;
}

std::size_t make_notebook(const fs::path& notebook, int megabytes) {
  const int docs = static_cast<int>(megabytes * 1024 * 1024 / kDocumentBytes);
  Random random;
  std::size_t bytes = 0;
  for (int n = 0; n < docs; ++n) {
    const fs::path folder = notebook / ("folder-" + std::to_string(n / kDocsPerFolder));
    if (n % kDocsPerFolder == 0) fs::create_directories(folder);
    const std::string text = document_text(n, random);
    bytes += text.size();
    std::ofstream(folder / ("doc-" + std::to_string(n) + ".md"), std::ios::binary) << text;
  }
  return bytes;
}

using Figures = bench::Timing;
using bench::measure;

struct Query {
  const char* label;
  const char* text;
  bool is_regex = false;
  bool is_case_sensitive = false;
  bool is_whole_word = false;
};

int run(const Options& options) {
  std::string pattern = (fs::temp_directory_path() / "tamsork-search-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path root = pattern;
  const fs::path notebook = root / "Project" / ".tamsork";

  const auto made = std::chrono::steady_clock::now();
  const std::size_t bytes = make_notebook(notebook, options.megabytes);
  const tamsork::system::ProcessResult version =
      tamsork::system::run_process("rg", {"--version"});
  if (!version.started) throw std::runtime_error("rg is not installed");
  char pcre2_version[64] = {};
  pcre2_config(PCRE2_CONFIG_VERSION, pcre2_version);
  std::printf(
      "notebook: %.1f MB of Markdown in %s (made in %.0f ms); %s; PCRE2 %s; %d runs\n",
      static_cast<double>(bytes) / (1024 * 1024), notebook.c_str(),
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - made).count(),
      version.standard_output.substr(0, version.standard_output.find('\n')).c_str(), pcre2_version,
      options.runs);

  const Query queries[] = {
      {"rare word", "zephyrine"},
      {"common word", "notebook"},
      {"regex", "dead\\w+ (own|stat)", true},
      {"whole word, case", "Q3", false, true, true},
      {"never found", "xylophone"},
  };
  std::printf("%-18s %-10s %10s %10s %8s  %s\n", "query", "road", "median ms", "slowest ms",
              "ratio", "answer");
  for (const Query& query : queries) {
    TextSearchOptions search;
    search.query = query.text;
    search.folder = notebook.string();
    search.include_globs = {"**/*.md", "**/*.markdown"};
    search.is_regex = query.is_regex;
    search.is_case_sensitive = query.is_case_sensitive;
    search.is_whole_word = query.is_whole_word;

    tamsork::system::ProcessOptions in_folder;
    in_folder.working_folder = search.folder;
    const std::vector<std::string> arguments = tamsork::commands::ripgrep_arguments(search);
    std::size_t printed = 0;
    const Figures alone = measure(options.runs, [&] {
      printed = tamsork::system::run_process("rg", arguments, in_folder).standard_output.size();
    });
    TextSearchResult by_rg;
    const Figures searched =
        measure(options.runs, [&] { by_rg = tamsork::commands::run_ripgrep_search(search); });
    TextSearchResult built_in;
    const Figures fallback =
        measure(options.runs, [&] { built_in = tamsork::commands::fallback_text_search(search); });

    const auto row = [&](const char* road, const Figures& figures, const std::string& answer) {
      std::printf("%-18s %-10s %10.1f %10.1f %7.2fx  %s\n", query.label, road, figures.median_ms,
                  figures.slowest_ms, figures.median_ms / alone.median_ms, answer.c_str());
    };
    const auto answer = [](const TextSearchResult& result) {
      return std::to_string(result.total_matches) + " matches in " +
             std::to_string(result.total_files) + " files";
    };
    row("rg alone", alone, std::to_string(printed / 1024) + " KB printed");
    row("search", searched, answer(by_rg));
    row("built-in", fallback, answer(built_in));
  }

  bench::remove_unless_kept(root, options.keep);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_main("text_search", [&] { return run(parse(argc, argv)); });
}
