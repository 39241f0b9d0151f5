/*
 * Holds the rules that other context operations rely on: which kind words are accepted, when two
 * names in a notebook clash, and which tab slot comes next. The kind and name checks write nothing
 * and throw on a violation. The slot functions only read the highest stored `tab_order`, so a
 * caller that stores the result needs the read and the write in one transaction, as
 * change_context_row does.
 */
#include <array>
#include <cstdint>

#include "migrations/migration_support.hpp"
#include "tamsork_db/context_operations.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {
namespace {

// Names clash when their keys are equal: " Build Plan " and "build plan" share one.
std::string name_key(std::string_view name) {
  return tamsork_notebook::text::to_lower(tamsork_notebook::text::trim(name));
}

// One past the `max_order` of the statement's first row: 0 without a row, and a value that is
// no integer (only a hand-edited file has one) counts as no tab. The sum wraps in 32 bits
// rather than overflowing.
std::int32_t slot_after_max_order(Statement& statement) {
  if (!statement.step()) return 0;
  std::int64_t max_order = -1;
  try {
    max_order = statement.row().int64("max_order");
  } catch (const Error&) {
    max_order = -1;
  }
  // With -1 the unsigned value is 4294967295, and adding 1 wraps it to 0, the first slot.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(max_order) + 1U);
}

}  // namespace

std::optional<std::string> parse_context_kind(const std::optional<std::string>& kind) {
  if (!kind) return std::nullopt;
  const std::string word = tamsork_notebook::text::to_lower(tamsork_notebook::text::trim(*kind));
  // A blank kind counts as none given and is not an error.
  if (word.empty()) return std::nullopt;
  static constexpr std::array<std::string_view, 4> kKinds{"build", "investigate", "series",
                                                          "custom"};
  for (std::string_view known : kKinds) {
    if (word == known) return word;
  }
  throw Error::custom("Unknown context kind '" + *kind +
                      "' (expected one of: build, investigate, series, custom)");
}

std::vector<std::pair<std::string, std::string>> list_project_context_names(
    Connection& connection, std::string_view project_id) {
  Statement statement =
      connection.prepare("SELECT id, name FROM session_contexts WHERE project_id = ?");
  statement.bind(1, project_id);
  std::vector<std::pair<std::string, std::string>> names;
  while (statement.step()) {
    Row row = statement.row();
    names.emplace_back(row.text("id"), row.text("name"));
  }
  return names;
}

void ensure_unique_context_name(Connection& connection, std::string_view project_id,
                                std::string_view candidate,
                                const std::optional<std::string>& exclude_id) {
  const std::string key = name_key(candidate);
  // Compared here rather than in SQL, so stored names are trimmed and folded exactly like the
  // candidate.
  for (const auto& [id, name] : list_project_context_names(connection, project_id)) {
    // Lets a context that is being renamed keep its own name.
    if (exclude_id && id == *exclude_id) continue;
    if (name_key(name) == key) {
      throw Error::custom("A context named \"" + std::string(tamsork_notebook::text::trim(name)) +
                          "\" already exists in this notebook");
    }
  }
}

std::int32_t next_tab_order_for_status(Connection& connection, std::string_view project_id,
                                       std::string_view status) {
  // An aggregate without GROUP BY yields a row even when nothing matches. COALESCE then turns the
  // NULL into -1, which gives slot 0.
  Statement statement = connection.prepare(
      "SELECT COALESCE(MAX(tab_order), -1) AS max_order FROM session_contexts "
      "WHERE project_id = ? AND status = ?");
  statement.bind_all(project_id, status);
  return slot_after_max_order(statement);
}

// Counts tabs of every status, so a completed context that is shown again lands behind all of
// them.
std::int32_t next_tab_order_of_notebook(Connection& connection, std::string_view project_id) {
  Statement statement = connection.prepare(
      "SELECT COALESCE(MAX(tab_order), -1) AS max_order FROM session_contexts "
      "WHERE project_id = ?");
  statement.bind(1, project_id);
  return slot_after_max_order(statement);
}

std::int32_t next_active_tab_order(Connection& connection, std::string_view project_id) {
  return next_tab_order_for_status(connection, project_id, "active");
}

void settle_tab_order_markers(Connection& connection) {
  // Markers on tabs numbered right are exactly the ones to drop here, so the test is for any
  // marker, not for a broken numbering as at an opening.
  if (!migration::tab_order_markers_left(connection)) return;
  migration::drop_markers_of_numbered_tabs(connection);
}

}  // namespace tamsork_db
