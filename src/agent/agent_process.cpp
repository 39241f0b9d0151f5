#include "agent/agent_process.hpp"

#include <unistd.h>

#include <cstdlib>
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

constexpr std::string_view kNotebookFolder = ".tamsork";

std::optional<std::string> expect_string(const Json& value) {
  if (value.is_string()) return std::nullopt;
  return "invalid type: " + commands::describe_found(value) + ", expected a string";
}

bool path_starts_with(std::string_view path, std::string_view base) {
  auto whole = system::path_components(path);
  auto prefix = system::path_components(base);
  if (prefix.size() > whole.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// The parent of a path whose last named step is ".tamsork"; nothing for any other path.
std::optional<std::string> parent_of_notebook_folder(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last != kNotebookFolder) return std::nullopt;
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return std::string(parent.empty() ? "/" : parent);
}

std::optional<std::string> application_resources_folder() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const auto folder = executable.parent_path().parent_path() / "Resources";
  if (!std::filesystem::exists(folder, error)) return std::nullopt;
  return folder.string();
}

}  // namespace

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
  if (auto env = value.find("env"); env != value.end()) {
    for (const auto& [name, item] : env->items())
      config.env.emplace_back(name, item.get<std::string>());
  }
  config.working_directory = value.at("workingDirectory").get<std::string>();
  return config;
}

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

std::string agent_command_line(const std::string& command, const std::vector<std::string>& args) {
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  return command + " " + joined;
}

std::string agent_login_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && *shell != '\0' && tamsork_db::utf8::is_valid(shell)) return shell;
  return ::access("/bin/zsh", X_OK) == 0 ? "/bin/zsh" : "/bin/sh";
}

void push_unique_path(std::vector<std::string>& list, const std::string& path) {
  const auto wanted = system::path_components(path);
  for (const auto& entry : list) {
    if (system::path_components(entry) == wanted) return;
  }
  list.push_back(path);
}

std::optional<std::string> build_agent_search_path(const std::optional<std::string>& inherited,
                                                   const std::optional<std::string>& resources) {
  std::vector<std::string> list;
  if (inherited) {
    std::size_t start = 0;
    while (true) {
      std::size_t end = inherited->find(':', start);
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
  if (std::filesystem::exists("/Applications/Codex.app/Contents/Resources/rg", error)) {
    push_unique_path(list, "/Applications/Codex.app/Contents/Resources");
  }
  for (const char* path : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) push_unique_path(list, path);

  std::string joined;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].find(':') != std::string::npos) return std::nullopt;
    if (i > 0) joined += ':';
    joined += list[i];
  }
  return joined;
}

std::pair<std::string, std::string> split_notebook_dir(const std::string& working_directory) {
  const std::string trimmed = tamsork_notebook::text::trimmed(working_directory);
  if (trimmed.empty()) return {"", ""};
  std::string project = parent_of_notebook_folder(trimmed).value_or(trimmed);
  std::string notebook = tamsork_db::notebook_dir(project, kNotebookFolder);
  return {std::move(project), std::move(notebook)};
}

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
    return split_notebook_dir(working_directory);
  }
  const tamsork_db::NotebookRef* best = nullptr;
  std::string best_notebook;
  for (const auto& notebook : notebooks) {
    std::string folder = tamsork_db::notebook_dir(notebook.path, notebook.notebook_root_name);
    if (!path_starts_with(trimmed, notebook.path) && !path_starts_with(trimmed, folder)) continue;
    if (best == nullptr || notebook.path.size() > best->path.size()) {
      best = &notebook;
      best_notebook = std::move(folder);
    }
  }
  if (best == nullptr) return split_notebook_dir(working_directory);
  return {best->path, best_notebook};
}

std::string agent_process_folder(const std::string& working_directory) {
  const std::string trimmed = tamsork_notebook::text::trimmed(working_directory);
  if (trimmed.empty()) return "";
  auto parent = parent_of_notebook_folder(trimmed);
  // A bare ".tamsork" has the empty text as its parent; that names no folder to start in.
  if (parent && !parent->empty()) return *parent;
  return trimmed;
}

std::optional<SpawnedAgent> spawn_agent_process(const AgentConfig& config, std::string& error) {
  system::ProcessOptions options;
  options.working_folder = agent_process_folder(config.working_directory);
  options.own_session = true;
  options.input_pipe = true;
  bool has_path = false;
  for (const auto& [name, value] : config.env) has_path = has_path || name == "PATH";
  if (!has_path) {
    const char* inherited = std::getenv("PATH");
    auto path = build_agent_search_path(
        inherited != nullptr ? std::optional<std::string>(inherited) : std::nullopt,
        application_resources_folder());
    if (path) options.environment.emplace_back("PATH", *path);
  }
  for (const auto& [name, value] : config.env) options.environment.emplace_back(name, value);

  const std::string line = agent_command_line(config.command, config.args);
  system::Child child = system::Child::spawn(agent_login_shell(), {"-l", "-c", line}, options);
  if (!child.started()) {
    error = "Failed to spawn agent process: " + system::os_error_cause(child.start_error());
    return std::nullopt;
  }
  SpawnedAgent agent{std::move(child), {}, {}, {}};
  agent.input = agent.child.take_input();
  agent.output = agent.child.take_output();
  agent.error = agent.child.take_error();
  if (!agent.input || !agent.output) {
    error = agent.input ? "Failed to open agent stdout" : "Failed to open agent stdin";
    agent.child.kill();
    return std::nullopt;
  }
  return agent;
}

std::optional<std::string> missing_agent_program(const AgentConfig& config,
                                                 std::optional<int> exit_status) {
  constexpr int kCommandNotFound = 127;
  if (exit_status != kCommandNotFound) return std::nullopt;
  // The shell looks for the first word of the line; the rest are its arguments.
  const std::string line = tamsork_notebook::text::trimmed(config.command);
  const std::string program = line.substr(0, line.find_first_of(" \t\n"));
  if (program.empty()) return std::nullopt;
  if (program.find('/') == std::string::npos) {
    return "Agent program not found: " + program + " is in no folder of the login shell's PATH";
  }
  std::string path = program;
  const std::string folder = agent_process_folder(config.working_directory);
  if (program.front() != '/' && program.front() != '~' && program.front() != '$' &&
      !folder.empty()) {
    path = (std::filesystem::path(folder) / program).lexically_normal().string();
  }
  return "Agent program not found: " + path;
}

}  // namespace tamsork::core
