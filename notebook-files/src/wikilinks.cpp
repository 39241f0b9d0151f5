#include "tamsork_notebook/wikilinks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "tamsork_notebook/path_keys.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/file_bounds.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/unique_fd.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork_notebook {
namespace {

namespace utf8 = tamsork::system::utf8;

namespace fs = std::filesystem;
using tamsork::system::UniqueFd;

// ---- Paths -------------------------------------------------------------------------------

// The components of a path as the comparisons here see them: "/" first for an absolute path,
// then every non-empty part, with "." parts dropped except one that leads a relative path.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  if (!path.empty() && path.front() == '/') parts.emplace_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && (part != "." || (parts.empty() && start == 0))) {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  return parts;
}

bool is_name_component(const std::string& part) {
  return part != "/" && part != "." && part != "..";
}

// A file name without its extension: up to its last ".", unless that "." comes first.
std::string stem_of(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The name target: the stem of the last component, or "" when the path ends in no name.
std::string name_target(const fs::path& path) {
  const std::vector<std::string> parts = components(path.native());
  if (parts.empty() || !is_name_component(parts.back())) return {};
  return utf8::lossy(stem_of(parts.back()));
}

bool same_components(const fs::path& a, const fs::path& b) {
  return components(a.native()) == components(b.native());
}

std::optional<fs::path> real_path(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

bool is_markdown(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == "md" || extension == "markdown";
}

// ---- Matching ----------------------------------------------------------------------------

// Bytes that do not start a well-formed sequence decode to a value past Unicode of their own,
// so they match only themselves.
constexpr char32_t kUndecodable = 0x110000;

// The code point at `at` (which advances past it).
char32_t decode(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || at + length > text.size() || !utf8::is_valid(text.substr(at, length))) {
    ++at;
    return kUndecodable + lead;
  }
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  at += length;
  return value;
}

char32_t fold(char32_t c) {
  if (c >= kUndecodable) return c;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

bool white_space_at(std::string_view text, std::size_t at, std::size_t& next) {
  next = at;
  return at < text.size() && text::is_white_space(decode(text, next));
}

std::size_t skip_white_space(std::string_view text, std::size_t at) {
  for (std::size_t next; white_space_at(text, at, next);) at = next;
  return at;
}

struct FoldedTarget {
  std::vector<char32_t> folded;
  bool starts_with_white_space = false;
};

FoldedTarget fold_target(std::string_view target) {
  FoldedTarget out;
  for (std::size_t at = 0; at < target.size();) {
    const char32_t c = decode(target, at);
    if (out.folded.empty()) out.starts_with_white_space = text::is_white_space(c);
    out.folded.push_back(fold(c));
  }
  return out;
}

// The end of `target` when the text at `at` spells it, letter case aside.
std::optional<std::size_t> target_end(std::string_view text, std::size_t at,
                                      const FoldedTarget& target) {
  for (char32_t wanted : target.folded) {
    if (at >= text.size() || fold(decode(text, at)) != wanted) return std::nullopt;
  }
  return at;
}

struct LinkMatch {
  std::size_t end;
  std::string_view alias;  // from "|" to before "]]"; empty without one
};

// The rest of a link after its target: white space, an optional alias, "]]".
std::optional<LinkMatch> link_close(std::string_view text, std::size_t at) {
  at = skip_white_space(text, at);
  if (at < text.size() && text[at] == '|') {
    const std::size_t alias_end = text.find_first_of("]\n", at);
    if (alias_end != std::string_view::npos && text.substr(alias_end, 2) == "]]") {
      return LinkMatch{alias_end + 2, text.substr(at, alias_end - at)};
    }
    return std::nullopt;
  }
  if (text.substr(at, 2) == "]]") return LinkMatch{at + 2, {}};
  return std::nullopt;
}

// The link to `target` that begins with the "[[" at `open`, if there is one.
std::optional<LinkMatch> link_at(std::string_view text, std::size_t open,
                                 const FoldedTarget& target) {
  // Where the target may begin: after any number of the white-space characters that follow
  // "[[", most first. A target that itself begins with white space can start inside the run.
  std::vector<std::size_t> starts{open + 2};
  for (std::size_t next; white_space_at(text, starts.back(), next);) {
    if (target.starts_with_white_space) {
      starts.push_back(next);
    } else {
      starts.back() = next;
    }
  }
  for (auto start = starts.rbegin(); start != starts.rend(); ++start) {
    const std::optional<std::size_t> end = target_end(text, *start, target);
    if (!end) continue;
    if (std::optional<LinkMatch> match = link_close(text, *end)) return match;
  }
  return std::nullopt;
}

// ---- Files -------------------------------------------------------------------------------

// The whole contents of the regular file at `path` (links followed) with its permission
// bits, or nothing when it cannot be read. Opened without blocking, so that a pipe or device
// named like a document never stalls the walk; those are not read.
std::optional<std::pair<std::string, mode_t>> read_regular_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string contents;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  return std::pair{std::move(contents), static_cast<mode_t>(info.st_mode & 07777)};
}

// Where a document's new text goes: the file itself, or for a symbolic link the file it
// resolves to, so that the link stays a link.
std::optional<fs::path> write_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return ec ? std::nullopt : std::optional<fs::path>(path);
  return real_path(path);
}

// ---- The walk ----------------------------------------------------------------------------

struct RenamedDocument {
  fs::path old_path;
  fs::path new_path;
  std::optional<fs::path> old_real;
  std::optional<fs::path> new_real;

  bool is(const fs::path& candidate) const {
    if (same_components(candidate, old_path) || same_components(candidate, new_path)) {
      return true;
    }
    if (!old_real && !new_real) return false;
    const std::optional<fs::path> real = real_path(candidate);
    return real && (real == old_real || real == new_real);
  }
};

using RewritePairs = std::vector<std::pair<FoldedTarget, std::string>>;

std::string apply_pairs(std::string text, const RewritePairs& pairs);

// Visits the folders below `root` breadth-first, each folder (by device and inode) once, so a
// link that leads back up ends the descent instead of repeating it.
class MarkdownWalk {
 public:
  MarkdownWalk(const fs::path& root, const RenamedDocument& renamed, const RewritePairs& pairs)
      : root_(root), renamed_(renamed), pairs_(pairs) {}

  WikilinkRewrite run() {
    std::deque<fs::path> queue{root_};
    first_visit(root_);
    while (!queue.empty()) {
      const fs::path folder = std::move(queue.front());
      queue.pop_front();
      std::error_code ec;
      fs::directory_iterator listing(folder, ec);
      if (ec) continue;
      while (std::optional<fs::directory_entry> entry = next_dir_entry(listing)) {
        const fs::path& path = entry->path();
        const std::string name = path.filename().native();
        if (name.empty()) continue;
        if (name.front() == '.') {
          // A rewrite killed while it replaced a document left its temporary copy here.
          tamsork::system::remove_stale_replacement_file(path.string());
          continue;
        }
        if (entry->is_directory(ec)) {
          if (first_visit(path)) queue.push_back(path);
        } else if (is_markdown(name) && !renamed_.is(path)) {
          rewrite_document(path);
        }
      }
    }
    return std::move(result_);
  }

 private:
  bool first_visit(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return false;
    return visited_.emplace(info.st_dev, info.st_ino).second;
  }

  void rewrite_document(const fs::path& path) {
    std::optional<std::pair<std::string, mode_t>> file = read_regular_file(path);
    if (!file || !utf8::is_valid(file->first)) return;
    const std::string rewritten = apply_pairs(file->first, pairs_);
    if (rewritten == file->first) return;
    const std::optional<fs::path> target = write_target(path);
    const bool written = target && tamsork::system::replace_file_contents(
                                       target->string(), rewritten, file->second) == 0;
    (written ? result_.updated_files : result_.failed_files)
        .push_back(strip_base_path(path, root_));
  }

  const fs::path& root_;
  const RenamedDocument& renamed_;
  const RewritePairs& pairs_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  WikilinkRewrite result_;
};

std::string replace_folded(std::string_view text, const FoldedTarget& old_target,
                           std::string_view new_target) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t open = text.find("[["); open != std::string_view::npos;) {
    const std::optional<LinkMatch> match = link_at(text, open, old_target);
    if (!match) {
      open = text.find("[[", open + 1);
      continue;
    }
    out.append(text.substr(copied, open - copied));
    out.append("[[").append(new_target).append(match->alias).append("]]");
    copied = match->end;
    open = text.find("[[", copied);
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::string apply_pairs(std::string text, const RewritePairs& pairs) {
  for (const auto& [old_target, new_target] : pairs) {
    text = replace_folded(text, old_target, new_target);
  }
  return text;
}

}  // namespace

std::string strip_base_path(const fs::path& path, const fs::path& base) {
  std::vector<std::string> parts = components(path.native());
  const std::vector<std::string> base_parts = components(base.native());
  std::string text;
  if (base_parts.size() <= parts.size() &&
      std::equal(base_parts.begin(), base_parts.end(), parts.begin())) {
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(base_parts.size()));
  }
  if (!parts.empty() && is_name_component(parts.back())) parts.back() = stem_of(parts.back());
  for (const std::string& part : parts) {
    if (!text.empty() && text.back() != '/') text += '/';
    text += part;
  }
  text = utf8::lossy(text);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string replace_wikilink_target(std::string_view text, std::string_view old_target,
                                    std::string_view new_target) {
  return replace_folded(text, fold_target(old_target), new_target);
}

WikilinkRewrite rewrite_wikilinks_in_folder(const fs::path& notebook_folder,
                                            std::string_view old_path, std::string_view new_path) {
  std::error_code ec;
  if (!fs::is_directory(notebook_folder, ec)) return {};

  const fs::path old_file(old_path);
  const fs::path new_file(new_path);
  const std::string old_path_target = strip_base_path(old_file, notebook_folder);
  if (old_path_target.empty()) return {};
  const std::string old_name_target = name_target(old_file);

  RewritePairs pairs;
  pairs.emplace_back(fold_target(old_path_target), strip_base_path(new_file, notebook_folder));
  if (!old_name_target.empty() && old_name_target != old_path_target) {
    pairs.emplace_back(fold_target(old_name_target), name_target(new_file));
  }

  const RenamedDocument renamed{old_file, new_file, real_path(old_file), real_path(new_file)};
  return MarkdownWalk(notebook_folder, renamed, pairs).run();
}

}  // namespace tamsork_notebook
