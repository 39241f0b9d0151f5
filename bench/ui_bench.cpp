// Times the page as a user meets it, in the real application under a virtual display: the time
// from starting the program to the page's first content, beside a bare WebKitGTK window showing
// a trivial page; and, in a context of 5,000 tasks beside one of 15, the time from choosing the
// context to its rows on screen and from adding, completing or renaming a task to the change on
// screen; and a key typed in a document's editor at three sizes beside a bare text area holding
// the same text in the same page, and a save of the largest while the page is asked to answer.
// Run through bench/ui.

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// ----- Typing in a document's editor -----

// The documents typed into, named by their size.
struct TypedDocument {
  const char* label;
  std::size_t bytes;
};
constexpr TypedDocument kTypedDocuments[] = {
    {"5 KB", 5'000}, {"500 KB", 500'000}, {"5 MB", 5'000'000}};

// Notes as a person or an agent's log keeps them: front matter, headings, lists, wiki links,
// lines of 40 to 120 characters; `bytes` long, deterministic.
std::string document_text(std::size_t bytes) {
  std::string text = "---\ntitle: Working notes\nstatus: open\ntags: [bench, notes]\n---\n# Notes\n\n";
  static const char* const kWords[] = {"build",  "agent", "context", "retry", "schema",
                                       "notes",  "lock",  "page",    "save",  "review",
                                       "commit", "index", "window",  "the",   "a"};
  unsigned state = 1;
  for (int line = 1; text.size() < bytes; ++line) {
    if (line % 60 == 0) {
      text += "\n## Section " + std::to_string(line / 60) + "\n\n";
      continue;
    }
    std::string row = line % 7 == 0 ? "- " : "";
    row += "Line " + std::to_string(line) + ":";
    state = state * 1103515245u + 12345u;
    const std::size_t length = 40 + (state >> 16) % 80;
    while (row.size() < length) {
      state = state * 1103515245u + 12345u;
      row += ' ';
      row += kWords[(state >> 16) % std::size(kWords)];
    }
    if (line % 11 == 0) row += " see [[log-" + std::to_string(line % 97) + "]]";
    text += row + "\n";
  }
  text.resize(bytes);
  text.back() = '\n';
  return text;
}

// Records, for every key pressed in a text area, the time from the key event to the page being
// idle after it: the event's own time stamp (when the web process made it) to the second timer
// after the next animation frame. The frame has then drawn the key's change, and the timers
// queued during that frame (the page's effects after painting) have run before it. Installed
// once per page.
const std::string kKeyRecorder =
    "if (!window.__benchKeys) {"
    "  window.__benchKeys = [];"
    "  window.addEventListener('keydown', (e) => {"
    "    const area = e.target;"
    "    if (!(area instanceof HTMLTextAreaElement)) return;"
    "    const handled = performance.now();"
    "    const made = e.timeStamp > 0 && e.timeStamp <= handled ? e.timeStamp : handled;"
    "    requestAnimationFrame(() => setTimeout(() => setTimeout(() => {"
    "      const end = performance.now();"
    "      window.__benchKeys.push({area: area.id || area.dataset.testid,"
    "          fromEvent: end - made, fromHandler: end - handled});"
    "    }, 0), 0));"
    "  }, true);"
    "}"
    "return true;";

// A bare text area beside the editor: no listener, the editor's class (so the same font and
// wrapping), over the editor's box, holding the editor's text. Hidden (its layout kept) while
// the editor is typed into.
const std::string kBareArea =
    "const editor = document.querySelector('[data-testid=document-text]');"
    "if (!editor) return false;"
    "let bare = document.getElementById('bench-bare');"
    "if (!bare) {"
    "  bare = document.createElement('textarea');"
    "  bare.id = 'bench-bare';"
    "  bare.spellcheck = false;"
    "  document.body.appendChild(bare);"
    "}"
    "bare.className = editor.className;"
    "const box = editor.getBoundingClientRect();"
    "Object.assign(bare.style, {position: 'fixed', left: box.left + 'px', top: box.top + 'px',"
    "    width: box.width + 'px', height: box.height + 'px', margin: '0', zIndex: '100000',"
    "    visibility: 'hidden'});"
    "bare.value = editor.value;"
    "return bare.value.length === editor.value.length;";

// Where the keys go: at the start of the line in the middle of the text, or at its end.
enum class Place { middle, end };
constexpr Place kPlaces[] = {Place::middle, Place::end};
const char* place_name(Place place) { return place == Place::middle ? "in the middle" : "at the end"; }

// Puts the caret of `css` at `place` with the focus in it; the bare area shows only while it is
// typed into. Answers after two frames, so that the change of focus is drawn.
std::string focus_script(const std::string& css, bool bare, Place place) {
  return "const done = arguments[arguments.length - 1];"
         "const area = document.querySelector(" +
         json(css).dump() +
         ");"
         "const other = document.getElementById('bench-bare');"
         "if (!area || !other) return done(false);"
         "other.style.visibility = " +
         (bare ? "'visible'" : "'hidden'") +
         ";"
         "area.focus();"
         "const at = " +
         std::string(place == Place::middle ? "area.value.indexOf('\\n', area.value.length >> 1) + 1"
                                            : "area.value.length") +
         ";"
         "area.setSelectionRange(at, at);"
         "requestAnimationFrame(() => requestAnimationFrame(() => done(document.activeElement === area)));";
}

// Presses one key and answers its figure from the recorder (ms from the key event), or null.
json press_timed(WebDriver& driver, const std::string& key) {
  const json before = driver.execute("return window.__benchKeys.length;");
  if (!tamsork::e2e::press_keys(driver, {key}, {}, 0)) return nullptr;
  return driver.execute_async(
      "const done = arguments[arguments.length - 1];"
      "const start = performance.now();"
      "const check = () => {"
      "  if (window.__benchKeys.length > " +
      before.dump() +
      ") return done(window.__benchKeys[window.__benchKeys.length - 1]);"
      "  if (performance.now() - start > 120000) return done(null);"
      "  setTimeout(check, 5);"
      "};"
      "check();");
}

// What is typed: words and blanks, as a person types.
constexpr char kTyped[] = "notes typed in the middle of the document ";

struct TypingFigures {
  std::vector<double> editor, bare;  // from the key event
};

// Types `keys` keys into one area at `place` after one unmeasured key (the first after the focus
// moved).
void type_into(WebDriver& driver, const std::string& css, bool bare, Place place, int keys,
               std::size_t& typed, std::vector<double>& from_event) {
  if (driver.execute_async(focus_script(css, bare, place)) != true) {
    throw std::runtime_error("the focus did not go to " + css);
  }
  for (int i = 0; i <= keys; ++i) {
    const std::string key(1, kTyped[typed++ % (sizeof kTyped - 1)]);
    const json figure = press_timed(driver, key);
    if (!figure.is_object()) throw std::runtime_error("a key in " + css + " was never drawn");
    if (i == 0) continue;
    from_event.push_back(figure["fromEvent"].get<double>());
  }
}

// Opens the document `name` of the bench notebook in the files view and starts its editor.
void open_in_editor(WebDriver& driver, const std::string& name) {
  if (!driver.click("[data-testid=tab-files]")) throw std::runtime_error("no files tab");
  const bool opened = eventually(
      [&] {
        return driver.execute("const e = [...document.querySelectorAll('[data-testid=file-item]')]"
                              "  .find((x) => x.textContent.trim() === " +
                              json(name).dump() +
                              ");"
                              "if (!e) return false; e.click(); return true;") == true;
      },
      60s);
  if (!opened) throw std::runtime_error(name + " is not in the file tree");
  const std::string view = "[data-testid=document-view][data-path$=" + json("/" + name).dump() + "]";
  if (driver.wait_for(view, 300s).is_null()) throw std::runtime_error(name + " never showed");
  // Edit is offered once the text has been read.
  if (!driver.click(view + " [data-testid=document-edit]:not([disabled])", 300s)) {
    throw std::runtime_error("no Edit for " + name);
  }
  if (driver.wait_for("[data-testid=document-text]", 300s).is_null()) {
    throw std::runtime_error("the editor of " + name + " never showed");
  }
}

// The page's answers while a save of the open document runs, from the click on Save until 3 s
// after the save ended (the file watcher then tells the page of the write, which reads the file
// again): a timer chain in the page (the longest gap between its ticks is the longest the page
// could not answer script) and the driver's scripts, one after another (each crosses the
// application's main thread and the page).
struct SaveFigures {
  std::vector<double> duration, longest_gap, driver_trip, driver_idle;
  // The editor's text read and compared with the saved one: what the page does once when
  // typing rests.
  std::vector<double> compare;
};

// The editor's text read and compared with an equal text, in ms: a key typed at the end by the
// editing command (so the next read of the value is not a cached one), then the read and a
// comparison that walks it all.
const std::string kCompareScript =
    "const area = document.querySelector('[data-testid=document-text]');"
    "area.focus();"
    "area.setSelectionRange(area.value.length, area.value.length);"
    "const other = area.value + 'z';"
    "document.execCommand('insertText', false, 'z');"
    "const start = performance.now();"
    "const same = area.value === other;"
    "return same ? performance.now() - start : null;";

// The driver's script round trip, in ms.
double driver_trip(WebDriver& driver) {
  const auto asked = std::chrono::steady_clock::now();
  driver.execute("return 1;");
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
}

void save_while_answering(WebDriver& driver, SaveFigures& out) {
  std::vector<double> idle;
  for (int i = 0; i < 10; ++i) idle.push_back(driver_trip(driver));
  out.driver_idle.push_back(median(idle));
  const json started = driver.execute(
      "const view = document.querySelector('[data-testid=document-view]');"
      "const save = document.querySelector('[data-testid=document-save]');"
      "if (!view || !save) return false;"
      "window.__benchSave = {start: performance.now(), busy: [], gaps: [], ticking: true};"
      "const s = window.__benchSave;"
      "new MutationObserver(() => s.busy.push([performance.now(), view.getAttribute('aria-busy')]))"
      "    .observe(view, {attributes: true, attributeFilter: ['aria-busy']});"
      "let last = performance.now();"
      "const tick = () => {"
      "  const now = performance.now();"
      "  s.gaps.push([last - s.start, now - last]);"
      "  last = now;"
      "  if (s.ticking) setTimeout(tick, 1);"
      "};"
      "setTimeout(tick, 1);"
      "save.click();"
      "return true;");
  if (started != true) throw std::runtime_error("no Save button");
  std::vector<double> trips;
  std::optional<std::chrono::steady_clock::time_point> ended;
  const auto begun = std::chrono::steady_clock::now();
  while (!ended || std::chrono::steady_clock::now() - *ended < 3s) {
    if (std::chrono::steady_clock::now() - begun > 300s) throw std::runtime_error("the save never ended");
    const auto asked = std::chrono::steady_clock::now();
    const json saved = driver.execute(
        "const s = window.__benchSave;"
        "return s.busy.some((b) => b[1] === 'true') && s.busy[s.busy.length - 1][1] === 'false';");
    trips.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
    if (saved == true && !ended) ended = std::chrono::steady_clock::now();
  }
  const json summary = driver.execute(
      "const s = window.__benchSave;"
      "s.ticking = false;"
      "const busy = s.busy.find((b) => b[1] === 'true');"
      "const free = [...s.busy].reverse().find((b) => b[1] === 'false');"
      "return {duration: free[0] - s.start, busy: busy[0] - s.start,"
      "    gap: Math.max(...s.gaps.map((g) => g[1])),"
      "    long: s.gaps.filter((g) => g[1] > 50).map((g) => [Math.round(g[0]), Math.round(g[1])])};");
  // Where the page waited: each gap over 50 ms, from its start after the click, beside the
  // save's end.
  std::fprintf(stderr, "save ended %.0f ms after the click; gaps over 50 ms [start, length]: %s\n",
               summary["duration"].get<double>(), summary["long"].dump().c_str());
  out.duration.push_back(summary["duration"].get<double>());
  out.longest_gap.push_back(summary["gap"].get<double>());
  out.driver_trip.push_back(slowest(trips));
}

// One run of the typing figures: each document opened in the editor, then rounds of keys in
// the editor and in the bare area beside it, taking turns going first; after the largest, a
// save while the page is asked to answer.
void typing_run(WebDriver& driver, const fs::path& notebook, int run, int keys,
                std::vector<std::array<TypingFigures, 2>>& figures, SaveFigures& save) {
  if (driver.execute(kKeyRecorder) != true) throw std::runtime_error("no key recorder");
  std::size_t typed = 0;
  for (std::size_t d = 0; d < std::size(kTypedDocuments); ++d) {
    const std::string name = "typing-" + std::to_string(d) + ".md";
    open_in_editor(driver, name);
    if (driver.execute(kBareArea) != true) throw std::runtime_error("no bare text area");
    for (int round = 0; keys > 0 && round < 3; ++round) {
      for (std::size_t p = 0; p < std::size(kPlaces); ++p) {
        TypingFigures& out = figures[d][p];
        const auto editor = [&] {
          type_into(driver, "[data-testid=document-text]", false, kPlaces[p], keys, typed,
                    out.editor);
        };
        const auto bare = [&] { type_into(driver, "#bench-bare", true, kPlaces[p], keys, typed, out.bare); };
        if ((run + round + p) % 2 == 0) {
          editor();
          bare();
        } else {
          bare();
          editor();
        }
      }
    }
    if (d + 1 == std::size(kTypedDocuments)) {
      const auto before = fs::file_size(notebook / name);
      const json compared = driver.execute(kCompareScript);
      if (compared.is_number()) save.compare.push_back(compared.get<double>());
      save_while_answering(driver, save);
      if (fs::file_size(notebook / name) <= before) throw std::runtime_error("the save wrote nothing");
    }
    driver.execute("document.getElementById('bench-bare')?.remove(); return true;");
    // Away from the edits: the guard asks, and they are given up.
    driver.execute("document.querySelector('[data-testid=document-edit-close]')?.click(); return true;");
    tamsork::e2e::click_button(driver, "Discard");
    if (driver.wait_for("[data-testid=document-edit]", 300s).is_null()) {
      throw std::runtime_error("the editor of " + name + " did not close");
    }
  }
}

}  // namespace

namespace {

// First content beside the bare window, and the two contexts.
void page_figures(const std::string& app, const std::string& bare, int runs) {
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
}

// Per-key time in the editor beside the bare text area, at each size, and the save.
void typing_figures(const std::string& app, int runs, int keys) {
  std::vector<std::array<TypingFigures, 2>> figures(std::size(kTypedDocuments));
  SaveFigures save;
  for (int run = 0; run < runs; ++run) {
    const fs::path home =
        fs::temp_directory_path() / ("tamsork-ui-bench-" + std::to_string(::getpid()));
    fs::remove_all(home);
    tamsork::system::testing::ScopedEnv home_env("HOME", home.string());
    bench::make_workspace(home);
    const fs::path notebook = home / "bench-notebook/.tamsork";
    for (std::size_t d = 0; d < std::size(kTypedDocuments); ++d) {
      std::ofstream(notebook / ("typing-" + std::to_string(d) + ".md"), std::ios::binary)
          << document_text(kTypedDocuments[d].bytes);
    }

    tamsork::e2e::DriverProcess driver_process;
    WebDriver driver(driver_process.port());
    if (!driver_process.ready(driver)) throw std::runtime_error("WebKitWebDriver did not start");
    if (!driver.start_app_session(app)["value"].contains("sessionId")) {
      throw std::runtime_error(app + " did not start");
    }
    driver.open_app_page();
    if (!driver.click("[data-testid=notebook-item][data-notebook-id=bench]")) {
      throw std::runtime_error("no notebook in the list");
    }
    typing_run(driver, notebook, run, keys, figures, save);
    end_session(driver, app);
    fs::remove_all(home);
  }

  std::printf("| a key in a document (ms, key event to the page idle after its frame) | editor: "
              "median | editor: slowest | bare text area: median | bare: slowest | against the "
              "bare area | target |\n|---|---|---|---|---|---|---|\n");
  for (std::size_t d = 0; d < figures.size(); ++d) {
    for (std::size_t p = 0; p < std::size(kPlaces); ++p) {
      const TypingFigures& f = figures[d][p];
      if (f.editor.empty() || f.bare.empty()) continue;
      std::printf("| %s, %s | %.1f | %.1f | %.1f | %.1f | %.2fx | 1.5x |\n",
                  kTypedDocuments[d].label, place_name(kPlaces[p]), median(f.editor),
                  slowest(f.editor), median(f.bare), slowest(f.bare),
                  median(f.editor) / median(f.bare));
    }
  }
  std::printf("\n| a save of %s (ms) | median | slowest | target |\n|---|---|---|---|\n",
              kTypedDocuments[std::size(kTypedDocuments) - 1].label);
  std::printf("| Save clicked to the save ended | %.0f | %.0f | |\n", median(save.duration),
              slowest(save.duration));
  std::printf("| longest the page's timers waited, until 3 s after | %.0f | %.0f | 100 ms |\n",
              median(save.longest_gap), slowest(save.longest_gap));
  std::printf("| the driver's longest script round trip meanwhile | %.0f | %.0f | 100 ms |\n",
              median(save.driver_trip), slowest(save.driver_trip));
  std::printf("| the driver's script round trip before the save (median of 10) | %.0f | %.0f | |\n",
              median(save.driver_idle), slowest(save.driver_idle));
  if (!save.compare.empty()) {
    std::printf("| the editor's text read and compared, as when typing rests | %.1f | %.1f | |\n",
                median(save.compare), slowest(save.compare));
  }
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_main("ui_bench", [&] {
    std::string app;
    std::string bare;
    std::string only;
    int runs = 5;
    int keys = 10;
    bench::CommandLine("ui_bench",
                       "ui_bench --app PROGRAM --bare PROGRAM [--runs N] [--keys N] "
                       "[--only page|typing|save]")
        .text("--app", app)
        .text("--bare", bare)
        .number("--runs", runs)
        .number("--keys", keys)
        .text("--only", only)
        .parse(argc, argv);
    if (app.empty() || bare.empty()) throw std::runtime_error("--app and --bare are required");
    if (!only.empty() && only != "page" && only != "typing" && only != "save") {
      throw std::runtime_error("--only takes page, typing or save");
    }
    if (only.empty() || only == "page") page_figures(app, bare, runs);
    if (only.empty()) std::printf("\n");
    // "save": the documents opened and the 5 MB one saved, no key timed.
    if (only != "page") typing_figures(app, runs, only == "save" ? 0 : keys);
    return 0;
  });
}
