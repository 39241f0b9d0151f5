/*
 * Checks the command dispatcher from the outside: a call goes in as a name with JSON arguments,
 * and the tests look at the reply, the thread it came from and when it came. Harness ties together
 * a runtime, a fake system probe and a dispatcher over either the real command table or rows built
 * in the test. Simple tests block on its call method, while those about threads and order dispatch
 * with a FutureReply and hold bodies back with promises. Such tests must release the held bodies
 * before they wait for their replies. The database tests run against a database created in a
 * temporary directory for that test.
 */
#include "commands/dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "command_harness.hpp"
#include "commands/app_commands.hpp"
#include "commands/command_rows.hpp"
#include "commands/command_table.hpp"
#include "tamsork_db/lib.hpp"
#include "target_log_capture.hpp"
#include "test_support.hpp"

namespace tamsork::commands {
namespace {

using testing::call_command;
using testing::FutureReply;

// Both fields start unset, so by default the probe reports neither a machine nor a release text. A
// test reaches them through Harness::probe and sets them before it makes the call.
class FakeProbe final : public system::SystemProbe {
 public:
  std::optional<std::string> kernel_machine;
  std::optional<std::string> release;
  std::optional<std::string> machine() override { return kernel_machine; }
  std::optional<std::string> os_release() override { return release; }
};

struct Harness {
  // The defaults give the full command table, empty states and one blocking thread. With a single
  // blocking thread, one held call is enough to occupy the whole pool, which the disk and machine
  // test relies on.
  explicit Harness(std::vector<CommandRow> table = command_table(),
                   std::shared_ptr<SharedStates> states = std::make_shared<SharedStates>(),
                   std::size_t blocking_threads = 1)
      : runtime(2, blocking_threads),
        probe(std::make_shared<FakeProbe>()),
        dispatcher(std::move(table), std::move(states), runtime, Services{probe}) {}

  // Returns only once the reply is there, so it suits tests that look at one call at a time. Tests
  // with overlapping calls use dispatch directly.
  CommandReply call(const std::string& name, Json args = Json::object()) {
    return call_command(dispatcher, name, std::move(args));
  }

  // The order of these three members matters: they are built in the order declared here, and the
  // dispatcher is given both the runtime and the probe. On destruction the dispatcher goes first,
  // while the runtime still exists.
  Runtime runtime;
  std::shared_ptr<FakeProbe> probe;
  Dispatcher dispatcher;
};

// One row of the reference table: name, route, arguments, states.
struct ReferenceRow {
  // Holds "sync" or "task", the two words the table test maps Route to. The command name is not a
  // field, because it is the key of the map that reference_table builds.
  std::string route;
  std::string args;
  std::string states;
};

// A file that cannot be opened gives an empty map instead of an error, so the caller has to check
// the size. A line with too few tabs leaves its last fields empty.
std::map<std::string, ReferenceRow> reference_table() {
  std::ifstream in(std::string(TAMSORK_APP_FIXTURES_DIR) + "/command_table.tsv");
  std::map<std::string, ReferenceRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    ReferenceRow row;
    std::getline(fields, name, '\t');
    std::getline(fields, row.route, '\t');
    std::getline(fields, row.args, '\t');
    std::getline(fields, row.states, '\t');
    // A name listed twice keeps its last line and makes the map one entry smaller, which the size
    // check in the caller then notices.
    rows[name] = row;
  }
  return rows;
}

// Joins "key:type" pairs with single spaces in declared order, so two arguments a and b of type T
// give "a:T b:T". The result is compared as one string, which makes the order of the arguments
// part of the check. No arguments give "-", as in the reference file.
std::string render_args(const CommandRow& row) {
  std::string out;
  for (const auto& arg : row.args) {
    if (!out.empty()) out += " ";
    out += std::string(arg.key) + ":" + describe_arg_type(arg);
  }
  return out.empty() ? "-" : out;
}

// Uses the same layout as render_args, with "-" for a row without states, but its caller splits
// the text into words again before comparing.
std::string render_states(const CommandRow& row) {
  std::string out;
  for (auto state : row.states) {
    if (!out.empty()) out += " ";
    out += std::string(state_name_text(state));
  }
  return out.empty() ? "-" : out;
}

TEST(CommandTableTest, EveryRowMatchesTheReferenceTable) {
  const auto reference = reference_table();
  // Stops the test at once when the fixture is unreadable or its number of commands has changed,
  // before rows are compared with an incomplete reference.
  ASSERT_EQ(reference.size(), 242u);
  const auto table = command_table();
  for (const auto& row : table) {
    auto it = reference.find(std::string(row.name));
    // Has to be an ASSERT, since the lines below dereference the iterator and must not run on
    // end().
    ASSERT_NE(it, reference.end()) << "unknown command " << row.name;
    EXPECT_EQ(row.route == Route::synchronous ? "sync" : "task", it->second.route) << row.name;
    EXPECT_EQ(render_args(row), it->second.args) << row.name;
    // The reference lists states in its own order; compare as sets of words.
    std::multiset<std::string> ours, theirs;
    // Splitting on blanks also turns the "-" of an empty list into a word, so two empty lists
    // match. The multisets ignore order but keep duplicates, so a state listed twice on one side
    // only is a mismatch.
    std::istringstream a(render_states(row)), b(it->second.states);
    for (std::string w; a >> w;) ours.insert(w);
    for (std::string w; b >> w;) theirs.insert(w);
    EXPECT_EQ(ours, theirs) << row.name;
  }
  std::size_t synchronous = 0;
  // The comparison yields a bool that adds 0 or 1, so the sum is the number of rows marked "sync".
  for (const auto& [name, row] : reference) synchronous += row.route == "sync";
  EXPECT_EQ(synchronous, 10u);
}

// Covers the real table, so a newly added row is included without touching this test. The key
// expected in the message is the first one declared without the optional flag: with an optional a,
// then required b and c, it is b.
TEST(CommandTableTest, EveryPresentRowNamesItsFirstMissingKey) {
  Harness h;
  for (const auto& row : h.dispatcher.table()) {
    const ArgSpec* first_required = nullptr;
    for (const auto& arg : row.args) {
      if (!arg.optional) {
        first_required = &arg;
        break;
      }
    }
    // Rows without a required argument cannot produce the missing key error, so there is nothing
    // to check for them.
    if (first_required == nullptr) continue;
    // An array has no keys, so each required argument counts as missing. This also pins down that
    // arguments which are not an object are answered with the missing key text and not with a type
    // error.
    auto reply = h.call(std::string(row.name), Json::array());
    ASSERT_FALSE(reply.ok) << row.name;
    const std::string key(first_required->key), name(row.name);
    EXPECT_EQ(reply.value, "invalid args `" + key + "` for command `" + name + "`: command " +
                               name + " missing required key " + key);
  }
}

TEST(DispatcherTest, UnknownNamesAreNotFound) {
  Harness h;
  // Each name is close to a real one but differs in case, a trailing space or a suffix, so the
  // lookup must match the exact text without trimming or folding it.
  for (const char* name : {"PING", "ping ", "Ping", "", "db_get_projects_x"}) {
    auto reply = h.call(name);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, std::string("command ") + name + " not found");
  }
}

// A table with one command per argument type, each echoing what it received.
std::vector<CommandRow> typed_table() {
  // An absent optional argument makes find return null, and the body then answers with JSON null.
  // ArgumentsAreCheckedByType expects exactly that for calls without "v".
  auto echo = [](CommandContext& ctx) -> Json {
    const Json* value = ctx.args.find("v");
    return value == nullptr ? Json(nullptr) : *value;
  };
  // The optional "first" is declared ahead of "v" so that a call with two bad values can show
  // which one is reported. Calls that leave it out are judged by "v" alone.
  auto row = [&](std::string_view name, ArgType type, bool optional) {
    return CommandRow{name, Route::task, {{"first", {ArgKind::i32}, true}, {"v", type, optional}},
                      {},   {},          echo};
  };
  std::vector<CommandRow> rows;
  rows.push_back(row("t_string", {ArgKind::string}, false));
  rows.push_back(row("t_bool_opt", {ArgKind::boolean}, true));
  rows.push_back(row("t_i32", {ArgKind::i32}, false));
  rows.push_back(row("t_u32", {ArgKind::u32}, false));
  rows.push_back(row("t_usize", {ArgKind::usize}, false));
  rows.push_back(row("t_i64_opt", {ArgKind::i64}, true));
  rows.push_back(row("t_strings", {ArgKind::string_list}, false));
  rows.push_back(row("t_pairs", {ArgKind::string_pairs}, false));
  rows.push_back(row("t_scope", {ArgKind::move_scope}, false));
  // A record carries the name of its struct, which turns up in the error text as "expected struct
  // FolderConfig".
  rows.push_back(row("t_record", {ArgKind::record, "FolderConfig"}, false));
  return rows;
}

TEST(DispatcherTest, ArgumentsAreCheckedByType) {
  Harness h(typed_table());
  struct Case {
    const char* command;
    const char* args;
    const char* error;  // nullptr: accepted and echoed
  };
  // The numbers sit at the edges of their types. 2147483648 is one above the largest i32,
  // 4294967295 is the largest u32 and 4294967296 is one too many, and 9223372036854775808 is one
  // above the largest i64. 18446744073709551615 must come back from usize unrounded. A fraction is
  // a type error even when it is whole, like 5.0, while an integer out of range is a value error.
  const Case cases[] = {
      {"t_string", R"({"v": "x", "extra": 1})", nullptr},
      {"t_string", R"({"v": null})", "invalid type: null, expected a string"},
      {"t_string", R"({"v": 5})", "invalid type: integer `5`, expected a string"},
      {"t_string", R"({"V": "x"})", "command t_string missing required key v"},
      {"t_bool_opt", R"({"v": null})", nullptr},
      {"t_bool_opt", R"({})", nullptr},
      {"t_bool_opt", R"({"v": "true"})", "invalid type: string \"true\", expected a boolean"},
      {"t_i32", R"({"v": -2147483648})", nullptr},
      {"t_i32", R"({"v": 2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {"t_u32", R"({"v": 4294967295})", nullptr},
      {"t_u32", R"({"v": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"t_u32", R"({"v": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {"t_u32", R"({"v": 5.0})", "invalid type: floating point `5.0`, expected u32"},
      {"t_u32", R"({"v": "5"})", "invalid type: string \"5\", expected u32"},
      {"t_usize", R"({"v": -1})", "invalid value: integer `-1`, expected usize"},
      {"t_usize", R"({"v": 18446744073709551615})", nullptr},
      {"t_i64_opt", R"({"v": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"t_i64_opt", R"({"v": true})", "invalid type: boolean `true`, expected i64"},
      {"t_strings", R"({"v": []})", nullptr},
      {"t_strings", R"({"v": ["a", 1]})", "invalid type: integer `1`, expected a string"},
      {"t_strings", R"({"v": {}})", "invalid type: map, expected a sequence"},
      {"t_pairs", R"({"v": [["a", "b"]]})", nullptr},
      {"t_pairs", R"({"v": [["a"]]})", "invalid length 1, expected a tuple of size 2"},
      {"t_pairs", R"({"v": ["ab"]})", "invalid type: string \"ab\", expected a tuple of size 2"},
      {"t_scope", R"({"v": "project"})", nullptr},
      {"t_scope", R"({"v": "Context"})",
       "unknown variant `Context`, expected `context` or `project`"},
      {"t_scope", R"({"v": {"context": null}})", nullptr},
      {"t_scope", R"({"v": {"other": null}})",
       "unknown variant `other`, expected `context` or `project`"},
      {"t_scope", R"({"v": {"project": 1}})", "invalid type: integer `1`, expected unit"},
      {"t_scope", R"({"v": {}})", "invalid type: map, expected enum MoveScope"},
      {"t_scope", R"({"v": 3})", "invalid type: integer `3`, expected enum MoveScope"},
      {"t_record", R"({"v": []})", "invalid type: sequence, expected struct FolderConfig"},
      // The first bad key in declared order is the one named.
      {"t_u32", R"({"first": "x", "v": -1})", "invalid type: string \"x\", expected i32"},
  };
  for (const auto& c : cases) {
    Json args = Json::parse(c.args);
    auto reply = h.call(c.command, args);
    if (c.error == nullptr) {
      EXPECT_TRUE(reply.ok) << c.command << " " << c.args << ": " << reply.value.dump();
      // Accepted values must come back unchanged. For an empty object there is no "v", so null is
      // expected, matching what the echo body returns for an absent argument.
      Json expected = args.contains("v") ? args["v"] : Json(nullptr);
      EXPECT_EQ(reply.value, expected) << c.command << " " << c.args;
      continue;
    }
    ASSERT_FALSE(reply.ok) << c.command << " " << c.args;
    // The key is found by searching the raw text for "first": "x" with exactly this spacing. A new
    // case with another bad value for "first" needs this condition extended, or the test will
    // expect "v".
    const std::string key =
        std::string(c.args).find("\"first\": \"x\"") != std::string::npos ? "first" : "v";
    // For t_usize with -1 the whole text is: invalid args `v` for command `t_usize`: invalid
    // value: integer `-1`, expected usize.
    EXPECT_EQ(reply.value, "invalid args `" + key + "` for command `" + c.command + "`: " + c.error)
        << c.args;
  }
}

TEST(DispatcherTest, SynchronousCommandsRunOnTheCallingThreadAndTasksElsewhere) {
  std::vector<CommandRow> rows;
  rows.push_back(
      {"sync", Route::synchronous, {}, {}, {}, [](CommandContext&) -> Json { return 1; }});
  rows.push_back({"task", Route::task, {}, {}, {}, [](CommandContext&) -> Json { return 2; }});
  Harness h(std::move(rows));

  auto sync_reply = std::make_shared<FutureReply>();
  h.dispatcher.dispatch({"sync", Json::object(), "main", sync_reply});
  // Answered before dispatch returned, on this thread.
  EXPECT_EQ(sync_reply->thread(), std::this_thread::get_id());
  // Dispatch has already delivered the answer here, so this wait only fetches the value.
  EXPECT_EQ(sync_reply->wait().value, 1);

  auto task_reply = std::make_shared<FutureReply>();
  h.dispatcher.dispatch({"task", Json::object(), "main", task_reply});
  EXPECT_EQ(task_reply->wait().value, 2);
  // Read after wait has returned, when the answer is in and the thread that gave it is settled.
  EXPECT_NE(task_reply->thread(), std::this_thread::get_id());
}

// The slow body blocks the thread it runs on, so the fast one can answer only on another thread.
// If tasks ran strictly one after the other, the wait for the fast reply would not end.
TEST(DispatcherTest, TasksAnswerInTheOrderTheyFinish) {
  std::promise<void> release;
  // A shared future can be copied into the body's lambda, which a plain std::future would not
  // allow for a body that has to be copyable.
  std::shared_future<void> released = release.get_future().share();
  std::vector<CommandRow> rows;
  rows.push_back({"slow", Route::task, {}, {}, {}, [released](CommandContext&) -> Json {
                    released.wait();
                    return "slow";
                  }});
  rows.push_back({"fast", Route::task, {}, {}, {}, [](CommandContext&) -> Json { return "fast"; }});
  Harness h(std::move(rows));
  auto slow = std::make_shared<FutureReply>();
  auto fast = std::make_shared<FutureReply>();
  h.dispatcher.dispatch({"slow", Json::object(), "main", slow});
  h.dispatcher.dispatch({"fast", Json::object(), "main", fast});
  EXPECT_EQ(fast->wait().value, "fast");  // while the first call still waits
  // Must stay below the wait for the fast reply. Released earlier, the slow call could finish
  // first and the test would say nothing about order.
  release.set_value();
  EXPECT_EQ(slow->wait().value, "slow");
}

TEST(DispatcherTest, BodiesReplyWithValuesNullAndErrorsUnchanged) {
  std::vector<CommandRow> rows;
  rows.push_back(
      {"nothing", Route::task, {}, {}, {}, [](CommandContext&) -> Json { return nullptr; }});
  rows.push_back({"fails", Route::task, {}, {}, {}, [](CommandContext&) -> Json {
                    throw CommandError("Failed to create task: disk full");
                  }});
  // The body would succeed, so an error reply shows that the missing state was noticed apart from
  // anything the body does.
  rows.push_back({"needs_db", Route::task, {}, {StateName::db}, {}, [](CommandContext&) -> Json {
                    return true;
                  }});
  rows.push_back({"bad_text", Route::task, {}, {}, {}, [](CommandContext&) -> Json {
                    // The byte FF does not occur in valid UTF-8, so the string can be held in
                    // memory but not written as JSON.
                    return std::string("\xFF");
                  }});
  // Deep inside a value, and as a key: found without writing the value, which is written
  // once, for the page.
  rows.push_back({"bad_deep", Route::task, {}, {}, {}, [](CommandContext&) -> Json {
                    // C3 opens a two-byte sequence whose second byte is absent, so the text ends
                    // in the middle of a character.
                    Json value = Json::array({"ok", Json{{"k", std::string("a\xC3")}}});
                    // Each pass wraps the value in one more array, which puts the bad string below
                    // 100,000 levels. A check that called itself once per level could run out of
                    // stack here.
                    for (int i = 0; i < 100'000; ++i) value = Json::array({std::move(value)});
                    return value;
                  }});
  rows.push_back({"bad_key", Route::task, {}, {}, {}, [](CommandContext&) -> Json {
                    return Json{{"fine", 1}, {std::string("\xFE"), 2}};
                  }});
  Harness h(std::move(rows));
  for (const char* name : {"bad_deep", "bad_key"}) {
    auto reply = h.call(name);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_THAT(reply.value.get<std::string>(), ::testing::HasSubstr("UTF-8")) << name;
  }
  EXPECT_EQ(h.call("nothing").value, nullptr);
  auto failed = h.call("fails");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "Failed to create task: disk full");
  EXPECT_FALSE(h.call("needs_db").ok);  // no state registered: an error, never a crash
  auto bad = h.call("bad_text");
  EXPECT_FALSE(bad.ok);  // a value that cannot be written as JSON becomes an error reply
  EXPECT_THAT(bad.value.get<std::string>(), ::testing::HasSubstr("UTF-8"));
}

// The values are read where the call holds them: file contents and images pass through
// arguments, and a copy per call would double them.
TEST(ArgumentsTest, ValuesReferToTheCallWithoutCopies) {
  const std::vector<ArgSpec> declared = {{"text", {ArgKind::string}},
                                         {"note", {ArgKind::string}, true}};
  // The text is 1 << 20, or 1,048,576, characters long, a size at which a copy per call would
  // matter. "other" is passed but not declared, for the check on undeclared keys below.
  const Json call = {{"text", std::string(1 << 20, 'x')}, {"other", 1}};
  const Arguments args("cmd", declared, call);
  // Compares addresses and not contents, so a copy fails even though its text is equal. It follows
  // that the call's JSON must outlive any reference taken from the arguments.
  EXPECT_EQ(&args.string("text"), &call["text"].get_ref<const std::string&>());
  // "note" is declared but absent from the call, which is a normal result for find. string has to
  // return a reference and has nothing to refer to, so it throws for the same key further down.
  EXPECT_EQ(args.find("note"), nullptr);
  // Reading a key the command does not declare is a defect of the body.
  EXPECT_THROW(args.find("other"), std::logic_error);
  EXPECT_THROW(args.string("note"), std::logic_error);
}

// A synchronous command must have answered when dispatch returns, but a coroutine may suspend
// before it has a result. The combination is refused when the dispatcher is built, so a wrong row
// shows up before the first call.
TEST(DispatcherTest, ACoroutineBodyCannotBeSynchronous) {
  std::vector<CommandRow> rows;
  rows.push_back(
      {"sync", Route::synchronous, {}, {}, {}, [](CommandContext&) -> Task<Json> { co_return 1; }});
  Runtime runtime(1, 1);
  EXPECT_THROW(Dispatcher(std::move(rows), std::make_shared<SharedStates>(), runtime, Services{}),
               std::logic_error);
}

// Blocking work is awaited on the blocking pool, so however many slow calls are under way the
// workers still answer `ping` and database reads.
TEST(DispatcherTest, BlockingBodiesLeaveTheWorkersFree) {
  // With 32 calls and 4 blocking threads, 28 calls have to queue. If they waited on the workers
  // instead, there would be more than enough of them to park both.
  constexpr int kBlockingCalls = 32;
  constexpr std::size_t kBlockingThreads = 4;
  tamsork_db::testing::TempDir dir;
  auto states = std::make_shared<SharedStates>();
  states->db = std::make_shared<DbState>(tamsork_db::init_database_at(dir / "tamsork.db"));

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::condition_variable changed;
  int holding = 0;
  std::vector<CommandRow> rows = app_command_rows();
  // Counts the call under the lock, then waits after the lock is gone. Waiting with the mutex held
  // would keep the next blocking thread from counting itself, and the count would stay at 1
  // instead of reaching 4.
  auto hold = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++holding;
    }
    changed.notify_all();
    released.wait();
  };
  rows.push_back({"hold", Route::task, {}, {}, {}, [&](CommandContext& ctx) -> Task<Json> {
                    // Suspends the coroutine while the pool runs hold, which gives the worker back
                    // for other calls. Calling hold directly would block the worker.
                    co_await ctx.runtime.blocking(hold);
                    co_return "released";
                  }});
  rows.push_back(
      {"count_projects", Route::task, {}, {StateName::db}, {}, [](CommandContext& ctx) -> Json {
         return db_operation(ctx, "count notebooks", [](tamsork_db::Connection& c) {
           return tamsork_db::testing::scalar(c, "SELECT COUNT(*) FROM projects");
         });
       }});
  // Declared after the mutex, the condition variable and the counter that hold refers to, so it is
  // destroyed before them.
  Harness h(std::move(rows), states, kBlockingThreads);

  std::vector<std::shared_ptr<FutureReply>> held;
  for (int i = 0; i < kBlockingCalls; ++i) {
    held.push_back(std::make_shared<FutureReply>());
    h.dispatcher.dispatch({"hold", Json::object(), "main", held.back()});
  }
  {
    // Every blocking thread is taken; the other calls queue behind them.
    std::unique_lock<std::mutex> lock(mutex);
    // Equality is enough: the four threads stay inside hold until the release, so the count cannot
    // pass 4 before then.
    changed.wait(lock, [&] { return holding == static_cast<int>(kBlockingThreads); });
  }
  auto ping = std::make_shared<FutureReply>();
  auto read = std::make_shared<FutureReply>();
  h.dispatcher.dispatch({"ping", Json::object(), "main", ping});
  h.dispatcher.dispatch({"count_projects", Json::object(), "main", read});
  // Only a bound for the failure: with the workers parked these would never answer.
  auto answered = [](const std::shared_ptr<FutureReply>& reply) {
    return reply->ready(std::chrono::seconds(60));
  };
  const bool ping_answered = answered(ping);
  const bool read_answered = answered(read);
  // The two results are stored and the bodies released before the assertions. An ASSERT that
  // returned first would tear the harness down with its blocking threads still waiting.
  release.set_value();
  ASSERT_TRUE(ping_answered);
  ASSERT_TRUE(read_answered);
  EXPECT_EQ(ping->wait().value, "pong");
  // The new database has no projects, and scalar gives the count as text, hence "0" as a string.
  EXPECT_EQ(read->wait().value, "0");
  for (auto& reply : held) EXPECT_EQ(reply->wait().value, "released");
  // Can be read without the lock, because the replies to the held calls have come in and so each
  // call has already counted itself.
  EXPECT_EQ(holding, kBlockingCalls);
}

// Reading, writing and walking the disk and probing the machine take a blocking thread, never
// a worker: while the one blocking thread is held they wait, and the workers still answer.
TEST(DispatcherTest, DiskAndMachineWorkWaitsForTheBlockingPool) {
  tamsork_db::testing::TempDir dir;
  // The file holds four bytes, which is where the 4 expected from get_file_size comes from.
  const std::string doc = (dir / "doc.md").string();
  { std::ofstream(doc) << "text"; }

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  std::vector<CommandRow> rows = command_table();
  // Can run only once, since a second set_value on the same promise throws. The test therefore
  // dispatches "hold" a single time.
  auto hold = [&] {
    holding.set_value();
    released.wait();
  };
  rows.push_back({"hold", Route::task, {}, {}, {}, [&](CommandContext& ctx) -> Task<Json> {
                    co_await ctx.runtime.blocking(hold);
                    co_return "released";
                  }});
  Harness h(std::move(rows));
  auto held = std::make_shared<FutureReply>();
  h.dispatcher.dispatch({"hold", Json::object(), "main", held});
  // Makes sure the only blocking thread is really taken. Without this wait, one of the commands
  // below could reach the pool first and answer early.
  holding.get_future().wait();

  struct Case {
    std::string command;
    Json args;
    std::optional<Json> value;  // none: any success
  };
  const Case cases[] = {
      {"read_file", {{"filePath", doc}}, Json("text")},
      {"write_file", {{"filePath", (dir / "new.md").string()}, {"content", "x"}}, Json(nullptr)},
      {"get_file_size", {{"filePath", doc}}, Json(4)},
      {"path_exists", {{"path", doc}}, Json(true)},
      {"create_folder", {{"path", (dir / "made").string()}}, Json(nullptr)},
      {"get_folder_markdown_files", {{"folderPath", dir.path().string()}}, std::nullopt},
      {"get_project_context_files", {{"projectPath", dir.path().string()}}, std::nullopt},
      {"db_scaffold_starting_folders", {{"folderPath", (dir / "start").string()}}, std::nullopt},
      {"get_system_info", Json::object(), std::nullopt},
  };
  std::vector<std::shared_ptr<FutureReply>> replies;
  for (const Case& c : cases) {
    replies.push_back(std::make_shared<FutureReply>());
    h.dispatcher.dispatch({c.command, c.args, "main", replies.back()});
  }
  auto ping = std::make_shared<FutureReply>();
  // Sent after the other commands, so one that wrongly ran on a worker has had a chance to answer
  // by the time ping does.
  h.dispatcher.dispatch({"ping", Json::object(), "main", ping});
  const bool ping_answered = ping->ready(std::chrono::seconds(60));
  std::vector<std::string> answered_early;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    // A timeout of zero only asks whether the reply is there. Collecting names instead of a count
    // lets the failure message say which commands did not wait.
    if (replies[i]->ready(std::chrono::seconds(0))) answered_early.push_back(cases[i].command);
  }
  // Comes after the early answers are collected and before the waits below, which depend on the
  // pool being free again.
  release.set_value();
  EXPECT_TRUE(ping_answered);
  EXPECT_EQ(answered_early, std::vector<std::string>{});
  EXPECT_EQ(held->wait().value, "released");
  for (std::size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(cases[i].command);
    const CommandReply reply = replies[i]->wait();
    EXPECT_TRUE(reply.ok) << reply.value.dump();
    if (cases[i].value) {
      EXPECT_EQ(reply.value, *cases[i].value);
    }
  }
}

// A state or service the process did not register, an argument the row does not declare, a
// stray exception: defects of the program, logged and answered as internal errors.
TEST(DispatcherTest, DefectsAreLoggedAndAnsweredAsInternalErrors) {
  std::vector<CommandRow> rows;
  // This body and the next return true, so their error replies can come only from the check of the
  // states and services the row declares.
  rows.push_back({"needs_db", Route::task, {}, {StateName::db}, {}, [](CommandContext&) -> Json {
                    return true;
                  }});
  rows.push_back(
      {"needs_opener", Route::task, {}, {}, {ServiceName::opener}, [](CommandContext&) -> Json {
         return true;
       }});
  rows.push_back(
      {"undeclared_argument", Route::synchronous, {}, {}, {}, [](CommandContext& ctx) -> Json {
         return ctx.args.string("path");
       }});
  rows.push_back({"stray_exception", Route::task, {}, {}, {}, [](CommandContext&) -> Json {
                    // Indexing past the end of an empty array throws the JSON library's own
                    // exception, which stands for one the dispatcher has no special knowledge of.
                    return Json::array().at(3);
                  }});
  rows.push_back({"user_error", Route::task, {}, {}, {}, [](CommandContext&) -> Json {
                    // A CommandError is meant for the user, so it is answered without the internal
                    // error wording and is not logged. Its stray FF byte comes back as EF BF BD,
                    // the UTF-8 form of the replacement character.
                    throw CommandError("Notebook folder does not exist: /a\xFF");
                  }});
  // Set up before the dispatcher is built and used, so that no line from this log target is
  // missed.
  tamsork::testing::TargetLogCapture log({"tamsork_app::commands"});
  Harness h(std::move(rows));
  struct Case {
    const char* command;
    std::string reply;
    bool logged;
  };
  const Case cases[] = {
      {"needs_db", "Internal error in command `needs_db`: state db is not registered", true},
      {"needs_opener", "Internal error in command `needs_opener`: service opener is not available",
       true},
      {"undeclared_argument",
       "Internal error in command `undeclared_argument`: argument not declared: path", true},
      {"user_error", "Notebook folder does not exist: /a\xEF\xBF\xBD", false},
  };
  for (const auto& c : cases) {
    auto reply = h.call(c.command);
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.value, c.reply) << c.command;
    // The log line is "error " followed by the reply text. The count must be exactly 1 for a
    // defect, so logging it twice fails as well.
    EXPECT_EQ(log.count("error " + c.reply), c.logged ? 1u : 0u) << c.command;
  }
  auto stray = h.call("stray_exception");
  EXPECT_FALSE(stray.ok);
  // Only the beginning is compared, because the rest is the JSON library's wording.
  EXPECT_THAT(stray.value.get<std::string>(),
              ::testing::StartsWith("Internal error in command `stray_exception`: "));
}

// Database failures reach the page as "Failed to <action>: <cause>", in valid UTF-8.
TEST(DbOperationTest, DatabaseErrorsBecomeTheBodysText) {
  tamsork_db::testing::TempDir dir;
  auto states = std::make_shared<SharedStates>();
  states->db = std::make_shared<DbState>(tamsork_db::init_database_at(dir / "tamsork.db"));
  // Wraps an operation in a command that passes "read notes" as its action, so database errors
  // from these rows begin with "Failed to read notes: ". The operation is captured by value
  // because the row outlives this call.
  auto row = [](std::string_view name, std::function<Json(tamsork_db::Connection&)> operation) {
    return CommandRow{
        name, Route::task, {}, {StateName::db}, {}, [operation](CommandContext& ctx) -> Json {
          return db_operation(ctx, "read notes", operation);
        }};
  };
  std::vector<CommandRow> rows;
  rows.push_back(row("query", [](tamsork_db::Connection& c) -> Json {
    // The statement already fails when it is prepared, so the return below is not reached.
    c.prepare("SELECT * FROM no_such_table");
    return nullptr;
  }));
  rows.push_back(row("custom", [](tamsork_db::Connection&) -> Json {
    throw tamsork_db::Error::custom("Notebook not found: \xC3");
  }));
  rows.push_back(row("own_text", [](tamsork_db::Connection&) -> Json {
    // A CommandError already carries text for the user, so db_operation has to let it through
    // without putting its own prefix in front.
    throw CommandError("Context not found: c1");
  }));
  rows.push_back(row("value", [](tamsork_db::Connection& c) -> Json {
    return tamsork_db::testing::scalar(c, "SELECT 40 + 2");
  }));
  rows.push_back(
      {"re_entrant", Route::task, {}, {StateName::db}, {}, [](CommandContext& ctx) -> Json {
         // The inner call asks for the connection while the outer operation still has it.
         return db_operation(ctx, "nest", [&](tamsork_db::Connection&) {
           return db_operation(ctx, "nest again", [](tamsork_db::Connection&) { return 1; });
         });
       }});
  Harness h(std::move(rows), states);

  EXPECT_EQ(h.call("value").value, "42");
  auto query = h.call("query");
  EXPECT_FALSE(query.ok);
  EXPECT_THAT(query.value.get<std::string>(), ::testing::StartsWith("Failed to read notes: "));
  EXPECT_THAT(query.value.get<std::string>(), ::testing::HasSubstr("no such table"));
  EXPECT_EQ(h.call("custom").value,
            "Failed to read notes: Custom Error: Notebook not found: \xEF\xBF\xBD");
  EXPECT_EQ(h.call("own_text").value, "Context not found: c1");
  // Taking the connection twice would deadlock: refused as a defect, and the connection
  // stays usable.
  auto nested = h.call("re_entrant");
  EXPECT_FALSE(nested.ok);
  EXPECT_THAT(nested.value.get<std::string>(), ::testing::HasSubstr("not re-entrant"));
  // Runs the same command as at the start, which succeeds only if the refused nested call gave the
  // connection back.
  EXPECT_EQ(h.call("value").value, "42");
}

// Unlike db_operation, this variant must keep the type of the exception, so that the caller can
// catch tamsork_db::Error and word the failure itself.
TEST(DbOperationTest, OwnErrorsPassTheOperationsFailureUnchanged) {
  tamsork_db::testing::TempDir dir;
  SharedStates states;
  states.db = std::make_shared<DbState>(tamsork_db::init_database_at(dir / "tamsork.db"));
  // Returns nothing, which shows that the function accepts operations without a result as well as
  // ones that yield a value, like the query for 6 * 7 below.
  const auto query = [](tamsork_db::Connection& c) { c.prepare("SELECT * FROM no_such_table"); };
  try {
    db_operation_own_errors(states, query);
    ADD_FAILURE() << "the failing query succeeded";
  } catch (const tamsork_db::Error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("no such table"));
    EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("Failed to back up")));
  }
  EXPECT_THROW(db_operation_own_errors(
                   states, [](tamsork_db::Connection&) -> int { throw CommandError("own text"); }),
               CommandError);
  EXPECT_EQ(db_operation_own_errors(states,
                                    [](tamsork_db::Connection& c) {
                                      return tamsork_db::testing::scalar(c, "SELECT 6 * 7");
                                    }),
            "42");
  // The connection is free again after a failure.
  EXPECT_EQ(db_operation(states, "read", [](tamsork_db::Connection&) { return 1; }), 1);
}

// Commands whose bodies reach the database through the adapter answer a failing statement
// with their own "Failed to …" (or prefixed) text, never as an internal error, on whichever
// thread their row runs them.
TEST(DbOperationTest, CommandBodiesAnswerDatabaseFailuresWithTheirOwnText) {
  // dropped_table is used twice: as the table removed before the call, and as the name that must
  // appear in the cause after the prefix.
  struct Case {
    std::string command;
    std::string dropped_table;
    Json args;
    std::string prefix;
  };
  const Json project = {{"projectId", "p"}};
  // db_delete_project is listed twice because deleteFiles makes it fail at a different step:
  // loading the notebooks instead of deleting one.
  const std::vector<Case> cases = {
      {"db_update_project", "projects", project, "Failed to fetch notebook: "},
      {"db_delete_project", "projects", project, "Failed to delete notebook: "},
      {"db_delete_project",
       "projects",
       {{"projectId", "p"}, {"deleteFiles", true}},
       "Failed to load notebooks: "},
      {"rename_notebook_root",
       "projects",
       {{"projectId", "p"}, {"newName", "notes"}},
       "Failed to fetch notebook: "},
      {"inspect_notebook_update", "projects", project, "Failed to load the notebook: "},
      {"create_new_project",
       "projects",
       {{"targetPath", "<dir>/fresh"}, {"projectTitle", "T"}, {"sourceFiles", Json::array()}},
       "Failed to save the notebook: "},
      {"db_repair_context_file_link",
       "session_contexts",
       {{"contextId", "c"}, {"documentId", "d"}, {"newPath", "/nowhere/x.md"}},
       "Failed to resolve notebook for context: "},
      {"db_create_project_repo",
       "project_repos",
       {{"projectId", "p"}, {"name", "r"}, {"path", "/nowhere/r"}},
       "Failed to save the repo: "},

      // Database-only rows, on a worker.
      {"db_list_project_groups", "context_groups", project, "Failed to list notebook groups: "},
      {"db_get_markers_for_project", "markers", project, "Failed to get markers: "},
      {"agent_get_api_key", "agent_api_keys", {{"agentId", "a"}}, "Failed to get agent API key: "},
      {"get_user_profile", "user_profile", Json::object(), "Failed to get user profile: "},
      {"db_get_project_context_view", "projects", project, "Failed to read the notebook's view: "},
      // Run whole on the blocking pool.
      {"db_create_context_with_folder",
       "session_contexts",
       {{"projectId", "p"}, {"name", "Plan"}},
       "Failed to create context: "},
      // Commands that word their database failures with a prefix of their own.
      {"get_frontmatter_index_health", "fm_documents", Json::object(),
       "Frontmatter health query failed: "},
      {"reindex_frontmatter", "projects", {{"mode", "all"}}, "Global frontmatter reindex failed: "},
  };
  for (const Case& c : cases) {
    // Each case needs a new database, since the previous one has lost a table. The notebook has to
    // be added before the drop, while the tables it is stored in still exist.
    testing::DbCommandHarness h;
    h.add_notebook("p", h.dir() / "p");
    h.with_db([&](tamsork_db::Connection& connection) {
      // With foreign keys enforced, SQLite first deletes the rows of a dropped table, which can
      // fail or cascade into tables that refer to it. Switching them off removes just the one
      // table.
      connection.execute("PRAGMA foreign_keys = OFF; DROP TABLE " + c.dropped_table + ";");
    });
    Json args = c.args;
    // The directory is known only once the harness exists, so the path in the case table is a
    // placeholder that is replaced here.
    if (args.contains("targetPath")) args["targetPath"] = (h.dir() / "fresh").string();
    const std::string error = h.error(c.command, args);
    EXPECT_THAT(error, ::testing::StartsWith(c.prefix)) << c.command << " " << c.args.dump();
    // Ties the error to the dropped table. A prefix alone could also come from some other failure
    // in the same step.
    EXPECT_THAT(error, ::testing::HasSubstr("no such table: " + c.dropped_table)) << c.command;
  }
}

TEST(AppCommandsTest, PingAppInfoAndExampleError) {
  Harness h;
  EXPECT_EQ(h.call("ping").value, "pong");
  // Comparing the written text also fixes the order of the keys, which a comparison of JSON values
  // might not.
  EXPECT_EQ(h.call("get_app_info").value.dump(),
            R"({"name":"tamsork-app","version":"0.1.0","platform":"linux"})");
  EXPECT_EQ(h.call("example_error", {{"shouldFail", false}}).value, "Success!");
  auto failed = h.call("example_error", {{"shouldFail", true}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "This is an example error message");
  EXPECT_EQ(h.call("example_error").value,
            "invalid args `shouldFail` for command `example_error`: command example_error "
            "missing required key shouldFail");
}

// Folder pickers start where HOME points, read at the time of the call; without a home the
// page gets an error text rather than an empty path.
TEST(AppCommandsTest, HomeDirectoryFollowsHomeOrFails) {
  const char* before = std::getenv("HOME");
  // Copied into a string because the pointer from getenv may no longer be valid once the variable
  // is changed.
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  Harness h;
  ::setenv("HOME", "/tmp/tamsork-home-probe", 1);
  auto found = h.call("get_home_directory");
  ::unsetenv("HOME");
  // USERPROFILE is cleared as well, so that the second call finds no home in either variable.
  const char* other = std::getenv("USERPROFILE");
  const std::optional<std::string> saved_other =
      other ? std::optional<std::string>(other) : std::nullopt;
  ::unsetenv("USERPROFILE");
  auto missing = h.call("get_home_directory");
  // The environment is put back before the first expectation. A variable that was unset at the
  // start needs no action, since it has been unset above.
  if (saved) ::setenv("HOME", saved->c_str(), 1);
  if (saved_other) ::setenv("USERPROFILE", saved_other->c_str(), 1);
  EXPECT_TRUE(found.ok);
  EXPECT_EQ(found.value, "/tmp/tamsork-home-probe");
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(missing.value.get<std::string>(), ::testing::HasSubstr("home directory"));
}

TEST(AppCommandsTest, SystemInfoFromTheProbe) {
  struct Case {
    std::optional<std::string> machine;
    std::optional<std::string> release;
    std::string expected;
  };
  const std::string arch = system::build_architecture();
  // A machine of the other common family than the build's: the app runs emulated there.
  const bool arm = arch == "arm64";
  // Without probe data the chip falls back to the build's own and the version is null. On an
  // x86_64 build the second case reports "aarch64", which must come out as "arm64" with translated
  // true. The version is the VERSION_ID value without its quotes, 12 here, and not the longer
  // PRETTY_NAME.
  const Case cases[] = {
      {std::nullopt, std::nullopt,
       R"({"os":"linux","osVersion":null,"chip":")" + arch + R"(","translated":false})"},
      {arm ? "x86_64" : "aarch64",
       "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n",
       std::string(R"({"os":"linux","osVersion":"12","chip":")") + (arm ? "x86_64" : "arm64") +
           R"(","translated":true})"},
      {arch, "VERSION_ID=\"24.04\"\n",
       R"({"os":"linux","osVersion":"24.04","chip":")" + arch + R"(","translated":false})"},
  };
  for (const auto& c : cases) {
    Harness h;
    // Setting the probe after the harness is built still works, because the dispatcher shares this
    // object and the command asks it during the call.
    h.probe->kernel_machine = c.machine;
    h.probe->release = c.release;
    EXPECT_EQ(h.call("get_system_info").value.dump(), c.expected);
  }
}

}  // namespace
}  // namespace tamsork::commands
