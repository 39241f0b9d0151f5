/*
 * Reads and serialises context groups, their members, markers, clips, user profiles, account state
 * and integration preferences. Group members are stored without the details of their context:
 * group_member_with_context merges the two, and serialize_context_group_member writes the merged
 * record flat. Integration preferences are decoded column by column instead of through
 * entities::read_record, so that a failure can be reported as a custom error naming the column.
 */
#include "tamsork_db/entities/groups_markers_clips.hpp"

#include <utility>

#include "tamsork_db/entity_json.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {

ContextGroup read_context_group_row(const Row& row) {
  return entities::read_record<ContextGroup>(row);
}

ContextGroupMemberRow read_group_member_row(const Row& row) {
  return entities::read_record<ContextGroupMemberRow>(row);
}

Marker read_marker_row(const Row& row) { return entities::read_record<Marker>(row); }

Clip read_clip_row(const Row& row) { return entities::read_record<Clip>(row); }

// Combines a membership row with details of the context it points to. The caller must pass the
// context that row.context_id refers to. The row is consumed by moves, while the context is only
// borrowed and its strings are copied, so one context can serve several members. Id and timestamps
// are those of the membership, not of the context.
ContextGroupMember group_member_with_context(ContextGroupMemberRow row,
                                             const SessionContextRow& context) {
  return ContextGroupMember{std::move(row.id),
                            std::move(row.group_id),
                            std::move(row.context_id),
                            row.position,
                            row.created_at,
                            row.updated_at,
                            context.name,
                            context.status,
                            context.completed_at,
                            context.description,
                            context.kind};
}

JsonObject serialize_context_group(const ContextGroup& group) {
  return entities::serialize_entity(group);
}

// The keys starting with "context" come from the context, the others from the membership row.
// Missing optional values are written as null.
JsonObject serialize_context_group_member(const ContextGroupMember& member) {
  JsonObject object = JsonObject::object();
  json_field_string(object, "id", member.id);
  json_field_string(object, "groupId", member.group_id);
  json_field_string(object, "contextId", member.context_id);
  json_field_i32(object, "position", member.position);
  json_field_i64(object, "createdAt", member.created_at);
  json_field_i64(object, "updatedAt", member.updated_at);
  json_field_string(object, "contextName", member.context_name);
  json_field_string(object, "contextStatus", member.context_status);
  json_field_opt_int64(object, "contextCompletedAt", member.context_completed_at);
  json_field_opt_string(object, "contextDescription", member.context_description);
  json_field_opt_string(object, "contextKind", member.context_kind);
  return object;
}

JsonObject serialize_marker(const Marker& marker) { return entities::serialize_entity(marker); }

JsonObject serialize_user_profile(const UserProfile& profile) {
  JsonObject object = JsonObject::object();
  json_field_string(object, "id", profile.id);
  json_field_opt_string(object, "displayName", profile.display_name);
  json_field_opt_string(object, "avatarPath", profile.avatar_path);
  json_field_i64(object, "createdAt", profile.created_at);
  json_field_i64(object, "updatedAt", profile.updated_at);
  return object;
}

// Optional values, such as the email before one is known, appear as null, so the set of keys does
// not depend on the state.
JsonObject serialize_account_state(const AccountState& state) {
  JsonObject object = JsonObject::object();
  json_field_string(object, "installId", state.install_id);
  json_field_opt_string(object, "supabaseUserId", state.supabase_user_id);
  json_field_opt_string(object, "email", state.email);
  json_field_string(object, "onboardingAccountStep", state.onboarding_account_step);
  json_field_i32(object, "accountPromptCount", state.account_prompt_count);
  json_field_opt_int64(object, "accountPromptNextAt", state.account_prompt_next_at);
  json_field_opt_string(object, "lastActivityPing", state.last_activity_ping);
  json_field_bool(object, "usagePingEnabled", state.usage_ping_enabled);
  json_field_string(object, "platform", state.platform);
  return object;
}

// Reads a required 64-bit integer. An absent column, a null or a value stored with another type
// ends in a custom error instead of the query or type error raised by the lower-level readers.
std::int64_t row_get_integer(const Row& row, std::string_view column) {
  try {
    return entities::try_get_integer(row, column);
  } catch (const Error&) {
    // Dropped on purpose: the message carries the cause of the 32-bit read below.
  }
  try {
    return entities::try_get_int32(row, column);
  } catch (const Error& second) {
    // The inner text keeps its own kind prefix, so a null gives: Failed to parse 'enabled' as
    // integer: Type Error: A null value was encountered while decoding "enabled".
    throw Error::custom("Failed to parse '" + std::string(column) +
                        "' as integer: " + second.what());
  }
}

namespace {

// A required text column; a failure becomes a custom error naming the column.
std::string integration_text(const Row& row, std::string_view column) {
  try {
    return entities::try_get_string(row, column);
  } catch (const Error& error) {
    throw Error::custom("Failed to parse integration " + std::string(column) + ": " + error.what());
  }
}

}  // namespace

// Columns are read one after another and the first failure throws, so the error names the first
// bad column and no partly filled preference is returned.
IntegrationPreference read_integration_preference_row(const Row& row) {
  IntegrationPreference preference;
  preference.id = integration_text(row, "id");
  preference.label = integration_text(row, "label");
  // Flags are stored as integers; anything but 0 counts as true, so 2 and -1 do too.
  preference.enabled = row_get_integer(row, "enabled") != 0;
  // Only the low 32 bits count, as two's complement: 2^32 + 1 reads as 1.
  preference.sort_order =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(row_get_integer(row, "sort_order")));
  preference.is_default = row_get_integer(row, "is_default") != 0;
  preference.updated_at = row_get_integer(row, "updated_at");
  return preference;
}

// Maps a missing value and one that is blank after trimming to the same nullopt, so callers need
// one test for "nothing entered". For example "  a " gives "a", and "   " gives nullopt.
std::optional<std::string> trim_to_option(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  // The view points into value, so the result has to be copied into a new string before value goes
  // away.
  std::string_view trimmed = tamsork_notebook::text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace tamsork_db
