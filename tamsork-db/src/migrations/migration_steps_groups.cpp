// Steps of the context group tables, including the one-time conversion of linked context
// pairs into groups.

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "migration_support.hpp"
#include "tamsork_db/migrations.hpp"
#include "tamsork_db/uuid.hpp"

namespace tamsork_db::migration {
namespace {

// Creates the per-notebook and the global group tables, turns old pairwise context links into
// groups and empties the member descriptions. For the conversion, links are read per notebook and
// contexts joined directly or through others are merged into one set; each set of two or more
// becomes a named group with its members. The group tables must exist before the conversion, which
// reads taken names from them and inserts into them. Dropping the link table at its end is what
// makes the conversion happen once. The description column is kept in both member tables, but its
// values are cleared.
struct Link {
  std::string source;
  std::string target;
};

// Union-find over context ids.
class Components {
 public:
  // try_emplace leaves a known id alone; resetting its parent would cut it out of the set it has
  // already joined.
  void add(const std::string& id) { parent_.try_emplace(id, id); }
  // Follows parents to the id that is its own parent and points each id on the way straight at it:
  // with a under b and b under c, find(a) leaves a under c. The id must have been added, or at()
  // throws.
  const std::string& find(const std::string& id) {
    std::string* node = &parent_.at(id);
    if (*node == id) return *node;
    const std::string& root = find(*node);
    *node = root;
    return root;
  }
  // Links a-b and b-c put a under b and then b under c, so all three end with root c.
  void join(const std::string& a, const std::string& b) {
    // Copies, because find returns a reference into parent_ and the assignment below overwrites
    // the entry behind the first one.
    std::string ra = find(a);
    std::string rb = find(b);
    if (ra != rb) parent_[ra] = rb;
  }
  // Keyed by root, and which member is the root depends on the order of the joins, so callers
  // should not read meaning into the key. find rewrites values during this loop but adds no
  // entries, so the iteration stays valid.
  std::map<std::string, std::vector<std::string>> groups() {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& entry : parent_) out[find(entry.first)].push_back(entry.first);
    return out;
  }

 private:
  std::map<std::string, std::string> parent_;
};

// Folds only A to Z, as SQLite's NOCASE does; folding more letters would report clashes that the
// unique index does not see.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// The unique index makes "Plan" and "plan" the same group name within one notebook, a rule that
// backfill_context_groups has to meet when it makes up names. A context can be in many groups but
// only once in each.
void create_context_group_tables(Connection& c) {
  c.execute(R"sql(
    CREATE TABLE IF NOT EXISTS context_groups (
      id TEXT PRIMARY KEY NOT NULL,
      project_id TEXT NOT NULL,
      name TEXT NOT NULL,
      description TEXT,
      position INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE INDEX IF NOT EXISTS idx_context_groups_project_id ON context_groups(project_id);
    CREATE UNIQUE INDEX IF NOT EXISTS idx_context_groups_project_name
      ON context_groups(project_id, name COLLATE NOCASE);
    CREATE TABLE IF NOT EXISTS context_group_members (
      id TEXT PRIMARY KEY NOT NULL,
      group_id TEXT NOT NULL REFERENCES context_groups(id) ON DELETE CASCADE,
      context_id TEXT NOT NULL REFERENCES session_contexts(id) ON DELETE CASCADE,
      description TEXT,
      position INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL,
      UNIQUE (group_id, context_id)
    );
    CREATE INDEX IF NOT EXISTS idx_context_group_members_group_id
      ON context_group_members(group_id);
    CREATE INDEX IF NOT EXISTS idx_context_group_members_context_id
      ON context_group_members(context_id);
  )sql");
  log("context_groups tables created or already exist");
}

void backfill_context_groups(Connection& c) {
  // The groups and the drop of their source commit together: a crash between the two would
  // build every group a second time at the next opening.
  Transaction transaction(c);
  // Nothing has been written yet, so returning without a commit loses nothing.
  if (!table_exists(c, "context_connections")) return;

  // Keeping links apart by notebook means that a group never spans two notebooks, even if a
  // context id occurs in both.
  std::map<std::string, std::vector<Link>> by_notebook;
  bool any = false;
  // Holds the message until after the commit, so the log does not report groups that were never
  // stored.
  std::string backfilled;
  {
    // The scope ends this read before the table is dropped; SQLite refuses to drop a table while a
    // SELECT on it is still active.
    Statement statement = c.prepare(
        "SELECT project_id, source_context_id, target_context_id FROM context_connections "
        "ORDER BY created_at");
    while (statement.step()) {
      Row row = statement.row();
      by_notebook[row.text("project_id")].push_back(
          {row.text("source_context_id"), row.text("target_context_id")});
      any = true;
    }
  }

  if (any) {
    // Serves twice: for making group names and as the list of contexts that still exist.
    std::map<std::string, std::string> names;
    {
      Statement statement = c.prepare("SELECT id, name FROM session_contexts");
      while (statement.step()) {
        Row row = statement.row();
        names[row.text("id")] = row.text("name");
      }
    }
    // Names already taken per notebook, compared as the unique index compares them.
    std::map<std::string, std::set<std::string>> taken;
    {
      Statement statement = c.prepare("SELECT project_id, name FROM context_groups");
      while (statement.step()) {
        Row row = statement.row();
        taken[row.text("project_id")].insert(lower_ascii(row.text("name")));
      }
    }
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    int groups = 0;
    int memberships = 0;

    Statement insert_group = c.prepare(
        "INSERT INTO context_groups (id, project_id, name, description, position, created_at,"
        " updated_at) VALUES (?, ?, ?, NULL, ?, ?, ?)");
    Statement insert_member = c.prepare(
        "INSERT INTO context_group_members (id, group_id, context_id, position, created_at,"
        " updated_at) VALUES (?, ?, ?, ?, ?, ?)");
    for (const auto& [notebook, links] : by_notebook) {
      std::map<std::string, int> degree;
      Components components;
      for (const auto& link : links) {
        // A link to a context that is gone cannot become a membership (its row would break
        // the foreign key at every opening); it is left out.
        if (names.count(link.source) == 0 || names.count(link.target) == 0) continue;
        // Counts link ends, not distinct neighbours: two links between the same pair give both
        // contexts 2, and a link from a context to itself adds 2 to it.
        ++degree[link.source];
        ++degree[link.target];
        components.add(link.source);
        components.add(link.target);
        components.join(link.source, link.target);
      }
      std::vector<std::vector<std::string>> ordered;
      for (auto& [root, members] : components.groups()) {
        std::sort(members.begin(), members.end());
        ordered.push_back(members);
      }
      // Sorting by smallest id makes the group positions independent of which member became the
      // root. The sets share no ids, so there are no ties.
      std::sort(ordered.begin(), ordered.end(),
                [](const auto& a, const auto& b) { return a.front() < b.front(); });

      for (std::size_t k = 0; k < ordered.size(); ++k) {
        const auto& members = ordered[k];
        // The index k still advances, so positions can have gaps: sets {a, b}, {c} and {d, e} give
        // groups at 0 and 2.
        if (members.size() < 2) continue;  // a context linked only to itself
        int max_degree = 0;
        for (const auto& id : members) max_degree = std::max(max_degree, degree[id]);
        std::string name;
        // A pair joined by a single link is named after both contexts in sorted order, such as
        // "Alpha + Beta". Any other set takes the name of its most linked context: with links A-B
        // and B-C, B has degree 2 and gives the name. If several share the highest degree, the
        // first name in byte order wins.
        if (members.size() == 2 && max_degree < 2) {
          std::vector<std::string> pair = {names[members[0]], names[members[1]]};
          std::sort(pair.begin(), pair.end());
          name = pair[0] + " + " + pair[1];
        } else {
          std::vector<std::string> hubs;
          for (const auto& id : members) {
            if (degree[id] == max_degree) hubs.push_back(names[id]);
          }
          std::sort(hubs.begin(), hubs.end());
          name = hubs.front();
        }
        // Group names are unique per notebook regardless of case; a clash gets a number.
        std::string unique = name;
        // The number is added to the base name each time: if "plan" and "plan 2" are taken, "Plan"
        // becomes "Plan 3".
        for (int n = 2; taken[notebook].count(lower_ascii(unique)) != 0; ++n) {
          unique = name + " " + std::to_string(n);
        }
        // The set was read before any insert, so names given in this run must be added for later
        // groups to avoid them.
        taken[notebook].insert(lower_ascii(unique));

        std::string group_id = new_uuid_v4();
        insert_group.reset();
        insert_group.bind_all(group_id, notebook, unique, static_cast<std::int64_t>(k), now, now)
            .run();
        ++groups;
        for (std::size_t j = 0; j < members.size(); ++j) {
          insert_member.reset();
          insert_member
              .bind_all(new_uuid_v4(), group_id, members[j], static_cast<std::int64_t>(j), now, now)
              .run();
          ++memberships;
        }
      }
    }
    backfilled = "Backfilled " + std::to_string(groups) + " context groups (" +
                 std::to_string(memberships) + " memberships) from context_connections";
  }

  reach("groups built");
  // The table goes even if it held no usable link, so the check at the top ends every later call.
  c.execute(
      "DROP INDEX IF EXISTS idx_context_connections_project_id;"
      "DROP INDEX IF EXISTS idx_context_connections_source;"
      "DROP INDEX IF EXISTS idx_context_connections_target;"
      "DROP TABLE IF EXISTS context_connections;");
  transaction.commit();
  if (!backfilled.empty()) log(backfilled);
  log("Dropped context_connections \xE2\x80\x94 contexts now group instead of linking");
}

// These groups carry no notebook, so a name must be unique across the whole database, again
// regardless of ASCII case.
void create_global_group_tables(Connection& c) {
  c.execute(R"sql(
    CREATE TABLE IF NOT EXISTS global_groups (
      id TEXT PRIMARY KEY NOT NULL,
      name TEXT NOT NULL,
      description TEXT,
      position INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE UNIQUE INDEX IF NOT EXISTS idx_global_groups_name
      ON global_groups(name COLLATE NOCASE);
    CREATE TABLE IF NOT EXISTS global_group_members (
      id TEXT PRIMARY KEY NOT NULL,
      group_id TEXT NOT NULL REFERENCES global_groups(id) ON DELETE CASCADE,
      context_id TEXT NOT NULL REFERENCES session_contexts(id) ON DELETE CASCADE,
      description TEXT,
      position INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL,
      UNIQUE (group_id, context_id)
    );
    CREATE INDEX IF NOT EXISTS idx_global_group_members_group_id
      ON global_group_members(group_id);
    CREATE INDEX IF NOT EXISTS idx_global_group_members_context_id
      ON global_group_members(context_id);
  )sql");
  log("global_groups tables created or already exist");
}

// The column has to be there before the index is built on it and before the correction at the end,
// whose statements name it in both tables.
void restore_group_member_descriptions(Connection& c) {
  for (const char* table : {"context_group_members", "global_group_members"}) {
    // Table names cannot be bound as parameters, so the name is checked and then joined into the
    // SQL text.
    const std::string name = checked_identifier(std::string_view(table));
    if (!column_exists(c, name, "description")) {
      c.execute("ALTER TABLE " + name + " ADD COLUMN description TEXT");
      log("Restored " + name + ".description for older builds");
    }
    // Empty on a current file, so the check at every opening costs one index page.
    c.execute("CREATE INDEX IF NOT EXISTS idx_" + name + "_description ON " + name +
              "(description) WHERE description IS NOT NULL");
  }
  kGroupMemberDescriptions.apply(c);
}

// The first function asks whether either member table holds a description, the second clears them;
// once cleared, the first finds nothing. constinit has the value fixed at compile time, so it does
// not depend on the initialisation order of other globals.
constinit const OpeningCorrection kGroupMemberDescriptions = {
    [](Connection& c) {
      return exists(c,
                    "SELECT 1 FROM context_group_members WHERE description IS NOT NULL UNION ALL"
                    " SELECT 1 FROM global_group_members WHERE description IS NOT NULL");
    },
    [](Connection& c) {
      // The WHERE clauses leave rows that are already NULL unwritten.
      c.execute(
          "UPDATE context_group_members SET description = NULL WHERE description IS NOT NULL;"
          "UPDATE global_group_members SET description = NULL WHERE description IS NOT NULL;");
    },
};

}  // namespace tamsork_db::migration
