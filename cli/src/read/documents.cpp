/*
 * Turns a context's file links and linked folders into document entries and renders those as
 * lines. context_documents has walk_linked_folders reduce the folders to distinct outermost ones,
 * then builds three groups: sub-folder layouts, file links outside those folders, and the files
 * found on disk. Stored paths go through resolve_folder_argument before they are compared or
 * opened, and comparisons use the keys from tool_path_key. Nothing is cached, so a call shows the
 * disk as it is at that moment. The render functions work on finished entries and do not touch the
 * disk.
 */
#include "read/documents.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "read/output/text.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/home.hpp"
#include "tamsork_system/path_text.hpp"
#include "workspace/tool_database.hpp"

namespace tamsork::cli::read {

using workspace::tool_path_key;

namespace {

namespace text = tamsork_notebook::text;
namespace reads = tamsork_db::reads;

struct StartingFolder {
  std::string_view kind;
  std::string_view name;
  std::string_view purpose;
};

// Rows of one kind are printed in this order. A kind without rows here, such as "custom", gets no
// list of starting folders.
constexpr StartingFolder kStartingFolders[] = {
    {"build", "context",
     "background and requirements: pasted tickets, specs, briefs, existing-system notes"},
    {"build", "plan", "design docs, implementation plans, handoffs"},
    {"build", "review", "pre-ship review: verification, bug lists, review and rehearsal feedback"},
    {"investigate", "context",
     "the question and its background: pasted tickets, briefs, what's already known"},
    {"investigate", "discovery",
     "raw material and worked-out threads: findings, experiments, options"},
    {"investigate", "conclusions", "answers, decisions, recommendations"},
    {"series", "context", "what the series is: purpose, people, standing background"},
    {"series", "sessions", "one doc per session, named YYYY-MM-DD-topic (agenda, then notes)"},
    {"series", "takeaways",
     "what builds up across sessions: themes, recurring feedback, key moments"},
};

// "~" and "~/…" with HOME put in place of the "~"; other texts unchanged.
std::string expand_home(std::string_view path) {
  auto home = system::home::usable_home();
  if (!home) return std::string(path);
  return system::replace_tilde(path, *home);
}

bool is_hidden(std::string_view name) { return name.starts_with('.'); }

// stat follows symbolic links, so a link to a folder counts as one. A path that cannot be
// examined, for instance because it is gone, gives false.
bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The check keeps a child of "/" as "/etc" rather than "//etc".
std::string child_path(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

struct DirEntry {
  std::string name;  // raw bytes, as the file system has them
  unsigned char type;
};

// One level of a folder; nothing when it cannot be opened. An unreadable entry ends the
// listing of what is left rather than failing it. A name that is not UTF-8 is left out, with
// everything below it: printed, it would name a file that does not exist, and the app's
// listings leave it out too.
std::optional<std::vector<DirEntry>> list_entries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<DirEntry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    // Following these two would send the recursive walks back into the folder itself or up to its
    // parent.
    if (name == "." || name == "..") continue;
    if (!tamsork_db::utf8::is_valid(name)) continue;
    entries.push_back({std::string(name), entry->d_type});
  }
  ::closedir(dir);
  return entries;
}

// Why `folder` cannot be opened for listing, or 0 when it can or when nothing is there to open
// (a folder gone from disk, or a file in its place, is one with no documents).
int folder_open_error(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir != nullptr) {
    ::closedir(dir);
    return 0;
  }
  const int error = errno;
  return error == ENOENT || error == ENOTDIR ? 0 : error;
}

// The entry's own type, symbolic links not followed.
bool entry_is_directory(const std::string& folder, const DirEntry& entry) {
  // Some file systems report no type in the listing; only then is the extra lstat needed. A link
  // to a folder gives false either way.
  if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
  struct stat info {};
  return ::lstat(child_path(folder, entry.name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Counts the non-empty pieces: "/a/b" gives 2, "/a//b/" also 2, and "/" gives 0.
// walk_linked_folders sorts by this to meet outer folders first.
std::size_t key_depth(std::string_view key) {
  std::size_t depth = 0;
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t end = key.find('/', start);
    if (end == std::string_view::npos) end = key.size();
    if (end > start) ++depth;
    start = end + 1;
  }
  return depth;
}

using FolderId = std::pair<dev_t, ino_t>;

// Adds the files below folder, hidden ones included, and follows links to folders. descent holds
// the folders on the way down to the current one, identified by device and inode because one
// folder can be reached under several paths.
void list_files_below(const std::string& folder, std::vector<std::string>& files,
                      std::set<FolderId>& descent) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return;
  // A symbolic link back to a folder we are already inside would recurse without end.
  const FolderId id{info.st_dev, info.st_ino};
  if (!descent.insert(id).second) return;
  if (auto entries = list_entries(folder)) {
    // readdir promises no order, so sorting by name makes the walk repeatable.
    std::stable_sort(entries->begin(), entries->end(),
                     [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    for (const DirEntry& entry : *entries) {
      const std::string path = child_path(folder, entry.name);
      if (is_directory(path)) {
        list_files_below(path, files, descent);
      } else if (is_regular_file(path)) {
        files.push_back(tamsork_db::utf8::lossy(path));
      }
    }
  }
  // Taken out again on the way back, so the set stops only loops: a folder reached through two
  // separate links is listed under both.
  descent.erase(id);
}

// Sorted without regard to case, with hidden folders left out. A sub-folder with no files is kept
// with a count of 0.
std::vector<std::pair<std::string, std::size_t>> visible_sub_folders(const std::string& folder) {
  std::vector<std::pair<std::string, std::size_t>> sub_folders;
  auto entries = list_entries(folder);
  if (!entries) return sub_folders;
  std::vector<std::pair<std::string, const DirEntry*>> named;
  for (const DirEntry& entry : *entries) {
    named.emplace_back(text::to_lower(entry.name), &entry);
  }
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [lowered, entry] : named) {
    const std::string path = child_path(folder, entry->name);
    if (is_hidden(entry->name) || !is_directory(path)) continue;
    sub_folders.emplace_back(entry->name, count_files_under(path));
  }
  return sub_folders;
}

}  // namespace

std::string_view doc_entry_label(DocEntryKind kind) {
  switch (kind) {
    case DocEntryKind::folder_layout:
      return "folder_layout";
    case DocEntryKind::file_link:
      return "file";
    case DocEntryKind::folder_member:
      return "folder_member";
    // Both kinds share a label; render_doc_entry tells them apart by the words it adds at the end.
    case DocEntryKind::empty_linked_folder:
    case DocEntryKind::unreadable_linked_folder:
      return "linked_folder";
  }
  return "";
}

// Works on the text alone: "/a//./b/" becomes "/a/b", while "" and "./" become ".". A ".." piece
// is kept, since "a/../b" need not be "b" when a is a symbolic link.
std::string clean_path(std::string_view path) {
  const std::string expanded = expand_home(path);
  const bool absolute = expanded.starts_with('/');
  std::string out;
  std::size_t start = 0;
  while (start <= expanded.size()) {
    std::size_t end = expanded.find('/', start);
    if (end == std::string::npos) end = expanded.size();
    const std::string_view piece = std::string_view(expanded).substr(start, end - start);
    if (!piece.empty() && piece != ".") {
      if (!out.empty()) out += '/';
      out += piece;
    }
    start = end + 1;
  }
  if (out.empty()) return absolute ? "/" : ".";
  return absolute ? "/" + out : out;
}

// An absolute or home-based relative stands by itself; otherwise "docs/a.md" under "/n" gives
// "/n/docs/a.md".
std::string join_under(std::string_view folder, std::string_view relative) {
  std::string cleaned = clean_path(relative);
  if (cleaned.starts_with('/')) return cleaned;
  return clean_path(std::string(folder) + "/" + std::string(relative));
}

std::string notebook_root_dir(const NotebookSummary& notebook) {
  return clean_path(tamsork_db::notebook_dir(notebook.path, notebook.notebook_root_name));
}

// Serves file links as well as folders. Blank text gives no path; the callers here put an empty
// text in its place for comparing.
std::optional<std::string> resolve_folder_argument(const NotebookSummary& notebook,
                                                   std::string_view path) {
  const std::string_view trimmed = text::trim(path);
  if (trimmed.empty()) return std::nullopt;
  // The library's rule, so that a path it stored reads back as the same file.
  return clean_path(tamsork_db::resolve_notebook_path(notebook.path, notebook.notebook_root_name,
                                                      expand_home(trimmed)));
}

// Ends the path in one slash: "docs" and "docs//" give "docs/", blank text gives "./", and "/"
// stays "/" because its slash is stripped and put back.
std::string folder_display_path(std::string_view path) {
  std::string_view trimmed = text::trim(path);
  if (trimmed.empty() || trimmed == ".") return "./";
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return std::string(trimmed) + "/";
}

// A folder counts as within itself. The slash test after the prefix keeps "/n/docs2/a.md" out of
// "/n/docs".
bool path_within_folder(std::string_view path, std::string_view folder) {
  const std::string folder_key = tool_path_key(folder);
  const std::string path_key = tool_path_key(path);
  // The root needs its own case: its key already ends in the slash, so for "/etc" the test below
  // would look at the "e".
  if (folder_key == "/" || path_key == folder_key) return true;
  return path_key.size() > folder_key.size() && path_key.starts_with(folder_key) &&
         path_key[folder_key.size()] == '/';
}

// Does not enter links to folders, so a link back to an outer folder cannot make it loop and no
// descent set is needed. Such a link is not counted either, while a link to a file counts under
// its own name.
std::size_t count_files_under(const std::string& folder) {
  auto entries = list_entries(folder);
  if (!entries) return 0;
  std::size_t count = 0;
  for (const DirEntry& entry : *entries) {
    const std::string path = child_path(folder, entry.name);
    if (entry_is_directory(folder, entry)) {
      if (!is_hidden(entry.name)) count += count_files_under(path);
    } else if (!is_hidden(entry.name) && !is_directory(path)) {
      ++count;
    }
  }
  return count;
}

void list_folder_files(const std::string& folder, std::vector<std::string>& files) {
  std::set<FolderId> descent;
  list_files_below(folder, files, descent);
}

// Works in three passes: drop repeats of the same key, drop folders inside another linked folder,
// then return to link order.
std::vector<LinkedFolderPath> walk_linked_folders(const NotebookSummary& notebook,
                                                  std::span<const LinkedFolderSummary> folders) {
  struct Taken {
    LinkedFolderPath folder;
    std::string key;
  };
  std::vector<Taken> taken;
  for (const auto& linked : folders) {
    std::string resolved = resolve_folder_argument(notebook, linked.folder_path).value_or("");
    std::string key = tool_path_key(resolved);
    // Of several links to one folder the first in folders wins, with its stored path and link
    // time.
    const bool seen =
        std::any_of(taken.begin(), taken.end(), [&key](const Taken& t) { return t.key == key; });
    if (seen) continue;
    taken.push_back({{linked.folder_path, std::move(resolved), linked.created_at}, key});
  }

  // Depth must come first. If "/n/docs/plan" was linked before "/n/docs", sorting by time alone
  // would keep both, because the inner folder would be tested before the outer one was kept.
  std::stable_sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) {
    const std::size_t da = key_depth(a.key);
    const std::size_t db = key_depth(b.key);
    if (da != db) return da < db;
    if (a.folder.link_time != b.folder.link_time) return a.folder.link_time < b.folder.link_time;
    return a.key < b.key;
  });

  // Outermost first, so a folder inside another linked folder is dropped.
  std::vector<Taken> kept;
  for (Taken& candidate : taken) {
    const bool inside = std::any_of(kept.begin(), kept.end(), [&candidate](const Taken& outer) {
      return path_within_folder(candidate.folder.resolved_path, outer.folder.resolved_path);
    });
    if (!inside) kept.push_back(std::move(candidate));
  }

  // Keys are distinct after the first pass, so this tie-break leaves no two folders in doubtful
  // order.
  std::stable_sort(kept.begin(), kept.end(), [](const Taken& a, const Taken& b) {
    if (a.folder.link_time != b.folder.link_time) return a.folder.link_time < b.folder.link_time;
    return a.key < b.key;
  });
  std::vector<LinkedFolderPath> result;
  result.reserve(kept.size());
  for (Taken& t : kept) result.push_back(std::move(t.folder));
  return result;
}

std::vector<DocEntry> collect_context_documents(tamsork_db::Connection& connection,
                                                const NotebookSummary& notebook,
                                                std::string_view context_id) {
  return context_documents(notebook, reads::list_file_links(connection, context_id),
                           reads::list_linked_folders(connection, context_id));
}

std::vector<DocEntry> context_documents(const NotebookSummary& notebook,
                                        std::span<const FileLinkSummary> links,
                                        std::span<const LinkedFolderSummary> linked_folders) {
  const auto folders = walk_linked_folders(notebook, linked_folders);

  std::vector<DocEntry> file_entries;
  for (const auto& link : links) {
    auto target = resolve_folder_argument(notebook, link.file_path);
    const std::string tested = target.value_or("");
    // A file inside a linked folder is listed among that folder's members.
    const bool in_folder = std::any_of(folders.begin(), folders.end(), [&](const auto& folder) {
      return path_within_folder(tested, folder.resolved_path);
    });
    if (in_folder) continue;
    file_entries.push_back(
        {link.file_path, {}, std::move(target), std::nullopt, DocEntryKind::file_link});
  }

  std::vector<DocEntry> layout_entries;
  for (const auto& folder : folders) {
    auto sub_folders = visible_sub_folders(folder.resolved_path);
    if (sub_folders.empty()) continue;
    layout_entries.push_back({folder_display_path(folder.stored_path), std::move(sub_folders),
                              folder.resolved_path, folder.resolved_path,
                              DocEntryKind::folder_layout});
  }

  std::vector<DocEntry> member_entries;
  for (const auto& folder : folders) {
    std::vector<std::string> files;
    // A path that is not a folder leaves files empty and ends up in the branch for folders without
    // files below.
    if (is_directory(folder.resolved_path)) list_folder_files(folder.resolved_path, files);
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(files.size());
    // std::move only casts here; the path is moved after both arguments are evaluated, so the key
    // is made from the intact text.
    for (auto& file : files) keyed.emplace_back(tool_path_key(file), std::move(file));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (keyed.empty()) {
      // The walk does not say why it found nothing, so the folder is opened once more: a
      // permission error marks it unreadable, while a missing folder gives 0 and counts as empty.
      // A folder holding only empty sub-folders also lands here.
      const int error = folder_open_error(folder.resolved_path);
      member_entries.push_back(
          {folder_display_path(folder.stored_path), {}, folder.resolved_path,
           folder.resolved_path,
           error == 0 ? DocEntryKind::empty_linked_folder : DocEntryKind::unreadable_linked_folder,
           error == 0 ? std::string() : system::os_error_cause(error)});
      continue;
    }
    for (auto& [key, file] : keyed) {
      member_entries.push_back({file, {}, file, folder.resolved_path, DocEntryKind::folder_member});
    }
  }

  // Layouts come first, then file links, then members. The compact view lists folders by first
  // appearance, so those with visible sub-folders lead there.
  std::vector<DocEntry> entries = std::move(layout_entries);
  for (auto& entry : file_entries) entries.push_back(std::move(entry));
  for (auto& entry : member_entries) entries.push_back(std::move(entry));
  return entries;
}

std::string render_doc_entry(const DocEntry& entry) {
  std::string line = "- [" + std::string(doc_entry_label(entry.kind)) + "] " + entry.shown;
  // A link stored as "docs/a.md" reads "docs/a.md -> /n/docs/a.md"; a path stored in its resolved
  // form is printed once, as are folder members.
  if (entry.target && *entry.target != entry.shown) line += " -> " + *entry.target;
  if (entry.kind == DocEntryKind::empty_linked_folder) {
    line += " (empty \u2014 a doc placed here joins this context)";
  }
  if (entry.kind == DocEntryKind::unreadable_linked_folder) {
    line += " (cannot be read: " + entry.unreadable_cause + ")";
  }
  return line;
}

// Layout entries are printed as summary lines ahead of the documents and count neither in the
// heading nor against kDocumentLimit.
std::vector<std::string> render_documents(std::span<const DocEntry> entries,
                                          const std::optional<std::string>& kind) {
  std::vector<const DocEntry*> listed;
  for (const DocEntry& entry : entries) {
    if (entry.kind != DocEntryKind::folder_layout) listed.push_back(&entry);
  }
  std::vector<std::string> lines{"Documents (" + std::to_string(listed.size()) + ")"};
  for (const DocEntry& entry : entries) {
    if (entry.kind != DocEntryKind::folder_layout) continue;
    std::string counts;
    for (const auto& [name, count] : entry.sub_folders) {
      if (!counts.empty()) counts += " \u00B7 ";
      counts += name + " (" + std::to_string(count) + ")";
    }
    lines.push_back("- [folders] " + entry.target.value_or("") + "/  " + counts);
  }
  for (std::string& line : render_kind_folders(kind, entries)) lines.push_back(std::move(line));
  for (std::size_t i = 0; i < listed.size() && i < kDocumentLimit; ++i) {
    lines.push_back(render_doc_entry(*listed[i]));
  }
  if (listed.size() > kDocumentLimit) {
    lines.push_back("- ... " + std::to_string(listed.size() - kDocumentLimit) + " more");
  }
  return lines;
}

std::vector<std::string> render_kind_folders(const std::optional<std::string>& kind,
                                             std::span<const DocEntry> entries) {
  const std::string_view chosen = kind ? std::string_view(*kind) : std::string_view("custom");
  std::vector<const StartingFolder*> folders;
  for (const StartingFolder& folder : kStartingFolders) {
    if (folder.kind == chosen) folders.push_back(&folder);
  }
  if (folders.empty()) return {};

  // Names are pooled from all layouts, so a starting folder counts as created when any linked
  // folder has it directly inside, in whatever case.
  std::set<std::string> present;
  for (const DocEntry& entry : entries) {
    if (entry.kind != DocEntryKind::folder_layout) continue;
    for (const auto& [name, count] : entry.sub_folders) present.insert(text::to_lower(name));
  }
  // Lines up the purposes: for "investigate" the longest name is "conclusions" with 11 characters,
  // so with the slash the column is 12 wide.
  std::size_t width = 0;
  for (const StartingFolder* folder : folders) width = std::max(width, char_count(folder->name));

  std::vector<std::string> lines{"- [" + std::string(chosen) +
                                 " folders] file new docs by what they are:"};
  for (const StartingFolder* folder : folders) {
    std::string line = "    " + pad_to_width(std::string(folder->name) + "/", width + 1) + "  " +
                       std::string(folder->purpose);
    if (!present.contains(text::to_lower(folder->name))) line += "  (not created yet)";
    lines.push_back(std::move(line));
  }
  return lines;
}

// A dot at the start of any piece below the linked folder drops the file, so "/n/docs/.git/x"
// goes. The linked folder's own path is taken off first, so "/n/.notes/a.md" stays when
// "/n/.notes" is the linked folder.
void drop_hidden_folder_members(std::vector<DocEntry>& entries) {
  std::erase_if(entries, [](const DocEntry& entry) {
    if (entry.kind != DocEntryKind::folder_member || !entry.folder) return false;
    std::string_view rest = entry.shown;
    if (rest.starts_with(*entry.folder)) rest.remove_prefix(entry.folder->size());
    std::size_t start = 0;
    while (start <= rest.size()) {
      std::size_t end = rest.find('/', start);
      if (end == std::string_view::npos) end = rest.size();
      if (end > start && rest[start] == '.') return true;
      start = end + 1;
    }
    return false;
  });
}

}  // namespace tamsork::cli::read
