#pragma once

// The full-text search of a notebook folder: `rg` with its JSON output where it runs, and a
// walk of our own over the Markdown documents, matched line by line with PCRE2, where it does
// not. Both give the same record, files in the order of their first match.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tamsork_db/json_fields.hpp"
#include "tamsork_notebook/unlistable_names.hpp"

namespace tamsork::commands {

using Json = tamsork_db::JsonObject;

// One match inside a line: byte offsets within the line, end exclusive.
struct TextSearchSubmatch {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const TextSearchSubmatch&, const TextSearchSubmatch&) = default;
};

// One matching line.
struct TextSearchMatch {
  std::uint64_t line_number = 0;  // from 1; 0 when `rg` reported none
  std::string preview;            // the line without its trailing line feeds
  std::vector<TextSearchSubmatch> submatches;

  friend bool operator==(const TextSearchMatch&, const TextSearchMatch&) = default;
};

// One file with its recorded matching lines.
struct TextSearchFile {
  std::string file_path;      // as the search reported it, valid UTF-8
  std::string relative_path;  // below the searched folder, "\" turned into "/"
  std::string file_name;      // empty when the name is not valid UTF-8
  std::uint64_t match_count = 0;
  std::vector<TextSearchMatch> matches;

  friend bool operator==(const TextSearchFile&, const TextSearchFile&) = default;
};

struct TextSearchResult {
  std::vector<TextSearchFile> results;
  std::uint64_t total_matches = 0;
  std::uint64_t total_files = 0;

  friend bool operator==(const TextSearchResult&, const TextSearchResult&) = default;
};

// What one search looks for and where.
struct TextSearchOptions {
  std::string query;   // trimmed, not empty
  std::string folder;  // the notebook folder
  std::vector<std::string> include_globs;
  std::vector<std::string> exclude_globs;
  std::uint64_t limit = 400;        // most matching lines recorded in all
  std::uint64_t max_per_file = 80;  // most matching lines recorded per file
  bool is_regex = false;
  bool is_whole_word = false;
  bool is_case_sensitive = false;
  // Calls the search off: it ends rg or its walk and throws TextSearchStopped.
  std::stop_token stop;
};

// The one failure of a search: the pattern does not compile. what() is the whole text,
// "Invalid search pattern: <the compiler's message>".
class TextSearchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A search called off before its end (the page asked for another one).
class TextSearchStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kRipgrepProgram = "rg";

// The comma-separated glob patterns of `text`, each trimmed of white space, empty ones left
// out, in the order written; nothing for an absent text.
std::vector<std::string> split_glob_list(const std::optional<std::string>& text);

// The arguments `rg` is started with, in the notebook folder: JSON output, the per-file
// maximum, the flags, the globs (excludes with a leading "!"), then "--", the query and ".",
// so that the query is never read as an option.
std::vector<std::string> ripgrep_arguments(const TextSearchOptions& options);

// Reads the JSON messages `rg` prints, one line at a time, as read_ripgrep_output describes.
class RipgrepOutputReader {
 public:
  RipgrepOutputReader(std::string folder, std::uint64_t limit, std::uint64_t max_per_file);
  // Takes one line without its line feed; false once the limit is reached and no later line
  // can count.
  bool take_line(std::string_view line);
  bool full() const;
  TextSearchResult take_result();

 private:
  std::string folder_;
  std::uint64_t limit_;
  std::uint64_t max_per_file_;
  TextSearchResult result_;
  std::unordered_map<std::string, std::size_t> positions_;
  tamsork_notebook::UnlistablePaths skipped_;
};

// The result read from the JSON messages `rg` printed (one per line) while searching
// `folder`: only messages of type "match" with a text path count, at most `limit` in all and
// `max_per_file` per file. A path reported as "./…" (below rg's working folder) is taken as
// `folder` joined with the rest. A path rg gives as bytes is not UTF-8 and names nothing the
// page could open: its matches are left out and the names logged once per folder.
TextSearchResult read_ripgrep_output(std::string_view output, const std::string& folder,
                                     std::uint64_t limit, std::uint64_t max_per_file);

// Runs `program` (`rg`, or a stand-in in tests) over the folder and reads its output as it
// comes, ending the program once the limit is reached. When it cannot be started or ends with
// a status of 2 or more, the answer is fallback_text_search() instead. Blocks until done;
// throws TextSearchError as fallback_text_search() does, TextSearchStopped when called off.
TextSearchResult run_ripgrep_search(const TextSearchOptions& options,
                                    const std::string& program = std::string(kRipgrepProgram));

// The search without `rg`: walks the folder breadth first (each folder's subfolders queued and
// its files searched, both in byte order of their names), passing over names that begin with
// "." and every file whose extension is not md or markdown in any ASCII case, whatever the
// globs say. Symbolic links are followed only while they stay inside the folder, and each
// folder is searched once. Unreadable folders and files, and files that are not UTF-8, are
// passed over. Throws TextSearchError when the pattern does not compile.
TextSearchResult fallback_text_search(const TextSearchOptions& options);

// Sets "matches": one object per match with `lineNumber`, `preview` and `submatches`
// (objects with `start` and `end`).
void json_field_matches(Json& object, const std::vector<TextSearchMatch>& matches);

// The result as the page receives it: `totalMatches`, `totalFiles`, then `results`.
Json text_search_result_json(const TextSearchResult& result);

}  // namespace tamsork::commands
