// Times the library's notebook and context operations, called in process as the application
// calls them, on a copy of a workspace made by make_workspace:
//
//   app_operations [--runs N] [--sql] [--only TEXT] [--no-sync] [--keep] WORKSPACE
//
// The workspace is copied to a temporary folder first (several operations write), and a
// notebook folder tree of 20,000 files in 400 folders is made beside it for the folder scan and
// the context details. Every operation runs once unmeasured, then N times (15 by default); one
// line per operation gives the median and the 90th percentile in milliseconds, the rows it
// involved, the SQL statements one run ran (counted with sqlite3_trace_v2), so that a statement
// per row shows as a count that grows with the rows, and the median time inside statements:
// from each one's first step to its end, as SQLite reports it (a millisecond clock, and the
// caller's work between steps included; preparing excluded). --sql also lists the texts of
// those statements and --only TEXT measures only the operations whose names contain TEXT (for a
// profiler). --no-sync turns SQLite's syncs off on the copy, so that the writes show what the code
// costs without the disk's commit latency. The temporary folder is removed at the end unless --keep
// is given.

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "tamsork_db/connection.hpp"
#include "tamsork_db/context_details.hpp"
#include "tamsork_db/context_link_maintenance.hpp"
#include "tamsork_db/context_link_operations.hpp"
#include "tamsork_db/context_operations.hpp"
#include "tamsork_db/context_state_operations.hpp"
#include "tamsork_db/group_operations.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/marker_operations.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/project_notes_operations.hpp"
#include "tamsork_db/project_task_operations.hpp"
#include "tamsork_notebook/notebook_scan.hpp"

namespace {

namespace fs = std::filesystem;
using tamsork_db::Connection;

constexpr int kFolders = 400;
constexpr int kFilesPerFolder = 50;

struct Options {
  int runs = 15;
  bool keep = false;
  bool sql = false;
  bool no_sync = false;
  std::string only;
  fs::path workspace;
};

Options parse(int argc, char** argv) {
  Options options;
  std::string workspace;
  bench::CommandLine line("app_operations",
                          "app_operations [--runs N] [--sql] [--only TEXT] [--no-sync] [--keep] "
                          "WORKSPACE");
  line.number("--runs", options.runs)
      .flag("--sql", options.sql)
      .text("--only", options.only)
      .flag("--no-sync", options.no_sync)
      .flag("--keep", options.keep)
      .operand(workspace)
      .parse(argc, argv);
  options.workspace = workspace;
  if (!fs::is_regular_file(options.workspace)) line.usage("the workspace file does not exist");
  return options;
}

// Statement runs on the connection, counted as each one ends (SQLITE_TRACE_PROFILE): that event
// comes once per run of a statement, whereas the start event also comes for every trigger and
// foreign-key action the statement fires.
struct StatementCounter {
  std::int64_t statements = 0;
  std::int64_t nanoseconds = 0;  // SQLite's own estimate of each run's time, summed
  bool keep_texts = false;
  // While keep_texts: text → times run and nanoseconds in all.
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> texts;
};

int count_statement(unsigned type, void* context, void* statement, void* elapsed) noexcept {
  if (type == SQLITE_TRACE_PROFILE) {
    auto& counter = *static_cast<StatementCounter*>(context);
    ++counter.statements;
    counter.nanoseconds += *static_cast<const sqlite3_int64*>(elapsed);
    // Called from inside SQLite: nothing may be thrown through it.
    try {
      if (counter.keep_texts) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        auto& [times, nanoseconds] = counter.texts[sql == nullptr ? "?" : sql];
        ++times;
        nanoseconds += *static_cast<const sqlite3_int64*>(elapsed);
      }
    } catch (...) {
      counter.keep_texts = false;
    }
  }
  return 0;
}

// One measured operation: it runs the work once and answers how many rows were involved.
struct Operation {
  std::string name;
  std::function<std::size_t()> run;
};

struct Figures {
  double median_ms = 0;
  double p90_ms = 0;
  std::size_t rows = 0;
  double sqlite_ms = 0;         // median of the time spent running statements
  std::int64_t statements = 0;  // in the first measured run
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> texts;  // first run, with --sql
};

double percentile(std::vector<double> samples, double fraction) {
  std::sort(samples.begin(), samples.end());
  // Nearest rank: the smallest sample with at least `fraction` of them at or below it.
  const auto rank = static_cast<std::size_t>(
      std::max(1.0, std::ceil(fraction * static_cast<double>(samples.size()))));
  return samples[std::min(rank, samples.size()) - 1];
}

Figures measure(const Operation& operation, int runs, StatementCounter& counter, bool sql) {
  operation.run();  // warms the page cache and the statement paths; not counted
  std::vector<double> samples;
  std::vector<double> in_sqlite;
  Figures figures;
  for (int r = 0; r < runs; ++r) {
    const std::int64_t before = counter.statements;
    const std::int64_t nanoseconds_before = counter.nanoseconds;
    counter.keep_texts = sql && r == 0;
    counter.texts.clear();
    const auto start = std::chrono::steady_clock::now();
    const std::size_t rows = operation.run();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    samples.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    in_sqlite.push_back(static_cast<double>(counter.nanoseconds - nanoseconds_before) / 1e6);
    if (r == 0) {
      figures.rows = rows;
      figures.statements = counter.statements - before;
      figures.texts = std::move(counter.texts);
      counter.keep_texts = false;
    }
  }
  figures.median_ms = percentile(samples, 0.5);
  figures.p90_ms = percentile(samples, 0.9);
  figures.sqlite_ms = percentile(in_sqlite, 0.5);
  return figures;
}

void print_header() {
  std::printf("%-46s %9s %9s %8s %7s %9s\n", "operation", "median ms", "p90 ms", "rows", "stmts",
              "in sqlite");
}

void print_line(const std::string& name, const Figures& figures) {
  std::printf("%-46s %9.2f %9.2f %8zu %7lld %9.2f\n", name.c_str(), figures.median_ms,
              figures.p90_ms, figures.rows, static_cast<long long>(figures.statements),
              figures.sqlite_ms);
  for (const auto& [text, runs] : figures.texts) {
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    if (line.size() > 120) line = line.substr(0, 117) + "...";
    std::printf("    %6lldx %7.1f ms  %s\n", static_cast<long long>(runs.first),
                static_cast<double>(runs.second) / 1e6, line.c_str());
  }
  std::fflush(stdout);
}

template <typename Visit>
void each_row(tamsork_db::Statement& statement, Visit&& visit) {
  while (statement.step()) visit(statement.row());
}

std::string text_of(Connection& connection, const std::string& sql) {
  auto statement = connection.prepare(sql);
  std::string out;
  each_row(statement, [&](const tamsork_db::Row& row) { out = row.text("v"); });
  if (out.empty()) throw std::runtime_error("no answer to: " + sql);
  return out;
}

std::int64_t count_of(Connection& connection, const std::string& sql, std::string_view id) {
  auto statement = connection.prepare(sql);
  statement.bind(1, id);
  std::int64_t out = 0;
  each_row(statement, [&](const tamsork_db::Row& row) { out = row.int64("n"); });
  return out;
}

void write_file(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "# " << path.filename().string() << "\n";
  if (!out) throw std::runtime_error("could not write " + path.string());
}

// The notebook folder: docs/<word> and folders/folder-N as the generator's stored paths name
// them (the context's linked folders among them), 400 folders of 50 files. The chosen context's
// documents are added at their stored paths, except every sixth, which is missing, and the one
// after it, which has moved to docs/moved, so the details find links that are fine, missing and
// relocatable.
std::size_t make_notebook_tree(Connection& connection, const fs::path& root,
                               const std::string& context_id) {
  std::set<std::string> folders;
  {
    auto statement = connection.prepare(
        "SELECT DISTINCT relative_folder AS v FROM session_context_documents "
        "WHERE relative_folder LIKE 'docs/%'");
    each_row(statement, [&](const tamsork_db::Row& row) { folders.insert(row.text("v")); });
  }
  folders.insert("docs/moved");
  {
    auto statement = connection.prepare(
        "SELECT folder_path AS v FROM session_context_linked_folders WHERE context_id = ?");
    statement.bind(1, context_id);
    each_row(statement, [&](const tamsork_db::Row& row) { folders.insert(row.text("v")); });
  }
  for (int n = 1; static_cast<int>(folders.size()) < kFolders; ++n) {
    folders.insert("folders/folder-" + std::to_string(n));
  }
  std::size_t files = 0;
  for (const std::string& folder : folders) {
    fs::create_directories(root / folder);
    for (int f = 1; f <= kFilesPerFolder; ++f) {
      write_file(root / folder / ("file-" + std::to_string(f) + ".md"));
      ++files;
    }
  }
  auto statement = connection.prepare(
      "SELECT file_path AS v, file_name AS n FROM session_context_documents "
      "WHERE context_id = ? AND link_type = 'file' ORDER BY order_index");
  statement.bind(1, context_id);
  std::size_t index = 0;
  each_row(statement, [&](const tamsork_db::Row& row) {
    const std::string stored = row.text("v");
    const std::string name = row.text("n");
    const std::size_t slot = index++ % 6;
    if (slot == 5) return;
    const fs::path target = slot == 4 ? root / "docs/moved" / name : root / stored;
    fs::create_directories(target.parent_path());
    write_file(target);
    ++files;
  });
  return files;
}

// The copy's pages would otherwise be written back while the writes are timed, and each
// commit's sync would wait for them.
void flush_to_disk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("could not flush " + path.string());
  }
  ::close(fd);
}

struct Notebook {
  std::string id;
  std::string name;
  std::string why;
};

std::vector<Notebook> chosen_notebooks(Connection& connection) {
  const std::string most_contexts =
      text_of(connection,
              "SELECT project_id AS v FROM session_contexts GROUP BY project_id "
              "ORDER BY COUNT(*) DESC, project_id LIMIT 1");
  const std::string most_general =
      text_of(connection,
              "SELECT project_id AS v FROM (SELECT project_id FROM project_tasks UNION ALL "
              "SELECT project_id FROM project_notes) GROUP BY project_id "
              "ORDER BY COUNT(*) DESC, project_id LIMIT 1");
  std::vector<Notebook> out;
  out.push_back({most_contexts, "", "most contexts"});
  if (most_general == most_contexts) {
    out.back().why += ", most general tasks and notes";
  } else {
    out.push_back({most_general, "", "most general tasks and notes"});
  }
  for (Notebook& notebook : out) {
    auto statement = connection.prepare("SELECT name AS v FROM projects WHERE id = ?");
    statement.bind(1, notebook.id);
    each_row(statement, [&](const tamsork_db::Row& row) { notebook.name = row.text("v"); });
  }
  return out;
}

void time_notebook(Connection& connection, const Notebook& notebook, const Options& options,
                   StatementCounter& counter) {
  const int runs = options.runs;
  const bool sql = options.sql;
  const std::string& id = notebook.id;
  const std::int64_t contexts =
      count_of(connection, "SELECT COUNT(*) AS n FROM session_contexts WHERE project_id = ?", id);
  const std::int64_t tasks =
      count_of(connection, "SELECT COUNT(*) AS n FROM project_tasks WHERE project_id = ?", id);
  const std::int64_t notes =
      count_of(connection, "SELECT COUNT(*) AS n FROM project_notes WHERE project_id = ?", id);
  std::printf("\nnotebook \"%s\" (%s): %lld contexts, %lld general tasks, %lld general notes\n",
              notebook.name.c_str(), notebook.why.c_str(), static_cast<long long>(contexts),
              static_cast<long long>(tasks), static_cast<long long>(notes));
  print_header();

  std::vector<std::string> active_ids;
  for (const auto& context : tamsork_db::list_project_contexts(connection, id, "active")) {
    active_ids.push_back(context.id);
  }
  // The pair below leaves the count as it found it.
  const std::int64_t shifted = count_of(connection,
                                        "SELECT COUNT(*) AS n FROM project_tasks WHERE project_id "
                                        "= ? AND list_id IS NULL AND status != 'completed'",
                                        id);
  int serial = 0;
  const std::vector<Operation> operations = {
      {"list_project_contexts",
       [&] { return tamsork_db::list_project_contexts(connection, id, std::nullopt).size(); }},
      {"list_project_contexts \"active\"",
       [&] {
         return tamsork_db::list_project_contexts(connection, id, std::string("active")).size();
       }},
      {"list_project_context_names",
       [&] { return tamsork_db::list_project_context_names(connection, id).size(); }},
      {"list_project_tasks", [&] { return tamsork_db::list_project_tasks(connection, id).size(); }},
      {"list_project_notes", [&] { return tamsork_db::list_project_notes(connection, id).size(); }},
      {"list_project_note_lists",
       [&] { return tamsork_db::list_project_note_lists(connection, id).size(); }},
      {"list_project_task_lists",
       [&] { return tamsork_db::list_project_task_lists(connection, id).size(); }},
      // What any write costs on this disk: one changed row and its commit.
      {"baseline: one-row write and commit",
       [&] {
         return static_cast<std::size_t>(
             connection.prepare("UPDATE projects SET updated_at = updated_at + 1 WHERE id = ?")
                 .bind_all(id)
                 .run());
       }},
      // Rows: the contexts whose names the uniqueness check reads.
      {"create_context + delete_context",
       [&] {
         const auto made =
             tamsork_db::create_context(connection, id, "Bench context " + std::to_string(++serial),
                                        std::nullopt, std::string("build"));
         tamsork_db::delete_context(connection, made.id);
         return static_cast<std::size_t>(contexts + 1);
       }},
      // Reversed on every run, so that every run changes every tab.
      {"reorder_context_tabs (all active)",
       [&] {
         std::reverse(active_ids.begin(), active_ids.end());
         tamsork_db::reorder_context_tabs(connection, id, active_ids, "active");
         return active_ids.size();
       }},
      // Rows: the open top-level tasks the new task moves down.
      {"create_project_task + delete_project_task",
       [&] {
         const auto made = tamsork_db::create_project_task(
             connection, id, "Bench task " + std::to_string(++serial), std::nullopt, std::nullopt);
         tamsork_db::delete_project_task(connection, made.id);
         return static_cast<std::size_t>(shifted);
       }},
  };
  // The links every rename or deletion of the notebook's "docs" folder has to look at.
  const std::int64_t doc_links =
      count_of(connection,
               "SELECT COUNT(*) AS n FROM session_context_documents d JOIN session_contexts c ON"
               " c.id = d.context_id WHERE c.project_id = ? AND d.link_type = 'file'",
               id);
  const tamsork_db::NotebookRef ref = tamsork_db::get_notebook(connection, id);
  const std::string docs =
      tamsork_db::resolve_notebook_path(ref.path, ref.notebook_root_name, "docs");
  const std::string documents =
      tamsork_db::resolve_notebook_path(ref.path, ref.notebook_root_name, "documents");
  const std::vector<Operation> link_operations = {
      {"list_project_groups",
       [&] { return tamsork_db::list_project_groups(connection, id).size(); }},
      {"get_markers_for_project",
       [&] { return tamsork_db::get_markers_for_project(connection, id).size(); }},
      {"get_project_context_path_claims",
       [&] { return tamsork_db::get_project_context_path_claims(connection, id).size(); }},
      // Rows: the contexts with a link at or below "docs".
      {"get_context_path_impact (folder docs)",
       [&] { return tamsork_db::get_context_path_impact(connection, id, docs, "folder").size(); }},
      // Rows: the notebook's file links, each looked at twice.
      {"rewrite_context_paths (folder docs, there and back)",
       [&] {
         tamsork_db::rewrite_context_paths(connection, id, docs, documents,
                                           tamsork_db::PathKind::folder);
         tamsork_db::rewrite_context_paths(connection, id, documents, docs,
                                           tamsork_db::PathKind::folder);
         return static_cast<std::size_t>(doc_links);
       }},
      {"clean_context_paths (folder docs, rolled back)",
       [&] {
         tamsork_db::Transaction undone(connection);
         tamsork_db::clean_context_paths(connection, id, docs, tamsork_db::PathKind::folder);
         return static_cast<std::size_t>(doc_links);
       }},
  };
  for (const auto* list : {&operations, &link_operations}) {
    for (const Operation& operation : *list) {
      if (operation.name.find(options.only) == std::string::npos) continue;
      print_line(operation.name, measure(operation, runs, counter, sql));
    }
  }
}

int run(const Options& options) {
  const fs::path work =
      fs::temp_directory_path() / ("tamsork-app-operations-" + std::to_string(::getpid()));
  fs::create_directories(work);
  struct Cleanup {
    fs::path path;
    bool keep;
    ~Cleanup() {
      std::error_code ignored;
      if (!keep) fs::remove_all(path, ignored);
    }
  } cleanup{work, options.keep};

  const fs::path database = work / "workspace.db";
  fs::copy_file(options.workspace, database);
  flush_to_disk(database);
  Connection connection =
      tamsork_db::open_workspace_database(database, tamsork_db::OpenMode::read_write);
  if (options.no_sync) connection.execute("PRAGMA synchronous = OFF");
  StatementCounter counter;
  sqlite3_trace_v2(connection.handle(), SQLITE_TRACE_PROFILE, count_statement, &counter);

  std::printf("workspace %s (copied to %s), %d runs per operation%s\n", options.workspace.c_str(),
              database.c_str(), options.runs, options.no_sync ? ", syncs off" : "");

  for (const Notebook& notebook : chosen_notebooks(connection)) {
    time_notebook(connection, notebook, options, counter);
  }

  // The context with the most tasks and documents, a linked folder counting as the files it
  // holds in the tree; its notebook is pointed at a generated folder tree, so that the details
  // walk a realistic notebook.
  const std::string context_id = text_of(
      connection,
      "SELECT id AS v FROM session_contexts c ORDER BY "
      "(SELECT COUNT(*) FROM session_context_tasks t WHERE t.context_id = c.id) + "
      "(SELECT COUNT(*) FROM session_context_documents d WHERE d.context_id = c.id) + " +
          std::to_string(kFilesPerFolder) +
          " * (SELECT COUNT(*) FROM session_context_linked_folders f WHERE f.context_id = c.id) "
          "DESC, id LIMIT 1");
  const fs::path project = work / "notebook";
  {
    auto statement = connection.prepare(
        "UPDATE projects SET path = ? WHERE id = (SELECT project_id FROM session_contexts "
        "WHERE id = ?)");
    statement.bind_all(project.string(), context_id).run();
  }
  const auto target = tamsork_db::load_context_details_target(connection, context_id);
  const fs::path folder = target.notebook_folder;
  const std::size_t files = make_notebook_tree(connection, folder, context_id);
  const auto count = [&](const char* table) {
    return count_of(connection,
                    std::string("SELECT COUNT(*) AS n FROM ") + table + " WHERE context_id = ?",
                    context_id);
  };
  std::printf(
      "\ncontext \"%s\": %lld tasks, %lld notes, %lld documents, %lld linked folders; "
      "notebook folder %s: %zu files in %d folders\n",
      target.row.name.c_str(), static_cast<long long>(count("session_context_tasks")),
      static_cast<long long>(count("session_context_notes")),
      static_cast<long long>(count("session_context_documents")),
      static_cast<long long>(count("session_context_linked_folders")), folder.c_str(), files,
      kFolders);
  print_header();

  const auto detail_rows = [](const tamsork_db::ContextDetails& details) {
    return details.documents.size() + details.notes.size() + details.lists.size() +
           details.linked_folders.size() + details.tasks.size();
  };
  const tamsork_notebook::NotebookScan scan =
      tamsork_notebook::scan_notebook_blocking_task(folder.string());
  const std::vector<Operation> operations = {
      {"scan_notebook_folder",
       [&] {
         tamsork_notebook::NotebookScan scan;
         tamsork_notebook::scan_notebook_folder(folder, scan);
         return scan.files.size();
       }},
      {"get_context_details (with the scan)",
       [&] { return detail_rows(tamsork_db::get_context_details(connection, context_id)); }},
      // The database part alone: the calls of get_context_details with the walk done before.
      {"get_context_details (scan given)",
       [&] {
         return detail_rows(tamsork_db::collect_context_details(
             connection, tamsork_db::load_context_details_target(connection, context_id), scan));
       }},
  };
  for (const Operation& operation : operations) {
    if (operation.name.find(options.only) == std::string::npos) continue;
    print_line(operation.name, measure(operation, options.runs, counter, options.sql));
  }
  if (options.keep) std::printf("\nkept %s\n", work.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_main("app_operations", [&] { return run(parse(argc, argv)); });
}
