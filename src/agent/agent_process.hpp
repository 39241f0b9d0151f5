#pragma once

// Starting a coding agent: its configuration as the page sends it, the folder it works in,
// the login-shell command line, the search path the application builds for it, and the
// process itself with its three pipes.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent_connection.hpp"
#include "agent/agent_protocol.hpp"
#include "tamsork_system/process.hpp"
#include "tamsork_system/unique_fd.hpp"

namespace tamsork::commands {
struct SharedStates;
}

namespace tamsork::core {

// The page's description of an agent program (the `config` of `agent_initialize`).
struct AgentConfig {
  std::string id;
  std::string display_name;
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // in the object's order
  std::string working_directory;
};

// Why `value` is no AgentConfig ("missing field `workingDirectory`", …), or nothing.
std::optional<std::string> check_agent_config(const Json& value);
// Reads a value that check_agent_config accepted.
AgentConfig read_agent_config(const Json& value);
// Why `value` is no prompt item, or nothing.
std::optional<std::string> check_prompt_content(const Json& value);

// `command`, one space, and the arguments joined by single spaces (nothing quoted).
std::string agent_command_line(const std::string& command, const std::vector<std::string>& args);
// The login shell: SHELL when it is set and valid text, else /bin/zsh where it exists, else
// /bin/sh.
std::string agent_login_shell();

// Appends `path` unless an equal path (component by component) is in `list` already.
void push_unique_path(std::vector<std::string>& list, const std::string& path);
// The PATH for an agent from the application's own (`inherited`, none when unset) and the
// bundle's resources folder (none when it does not exist); none when an entry holds ":".
std::optional<std::string> build_agent_search_path(const std::optional<std::string>& inherited,
                                                   const std::optional<std::string>& resources);

// (project folder, notebook folder) worked out from the text alone.
std::pair<std::string, std::string> split_notebook_dir(const std::string& working_directory);
// (project folder, notebook folder) of the registered notebook that holds the working
// directory (the one with the longest project folder), else split_notebook_dir (also when the
// state db is not registered or cannot be read). Never fails.
std::pair<std::string, std::string> resolve_agent_workspace(const std::string& working_directory,
                                                            commands::SharedStates& states);
// The folder the process starts in: the trimmed text, or its parent when it ends in
// ".tamsork"; empty for the application's own.
std::string agent_process_folder(const std::string& working_directory);

// A started agent: the process (its own session, so it ends with its helpers) and its pipes.
struct SpawnedAgent {
  system::Child child;
  system::UniqueFd input;
  system::UniqueFd output;
  system::UniqueFd error;
};

// Starts the agent of `config` (whose working directory is already resolved). Gives the
// process, or fills `error` with "Failed to spawn agent process: <cause>", "Failed to open
// agent stdin" or "Failed to open agent stdout".
std::optional<SpawnedAgent> spawn_agent_process(const AgentConfig& config, std::string& error);

// The PATH the agent's process gets: the configured one, else the one built for it, else the
// application's own (none when that is unset).
std::optional<std::string> agent_search_path(const AgentConfig& config);

// The folder of `search_path` (":"-separated; an empty entry is `folder`) that holds an
// executable file `program`, or none.
std::optional<std::string> find_in_search_path(const std::string& program,
                                               const std::optional<std::string>& search_path,
                                               const std::string& folder);

// Whether the login shell said it found no command `program` (as sh, bash and zsh word it) in
// one of `error_lines`.
bool shell_reported_missing(const std::vector<std::string>& error_lines,
                            const std::string& program);

// How an agent process ended before it answered, as it reaches the page. "Agent program not
// found: <path>" (or "<name> is in no folder of the login shell's PATH") when the shell
// ended with 127 because the configured program itself is missing. Otherwise how it ended
// ("Agent process exited with status <n>", "… was ended by signal <n> (SIG<NAME>)"), or
// `lost` while it runs on; then, when it wrote any, the last lines of its error stream.
std::string agent_ending_message(const AgentConfig& config, const std::optional<AgentExit>& exit,
                                 const std::vector<std::string>& error_lines,
                                 const std::string& lost);

}  // namespace tamsork::core
