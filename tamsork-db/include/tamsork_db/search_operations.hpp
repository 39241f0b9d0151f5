#pragma once

// The page's quick searches over the database: notebook-scope tasks across every notebook, and
// the contexts of one notebook by words. Each is one read statement with the user's text
// bound as parameters; nothing here writes.
//
// Failures throw tamsork_db::Error (Query for SQLite's); the callers put their own prefix in
// front of its text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/json_fields.hpp"

namespace tamsork_db {

// Tasks -------------------------------------------------------------------------------------

// The most hits one task search answers.
inline constexpr int kTaskSearchLimit = 100;

// How long a completed task stays searchable: seven days, in seconds.
inline constexpr std::int64_t kCompletedTaskSearchWindow = 604800;

// One task found, with the notebook it belongs to.
struct TaskSearchHit {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::string status;
  std::string project_name;
  std::string project_path;  // the notebook's project folder

  friend bool operator==(const TaskSearchHit&, const TaskSearchHit&) = default;
};

// The snake_case keys `id`, `title`, `description` (null when none), `status`,
// `project_name`, `project_path`.
JsonObject task_search_hit_json(const TaskSearchHit& hit);

// The notebook-scope tasks of every notebook whose title or description contains the trimmed
// `query` (LIKE, ASCII case folded; "%" and "_" in the query keep their wildcard meaning), best
// first: title equal to the query, title containing it, description containing it; within a
// rank the most recently updated first. Completed tasks count only when completed at or after
// `now_seconds` minus seven days. At most kTaskSearchLimit hits. A blank query matches every
// task. Texts that are not TEXT values read as empty (a non-text description as none).
std::vector<TaskSearchHit> search_tasks(Connection& connection, std::string_view query,
                                        std::int64_t now_seconds);

// The same, at the current time.
std::vector<TaskSearchHit> search_tasks(Connection& connection, std::string_view query);

// Contexts ----------------------------------------------------------------------------------

// The page size when the caller names none, and the largest page.
inline constexpr std::uint32_t kContextSearchDefaultLimit = 20;
inline constexpr std::uint32_t kContextSearchMaxLimit = 100;

struct ContextSearchRequest {
  std::string project_id;
  std::string query;
  std::vector<std::string> exclude_ids;
  std::optional<std::uint64_t> limit;  // none: kContextSearchDefaultLimit
};

struct ContextSearchHit {
  std::string id;
  std::string name;
  std::string status;

  friend bool operator==(const ContextSearchHit&, const ContextSearchHit&) = default;
};

struct ContextSearchPage {
  std::vector<ContextSearchHit> contexts;
  bool has_more = false;  // more contexts matched than the page holds
};

// `contexts` (objects with `id`, `name`, `status`), then `hasMore`.
JsonObject context_search_page_json(const ContextSearchPage& page);

// The page size a request asks for: the default when none, else at most the largest page.
std::uint32_t effective_context_search_limit(std::optional<std::uint64_t> limit);

// `query` split at runs of Unicode White_Space, each word fully lower-cased; no empty words.
std::vector<std::string> context_search_words(std::string_view query);

// The contexts of the notebook, of any status and not among `exclude_ids`, in whose name,
// description or retrospective every word of the query occurs (each word on its own, within
// one field, literally: "%", "_" and "\" match themselves). Ordered by status (active, next,
// completed, any other), then names starting with the whole trimmed query first, then most
// recently updated, then name ignoring ASCII case; one page. A blank query or a page size of 0
// answers an empty page without reading the database. The notebook is not looked up.
ContextSearchPage search_contexts(Connection& connection, const ContextSearchRequest& request);

}  // namespace tamsork_db
