#include "notebooks/artifact_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "base/app_log.hpp"
#include "tamsork_system/file_io.hpp"

namespace tamsork::commands {
namespace {

// A path with a NUL byte names no file: the system would read it cut short at the NUL.
bool stat_following_links(const std::string& path, struct stat& info) {
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string cache_key(std::string_view path) {
  std::string key;
  const bool absolute = !path.empty() && path.front() == '/';
  if (absolute) key = "/";
  bool first = true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    // Only a leading "." of a relative path is a component of its own ("./a" is not "a").
    if (component == "." && !(first && !absolute)) {
      first = false;
      continue;
    }
    if (!key.empty() && key.back() != '/') key += '/';
    key += component;
    first = false;
  }
  return key;
}

std::optional<std::string> ArtifactCache::read_cached_file(const std::string& path,
                                                           std::string& error) {
  struct stat info {};
  if (!stat_following_links(path, info)) {
    error = "File does not exist: " + path;
    return std::nullopt;
  }
  // The metadata is asked for again, as a separate step: the file may have gone since.
  if (!stat_following_links(path, info)) {
    error = "Failed to read metadata for " + path + ": " + system::os_error_cause(errno);
    return std::nullopt;
  }
  // Taken before the content is read: a file that changes during the read is stored with an
  // older time than its text, so the next read sees a different time and reads it again.
  const ModificationTime modified{static_cast<std::int64_t>(info.st_mtim.tv_sec),
                                  static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
  const std::string key = cache_key(path);
  {
    std::shared_lock lock(mutex_);
    const auto found = entries_.find(key);
    if (found != entries_.end() && found->second.modified == modified) {
      std::string content = found->second.content;
      lock.unlock();
      app_log::debug(app_log::kCache, "Cache hit for " + path);
      return content;
    }
  }
  app_log::debug(app_log::kCache, "Cache miss for " + path + ", reading from disk");
  std::string cause;
  std::optional<std::string> content = system::read_utf8_file(path, cause);
  if (!content) {
    error = "Failed to read file " + path + ": " + cause;
    return std::nullopt;
  }
  {
    std::unique_lock lock(mutex_);
    entries_.insert_or_assign(key, CachedFile{*content, modified});
  }
  return content;
}

void ArtifactCache::invalidate_cached_file(const std::string& path) {
  std::size_t removed = 0;
  {
    std::unique_lock lock(mutex_);
    removed = entries_.erase(cache_key(path));
  }
  if (removed > 0) app_log::debug(app_log::kCache, "Invalidated cache for " + path);
}

std::size_t ArtifactCache::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

}  // namespace tamsork::commands
