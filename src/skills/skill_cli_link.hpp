#pragma once
// The command-line tool beside the application, linked into the data folder's "bin" so agents
// can call it at one fixed path, proven to answer "--version" before and after linking.

#include <filesystem>

namespace tamsork::skills {

// <data folder>/bin/tamsork
std::filesystem::path cli_link_path(const std::filesystem::path& data_folder);

// The folder of the running executable joined with "tamsork": the tool installed beside the
// application; nothing is examined.
std::filesystem::path find_bundled_cli();

// The same for a given executable path.
std::filesystem::path bundled_cli_beside(const std::filesystem::path& executable);

// True when `program --version` exits with status 0 within 5 seconds.
bool probe_program_version(const std::filesystem::path& program);

// Points the link at `tool` (replacing any other entry in one rename), probes the tool through
// it and deletes the leftovers of the earlier script. Throws SkillError.
void link_cli_tool(const std::filesystem::path& tool, const std::filesystem::path& data_folder);

// Links the running application's tool; failures are logged, never thrown.
void ensure_cli_ready();

// Deletes the link and the leftovers. Throws SkillError.
void remove_cli_link();

// Unlinks one file or link (never a folder), then removes its folder if that became empty.
void remove_path(const std::filesystem::path& path);

// Deletes <data>/lib/__pycache__/tamsork_context.*.pyc and <data>/lib/tamsork_context.py.
void clean_python_leftovers(const std::filesystem::path& data_folder);

}  // namespace tamsork::skills
