// The agent commands end to end: a scripted stand-in agent started through the login shell,
// driven through the dispatcher as the page drives it, with the events it causes recorded.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "agent/agent_session_manager.hpp"
#include "base/app_log.hpp"
#include "command_harness.hpp"
#include "recording_events.hpp"
#include "tamsork_system/testing/scoped_env.hpp"
#include "target_log_capture.hpp"

namespace tamsork::commands {
namespace {

using tamsork::testing::Emitted;
using tamsork::testing::RecordingEventSink;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Only a guard against a hang: every wait below ends at its event. A sanitized agent that
// writes a line of a million levels on two loaded cores needs more than ten seconds.
constexpr auto kLimit = std::chrono::seconds(60);

// Returns an empty list when the file does not exist, because the stream fails to open and the
// loop does not run. The polling waits rely on that: they start looking before the agent has
// written anything.
std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// True when the process has ended (gone, or a zombie nobody reaped yet).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  // No file or nothing to read there means the process has gone and has been reaped.
  if (!std::getline(stat, text)) return true;
  // The line reads "pid (name) state ...", and the name itself may hold spaces and brackets.
  // Searching for the last ')' skips it whole: in "42 (a) b) Z 1" the state is the character two
  // places after that bracket, here Z for a zombie.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Polls every 10 ms for conditions that raise no event, such as a file being written or a process
// ending. The steady clock keeps the limit right if the system time is changed.
bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, so that a condition met during the final sleep still counts.
  return done();
}

class AgentCommandsTest : public ::testing::Test {
 protected:
  // Runs also after a failed ASSERT has left the test early, so no agent outlives it. The members
  // are destroyed only afterwards, which keeps the sink and the folder alive while the agents are
  // being ended.
  void TearDown() override { h_.states().state->shutdown_all_agents(); }

  // The config of a stand-in agent `id` that follows `script` (one rule a line).
  Json agent(const std::string& id, const std::vector<std::string>& script,
             const std::string& working_directory = "") {
    // The agent is given two paths: the script it follows and the file it records its input in.
    // The script is closed before the config is returned, so it is fully on disk when the process
    // starts.
    std::ofstream out(files_.path() / (id + ".script"));
    for (const auto& line : script) out << line << "\n";
    out.close();
    return {{"id", id},
            {"displayName", "Fake"},
            {"command", TAMSORK_FAKE_AGENT_BIN},
            {"args", {(files_.path() / (id + ".script")).string(), log_of(id).string()}},
            {"workingDirectory", working_directory}};
  }
  // Depends on the id alone, so two agents started under one id in the same test share this path.
  std::filesystem::path log_of(const std::string& id) const {
    return files_.path() / (id + ".received");
  }
  // The lines agent `id` received, once there are at least `n`.
  std::vector<Json> received(const std::string& id, std::size_t n) {
    // Ends when enough lines are there or at the time limit. The file is then read again, so the
    // result may hold more than n lines; with fewer, the expectation fails but the list is still
    // returned. Each line must be JSON, or the parse throws.
    wait_until([&] { return read_lines(log_of(id)).size() >= n; });
    std::vector<Json> messages;
    for (const auto& line : read_lines(log_of(id))) messages.push_back(Json::parse(line));
    EXPECT_GE(messages.size(), n) << "agent " << id << " received too little";
    return messages;
  }

  Json initialize(const Json& config) { return h_.ok("agent_initialize", {{"config", config}}); }
  // Goes through h_.ok, so it is for agents whose script answers session/new with a session id.
  // That id is what the later prompt, cancel and disconnect calls are addressed to.
  std::string new_session(const std::string& agent_id, const std::string& folder = "/tmp") {
    return h_.ok("agent_new_session", {{"agentId", agent_id}, {"workingDirectory", folder}})
        .at("sessionId")
        .get<std::string>();
  }
  // Starts a call and returns at once; its reply comes later.
  std::shared_ptr<testing::FutureReply> start(const std::string& name, Json args) {
    // The reply is shared with the dispatcher, so it stays alive whichever of the two lets go of
    // it last. Tests use this in place of h_.ok when the answer depends on something they do next,
    // or when the wait needs a limit.
    auto reply = std::make_shared<testing::FutureReply>();
    h_.dispatcher().dispatch({name, std::move(args), "main", reply});
    return reply;
  }
  std::vector<Emitted> events_named(const std::string& name) {
    std::vector<Emitted> out;
    for (auto& event : sink_->events()) {
      if (event.name == name) out.push_back(event);
    }
    return out;
  }
  static Json text(const std::string& t) { return {{"type", "text"}, {"text", t}}; }
  // Waits for an `agent:status` event "disconnected".
  bool saw_disconnection() {
    // Used twice: as the condition the sink waits for, and again on the events it hands back,
    // since those also come back when the time runs out. The empty default for "status" lets
    // events without that key pass through.
    auto disconnected = [](const std::vector<Emitted>& events) {
      return std::any_of(events.begin(), events.end(), [](const Emitted& e) {
        return e.payload.value("status", "") == "disconnected";
      });
    };
    return disconnected(sink_->wait_until(disconnected, kLimit));
  }

  // The members are destroyed in reverse order, so h_, which runs the commands, goes first, while
  // the sink, the folder and SHELL are still in place. SHELL is fixed to /bin/sh so that the login
  // shell of whoever runs the tests has no influence.
  system::testing::ScopedEnv shell_{"SHELL", "/bin/sh"};
  tamsork_db::testing::TempDir files_;
  std::shared_ptr<RecordingEventSink> sink_ = std::make_shared<RecordingEventSink>();
  testing::DbCommandHarness h_{Services{.events = sink_}};
};

// Each line is a rule: the method it reacts to, then what the agent does, in order. $SESSION and
// $ID are filled in by the agent. Odd entries are mixed in on purpose: a number among the modes, a
// line that is not JSON, a result whose id is text where the request's is a number, a request for
// a method no test expects to be served, and an update that names no session.
const std::vector<std::string> kTalkative = {
    R"(initialize reply {"protocolVersion":"0.1.0","agentInfo":{"name":"Fake","version":"1.2"},"authMethods":["key",{"id":"x"},"oauth"]})",
    R"(session/new reply {"sessionId":"s-1","modes":["ask",3,"code"]})",
    R"(session/prompt send {"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"$SESSION","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Hel"}}}})",
    R"(session/prompt send not json at all)",
    R"(session/prompt send {"jsonrpc":"2.0","id":"$ID","result":{"stray":true}})",
    R"(session/prompt send {"jsonrpc":"2.0","id":77,"method":"fs/read_text_file","params":{}})",
    R"(session/prompt send {"jsonrpc":"2.0","method":"session/update","params":{"update":{"sessionUpdate":"tool_call","toolCallId":"t1","status":"Completed","content":[{"type":"text","text":"ok"}]}}})",
    R"(session/prompt reply {"stopReason":"end_turn"})",
};

// The object {"id":"x"} among the auth methods is reduced to its id, so the page gets a plain list
// of names. The single received line shows that an accepted initialize is not sent twice.
TEST_F(AgentCommandsTest, InitializeStartsTheAgentThroughTheLoginShell) {
  tamsork::testing::TargetLogCapture log({app_log::kAgentCommands.data()});
  Json info = initialize(agent("a1", kTalkative));
  EXPECT_EQ(
      info.dump(),
      R"({"protocolVersion":"0.1.0","agentInfo":{"name":"Fake","version":"1.2"},"authMethods":["key","x","oauth"]})");
  auto lines = read_lines(log_of("a1"));
  ASSERT_EQ(lines.size(), 1u);
  // The raw text is compared, not the parsed value, so the order of the keys and the first id, 1,
  // are checked too.
  EXPECT_EQ(
      lines[0],
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"0.1.0","clientCapabilities":{},"clientInfo":{"name":"Tamsork","version":"0.7.0"}}})");
  // There is no session yet, so this event carries the agent's own id in session_id; events after
  // agent_new_session carry the id the agent gave to the session.
  auto ready = sink_->wait_for("agent:status");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->dump(), R"({"session_id":"a1","status":"ready"})");
  // The agent's error stream reaches the log line by line.
  EXPECT_TRUE(log.wait_for("debug [a1 stderr] fake agent started", kLimit));
}

TEST_F(AgentCommandsTest, ProcessRunsInTheProjectFolderWithTheConfiguredEnvironment) {
  const auto project = files_.path() / "proj";
  h_.add_notebook("n1", project);
  // The agent answers session/new with facts about itself: the first time its current folder, the
  // second time a variable of its environment, each as the session id. The number after # picks
  // the nth request of that method.
  Json config = agent("env",
                      {"initialize reply {}", "session/new#1 reply-session cwd",
                       "session/new#2 reply-session env:TAMSORK_AGENT_TEST"},
                      (project / ".tamsork" / "sub").string());
  config["env"] = {{"TAMSORK_AGENT_TEST", "two words"}};
  initialize(config);
  // The working directory given is .tamsork/sub inside the notebook, yet the process has to run in
  // the project folder above it. canonical() resolves links in the temporary path, because a
  // process sees its folder in resolved form.
  EXPECT_EQ(new_session("env"), std::filesystem::canonical(project).string());
  // The value holds a space, so it would arrive cut or split if it were passed through the login
  // shell without quoting.
  EXPECT_EQ(new_session("env"), "two words");
}

TEST_F(AgentCommandsTest, SessionsAndPromptsStreamEventsAndCarryTheContextOnce) {
  const auto project = files_.path() / "proj";
  h_.add_notebook("n1", project);
  initialize(agent("a1", kTalkative));
  // The notebook folder is sent, but the request checked below has the project folder as cwd. Of
  // the modes "ask", 3 and "code" the number is dropped, and models, which the agent left out,
  // becomes an empty list.
  Json session = h_.ok("agent_new_session",
                       {{"agentId", "a1"}, {"workingDirectory", (project / ".tamsork").string()}});
  EXPECT_EQ(session.dump(), R"({"sessionId":"s-1","modes":["ask","code"],"models":[]})");
  auto lines = received("a1", 2);
  // Both sides are parsed and dumped again, which evens out spacing but still compares the order
  // of the keys. The id is 2 because initialize took 1.
  EXPECT_EQ(lines[1].dump(),
            Json::parse(R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{"cwd":")" +
                        project.string() + R"(","mcpServers":[]}})")
                .dump());

  // Removes the "ready" status of the start, so that the four events awaited below are the
  // prompt's own.
  sink_->clear();
  // One part of each kind: plain text, an image held in a data URL, and an image at a web address.
  // The data URL is split into its type and its base64 data; the web address becomes a link named
  // after the last part of its path.
  Json content = Json::array({text("hi"),
                              {{"type", "image_url"}, {"url", "data:image/png;base64,AQID"}},
                              {{"type", "image_url"}, {"url", "https://example.com/cat.png"}}});
  Json reply = h_.ok("agent_send_prompt", {{"sessionId", "s-1"}, {"content", content}});
  EXPECT_EQ(reply.dump(), R"({"stopReason":"end_turn"})");
  Json prompt = received("a1", 3)[2];
  EXPECT_EQ(prompt["id"], 3);
  EXPECT_EQ(prompt["method"], "session/prompt");
  Json blocks = prompt["params"]["prompt"];
  // Three parts were sent; the fourth block is the session context, put in front of them.
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0]["text"],
            "Tamsork session context:\n- Project directory: " + project.string() +
                "\n- Notebook directory: " + (project / ".tamsork").string() +
                "\nUse the project directory as your primary workspace. "
                "`.tamsork` is a notebook/docs subdirectory inside the "
                "project, not the whole workspace.\nIf a command such as `rg` "
                "is unavailable, fall back to `find`, `ls`, and `grep` to "
                "inspect files.");
  EXPECT_EQ(blocks[1].dump(), R"({"type":"text","text":"hi"})");
  EXPECT_EQ(blocks[2].dump(), R"({"type":"image","data":"AQID","mimeType":"image/png"})");
  EXPECT_EQ(blocks[3].dump(),
            R"({"type":"resource_link","uri":"https://example.com/cat.png","name":"cat.png"})");

  // The updates before the reply, in order; the junk lines and the agent's own request are
  // dropped, and "done" follows the reply.
  std::vector<std::string> seen;
  for (const auto& event : sink_->wait_for(4))
    seen.push_back(event.name + " " + event.payload.dump());
  // What the page gets is evened out: the update without a session goes to s-1, the status
  // "Completed" becomes "done", a tool call without a title is called "Tool Call", and a content
  // part without a url gets null. The stray result did not end the prompt either, or its reply
  // would not be end_turn.
  EXPECT_THAT(
      seen,
      ElementsAre(
          R"(agent:status {"session_id":"s-1","status":"prompting"})",
          R"(agent:message_chunk {"session_id":"s-1","text":"Hel"})",
          R"(agent:tool_call {"session_id":"s-1","tool_call_id":"t1","title":"Tool Call","status":"done","content":[{"type":"text","text":"ok","url":null}]})",
          R"(agent:status {"session_id":"s-1","status":"done"})"));

  h_.ok("agent_send_prompt", {{"sessionId", "s-1"}, {"content", Json::array({text("again")})}});
  EXPECT_EQ(received("a1", 4)[3]["params"]["prompt"].size(), 1u) << "the context goes once";

  // A new session makes the context due again; the old id is gone.
  new_session("a1", (project / ".tamsork").string());
  EXPECT_EQ(h_.error("agent_send_prompt", {{"sessionId", "nope"}, {"content", Json::array()}}),
            "No agent session found for session id nope");
  h_.ok("agent_send_prompt", {{"sessionId", "s-1"}, {"content", Json::array()}});
  // The sixth line: initialize, session/new, two prompts, session/new, and this prompt. The one
  // for "nope" was refused before anything was written. No content was sent, so the single block
  // is the context.
  EXPECT_EQ(received("a1", 6)[5]["params"]["prompt"].size(), 1u);
}

TEST_F(AgentCommandsTest, AFailedPromptLeavesTheContextDueAndOlderAgentsGetTheOldForm) {
  const auto project = files_.path() / "proj";
  h_.add_notebook("n1", project);
  // The first prompt fails outright. Each later session/prompt is refused as an unknown method,
  // which makes the client try the older name "prompt"; that rule answers with the older key
  // stop_reason, handed to the page as stopReason.
  initialize(agent("old", {"initialize reply {}", R"(session/new reply {"sessionId":"s"})",
                           "session/prompt#1 error boom", "session/prompt error Method not found",
                           R"(prompt reply {"stop_reason":"legacy"})"}));
  new_session("old", project.string());
  EXPECT_EQ(
      h_.error("agent_send_prompt", {{"sessionId", "s"}, {"content", Json::array({text("a")})}}),
      "boom");
  Json content = Json::array({{{"url", "u"}, {"type", "image_url"}}});
  EXPECT_EQ(h_.ok("agent_send_prompt", {{"sessionId", "s"}, {"content", content}}).dump(),
            R"({"stopReason":"legacy"})");
  // The five lines are initialize, session/new, the failed prompt, the second prompt, and its
  // repetition in the older form. The context counts as delivered only after a success, so it is
  // in both of the last two.
  auto lines = received("old", 5);
  EXPECT_EQ(lines[3]["params"]["prompt"].size(), 2u) << "the failed prompt left the context due";
  EXPECT_EQ(lines[4]["method"], "prompt");
  Json older = lines[4]["params"];
  EXPECT_EQ(older["sessionId"], "s");
  ASSERT_EQ(older["content"].size(), 2u);
  // The part was sent with its url first and arrives with its type first: the client builds the
  // block anew and does not pass on the page's object. The older form also keeps the page's own
  // type name, image_url.
  EXPECT_EQ(older["content"][1].dump(), R"({"type":"image_url","url":"u"})");
}

TEST_F(AgentCommandsTest, SessionRequestsFallBackToOlderForms) {
  struct Case {
    std::vector<std::string> rules;
    std::vector<std::string> methods;  // the requests after initialize, in order
    std::string error;                 // empty: success
  };
  const std::string ok = R"(reply {"sessionId":"s"})";
  // The error's wording picks the next step, whatever its case. An unknown method leads to
  // newSession; a complaint about parameters or a field repeats session/new without mcpServers.
  // When both are named, the method wins. After a step for parameters a "method not found" is
  // final, as the fourth case shows, and other errors are passed on at once. A null sessionId is
  // not replaced by session_id.
  const std::vector<Case> cases = {
      {{"session/new error -32601 Method NOT found", "newSession " + ok},
       {"session/new", "newSession"},
       ""},
      {{"session/new#1 error Unknown field `mcpServers`", "session/new#2 " + ok},
       {"session/new", "session/new"},
       ""},
      {{"session/new error unknown method", "newSession#1 error Invalid params",
        "newSession#2 " + ok},
       {"session/new", "newSession", "newSession"},
       ""},
      {{"session/new#1 error invalid params", "session/new#2 error method not found"},
       {"session/new", "session/new"},
       "method not found"},
      {{"session/new error unknown method and invalid params", "newSession error nope"},
       {"session/new", "newSession"},
       "nope"},
      {{"session/new error something else"}, {"session/new"}, "something else"},
      {{R"(session/new reply {"sessionId":null,"session_id":"x"})"},
       {"session/new"},
       "Agent did not return a session id"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets an agent of its own, so its record starts empty and the # counts in its rules
    // start at one.
    const std::string id = "ladder" + std::to_string(n++);
    SCOPED_TRACE(id);
    std::vector<std::string> script{"initialize reply {}"};
    script.insert(script.end(), c.rules.begin(), c.rules.end());
    initialize(agent(id, script));
    auto reply = h_.call("agent_new_session", {{"agentId", id}, {"workingDirectory", "/w"}});
    if (c.error.empty()) {
      EXPECT_TRUE(reply.ok) << reply.value.dump();
    } else {
      EXPECT_EQ(reply.value, c.error);
    }
    // One more than the expected methods, for initialize. The comparison runs over all the lines
    // found, so an extra request already recorded fails the case.
    auto lines = received(id, 1 + c.methods.size());
    std::vector<std::string> methods;
    for (std::size_t i = 1; i < lines.size(); ++i) methods.push_back(lines[i]["method"]);
    EXPECT_EQ(methods, c.methods);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const Json& params = lines[i]["params"];
      // The parameters follow from the place in the ladder: newSession has its own single key, the
      // first session/new is the full form, and a repeated one carries only cwd.
      if (lines[i]["method"] == "newSession") {
        EXPECT_EQ(params.dump(), R"({"workingDirectory":"/w"})");
      } else if (i == 1) {
        EXPECT_EQ(params.dump(), R"({"cwd":"/w","mcpServers":[]})");
      } else {
        EXPECT_EQ(params.dump(), R"({"cwd":"/w"})");
      }
    }
  }
  EXPECT_EQ(h_.error("agent_new_session", {{"agentId", "none"}, {"workingDirectory", ""}}),
            "No initialized agent session found for none");
}

TEST_F(AgentCommandsTest, PermissionRequestsRoundTrip) {
  // The prompt's rule sends only the question. The "@answer" rule fires when the client answers
  // it, and $ID:session/prompt stands for the id of the prompt still open, so the prompt ends only
  // after the permission does.
  initialize(agent(
      "p",
      {"initialize reply {}", R"(session/new reply {"sessionId":"s-p"})",
       R"(session/prompt send {"jsonrpc":"2.0","id":12,"method":"session/request_permission","params":{"toolCall":{"toolCallId":"tc","title":"Run rm"},"options":[{"optionId":"yes","name":"Yes"},{"id":"no"}]}})",
       R"(@answer send {"jsonrpc":"2.0","id":$ID:session/prompt,"result":{"stopReason":"cancelled"}})"}));
  new_session("p");
  auto prompt = start("agent_send_prompt", {{"sessionId", "s-p"}, {"content", Json::array()}});
  auto asked = sink_->wait_for("agent:permission_request", kLimit);
  ASSERT_TRUE(asked);
  // The agent's numeric id 12 becomes text for the page. An option may give its id as optionId or
  // as id, and one without a name is labelled by its id, as "no" is here.
  EXPECT_EQ(
      asked->dump(),
      R"({"session_id":"s-p","request_id":"12","tool_call_id":"tc","title":"Run rm","options":[{"id":"yes","label":"Yes","isDefault":false},{"id":"no","label":"no","isDefault":false}]})");
  EXPECT_FALSE(prompt->ready(std::chrono::seconds(0))) << "the prompt waits for the user";

  // The request id is right but the session is not, and the next call has it the other way round.
  // Neither uses the request up, since the proper answer below still finds it.
  EXPECT_EQ(h_.error("agent_respond_permission",
                     {{"sessionId", "other"}, {"requestId", "12"}, {"optionId", "yes"}}),
            "No agent session found for session id other");
  EXPECT_EQ(h_.error("agent_respond_permission",
                     {{"sessionId", "s-p"}, {"requestId", "13"}, {"optionId", "yes"}}),
            "Unknown permission request id: 13");
  // An option that was not offered reaches the agent unchanged.
  EXPECT_TRUE(h_.ok("agent_respond_permission",
                    {{"sessionId", "s-p"}, {"requestId", "12"}, {"optionId", "maybe"}})
                  .is_null());
  ASSERT_TRUE(prompt->ready(kLimit));
  EXPECT_EQ(prompt->wait().value.dump(), R"({"stopReason":"cancelled"})");
  auto lines = read_lines(log_of("p"));
  // Initialize, session/new, the prompt and one answer: the two refused calls wrote nothing to the
  // agent. In the answer the id is the number 12 again, as the agent sent it.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(
      lines[3],
      R"({"jsonrpc":"2.0","id":12,"result":{"outcome":{"outcome":"selected","optionId":"maybe"}}})");
  // A permission request can be answered once; afterwards its id is as unknown as one that was
  // never given out.
  EXPECT_EQ(h_.error("agent_respond_permission",
                     {{"sessionId", "s-p"}, {"requestId", "12"}, {"optionId", "yes"}}),
            "Unknown permission request id: 12");
}

TEST_F(AgentCommandsTest, AnAnswerToAnAgentThatHasGoneIsReportedAsAnEvent) {
  // The question comes without an id and without options, and the agent ends straight after it, so
  // there is something to answer but nobody left to read it.
  initialize(agent(
      "gone",
      {"initialize reply {}", R"(session/new reply {"sessionId":"s-g"})",
       R"(session/prompt send {"jsonrpc":"2.0","method":"session/request_permission","params":{}})",
       "session/prompt exit 0"}));
  new_session("gone");
  EXPECT_EQ(h_.error("agent_send_prompt", {{"sessionId", "s-g"}, {"content", Json::array()}}),
            "Agent process disconnected");
  auto asked = sink_->wait_for("agent:permission_request", kLimit);
  ASSERT_TRUE(asked);
  // The client made up this id, since the agent gave none, and the test must take it from the
  // event. The two options are defaults as well.
  const std::string request_id = asked->at("request_id");
  EXPECT_EQ(asked->at("options").size(), 2u);
  // The call itself succeeds. Writing to the closed pipe fails, and that failure reaches the page
  // as an agent:error event, not as the command's error.
  h_.ok("agent_respond_permission",
        {{"sessionId", "s-g"}, {"requestId", request_id}, {"optionId", "allow_once"}});
  auto error = sink_->wait_for("agent:error", kLimit);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->at("session_id"), "s-g");
  EXPECT_EQ(error->at("error_type"), "transport_error");
  EXPECT_EQ(error->at("message"),
            "Failed to send permission response to agent: Broken pipe (os error 32)");
}

TEST_F(AgentCommandsTest, CancelWritesTheNotificationAndReportsDone) {
  initialize(agent("c", {"initialize reply {}", R"(session/new reply {"sessionId":"s-c"})"}));
  new_session("c");
  EXPECT_EQ(h_.error("agent_cancel", {{"sessionId", "x"}}),
            "No agent session found for session id x");
  sink_->clear();
  EXPECT_TRUE(h_.ok("agent_cancel", {{"sessionId", "s-c"}}).is_null());
  // The third line, after initialize and session/new. It has no id because it is a notification:
  // the agent owes no reply, so the "done" status below comes without one.
  EXPECT_EQ(received("c", 3)[2].dump(),
            R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s-c"}})");
  auto events = sink_->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(), R"({"session_id":"s-c","status":"done"})");
}

TEST_F(AgentCommandsTest, AnAgentThatDiesMidRequestFailsItAndEveryLaterOne) {
  // The agent exits while the prompt is open, so that prompt can only be ended by the client
  // noticing the closed output.
  initialize(agent("d", {"initialize reply {}", R"(session/new reply {"sessionId":"s-d"})",
                         "session/prompt exit 3"}));
  new_session("d");
  EXPECT_EQ(h_.error("agent_send_prompt", {{"sessionId", "s-d"}, {"content", Json::array()}}),
            "Agent process disconnected");
  // The failed reply and the status event are not bound to arrive together, so the event is
  // awaited before the list is taken. The count of exactly 1 then rules out a second report from
  // another path.
  ASSERT_TRUE(saw_disconnection());
  auto disconnected = events_named("agent:status");
  EXPECT_EQ(std::count_if(disconnected.begin(), disconnected.end(),
                          [](const Emitted& e) {
                            return e.payload.dump() ==
                                   R"({"session_id":"s-d","status":"disconnected"})";
                          }),
            1);
  // The record stays; a later request fails at once instead of waiting.
  EXPECT_THAT(h_.error("agent_send_prompt", {{"sessionId", "s-d"}, {"content", Json::array()}}),
              AnyOf("Agent process disconnected", "Broken pipe (os error 32)"));
}

// The byte ff cannot occur in UTF-8, so the line cannot be taken as text. This ends the reading of
// the agent's output, though the process still runs.
TEST_F(AgentCommandsTest, OutputThatIsNotUtf8EndsTheReaderAndLaterRequestsFailAtOnce) {
  // The agent keeps running and reading; only its output is unusable.
  initialize(agent("u", {"initialize reply {}", R"(session/new reply {"sessionId":"s-u"})",
                         "session/prompt hex 7b22ff220a"}));
  new_session("u");
  EXPECT_EQ(h_.error("agent_send_prompt", {{"sessionId", "s-u"}, {"content", Json::array()}}),
            "Agent process disconnected");
  // Here only one text is allowed, unlike after an agent's death: the process still reads its
  // input, so the write succeeds and "Broken pipe" cannot come up. The request fails because no
  // reader is left to receive its reply.
  EXPECT_EQ(h_.error("agent_send_prompt", {{"sessionId", "s-u"}, {"content", Json::array()}}),
            "Agent process disconnected");
  EXPECT_EQ(received("u", 4).size(), 4u) << "the second prompt was written all the same";
}

// The error stream is read to its end whatever bytes it carries: a line that is not UTF-8 is
// logged with U+FFFD in place of its bad bytes, and the agent, whose pipe stays open, lives on
// to write and answer more.
TEST_F(AgentCommandsTest, AnErrorLineThatIsNotUtf8IsLoggedReplacedAndTheAgentLivesOn) {
  tamsork::testing::TargetLogCapture log({app_log::kAgentCommands.data()});
  // The "@start" rule writes its bad line before the first request arrives; the second error line
  // belongs to the prompt. A reader that stopped at the first would not see the second.
  initialize(agent("w", {"@start hex 636166e920737461727465640a stderr", "initialize reply {}",
                         R"(session/new reply {"sessionId":"s-w"})",
                         "session/prompt hex 7374696c6c20686572650a stderr",
                         R"(session/prompt reply {"stopReason":"end_turn"})"}));
  new_session("w");
  EXPECT_TRUE(log.wait_for("debug [w stderr] caf\uFFFD started", kLimit));
  EXPECT_EQ(h_.ok("agent_send_prompt", {{"sessionId", "s-w"}, {"content", Json::array()}}).dump(),
            R"({"stopReason":"end_turn"})");
  // This line is written only after the bad one has been logged, so finding it shows that the
  // error stream was still being read.
  EXPECT_TRUE(log.wait_for("debug [w stderr] still here", kLimit));
}

// Covers three things that could hold a shutdown up: a request the agent will not answer, a writer
// blocked on a full pipe, and a helper process the agent started. The two calls have to be
// answered and the helper has to be gone.
TEST_F(AgentCommandsTest, ShutdownEndsAnAgentThatIgnoresItsInput) {
  const auto helper_pid = files_.path() / "helper.pid";
  // After its first prompt the agent reads nothing more and never ends by itself.
  initialize(agent("deaf", {"initialize reply {}", R"(session/new reply {"sessionId":"s-z"})",
                            "session/new helper " + helper_pid.string(), "session/prompt deaf"}));
  new_session("deaf");
  // The helper is started around the answer to session/new, so its id may reach the file a little
  // after the session exists.
  ASSERT_TRUE(wait_until([&] { return !read_lines(helper_pid).empty(); }));
  const pid_t helper = std::stoi(read_lines(helper_pid)[0]);
  auto waiting = start("agent_send_prompt", {{"sessionId", "s-z"}, {"content", Json::array()}});
  received("deaf", 3);  // the agent has it and no longer reads
  // A prompt far larger than a pipe holds: its writer is stuck until the agent goes.
  auto stuck =
      start("agent_send_prompt",
            {{"sessionId", "s-z"}, {"content", Json::array({text(std::string(4 << 20, 'x'))})}});

  // The shutdown waits for neither the agent nor the stuck writer: it ends while both would
  // still be waiting, and only a hang reaches the guard.
  auto shut_down = std::make_shared<std::promise<void>>();
  auto shut = shut_down->get_future();
  // The thread is detached and owns a share of the promise, so a shutdown that hangs fails the
  // check below at its limit. Joining the thread would hang the test as well, and a promise on the
  // stack could be gone when the thread sets it.
  std::thread([this, shut_down] {
    h_.states().state->shutdown_all_agents();
    shut_down->set_value();
  }).detach();
  ASSERT_EQ(shut.wait_for(kLimit), std::future_status::ready)
      << "the shutdown waited for the agent or its stuck writer";

  ASSERT_TRUE(waiting->ready(kLimit));
  EXPECT_EQ(waiting->wait().value, "Agent disconnected");
  ASSERT_TRUE(stuck->ready(kLimit));
  // Its writer either had registered it (then it is answered) or meets the closed pipe; when
  // the call came after the shutdown, its session is gone.
  EXPECT_THAT(stuck->wait().value.get<std::string>(),
              AnyOf("Agent disconnected", "Broken pipe (os error 32)",
                    "No agent session found for session id s-z"));
  // Ending the agent alone would not be enough: the helper is a process of its own and has to go
  // with it.
  EXPECT_TRUE(wait_until([&] { return process_gone(helper); })) << "the agent's helper lives on";
  EXPECT_FALSE(h_.states().state->find("deaf"));
}

TEST_F(AgentCommandsTest, DisconnectFailsTheWaitingRequestsAndFreesTheId) {
  const auto pid_file = files_.path() / "first.pid";
  initialize(agent("x", {"initialize reply {}", R"(session/new reply {"sessionId":"s-x"})",
                         "session/new helper " + pid_file.string()}));
  new_session("x");
  // Two prompts are open at once, to show that a disconnect fails all of the waiting requests and
  // not just the latest.
  auto first = start("agent_send_prompt", {{"sessionId", "s-x"}, {"content", Json::array()}});
  auto second = start("agent_send_prompt", {{"sessionId", "s-x"}, {"content", Json::array()}});
  received("x", 4);  // both prompts are with the agent
  sink_->clear();
  EXPECT_TRUE(h_.ok("agent_disconnect", {{"sessionId", "s-x"}}).is_null());
  ASSERT_TRUE(first->ready(kLimit));
  ASSERT_TRUE(second->ready(kLimit));
  EXPECT_EQ(first->wait().value, "Agent disconnected");
  EXPECT_EQ(second->wait().value, "Agent disconnected");
  auto status = sink_->wait_for("agent:status");
  ASSERT_TRUE(status);
  // One disconnect gives one status event as the first after the clear, under the session's id.
  EXPECT_EQ(status->dump(), R"({"session_id":"s-x","status":"disconnected"})");
  EXPECT_TRUE(wait_until([&] { return process_gone(std::stoi(read_lines(pid_file)[0])); }));

  // The session left the records together with its agent, so a second disconnect finds nothing and
  // reports that.
  EXPECT_EQ(h_.error("agent_disconnect", {{"sessionId", "s-x"}}),
            "No agent session found for session id s-x");
  EXPECT_EQ(h_.error("agent_cancel", {{"sessionId", ""}}),
            "No agent session found for session id ");
  // The new agent gets the same id and with it the same record file. Removing the old one makes
  // the first line found the new process's own.
  std::filesystem::remove(log_of("x"));
  initialize(agent("x", {"initialize reply {}"}));
  EXPECT_EQ(received("x", 1)[0]["id"], 1) << "a new process counts its ids afresh";
}

TEST_F(AgentCommandsTest, ASecondInitializeReplacesTheFirstAgent) {
  const auto pid_file = files_.path() / "first.pid";
  // The first agent starts a helper during initialize, and the helper's end is how the test sees
  // that the first agent's processes were ended.
  initialize(agent("r", {"initialize reply {}", "initialize helper " + pid_file.string(),
                         R"(session/new reply {"sessionId":"old"})"}));
  new_session("r");
  ASSERT_TRUE(wait_until([&] { return !read_lines(pid_file).empty(); }));
  const pid_t helper = std::stoi(read_lines(pid_file)[0]);
  // The same id is initialized again with a new script and without a disconnect; the client has to
  // end the old process itself.
  initialize(agent("r", {R"(initialize reply {"agentInfo":{"name":"Second"}})"}));
  EXPECT_TRUE(wait_until([&] { return process_gone(helper); })) << "the first agent lives on";
  // Sessions do not move over to the replacing agent: an id given out by the first one is unknown
  // afterwards.
  EXPECT_EQ(h_.error("agent_send_prompt", {{"sessionId", "old"}, {"content", Json::array()}}),
            "No agent session found for session id old");
}

// However deep an agent nests a line, whoever waits on it hears back: the request of ours it
// answers fails with the depth error, and a request of the agent's own is answered with it.
TEST_F(AgentCommandsTest, LinesNestedTooDeeplyAreAnsweredWithTheDepthError) {
  const std::string too_deep = "JSON nested deeper than 128 levels";
  // 129 is one past the limit of 128; the larger depths check that the refusal works without a
  // stack that grows with the nesting.
  for (const std::size_t depth : {129u, 10'000u, 100'000u, 1'000'000u}) {
    SCOPED_TRACE(std::to_string(depth) + " levels");
    // The line's own object is one level.
    const std::string nested = std::string(depth - 1, '[') + std::string(depth - 1, ']');
    const std::string id = "deep" + std::to_string(depth);
    // Started without waiting, so that a call that is not answered fails at the limit below and
    // does not block the test. The script sends a request of the agent's own with the deep value
    // first, then answers initialize with the same value.
    auto reply = start("agent_initialize",
                       {{"config", agent(id, {R"(initialize send {"jsonrpc":"2.0","id":"q",)"
                                              R"("method":"session/request_permission",)"
                                              R"("params":)" +
                                                  nested + "}",
                                              "initialize reply " + nested})}});
    ASSERT_TRUE(reply->ready(kLimit)) << "the call was never answered";
    const CommandReply answer = reply->wait();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, too_deep);
    // Asked twice (the second time with the protocol's number), it answered twice alike.
    const std::vector<Json> lines = received(id, 4);
    // Initialize as text, the refusal of the agent's request, initialize as a number, and the
    // second refusal. The refusal comes before the second attempt because the agent's request
    // stands before its reply in the output.
    ASSERT_EQ(lines.size(), 4u);
    const std::string refusal =
        R"({"jsonrpc":"2.0","id":"q","error":{"code":-32600,"message":")" + too_deep + "\"}}";
    // Although the line is not taken as a value, its id "q" is known in the answer, so the agent
    // can match it to its request. The code -32600 is JSON-RPC's "Invalid Request".
    EXPECT_EQ(lines[1].dump(), refusal);
    EXPECT_EQ(lines[3].dump(), refusal);
  }
}

TEST_F(AgentCommandsTest, StartFailuresAreReported) {
  {
    // The shell itself cannot be started, so no process exists and the error type is spawn_failed.
    // The block restores /bin/sh for the rest of the test.
    system::testing::ScopedEnv shell("SHELL", "/no/such/shell");
    EXPECT_EQ(h_.error("agent_initialize", {{"config", agent("s", {})}}),
              "Failed to spawn agent process: No such file or directory (os error 2)");
  }
  auto error = sink_->wait_for("agent:error");
  ASSERT_TRUE(error);
  EXPECT_EQ(
      error->dump(),
      R"x({"session_id":"s","error_type":"spawn_failed","message":"Failed to spawn agent process: No such file or directory (os error 2)"})x");

  // A refused initialize leaves the agent registered and running.
  sink_->clear();
  EXPECT_EQ(h_.error("agent_initialize",
                     {{"config", agent("refused", {"initialize error no thanks",
                                                   R"(session/new reply {"sessionId":"late"})"})}}),
            "no thanks");
  error = sink_->wait_for("agent:error");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->dump(),
            R"({"session_id":"refused","error_type":"protocol_error","message":"no thanks"})");
  // The session can be opened without another initialize, which proves that the refused agent is
  // still registered and still answers.
  EXPECT_EQ(new_session("refused"), "late");

  // A program that cannot be found: the login shell ends with its status for that, and the
  // command names the program by the path it was looked for at.
  const std::string folder = files_.path().string();
  // The message depends on how the program was named. A path is reported as it is, without the
  // arguments behind it; a bare name is reported with the PATH it was searched in; a relative path
  // is joined to the working folder, giving the place that was tried.
  const struct {
    std::string command;
    std::string folder;
    std::string error;
  } missing_programs[] = {
      {"/no/such/agent --acp", "", "Agent program not found: /no/such/agent"},
      {"no-such-agent-program", "",
       "Agent program not found: no-such-agent-program is in no folder of the login shell's "
       "PATH"},
      {"./bin/agent", folder, "Agent program not found: " + folder + "/bin/agent"},
  };
  for (const auto& c : missing_programs) {
    sink_->clear();
    Json missing = agent("missing", {}, c.folder);
    // Only the command is exchanged; the script's arguments stay in the config but are not used,
    // since no program runs to read them.
    missing["command"] = c.command;
    EXPECT_EQ(h_.error("agent_initialize", {{"config", missing}}), c.error);
    error = sink_->wait_for("agent:error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->at("message"), c.error);
    // The login shell did start in these cases, so they count as protocol_error, not as
    // spawn_failed like the shell that could not be run.
    EXPECT_EQ(error->at("error_type"), "protocol_error");
  }
  // An agent that ends for another reason is reported by its status and what it said.
  EXPECT_EQ(h_.error("agent_initialize", {{"config", agent("ends", {"initialize exit 3"})}}),
            "Agent process exited with status 3.\nIts last error output:\nfake agent started");

  Json config = agent("bad", {});
  config.erase("workingDirectory");
  EXPECT_EQ(
      h_.error("agent_initialize", {{"config", config}}),
      "invalid args `config` for command `agent_initialize`: missing field `workingDirectory`");
  // No session "s" was ever opened, yet the error speaks of the content: the arguments are checked
  // before the session is looked up.
  EXPECT_EQ(h_.error("agent_send_prompt",
                     {{"sessionId", "s"}, {"content", Json::array({{{"type", "audio"}}})}}),
            "invalid args `content` for command `agent_send_prompt`: unknown variant `audio`, "
            "expected `text` or `image_url`");
}

// An agent whose program runs and then ends before it answers is reported by its exit status
// and the last lines of its error stream, also when the status is the shells' 127 for a
// command they did not find: only a missing configured program is "not found".
TEST_F(AgentCommandsTest, AnAgentThatEndsBeforeAnsweringIsReportedWithItsErrorOutput) {
  // Writes far more than is kept: a thousand numbered lines, one of 600 zeros (%0600d pads the
  // number 0 to that width), and a last word wrapped in colour sequences.
  std::string lines_and_long_line =
      "'i=0; while [ $i -lt 1000 ]; do echo line $i >&2; "
      "i=$((i+1)); done; printf \"%0600d\\n\" 0 >&2; "
      "printf \"\\033[31mfailed\\033[0m\\n\" >&2; exit 2'";
  // The last eight lines: 994 to 999 are six, then the long one cut to 300 characters with an
  // ellipsis, then "failed" without its colours.
  std::string kept;
  for (int i = 994; i < 1000; ++i) kept += "\nline " + std::to_string(i);
  kept += "\n" + std::string(300, '0') + "…\nfailed";
  const struct {
    std::vector<std::string> args;  // of /bin/sh
    std::string error;
  } cases[] = {
      // The program, /bin/sh, is there; the one it was told to run is not.
      {{"-c", "some-missing-tool --acp"},
       "Agent process exited with status 127.\nIts last error output:\n--acp: 1: "
       "some-missing-tool: not found"},
      {{"-c", "'echo starting; echo \"fatal: no API key\" >&2; exit 2'"},
       "Agent process exited with status 2.\nIts last error output:\nfatal: no API key"},
      {{"-c", "'exit 4'"}, "Agent process exited with status 4"},
      // A line that is not UTF-8 neither ends the reading nor loses what follows it.
      {{"-c", "'printf \"caf\\351 starting\\n\" >&2; echo \"fatal: no API key set\" >&2; exit 3'"},
       "Agent process exited with status 3.\nIts last error output:\ncaf\uFFFD starting\nfatal: "
       "no API key set"},
      // Only the last lines, each bounded, without the terminal's escape sequences.
      {{"-c", lines_and_long_line},
       "Agent process exited with status 2.\nIts last error output:" + kept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    sink_->clear();
    Json config = agent("ending", {});
    config["command"] = "/bin/sh";
    // The arguments pass through the login shell, which splits them at spaces. That is why most of
    // them bring their own single quotes. The first does not: --acp becomes a word of its own,
    // which the inner shell takes as its own name, and so its message begins with "--acp: 1:".
    config["args"] = c.args;
    EXPECT_EQ(h_.error("agent_initialize", {{"config", config}}), c.error);
    auto error = sink_->wait_for("agent:error");
    ASSERT_TRUE(error);
    // The event has to carry the same full text as the command's error, including the lines of
    // error output.
    EXPECT_EQ(error->at("message"), c.error);
    EXPECT_EQ(error->at("error_type"), "protocol_error");
  }
}

TEST_F(AgentCommandsTest, ARefusedInitializeIsAskedOnceMoreWithTheProtocolNumber) {
  // The two forms differ in the id, which counts on to 2, and in the version, which is the text
  // "0.1.0" first and the number 1 on the second try.
  const std::string text_form =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"0.1.0","clientCapabilities":{},"clientInfo":{"name":"Tamsork","version":"0.7.0"}}})";
  const std::string number_form =
      R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{},"clientInfo":{"name":"Tamsork","version":"0.7.0"}}})";
  struct Case {
    std::vector<std::string> rules;
    std::string outcome;  // the info's protocolVersion, or the error text
    bool ok;
    std::vector<std::string> lines;  // what the agent received
    std::string logged;
  };
  // Accepted at once, accepted on the second try, and refused twice. The number 1 reaches the page
  // as the text "1", so its type does not depend on the form the agent took. After two refusals
  // the first error is the one reported, and no line is logged for an acceptance.
  const std::vector<Case> cases = {
      {{R"(initialize reply {"protocolVersion":"0.1.0"})"},
       "0.1.0",
       true,
       {text_form},
       R"(info Agent i0 accepted initialize with the text protocol version "0.1.0")"},
      {{"initialize#1 error Invalid params", R"(initialize#2 reply {"protocolVersion":1})"},
       "1",
       true,
       {text_form, number_form},
       "info Agent i1 accepted initialize with the protocol version number 1"},
      {{"initialize#1 error first refusal", "initialize#2 error second refusal"},
       "first refusal",
       false,
       {text_form, number_form},
       ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "i" + std::to_string(n++);
    SCOPED_TRACE(id);
    tamsork::testing::TargetLogCapture log({app_log::kAgentCommands.data()});
    // Drops the events of the case before, so that an agent:error found below belongs to this
    // agent.
    sink_->clear();
    auto reply = h_.call("agent_initialize", {{"config", agent(id, c.rules)}});
    ASSERT_EQ(reply.ok, c.ok) << reply.value.dump();
    if (c.ok) {
      EXPECT_EQ(reply.value.at("protocolVersion"), c.outcome);
      EXPECT_TRUE(log.wait_for(c.logged, kLimit));
    } else {
      EXPECT_EQ(reply.value, c.outcome);
      auto error = sink_->wait_for("agent:error");
      ASSERT_TRUE(error);
      EXPECT_EQ(error->at("message"), c.outcome);
    }
    // The whole record is compared, so a third attempt, or a second one after a success, would
    // fail here.
    EXPECT_EQ(read_lines(log_of(id)), c.lines);
  }
}

TEST_F(AgentCommandsTest, ACancelAnswersTheWaitingPermissionRequestsOfItsSession) {
  // $N is the test's own placeholder, replaced below before the script is written; $SESSION is
  // left for the agent to fill in.
  const std::string ask =
      R"(session/prompt send {"jsonrpc":"2.0","id":$N,"method":"session/request_permission","params":{"sessionId":"$SESSION","toolCall":{"toolCallId":"t"},"options":[{"optionId":"allow","name":"Allow"}]}})";
  auto asking = [&](const std::string& rpc_id) {
    std::string rule = ask;
    rule.replace(rule.find("$N"), 2, rpc_id);
    return rule;
  };
  // The questions use the number 0 and the text "b" as ids, since an id has to go back in its own
  // type and 0 must not be mistaken for no id. The prompt is answered only on the second answer,
  // so a cancel that settled just one question would leave it open.
  initialize(agent(
      "w",
      {"initialize reply {}", R"(session/new reply {"sessionId":"s-w"})", asking("0"),
       asking("\"b\""),
       R"(@answer#2 send {"jsonrpc":"2.0","id":$ID:session/prompt,"result":{"stopReason":"cancelled"}})"}));
  new_session("w");
  auto prompt = start("agent_send_prompt", {{"sessionId", "s-w"}, {"content", Json::array()}});
  // The cancel may be sent only when both questions have been shown; an earlier one would find
  // fewer waiting and test something else.
  ASSERT_TRUE(sink_
                  ->wait_until(
                      [](const auto& events) {
                        return std::count_if(events.begin(), events.end(), [](const Emitted& e) {
                                 return e.name == "agent:permission_request";
                               }) == 2;
                      },
                      kLimit)
                  .size());
  EXPECT_TRUE(h_.ok("agent_cancel", {{"sessionId", "s-w"}}).is_null());
  ASSERT_TRUE(prompt->ready(kLimit)) << "the agent waits on its questions";
  EXPECT_EQ(prompt->wait().value.dump(), R"({"stopReason":"cancelled"})");
  auto lines = read_lines(log_of("w"));
  // Initialize, session/new, the prompt, the cancel and two answers. The notification comes first,
  // so the agent knows of the cancel before it reads the outcome of its questions, which are
  // answered in the order they were asked.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3],
            R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s-w"}})");
  EXPECT_EQ(lines[4], R"({"jsonrpc":"2.0","id":0,"result":{"outcome":{"outcome":"cancelled"}}})");
  EXPECT_EQ(lines[5], R"({"jsonrpc":"2.0","id":"b","result":{"outcome":{"outcome":"cancelled"}}})");
  EXPECT_EQ(h_.error("agent_respond_permission",
                     {{"sessionId", "s-w"}, {"requestId", "0"}, {"optionId", "allow"}}),
            "Unknown permission request id: 0")
      << "an answered request cannot be answered again";
}

// Agents that do not keep to the protocol's manners: each is bounded, and one past a bound is
// disconnected with a reason the page shows.
class HostileAgentTest : public AgentCommandsTest {
 protected:
  // Waits for the disconnected status and then looks for the error without any further wait, so
  // the reason must have been sent by the time the status is seen. Gives an empty text when there
  // was none.
  std::string disconnected_with(const std::string& id) {
    EXPECT_TRUE(saw_disconnection()) << id << " was not disconnected";
    auto error = sink_->wait_for("agent:error", std::chrono::milliseconds(0));
    return error ? error->at("message").get<std::string>() : "";
  }
};

TEST_F(HostileAgentTest, AnAgentPastAReadingBoundIsDisconnectedWithTheReason) {
  tamsork::testing::TargetLogCapture log({app_log::kAgentCommands.data()});
  // Small bounds, so that a short script can pass them. They are set before an agent starts.
  core::AgentLimits limits;
  limits.max_line_bytes = 1u << 20;
  limits.max_waiting_permissions = 3;
  h_.states().state->set_limits(limits);
  struct Case {
    std::string id;
    std::string rule;  // what the agent does when prompted
    std::string error;
    std::size_t questions;  // permission requests shown before the end
  };
  // 5,000,000 bytes without a line end pass the bound of 1,048,576. Of the ten questions the first
  // three are shown and the fourth ends the agent, so exactly three events are expected.
  const std::vector<Case> cases = {
      {"long", "session/prompt unending 5000000",
       "Agent sent a line longer than 1 MiB; the agent was disconnected", 0},
      // Requests without an id are each given a name of their own.
      {"asking",
       R"(session/prompt flood 10 {"jsonrpc":"2.0","method":"session/request_permission","params":{}})",
       "Agent asked more than 3 questions at once; the agent was disconnected", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The error stream's endless line is cut for the log, never fatal.
    initialize(agent(c.id, {"@start unending 300000 stderr", "initialize reply {}",
                            R"(session/new reply {"sessionId":"s-)" + c.id + R"("})", c.rule}));
    new_session(c.id);
    // Besides the "ready" status this removes the disconnection of the case before, which the wait
    // below would otherwise take for this agent's.
    sink_->clear();
    EXPECT_EQ(
        h_.error("agent_send_prompt", {{"sessionId", "s-" + c.id}, {"content", Json::array()}}),
        "Agent process disconnected");
    EXPECT_EQ(disconnected_with(c.id), c.error);
    auto error = sink_->wait_for("agent:error");
    EXPECT_EQ(error->at("error_type"), "protocol_error");
    EXPECT_EQ(error->at("session_id"), "s-" + c.id);
    EXPECT_EQ(events_named("agent:permission_request").size(), c.questions);
    // The agent wrote 300,000 bytes to its error stream without a line end; the log is searched
    // for the first 64 KiB of them, 65,536 characters.
    EXPECT_TRUE(log.wait_for("debug [" + c.id + " stderr] " + std::string(64 * 1024, 'x'), kLimit));
  }
}

// Text that arrives in quick succession is joined into one event, and an event of another kind
// closes the joined text so that the order is kept.
TEST_F(HostileAgentTest, ABurstOfUpdatesReachesThePageAsFewEventsInOrder) {
  const std::string chunk =
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-f","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"ab"}}}})";
  const std::string tool =
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-f","update":{"sessionUpdate":"tool_call","toolCallId":"t","status":"pending"}}})";
  // An interval longer than the test: only the tool call and the reply cut the burst.
  core::AgentLimits limits;
  // With ten minutes the timer plays no part, which makes the number of events exact: one joined
  // text before the tool call and one after it.
  limits.event_interval = std::chrono::minutes(10);
  h_.states().state->set_limits(limits);
  initialize(agent("flood", {"initialize reply {}", R"(session/new reply {"sessionId":"s-f"})",
                             "session/prompt flood 10000 " + chunk,
                             "session/prompt flood 1 " + tool, "session/prompt flood 5000 " + chunk,
                             R"(session/prompt reply {"stopReason":"end_turn"})"}));
  new_session("flood");
  sink_->clear();
  EXPECT_EQ(h_.ok("agent_send_prompt", {{"sessionId", "s-f"}, {"content", Json::array()}}).dump(),
            R"({"stopReason":"end_turn"})");
  // Taken without waiting: the test expects the events, "done" included, to be out by the time the
  // call returns.
  auto events = sink_->events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().payload.value("status", ""), "prompting");
  EXPECT_EQ(events.back().payload.value("status", ""), "done");
  // The text arrives whole, on either side of the tool call, in far fewer events than lines.
  std::string before, after;
  std::size_t chunks = 0;
  bool tool_seen = false;
  // Leaves out the first and the last event, the two statuses checked above, and sorts the text by
  // whether the tool call has been seen yet.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    if (events[i].name == "agent:tool_call") {
      EXPECT_FALSE(tool_seen);
      tool_seen = true;
      continue;
    }
    ASSERT_EQ(events[i].name, "agent:message_chunk");
    ++chunks;
    (tool_seen ? after : before) += events[i].payload.at("text").get<std::string>();
  }
  EXPECT_TRUE(tool_seen);
  // Each line carries the two letters "ab", so 10,000 lines give 20,000 characters before the tool
  // call and 5,000 lines give 10,000 after it.
  EXPECT_EQ(before.size(), 20000u);
  EXPECT_EQ(after.size(), 10000u);
  EXPECT_EQ(before.find_first_not_of("ab"), std::string::npos);
  EXPECT_EQ(chunks, 2u) << "15,000 lines became " << chunks << " events";
}

TEST_F(HostileAgentTest, AFullBatchMakesTheReaderWaitAndLosesNothing) {
  core::AgentLimits limits;
  // The reader is forced to wait: the agent writes 300 events as fast as it can, while no more
  // than ten may leave every 5 ms.
  limits.event_interval = std::chrono::milliseconds(5);
  limits.max_batched_events = 10;
  h_.states().state->set_limits(limits);
  // Tool calls do not join: each stays an event of its own.
  const std::string tool =
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-b","update":{"sessionUpdate":"tool_call","toolCallId":"t","status":"pending"}}})";
  initialize(agent("batch", {"initialize reply {}", R"(session/new reply {"sessionId":"s-b"})",
                             "session/prompt flood 300 " + tool,
                             R"(session/prompt reply {"stopReason":"end_turn"})"}));
  new_session("batch");
  sink_->clear();
  const auto began = std::chrono::steady_clock::now();
  h_.ok("agent_send_prompt", {{"sessionId", "s-b"}, {"content", Json::array()}});
  // 300 events in tens make 30 batches, with 29 pauses between them, so at least 29 × 5 = 145 ms.
  // Only a lower limit is checked, because a loaded machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(29 * 5))
      << "300 events in batches of 10 take 29 intervals at least";
  auto events = sink_->events();
  // The 300 tool calls and the two statuses "prompting" and "done" around them: the bound slows
  // the reader down but drops nothing.
  ASSERT_EQ(events.size(), 302u);
  for (std::size_t i = 1; i <= 300; ++i) EXPECT_EQ(events[i].name, "agent:tool_call") << i;
}

TEST_F(HostileAgentTest, AnAgentThatStopsReadingIsDisconnectedWhenAWriteOutlastsTheLimit) {
  core::AgentLimits limits;
  // Short enough to keep the test quick. It limits a single write to the agent, not the time the
  // agent takes to answer.
  limits.write_limit = std::chrono::milliseconds(300);
  h_.states().state->set_limits(limits);
  initialize(agent("deaf", {"initialize reply {}", R"(session/new reply {"sessionId":"s-d"})",
                            "session/prompt deaf"}));
  new_session("deaf");
  // This small prompt turns the agent deaf and stays open. It shows what happens to a bystander:
  // the blocked writer gets the reason, this one only learns that the process was disconnected.
  auto waiting = start("agent_send_prompt", {{"sessionId", "s-d"}, {"content", Json::array()}});
  received("deaf", 3);
  sink_->clear();
  // Far more than a pipe holds.
  EXPECT_EQ(
      h_.error("agent_send_prompt",
               {{"sessionId", "s-d"}, {"content", Json::array({text(std::string(4 << 20, 'x'))})}}),
      "Agent did not read its input for 0.3 s; the agent was disconnected");
  ASSERT_TRUE(waiting->ready(kLimit));
  EXPECT_EQ(waiting->wait().value, "Agent process disconnected");
  EXPECT_EQ(disconnected_with("deaf"),
            "Agent did not read its input for 0.3 s; the agent was disconnected");
  // The failure lies in the writing, so the type is transport_error, where an agent past a reading
  // bound gets protocol_error.
  EXPECT_EQ(sink_->wait_for("agent:error")->at("error_type"), "transport_error");
}

// Needs only the database and the commands; no agent is started to store, read or delete a key.
class AgentApiKeyTest : public testing::DbCommandTest {};

TEST_F(AgentApiKeyTest, KeysAreStoredReplacedAndDeletedAndNeverShown) {
  // Opened before the first command and over three log targets, so that the search for the key at
  // the end covers everything those targets logged in this test.
  tamsork::testing::TargetLogCapture log(
      {app_log::kAgentCommands.data(), app_log::kCommands.data(), app_log::kApp.data()});
  const std::string secret = "sk-very-secret-1234";
  EXPECT_TRUE(h_.ok("agent_get_api_key", {{"agentId", "codex"}}).is_null());
  EXPECT_TRUE(h_.ok("agent_set_api_key", {{"agentId", "codex"}, {"apiKey", secret}}).is_null());
  EXPECT_EQ(h_.ok("agent_get_api_key", {{"agentId", "codex"}}), secret);
  EXPECT_TRUE(h_.ok("agent_get_api_key", {{"agentId", "Codex"}}).is_null()) << "ids are exact";

  // Puts an old time in the row, so that the next save must visibly renew it even if it comes
  // within the same clock tick as the first.
  exec("UPDATE agent_api_keys SET updated_at = '2000-01-01T00:00:00+00:00'");
  // An empty key is a stored value and reads back as an empty text; null is kept for an agent
  // without a readable key.
  h_.ok("agent_set_api_key", {{"agentId", "codex"}, {"apiKey", ""}});
  EXPECT_EQ(h_.ok("agent_get_api_key", {{"agentId", "codex"}}), "");
  const std::string stamp = sql("SELECT updated_at FROM agent_api_keys WHERE agent_id = 'codex'");
  // The fraction of a second may be absent or have three, six or nine digits, and the offset is
  // written as +00:00 and not as Z.
  EXPECT_THAT(
      stamp,
      ::testing::MatchesRegex(
          R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{3}|\.[0-9]{6}|\.[0-9]{9})?\+00:00)"));
  EXPECT_NE(stamp, "2000-01-01T00:00:00+00:00");
  // Saving again replaced the row for this agent and did not add a second one.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM agent_api_keys"), "1");

  // A value that is no text (the column's affinity turns numbers into text, not blobs).
  exec("INSERT INTO agent_api_keys VALUES ('blob', X'00FF', 'x')");
  EXPECT_TRUE(h_.ok("agent_get_api_key", {{"agentId", "blob"}}).is_null());

  h_.ok("agent_set_api_key", {{"agentId", "claude"}, {"apiKey", secret}});
  // Deleting succeeds whether or not there is a key, so the page need not ask first.
  EXPECT_TRUE(h_.ok("agent_delete_api_key", {{"agentId", "claude"}}).is_null());
  EXPECT_TRUE(h_.ok("agent_delete_api_key", {{"agentId", "claude"}}).is_null());
  EXPECT_TRUE(h_.ok("agent_get_api_key", {{"agentId", "claude"}}).is_null());

  // Without the table each of the three commands has to fail, which brings out their error texts.
  // The failing save is given the key, so its failure is also a chance for the key to slip into
  // the log.
  exec("DROP TABLE agent_api_keys");
  EXPECT_THAT(h_.error("agent_set_api_key", {{"agentId", "a"}, {"apiKey", secret}}),
              ::testing::StartsWith("Failed to save agent API key: "));
  const std::string failure = h_.error("agent_get_api_key", {{"agentId", "a"}});
  EXPECT_THAT(failure, ::testing::StartsWith("Failed to get agent API key: "));
  EXPECT_THAT(h_.error("agent_delete_api_key", {{"agentId", "a"}}),
              ::testing::StartsWith("Failed to delete agent API key: "));
  EXPECT_THAT(failure, ::testing::Not(HasSubstr(secret)));
  for (const auto& line : log.lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr(secret)));

  // The database that holds the keys is the owner's alone.
  struct stat info {};
  ASSERT_EQ(::stat((h_.dir() / "tamsork.db").c_str(), &info), 0);
  // The mask leaves the permission bits only: read and write for the owner, nothing for group or
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST_F(AgentCommandsTest, KeysNeverReachTheEvents) {
  const std::string secret = "sk-in-events-5678";
  h_.ok("agent_set_api_key", {{"agentId", "codex"}, {"apiKey", secret}});
  h_.ok("agent_get_api_key", {{"agentId", "codex"}});
  // Saving and reading a key need not cause any event. Should one be sent, its whole payload is
  // searched, whatever its name.
  for (const auto& event : sink_->events()) {
    EXPECT_THAT(event.payload.dump(), ::testing::Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace tamsork::commands
