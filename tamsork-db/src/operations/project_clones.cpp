/*
 * Turns a JSON array of clone records into CloneMetadata values, and one such value back into a
 * JSON object. The text is parsed first; a second scan of the same text then finds where each
 * record ends, and it relies on the syntax already being valid. Each element gets a short-lived
 * reader that knows its end offset, so a bad field throws with a line and column. One bad record
 * fails the whole call, and no partial list is returned.
 */
#include "tamsork_db/project_clones.hpp"

#include <cstddef>
#include <string>
#include <utility>

namespace tamsork_db {
namespace {

// The defaults describe the point before the first byte, so the column equals the number of bytes
// consumed on the current line.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Line and column (both counted from 1, the column in bytes) just after byte `offset`.
Position position_after(std::string_view text, std::size_t offset) {
  Position position;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++position.line;
      position.column = 0;
    } else {
      ++position.column;
    }
  }
  return position;
}

// The offsets just past each element of the top-level array of a text that is known to be
// valid JSON, so that a record's error can name where the record ends.
std::vector<std::size_t> element_ends(std::string_view text) {
  // For `[1,[2]]` the result is 2 and 6: the comma at 2 and the outer bracket at 6 end an element,
  // while the inner bracket at 5 lowers the depth from 2 to 1.
  std::vector<std::size_t> ends;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  bool in_element = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Brackets, commas and quotes inside a string are plain text and must not reach the depth
    // counting below.
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (depth == 1 && (c == ',' || c == ']')) {
      // The flag keeps an empty array `[]` from yielding an end.
      if (in_element) ends.push_back(i);
      in_element = false;
      if (c == ']') --depth;
      continue;
    }
    if (depth >= 1) in_element = true;
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return ends;
}

// Binds one parsed element to the source text and to the offset where that element ends. It holds
// a reference and a view, so both must outlive the reader.
class RecordReader {
 public:
  RecordReader(const JsonObject& object, std::string_view text, std::size_t end)
      : object_(object), text_(text), end_(end) {}

  [[noreturn]] void fail(const std::string& reason) const {
    // The scan from the start of the text is paid for on failure alone.
    const Position at = position_after(text_, end_);
    throw CloneRecordFormatError(reason + " at line " + std::to_string(at.line) + " column " +
                                 std::to_string(at.column));
  }

  std::string text(const char* key) const {
    const auto found = object_.find(key);
    if (found == object_.end()) fail(std::string("missing field `") + key + "`");
    return string_value(key, *found);
  }

  std::optional<std::string> opt_text(const char* key) const {
    const auto found = object_.find(key);
    // An absent key and an explicit null both mean unset here, whereas text() rejects a null as a
    // wrong type.
    if (found == object_.end() || found->is_null()) return std::nullopt;
    return string_value(key, *found);
  }

  std::vector<std::string> texts(const char* key) const {
    const auto found = object_.find(key);
    if (found == object_.end()) fail(std::string("missing field `") + key + "`");
    if (!found->is_array()) fail(type_mismatch(key, *found, "a sequence"));
    std::vector<std::string> values;
    // A single item that is not a string fails the record; the message names the list's key, not
    // the item's index.
    for (const auto& item : *found) values.push_back(string_value(key, item));
    return values;
  }

  std::optional<JsonObject> any(const char* key) const {
    const auto found = object_.find(key);
    if (found == object_.end() || found->is_null()) return std::nullopt;
    return *found;
  }

 private:
  std::string string_value(const char* key, const JsonObject& value) const {
    if (!value.is_string()) fail(type_mismatch(key, value, "a string"));
    return value.get<std::string>();
  }

  static std::string type_mismatch(const char* key, const JsonObject& value, const char* expected) {
    return std::string("invalid type: ") + value.type_name() + " in `" + key + "`, expected " +
           expected;
  }

  const JsonObject& object_;
  std::string_view text_;
  std::size_t end_;
};

}  // namespace

std::vector<CloneMetadata> read_clone_metadata(std::string_view text) {
  JsonObject document;
  try {
    document = JsonObject::parse(text.begin(), text.end());
  } catch (const JsonObject::parse_error& e) {
    // The reader's text names the byte where it stopped; drop its internal prefix.
    std::string what = e.what();
    // A message such as "[json.exception.parse_error.101] parse error at ..." is cut to start at
    // "parse error at"; a message without that prefix passes unchanged.
    if (const auto bracket = what.find("] ");
        what.rfind("[json.exception", 0) == 0 && bracket != std::string::npos) {
      what.erase(0, bracket + 2);
    }
    throw CloneRecordFormatError(what);
  }
  if (!document.is_array()) {
    const Position at = position_after(text, text.size());
    throw CloneRecordFormatError("invalid type: " + std::string(document.type_name()) +
                                 ", expected a sequence at line " + std::to_string(at.line) +
                                 " column " + std::to_string(at.column));
  }
  const std::vector<std::size_t> ends = element_ends(text);
  std::vector<CloneMetadata> clones;
  clones.reserve(document.size());
  for (std::size_t i = 0; i < document.size(); ++i) {
    const JsonObject& element = document[i];
    const std::size_t end = i < ends.size() ? ends[i] : text.size();
    const RecordReader reader(element, text, end);
    if (!element.is_object()) {
      reader.fail("invalid type: " + std::string(element.type_name()) +
                  ", expected struct CloneMetadata");
    }
    CloneMetadata clone;
    // Fields are read in this order, so the first one that is missing or mistyped is the one
    // reported. Keys not named here are ignored.
    clone.id = reader.text("id");
    clone.name = reader.text("name");
    clone.description = reader.text("description");
    clone.git_url = reader.text("gitUrl");
    clone.git_commit = reader.text("gitCommit");
    clone.git_branch = reader.opt_text("gitBranch");
    clone.git_tag = reader.opt_text("gitTag");
    clone.tags = reader.texts("tags");
    clone.created_at = reader.text("createdAt");
    clone.metadata = reader.any("metadata");
    clones.push_back(std::move(clone));
  }
  return clones;
}

// The keys match those that read_clone_metadata looks up. An unset branch, tag or metadata leaves
// its key out, which the reader takes as unset again.
JsonObject serialize_clone_metadata(const CloneMetadata& clone) {
  JsonObject object = JsonObject::object();
  json_field_string(object, "id", clone.id);
  json_field_string(object, "name", clone.name);
  json_field_string(object, "description", clone.description);
  json_field_string(object, "gitUrl", clone.git_url);
  json_field_string(object, "gitCommit", clone.git_commit);
  if (clone.git_branch) json_field_string(object, "gitBranch", *clone.git_branch);
  if (clone.git_tag) json_field_string(object, "gitTag", *clone.git_tag);
  json_field_strings(object, "tags", clone.tags);
  json_field_string(object, "createdAt", clone.created_at);
  if (clone.metadata) json_field_value(object, "metadata", *clone.metadata);
  return object;
}

}  // namespace tamsork_db
