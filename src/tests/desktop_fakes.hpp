#pragma once

// Recording stand-ins for what the Dock menu and the notebook hand-over reach through the
// shell, and a workspace database to look notebooks up in.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/app_handle.hpp"
#include "main/notebook_handover.hpp"
#include "platform/recent_documents.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_system/testing/hang_guard.hpp"
#include "target_log_capture.hpp"
#include "test_support.hpp"

namespace tamsork::testing {

using system::testing::kHangGuard;

// Records "open <id> <name> <path>" and "new window"; fails with a set error text.
class RecordingWindowOpener final : public NotebookWindowOpener {
 public:
  void open_project_window(const std::string& id, const std::string& name,
                           const std::string& path) override {
    record("open " + id + " " + name + " " + path);
  }
  void open_new_main_window() override { record("new window"); }

  // Waits until `n` requests have been made; the requests so far.
  std::vector<std::string> wait_for(std::size_t n, std::chrono::milliseconds limit = kHangGuard) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return log_.size() >= n; });
    return log_;
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

  std::optional<std::string> error;

 private:
  void record(std::string line) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (error) throw std::runtime_error(*error);
      log_.push_back(std::move(line));
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
};

// Keeps posted jobs until the test runs them, as the main loop would.
class QueuedMainThread final : public platform::MainThreadRunner {
 public:
  void post(std::function<void()> job) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refuse) throw std::runtime_error(*refuse);
    jobs_.push_back(std::move(job));
  }
  std::size_t run_all() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
    return jobs.size();
  }
  std::optional<std::string> refuse;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
};

class RecordingRecentDocuments final : public platform::RecentDocuments {
 public:
  void clear() override { log.push_back("clear"); }
  void note_folder(const std::string& path) override { log.push_back("note " + path); }
  std::vector<std::string> log;
};

// A migrated workspace database in a temporary folder, with notebooks added by SQL.
struct WorkspaceDb {
  WorkspaceDb()
      : db(std::make_shared<commands::DbState>(tamsork_db::testing::migrated_database_at(dir / "tamsork.db"))) {}

  // Adds a notebook; `last_opened` and `pinned` as stored.
  void add_notebook(const std::string& id, const std::string& name, const std::string& path,
                    bool pinned = false, std::optional<std::int64_t> last_opened = std::nullopt) {
    db->with([&](tamsork_db::Connection& c) {
      c.prepare(
           "INSERT INTO projects (id, name, path, notebook_root_name, created_at, updated_at, "
           "is_pinned, last_opened_at) VALUES (?, ?, ?, '.tamsork', 1, 1, ?, ?)")
          .bind_all(id, name, path, pinned ? 1 : 0, last_opened)
          .run();
    });
  }
  void break_notebook_table() {
    db->with([](tamsork_db::Connection& c) { c.execute("DROP TABLE projects"); });
  }

  tamsork_db::testing::TempDir dir;
  std::shared_ptr<commands::DbState> db;
};

// The hand-over of one process on a single worker, so that openings started one after the
// other also run in that order, over a workspace database and a recording window opener.
struct DesktopHarness {
  DesktopHarness() : runtime(1, 1), context(runtime), hand_over(context) {}
  ~DesktopHarness() { runtime.shutdown(); }

  // What set-up provides: the application handle, then the database.
  void ready(std::shared_ptr<platform::MainThreadRunner> main_thread = nullptr) {
    context.set_app_handle({windows, std::move(main_thread)});
    context.set_database(workspace.db);
  }
  // Waits for every task started so far.
  void settle() {
    std::promise<void> done;
    runtime.spawn([&] { done.set_value(); });
    done.get_future().wait();
  }

  TargetLogCapture log{"tamsork_app"};
  WorkspaceDb workspace;
  std::shared_ptr<RecordingWindowOpener> windows = std::make_shared<RecordingWindowOpener>();
  Runtime runtime;
  DesktopContext context;
  NotebookHandOver hand_over;
};

}  // namespace tamsork::testing
