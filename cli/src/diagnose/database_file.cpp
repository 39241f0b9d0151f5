#include "diagnose/database_file.hpp"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/read_transaction.hpp"
#include "tamsork_db/schema_check.hpp"
#include "tamsork_db/untouched_view.hpp"

namespace tamsork::cli::diagnose {
namespace {

using tamsork_db::Connection;
using tamsork_db::Error;
using tamsork_db::UntouchedView;
using tamsork_db::schema_check::LiveColumns;

struct CountedTable {
  std::string_view label;
  std::string_view table;
};

// The tables whose rows the block counts, in the order it lists them.
constexpr std::array<CountedTable, 8> kCountedTables = {{
    {"notebooks", "projects"},
    {"contexts", "session_contexts"},
    {"context notes", "session_context_notes"},
    {"context tasks", "session_context_tasks"},
    {"general notes", "project_notes"},
    {"general tasks", "project_tasks"},
    {"groups", "context_groups"},
    {"group memberships", "context_group_members"},
}};

// `value` with exactly `decimals` decimals, correctly rounded (an exact half to even), whatever
// the process locale says about decimal points.
std::string fixed_text(double value, int decimals) {
  std::array<char, 64> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, decimals);
  if (error != std::errc()) return "?";
  return std::string(buffer.data(), end);
}

// The stamp, or the text of why it could not be read.
struct StampReading {
  std::optional<std::int64_t> stamp;
  std::string failure;
};

StampReading read_stamp(Connection& connection) {
  try {
    auto statement = connection.prepare("PRAGMA user_version");
    if (!statement.step()) return {std::nullopt, "no answer"};
    return {statement.row().int64("user_version"), {}};
  } catch (const Error& failure) {
    return {std::nullopt, failure.message()};
  }
}

std::string read_integrity(Connection& connection) {
  try {
    auto statement = connection.prepare("PRAGMA integrity_check");
    std::vector<std::string> results;
    while (statement.step()) {
      try {
        results.push_back(statement.row().text("integrity_check"));
      } catch (const Error&) {
        // A row that is not text is left out of the verdict.
      }
    }
    return integrity_text(results);
  } catch (const Error& failure) {
    return "can't be checked (" + failure.message() + ")";
  }
}

std::optional<LiveColumns> read_live(Connection& connection) {
  try {
    return tamsork_db::schema_check::read_live_columns(connection);
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::string count_text(Connection& connection, const std::optional<LiveColumns>& live,
                       std::string_view table) {
  if (live && !live->contains(std::string(table))) return "no table";
  try {
    // The table names are this file's own constants, quoted as identifiers.
    auto statement =
        connection.prepare("SELECT COUNT(*) AS row_count FROM \"" + std::string(table) + "\"");
    if (!statement.step()) return "?";
    return std::to_string(statement.row().int64("row_count"));
  } catch (const Error&) {
    return "?";
  }
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKilobyte = 1024;
  constexpr std::uint64_t kMegabyte = 1024 * 1024;
  if (bytes < kKilobyte) return std::to_string(bytes) + " B";
  if (bytes < kMegabyte) return fixed_text(static_cast<double>(bytes) / kKilobyte, 0) + " KB";
  return fixed_text(static_cast<double>(bytes) / kMegabyte, 1) + " MB";
}

std::string version_text(std::int64_t stamp) {
  if (stamp <= 0) return "unknown";
  return std::to_string(stamp / 1'000'000) + "." + std::to_string(stamp / 1'000 % 1'000) + "." +
         std::to_string(stamp % 1'000);
}

std::string integrity_text(const std::vector<std::string>& results) {
  if (results.size() == 1 && results.front() == "ok") return "ok";
  std::string text = std::to_string(results.size()) + " problem(s): ";
  for (std::size_t i = 0; i < results.size() && i < 3; ++i) {
    if (i > 0) text += "; ";
    text += results[i];
  }
  return text;
}

std::string diagnose_database_file(const std::string& path, const std::string& indent,
                                   bool with_schema) {
  std::string block;
  auto append = [&](std::string_view label, std::string_view value) {
    block += indent;
    block += label;
    block += value;
    block += '\n';
  };

  struct stat status {};
  const std::uint64_t size =
      ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  append("Size: ", size_text(size));

  // Read-only and by its plain file name: the file is never created or written, and "?", "#"
  // or "%" in the path are ordinary characters. What a writer that died left in its log is
  // seen, and left where it is.
  std::optional<UntouchedView> view;
  try {
    view.emplace(UntouchedView::open(path));
  } catch (const Error& failure) {
    append("Can't be opened: ", failure.message());
    return block;
  }
  Connection* connection = &view->connection();
  // Every number of the block from one committed state: counted one statement at a time, a
  // program writing meanwhile gives counts that were never true together.
  std::optional<tamsork_db::ReadTransaction> moment;
  try {
    moment.emplace(*connection);
  } catch (const Error& failure) {
    append("Can't be read: ", failure.message());
    return block;
  }

  const StampReading stamp = read_stamp(*connection);
  if (!stamp.stamp) {
    append("Can't be read: ", stamp.failure);
    return block;
  }
  append("Version stamp: ", version_text(*stamp.stamp));
  append("Integrity: ", read_integrity(*connection));

  // Read for every file: the row counts below use it too.
  const std::optional<LiveColumns> live = read_live(*connection);
  if (with_schema) append("Schema: ", tamsork_db::schema_check::check_released_schema(live));

  std::string rows;
  for (const CountedTable& counted : kCountedTables) {
    if (!rows.empty()) rows += ", ";
    rows += counted.label;
    rows += ' ';
    rows += count_text(*connection, live, counted.table);
  }
  append("Rows: ", rows);
  return block;
}

}  // namespace tamsork::cli::diagnose
