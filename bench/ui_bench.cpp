// Times the page as a user meets it, in the real application under a virtual display: the time
// from starting the program to the page's first content, beside a bare WebKitGTK window showing
// a trivial page; and, in a context of 5,000 tasks beside one of 15, the time from choosing the
// context to its rows on screen and from adding, completing or renaming a task to the change on
// screen. Run through bench/ui.

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "tamsork_system/testing/scoped_env.hpp"
#include "ui_workspace.hpp"
#include "web_driver.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using bench::kSmallTasks;
using bench::kTasks;
using tamsork::e2e::eventually;
using tamsork::e2e::WebDriver;

double clock_ms(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// When a process started, in milliseconds since the epoch: its start in clock ticks after boot
// (/proc/<pid>/stat, good to the tick, 10 ms here) moved onto the wall clock. The page's marks
// are on the wall clock too (performance.timeOrigin), so no delay between the page's answer and
// this reading enters a figure.
std::optional<double> process_start_ms(pid_t pid) {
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
  const double boot = clock_ms(CLOCK_BOOTTIME);
  const double wall = clock_ms(CLOCK_REALTIME);
  return wall - (boot - started);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double slowest(const std::vector<double>& values) {
  return *std::max_element(values.begin(), values.end());
}

// Starts `program` under the driver and answers how long after its process started its page
// set the first-content mark. `session_to_content` gets the same from the moment the driver
// was asked for a session.
double first_content(WebDriver& driver, const std::string& program, bool app_page,
                     std::vector<double>* session_to_content = nullptr) {
  const double asked_ms = clock_ms(CLOCK_REALTIME);
  json session = driver.start_app_session(program);
  if (!session["value"].contains("sessionId")) {
    throw std::runtime_error(program + " did not start: " + session.dump());
  }
  if (app_page) driver.open_app_page();
  json mark = nullptr;
  eventually([&] {
    mark = driver.execute(
        "const m = performance.getEntriesByName('tamsork-first-content')[0];"
        "return m ? performance.timeOrigin + m.startTime : null;");
    return mark.is_number();
  });
  if (!mark.is_number()) throw std::runtime_error(program + " never showed content");
  const auto pid = tamsork::e2e::find_process(fs::path(program));
  const auto started = pid ? process_start_ms(*pid) : std::nullopt;
  if (!started) throw std::runtime_error("the process of " + program + " was not found");
  if (session_to_content) session_to_content->push_back(mark.get<double>() - asked_ms);
  return mark.get<double>() - *started;
}

// Ends the driver's session and waits for the program's process to go, so the next session's
// process is the only one of its program.
void end_session(WebDriver& driver, const std::string& program) {
  driver.request("DELETE", "/session/" + driver.session);
  const auto gone = [&] { return !tamsork::e2e::find_process(fs::path(program)); };
  if (eventually(gone, 10s)) return;
  if (const auto pid = tamsork::e2e::find_process(fs::path(program))) ::kill(*pid, SIGTERM);
  if (!eventually(gone, 10s)) throw std::runtime_error(program + " did not end");
}

// The part every timed script shares: `until(start, ready)` answers the time from `start` to
// the frame after the one in which `ready()` first held (so the change has been drawn), or null
// after 20 s; `rows()` are the task rows of the context on screen.
const std::string kPrelude =
    "const done = arguments[arguments.length - 1];"
    "const until = (start, ready) => {"
    "  const check = () => {"
    "    if (ready()) requestAnimationFrame(() => done(performance.now() - start));"
    "    else if (performance.now() - start > 20000) done(null);"
    "    else requestAnimationFrame(check);"
    "  };"
    "  check();"
    "};"
    "const rows = () => [...document.querySelectorAll("
    "    '[data-testid=context-view] [data-testid=task-row]')];"
    "const rowOf = (id) => document.querySelector("
    "    `[data-testid=context-view] [data-task-id=\"${id}\"]`);"
    "const titleOf = (row) => row?.querySelector('.nl-title')?.textContent;";

// From a click on the context's tab to its first task row drawn; the page shows the notebook's
// general lists before.
std::string show_context_script(const std::string& tab) {
  return kPrelude + "const tab = document.querySelector(" + json(tab).dump() +
         ");"
         "const start = performance.now();"
         "tab.click();"
         "until(start, () => rows().length > 0);";
}

// From a click on the status of the first open task to the row drawn as done.
const std::string kCompleteScript = kPrelude +
                                    "const row = rows().find((r) => !r.classList.contains('done'));"
                                    "if (!row) return done(null);"
                                    "const id = row.dataset.taskId;"
                                    "const start = performance.now();"
                                    "row.querySelector('[data-testid=task-status]').click();"
                                    "until(start, () => rowOf(id)?.classList.contains('done'));";

// The title editor of a task not renamed yet is opened first (a double click); then from Enter
// in it with the new title to the row drawn with that title.
std::string rename_script(const std::string& title) {
  return kPrelude + "const row = rows().find((r) => titleOf(r)?.startsWith('Task number'));"
                    "if (!row) return done(null);"
                    "const id = row.dataset.taskId;"
                    "row.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));"
                    "const opened = performance.now();"
                    "const edit = () => {"
                    "  const editor = rowOf(id)?.querySelector('[data-testid=title-editor]');"
                    "  if (!editor) {"
                    "    if (performance.now() - opened > 20000) return done(null);"
                    "    return requestAnimationFrame(edit);"
                    "  }"
                    "  editor.value = " +
         json(title).dump() +
         ";"
         "  const start = performance.now();"
         "  editor.dispatchEvent(new KeyboardEvent('keydown',"
         "      {key: 'Enter', bubbles: true, cancelable: true}));"
         "  until(start, () => titleOf(rowOf(id)) === " +
         json(title).dump() +
         ");"
         "};"
         "edit();";
}

// From Enter in the new-task field to the new task's row drawn (the list scrolls to it).
std::string add_script(const std::string& title) {
  return kPrelude +
         "const input = document.querySelector("
         "    '[data-testid=context-view] [data-testid=new-task-input]');"
         "if (!input) return done(null);"
         "input.value = " +
         json(title).dump() +
         ";"
         "input.dispatchEvent(new Event('input', {bubbles: true}));"
         "const start = performance.now();"
         "input.dispatchEvent(new KeyboardEvent('keydown',"
         "    {key: 'Enter', bubbles: true, cancelable: true}));"
         "until(start, () => rows().some((r) => titleOf(r) === " +
         json(title).dump() + "));";
}

double timed(WebDriver& driver, const std::string& script, const std::string& what) {
  json took = driver.execute_async(script);
  if (!took.is_number()) throw std::runtime_error(what + " never showed: " + took.dump());
  return took.get<double>();
}

// The figures of one context size: on screen, and the edits' commands alone.
struct ContextFigures {
  std::vector<double> shown, add, complete, rename;
  std::vector<double> add_call, complete_call, rename_call;
};

// The round trip of one command from the page, answer parsed.
double call_ms(WebDriver& driver, const std::string& command, const json& args) {
  json took = driver.execute_async(
      "const done = arguments[arguments.length - 1];"
      "const start = performance.now();"
      "window.tamsork.invoke(" +
      json(command).dump() + ", " + args.dump() +
      ").then(() => done(performance.now() - start), (e) => done(String(e)));");
  if (!took.is_number()) throw std::runtime_error(command + " failed: " + took.dump());
  return took.get<double>();
}

// Where an edit's time goes: its command alone, with the notebook's general lists on screen so
// that no context is read again after it.
void calls_on(WebDriver& driver, const std::string& context_id, int round, ContextFigures& out) {
  const auto settle = [] { std::this_thread::sleep_for(500ms); };
  if (!driver.click("[data-testid=general-tab]")) throw std::runtime_error("no general tab");
  const std::string task = context_id + "-task-3";
  out.complete_call.push_back(call_ms(driver, "db_set_context_task_status",
                                      {{"taskId", task}, {"status", round % 2 ? "open" : "completed"}}));
  settle();
  out.rename_call.push_back(call_ms(
      driver, "db_update_context_task",
      {{"taskId", task}, {"title", "Called in round " + std::to_string(round)}, {"description", nullptr}}));
  settle();
  out.add_call.push_back(call_ms(
      driver, "db_create_context_task",
      {{"contextId", context_id}, {"title", "Called in round " + std::to_string(round)}, {"listId", nullptr}}));
  settle();
}

// One round on one context: shown from the general lists, then a task completed, one renamed
// and one added. Each write makes the app's database watcher tell the page, which reads the
// context again; the pause lets that pass before the next measure.
void round_on(WebDriver& driver, const std::string& context_id, int round, ContextFigures& out) {
  const auto settle = [] { std::this_thread::sleep_for(1200ms); };
  if (!driver.click("[data-testid=general-tab]")) throw std::runtime_error("no general tab");
  if (driver.wait_for("[data-testid=general-lists]").is_null()) {
    throw std::runtime_error("the general lists never showed");
  }
  const std::string tab = "[data-testid=context-tab][data-context-id=\"" + context_id + "\"]";
  out.shown.push_back(timed(driver, show_context_script(tab), "the context"));
  settle();
  out.complete.push_back(timed(driver, kCompleteScript, "the completed task"));
  settle();
  out.rename.push_back(
      timed(driver, rename_script("Renamed in round " + std::to_string(round)), "the new title"));
  settle();
  out.add.push_back(
      timed(driver, add_script("Added in round " + std::to_string(round)), "the added task"));
  settle();
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_main("ui_bench", [&] {
    std::string app;
    std::string bare;
    int runs = 5;
    bench::CommandLine("ui_bench", "ui_bench --app PROGRAM --bare PROGRAM [--runs N]")
        .text("--app", app)
        .text("--bare", bare)
        .number("--runs", runs)
        .parse(argc, argv);
    if (app.empty() || bare.empty()) throw std::runtime_error("--app and --bare are required");

    std::vector<double> app_content;
    std::vector<double> bare_content;
    std::vector<double> session_to_content;
    ContextFigures large;
    ContextFigures small;
    std::vector<double> round_trip;
    for (int run = 0; run < runs; ++run) {
      const fs::path home =
          fs::temp_directory_path() / ("tamsork-ui-bench-" + std::to_string(::getpid()));
      fs::remove_all(home);
      tamsork::system::testing::ScopedEnv home_env("HOME", home.string());
      const bench::UiWorkspace workspace = bench::make_workspace(home);

      tamsork::e2e::DriverProcess driver_process;
      WebDriver driver(driver_process.port());
      if (!driver_process.ready(driver)) throw std::runtime_error("WebKitWebDriver did not start");

      // The baseline first on even runs, after the app on odd ones.
      const auto measure_bare = [&] {
        bare_content.push_back(first_content(driver, bare, false));
        end_session(driver, bare);
      };
      if (run % 2 == 0) measure_bare();
      app_content.push_back(first_content(driver, app, true, &session_to_content));

      if (!driver.click("[data-testid=notebook-item][data-notebook-id=bench]")) {
        throw std::runtime_error("no notebook in the list");
      }
      for (const auto& id : {workspace.large, workspace.small}) {
        if (driver.wait_for("[data-testid=context-tab][data-context-id=\"" + id + "\"]").is_null()) {
          throw std::runtime_error("no context tab for " + id);
        }
      }
      // The two sizes take turns going first.
      for (int round = 0; round < 3; ++round) {
        const bool large_first = (run + round) % 2 == 0;
        if (large_first) round_on(driver, workspace.large, round, large);
        round_on(driver, workspace.small, round, small);
        if (!large_first) round_on(driver, workspace.large, round, large);
      }
      for (int round = 0; round < 3; ++round) {
        calls_on(driver, workspace.large, round, large);
        calls_on(driver, workspace.small, round, small);
      }
      // Where the time goes: the command's round trip alone, answer parsed in the page.
      json trip = driver.execute_async(
          "const done = arguments[arguments.length - 1];"
          "const start = performance.now();"
          "window.tamsork.invoke('db_list_context_tasks', {contextId: " +
          json(workspace.large).dump() +
          "}).then((tasks) => done(tasks.length >= " + std::to_string(kTasks) +
          " ? performance.now() - start : null), () => done(null));");
      if (trip.is_number()) round_trip.push_back(trip.get<double>());
      end_session(driver, app);
      if (run % 2 == 1) measure_bare();
      fs::remove_all(home);
    }

    std::printf("| first content | median (ms) | slowest (ms) | against the bare window | target |\n"
                "|---|---|---|---|---|\n");
    std::printf("| bare WebKitGTK window, trivial page | %.0f | %.0f | | |\n", median(bare_content),
                slowest(bare_content));
    std::printf("| the app, process start to first content | %.0f | %.0f | %.2fx | 1.2x |\n",
                median(app_content), slowest(app_content),
                median(app_content) / median(bare_content));
    std::printf("| the app, driver session asked to first content | %.0f | %.0f | | |\n\n",
                median(session_to_content), slowest(session_to_content));

    std::printf("| in a context (ms) | %d tasks: median | %d tasks: median | %d tasks: slowest | against %d "
                "tasks | target |\n|---|---|---|---|---|---|\n",
                kSmallTasks, kTasks, kTasks, kSmallTasks);
    const auto line = [&](const char* name, const std::vector<double>& few,
                          const std::vector<double>& many, const char* target) {
      std::printf("| %s | %.0f | %.0f | %.0f | %.2fx | %s |\n", name, median(few), median(many),
                  slowest(many), median(many) / median(few), target);
    };
    line("context shown", small.shown, large.shown, "300 ms");
    line("task added, its row drawn", small.add, large.add, "100 ms");
    line("task completed, its row drawn done", small.complete, large.complete, "100 ms");
    line("task renamed, its row drawn with the title", small.rename, large.rename, "100 ms");
    line("command alone: `db_create_context_task`", small.add_call, large.add_call, "");
    line("command alone: `db_set_context_task_status`", small.complete_call, large.complete_call, "");
    line("command alone: `db_update_context_task`", small.rename_call, large.rename_call, "");
    if (!round_trip.empty()) {
      std::printf("\n| db_list_context_tasks round trip (%d tasks) | %.0f | %.0f |\n", kTasks,
                  median(round_trip), slowest(round_trip));
    }
    return 0;
  });
}
