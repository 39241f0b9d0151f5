/*
 * Runs the text searches over tasks and session contexts and turns their results into JSON. The
 * two searches treat the query differently: the task search matches the trimmed text as one phrase
 * in which wildcards work, while the context search splits it into words that must all occur, with
 * wildcards taken literally. SQLite does the matching, ranking and limiting, and the rows are
 * copied into plain structs that the JSON functions then serialize. Placeholders are bound by
 * position, so each SQL text and its binding code must change together.
 */
#include "tamsork_db/search_operations.hpp"

#include <unicode/utf8.h>

#include <algorithm>

#include "tamsork_db/error.hpp"
#include "tamsork_db/id_lists.hpp"
#include "tamsork_db/path_keys.hpp"
#include "tamsork_db/time.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {
namespace {

// A column as text: a value that is not TEXT (NULL included) reads as the empty text, so one
// odd row cannot fail a whole search.
std::string text_or_empty(const Row& row, std::string_view column) {
  if (row.is_null(column)) return {};
  try {
    return utf8::lossy(row.text(column));
  } catch (const Error&) {
    return {};
  }
}

// Keeps a missing value apart from an empty text, which text_or_empty merges; a value that cannot
// be read as text also counts as missing.
std::optional<std::string> opt_text_or_none(const Row& row, std::string_view column) {
  if (row.is_null(column)) return std::nullopt;
  try {
    return utf8::lossy(row.text(column));
  } catch (const Error&) {
    return std::nullopt;
  }
}

// The task search; `rank_score` only orders the rows and is not read.
constexpr std::string_view kTaskSearchSql = R"sql(
SELECT
  t.id,
  t.title,
  t.description,
  t.status,
  p.name AS project_name,
  p.path AS project_path,
  CASE
    WHEN lower(t.title) = lower(?) THEN 0
    WHEN lower(t.title) LIKE lower(?) THEN 1
    WHEN lower(COALESCE(t.description, '')) LIKE lower(?) THEN 2
    ELSE 3
  END AS rank_score
FROM project_tasks t
JOIN projects p ON p.id = t.project_id
WHERE (t.title LIKE ? COLLATE NOCASE
       OR COALESCE(t.description, '') LIKE ? COLLATE NOCASE)
  -- The completed archive (older than a week) is skill-only.
  AND (t.status != 'completed' OR t.completed_at >= ?)
ORDER BY rank_score ASC, t.updated_at DESC
LIMIT 100)sql";

// Added once per query word, so every word must match, though each may do so in a different field.
// The char(10) between the fields stops a match from running across two of them: words hold no
// white space, so none can contain the line break.
constexpr std::string_view kContextFieldsLike =
    " AND (COALESCE(name, '') || char(10) || COALESCE(description, '') || char(10) ||"
    " COALESCE(retro, '')) LIKE ? ESCAPE '\\' COLLATE NOCASE";

// Status outranks everything else, so an active context whose name does not start with the query
// still precedes a completed one whose name does. Takes two parameters: the name prefix, then the
// row limit.
constexpr std::string_view kContextOrder =
    " ORDER BY CASE status WHEN 'active' THEN 0 WHEN 'next' THEN 1 WHEN 'completed' THEN 2"
    " ELSE 3 END, CASE WHEN name LIKE ? ESCAPE '\\' COLLATE NOCASE THEN 0 ELSE 1 END,"
    " updated_at DESC, name COLLATE NOCASE LIMIT ?";

// The exclusions as a JSON array of texts, for one bound parameter.
std::string json_text_array(const std::vector<std::string>& values) {
  // The replace handler substitutes ill-formed UTF-8 where dump would otherwise throw and fail the
  // search.
  return JsonObject(values).dump(-1, ' ', false, JsonObject::error_handler_t::replace);
}

}  // namespace

// Tasks -------------------------------------------------------------------------------------

JsonObject task_search_hit_json(const TaskSearchHit& hit) {
  JsonObject object = JsonObject::object();
  json_field_string(object, "id", hit.id);
  json_field_string(object, "title", hit.title);
  json_field_opt_string(object, "description", hit.description);
  json_field_string(object, "status", hit.status);
  json_field_string(object, "project_name", hit.project_name);
  json_field_string(object, "project_path", hit.project_path);
  return object;
}

// For the query "fix", a task titled "Fix" ranks 0, "Fix login" ranks 1 and one with "fix" just in
// its description ranks 2; the latest update comes first within a rank. A blank query gives the
// pattern "%%", which matches any title, so up to 100 tasks come back.
std::vector<TaskSearchHit> search_tasks(Connection& connection, std::string_view query,
                                        std::int64_t now_seconds) {
  const std::string trimmed_query = tamsork_notebook::text::trimmed(query);
  // Not escaped: a "%" or "_" the user types is a wildcard here.
  const std::string pattern = "%" + trimmed_query + "%";
  // A task completed exactly at the cutoff is still found. A completed task whose completed_at is
  // NULL is left out, because the comparison then yields NULL.
  const std::int64_t cutoff = now_seconds - kCompletedTaskSearchWindow;

  Statement statement = connection.prepare(kTaskSearchSql);
  statement.bind_all(trimmed_query, pattern, pattern, pattern, pattern, cutoff);
  std::vector<TaskSearchHit> hits;
  while (statement.step()) {
    const Row row = statement.row();
    hits.push_back({text_or_empty(row, "id"), text_or_empty(row, "title"),
                    opt_text_or_none(row, "description"), text_or_empty(row, "status"),
                    text_or_empty(row, "project_name"), text_or_empty(row, "project_path")});
  }
  return hits;
}

std::vector<TaskSearchHit> search_tasks(Connection& connection, std::string_view query) {
  return search_tasks(connection, query, time::now_unix_seconds());
}

// Contexts ----------------------------------------------------------------------------------

JsonObject context_search_page_json(const ContextSearchPage& page) {
  JsonObject contexts = JsonObject::array();
  for (const ContextSearchHit& hit : page.contexts) {
    JsonObject object = JsonObject::object();
    json_field_string(object, "id", hit.id);
    json_field_string(object, "name", hit.name);
    json_field_string(object, "status", hit.status);
    contexts.push_back(std::move(object));
  }
  JsonObject object = JsonObject::object();
  json_field_value(object, "contexts", contexts);
  json_field_bool(object, "hasMore", page.has_more);
  return object;
}

std::uint32_t effective_context_search_limit(std::optional<std::uint64_t> limit) {
  if (!limit) return kContextSearchDefaultLimit;
  // The minimum is taken in 64 bits before narrowing; narrowing first would turn 4294967296 into 0
  // and return nothing.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(*limit, static_cast<std::uint64_t>(kContextSearchMaxLimit)));
}

// Splits at Unicode white space and lowercases each word, so "Foo  Bar" gives "foo" and "bar";
// runs of spaces yield no empty words.
std::vector<std::string> context_search_words(std::string_view query) {
  std::vector<std::string> words;
  std::string word;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(query.data());
  const auto length = static_cast<std::int32_t>(query.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT moves i past the character and sets c negative for ill-formed bytes, which stay in
    // the word as they are.
    if (c >= 0 && tamsork_notebook::text::is_white_space(static_cast<char32_t>(c))) {
      if (!word.empty()) words.push_back(tamsork_notebook::text::to_lower(word));
      word.clear();
    } else {
      word.append(
          query.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  if (!word.empty()) words.push_back(tamsork_notebook::text::to_lower(word));
  return words;
}

ContextSearchPage search_contexts(Connection& connection, const ContextSearchRequest& request) {
  ContextSearchPage page;
  const std::uint32_t limit = effective_context_search_limit(request.limit);
  const std::vector<std::string> words = context_search_words(request.query);
  // Without words the SQL would have no text condition and would list the project's contexts.
  if (words.empty() || limit == 0) return page;

  std::string sql = "SELECT id, name, status FROM session_contexts WHERE project_id = ?";
  for (std::size_t i = 0; i < words.size(); ++i) sql += kContextFieldsLike;
  // One parameter per exclusion while they fit the statement; past SQLite's limit the whole
  // set travels as one JSON array instead.
  const std::size_t fixed_parameters = 1 + words.size() + 2;
  const bool exclusions_as_json =
      request.exclude_ids.size() + fixed_parameters > max_bound_parameters(connection);
  if (!request.exclude_ids.empty()) {
    if (exclusions_as_json) {
      sql += " AND id NOT IN (SELECT value FROM json_each(?))";
    } else {
      sql += " AND id NOT IN (";
      for (std::size_t i = 0; i < request.exclude_ids.size(); ++i) sql += i == 0 ? "?" : ", ?";
      sql += ")";
    }
  }
  sql += kContextOrder;

  Statement statement = connection.prepare(sql);
  int index = 1;
  // Binding follows the order of the placeholders: project, words, exclusions, name prefix, limit.
  // Two words make 1 + 2 + 2 = 5 parameters besides the exclusions.
  statement.bind(index++, request.project_id);
  for (const std::string& word : words) {
    statement.bind(index++, "%" + escape_like_pattern(word) + "%");
  }
  if (!request.exclude_ids.empty()) {
    if (exclusions_as_json) {
      statement.bind(index++, json_text_array(request.exclude_ids));
    } else {
      for (const std::string& id : request.exclude_ids) statement.bind(index++, id);
    }
  }
  statement.bind(index++, escape_like_pattern(tamsork_notebook::text::trim(request.query)) + "%");
  // One row more than the page holds is requested: with a limit of 20, a 21st row sets has_more
  // and is not returned.
  statement.bind(index++, static_cast<std::int64_t>(limit) + 1);

  while (statement.step()) {
    const Row row = statement.row();
    if (page.contexts.size() == limit) {
      page.has_more = true;
      break;
    }
    page.contexts.push_back(
        {text_or_empty(row, "id"), text_or_empty(row, "name"), text_or_empty(row, "status")});
  }
  return page;
}

}  // namespace tamsork_db
