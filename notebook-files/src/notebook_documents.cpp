/*
 * Turns the Markdown files of a notebook folder into entries holding a name, a path text, the
 * parsed front matter and a stamp of size and modification time. The paths are collected first,
 * the files are then read in parallel, and the results are assembled on the calling thread, so
 * entries keep the order of the walk. A file that cannot be read gives a warning in place of an
 * entry.
 */
#include "tamsork_notebook/notebook_documents.hpp"

#include <sys/stat.h>
#include <time.h>

#include <utility>

#include "tamsork_notebook/front_matter.hpp"
#include "tamsork_notebook/markdown_files.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/parallel.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork_notebook {
namespace {

namespace utf8 = tamsork::system::utf8;

}  // namespace

// Only the last extension goes: "a/b.tar.md" gives "b.tar", while ".md" stays whole because its
// dot comes first. A path ending in "/" gives the empty text.
std::string frontmatter_document_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!utf8::is_valid(name) || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::optional<FrontmatterDocumentEntry> read_frontmatter_document(const std::string& path,
                                                                  std::string& cause) {
  // The stamp is taken before the read: a change during the read moves the file's time past
  // it, so the next look sees a change.
  struct stat info {};
  timespec now{};
  std::optional<FileStamp> stamp;
  // A file changed within about the last second gets no stamp, as another write of the same size
  // could leave the same time. With the clock at 100 s, 98 is stamped and 99 is not.
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      ::clock_gettime(CLOCK_REALTIME, &now) == 0 && info.st_mtim.tv_sec < now.tv_sec - 1) {
    stamp = FileStamp{
        static_cast<std::int64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
  }
  std::optional<std::string> text = tamsork::system::read_utf8_file(path, cause);
  if (!text) return std::nullopt;
  return FrontmatterDocumentEntry{frontmatter_document_name(path), utf8::lossy(path),
                                  split_front_matter(*text), stamp};
}

NotebookDocuments read_notebook_documents(const std::string& folder) {
  NotebookDocuments out;
  struct stat metadata {};
  if (::stat(folder.c_str(), &metadata) != 0) return out;
  std::vector<std::string> files;
  collect_notebook_markdown_files(folder, files, out.warnings);

  // One slot per file, sized before the threads start, lets each index write its own result
  // without a lock.
  std::vector<std::optional<FrontmatterDocumentEntry>> read(files.size());
  std::vector<std::string> causes(files.size());
  tamsork::system::for_each_index_in_parallel(files.size(), [&](std::size_t i) {
    read[i] = read_frontmatter_document(files[i], causes[i]);
  });
  out.entries.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (read[i]) {
      out.entries.push_back(std::move(*read[i]));
    } else {
      out.warnings.push_back("Failed to read " + utf8::lossy(files[i]) + ": " + causes[i]);
    }
  }
  return out;
}

}  // namespace tamsork_notebook
