#pragma once

// A notebook's record of clones, `clones.json` in its notebook folder: named snapshots of git
// repositories at one commit. Read here, never written.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

inline constexpr std::string_view kClonesFileName = "clones.json";

struct CloneMetadata {
  std::string id;
  std::string name;
  std::string description;
  std::string git_url;
  std::string git_commit;
  std::optional<std::string> git_branch;
  std::optional<std::string> git_tag;
  std::vector<std::string> tags;
  std::string created_at;
  std::optional<JsonObject> metadata;  // none for an absent key or null

  friend bool operator==(const CloneMetadata&, const CloneMetadata&) = default;
};

// A text that is not a list of clone records; what() is the reader's description with the
// line and column where it stopped, e.g. "missing field `tags` at line 3 column 1".
class CloneRecordFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the text of `clones.json`: one JSON array of records with the required text keys
// `id`, `name`, `description`, `gitUrl`, `gitCommit`, `createdAt`, the list of texts `tags`,
// the optional texts `gitBranch` and `gitTag` and any optional `metadata`; other keys are
// ignored. An empty or blank text is refused. Throws CloneRecordFormatError.
std::vector<CloneMetadata> read_clone_metadata(std::string_view text);

// The record as the user interface receives it: the keys in the order above, `gitBranch`,
// `gitTag` and `metadata` left out when they are none.
JsonObject serialize_clone_metadata(const CloneMetadata& clone);

}  // namespace tamsork_db
