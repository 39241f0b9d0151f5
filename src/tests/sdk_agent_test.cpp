// Coding agents that others wrote, run for real through the dispatcher's agent commands as the
// page drives them: one written only with the protocol's official SDK (sdk_agent/sdk_agent.mjs)
// and the example agent that an earlier release of the SDK ships.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "command_harness.hpp"
#include "agent/agent_session_manager.hpp"
#include "base/app_log.hpp"
#include "recording_events.hpp"
#include "tamsork_system/testing/scoped_env.hpp"
#include "target_log_capture.hpp"

namespace tamsork::commands {
namespace {

using tamsork::testing::Emitted;
using tamsork::testing::RecordingEventSink;
using ::testing::AnyOf;
using ::testing::HasSubstr;

// Node starts slowly on a loaded machine, and the example agent pauses a second between steps.
constexpr auto kLimit = std::chrono::seconds(60);

// The build defines the macro. Both scripts are found below this folder, the example agent inside
// its node_modules, so the package must be installed there before the second test can run.
const std::filesystem::path kAgents = TAMSORK_SDK_AGENT_DIR;

// Commands go in through the dispatcher, each answer comes back in a FutureReply, and what the
// agent sends meanwhile lands in sink_, where wait_for, named and message_text look for it. A turn
// that asks for permission must be begun with start, since call blocks until the answer and the
// test could not reply to the question. Tests clear the sink before a step so that counts and
// texts cover that step alone.
class SdkAgentTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so agents end while the sink and the harness still
  // exist, also when a failed ASSERT left the test before its agent_disconnect.
  void TearDown() override { h_.states().state->shutdown_all_agents(); }

  // The id given here is the key for later steps: agent_new_session names it as agentId, and the
  // state's find looks the agent up by it.
  Json config(const std::string& id, const std::filesystem::path& script) {
    return {{"id", id},
            {"displayName", id},
            {"command", TAMSORK_NODE_BIN},
            {"args", {script.string()}},
            {"workingDirectory", project_.string()}};
  }
  // A late or failed answer is recorded with EXPECT, so the test goes on and the caller gets the
  // value even when it is an error.
  Json call(const std::string& name, Json args) {
    auto reply = start(name, std::move(args));
    EXPECT_TRUE(reply->ready(kLimit)) << name << " got no answer";
    auto answer = reply->wait();
    EXPECT_TRUE(answer.ok) << name << ": " << answer.value.dump();
    return answer.value;
  }
  // The reply is shared between the dispatcher and the test, so it lives until both have let go of
  // it.
  std::shared_ptr<testing::FutureReply> start(const std::string& name, Json args) {
    auto reply = std::make_shared<testing::FutureReply>();
    h_.dispatcher().dispatch({name, std::move(args), "main", reply});
    return reply;
  }
  // Gives the event's payload, or an empty optional once the limit has passed, so callers assert
  // on it before they read it.
  std::optional<Json> wait_for(const std::string& name) { return sink_->wait_for(name, kLimit); }
  // The events of the turn so far, by name, and the text of its message chunks joined.
  std::vector<Emitted> named(const std::string& name) {
    std::vector<Emitted> out;
    for (auto& event : sink_->events()) {
      if (event.name == name) out.push_back(event);
    }
    return out;
  }
  std::string message_text() {
    std::string text;
    // Chunks are joined in order of arrival with nothing between them, which is why expected texts
    // run together, as in "chose allowdone".
    for (const auto& event : named("agent:message_chunk")) text += event.payload.at("text");
    return text;
  }
  Json prompt(const std::string& session_id, Json content) {
    return {{"sessionId", session_id}, {"content", std::move(content)}};
  }
  static Json text(const std::string& t) { return {{"type", "text"}, {"text", t}}; }

  // Members are initialised in the order they are declared: SHELL is set before the harness is
  // built, project_ needs files_, and h_ needs sink_.
  system::testing::ScopedEnv shell_{"SHELL", "/bin/sh"};
  tamsork_db::testing::TempDir files_;
  // Only names the folder. Each test has to see that it exists, through add_notebook or
  // create_directories.
  std::filesystem::path project_ = files_.path() / "proj";
  std::shared_ptr<RecordingEventSink> sink_ = std::make_shared<RecordingEventSink>();
  testing::DbCommandHarness h_{Services{.events = sink_}};
};

TEST_F(SdkAgentTest, AnAgentBuiltOnTheCurrentSdkDoesTheWholeRoundTrip) {
  h_.add_notebook("n1", project_);
  // Resolves links in the temporary path, so that it equals the folder the agent reports below. It
  // throws if the folder does not exist yet.
  const std::string folder = std::filesystem::canonical(project_).string();
  // Has to be in place before agent_initialize, which writes the line awaited below.
  tamsork::testing::TargetLogCapture log({app_log::kAgentCommands.data()});

  // The handshake: refused in the text form, taken with the protocol's number.
  Json info = call("agent_initialize", {{"config", config("sdk", kAgents / "sdk_agent.mjs")}});
  // Comparing the dumped text pins the order of the keys as well as their values. The version
  // reaches the page as the text "1", though the agent took it as a number.
  EXPECT_EQ(
      info.dump(),
      R"({"protocolVersion":"1","agentInfo":{"name":"sdk-test-agent","version":"2.12.1"},"authMethods":["api-key"]})");
  // The answer looks the same whichever form was accepted; this log line shows that it was the
  // number.
  EXPECT_TRUE(log.wait_for("info Agent sdk accepted initialize with the protocol version number 1",
                           kLimit));

  Json session = call("agent_new_session", {{"agentId", "sdk"}, {"workingDirectory", folder}});
  EXPECT_EQ(session.dump(), R"({"sessionId":"sdk-1","modes":["ask","code"],"models":[]})");
  // The commands arrive as an event of their own, not in the reply, so they are waited for.
  auto commands = wait_for("agent:commands_update");
  ASSERT_TRUE(commands);
  EXPECT_EQ(commands->dump(),
            Json::parse(R"({"session_id":"sdk-1","commands":[{"name":"review","description":"Review the changes"},{"name":"cwd","description":")" +
                        folder + R"("}]})")
                .dump())
      << "the agent was given the project folder";

  // Text with the preamble, a local image as its bytes and a remote one as a link; the agent
  // answers with thoughts, text and tool calls whose content is wrapped.
  sink_->clear();
  // The data URL has eight base64 characters, one of them padding: 8 / 4 * 3 - 1 = 5 bytes, which
  // matches the 5 in the message text below.
  Json content = Json::array({text("tools"), {{"type", "image_url"}, {"url", "data:image/png;base64,aGVsbG8="}},
                              {{"type", "image_url"}, {"url", "https://example.com/a/cat.png"}}});
  EXPECT_EQ(call("agent_send_prompt", prompt("sdk-1", content)).dump(), R"({"stopReason":"end_turn"})");
  auto thoughts = named("agent:thought_chunk");
  ASSERT_EQ(thoughts.size(), 1u);
  EXPECT_EQ(thoughts[0].payload.dump(), R"({"session_id":"sdk-1","text":"blocks 4"})")
      << "preamble, text and both images";
  EXPECT_EQ(message_text(), "image image/png 5link https://example.com/a/cat.png cat.pngdone");
  auto tool = named("agent:tool_call");
  ASSERT_EQ(tool.size(), 1u);
  EXPECT_EQ(
      tool[0].payload.dump(),
      R"({"session_id":"sdk-1","tool_call_id":"read-1","title":"Reading README.md","status":"running","content":null})");
  auto update = named("agent:tool_call_update");
  ASSERT_EQ(update.size(), 1u);
  // The update has a title of its own, so tool_call_id is what ties it to the call. Each content
  // item carries both text and url, the unused one null, and the image comes back as a data URL.
  EXPECT_EQ(
      update[0].payload.dump(),
      R"({"session_id":"sdk-1","tool_call_id":"read-1","title":"Tool Update","status":"done","content":[{"type":"text","text":"# Readme","url":null},{"type":"image","text":null,"url":"data:image/png;base64,iVBORw0K"}]})");
  auto status = named("agent:status");
  // Only the last status counts here; how many came before it is left open.
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.back().payload.dump(), R"({"session_id":"sdk-1","status":"done"})");

  // A permission answered: the SDK numbers its first request 0.
  sink_->clear();
  auto asking = start("agent_send_prompt", prompt("sdk-1", Json::array({text("permission")})));
  auto asked = wait_for("agent:permission_request");
  ASSERT_TRUE(asked);
  // The number 0 becomes the text "0" and is a real id: a check that took zero for "no id" would
  // lose the question.
  EXPECT_EQ(
      asked->dump(),
      R"({"session_id":"sdk-1","request_id":"0","tool_call_id":"edit-1","title":"Editing config.json","options":[{"id":"allow","label":"Allow","isDefault":false},{"id":"reject","label":"Reject","isDefault":false}]})");
  call("agent_respond_permission", {{"sessionId", "sdk-1"}, {"requestId", "0"}, {"optionId", "allow"}});
  // Asserted before wait, so a turn that hangs fails the test at the limit instead of blocking it.
  ASSERT_TRUE(asking->ready(kLimit));
  EXPECT_EQ(asking->wait().value.dump(), R"({"stopReason":"end_turn"})");
  EXPECT_EQ(message_text(), "chose allowdone");
  update = named("agent:tool_call_update");
  ASSERT_EQ(update.size(), 1u);
  EXPECT_EQ(update[0].payload.at("status"), "done");

  // A cancel answers the question the agent still waits on, so its turn ends.
  sink_->clear();
  auto waiting = start("agent_send_prompt", prompt("sdk-1", Json::array({text("wait")})));
  asked = wait_for("agent:permission_request");
  ASSERT_TRUE(asked);
  // Read from the event, since this is no longer the agent's first request.
  const std::string request_id = asked->at("request_id");
  call("agent_cancel", {{"sessionId", "sdk-1"}});
  ASSERT_TRUE(waiting->ready(kLimit)) << "the agent still waits for its answer";
  // A cancelled turn still answers with success; only the stop reason tells it apart.
  EXPECT_EQ(waiting->wait().value.dump(), R"({"stopReason":"cancelled"})");
  // The cancel used up the question, so a late answer to the same id is refused.
  EXPECT_EQ(h_.error("agent_respond_permission",
                     {{"sessionId", "sdk-1"}, {"requestId", request_id}, {"optionId", "allow"}}),
            "Unknown permission request id: " + request_id);

  sink_->clear();
  EXPECT_TRUE(call("agent_disconnect", {{"sessionId", "sdk-1"}}).is_null());
  auto gone = wait_for("agent:status");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->dump(), R"({"session_id":"sdk-1","status":"disconnected"})");
  // Disconnecting its only session also removes the agent from the shared state.
  EXPECT_FALSE(h_.states().state->find("sdk"));
}

TEST_F(SdkAgentTest, TheSdkExampleAgentDoesTheWholeRoundTrip) {
  std::filesystem::create_directories(project_);
  const std::filesystem::path example =
      kAgents / "node_modules" / "sdk-example" / "dist" / "examples" / "agent.js";
  Json info = call("agent_initialize", {{"config", config("example", example)}});
  EXPECT_EQ(info.at("protocolVersion"), "1");
  Json session =
      call("agent_new_session", {{"agentId", "example"}, {"workingDirectory", project_.string()}});
  const std::string session_id = session.at("sessionId");
  // Only the length is checked; later steps use the id as the agent gave it.
  EXPECT_EQ(session_id.size(), 32u);

  sink_->clear();
  auto turn = start("agent_send_prompt", prompt(session_id, Json::array({text("hello")})));
  auto asked = wait_for("agent:permission_request");
  ASSERT_TRUE(asked);
  // The first tool call went through without a question; the second is the one that asks.
  EXPECT_EQ(asked->at("tool_call_id"), "call_2");
  EXPECT_EQ(asked->at("options").dump(),
            R"([{"id":"allow","label":"Allow this change","isDefault":false},{"id":"reject","label":"Skip this change","isDefault":false}])");
  call("agent_respond_permission",
       {{"sessionId", session_id}, {"requestId", asked->at("request_id")}, {"optionId", "allow"}});
  ASSERT_TRUE(turn->ready(kLimit));
  EXPECT_EQ(turn->wait().value.dump(), R"({"stopReason":"end_turn"})");
  EXPECT_THAT(message_text(), HasSubstr("I've successfully updated the configuration"));
  std::vector<std::string> tools;
  for (const auto& event : sink_->events()) {
    // The prefix also matches agent:tool_call_update, so calls and updates land in one list that
    // shows how they interleave.
    if (event.name.starts_with("agent:tool_call")) {
      tools.push_back(event.name + " " + event.payload.at("tool_call_id").get<std::string>() +
                      " " + event.payload.at("status").get<std::string>());
    }
  }
  EXPECT_THAT(tools, ::testing::ElementsAre("agent:tool_call call_1 running",
                                            "agent:tool_call_update call_1 done",
                                            "agent:tool_call call_2 running",
                                            "agent:tool_call_update call_2 done"));
  // By the order checked above, the first update belongs to call_1, whose content is the file
  // text.
  auto read = named("agent:tool_call_update").at(0).payload.at("content");
  ASSERT_TRUE(read.is_array());
  EXPECT_THAT(read.at(0).at("text").get<std::string>(), HasSubstr("# My Project"));

  // Cancelled while it waits on the user: the waiting question is answered and the turn ends.
  sink_->clear();
  auto cancelled = start("agent_send_prompt", prompt(session_id, Json::array({text("again")})));
  ASSERT_TRUE(wait_for("agent:permission_request"));
  call("agent_cancel", {{"sessionId", session_id}});
  ASSERT_TRUE(cancelled->ready(kLimit)) << "the agent still waits for its answer";
  auto stop = cancelled->wait();
  ASSERT_TRUE(stop.ok) << stop.value.dump();
  // Either reason passes. What matters is that the turn ends with a successful answer instead of
  // waiting on.
  EXPECT_THAT(stop.value.at("stopReason").get<std::string>(), AnyOf("cancelled", "end_turn"));

  EXPECT_TRUE(call("agent_disconnect", {{"sessionId", session_id}}).is_null());
  EXPECT_FALSE(h_.states().state->find("example"));
}

}  // namespace
}  // namespace tamsork::commands
