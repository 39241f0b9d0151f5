// The agent messages as pure functions: the lines written, the events made of streamed
// updates, permission requests, and the results of the page's commands.

#include "agent/agent_protocol.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace tamsork::core {
namespace {

// Malformed text makes this throw, so a slip in a test string fails its test instead of passing on
// as a null value.
Json parse(const char* text) { return Json::parse(text); }

// The lines are compared as raw text, not as parsed JSON, so a change in key order, spacing or the
// closing newline fails here even when the JSON means the same.
TEST(AgentProtocolTest, RequestAndNotificationLinesAreCompactWithFixedKeyOrder) {
  EXPECT_EQ(
      agent_request_line(1, "initialize", initialize_params()),
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
      "\"0.1.0\",\"clientCapabilities\":{},\"clientInfo\":{\"name\":\"Tamsork\",\"version\":"
      "\"0.7.0\"}}}\n");
  // The second form differs in the version alone: the protocol's number.
  EXPECT_EQ(agent_request_line(2, "initialize", initialize_params(InitializeForm::numbered)),
            R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":1,)"
            R"("clientCapabilities":{},"clientInfo":{"name":"Tamsork","version":"0.7.0"}}})"
            "\n");
  // A notification carries no id, which in JSON-RPC means that no reply to it is expected.
  EXPECT_EQ(
      agent_notification_line("session/cancel", parse(R"({"sessionId":"s"})")),
      "{\"jsonrpc\":\"2.0\",\"method\":\"session/cancel\",\"params\":{\"sessionId\":\"s\"}}\n");
}

// The presence of an error key decides the outcome, not its value: a null error is still a
// failure, and an error beside a result wins over it. With neither key the reply succeeds with a
// null result.
TEST(AgentProtocolTest, ReplyOutcomes) {
  struct Case {
    const char* reply;
    bool ok;
    const char* value;  // result JSON, or the error text
  };
  // The error text is the message when the error has one, otherwise the error's own JSON. That is
  // why the plain string comes back with its quotes, and the object with only a code as
  // {"code":5}.
  const Case cases[] = {
      {R"({"id":1,"result":{"a":1}})", true, R"({"a":1})"},
      {R"({"id":1})", true, "null"},
      {R"({"id":1,"result":1,"error":{"message":"both"}})", false, "both"},
      {R"({"id":1,"error":null})", false, "null"},
      {R"({"id":1,"error":{"code":5}})", false, R"({"code":5})"},
      {R"({"id":1,"error":"plain"})", false, R"("plain")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ReplyOutcome outcome = reply_outcome(parse(c.reply));
    EXPECT_EQ(outcome.ok, c.ok);
    if (c.ok) {
      // Results are compared as JSON values, errors as exact text.
      EXPECT_EQ(outcome.result, parse(c.value));
    } else {
      EXPECT_EQ(outcome.error, c.value);
    }
  }
  // A lost agent is expressed as a reply of its own, so it runs through the same function as a
  // real error and comes out as an ordinary failure with this text.
  EXPECT_EQ(reply_outcome(disconnection_reply(kAgentDisconnected)).error, "Agent disconnected");
}

// A method that is a string is looked at first, and its spelling must match in case. Only without
// one does the id count, and then only a whole number that is not negative makes the message a
// reply.
TEST(AgentProtocolTest, ClassifiesLines) {
  struct Case {
    const char* message;
    LineKind kind;
  };
  // The file request with id 4 is dropped despite its id, because its method is a string that is
  // not handled. The method 7 is no string, so that message is judged by its id 3 and is a reply.
  // An id of "3", -3 or 3.5 is not accepted, and neither is a message that is an array.
  const Case cases[] = {
      {R"({"method":"session/update"})", LineKind::session_update},
      {R"({"method":"session/request_permission","id":1})", LineKind::permission_request},
      {R"({"method":"requestPermission"})", LineKind::permission_request},
      {R"({"method":"Session/Update"})", LineKind::dropped},
      {R"({"method":"fs/read_text_file","id":4})", LineKind::dropped},
      {R"({"id":3,"result":{}})", LineKind::reply},
      {R"({"id":"3","result":{}})", LineKind::dropped},
      {R"({"id":-3,"result":{}})", LineKind::dropped},
      {R"({"id":3.5,"result":{}})", LineKind::dropped},
      {R"({"method":7,"id":3})", LineKind::reply},
      {R"([1,2])", LineKind::dropped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(classify_agent_message(parse(c.message)), c.kind);
  }
}

// Each case wraps one update in a full message and checks the event's name and payload, or that
// there is no event. The kind of update may stand under sessionUpdate, session_update or kind, but
// a sessionUpdate that is no string is not replaced by a valid kind, as the last case shows.
TEST(AgentProtocolTest, SessionUpdatesBecomeEvents) {
  struct Case {
    const char* update;   // the value of params.update
    const char* name;     // expected event, or "" for none
    const char* payload;  // expected payload
  };
  // Texts in a content list are joined, so "a", a link and "b" give "ab"; a list whose joined text
  // is empty gives no event, while an empty text directly on the update does. A tool call needs an
  // id that is not empty, and the number 7 gives way to the nested "t9". Status words are matched
  // without regard to case: COMPLETED becomes done, Failed becomes error, and a missing one or the
  // number 5 becomes running. Content blocks with neither text nor url are left out, and content
  // is null when none remain.
  const Case cases[] = {
      {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Hi"}})",
       "agent:message_chunk", R"({"session_id":"S","text":"Hi"})"},
      {R"({"sessionUpdate":"agent_message_chunk","content":[{"text":"a"},{"url":"u"},{"text":"b"}]})",
       "agent:message_chunk", R"({"session_id":"S","text":"ab"})"},
      {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image","url":"u"}})", "", ""},
      {R"({"session_update":"agent_thought_chunk","text":""})", "agent:thought_chunk",
       R"({"session_id":"S","text":""})"},
      {R"({"kind":"agent_message_chunk","content":[{"text":""}]})", "", ""},
      {R"({"sessionUpdate":"tool_call","toolCallId":"","status":"done"})", "", ""},
      {R"({"sessionUpdate":"tool_call","toolCallId":7,"toolCall":{"id":"t9"}})", "agent:tool_call",
       R"({"session_id":"S","tool_call_id":"t9","title":"Tool Call","status":"running","content":null})"},
      {R"({"sessionUpdate":"tool_call","id":"t1","title":"","status":"COMPLETED","content":[{"kind":"x"}]})",
       "agent:tool_call",
       R"({"session_id":"S","tool_call_id":"t1","title":"","status":"done","content":null})"},
      {R"({"sessionUpdate":"tool_call","toolCallId":"t2","toolCall":{"title":"Read","status":"Failed"},"content":{"imageUrl":"http://i"}})",
       "agent:tool_call",
       R"({"session_id":"S","tool_call_id":"t2","title":"Read","status":"error","content":[{"type":"text","text":null,"url":"http://i"}]})"},
      {R"({"sessionUpdate":"tool_call_update","tool_call_id":"t3","title":"Mine","status":5,"toolCall":{"status":"done"},"content":[{"type":"diff","text":"d","url":3}]})",
       "agent:tool_call_update",
       R"({"session_id":"S","tool_call_id":"t3","title":"Tool Update","status":"running","content":[{"type":"diff","text":"d","url":null}]})"},
      {R"({"sessionUpdate":"available_commands","commands":[{"name":"plan"},{"description":"x"},{"name":"go","description":"Go"}]})",
       "agent:commands_update",
       R"({"session_id":"S","commands":[{"name":"plan","description":""},{"name":"go","description":"Go"}]})"},
      {R"({"sessionUpdate":"available_commands","commands":[]})", "", ""},
      {R"({"sessionUpdate":"available_commands_update","availableCommands":[{"name":"review","description":"Review","input":null}]})",
       "agent:commands_update",
       R"({"session_id":"S","commands":[{"name":"review","description":"Review"}]})"},
      {R"({"sessionUpdate":"available_commands_update","commands":[{"name":"a"}]})", "", ""},
      {R"({"sessionUpdate":"plan","entries":[{"content":"x","priority":"high","status":"pending"}]})",
       "", ""},
      // Wrapped blocks are unwrapped; an image keeps its bytes as a data: address or its uri.
      {R"({"sessionUpdate":"tool_call_update","toolCallId":"w","status":"completed","content":[{"type":"content","content":{"type":"text","text":"# Readme"}},{"type":"content","content":{"type":"image","data":"iVBO","mimeType":"image/png"}},{"type":"content","content":{"type":"image","mimeType":"image/gif","uri":"file:///a.gif"}},{"type":"diff","path":"/a","newText":"n"}]})",
       "agent:tool_call_update",
       R"({"session_id":"S","tool_call_id":"w","title":"Tool Update","status":"done","content":[{"type":"text","text":"# Readme","url":null},{"type":"image","text":null,"url":"data:image/png;base64,iVBO"},{"type":"image","text":null,"url":"file:///a.gif"}]})"},
      // Only the wrapper's own type unwraps; data without a type of image is no address.
      {R"({"sessionUpdate":"tool_call","toolCallId":"v","content":[{"type":"text","content":{"text":"inner"},"text":"outer"},{"type":"audio","data":"AA","mimeType":"audio/wav"},{"type":"content","content":"plain"}]})",
       "agent:tool_call",
       R"({"session_id":"S","tool_call_id":"v","title":"Tool Call","status":"running","content":[{"type":"text","text":"outer","url":null}]})"},
      {R"({"sessionUpdate":"available_commands_extra","commands":[{"name":"a"}]})", "", ""},
      {R"({"sessionUpdate":"commands","commands":{"name":"a"}})", "", ""},
      {R"({"sessionUpdate":3,"kind":"agent_message_chunk","text":"x"})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.update);
    Json message = Json::object();
    message["method"] = "session/update";
    // The params hold no session id, so the "S" passed below is the one expected in the payloads.
    message["params"] = {{"update", parse(c.update)}};
    auto event = session_update_event(message, "S");
    if (std::string(c.name).empty()) {
      // The streamed text is evaluated only when the expectation fails, which is when an event
      // exists, so the empty optional is never dereferenced.
      EXPECT_FALSE(event) << event->payload.dump();
      continue;
    }
    // This must be an ASSERT, since the next lines dereference the event; a missing one ends the
    // whole test, not just this case.
    ASSERT_TRUE(event);
    EXPECT_EQ(event->name, c.name);
    // Comparing the dumps also checks the order of the keys. The expected text goes through parse
    // first so that both sides are printed the same way.
    EXPECT_EQ(event->payload.dump(), parse(c.payload).dump());
  }
}

TEST(AgentProtocolTest, TheEventSessionIdComesFromParamsWhenItIsAString) {
  // The event is dereferenced unchecked, so the params given to this helper must hold an update
  // that yields one.
  const auto event_session = [](const char* params) {
    Json message = {{"method", "session/update"}, {"params", parse(params)}};
    return session_update_event(message, "fallback")->payload["session_id"].get<std::string>();
  };
  // This is a fragment of an object, not JSON by itself; each call below puts its session keys in
  // front and closes the brace.
  const char* update = R"("update":{"sessionUpdate":"agent_message_chunk","text":"t"})";
  EXPECT_EQ(event_session((std::string("{\"sessionId\":\"a\",") + update + "}").c_str()), "a");
  EXPECT_EQ(event_session((std::string("{\"session_id\":\"b\",") + update + "}").c_str()), "b");
  // The first key present decides, even when it is no string.
  EXPECT_EQ(
      event_session((std::string("{\"sessionId\":1,\"session_id\":\"b\",") + update + "}").c_str()),
      "fallback");
  // Without params there is no update to read, so no event is made and the fallback id is not
  // used.
  Json no_params = {{"method", "session/update"}};
  EXPECT_FALSE(session_update_event(no_params, "x"));
}

TEST(AgentProtocolTest, PermissionRequestsAreNormalised) {
  // The pattern is that of a random UUID in lower case: the third group starts with the version
  // digit 4 and the fourth with one of 8, 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

  // Only a real boolean marks a default, so the string "true" counts as false, while the key
  // default is read as well as isDefault. The entry 5 is no object but keeps its place and is
  // named after its index, counted from zero: option-2.
  auto numbered = parse_permission_request(parse(
      R"({"id":12,"params":{"toolCall":{"toolCallId":"tc","title":"Run"},"options":[{"optionId":"yes","name":"Yes","isDefault":"true"},{"id":"no","label":"No","default":true},5]}})"));
  // The request id is always text, whereas the rpc id keeps its JSON type, so that the answer can
  // repeat the number 12 as a number and not as "12".
  EXPECT_EQ(numbered.request_id, "12");
  EXPECT_EQ(numbered.rpc_id, Json(12));
  EXPECT_EQ(numbered.tool_call_id, "tc");
  EXPECT_EQ(numbered.title, "Run");
  EXPECT_FALSE(numbered.params_session_id);
  EXPECT_EQ(
      numbered.options.dump(),
      parse(
          R"([{"id":"yes","label":"Yes","isDefault":false},{"id":"no","label":"No","isDefault":true},{"id":"option-2","label":"option-2","isDefault":false}])")
          .dump());
  // The line is built from the two arguments alone, so an option id that the request did not offer
  // is written as given.
  EXPECT_EQ(permission_answer_line(numbered.rpc_id, "maybe"),
            "{\"jsonrpc\":\"2.0\",\"id\":12,\"result\":{\"outcome\":{\"outcome\":\"selected\","
            "\"optionId\":\"maybe\"}}}\n");
  // An id of 0 is a proper id and must be written as such, not treated as absent.
  EXPECT_EQ(permission_cancelled_line(Json(0)),
            R"({"jsonrpc":"2.0","id":0,"result":{"outcome":{"outcome":"cancelled"}}})"
            "\n");

  // An empty options list is replaced by a standard pair, allow once and deny, with the first as
  // the default.
  auto negative = parse_permission_request(parse(R"({"id":-4,"params":{"options":[]}})"));
  EXPECT_EQ(negative.request_id, "-4");
  EXPECT_EQ(negative.title, "Permission Request");
  EXPECT_EQ(negative.tool_call_id, "");
  EXPECT_EQ(
      negative.options.dump(),
      parse(
          R"([{"id":"allow_once","label":"Allow once","isDefault":true},{"id":"deny","label":"Deny","isDefault":false}])")
          .dump());

  // A title that is no string falls back to the same text as a missing one. The session id found
  // in the params is handed on, while the first request above, which has none, leaves it unset.
  auto named = parse_permission_request(
      parse(R"({"id":"r-1","params":{"sessionId":"s","tool_call_id":"x","title":7}})"));
  EXPECT_EQ(named.request_id, "r-1");
  EXPECT_EQ(named.params_session_id, "s");
  EXPECT_EQ(named.tool_call_id, "x");
  EXPECT_EQ(named.title, "Permission Request");

  // Without an id the generated UUID is both the request id and the answer's id.
  auto anonymous = parse_permission_request(parse(R"({"params":{}})"));
  EXPECT_TRUE(std::regex_match(anonymous.request_id, uuid)) << anonymous.request_id;
  EXPECT_EQ(anonymous.rpc_id, Json(anonymous.request_id));

  // A null id is answered as null, under a new UUID.
  auto null_id = parse_permission_request(parse(R"({"id":null})"));
  EXPECT_TRUE(std::regex_match(null_id.request_id, uuid));
  EXPECT_TRUE(null_id.rpc_id.is_null());
  // The id key must still be written when its value is null.
  EXPECT_THAT(permission_answer_line(null_id.rpc_id, "a"), ::testing::HasSubstr("\"id\":null"));

  // The normalised options go into the payload unchanged, so their dump is spliced into the
  // expected text instead of being spelled out again.
  EXPECT_EQ(permission_request_payload(numbered, "S").dump(),
            R"({"session_id":"S","request_id":"12","tool_call_id":"tc","title":"Run","options":)" +
                numbered.options.dump() + "}");
}

TEST(AgentProtocolTest, InitInfoReadsEitherKeyFormButTheFirstPresentDecides) {
  struct Case {
    const char* result;
    const char* info;
  };
  // Sign-in methods may be strings or objects with a string id; {"name":"c"} and {"id":3} have
  // none and are left out, which gives a, b and d. A null authMethods still hides the auth_methods
  // beside it, and so does a protocolVersion of -1 hide a usable protocol_version. The agent's own
  // version gets no such reading of integers: 2 stays unknown.
  const Case cases[] = {
      {R"({})",
       R"({"protocolVersion":"unknown","agentInfo":{"name":"Agent","version":"unknown"},"authMethods":[]})"},
      {R"({"protocol_version":"1","agent_info":{"name":"Fake","version":2},"auth_methods":["a",{"id":"b","name":"B"},{"name":"c"},{"id":3},"d"]})",
       R"({"protocolVersion":"1","agentInfo":{"name":"Fake","version":"unknown"},"authMethods":["a","b","d"]})"},
      // An integer version is shown as its digits; other values are still unknown.
      {R"({"protocolVersion":1,"protocol_version":"0.1","authMethods":null,"auth_methods":["x"]})",
       R"({"protocolVersion":"1","agentInfo":{"name":"Agent","version":"unknown"},"authMethods":[]})"},
      {R"({"protocolVersion":-1,"protocol_version":"1"})",
       R"({"protocolVersion":"unknown","agentInfo":{"name":"Agent","version":"unknown"},"authMethods":[]})"},
      {R"({"protocolVersion":1.5})",
       R"({"protocolVersion":"unknown","agentInfo":{"name":"Agent","version":"unknown"},"authMethods":[]})"},
      {R"("not an object")",
       R"({"protocolVersion":"unknown","agentInfo":{"name":"Agent","version":"unknown"},"authMethods":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(agent_init_info(parse(c.result)).dump(), parse(c.info).dump());
  }
}

// The phrases are looked for anywhere in the text, so codes before them and details after them do
// no harm. "invalid parameters" does not match because it does not contain "invalid params".
TEST(AgentProtocolTest, ErrorClassifiersLowerOnlyAsciiCapitals) {
  EXPECT_TRUE(is_method_not_found_error("-32601: Method Not Found"));
  EXPECT_TRUE(is_method_not_found_error("UNKNOWN METHOD session/new"));
  EXPECT_FALSE(is_method_not_found_error("Agent process disconnected"));
  EXPECT_TRUE(is_invalid_params_error("Invalid Params"));
  EXPECT_TRUE(is_invalid_params_error("Unknown field `mcpServers`"));
  EXPECT_TRUE(is_invalid_params_error("unexpected field"));
  EXPECT_FALSE(is_invalid_params_error("invalid parameters"));
}

TEST(AgentProtocolTest, SessionAnswers) {
  // Entries that are no strings are skipped without failing the answer, so 3 vanishes between a
  // and b. An object without a list counts as no models.
  auto both = read_session_answer(parse(R"({"sessionId":"s","modes":["a",3,"b"],"models":{}})"));
  EXPECT_EQ(both.session_id, "s");
  EXPECT_EQ(both.modes, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(both.models.empty());
  struct Case {
    const char* answer;
    std::vector<std::string> modes;
  };
  // Modes come as a plain list or as an object with availableModes, and both may mix strings with
  // objects that have an id. The entry with only a name is skipped, and currentModeId alone adds
  // no mode.
  const Case cases[] = {
      {R"({"modes":{"currentModeId":"ask","availableModes":[{"id":"ask","name":"Ask"},{"name":"x"},"code",{"id":"plan"}]}})",
       {"ask", "code", "plan"}},
      {R"({"modes":{"currentModeId":"ask"}})", {}},
      {R"({"modes":{"availableModes":{"id":"ask"}}})", {}},
      {R"({"modes":[{"id":"a"},"b"]})", {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_session_answer(parse(c.answer)).modes, c.modes) << c.answer;
  // An entry that has only a modelId adds no model.
  EXPECT_TRUE(
      read_session_answer(parse(R"({"models":{"availableModels":[{"modelId":"m"}]}})")).models.empty());
  EXPECT_EQ(read_session_answer(parse(R"({"session_id":"t"})")).session_id, "t");
  // The first key present decides here too: a null sessionId leaves the id unset although
  // session_id holds one.
  EXPECT_FALSE(read_session_answer(parse(R"({"sessionId":null,"session_id":"t"})")).session_id);
  EXPECT_FALSE(read_session_answer(parse(R"("s")")).session_id);
}

TEST(AgentProtocolTest, PreambleNamesTheNotebookFolder) {
  // The folder named in the prose is the last step of the notebook directory, while both full
  // paths appear in the list above it.
  EXPECT_EQ(session_context_preamble("/p", "/p/.tamsork"),
            "Tamsork session context:\n- Project directory: /p\n- Notebook directory: "
            "/p/.tamsork\nUse the project directory as your primary workspace. `.tamsork` is a "
            "notebook/docs subdirectory inside the project, not the whole workspace.\nIf a command "
            "such as `rg` is unavailable, fall back to `find`, `ls`, and `grep` to inspect files.");
  struct Case {
    const char* dir;
    const char* name;
  };
  // A trailing slash does not change the name. The root, a path ending in two dots and an empty
  // path have no name of their own to offer, so they get the default folder name.
  const Case cases[] = {{"/p/docs", "docs"},   {"/p/docs/", "docs"}, {"/", ".tamsork"},
                        {"/p/..", ".tamsork"}, {"", ".tamsork"},     {"notes", "notes"}};
  for (const auto& c : cases) EXPECT_EQ(notebook_folder_name(c.dir), c.name) << c.dir;
}

TEST(AgentProtocolTest, PromptItemsAndStopReasons) {
  // The url stands before the type on purpose: the expected items below show the type first, so
  // the items are rebuilt and not merely copied.
  Json items = parse(R"([{"url":"u","type":"image_url"},{"type":"text","text":"t"}])");
  EXPECT_EQ(prompt_blocks(items).dump(),
            R"([{"type":"resource_link","uri":"u","name":"u"},{"type":"text","text":"t"}])");
  EXPECT_EQ(prompt_items(items).dump(),
            R"([{"type":"image_url","url":"u"},{"type":"text","text":"t"}])");
  // Images travel as their bytes; any other address as a link named after its last step.
  struct Case {
    const char* url;
    const char* block;
  };
  // The data: scheme and the base64 mark are matched in either case, and parameters such as
  // charset are dropped from the type. Data that is not base64 is percent-decoded and then
  // encoded: %3C becomes <, while %zz is no escape and stays as it is, giving the bytes of
  // <svg>%zz. An address without a comma is no data address and becomes a link named by its whole
  // text. Other links lose the query, fragment and trailing slash in their name, and a bare host
  // is its own name.
  const Case cases[] = {
      {"data:image/png;base64,iVBORw0K",
       R"({"type":"image","data":"iVBORw0K","mimeType":"image/png"})"},
      {"DATA:image/svg+xml;charset=utf-8;BASE64,PHN2Zz4=",
       R"({"type":"image","data":"PHN2Zz4=","mimeType":"image/svg+xml"})"},
      {"data:image/svg+xml,%3Csvg%3E%zz", R"({"type":"image","data":"PHN2Zz4leno=","mimeType":"image/svg+xml"})"},
      {"data:,", R"({"type":"image","data":"","mimeType":"text/plain"})"},
      {"https://example.com/a/cat.png?size=2#top",
       R"({"type":"resource_link","uri":"https://example.com/a/cat.png?size=2#top","name":"cat.png"})"},
      {"file:///home/u/shot.jpg/",
       R"({"type":"resource_link","uri":"file:///home/u/shot.jpg/","name":"shot.jpg"})"},
      {"https://example.com", R"({"type":"resource_link","uri":"https://example.com","name":"example.com"})"},
      {"data:image/png;base64", R"({"type":"resource_link","uri":"data:image/png;base64","name":"data:image/png;base64"})"},
  };
  for (const auto& c : cases) {
    // The inner braces form one object from two pairs, and the call to array keeps it as the
    // single element of a list.
    Json one = Json::array({{{"type", "image_url"}, {"url", c.url}}});
    EXPECT_EQ(prompt_blocks(one).at(0).dump(), parse(c.block).dump()) << c.url;
  }
  EXPECT_EQ(stop_reason(parse(R"({"stopReason":"end_turn"})")), "end_turn");
  EXPECT_EQ(stop_reason(parse(R"({"stop_reason":"max"})")), "max");
  // A stopReason that is no string gives "unknown" and does not fall through to the second key.
  EXPECT_EQ(stop_reason(parse(R"({"stopReason":1,"stop_reason":"max"})")), "unknown");
  EXPECT_EQ(stop_reason(parse("null")), "unknown");
}

}  // namespace
}  // namespace tamsork::core
