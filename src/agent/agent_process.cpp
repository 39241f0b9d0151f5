/*
 * Checks and reads an agent's configuration, works out its project and notebook folders, starts it
 * through a login shell, and words the message for an agent that ended early. The check functions
 * return a reason or nothing, and read_agent_config relies on an accepted value because its
 * accessors throw. Spawning brings the start folder, the search path and the command line together
 * into one child process with pipes. The ending message later works out the folder and search path
 * again from the same configuration, so both sides have to follow the same rules.
 */
#include "agent/agent_process.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/arguments.hpp"
#include "base/database_access.hpp"
#include "base/shared_states.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/path_text.hpp"

namespace tamsork::core {
namespace {

// Used when no registered notebook supplies its own folder name, and as the ending that
// parent_of_notebook_folder looks for.
constexpr std::string_view kNotebookFolder = ".tamsork";

// Nothing means accepted; a text is the reason for refusal, which callers pass on unchanged.
std::optional<std::string> expect_string(const Json& value) {
  if (value.is_string()) return std::nullopt;
  return "invalid type: " + commands::describe_found(value) + ", expected a string";
}

// Compares whole components, so "/a/bc" does not start with "/a/b" although its text does. A path
// starts with itself.
bool path_starts_with(std::string_view path, std::string_view base) {
  auto whole = system::path_components(path);
  auto prefix = system::path_components(base);
  // Must come before std::equal, which reads as many components from `whole` as `prefix` has.
  if (prefix.size() > whole.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// The parent of a path whose last named step is ".tamsork"; nothing for any other path.
std::optional<std::string> parent_of_notebook_folder(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/p/.tamsork/" has lost its last slash by now, so the split gives ".tamsork" and the parent
  // "/p".
  const auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last != kNotebookFolder) return std::nullopt;
  // The empty text differs from nothing: the folder was recognised, but the path names no parent
  // for it.
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  // For "/.tamsork" the text before the slash is empty, and the parent is the root.
  return std::string(parent.empty() ? "/" : parent);
}

// Goes two steps up from the running executable: "/opt/app/bin/x" gives "/opt/app/Resources". The
// error_code overloads turn a failed lookup into nothing instead of an exception.
std::optional<std::string> application_resources_folder() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const auto folder = executable.parent_path().parent_path() / "Resources";
  if (!std::filesystem::exists(folder, error)) return std::nullopt;
  return folder.string();
}

}  // namespace

// Types are checked first, in the object's order, and presence afterwards, so a mistyped field is
// reported before a missing one. Unknown keys are accepted.
std::optional<std::string> check_agent_config(const Json& value) {
  if (!value.is_object()) return commands::record_type_mismatch(value, "AgentConfig");
  for (const auto& [key, field] : value.items()) {
    if (key == "id" || key == "displayName" || key == "command" || key == "workingDirectory") {
      if (auto reason = expect_string(field)) return reason;
    } else if (key == "args") {
      if (!field.is_array()) {
        return "invalid type: " + commands::describe_found(field) + ", expected a sequence";
      }
      for (const auto& item : field) {
        if (auto reason = expect_string(item)) return reason;
      }
    } else if (key == "env") {
      if (!field.is_object()) {
        return "invalid type: " + commands::describe_found(field) + ", expected a map";
      }
      for (const auto& [name, item] : field.items()) {
        if (auto reason = expect_string(item)) return reason;
      }
    }
  }
  // "env" is not in this list because read_agent_config treats it as optional.
  for (const char* key : {"id", "displayName", "command", "args", "workingDirectory"}) {
    if (!value.contains(key)) return std::string("missing field `") + key + "`";
  }
  return std::nullopt;
}

AgentConfig read_agent_config(const Json& value) {
  AgentConfig config;
  config.id = value.at("id").get<std::string>();
  config.display_name = value.at("displayName").get<std::string>();
  config.command = value.at("command").get<std::string>();
  for (const auto& item : value.at("args")) config.args.push_back(item.get<std::string>());
  // An absent "env" leaves the list empty. An explicit null never gets here, since the check
  // demands an object.
  if (auto env = value.find("env"); env != value.end()) {
    for (const auto& [name, item] : env->items())
      config.env.emplace_back(name, item.get<std::string>());
  }
  config.working_directory = value.at("workingDirectory").get<std::string>();
  return config;
}

// The value of "type" decides which one other key must hold a string: {"type":"image_url"} alone
// gives "missing field `url`". Further keys are ignored.
std::optional<std::string> check_prompt_content(const Json& value) {
  if (!value.is_object()) {
    return "invalid type: " + commands::describe_found(value) +
           ", expected internally tagged enum PromptContent";
  }
  auto type = value.find("type");
  if (type == value.end()) return "missing field `type`";
  if (auto reason = expect_string(*type)) return reason;
  const std::string kind = type->get<std::string>();
  const char* key = nullptr;
  if (kind == "text") {
    key = "text";
  } else if (kind == "image_url") {
    key = "url";
  } else {
    return "unknown variant `" + kind + "`, expected `text` or `image_url`";
  }
  auto field = value.find(key);
  if (field == value.end()) return std::string("missing field `") + key + "`";
  return expect_string(*field);
}

// The separating space is added even without arguments, so "agent" becomes "agent ". The shell
// that receives the line does the word splitting and expansion.
std::string agent_command_line(const std::string& command, const std::vector<std::string>& args) {
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  return command + " " + joined;
}

// An empty SHELL counts as unset. /bin/sh is the last resort and is returned without a test.
std::string agent_login_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && *shell != '\0' && tamsork_db::utf8::is_valid(shell)) return shell;
  return ::access("/bin/zsh", X_OK) == 0 ? "/bin/zsh" : "/bin/sh";
}

// A path already in the list keeps its earlier place, and with it its higher priority in the
// search.
void push_unique_path(std::vector<std::string>& list, const std::string& path) {
  const auto wanted = system::path_components(path);
  for (const auto& entry : list) {
    if (system::path_components(entry) == wanted) return;
  }
  list.push_back(path);
}

// Order is priority: the inherited entries come first, then the additions, with the system folders
// last. Inherited entries are copied as they are, repeats and empty ones included; only additions
// are checked for duplicates.
std::optional<std::string> build_agent_search_path(const std::optional<std::string>& inherited,
                                                   const std::optional<std::string>& resources) {
  std::vector<std::string> list;
  if (inherited) {
    std::size_t start = 0;
    while (true) {
      std::size_t end = inherited->find(':', start);
      // At the last entry `end` is npos, which as a count takes the rest of the text. "a::b" gives
      // "a", "" and "b", and an empty PATH gives one empty entry.
      list.push_back(inherited->substr(start, end == std::string::npos ? end : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (const char* path :
       {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/local/sbin"}) {
    push_unique_path(list, path);
  }
  if (resources) push_unique_path(list, *resources);
  std::error_code error;
  // The folder is worth adding only for the rg program in it, so that file is tested rather than
  // the folder.
  if (std::filesystem::exists("/Applications/Codex.app/Contents/Resources/rg", error)) {
    push_unique_path(list, "/Applications/Codex.app/Contents/Resources");
  }
  for (const char* path : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) push_unique_path(list, path);

  std::string joined;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // PATH has no way to escape a colon. The inherited entries were split at colons and the fixed
    // ones hold none, so only the resources folder can end up here.
    if (list[i].find(':') != std::string::npos) return std::nullopt;
    if (i > 0) joined += ':';
    joined += list[i];
  }
  return joined;
}

// "/p" and "/p/.tamsork" both give "/p" as the project. Blank input gives two empty texts.
std::pair<std::string, std::string> split_notebook_dir(const std::string& working_directory) {
  const std::string trimmed = tamsork_notebook::text::trimmed(working_directory);
  if (trimmed.empty()) return {"", ""};
  std::string project = parent_of_notebook_folder(trimmed).value_or(trimmed);
  std::string notebook = tamsork_db::notebook_dir(project, kNotebookFolder);
  return {std::move(project), std::move(notebook)};
}

// Blank input gives an empty project with the bare folder name, unlike split_notebook_dir, which
// leaves both empty.
std::pair<std::string, std::string> resolve_agent_workspace(const std::string& working_directory,
                                                            commands::SharedStates& states) {
  const std::string trimmed = tamsork_notebook::text::trimmed(working_directory);
  if (trimmed.empty()) return {"", std::string(kNotebookFolder)};
  std::vector<tamsork_db::NotebookRef> notebooks;
  try {
    if (states.db == nullptr) return split_notebook_dir(working_directory);
    notebooks = commands::db_operation(states, "list notebooks", [](tamsork_db::Connection& c) {
      return tamsork_db::list_notebooks(c);
    });
  } catch (const std::exception&) {
    // Covers failures of the listing as well as of the lookup before it, so a database problem
    // only costs the match against registered notebooks.
    return split_notebook_dir(working_directory);
  }
  const tamsork_db::NotebookRef* best = nullptr;
  std::string best_notebook;
  for (const auto& notebook : notebooks) {
    std::string folder = tamsork_db::notebook_dir(notebook.path, notebook.notebook_root_name);
    // A working directory inside either the project or its notebook folder counts as a match.
    if (!path_starts_with(trimmed, notebook.path) && !path_starts_with(trimmed, folder)) continue;
    // The longest project path is the innermost one: for "/a/b/c", project "/a/b" beats "/a". The
    // strict comparison keeps the first of two equally long ones.
    if (best == nullptr || notebook.path.size() > best->path.size()) {
      // Points into `notebooks`, which must not change before the return below reads it.
      best = &notebook;
      best_notebook = std::move(folder);
    }
  }
  if (best == nullptr) return split_notebook_dir(working_directory);
  return {best->path, best_notebook};
}

// Serves both the spawn and agent_ending_message, so a relative program is later looked for in the
// folder where the shell was started.
std::string agent_process_folder(const std::string& working_directory) {
  const std::string trimmed = tamsork_notebook::text::trimmed(working_directory);
  if (trimmed.empty()) return "";
  auto parent = parent_of_notebook_folder(trimmed);
  // A bare ".tamsork" has the empty text as its parent; that names no folder to start in.
  if (parent && !parent->empty()) return *parent;
  return trimmed;
}

// `error` is written only on failure. On success the caller owns the process and its pipe ends.
std::optional<SpawnedAgent> spawn_agent_process(const AgentConfig& config, std::string& error) {
  system::ProcessOptions options;
  options.working_folder = agent_process_folder(config.working_directory);
  options.own_session = true;
  options.input_pipe = true;
  bool has_path = false;
  for (const auto& [name, value] : config.env) has_path = has_path || name == "PATH";
  // A configured PATH replaces the built one as a whole; the two are not merged.
  if (!has_path) {
    const char* inherited = std::getenv("PATH");
    auto path = build_agent_search_path(
        inherited != nullptr ? std::optional<std::string>(inherited) : std::nullopt,
        application_resources_folder());
    // When no path could be built, none is set here, which is the case agent_search_path answers
    // with the application's own PATH.
    if (path) options.environment.emplace_back("PATH", *path);
  }
  for (const auto& [name, value] : config.env) options.environment.emplace_back(name, value);

  const std::string line = agent_command_line(config.command, config.args);
  // "-l" makes the shell read its login profile, which may still change the PATH set above; "-c"
  // makes it run the line.
  system::Child child = system::Child::spawn(agent_login_shell(), {"-l", "-c", line}, options);
  if (!child.started()) {
    error = "Failed to spawn agent process: " + system::os_error_cause(child.start_error());
    return std::nullopt;
  }
  SpawnedAgent agent{std::move(child), {}, {}, {}};
  // Taken from agent.child because the local `child` was moved from just above.
  agent.input = agent.child.take_input();
  agent.output = agent.child.take_output();
  agent.error = agent.child.take_error();
  // A missing error pipe is tolerated, but without input or output no exchange is possible, so the
  // process is killed rather than left running. If both are missing, stdin is the one reported.
  if (!agent.input || !agent.output) {
    error = agent.input ? "Failed to open agent stdout" : "Failed to open agent stdin";
    agent.child.kill();
    return std::nullopt;
  }
  return agent;
}

// Repeats the choice of PATH made in spawn_agent_process; a change to one belongs in the other
// too.
std::optional<std::string> agent_search_path(const AgentConfig& config) {
  for (const auto& [name, value] : config.env) {
    if (name == "PATH") return value;
  }
  const char* inherited = std::getenv("PATH");
  std::optional<std::string> own =
      inherited != nullptr ? std::optional<std::string>(inherited) : std::nullopt;
  if (auto built = build_agent_search_path(own, application_resources_folder())) return built;
  return own;
}

std::optional<std::string> find_in_search_path(const std::string& program,
                                               const std::optional<std::string>& search_path,
                                               const std::string& folder) {
  if (!search_path) return std::nullopt;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = search_path->find(':', start);
    std::string entry = search_path->substr(start, end == std::string::npos ? end : end - start);
    // By Unix convention an empty entry means the current folder, which for the agent is its start
    // folder.
    if (entry.empty()) entry = folder.empty() ? "." : folder;
    const std::string candidate = system::join_path_text(entry, program);
    struct stat info {};
    // Folders usually carry execute permission too, so the regular-file test is needed. stat
    // follows links, so a link to a program counts.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

bool shell_reported_missing(const std::vector<std::string>& error_lines,
                            const std::string& program) {
  // dash "sh: 1: <name>: not found", bash "bash: line 1: <name>: command not found", zsh
  // "zsh:1: command not found: <name>".
  const auto names_program_at = [&](const std::string& line, std::size_t at) {
    // Keeps longer names from matching: for "rg", "sh: 1: rg: not found" counts and "sh: 1: frg:
    // not found" does not.
    return at == 0 || line[at - 1] == ' ' || line[at - 1] == ':';
  };
  for (const std::string& line : error_lines) {
    for (const std::string& complaint :
         {program + ": not found", program + ": command not found"}) {
      const std::size_t at = line.find(complaint);
      if (at != std::string::npos && names_program_at(line, at)) return true;
    }
    // Here the name comes last, so the end of the line is compared and a longer name does not
    // match.
    if (line.ends_with("command not found: " + program)) return true;
  }
  return false;
}

// First tries to explain status 127 by a missing program and returns that alone; in every other
// case it gives the status or `lost`, followed by the error lines.
std::string agent_ending_message(const AgentConfig& config, const std::optional<AgentExit>& exit,
                                 const std::vector<std::string>& error_lines,
                                 const std::string& lost) {
  constexpr int kCommandNotFound = 127;
  // The shell looks for the first word of the line; the rest are its arguments.
  const std::string line = tamsork_notebook::text::trimmed(config.command);
  // The command may carry arguments of its own: "agent --fast" gives "agent". Without a blank,
  // npos takes the whole text.
  const std::string program = line.substr(0, line.find_first_of(" \t\n"));
  const std::string folder = agent_process_folder(config.working_directory);
  // Status 127 also ends a shell whose program ran and could not start one of its own: only a
  // configured program that is itself missing is reported as not found. One named through a
  // shell variable cannot be looked for here.
  if (exit && !exit->by_signal && exit->code == kCommandNotFound && !program.empty() &&
      program.front() != '$') {
    if (program.find('/') == std::string::npos) {
      // The login profile may add folders this lookup does not know. So when the shell wrote
      // something, it must also have complained about this very program.
      if (!find_in_search_path(program, agent_search_path(config), folder) &&
          (error_lines.empty() || shell_reported_missing(error_lines, program))) {
        return "Agent program not found: " + program + " is in no folder of the login shell's PATH";
      }
    } else {
      std::string path = program;
      // Only "~/" is expanded, and only when HOME is set. A path that still begins with "~" is
      // excluded by the test below, because stat would take it literally.
      if (path.starts_with("~/")) {
        if (const char* home = std::getenv("HOME")) path = std::string(home) + path.substr(1);
      } else if (path.front() != '/' && !folder.empty()) {
        // "./bin/agent" with the folder "/p" becomes "/p/bin/agent".
        path = (std::filesystem::path(folder) / program).lexically_normal().string();
      }
      struct stat info {};
      // Only ENOENT proves absence; other failures, such as a denied folder, fall through to the
      // status message. errno must be read right after stat.
      if (!path.starts_with('~') && ::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
        return "Agent program not found: " + path;
      }
    }
  }
  std::string message = lost;
  if (exit && exit->by_signal) {
    message = "Agent process was ended by signal " + std::to_string(exit->code);
    // sigabbrev_np gives null for a number without a name, and then the number stands alone.
    // Signal 9 adds " (SIGKILL)".
    if (const char* name = ::sigabbrev_np(exit->code)) message += " (SIG" + std::string(name) + ")";
  } else if (exit) {
    message = "Agent process exited with status " + std::to_string(exit->code);
  }
  if (error_lines.empty()) return message;
  // The status stands alone on the first line, which is what a folded error box shows.
  message += ".\nIts last error output:";
  for (const std::string& error_line : error_lines) message += "\n" + error_line;
  return message;
}

}  // namespace tamsork::core
