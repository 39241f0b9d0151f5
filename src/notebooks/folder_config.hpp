#pragma once

// A notebook folder's own settings, kept in the file "config.json" directly inside it: the
// record, its reading from the file's text or from a command argument, and its written form.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/arguments.hpp"
#include "base/record_fields.hpp"

namespace tamsork::commands {

inline constexpr std::string_view kFolderConfigRecord = "FolderConfig";
inline constexpr std::string_view kFolderConfigFileName = "config.json";

// A named group of the folder's resources.
struct FolderGroup {
  std::string id;
  std::int32_t order = 0;
  std::string name;
  std::vector<std::string> resource_paths;

  friend bool operator==(const FolderGroup&, const FolderGroup&) = default;
};

// An absent optional value is left out when written; a present but empty one is kept.
struct FolderConfig {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> tags;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::optional<std::vector<FolderGroup>> groups;
  std::optional<Json> metadata;  // object keys in the order read
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const FolderConfig&, const FolderConfig&) = default;
};

// A text or value that is not a FolderConfig, or a record that cannot be written; what() is
// the reader's or writer's description, e.g. "missing field `name`".
using FolderConfigError = RecordReadError;

// Reads the text of a config.json: exactly one JSON value (JSON white space around it), the
// record as an object, or as an array of its ten values in declared order. A key given twice
// in one object is refused ("duplicate field `<key>`"); unknown keys are skipped. Throws
// FolderConfigError with the first problem met.
FolderConfig read_folder_config(std::string_view text);

// The same rules over a value already read (a command's argument). Throws FolderConfigError.
FolderConfig read_folder_config_value(const Json& value);

// The record as config.json holds it: keys in declared order, absent optional values left
// out, two spaces of indentation per level, "[]" and "{}" for empty containers, characters
// from U+007F up unescaped, no line break after the final "}". Throws FolderConfigError for a
// text that is not UTF-8.
std::string write_folder_config(const FolderConfig& config);

// The argument check of a `config` argument: the reading rule that refuses the value.
std::optional<std::string> check_folder_config(const Json& value);

}  // namespace tamsork::commands
