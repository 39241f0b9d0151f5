/*
 * Turns JSON into a FolderConfig and back, refusing what does not fit the record. Text enters at
 * read_folder_config, which watches nesting and repeated keys during the parse and then hands the
 * parsed value to read_folder_config_value; a value that is already parsed enters there directly.
 * The record and its groups may each come as an object or as a positional array, and the key
 * tables tie names, positions and field readers together by index. Writing goes the other way and
 * builds the JSON key by key.
 */
#include "notebooks/folder_config.hpp"

#include <array>
#include <limits>
#include <set>
#include <utility>

#include "tamsork_system/utf8.hpp"

namespace tamsork::commands {
namespace {

// Deeper nesting is refused rather than risking the stack when the value is copied or
// written; no settings the page makes come near it.
constexpr std::size_t kNestingLimit = 128;

// A key's position here is also the index read_config_field and is_required_config_key go by, and
// the place of its value in the array form, so a reordering must change them all together. Index
// 8, for example, is createdAt in each.
constexpr std::array<std::string_view, 10> kConfigKeys = {
    "id",   "name",   "description", "tags",      "color",
    "icon", "groups", "metadata",    "createdAt", "updatedAt"};
constexpr std::array<std::string_view, 4> kGroupKeys = {"id", "order", "name", "resourcePaths"};

// Being noreturn, it lets a function with a result, such as write_folder_config, end on a refusal.
[[noreturn]] void refuse(std::string reason) { refuse_record(std::move(reason)); }

std::int32_t read_i32(const Json& value) {
  using Limits = std::numeric_limits<std::int32_t>;
  // A float is refused even when it is whole, so 3.0 is not taken as 3.
  if (!value.is_number_integer()) refuse(invalid_type(value, "i32"));
  // An unsigned value is compared as unsigned: 18446744073709551615 read as signed would become -1
  // and pass. 2147483647 fits and 2147483648 does not; negative numbers take the signed branch,
  // down to -2147483648.
  const bool fits = value.is_number_unsigned()
                        ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(Limits::max())
                        : value.get<std::int64_t>() >= Limits::min() &&
                              value.get<std::int64_t>() <= Limits::max();
  if (!fits) refuse("invalid value: " + describe_found(value) + ", expected i32");
  return static_cast<std::int32_t>(value.get<std::int64_t>());
}

// True when containers nest more than `limit` levels deep below `value` (itself included).
bool nested_deeper_than(const Json& value, std::size_t limit) {
  // The walk keeps its own stack of pointers into `value` instead of recursing, so the nesting it
  // measures cannot exhaust the call stack.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [current, depth] = pending.back();
    pending.pop_back();
    if (!current->is_structured()) continue;
    // With a limit of 1, "[1]" passes, while "[[]]" is refused at the inner array, whose depth is
    // 2.
    if (depth > limit) return true;
    for (const Json& item : *current) pending.emplace_back(&item, depth + 1);
  }
  return false;
}

std::optional<Json> read_metadata(const Json& value) {
  if (value.is_null()) return std::nullopt;
  // The record around the metadata is one level itself, which leaves 127 here. That agrees with
  // the 128 levels read_folder_config counts from the outermost bracket, and it bounds a command
  // argument, which never went through that count.
  if (nested_deeper_than(value, kNestingLimit - 1)) refuse("recursion limit exceeded");
  return value;
}

// `index` is a position in kGroupKeys, so the cases must keep that table's order.
void read_group_field(FolderGroup& group, std::size_t index, const Json& value) {
  switch (index) {
    case 0:
      group.id = read_string(value);
      break;
    case 1:
      group.order = read_i32(value);
      break;
    case 2:
      group.name = read_string(value);
      break;
    default:
      group.resource_paths = read_strings(value);
      break;
  }
}

FolderGroup read_group(const Json& value) {
  FolderGroup group;
  if (value.is_array()) {
    // Stops at the shorter of the two lengths, so a short array is not read past its end. The
    // length is checked afterwards, so a wrong type in a field is reported before a wrong length.
    for (std::size_t i = 0; i < kGroupKeys.size() && i < value.size(); ++i) {
      read_group_field(group, i, value[i]);
    }
    check_record_length(value, kGroupKeys.size(), "FolderGroup");
    return group;
  }
  if (!value.is_object()) refuse(invalid_type(value, "struct FolderGroup"));
  std::array<bool, kGroupKeys.size()> seen{};
  for (const auto& [key, field] : value.items()) {
    for (std::size_t i = 0; i < kGroupKeys.size(); ++i) {
      if (key != kGroupKeys[i]) continue;
      read_group_field(group, i, field);
      seen[i] = true;
    }
  }
  // All four keys are required in a group; the first one missing in table order is named.
  for (std::size_t i = 0; i < kGroupKeys.size(); ++i) {
    if (!seen[i]) refuse("missing field `" + std::string(kGroupKeys[i]) + "`");
  }
  return group;
}

// Null means no groups at all, while an empty array gives an empty list, which write_folder_config
// keeps as "[]".
std::optional<std::vector<FolderGroup>> read_groups(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) refuse(invalid_type(value, "a sequence"));
  std::vector<FolderGroup> groups;
  groups.reserve(value.size());
  for (const Json& item : value) groups.push_back(read_group(item));
  return groups;
}

void read_config_field(FolderConfig& config, std::size_t index, const Json& value) {
  switch (index) {
    case 0:
      config.id = read_string(value);
      break;
    case 1:
      config.name = read_string(value);
      break;
    case 2:
      config.description = read_optional_string(value);
      break;
    case 3:
      config.tags = read_strings(value);  // null is refused: tags may only be left out
      break;
    case 4:
      config.color = read_optional_string(value);
      break;
    case 5:
      config.icon = read_optional_string(value);
      break;
    case 6:
      config.groups = read_groups(value);
      break;
    case 7:
      config.metadata = read_metadata(value);
      break;
    case 8:
      config.created_at = read_string(value);
      break;
    default:
      config.updated_at = read_string(value);
      break;
  }
}

// A missing `tags` is allowed and leaves an empty list, which is written back as "[]"; the other
// optional keys stay absent.
bool is_required_config_key(std::size_t index) {
  return index == 0 || index == 1 || index == 8 || index == 9;
}

// nlohmann's messages begin with "[json.exception.<kind>.<id>] ", which says nothing to a user.
std::string reader_message(const nlohmann::json::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (const std::size_t end = text.find("] "); end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
  }
  return system::utf8::lossy(text);
}

Json group_json(const FolderGroup& group) {
  Json out = Json::object();
  out["id"] = group.id;
  out["order"] = group.order;
  out["name"] = group.name;
  out["resourcePaths"] = group.resource_paths;
  return out;
}

}  // namespace

FolderConfig read_folder_config_value(const Json& value) {
  FolderConfig config;
  if (value.is_array()) {
    // In this form a record without groups or metadata holds null in their places, since leaving
    // them out would shift the values after them.
    for (std::size_t i = 0; i < kConfigKeys.size() && i < value.size(); ++i) {
      read_config_field(config, i, value[i]);
    }
    check_record_length(value, kConfigKeys.size(), kFolderConfigRecord);
    return config;
  }
  if (!value.is_object()) refuse(invalid_type(value, "struct " + std::string(kFolderConfigRecord)));
  std::array<bool, kConfigKeys.size()> seen{};
  for (const auto& [key, field] : value.items()) {
    for (std::size_t i = 0; i < kConfigKeys.size(); ++i) {
      if (key != kConfigKeys[i]) continue;
      read_config_field(config, i, field);
      seen[i] = true;
    }
  }
  // Runs once the present fields are read, so a wrong type in one of them is reported ahead of a
  // missing key.
  for (std::size_t i = 0; i < kConfigKeys.size(); ++i) {
    if (!seen[i] && is_required_config_key(i)) {
      refuse("missing field `" + std::string(kConfigKeys[i]) + "`");
    }
  }
  return config;
}

FolderConfig read_folder_config(std::string_view text) {
  // The parsed value merges a repeated key, so repeats are caught while the text is read.
  std::vector<std::set<std::string>> open_objects;
  std::size_t depth = 0;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        // An object is both a scope for its keys and a nesting level, hence the fall through; an
        // array is only a level.
        open_objects.emplace_back();
        [[fallthrough]];
      case Json::parse_event_t::array_start:
        // Refuses at the 129th open bracket, while the text is still being read, so the deeper
        // value is never built.
        if (++depth > kNestingLimit) refuse("recursion limit exceeded");
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        [[fallthrough]];
      case Json::parse_event_t::array_end:
        --depth;
        break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        // The key belongs to the innermost open object, so the record's `id` and a group's `id` do
        // not clash. Unknown keys and those inside the metadata are held to the same rule.
        if (!open_objects.back().insert(key).second) refuse("duplicate field `" + key + "`");
        break;
      }
      case Json::parse_event_t::value:
        break;
    }
    // A false answer would make the parser discard the element.
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), watch);
  } catch (const nlohmann::json::exception& e) {
    refuse(reader_message(e));
  }
  return read_folder_config_value(value);
}

std::string write_folder_config(const FolderConfig& config) {
  Json out = Json::object();
  out["id"] = config.id;
  out["name"] = config.name;
  if (config.description) out["description"] = *config.description;
  out["tags"] = config.tags;
  if (config.color) out["color"] = *config.color;
  if (config.icon) out["icon"] = *config.icon;
  if (config.groups) {
    Json groups = Json::array();
    for (const FolderGroup& group : *config.groups) groups.push_back(group_json(group));
    out["groups"] = std::move(groups);
  }
  if (config.metadata) out["metadata"] = *config.metadata;
  out["createdAt"] = config.created_at;
  out["updatedAt"] = config.updated_at;
  try {
    // nlohmann's layout is the written form: "[]" and "{}" for empty containers, ": " after a
    // key, lower-case \u00xx escapes for control characters, everything else raw.
    return out.dump(2);
  } catch (const nlohmann::json::exception& e) {
    refuse(reader_message(e));
  }
}

// Runs the full reader and drops the record, so the check cannot disagree with the reading that
// follows it.
std::optional<std::string> check_folder_config(const Json& value) {
  try {
    read_folder_config_value(value);
  } catch (const FolderConfigError& e) {
    return e.what();
  }
  return std::nullopt;
}

}  // namespace tamsork::commands
