#include "search/notebook_text_search.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <dirent.h>
#include <pcre2.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/app_log.hpp"
#include "base/file_system.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/path_text.hpp"
#include "tamsork_system/process.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork::commands {
namespace {

namespace utf8 = tamsork::system::utf8;

constexpr const char* kSearchReplaced = "Search replaced by a newer search";
// The longest message of rg that is read; the longest line shown is far shorter.
constexpr std::size_t kMostMessageBytes = 8 * 1024 * 1024;
using tamsork::system::join_path_text;

std::string slashes_for_backslashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Path components -----------------------------------------------------------------------------

// One component of a path and where its text begins.
struct Component {
  std::string_view text;  // "/" for the root
  std::size_t offset = 0;
};

// The components of a path: a leading "/" as the root, then the parts between separators,
// empty parts and "." parts left out (a "." that begins a relative path stays).
std::vector<Component> components_of(std::string_view path) {
  std::vector<Component> parts;
  std::size_t at = 0;
  if (!path.empty() && path.front() == '/') {
    parts.push_back({path.substr(0, 1), 0});
    at = 1;
  }
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (!part.empty() && (part != "." || (at == 0 && parts.empty()))) parts.push_back({part, at});
    at = end + 1;
  }
  return parts;
}

// `path` below `folder` when the folder's components begin it (the text from the first
// component past the folder, trailing separators and "." parts dropped); otherwise `path`.
std::string path_below(std::string_view path, const std::vector<Component>& folder) {
  const std::vector<Component> parts = components_of(path);
  if (parts.size() < folder.size()) return std::string(path);
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (parts[i].text != folder[i].text) return std::string(path);
  }
  if (parts.size() == folder.size()) return {};
  std::string_view rest = path.substr(parts[folder.size()].offset);
  rest =
      rest.substr(0, parts.back().offset + parts.back().text.size() - parts[folder.size()].offset);
  return std::string(rest);
}

// Output of `rg` --------------------------------------------------------------------------------

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const nlohmann::json* member(const nlohmann::json* object, const char* key) {
  return object == nullptr ? nullptr : member(*object, key);
}

std::optional<std::uint64_t> whole_number(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

std::vector<TextSearchSubmatch> submatches_of(const nlohmann::json* reported) {
  std::vector<TextSearchSubmatch> submatches;
  if (reported == nullptr || !reported->is_array()) return submatches;
  for (const nlohmann::json& element : *reported) {
    const std::optional<std::uint64_t> start = whole_number(member(element, "start"));
    const std::optional<std::uint64_t> end = whole_number(member(element, "end"));
    if (start && end) submatches.push_back({*start, *end});
  }
  return submatches;
}

void finish(TextSearchResult& result) {
  for (TextSearchFile& file : result.results) file.match_count = file.matches.size();
  std::erase_if(result.results, [](const TextSearchFile& file) { return file.match_count == 0; });
  result.total_files = result.results.size();
}

// The built-in search's pattern ----------------------------------------------------------------

// The query with every ASCII character other than a letter, digit or "_" escaped: in PCRE2 a
// backslash before such a character always stands for the character itself.
std::string escape_pattern(std::string_view query) {
  std::string escaped;
  escaped.reserve(query.size() * 2);
  for (const char c : query) {
    const auto byte = static_cast<unsigned char>(c);
    const bool word = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                      (byte >= 'a' && byte <= 'z') || byte == '_';
    if (byte < 0x80 && !word) escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct JitStackFree {
  void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

// The compiled pattern of one search and what matching it needs.
class LinePattern {
 public:
  explicit LinePattern(const TextSearchOptions& options) {
    std::string pattern = options.is_regex ? options.query : escape_pattern(options.query);
    std::size_t prefix = 0;
    if (options.is_whole_word) {
      pattern = "\\b(?:" + pattern + ")\\b";
      prefix = 5;
    }
    // Unicode-aware classes and word boundaries, and "$" only at the end, as `rg`'s default
    // engine has them. \C could end a match inside a character, so it is refused.
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;
    if (!options.is_case_sensitive) flags |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                              &error, &offset, nullptr));
    if (!code_) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error, message, sizeof message);
      const std::size_t in_query =
          std::min<std::size_t>(offset > prefix ? offset - prefix : 0, options.query.size());
      throw TextSearchError(
          "Invalid search pattern: " + std::string(reinterpret_cast<const char*>(message)) +
          " at offset " + std::to_string(in_query));
    }
    // Without the JIT (not built for this machine, or out of memory) the interpreter matches.
    pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE);
    data_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    context_.reset(pcre2_match_context_create(nullptr));
    jit_stack_.reset(pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr));
    if (!data_ || !context_) throw std::bad_alloc();
    if (jit_stack_) pcre2_jit_stack_assign(context_.get(), nullptr, jit_stack_.get());
  }

  // Every non-overlapping match in `line` (valid UTF-8), left to right. An empty match right
  // where the previous match ended is not a match of its own, as in `rg`. A line whose
  // matching runs into PCRE2's limits keeps the matches found before.
  void find_all(std::string_view line, std::vector<TextSearchSubmatch>& found) const {
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(line.data());
    std::size_t search_at = 0;
    std::optional<std::size_t> last_end;
    while (search_at <= line.size()) {
      const int rc = pcre2_match(code_.get(), subject, line.size(), search_at, PCRE2_NO_UTF_CHECK,
                                 data_.get(), context_.get());
      if (rc < 0) return;
      const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data_.get());
      const std::size_t start = vector[0];
      const std::size_t end = vector[1];
      if (start > end) return;  // \K inside a look-ahead; no range to report
      if (start == end) {
        search_at = next_character(line, end);
        if (last_end == end) continue;
      } else {
        search_at = end;
      }
      last_end = end;
      found.push_back({start, end});
    }
  }

 private:
  // The offset of the character after the one at `at`; past the end at the end.
  static std::size_t next_character(std::string_view line, std::size_t at) {
    if (at >= line.size()) return line.size() + 1;
    ++at;
    while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
    return at;
  }

  std::unique_ptr<pcre2_code, CodeFree> code_;
  std::unique_ptr<pcre2_match_data, MatchDataFree> data_;
  std::unique_ptr<pcre2_match_context, MatchContextFree> context_;
  std::unique_ptr<pcre2_jit_stack, JitStackFree> jit_stack_;
};

// The built-in search's walk ---------------------------------------------------------------

class Listing {
 public:
  explicit Listing(const std::string& path)
      : dir_(path.find('\0') == std::string::npos ? ::opendir(path.c_str()) : nullptr) {}
  ~Listing() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  // The next entry; nullptr at the end or when the listing fails part-way.
  const dirent* next() { return dir_ == nullptr ? nullptr : ::readdir(dir_); }

 private:
  DIR* dir_;
};

bool is_markdown_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (!utf8::is_valid(extension)) return false;
  std::string lowered(extension);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered == "md" || lowered == "markdown";
}

std::optional<std::string> real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string text(resolved);
  std::free(resolved);
  return text;
}

class FallbackSearch {
 public:
  FallbackSearch(const TextSearchOptions& options, const LinePattern& pattern)
      : options_(options), pattern_(pattern), root_real_(real_path(options.folder)) {}

  TextSearchResult run() {
    struct QueuedFolder {
      std::string path;
      std::string relative;  // below the searched folder, as bytes
    };
    struct Entry {
      std::string name;
      std::string path;
    };

    std::set<std::pair<dev_t, ino_t>> seen;
    struct stat info {};
    if (::stat(options_.folder.c_str(), &info) == 0) seen.insert({info.st_dev, info.st_ino});
    std::deque<QueuedFolder> queue{{options_.folder, ""}};

    while (!queue.empty() && !limit_reached()) {
      stop_if_called_off();
      const QueuedFolder folder = std::move(queue.front());
      queue.pop_front();
      std::vector<Entry> folders;
      std::vector<Entry> others;
      tamsork_notebook::UnlistableNames skipped(folder.path);
      Listing listing(folder.path);
      while (const dirent* entry = listing.next()) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (name.front() == '.' && utf8::is_valid(name)) continue;
        std::string path = join_path_text(folder.path, name);
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type != DT_DIR && entry->d_type != DT_REG) {
          struct stat own {};
          if (::lstat(path.c_str(), &own) != 0) continue;
          if (S_ISLNK(own.st_mode)) {
            if (!stays_inside(path)) continue;
            struct stat target {};
            is_folder = ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
          } else {
            is_folder = S_ISDIR(own.st_mode);
          }
        }
        // Only what would be searched is checked, so that the log names nothing else.
        if ((is_folder || is_markdown_name(name)) && !skipped.listable(name)) continue;
        (is_folder ? folders : others).push_back({std::string(name), std::move(path)});
      }
      skipped.log(app_log::kCommands);
      const auto by_name = [](const Entry& a, const Entry& b) { return a.name < b.name; };
      std::sort(folders.begin(), folders.end(), by_name);
      std::sort(others.begin(), others.end(), by_name);

      for (Entry& sub : folders) {
        if (::stat(sub.path.c_str(), &info) != 0) continue;
        if (!seen.insert({info.st_dev, info.st_ino}).second) continue;
        queue.push_back({std::move(sub.path), join_path_text(folder.relative, sub.name)});
      }
      for (const Entry& file : others) {
        if (limit_reached()) break;
        if (!is_markdown_name(file.name)) continue;
        stop_if_called_off();
        search_file(file.path, join_path_text(folder.relative, file.name), file.name);
      }
    }
    finish(result_);
    return std::move(result_);
  }

 private:
  bool limit_reached() const { return result_.total_matches >= options_.limit; }
  void stop_if_called_off() const {
    if (options_.stop.stop_requested()) throw TextSearchStopped(kSearchReplaced);
  }

  // A symbolic link is followed only when where it leads lies inside the searched folder.
  bool stays_inside(const std::string& link) const {
    if (!root_real_) return false;
    const std::optional<std::string> target = real_path(link);
    if (!target) return false;
    if (*root_real_ == "/" || *target == *root_real_) return true;
    return target->size() > root_real_->size() && target->starts_with(*root_real_) &&
           (*target)[root_real_->size()] == '/';
  }

  void search_file(const std::string& path, const std::string& relative, const std::string& name) {
    std::string cause;
    const std::optional<std::string> text = tamsork::system::read_utf8_file(path, cause);
    if (!text) return;
    std::optional<std::size_t> position;  // of the file's entry in the result
    std::vector<TextSearchSubmatch> submatches;
    std::uint64_t line_number = 0;
    std::size_t line_start = 0;
    while (line_start < text->size() && !limit_reached()) {
      const std::size_t feed = text->find('\n', line_start);
      const std::size_t next = feed == std::string::npos ? text->size() : feed + 1;
      std::size_t line_end = feed == std::string::npos ? text->size() : feed;
      if (feed != std::string::npos && line_end > line_start && (*text)[line_end - 1] == '\r') {
        --line_end;
      }
      ++line_number;
      const std::string_view line(text->data() + line_start, line_end - line_start);
      line_start = next;

      submatches.clear();
      pattern_.find_all(line, submatches);
      if (submatches.empty()) continue;
      if (!position) {
        position = result_.results.size();
        TextSearchFile entry;
        entry.file_path = utf8::lossy(path);
        entry.relative_path = slashes_for_backslashes(utf8::lossy(relative));
        entry.file_name = utf8::is_valid(name) ? name : std::string();
        result_.results.push_back(std::move(entry));
      }
      std::vector<TextSearchMatch>& matches = result_.results[*position].matches;
      // Nothing more of a full file could be recorded, so its other lines are not matched.
      if (matches.size() >= options_.max_per_file) return;
      matches.push_back({line_number, std::string(line), submatches});
      ++result_.total_matches;
      if (matches.size() >= options_.max_per_file) return;
    }
  }

  const TextSearchOptions& options_;
  const LinePattern& pattern_;
  const std::optional<std::string> root_real_;
  TextSearchResult result_;
};

}  // namespace

std::vector<std::string> split_glob_list(const std::optional<std::string>& text) {
  std::vector<std::string> globs;
  if (!text) return globs;
  std::size_t at = 0;
  while (at <= text->size()) {
    std::size_t comma = text->find(',', at);
    if (comma == std::string::npos) comma = text->size();
    const std::string_view piece =
        tamsork_notebook::text::trim(std::string_view(*text).substr(at, comma - at));
    if (!piece.empty()) globs.emplace_back(piece);
    at = comma + 1;
  }
  return globs;
}

std::vector<std::string> ripgrep_arguments(const TextSearchOptions& options) {
  std::vector<std::string> arguments{
      "--json",          "--line-number", "--column",
      "--with-filename", "--color",       "never",
      "--no-heading",    "--max-count",   std::to_string(options.max_per_file)};
  if (!options.is_regex) arguments.emplace_back("-F");
  if (!options.is_case_sensitive) arguments.emplace_back("-i");
  if (options.is_whole_word) arguments.emplace_back("-w");
  for (const std::string& glob : options.include_globs) {
    arguments.emplace_back("--glob");
    arguments.push_back(glob);
  }
  for (const std::string& glob : options.exclude_globs) {
    arguments.emplace_back("--glob");
    arguments.push_back("!" + glob);
  }
  arguments.emplace_back("--");
  arguments.push_back(options.query);
  arguments.emplace_back(".");
  return arguments;
}

namespace {

// The bytes of standard Base64 text (padding optional); nothing when it is not Base64.
std::optional<std::string> base64_decoded(std::string_view text) {
  while (text.ends_with('=')) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (c >= '0' && c <= '9') value = c - '0' + 52;
    if (c == '+') value = 62;
    if (c == '/') value = 63;
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace

RipgrepOutputReader::RipgrepOutputReader(std::string folder, std::uint64_t limit,
                                         std::uint64_t max_per_file)
    : folder_(std::move(folder)),
      limit_(limit),
      max_per_file_(max_per_file) {}

bool RipgrepOutputReader::full() const { return result_.total_matches >= limit_; }

bool RipgrepOutputReader::take_line(std::string_view line) {
  // Once the limit is reached every later message would be skipped, so none is parsed.
  if (full()) return false;
  if (line.ends_with('\r')) line.remove_suffix(1);
  const nlohmann::json message = nlohmann::json::parse(utf8::lossy(line), nullptr, false);
  const nlohmann::json* type = member(message, "type");
  if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "match") {
    return true;
  }
  const nlohmann::json* data = member(message, "data");
  const nlohmann::json* path = member(member(data, "path"), "text");
  if (path == nullptr || !path->is_string() || path->get_ref<const std::string&>().empty()) {
    const nlohmann::json* bytes = member(member(data, "path"), "bytes");
    if (bytes != nullptr && bytes->is_string()) {
      if (const std::optional<std::string> raw = base64_decoded(bytes->get<std::string>())) {
        skipped_.listable(raw->starts_with("./") ? join_path_text(folder_, raw->substr(2)) : *raw);
      }
    }
    return true;
  }
  // rg ran in the folder and reports "./…"; the page gets the path through the folder.
  const std::string& reported = path->get_ref<const std::string&>();
  const std::string file_path =
      reported.starts_with("./") ? join_path_text(folder_, reported.substr(2)) : reported;

  TextSearchMatch match;
  match.line_number = whole_number(member(data, "line_number")).value_or(0);
  const nlohmann::json* lines = member(member(data, "lines"), "text");
  if (lines != nullptr && lines->is_string()) match.preview = lines->get<std::string>();
  while (match.preview.ends_with('\n')) match.preview.pop_back();
  match.submatches = submatches_of(member(data, "submatches"));

  auto [found, added] = positions_.try_emplace(file_path, result_.results.size());
  if (added) {
    TextSearchFile entry;
    entry.file_path = file_path;
    entry.relative_path =
        slashes_for_backslashes(path_below(file_path, components_of(folder_)));
    entry.file_name = last_name(file_path).value_or("");
    result_.results.push_back(std::move(entry));
  }
  std::vector<TextSearchMatch>& matches = result_.results[found->second].matches;
  if (matches.size() < max_per_file_) {
    matches.push_back(std::move(match));
    ++result_.total_matches;
  }
  return !full();
}

TextSearchResult RipgrepOutputReader::take_result() {
  skipped_.log(app_log::kCommands);
  finish(result_);
  return std::move(result_);
}

TextSearchResult read_ripgrep_output(std::string_view output, const std::string& folder,
                                     std::uint64_t limit, std::uint64_t max_per_file) {
  RipgrepOutputReader reader(folder, limit, max_per_file);
  std::size_t at = 0;
  while (at < output.size()) {
    const std::size_t feed = output.find('\n', at);
    const std::size_t end = feed == std::string_view::npos ? output.size() : feed;
    if (!reader.take_line(output.substr(at, end - at))) break;
    at = feed == std::string_view::npos ? output.size() : feed + 1;
  }
  return reader.take_result();
}

namespace {

// Reads what `rg` prints as it prints it, and ends it as soon as nothing more is wanted: at the
// limit (a common word would otherwise make it print megabytes nobody reads) or when the
// search is called off. Standard error is drained alongside, so that rg never blocks on it.
// Nothing when rg failed (not started, or a status of 2 or more before we ended it).
std::optional<TextSearchResult> stream_ripgrep(const TextSearchOptions& options,
                                               const std::string& program) {
  system::ProcessOptions in_folder;
  // Run inside the folder: rg matches globs against paths below its working folder, so
  // "notes/**" only works there (given the folder itself, it would see absolute paths).
  in_folder.working_folder = options.folder;
  in_folder.own_session = true;
  system::Child child = system::Child::spawn(program, ripgrep_arguments(options), in_folder);
  if (!child.started()) return std::nullopt;
  system::UniqueFd out = child.take_output();
  system::UniqueFd err = child.take_error();

  RipgrepOutputReader reader(options.folder, options.limit, options.max_per_file);
  std::string pending;
  std::array<char, 64 * 1024> buffer{};
  bool ended_by_us = false;
  bool skipping = false;  // the rest of an over-long message
  while (out) {
    if (options.stop.stop_requested()) {
      child.kill();
      throw TextSearchStopped(kSearchReplaced);
    }
    std::array<pollfd, 2> fds{{{out.fd, POLLIN, 0}, {err ? err.fd : -1, POLLIN, 0}}};
    // The wait is short so that a search called off is noticed soon.
    const int ready = ::poll(fds.data(), fds.size(), 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (err && fds[1].revents != 0) {
      const ssize_t got = ::read(err.fd, buffer.data(), buffer.size());
      if (got <= 0 && !(got < 0 && errno == EINTR)) err.reset();
    }
    if (fds[0].revents == 0) continue;
    const ssize_t got = ::read(out.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      out.reset();
      break;
    }
    pending.append(buffer.data(), static_cast<std::size_t>(got));
    std::size_t at = 0;
    for (std::size_t feed = pending.find('\n'); feed != std::string::npos;
         feed = pending.find('\n', at)) {
      const bool wanted =
          skipping || reader.take_line(std::string_view(pending).substr(at, feed - at));
      skipping = false;
      at = feed + 1;
      if (!wanted) {
        ended_by_us = true;
        break;
      }
    }
    pending.erase(0, at);
    if (ended_by_us) break;
    // A message this long is a line of a document that is no text to show: it is passed
    // over up to its end instead of being held whole.
    if (pending.size() > kMostMessageBytes) {
      pending.clear();
      skipping = true;
    }
  }
  if (!ended_by_us && !skipping && !pending.empty()) reader.take_line(pending);
  if (ended_by_us || reader.full()) {
    child.kill();
    return reader.take_result();
  }
  err.reset();
  system::ProcessResult run;
  if (!child.wait_until(std::chrono::steady_clock::time_point::max(), true, run)) {
    child.kill();
    return std::nullopt;
  }
  if (run.exit_status >= 2) return std::nullopt;
  return reader.take_result();
}

}  // namespace

TextSearchResult run_ripgrep_search(const TextSearchOptions& options, const std::string& program) {
  std::optional<TextSearchResult> found = stream_ripgrep(options, program);
  if (!found) return fallback_text_search(options);
  return std::move(*found);
}

TextSearchResult fallback_text_search(const TextSearchOptions& options) {
  const LinePattern pattern(options);
  return FallbackSearch(options, pattern).run();
}

void json_field_matches(Json& object, const std::vector<TextSearchMatch>& matches) {
  Json array = Json::array();
  for (const TextSearchMatch& match : matches) {
    Json item = Json::object();
    tamsork_db::json_field_u64(item, "lineNumber", match.line_number);
    tamsork_db::json_field_string(item, "preview", match.preview);
    Json submatches = Json::array();
    for (const TextSearchSubmatch& submatch : match.submatches) {
      Json range = Json::object();
      tamsork_db::json_field_u64(range, "start", submatch.start);
      tamsork_db::json_field_u64(range, "end", submatch.end);
      submatches.push_back(std::move(range));
    }
    item["submatches"] = std::move(submatches);
    array.push_back(std::move(item));
  }
  object["matches"] = std::move(array);
}

Json text_search_result_json(const TextSearchResult& result) {
  Json object = Json::object();
  tamsork_db::json_field_u64(object, "totalMatches", result.total_matches);
  tamsork_db::json_field_u64(object, "totalFiles", result.total_files);
  Json files = Json::array();
  for (const TextSearchFile& file : result.results) {
    Json item = Json::object();
    tamsork_db::json_field_string(item, "filePath", file.file_path);
    tamsork_db::json_field_string(item, "relativePath", file.relative_path);
    tamsork_db::json_field_string(item, "fileName", file.file_name);
    tamsork_db::json_field_u64(item, "matchCount", file.match_count);
    json_field_matches(item, file.matches);
    files.push_back(std::move(item));
  }
  object["results"] = std::move(files);
  return object;
}

}  // namespace tamsork::commands
