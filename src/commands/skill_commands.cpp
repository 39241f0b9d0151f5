#include "commands/skill_commands.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "commands/command_rows.hpp"
#include "skills/skill_bundle.hpp"
#include "skills/skill_cli_link.hpp"
#include "skills/skill_install.hpp"
#include "skills/skill_status.hpp"
#include "tamsork_system/file_io.hpp"

namespace tamsork::commands {
namespace {

namespace fs = std::filesystem;
using skills::SkillAgent;
using skills::SkillError;

// The outcome of a skill operation on the blocking pool: its JSON, or its error text.
struct Outcome {
  std::optional<Json> value;
  std::string error;
};

// Runs a skill operation, turning its failure into the outcome's error text.
template <typename F>
Outcome attempt(F&& work) {
  try {
    return {work(), {}};
  } catch (const SkillError& failure) {
    return {std::nullopt, failure.what()};
  }
}

Json finish(Outcome outcome) {
  if (!outcome.value) throw CommandError(outcome.error);
  return std::move(*outcome.value);
}

std::vector<SkillAgent> all_agents() {
  return {skills::kSkillAgents.begin(), skills::kSkillAgents.end()};
}

Json status_of(const fs::path& bundle) {
  return skills::serialize_skill_status(skills::compute_skill_status(bundle));
}

// Install (`restore` false) or restore one agent or all, as the commands share the steps.
Json install_or_restore(const std::vector<SkillAgent>& agents, bool restore) {
  const fs::path bundle = skills::locate_bundled_skill();
  const bool opted_in = restore ? skills::read_skill_settings() : true;
  if (!restore || opted_in) skills::ensure_cli_ready();
  const std::string digest = skills::bundle_digest(bundle);
  for (SkillAgent agent : agents) {
    const fs::path folder = skills::agent_skill_dir(skills::home_dir(), agent);
    const fs::path backup = skills::skill_backups_dir(skills::home_dir(), agent);
    skills::install_skill_files(bundle, folder, digest, restore ? opted_in : true, backup);
  }
  if (!restore) skills::write_skill_settings(true);
  return status_of(bundle);
}

Json replace_for(SkillAgent agent) {
  const fs::path bundle = skills::locate_bundled_skill();
  skills::ensure_cli_ready();
  const fs::path home = skills::home_dir();
  const fs::path folder = skills::agent_skill_dir(home, agent);
  // Replacing overwrites without asking, but what the user kept there goes aside first.
  const skills::Classification found =
      skills::classify_skill_dir(folder, skills::bundle_digest(bundle));
  if (skills::holds_user_content(folder, bundle, found.state)) {
    skills::back_up_skill_dir(folder, skills::skill_backups_dir(home, agent));
  }
  skills::copy_skill_tree(bundle, folder);
  skills::write_skill_settings(true);
  return status_of(bundle);
}

// The bundle for telling our copies from the user's while removing; none when it cannot be
// found, and then every copy counts as the user's and is backed up.
fs::path bundle_if_found() {
  try {
    return skills::locate_bundled_skill();
  } catch (const SkillError&) {
    return {};
  }
}

void remove_copy(SkillAgent agent, const fs::path& bundle) {
  const fs::path home = skills::home_dir();
  skills::remove_skill_dir(skills::agent_skill_dir(home, agent), bundle,
                           skills::skill_backups_dir(home, agent));
}

bool any_skill_folder_left() {
  for (SkillAgent agent : skills::kSkillAgents) {
    try {
      std::error_code error;
      if (fs::exists(skills::agent_skill_dir(skills::home_dir(), agent), error)) return true;
    } catch (const SkillError&) {
      // No home folder: no folder for this agent.
    }
  }
  return false;
}

Json remove_all() {
  const fs::path bundle = bundle_if_found();
  for (SkillAgent agent : skills::kSkillAgents) remove_copy(agent, bundle);
  skills::remove_cli_link();
  skills::write_skill_settings(false);
  return status_of(skills::locate_bundled_skill());
}

Json remove_for(SkillAgent agent) {
  remove_copy(agent, bundle_if_found());
  if (!any_skill_folder_left()) {
    skills::remove_cli_link();
    skills::write_skill_settings(false);
  }
  return status_of(skills::locate_bundled_skill());
}

Json readme() {
  const fs::path file = skills::locate_bundled_skill() / "SKILL.md";
  std::string cause;
  auto text = system::read_utf8_file(file.string(), cause);
  if (!text) throw SkillError("Failed to read bundled SKILL.md: " + cause);
  return Json(std::move(*text));
}

Json get_status() { return status_of(skills::locate_bundled_skill()); }
Json install_all() { return install_or_restore(all_agents(), false); }
Json install_for(SkillAgent agent) { return install_or_restore({agent}, false); }
Json restore_all() { return install_or_restore(all_agents(), true); }
Json restore_for(SkillAgent agent) { return install_or_restore({agent}, true); }

// The file work and the version probes block: each body runs whole on the blocking pool.
template <Json (*Work)()>
Json plain_body(CommandContext&) {
  return finish(attempt(Work));
}

// The "agent" argument is parsed before anything else runs.
template <Json (*Work)(SkillAgent)>
Json agent_body(CommandContext& ctx) {
  return finish(attempt([&] { return Work(skills::parse_skill_agent(ctx.args.string("agent"))); }));
}

CommandRow skill_row(std::string_view name, std::vector<ArgSpec> args, PlainBody body) {
  return blocking_row(name, std::move(args), {}, {}, body);
}

}  // namespace

std::vector<CommandRow> skill_command_rows() {
  const std::vector<ArgSpec> agent{{"agent", kString}};
  std::vector<CommandRow> rows;
  rows.push_back(skill_row("get_skill_readme", {}, plain_body<readme>));
  rows.push_back(skill_row("get_skill_status", {}, plain_body<get_status>));
  rows.push_back(skill_row("install_tamsork_skill", {}, plain_body<install_all>));
  rows.push_back(skill_row("install_tamsork_skill_for", agent, agent_body<install_for>));
  rows.push_back(skill_row("remove_tamsork_skill", {}, plain_body<remove_all>));
  rows.push_back(skill_row("remove_tamsork_skill_for", agent, agent_body<remove_for>));
  rows.push_back(skill_row("replace_tamsork_skill_for", agent, agent_body<replace_for>));
  rows.push_back(skill_row("restore_tamsork_skill", {}, plain_body<restore_all>));
  rows.push_back(skill_row("restore_tamsork_skill_for", agent, agent_body<restore_for>));
  return rows;
}

}  // namespace tamsork::commands
