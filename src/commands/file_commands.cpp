#include "commands/file_commands.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/file_system.hpp"
#include "platform/opener.hpp"
#include "tamsork_system/file_bounds.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/path_text.hpp"
#include "tamsork_system/utf8.hpp"

namespace tamsork::commands {
namespace {

using system::os_error_cause;


// The most a document opened by the page may hold: its text travels whole to the page.
constexpr std::size_t kReadFileLimit = 64u << 20;

Json read_file(const std::string& path) {
  if (!exists_following_links(path)) throw CommandError("File does not exist: " + path);
  std::string cause;
  std::optional<std::string> content = system::read_utf8_file_within(path, cause, kReadFileLimit);
  if (!content) throw CommandError("Failed to read file " + path + ": " + cause);
  return std::move(*content);
}

// The page's own save of a document: replaced whole, so a failed write never leaves it cut
// short and two saves never mix their bytes.
Json write_file(const std::string& path, const std::string& content) {
  if (const int error = system::replace_file_contents(path, content); error != 0) {
    throw CommandError("Failed to write file " + path + ": " + os_error_cause(error));
  }
  return nullptr;
}

struct stat stat_or_fail(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    throw CommandError("Failed to stat file " + path + ": " + os_error_cause(errno));
  }
  return info;
}

Json get_file_mtime(const std::string& path) {
  const struct stat info = stat_or_fail(path);
  const std::int64_t seconds = info.st_mtim.tv_sec;
  const std::int64_t nanoseconds = info.st_mtim.tv_nsec;
  if (nanoseconds < 0 || nanoseconds > 999'999'999) {
    throw CommandError("Failed to read mtime for " + path + ": invalid timestamp");
  }
  // Linux keeps the nanoseconds non-negative, so any negative second lies before the epoch.
  if (seconds < 0) {
    throw CommandError("Invalid mtime for " + path + ": second time provided was later than self");
  }
  const double since_epoch =
      static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1'000'000'000.0;
  return since_epoch * 1000.0;
}

Json get_file_size(const std::string& path) {
  return static_cast<std::uint64_t>(stat_or_fail(path).st_size);
}

// Makes the folder and every missing one above it; 0 or the error number. A folder already
// there is success, anything else there is not.
int create_folder_tree(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int error = errno;
  if (error != ENOENT) return is_folder_following_links(path) ? 0 : error;
  const std::optional<std::filesystem::path> parent = parent_folder(path);
  if (!parent) return error;
  // An empty parent is the working folder, which is there.
  if (!parent->empty()) {
    if (const int parent_error = create_folder_tree(parent->string()); parent_error != 0) {
      return parent_error;
    }
  }
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  error = errno;
  return is_folder_following_links(path) ? 0 : error;
}

Json create_folder(const std::string& path, bool exclusive) {
  if (!exclusive) {
    if (const int error = create_folder_tree(path); error != 0) {
      throw CommandError("Failed to create folder: " + os_error_cause(error));
    }
    return nullptr;
  }
  if (::mkdir(path.c_str(), 0777) == 0) return nullptr;
  const int error = errno;
  if (error == EEXIST) {
    const std::optional<std::string> name = last_name(path);
    throw CommandError("A folder named '" + (name ? system::utf8::lossy(*name) : path) +
                       "' already exists");
  }
  throw CommandError("Failed to create folder: " + os_error_cause(error));
}

void open_path_with_default_app(platform::Opener& opener, const std::string& path) {
  if (!exists_following_links(path)) throw CommandError("Path does not exist: " + path);
  // Absolute, so that a path beginning with "-" reaches the program as a path.
  const platform::LaunchResult result =
      opener.launch(platform::default_application_launch(system::absolute_path_text(path)));
  if (!result.started()) {
    throw CommandError("Failed to execute command: " + os_error_cause(result.start_error));
  }
  if (!result.succeeded()) throw CommandError("Failed to open path: " + path);
}

}  // namespace

std::vector<CommandRow> file_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(
      {"read_file", Route::task, {{"filePath", kString}}, {}, {}, [](CommandContext& ctx) {
         return read_file(ctx.args.string("filePath"));
       }});
  rows.push_back({"write_file",
                  Route::task,
                  {{"filePath", kString}, {"content", kString}},
                  {},
                  {},
                  [](CommandContext& ctx) {
                    return write_file(ctx.args.string("filePath"), ctx.args.string("content"));
                  }});
  rows.push_back(
      {"get_file_mtime", Route::task, {{"filePath", kString}}, {}, {}, [](CommandContext& ctx) {
         return get_file_mtime(ctx.args.string("filePath"));
       }});
  rows.push_back(
      {"get_file_size", Route::task, {{"filePath", kString}}, {}, {}, [](CommandContext& ctx) {
         return get_file_size(ctx.args.string("filePath"));
       }});
  rows.push_back(
      {"path_exists", Route::task, {{"path", kString}}, {}, {}, [](CommandContext& ctx) -> Json {
         return exists_following_links(ctx.args.string("path"));
       }});
  rows.push_back({"create_folder",
                  Route::task,
                  {{"path", kString}, {"exclusive", kBool, true}},
                  {},
                  {},
                  [](CommandContext& ctx) {
                    return create_folder(ctx.args.string("path"),
                                         ctx.args.opt_boolean("exclusive").value_or(false));
                  }});
  // The body waits for the program it starts, so it waits on the blocking pool.
  rows.push_back({"open_path_with_default_app",
                  Route::task,
                  {{"filePath", kString}},
                  {},
                  {ServiceName::opener},
                  [](CommandContext& ctx) -> Task<Json> {
                    auto open = [&ctx] {
                      open_path_with_default_app(*ctx.services.opener, ctx.args.string("filePath"));
                    };
                    co_await ctx.runtime.blocking(open);
                    co_return nullptr;
                  }});
  return rows;
}

}  // namespace tamsork::commands
