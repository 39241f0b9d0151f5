/*
 * Keeps a symbolic link to the bundled command-line program in the data folder and checks that the
 * program runs through it. ensure_cli_ready finds the program beside the running executable and
 * hands it to link_cli_tool, which probes it, swaps the link in when it is missing or points
 * elsewhere, probes again through the link and then clears old Python files. remove_cli_link takes
 * the link away and does the same clearing. Failures travel as SkillError: ensure_cli_ready turns
 * them into a log warning, while link_cli_tool and remove_cli_link let them reach the caller.
 */
#include "skills/skill_cli_link.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/app_log.hpp"
#include "skills/skill_bundle.hpp"

extern char** environ;

namespace tamsork::skills {
namespace fs = std::filesystem;

namespace {

constexpr auto kProbeLimit = std::chrono::seconds(5);
constexpr auto kProbePoll = std::chrono::milliseconds(25);

bool starts_with(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// Component by component, so "//" and "." do not matter.
bool same_path_components(const fs::path& a, const fs::path& b) {
  // Purely lexical: "/a//b/./c/" and "/a/b/c" both become "/", "a", "b", "c", while ".." and links
  // stay unresolved.
  auto parts = [](const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
      const std::string& text = part.native();
      if (text.empty() || text == ".") continue;
      out.push_back(text);
    }
    return out;
  };
  return parts(a) == parts(b);
}

// SIGKILL cannot be caught or ignored, so the wait does not depend on the child's cooperation.
// Without the wait the dead child would stay a zombie; a signal that interrupts it just repeats
// it.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

fs::path cli_link_path(const fs::path& data_folder) { return data_folder / "bin" / "tamsork"; }

fs::path bundled_cli_beside(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  if (folder.empty() || folder == executable || executable == executable.root_path()) {
    throw SkillError("Cannot resolve the bundled tamsork program");
  }
  return folder / "tamsork";
}

fs::path find_bundled_cli() { return bundled_cli_beside(running_executable()); }

bool probe_program_version(const fs::path& program) {
  // The probe never reads the output, so every stream goes to the null device; spawned
  // directly so the status polled is the program's own.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with the default signal handling, whatever this process ignores.
  sigset_t defaults;
  sigfillset(&defaults);
  sigset_t none;
  // The mask of blocked signals is inherited by a spawned program, so an empty one is set. Both
  // signal settings take effect only through the flags below.
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const std::string path = program.string();
  std::string flag = "--version";
  char* argv[] = {const_cast<char*>(path.c_str()), flag.data(), nullptr};
  pid_t pid = -1;
  const int started = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) return false;

  const auto deadline = std::chrono::steady_clock::now() + kProbeLimit;
  while (true) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    // Zero means a normal exit with code 0; another exit code or death by a signal makes the
    // status non-zero.
    if (ended == pid) return status == 0;
    if (ended < 0 && errno != EINTR) {
      kill_and_reap(pid);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_and_reap(pid);
      return false;
    }
    std::this_thread::sleep_for(kProbePoll);  // resumes after a signal for the rest of the time
  }
}

void link_cli_tool(const fs::path& tool, const fs::path& data_folder) {
  const std::string tool_text = display_path(tool);
  if (starts_with(tool.native(), "/Volumes/") ||
      tool.native().find("/AppTranslocation/") != std::string::npos) {
    throw SkillError(tool_text + " isn't in an installed app (disk image or translocated copy)");
  }
  // Probed before the link is touched, so a program that fails leaves an existing link as it was.
  if (!probe_program_version(tool)) throw SkillError(tool_text + " --version failed");

  const fs::path link = cli_link_path(data_folder);
  std::error_code read_error;
  const fs::path current = fs::read_symlink(link, read_error);
  // A read error covers both an absent link and an ordinary file in its place; either way a new
  // link is made.
  if (read_error || !same_path_components(current, tool)) {
    const fs::path folder = link.parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw SkillError(os_failure("Failed to create " + display_path(folder), error));
    // Made beside the final link so the rename stays within one file system and replaces the old
    // link in one step, with no moment without one. A leftover from an interrupted run is removed
    // first, because symlink refuses an existing name.
    const fs::path temporary = folder / ".tamsork.new";
    ::unlink(temporary.c_str());
    if (::symlink(tool.c_str(), temporary.c_str()) != 0) {
      throw SkillError(os_failure("Failed to link " + display_path(temporary), errno));
    }
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
      // Saved first because the unlink may overwrite errno.
      const int rename_error = errno;
      ::unlink(temporary.c_str());
      throw SkillError(os_failure("Failed to replace " + display_path(link), rename_error));
    }
    app_log::info(app_log::kSkillSeed,
                  "Linked the tamsork command at " + display_path(link) + " to " + tool_text);
  }
  if (!probe_program_version(link)) throw SkillError(display_path(link) + " --version failed");
  clean_python_leftovers(data_folder);
}

void ensure_cli_ready() {
  try {
    const fs::path home = home_dir();
    link_cli_tool(find_bundled_cli(), data_dir(home));
  } catch (const SkillError& failure) {
    app_log::warn(app_log::kSkillSeed, std::string("tamsork command not ready: ") + failure.what());
  }
}

void remove_cli_link() {
  const fs::path data = data_dir(home_dir());
  remove_path(cli_link_path(data));
  clean_python_leftovers(data);
}

void remove_path(const fs::path& path) {
  // lstat looks at the link itself, so a dangling one is still found, and unlink leaves its target
  // alone. An absent path is no error.
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (::unlink(path.c_str()) != 0) {
      throw SkillError(os_failure("Failed to remove " + display_path(path), errno));
    }
  }
  ::rmdir(path.parent_path().c_str());  // only an empty folder goes; anything else stays
}

void clean_python_leftovers(const fs::path& data_folder) {
  const fs::path lib = data_folder / "lib";
  const fs::path caches = lib / "__pycache__";
  std::error_code error;
  // Collected first and removed after the walk, since remove_path also deletes the folder once its
  // last entry is gone.
  std::vector<fs::path> stale;
  for (fs::directory_iterator entries(caches, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::string name = display_path(entries->path().filename());
    if (starts_with(name, "tamsork_context.") && name.ends_with(".pyc")) {
      stale.push_back(entries->path());
    }
  }
  for (const fs::path& cache : stale) remove_path(cache);
  // Comes last because lib can be removed only when __pycache__ has already left it.
  remove_path(lib / "tamsork_context.py");
}

}  // namespace tamsork::skills
