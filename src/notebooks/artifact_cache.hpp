#pragma once

// The content cache of notebook documents: the text of every document read, kept with the
// modification time the file had just before it was read. A read goes to the disk only when
// the file's time differs from the stored one (equality, not ordering: a time that moved back
// counts as a change). Entries are dropped only by invalidation; nothing is ever evicted and
// nothing is written to disk. Log events go to "tamsork_app::core::cache" at debug level.
//
// The lock is a read-write lock held only for a lookup, an insert or a removal in the map,
// never while a file is read, so a task waits on it for no longer than one map operation.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tamsork::commands {

class ArtifactCache {
 public:
  // The file's text, or nothing with `error` set to "File does not exist: <path>",
  // "Failed to read metadata for <path>: <cause>" or "Failed to read file <path>: <cause>".
  // A failure leaves the cache as it was.
  std::optional<std::string> read_cached_file(const std::string& path, std::string& error);

  // Drops the entry of `path`, if there is one.
  void invalidate_cached_file(const std::string& path);

  // The number of entries; for tests and diagnostics.
  std::size_t size() const;

 private:
  struct ModificationTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    friend bool operator==(const ModificationTime&, const ModificationTime&) = default;
  };
  struct CachedFile {
    std::string content;
    ModificationTime modified;
  };

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, CachedFile> entries_;  // by cache_key()
};

// The form under which a path is stored: separators collapsed, a trailing "/" and every "."
// component but a leading one dropped, so that "a//b", "a/b/" and "a/./b" are one entry.
// Purely lexical: ".." and symbolic links are left as they are, and case matters.
std::string cache_key(std::string_view path);

}  // namespace tamsork::commands
