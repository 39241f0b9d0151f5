#pragma once

// A context's documents: the files linked to it one by one and every file under its linked
// folders, with a one-level layout of each folder, and the "Documents" lines that print them.
// File-system failures never fail a read: what cannot be listed is left out or shown empty.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamsork_db/command_reads.hpp"
#include "tamsork_db/connection.hpp"

namespace tamsork::cli::read {

using tamsork_db::reads::FileLinkSummary;
using tamsork_db::reads::LinkedFolderSummary;
using tamsork_db::reads::NotebookSummary;

// Entry lines a documents section stops at.
inline constexpr std::size_t kDocumentLimit = 40;

struct LinkedFolderPath {
  std::string stored_path;
  std::string resolved_path;  // empty for a blank stored path
  std::int64_t link_time = 0;
};

enum class DocEntryKind {
  folder_layout,  // a linked folder's visible sub-folders with their file counts
  file_link,      // a file linked on its own
  folder_member,  // a file under a linked folder
  empty_linked_folder,
  unreadable_linked_folder,  // a linked folder this user may not open: its files are not known
};

// The label a documents line prints in brackets.
std::string_view doc_entry_label(DocEntryKind kind);

struct DocEntry {
  std::string shown;
  std::vector<std::pair<std::string, std::size_t>> sub_folders;
  std::optional<std::string> target;
  std::optional<std::string> folder;
  DocEntryKind kind;
  std::string unreadable_cause = {};  // why an unreadable linked folder could not be opened
};

// The layout entries, then the file links, then the members and empty folders. Throws
// tamsork_db::Error when a query fails.
std::vector<DocEntry> collect_context_documents(tamsork_db::Connection& connection,
                                                const NotebookSummary& notebook,
                                                std::string_view context_id);
// The same entries from a context's file links and linked folders read beforehand.
std::vector<DocEntry> context_documents(const NotebookSummary& notebook,
                                        std::span<const FileLinkSummary> links,
                                        std::span<const LinkedFolderSummary> linked_folders);

// The linked folders to walk, each once, outermost only, by link time.
std::vector<LinkedFolderPath> walk_linked_folders(const NotebookSummary& notebook,
                                                  std::span<const LinkedFolderSummary> folders);

// A stored or typed path as a full path: absolute texts as they are, others inside the
// notebook folder (the library's path rules), "~" expanded, cleaned. Nothing for a blank text.
std::optional<std::string> resolve_folder_argument(const NotebookSummary& notebook,
                                                   std::string_view path);
// The folder that holds the notebook's files.
std::string notebook_root_dir(const NotebookSummary& notebook);
// "~" expanded with HOME, empty and "." pieces dropped (".." kept), "/" or "." for nothing.
std::string clean_path(std::string_view path);
// `relative` under `folder`, unless it is absolute.
std::string join_under(std::string_view folder, std::string_view relative);
// The path ending in exactly one "/"; "./" for an empty or "." text.
std::string folder_display_path(std::string_view path);
// True when `path` is `folder` or lies under it (compared by path key).
bool path_within_folder(std::string_view path, std::string_view folder);

// Visible files under `folder` (hidden names skipped, symbolic links to folders not entered).
std::size_t count_files_under(const std::string& folder);
// Appends every regular file under `folder`, entering folders (also through symbolic links,
// each folder at most once along one descent) in byte order of their names.
void list_folder_files(const std::string& folder, std::vector<std::string>& files);

// "Documents (<n>)", the folder layouts, the kind's starting folders and at most 40 entries.
std::vector<std::string> render_documents(std::span<const DocEntry> entries,
                                          const std::optional<std::string>& kind);
// The starting folders of a build, investigate or series context, marked when not created.
std::vector<std::string> render_kind_folders(const std::optional<std::string>& kind,
                                             std::span<const DocEntry> entries);
// The line of one listed entry: "- [<label>] <shown>" with its target and the note of an empty
// or unreadable linked folder.
std::string render_doc_entry(const DocEntry& entry);

// Removes folder members that sit under a hidden folder or are hidden files themselves.
void drop_hidden_folder_members(std::vector<DocEntry>& entries);

}  // namespace tamsork::cli::read
