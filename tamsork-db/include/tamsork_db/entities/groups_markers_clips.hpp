#pragma once

// The smaller records around a notebook: context groups and their memberships, markers and
// clips (times in whole Unix seconds), and the single-user records: the local profile, the
// account state and the integration preferences (times in Unix milliseconds, the unit of
// their column defaults). Profile and integration rows are read by hand-written SQL, with the
// tolerant readers declared at the end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "tamsork_db/entities/session_context.hpp"
#include "tamsork_db/entity.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

// A named group of contexts (`context_groups`); both the row and the object sent.
struct ContextGroup {
  std::string id;
  std::string project_id;
  std::string name;
  std::optional<std::string> description;
  std::int32_t position = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const ContextGroup&, const ContextGroup&) = default;
};

// One context's membership in a group (`context_group_members`). The table's `description`
// column is no part of it and is never read.
struct ContextGroupMemberRow {
  std::string id;
  std::string group_id;
  std::string context_id;
  std::int32_t position = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const ContextGroupMemberRow&, const ContextGroupMemberRow&) = default;
};

// A membership as the user interface receives it: the row's six fields and five copied from
// the member's context.
struct ContextGroupMember {
  std::string id;
  std::string group_id;
  std::string context_id;
  std::int32_t position = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string context_name;
  std::string context_status;
  std::optional<std::int64_t> context_completed_at;
  std::optional<std::string> context_description;
  std::optional<std::string> context_kind;

  friend bool operator==(const ContextGroupMember&, const ContextGroupMember&) = default;
};

// A coloured marker on a notebook file or folder (`markers`); both the row and the object
// sent. `entity_path` is the stored text; the marker operations resolve it before sending.
struct Marker {
  std::string id;
  std::string project_id;
  std::string entity_path;
  std::string entity_type;
  std::string color;
  std::optional<std::string> label;
  std::optional<std::string> description;
  std::int64_t created_at = 0;

  friend bool operator==(const Marker&, const Marker&) = default;
};

// A saved text clip of a notebook (`clips`).
struct Clip {
  std::string id;
  std::string project_id;
  std::string name;
  std::optional<std::string> description;
  std::string content;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const Clip&, const Clip&) = default;
};

// The local profile, filled by the profile operations from the row "local" of
// `user_profile`; the account columns of that row belong to AccountState.
struct UserProfile {
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_path;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const UserProfile&, const UserProfile&) = default;
};

// The account state of this installation as the user interface sees it; read afresh each
// time by the profile operations, which also set `platform`.
struct AccountState {
  std::string install_id;
  std::optional<std::string> supabase_user_id;
  std::optional<std::string> email;
  std::string onboarding_account_step;
  std::int32_t account_prompt_count = 0;
  std::optional<std::int64_t> account_prompt_next_at;
  std::optional<std::string> last_activity_ping;
  bool usage_ping_enabled = false;
  std::string platform;

  friend bool operator==(const AccountState&, const AccountState&) = default;
};

// An application the user can open notebooks with (`integration_preferences`).
struct IntegrationPreference {
  std::string id;
  std::string label;
  bool enabled = false;
  std::int32_t sort_order = 0;
  bool is_default = false;
  std::int64_t updated_at = 0;

  friend bool operator==(const IntegrationPreference&, const IntegrationPreference&) = default;
};

namespace entities {

template <>
struct Entity<ContextGroup> {
  static constexpr std::string_view table = "context_groups";
  static constexpr auto fields = std::make_tuple(
      field("id", &ContextGroup::id), field("project_id", &ContextGroup::project_id),
      field("name", &ContextGroup::name), field("description", &ContextGroup::description),
      field("position", &ContextGroup::position), field("created_at", &ContextGroup::created_at),
      field("updated_at", &ContextGroup::updated_at));
};

template <>
struct Entity<ContextGroupMemberRow> {
  static constexpr std::string_view table = "context_group_members";
  static constexpr auto fields = std::make_tuple(
      field("id", &ContextGroupMemberRow::id), field("group_id", &ContextGroupMemberRow::group_id),
      field("context_id", &ContextGroupMemberRow::context_id),
      field("position", &ContextGroupMemberRow::position),
      field("created_at", &ContextGroupMemberRow::created_at),
      field("updated_at", &ContextGroupMemberRow::updated_at));
};

template <>
struct Entity<Marker> {
  static constexpr std::string_view table = "markers";
  static constexpr auto fields = std::make_tuple(
      field("id", &Marker::id), field("project_id", &Marker::project_id),
      field("entity_path", &Marker::entity_path), field("entity_type", &Marker::entity_type),
      field("color", &Marker::color), field("label", &Marker::label),
      field("description", &Marker::description), field("created_at", &Marker::created_at));
};

template <>
struct Entity<Clip> {
  static constexpr std::string_view table = "clips";
  static constexpr auto fields = std::make_tuple(
      field("id", &Clip::id), field("project_id", &Clip::project_id), field("name", &Clip::name),
      field("description", &Clip::description), field("content", &Clip::content),
      field("created_at", &Clip::created_at), field("updated_at", &Clip::updated_at));
};

}  // namespace entities

// Memberships have no form: they are written by the group operations' own statements.
using ContextGroupUpdateForm = entities::UpdateForm<ContextGroup>;
using MarkerUpdateForm = entities::UpdateForm<Marker>;
using ClipUpdateForm = entities::UpdateForm<Clip>;

// Entity row readers; throw the database error of the first column that fails to read.
ContextGroup read_context_group_row(const Row& row);
ContextGroupMemberRow read_group_member_row(const Row& row);
Marker read_marker_row(const Row& row);
Clip read_clip_row(const Row& row);

// The membership as sent, from its row (consumed) and a copy of its context's name, status,
// completion time, description and kind. The context is not checked against the row's
// `context_id`: callers pass the matching one.
ContextGroupMember group_member_with_context(ContextGroupMemberRow row,
                                             const SessionContextRow& context);

// JSON for the user interface, camelCase keys in declared order, null for an absent value.
JsonObject serialize_context_group(const ContextGroup& group);
JsonObject serialize_context_group_member(const ContextGroupMember& member);
JsonObject serialize_marker(const Marker& marker);
JsonObject serialize_user_profile(const UserProfile& profile);
JsonObject serialize_account_state(const AccountState& state);

// Tolerant readers of rows that no entity describes -------------------------------------------

// The column as a 64-bit integer, or else as a 32-bit one widened. When both fail, throws a
// custom error "Failed to parse '<column>' as integer: <text of the second failure>".
std::int64_t row_get_integer(const Row& row, std::string_view column);

// Reads id, label, enabled, sort_order, is_default, updated_at in that order. Every failure is
// a custom error naming the column: "Failed to parse integration id: …", "Failed to parse
// integration label: …", or row_get_integer's. `sort_order` keeps the low 32 bits.
IntegrationPreference read_integration_preference_row(const Row& row);

// Absent stays absent; otherwise the text without Unicode White_Space at either end, absent
// when nothing is left.
std::optional<std::string> trim_to_option(std::optional<std::string> value);

}  // namespace tamsork_db
