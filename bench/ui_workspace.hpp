#pragma once

// The workspace the page benchmarks open: one notebook with a context of kTasks open tasks and,
// as the baseline measured beside it, a context of kSmallTasks.

#include <filesystem>
#include <optional>
#include <string>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/context_operations.hpp"
#include "tamsork_db/lib.hpp"

namespace bench {

inline constexpr int kTasks = 5000;
inline constexpr int kSmallTasks = 15;

struct UiWorkspace {
  std::string large;  // the context of kTasks tasks
  std::string small;  // the context of kSmallTasks tasks
};

// A context named `name` with `count` open tasks, inserted in one transaction.
inline std::string add_context(tamsork_db::Connection& db, const std::string& name, int count) {
  const auto context = tamsork_db::create_context(db, "bench", name, std::nullopt, std::nullopt);
  tamsork_db::Transaction transaction(db);
  auto insert_task = db.prepare(
      "INSERT INTO session_context_tasks (id, context_id, title, status, order_index, created_at,"
      " updated_at) VALUES (?, ?, ?, 'open', ?, 1, 1)");
  for (int i = 0; i < count; ++i) {
    insert_task.reset();
    insert_task.bind(1, context.id + "-task-" + std::to_string(i))
        .bind(2, context.id)
        .bind(3, "Task number " + std::to_string(i))
        .bind(4, i)
        .run();
  }
  transaction.commit();
  return context.id;
}

// The workspace in `home`: one notebook, "Bench", with both contexts.
inline UiWorkspace make_workspace(const std::filesystem::path& home) {
  std::filesystem::create_directories(home / ".tamsork");
  std::filesystem::create_directories(home / "bench-notebook/.tamsork");
  auto db = tamsork_db::open_workspace_database(home / ".tamsork/tamsork.db",
                                                tamsork_db::OpenMode::read_write_create);
  auto insert_project = db.prepare(
      "INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('bench', 'Bench', ?, "
      "1, 1)");
  insert_project.bind(1, (home / "bench-notebook").string()).run();
  UiWorkspace workspace;
  workspace.large = add_context(db, "Five thousand", kTasks);
  workspace.small = add_context(db, "Fifteen", kSmallTasks);
  return workspace;
}

}  // namespace bench
