#pragma once

// A workspace under a private HOME for the transfer's tests: the live database in the data
// folder, seeded with a notebook, notes, tasks, a saved API key and an install identity.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "tamsork_db/lib.hpp"
#include "tamsork_db/workspace_transfer.hpp"
#include "test_support.hpp"

namespace tamsork_db::testing {

inline constexpr const char* kSecretKey = "sk-live-SECRET-0123456789abcdef";
inline constexpr const char* kSecretEmail = "someone-private@example.org";

// 1 notebook, 1 context, 2 context notes + 3 general notes, 1 context task + 2 general tasks.
inline void seed_workspace(Connection& c) {
  c.execute(R"sql(
    INSERT INTO projects (id, name, path, created_at, updated_at)
      VALUES ('p1', 'Alpha', '/nowhere/alpha', 1, 1);
    INSERT INTO session_contexts (id, project_id, name, created_at, updated_at)
      VALUES ('c1', 'p1', 'Context', 1, 1);
    INSERT INTO session_context_notes (id, context_id, title, created_at, updated_at)
      VALUES ('n1', 'c1', 'one', 1, 1), ('n2', 'c1', 'two', 1, 1);
    INSERT INTO project_notes (id, project_id, title, created_at, updated_at)
      VALUES ('g1', 'p1', 'a', 1, 1), ('g2', 'p1', 'b', 1, 1), ('g3', 'p1', 'c', 1, 1);
    INSERT INTO session_context_tasks (id, context_id, title, created_at, updated_at)
      VALUES ('t1', 'c1', 'task', '1', '1');
    INSERT INTO project_tasks (id, project_id, title, created_at, updated_at)
      VALUES ('u1', 'p1', 'x', 1, 1), ('u2', 'p1', 'y', 1, 1);
  )sql");
  c.prepare("INSERT INTO agent_api_keys (agent_id, api_key, updated_at) VALUES ('codex', ?, 'now')")
      .bind_all(std::string(kSecretKey))
      .run();
  c.prepare(
       "UPDATE user_profile SET display_name = 'Dana', install_id = 'install-123', "
       "supabase_user_id = 'user-456', email = ?, last_activity_ping = '2024-01-01'")
      .bind_all(std::string(kSecretEmail))
      .run();
}

// "projects,contexts,notes,tasks".
inline std::string counts_of(const WorkspaceCounts& counts) {
  return std::to_string(counts.projects) + "," + std::to_string(counts.contexts) + "," +
         std::to_string(counts.notes) + "," + std::to_string(counts.tasks);
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A private HOME whose data folder holds a seeded live database.
class WorkspaceTest : public ::testing::Test {
 protected:
  WorkspaceTest()
      : home_env_("HOME", (dir_ / "home").string()),
        profile_env_("USERPROFILE", std::nullopt),
        live_connection_(migrated_database_at(made_folder(data_folder()) / "tamsork.db")) {
    seed_workspace(live_connection_);
  }

  static std::filesystem::path made_folder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    return folder;
  }

  std::filesystem::path data_folder() const { return dir_ / "home" / ".tamsork"; }
  std::filesystem::path live_path() const { return data_folder() / "tamsork.db"; }
  workspace::LiveDatabase live() { return workspace::live_database(live_connection_); }
  Connection& live_connection() { return live_connection_; }

  TempDir dir_;
  ScopedEnv home_env_;
  ScopedEnv profile_env_;
  Connection live_connection_;
};

// The text of the TransferError that `body` throws; fails the test when it throws none.
inline std::string transfer_error(const std::function<void()>& body) {
  try {
    body();
  } catch (const workspace::TransferError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no TransferError";
  return "";
}

}  // namespace tamsork_db::testing
