/*
 * Serves the notebook text search command, with at most one current search per window. search_text
 * first claims the window's slot, which asks that window's earlier search to stop, then resolves
 * the notebook folder through the database and runs ripgrep on the blocking pool with the slot's
 * stop token. The slot gives up its place when the call ends, by result or by exception. The map
 * of running searches is shared by all windows and guarded by one mutex.
 */
#include "commands/text_search_commands.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/file_system.hpp"
#include "commands/command_rows.hpp"
#include "search/notebook_text_search.hpp"
#include "tamsork_db/notebook_folder_resolution.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork::commands {
namespace {

constexpr std::uint64_t kDefaultLimit = 400;
constexpr std::uint64_t kMostLimit = 5000;
constexpr std::uint64_t kDefaultMaxPerFile = 80;
constexpr std::uint64_t kMostMaxPerFile = 400;

// The search each window has under way. The page shows one text search at a time, so a
// window's new search calls off its earlier one, which stops walking and ends its rg.
class RunningSearches {
 public:
  // Copies of a stop_source share one stop state, so a stop requested through the map's copy
  // reaches the tokens taken from the returned one.
  std::stop_source start(const std::string& window) {
    std::stop_source fresh;
    std::lock_guard lock(mutex_);
    auto [entry, added] = by_window_.try_emplace(window, fresh);
    if (!added) {
      // Stop callbacks run on this thread while mutex_ is held, so none may call back into this
      // class. The request must precede the assignment, which drops the map's hold on the old
      // source.
      entry->second.request_stop();
      entry->second = fresh;
    }
    return fresh;
  }
  void finish(const std::string& window, const std::stop_source& search) {
    std::lock_guard lock(mutex_);
    // Erases only the caller's own entry. If search A is replaced by B, A finishes later and finds
    // B's source, which differs, so B stays registered and can still be stopped.
    auto entry = by_window_.find(window);
    if (entry != by_window_.end() && entry->second == search) by_window_.erase(entry);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::stop_source> by_window_;
};

RunningSearches& running_searches() {
  static RunningSearches searches;
  return searches;
}

// A window's place in RunningSearches for as long as one search call lasts.
class SearchSlot {
 public:
  explicit SearchSlot(std::string window)
      : window_(std::move(window)), source_(running_searches().start(window_)) {}
  ~SearchSlot() { running_searches().finish(window_, source_); }
  SearchSlot(const SearchSlot&) = delete;
  SearchSlot& operator=(const SearchSlot&) = delete;
  std::stop_token token() const { return source_.get_token(); }

 private:
  // Must stay declared before source_, whose initializer reads it.
  std::string window_;
  std::stop_source source_;
};

std::uint64_t clamped(std::optional<std::uint64_t> given, std::uint64_t absent,
                      std::uint64_t most) {
  // An absent value takes the default and a given one is forced into 1..most: for limit, absent
  // gives 400, 0 gives 1 and 9000 gives 5000.
  return std::clamp<std::uint64_t>(given.value_or(absent), 1, most);
}

Task<Json> search_text(CommandContext& ctx) {
  // Even a blank query replaces the window's earlier search.
  const SearchSlot slot(ctx.window);
  TextSearchOptions options;
  options.query = tamsork_notebook::text::trimmed(ctx.args.string("query"));
  if (options.query.empty()) co_return text_search_result_json({});

  const std::string& project_path = ctx.args.string("projectPath");
  options.folder = db_operation(ctx, "search notebook text", [&](tamsork_db::Connection& c) {
    return tamsork_db::resolve_notebook_dir(c, project_path);
  });
  // A path that is not a folder gives an empty result, not an error.
  if (!is_folder_following_links(options.folder)) co_return text_search_result_json({});

  options.include_globs = split_glob_list(ctx.args.opt_string("includePattern"));
  // Only Markdown files are searched when the include pattern yields no globs.
  if (options.include_globs.empty()) options.include_globs = {"**/*.md", "**/*.markdown"};
  options.exclude_globs = split_glob_list(ctx.args.opt_string("excludePattern"));
  options.limit = clamped(ctx.args.opt_unsigned_integer("limit"), kDefaultLimit, kMostLimit);
  options.max_per_file = clamped(ctx.args.opt_unsigned_integer("maxMatchesPerFile"),
                                 kDefaultMaxPerFile, kMostMaxPerFile);
  options.is_regex = ctx.args.opt_boolean("isRegex").value_or(false);
  options.is_case_sensitive = ctx.args.opt_boolean("isCaseSensitive").value_or(false);
  options.is_whole_word = ctx.args.opt_boolean("isWholeWord").value_or(false);

  // The token must be set before options is moved into the lambda. The lambda owns its options, so
  // the pool thread reads nothing from ctx.
  options.stop = slot.token();
  auto search = [options = std::move(options)] { return run_ripgrep_search(options); };
  TextSearchResult result;
  try {
    result = co_await ctx.runtime.blocking(search);
  } catch (const TextSearchStopped& e) {
    throw CommandError(e.what());
  } catch (const TextSearchError& e) {
    throw CommandError(e.what());
  } catch (const std::exception& e) {
    throw CommandError(std::string("Notebook text search task failed: ") + e.what());
  }
  co_return text_search_result_json(result);
}

// A trailing true marks an argument that may be left out; search_text reads those with the opt_
// getters.
const std::vector<ArgSpec> kTextSearchArgs{
    {"projectPath", kString},           {"query", kString},
    {"includePattern", kString, true},  {"excludePattern", kString, true},
    {"isRegex", kBool, true},           {"isCaseSensitive", kBool, true},
    {"isWholeWord", kBool, true},       {"limit", kUsize, true},
    {"maxMatchesPerFile", kUsize, true}};

}  // namespace

std::vector<CommandRow> text_search_command_rows() {
  const std::vector<StateName> db{StateName::db};
  std::vector<CommandRow> rows;
  rows.push_back(awaiting_row("search_notebook_text", kTextSearchArgs, db, {}, search_text));
  return rows;
}

}  // namespace tamsork::commands
