#pragma once

// A notebook's Markdown documents read off the disk with their front matter, as the
// front-matter index takes them in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_notebook/yaml.hpp"

namespace tamsork_notebook {

// The size and modification time of a file, taken just before it was read.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;  // since the epoch

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// One document as the front-matter index takes it in, already read and split.
struct FrontmatterDocumentEntry {
  std::string name;  // stored as `resource_name`: the file stem
  std::string path;  // the document's full path as text
  std::optional<yaml::Value> front_matter;
  // None when unknown, or when the file changed within the clock's last second before it was
  // read (it could change again without its time moving on).
  std::optional<FileStamp> stamp = std::nullopt;
};

// The name the index stores for a document: the file stem of the last component of `path`
// (up to its last "." unless that "." is the name's first character); empty when the name is
// not UTF-8.
std::string frontmatter_document_name(std::string_view path);

// The entry of the Markdown file at `path` (links followed): its name, the path as text
// (invalid UTF-8 replaced) and its split front matter. Nothing when the file cannot be read as
// UTF-8 text; `cause` then holds the system's reason.
std::optional<FrontmatterDocumentEntry> read_frontmatter_document(const std::string& path,
                                                                  std::string& cause);

// The Markdown documents below a notebook folder, read and split, in the order of the walk.
struct NotebookDocuments {
  std::vector<FrontmatterDocumentEntry> entries;
  // The walk's failures, then "Failed to read <path>: <cause>" for every file left out.
  std::vector<std::string> warnings;
};

// Walks `folder` (no documents and no warnings when it does not exist) and reads its Markdown
// files.
NotebookDocuments read_notebook_documents(const std::string& folder);

}  // namespace tamsork_notebook
