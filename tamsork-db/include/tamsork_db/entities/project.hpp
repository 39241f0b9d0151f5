/*
 * Pairs two plain record structs with compile-time tables that tie each member to its column name.
 * The `Entity` specialisations supply the table name and field list of a record, and the update
 * forms are instantiated on the same record types. A stored row is read into a struct, which then
 * serves as the source for an update form or for JSON. A new column therefore needs both a struct
 * member and an entry in the field tuple.
 */
#pragma once

// A notebook (`projects`) and a repository attached to it (`project_repos`). Times are whole
// Unix milliseconds.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "tamsork_db/entity.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

struct Project {
  std::string id;
  std::string name;
  std::string path;
  std::string notebook_root_name;
  std::optional<std::string> description;
  std::optional<std::string> tags;
  bool git_connected = false;
  std::optional<std::string> git_url;
  std::optional<std::string> git_branch;
  std::optional<std::string> git_remote;
  std::optional<std::string> last_commit_sha;
  std::optional<std::int64_t> last_synced_at;
  // Needs 64 bits: a signed 32-bit count of milliseconds runs out after about 24.8 days. Context
  // rows count seconds, so 1,700,000,000 there is 1,700,000,000,000 here; scale before comparing.
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> last_opened_at;
  bool is_pinned = false;
  std::optional<std::string> selected_repo_id;
  std::optional<std::string> open_in_app;
  std::optional<std::string> context_view;

  // Compares every member, times included, so two reads that differ only in `last_opened_at` are
  // unequal. An absent optional also differs from one holding empty text.
  friend bool operator==(const Project&, const Project&) = default;
};

struct ProjectRepo {
  std::string id;
  std::string project_id;
  std::string name;
  std::string path;
  std::optional<std::string> description;
  std::int32_t order_index = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const ProjectRepo&, const ProjectRepo&) = default;
};

namespace entities {

template <>
struct Entity<Project> {
  static constexpr std::string_view table = "projects";
  // The compiler checks that each member exists, not that it suits the column text: pairing
  // "git_url" with `git_branch` would still compile, as both are optional strings.
  static constexpr auto fields = std::make_tuple(
      field("id", &Project::id), field("name", &Project::name), field("path", &Project::path),
      field("notebook_root_name", &Project::notebook_root_name),
      field("description", &Project::description), field("tags", &Project::tags),
      field("git_connected", &Project::git_connected), field("git_url", &Project::git_url),
      field("git_branch", &Project::git_branch), field("git_remote", &Project::git_remote),
      field("last_commit_sha", &Project::last_commit_sha),
      field("last_synced_at", &Project::last_synced_at), field("created_at", &Project::created_at),
      field("updated_at", &Project::updated_at), field("last_opened_at", &Project::last_opened_at),
      field("is_pinned", &Project::is_pinned),
      field("selected_repo_id", &Project::selected_repo_id),
      field("open_in_app", &Project::open_in_app), field("context_view", &Project::context_view));
};

template <>
struct Entity<ProjectRepo> {
  static constexpr std::string_view table = "project_repos";
  static constexpr auto fields = std::make_tuple(
      field("id", &ProjectRepo::id), field("project_id", &ProjectRepo::project_id),
      field("name", &ProjectRepo::name), field("path", &ProjectRepo::path),
      field("description", &ProjectRepo::description),
      field("order_index", &ProjectRepo::order_index),
      field("created_at", &ProjectRepo::created_at), field("updated_at", &ProjectRepo::updated_at));
};

}  // namespace entities

using ProjectUpdateForm = entities::UpdateForm<Project>;
using ProjectRepoUpdateForm = entities::UpdateForm<ProjectRepo>;

// Row readers; throw the database error of the first column that fails to read.
Project read_project_row(const Row& row);
ProjectRepo read_project_repo_row(const Row& row);

// The notebook's update form with every slot unchanged.
ProjectUpdateForm project_update_form_from_row(const Project& project);

// JSON for the user interface: every field, camelCase keys in declared order, null for absent.
JsonObject serialize_project(const Project& project);
// A repository gives eight keys whatever it holds, since an absent description is sent as null and
// not left out.
JsonObject serialize_project_repo(const ProjectRepo& repo);

}  // namespace tamsork_db
