// Times the page as a user meets it, in the real application under a virtual display: the time
// from starting the program to the page's first content, and the time from choosing a context
// of 5,000 tasks to its rows on screen. Run through bench/ui.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "tamsork_db/connection.hpp"
#include "tamsork_db/context_operations.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_system/testing/scoped_env.hpp"
#include "web_driver.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tamsork::e2e::eventually;
using tamsork::e2e::WebDriver;

constexpr int kTasks = 5000;

// A workspace with one notebook and one context of `kTasks` open tasks.
std::string make_workspace(const fs::path& home) {
  fs::create_directories(home / ".tamsork");
  fs::create_directories(home / "bench-notebook/.tamsork");
  auto db = tamsork_db::open_workspace_database(home / ".tamsork/tamsork.db",
                                                tamsork_db::OpenMode::read_write_create);
  auto insert_project = db.prepare(
      "INSERT INTO projects (id, name, path, created_at, updated_at) VALUES ('bench', 'Bench', ?, "
      "1, 1)");
  insert_project.bind(1, (home / "bench-notebook").string()).run();
  const auto context =
      tamsork_db::create_context(db, "bench", "Five thousand", std::nullopt, std::nullopt);
  tamsork_db::Transaction transaction(db);
  auto insert_task = db.prepare(
      "INSERT INTO session_context_tasks (id, context_id, title, status, order_index, created_at,"
      " updated_at) VALUES (?, ?, ?, 'open', ?, 1, 1)");
  for (int i = 0; i < kTasks; ++i) {
    insert_task.reset();
    insert_task.bind(1, "task-" + std::to_string(i))
        .bind(2, context.id)
        .bind(3, "Task number " + std::to_string(i))
        .bind(4, i)
        .run();
  }
  transaction.commit();
  return context.id;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_main("ui_bench", [&] {
    std::string app;
    int runs = 5;
    bench::CommandLine("ui_bench", "ui_bench --app PROGRAM [--runs N]")
        .text("--app", app)
        .number("--runs", runs)
        .parse(argc, argv);
    if (app.empty()) throw std::runtime_error("--app is required");

    std::vector<double> first_content;
    std::vector<double> show_context;
    for (int run = 0; run < runs; ++run) {
      const fs::path home =
          fs::temp_directory_path() / ("tamsork-ui-bench-" + std::to_string(::getpid()));
      fs::remove_all(home);
      tamsork::system::testing::ScopedEnv home_env("HOME", home.string());
      const std::string context_id = make_workspace(home);

      tamsork::e2e::DriverProcess driver_process;
      WebDriver driver(driver_process.port());
      if (!driver_process.ready(driver)) throw std::runtime_error("WebKitWebDriver did not start");
      const double started_ms = std::chrono::duration<double, std::milli>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
      json session = driver.start_app_session(app);
      if (!session["value"].contains("sessionId")) {
        throw std::runtime_error("the app did not start: " + session.dump());
      }
      driver.open_app_page();
      json painted = nullptr;
      eventually([&] {
        painted = driver.execute(
            "const m = performance.getEntriesByName('tamsork-first-content')[0];"
            "return m ? performance.timeOrigin + m.startTime : null;");
        return painted.is_number();
      });
      if (!painted.is_number()) throw std::runtime_error("the page never showed content");
      first_content.push_back(painted.get<double>() - started_ms);

      // Open the notebook, then time each switch from its general lists to the big context.
      if (!driver.click("[data-testid=notebook-item][data-notebook-id=bench]")) {
        throw std::runtime_error("no notebook in the list");
      }
      const std::string tab = "[data-testid=context-tab][data-context-id=\"" + context_id + "\"]";
      if (driver.wait_for(tab).is_null()) throw std::runtime_error("no context tab");
      for (int round = 0; round < 3; ++round) {
        if (!driver.click("[data-testid=general-tab]")) throw std::runtime_error("no general tab");
        driver.wait_for("[data-testid=general-lists]");
        json took = driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const tab = document.querySelector(" +
            json(tab).dump() +
            ");"
            "const start = performance.now();"
            "tab.click();"
            "const check = () => {"
            "  const rows = document.querySelectorAll("
            "      '[data-testid=context-view] [data-testid=task-row]');"
            "  if (rows.length > 0) requestAnimationFrame(() => done(performance.now() - start));"
            "  else if (performance.now() - start > 20000) done(null);"
            "  else requestAnimationFrame(check);"
            "};"
            "check();");
        if (!took.is_number()) throw std::runtime_error("the context never showed its tasks");
        show_context.push_back(took.get<double>());
      }
      driver.request("DELETE", "/session/" + driver.session);
      fs::remove_all(home);
    }

    std::printf("| measure | median (ms) | slowest (ms) | target (ms) |\n|---|---|---|---|\n");
    std::printf("| start to first content | %.0f | %.0f | 500 |\n", median(first_content),
                *std::max_element(first_content.begin(), first_content.end()));
    std::printf("| context of %d tasks shown | %.0f | %.0f | 150 |\n", kTasks, median(show_context),
                *std::max_element(show_context.begin(), show_context.end()));
    return 0;
  });
}
