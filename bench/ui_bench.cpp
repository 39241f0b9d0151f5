// Times the page as a user meets it, in the real application under a virtual display: the time
// from starting the program to the page's first content, and the time from choosing a context
// of 5,000 tasks to its rows on screen. Run through bench/ui.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "tamsork_db/connection.hpp"
#include "tamsork_system/testing/scoped_env.hpp"
#include "ui_workspace.hpp"
#include "web_driver.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using bench::kTasks;
using bench::make_workspace;
using tamsork::e2e::eventually;
using tamsork::e2e::WebDriver;

// How long ago a process started, in milliseconds: now on the boot clock less its start in
// clock ticks after boot (/proc/<pid>/stat), good to the tick (10 ms here). The boot clock is
// the one the kernel counts the start on; the wall clock may be stepped meanwhile.
std::optional<double> process_age_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');  // the program name may hold blanks
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Fields after the name start at the third; the start time is the 22nd.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  const double started = std::stod(field) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6 -
         started;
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
    std::vector<double> session_to_content;
    std::vector<double> show_context;
    std::vector<double> round_trip;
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
            "return m ? [performance.timeOrigin + m.startTime, performance.now() - m.startTime]"
            "  : null;");
        return painted.is_array();
      });
      if (!painted.is_array()) throw std::runtime_error("the page never showed content");
      // The process's age when the answer came, less how long ago the page showed content.
      const auto pid = tamsork::e2e::find_process(fs::path(app));
      const auto age = pid ? process_age_ms(*pid) : std::nullopt;
      if (!age) throw std::runtime_error("the app's process was not found");
      first_content.push_back(*age - painted[1].get<double>());
      session_to_content.push_back(painted[0].get<double>() - started_ms);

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
      // Where the time goes: the command's round trip alone, answer parsed in the page.
      json trip = driver.execute_async(
          "const done = arguments[arguments.length - 1];"
          "const start = performance.now();"
          "window.tamsork.invoke('db_list_context_tasks', {contextId: " +
          json(context_id).dump() + "}).then((tasks) => done(tasks.length === " +
          std::to_string(kTasks) + " ? performance.now() - start : null), () => done(null));");
      if (trip.is_number()) round_trip.push_back(trip.get<double>());
      driver.request("DELETE", "/session/" + driver.session);
      fs::remove_all(home);
    }

    std::printf("| measure | median (ms) | slowest (ms) | target (ms) |\n|---|---|---|---|\n");
    std::printf("| process start to first content | %.0f | %.0f | 500 |\n", median(first_content),
                *std::max_element(first_content.begin(), first_content.end()));
    std::printf(
        "| driver session asked to first content (driver and launch included) | %.0f | %.0f | |\n",
        median(session_to_content),
        *std::max_element(session_to_content.begin(), session_to_content.end()));
    std::printf("| context of %d tasks shown | %.0f | %.0f | 150 |\n", kTasks, median(show_context),
                *std::max_element(show_context.begin(), show_context.end()));
    if (!round_trip.empty()) {
      std::printf("| db_list_context_tasks round trip (%d tasks) | %.0f | %.0f | |\n", kTasks,
                  median(round_trip), *std::max_element(round_trip.begin(), round_trip.end()));
    }
    return 0;
  });
}
