/*
 * Lists and pins notebooks, and imports notebooks from an older JSON registry file in the home
 * directory. The import reads the file once, writes those bytes to a backup, checks that they are
 * UTF-8, parses them strictly and then inserts one row per entry. A problem with the file as a
 * whole throws, while a problem with one entry is added to the result's error list and the loop
 * goes on. The registry itself is left in place, so a second run finds the same entries and
 * reports those already stored as skipped.
 */
#include "tamsork_db/project_operations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <utility>

#include "tamsork_db/entity.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_system/file_io.hpp"
#include "tamsork_system/home.hpp"
#include "tamsork_system/unique_fd.hpp"

namespace tamsork_db {
namespace fs = std::filesystem;

std::vector<Project> list_projects(Connection& connection) {
  // SQLite puts NULL last in a descending order: never-opened notebooks come after the rest.
  Statement statement = connection.prepare(entities::select_all_sql<Project>() +
                                           " ORDER BY \"is_pinned\" DESC, \"last_opened_at\" DESC");
  std::vector<Project> projects;
  while (statement.step()) projects.push_back(read_project_row(statement.row()));
  return projects;
}

// Reads the row and writes it back in one transaction, so the form is built from the current
// values. An unknown id throws before anything is written. The returned project is the row as
// stored, with its new update time.
Project set_project_pinned(Connection& connection, std::string_view project_id, bool pinned) {
  Transaction transaction(connection);
  std::optional<Project> project = entities::find_by_id<Project>(connection, project_id);
  if (!project) throw Error::custom("Notebook not found");
  ProjectUpdateForm form = project_update_form_from_row(*project);
  form.set(&Project::is_pinned, pinned).set(&Project::updated_at, time::now_unix_millis());
  Project stored = entities::update(connection, std::move(form));
  transaction.commit();
  return stored;
}

// The registry reader ------------------------------------------------------------------------

namespace {

// The order counts three times: it is the order of the positional form of an entry, the order in
// which missing fields are reported, and the numbering that field_of uses.
constexpr std::array<std::string_view, 4> kEntryKeys = {"id", "title", "description", "path"};
// Deeper nesting inside ignored keys is refused rather than risking the stack.
constexpr int kNestingLimit = 128;

// A strict JSON reader over the registry text that builds the entries directly, so that each
// message can say where in the file the problem is.
class EntryReader {
 public:
  EntryReader(std::string_view text, std::string_view record) : text_(text), record_(record) {}

  std::vector<ProjectEntry> read() {
    skip_white_space();
    std::vector<ProjectEntry> entries;
    if (at_end()) fail("EOF while parsing a value");
    if (peek() != '[') fail("invalid type: " + skip_value(0) + ", expected a sequence");
    advance();
    bool first = true;
    while (true) {
      skip_white_space();
      if (at_end()) fail("EOF while parsing a list");
      if (peek() == ']') {
        if (!first) fail_at_next("trailing comma");
        advance();
        break;
      }
      entries.push_back(read_entry());
      first = false;
      if (close_or_comma(']', "EOF while parsing a list")) break;
    }
    skip_white_space();
    // Only white space may follow the closing bracket, so a second value after the list is
    // refused.
    if (!at_end()) fail_at_next("trailing characters");
    return entries;
  }

 private:
  [[noreturn]] void fail(const std::string& message) const {
    throw RegistryFormatError(message + " at line " + std::to_string(line_) + " column " +
                              std::to_string(column_));
  }

  // After an element or member: true when `close` ends the container here, false after the
  // comma that leads to the next one. Fails on anything else, and on a comma right before
  // `close`; `eof` is the text for a container cut short.
  bool close_or_comma(char close, const char* eof) {
    skip_white_space();
    if (at_end()) fail(eof);
    // The character is consumed before it is judged, so a failure two lines down points at the
    // character that was found.
    if (advance() == close) return true;
    if (text_[pos_ - 1] != ',') {
      fail(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
    }
    skip_white_space();
    if (!at_end() && peek() == close) fail_at_next("trailing comma");
    return false;
  }

  // Fails pointing at the next character, the one that does not fit.
  [[noreturn]] void fail_at_next(const std::string& message) {
    // At the end of the text there is nothing to consume, and the position stays on the last
    // character.
    if (!at_end()) advance();
    fail(message);
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  // The sole place where the position moves, which keeps the line and column in step with pos_.
  // The caller must have ruled out the end of the text, here as for peek(). Columns count bytes,
  // so a two-byte character adds 2.
  char advance() {
    const char c = text_[pos_++];
    if (c == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    return c;
  }
  void skip_white_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      advance();
    }
  }
  void expect_after_white_space(char wanted, const char* message, const char* eof_message) {
    skip_white_space();
    if (at_end()) fail(eof_message);
    if (peek() != wanted) fail_at_next(message);
    advance();
  }

  static std::string backquoted(std::string_view key) { return "`" + std::string(key) + "`"; }

  // An entry may be an object with named fields or an array with the same fields by position. The
  // caller has already skipped white space and ruled out the end of the text.
  ProjectEntry read_entry() {
    if (peek() == '{') return read_entry_object();
    if (peek() == '[') return read_entry_array();
    fail("invalid type: " + skip_value(0) + ", expected struct " + std::string(record_));
  }

  // The index must be below the size of kEntryKeys; the default branch stands for index 3. A new
  // key needs a case here as well, or it would overwrite the path.
  static std::string& field_of(ProjectEntry& entry, std::size_t index) {
    switch (index) {
      case 0:
        return entry.id;
      case 1:
        return entry.title;
      case 2:
        return entry.description;
      default:
        return entry.path;
    }
  }

  ProjectEntry read_entry_object() {
    advance();  // '{'
    ProjectEntry entry;
    // Tracks presence apart from content, because an empty string is an accepted value and must
    // not count as missing.
    std::array<bool, kEntryKeys.size()> seen{};
    skip_white_space();
    if (at_end()) fail("EOF while parsing an object");
    if (peek() == '}') {
      advance();
    } else {
      while (true) {
        skip_white_space();
        if (at_end()) fail("EOF while parsing an object");
        if (peek() != '"') fail_at_next("key must be a string");
        const std::string key = read_string();
        // The array size serves as the mark for an unknown key. Such a key is skipped below and
        // may repeat, while a repeated known key fails as soon as its name has been read.
        std::size_t index = kEntryKeys.size();
        for (std::size_t i = 0; i < kEntryKeys.size(); ++i) {
          if (key == kEntryKeys[i]) index = i;
        }
        if (index < kEntryKeys.size() && seen[index]) {
          fail("duplicate field " + backquoted(key));
        }
        expect_after_white_space(':', "expected `:`", "EOF while parsing an object");
        skip_white_space();
        if (index == kEntryKeys.size()) {
          // The value is discarded but must still be well-formed JSON. Counting starts at 1, so
          // values at depths 1 to 128 pass and anything one level deeper is refused, even a plain
          // number.
          skip_value(1);
        } else {
          field_of(entry, index) = read_string_value();
          seen[index] = true;
        }
        if (close_or_comma('}', "EOF while parsing an object")) break;
      }
    }
    // All four fields are required, description included. The first missing one in key order is
    // named, with the position just after the closing brace.
    for (std::size_t i = 0; i < kEntryKeys.size(); ++i) {
      if (!seen[i]) fail("missing field " + backquoted(kEntryKeys[i]));
    }
    return entry;
  }

  // Reads the positional form: `["7","T","","/p"]` sets id to 7, title to T, an empty description
  // and path to /p.
  ProjectEntry read_entry_array() {
    advance();  // '['
    ProjectEntry entry;
    std::size_t count = 0;
    while (true) {
      skip_white_space();
      if (at_end()) fail("EOF while parsing a list");
      if (peek() == ']') {
        if (count > 0) fail_at_next("trailing comma");
        advance();
        break;
      }
      // Stops a fifth element before field_of could be given an index outside the four fields.
      if (count == kEntryKeys.size()) fail("trailing characters");
      field_of(entry, count++) = read_string_value();
      if (close_or_comma(']', "EOF while parsing a list")) break;
    }
    // Two strings give "invalid length 2, expected struct ... with 4 elements"; the name in the
    // middle is the record name passed by the caller.
    if (count < kEntryKeys.size()) {
      fail("invalid length " + std::to_string(count) + ", expected struct " + std::string(record_) +
           " with " + std::to_string(kEntryKeys.size()) + " elements");
    }
    return entry;
  }

  std::string read_string_value() {
    if (at_end()) fail("EOF while parsing a value");
    if (peek() == '"') return read_string();
    // Null, numbers and nested values are refused, not converted; the offending value is read
    // through so that the message can name it.
    fail("invalid type: " + skip_value(1) + ", expected a string");
  }

  // Each digit shifts the earlier ones up by four bits: `00e9` goes through 0, 0, 0xE and ends as
  // 0xE9. Exactly four digits are consumed, and the result never exceeds 0xFFFF.
  unsigned read_hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) fail("EOF while parsing a string");
      const char c = advance();
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        fail("invalid escape");
      }
    }
    return value;
  }

  // Encodes one code point in one to four bytes. U+00E9 takes the second branch: 0xC0 | 3 is 0xC3
  // and 0x80 | 0x29 is 0xA9. Surrogates must be resolved beforehand, as they would pass through
  // the third branch unchecked.
  static void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Returns the decoded content without its quotes. Bytes outside escapes are copied as they are,
  // so the result is valid UTF-8 only if the input was; the import checks that before it parses.
  std::string read_string() {
    advance();  // '"'
    std::string out;
    while (true) {
      if (at_end()) fail("EOF while parsing a string");
      const char c = advance();
      if (c == '"') return out;
      // The cast matters where char is signed: bytes of 0x80 and above would otherwise be negative
      // and look like control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) fail("EOF while parsing a string");
      switch (advance()) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t cp = read_hex4();
          // A low surrogate has no meaning on its own, so it is refused when it comes first.
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // substr shortens at the end of the text, so a cut-off escape fails the comparison and
            // nothing is read past the end.
            if (text_.substr(pos_, 2) != "\\u") fail("unexpected end of hex escape");
            advance();
            advance();
            const char32_t low = read_hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          fail("invalid escape");
      }
    }
  }

  // Checks the JSON number syntax and keeps the literal as written. Nothing is converted, so a
  // number of any length passes without overflow.
  std::string read_number() {
    const std::size_t start = pos_;
    bool integer = true;
    // Requires at least one digit, so `-`, `1.` and `1e` all fail as invalid numbers.
    auto digits = [&] {
      if (at_end() || peek() < '0' || peek() > '9') fail("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    };
    if (peek() == '-') advance();
    // A leading zero stands alone. In `012` the number ends after the 0, and the 1 is left for the
    // caller, which finds it where a comma or a closing character belongs.
    if (!at_end() && peek() == '0') {
      advance();
    } else {
      digits();
    }
    if (!at_end() && peek() == '.') {
      integer = false;
      advance();
      digits();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      digits();
    }
    const std::string literal(text_.substr(start, pos_ - start));
    return (integer ? "integer `" : "floating point `") + literal + "`";
  }

  void read_literal(std::string_view word) {
    // Checks the letters of the word and no more; whatever follows it is for the caller to judge.
    for (char c : word) {
      if (at_end()) fail("EOF while parsing a value");
      if (advance() != c) fail("expected ident");
    }
  }

  // Reads any value, returning how a reader's message names it ("map", "integer `5`", …).
  std::string skip_value(int depth) {
    // The depth is passed down by value, so it measures nesting and not the number of values: a
    // long flat list stays at one level.
    if (depth > kNestingLimit) fail("recursion limit exceeded");
    if (at_end()) fail("EOF while parsing a value");
    const char c = peek();
    if (c == '"') return "string \"" + read_string() + "\"";
    if (c == '-' || (c >= '0' && c <= '9')) return read_number();
    if (c == 't') {
      read_literal("true");
      return "boolean `true`";
    }
    if (c == 'f') {
      read_literal("false");
      return "boolean `false`";
    }
    if (c == 'n') {
      read_literal("null");
      return "null";
    }
    if (c == '[') {
      advance();
      skip_white_space();
      if (!at_end() && peek() == ']') {
        advance();
        return "sequence";
      }
      while (true) {
        skip_white_space();
        // The name of a nested value is dropped; the call is made to check the syntax and move
        // past it.
        skip_value(depth + 1);
        if (close_or_comma(']', "EOF while parsing a list")) return "sequence";
      }
    }
    if (c == '{') {
      advance();
      skip_white_space();
      if (!at_end() && peek() == '}') {
        advance();
        return "map";
      }
      while (true) {
        skip_white_space();
        if (at_end()) fail("EOF while parsing an object");
        if (peek() != '"') fail_at_next("key must be a string");
        read_string();
        expect_after_white_space(':', "expected `:`", "EOF while parsing an object");
        skip_white_space();
        skip_value(depth + 1);
        if (close_or_comma('}', "EOF while parsing an object")) return "map";
      }
    }
    // Consumed first so that the message points at the character that cannot start a value.
    advance();
    fail("expected value");
  }

  std::string_view text_;
  std::string_view record_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
};

// The id as a signed 64-bit decimal number: an optional sign and digits only, nothing else.
std::optional<std::int64_t> id_as_number(std::string_view id) {
  std::string_view digits = id;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsed with the sign so that the smallest value still fits.
  std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  const auto [end, error] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (error != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

// Reads the whole registry into `bytes` and writes the same bytes, with the same permission
// bits, to `backup` (new file beside it, synced, renamed over). Returns 0 or the error number.
int copy_to_backup(const fs::path& registry, const fs::path& backup, std::string& bytes) {
  // Non-blocking, so that a pipe put in the registry's place never holds the import.
  tamsork::system::UniqueFd fd(::open(registry.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return errno;
  struct stat info {};
  // The opened descriptor is examined, not the path, so the checks and the permission bits belong
  // to the very file that is read.
  if (::fstat(fd.fd, &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  // Chunks are appended until read returns 0, so the size need not be known beforehand. `bytes`
  // should start empty, because its earlier content would end up in the backup too.
  std::array<char, 65536> buffer{};
  while (true) {
    const ssize_t got = ::read(fd.fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A read interrupted by a signal has transferred nothing and is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  // The mask drops the file type bits of st_mode and keeps the permission bits.
  return tamsork::system::replace_file_contents(backup.string(), bytes, info.st_mode & 07777);
}

Project project_from_entry(const ProjectEntry& entry, std::int64_t now) {
  Project project;
  project.id = entry.id;
  project.name = entry.title;
  project.path = entry.path;
  project.notebook_root_name = ".tamsork";
  if (!entry.description.empty()) project.description = entry.description;
  // A numeric id is taken as the creation time in Unix milliseconds, so the id "1700000000000"
  // becomes that very instant; any other id falls back to the time of the import.
  project.created_at = id_as_number(entry.id).value_or(now);
  project.updated_at = now;
  return project;
}

}  // namespace

std::vector<ProjectEntry> read_project_entries(std::string_view text, std::string_view record) {
  return EntryReader(text, record).read();
}

JsonObject serialize_registry_migration_result(const RegistryMigrationResult& result) {
  JsonObject object = JsonObject::object();
  json_field_u64(object, "projects_migrated", result.projects_migrated);
  json_field_strings(object, "errors", result.errors);
  json_field_opt_string(object, "backup_path", result.backup_path);
  return object;
}

RegistryMigrationResult migrate_legacy_project_registry(Connection& connection) {
  const std::int64_t now = time::now_unix_millis();
  const std::optional<std::string> home = tamsork::system::home::home_or_profile_as_set();
  if (!home) throw Error::custom("Could not find home directory");

  const fs::path registry = fs::path(*home) / ".tamsork" / kLegacyRegistryFileName;
  std::error_code missing;
  // The overload with an error code does not throw. A path that cannot be examined counts as
  // absent, and the result is then empty, with no backup path.
  if (!fs::exists(registry, missing)) return {};

  RegistryMigrationResult result;
  const fs::path backup = registry.parent_path() / kLegacyRegistryBackupFileName;
  // One read serves the backup and the import, so both see the same bytes.
  std::string bytes;
  // The backup comes before any check of the content, so it exists even when the registry turns
  // out to be unreadable as UTF-8 or JSON.
  if (const int error = copy_to_backup(registry, backup, bytes); error != 0) {
    throw Error::custom("Backup failed: " + tamsork::system::os_error_cause(error));
  }
  result.backup_path = utf8::lossy(backup.string());
  if (!tamsork::system::utf8::is_valid(bytes)) {
    throw Error::custom("Failed to read registry: " + std::string(tamsork::system::kNotUtf8Cause));
  }

  std::vector<ProjectEntry> entries;
  try {
    entries = read_project_entries(bytes, "LegacyProjectEntry");
  } catch (const RegistryFormatError& e) {
    throw Error::custom(std::string("Failed to parse registry: ") + e.what());
  }

  // One commit for the whole run; a failed lookup still keeps the rows inserted before it.
  run_keeping_written(connection, [&] {
    for (const ProjectEntry& entry : entries) {
      // This also catches an id that occurs twice in the registry: the first copy is already
      // inserted on this connection, so the second is reported as existing.
      if (entities::find_by_id<Project>(connection, entry.id)) {
        result.errors.push_back("Project " + entry.id + " already exists, skipping");
        continue;
      }
      try {
        Transaction one(connection);  // a savepoint: a failed entry leaves nothing behind
        entities::insert(connection,
                         ProjectUpdateForm::from_record(project_from_entry(entry, now)));
        one.commit();
        // Counted after the commit of the savepoint, so a failed insert does not add to the total.
        ++result.projects_migrated;
      } catch (const Error& e) {
        result.errors.push_back("Notebook " + entry.id + " migration failed: " + e.what());
      }
    }
  });
  return result;
}

}  // namespace tamsork_db
