#pragma once

// The JSON-RPC messages exchanged with a coding agent, as pure functions: the lines the
// application writes, and the events, permission requests and results it makes of what the
// agent writes. An agent's messages are read leniently: where a value may come under several
// keys, the first key present decides (camelCase before snake_case).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsork_db/json_fields.hpp"

namespace tamsork::core {

using Json = tamsork_db::JsonObject;

// The value under the first of `keys` that `object` holds; null when it is no object or holds
// none of them.
const Json* first_present(const Json* object, std::initializer_list<std::string_view> keys);

// One request line: {"jsonrpc":"2.0","id":…,"method":…,"params":…} and a line feed.
std::string agent_request_line(std::uint64_t id, std::string_view method, const Json& params);
// One notification line (no id) and a line feed.
std::string agent_notification_line(std::string_view method, const Json& params);

// What a reply means to its caller: its result (null when it has none), or an error text
// (the error's string "message", else the error value's compact JSON).
struct ReplyOutcome {
  bool ok = false;
  Json result;
  std::string error;
};
ReplyOutcome reply_outcome(const Json& reply);
// The synthetic reply that fails a waiting request with `message`.
Json disconnection_reply(std::string_view message);

inline constexpr std::string_view kAgentDisconnected = "Agent disconnected";
inline constexpr std::string_view kAgentProcessDisconnected = "Agent process disconnected";

// --- Streamed session updates -------------------------------------------------------------

struct ContentItem {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> url;
};

std::optional<std::string> content_block_text(const Json* value);
std::optional<ContentItem> parse_content_block(const Json& value);
std::optional<std::vector<ContentItem>> parse_content_blocks(const Json* value);
// "running", "done" or "error".
std::string classify_tool_status(const Json* value);
// {name, description} objects, in order.
Json parse_available_commands(const Json& array);

// The session id of an event: a string `sessionId` / `session_id` of `params`, else
// `fallback`.
std::string event_session_id(const Json* params, const std::string& fallback);

struct AgentEvent {
  std::string name;
  Json payload;
};
// The event a `session/update` message gives, if any; `fallback` is the connection's session
// id, or the agent id when it has none.
std::optional<AgentEvent> session_update_event(const Json& message, const std::string& fallback);

// True for a `session/update` whose kind is "plan" (which the page does not show).
bool is_plan_update(const Json& message);

// How the output reader treats one parsed line.
enum class LineKind { session_update, permission_request, reply, dropped };
LineKind classify_agent_message(const Json& message);

// --- Permission requests --------------------------------------------------------------------

struct PermissionRequest {
  Json rpc_id;             // the agent's id, or the generated UUID text when it sent none
  std::string request_id;  // the name the page answers with
  std::optional<std::string> params_session_id;
  std::string tool_call_id;
  std::string title;
  Json options;  // [{id, label, isDefault}], never empty
};
PermissionRequest parse_permission_request(const Json& message);
Json permission_request_payload(const PermissionRequest& request, const std::string& session_id);
// The answer line for the chosen option, with its line feed.
std::string permission_answer_line(const Json& rpc_id, const std::string& option_id);
// The answer line of a request that the session's cancel ended, with its line feed.
std::string permission_cancelled_line(const Json& rpc_id);

// --- Results of the page's commands --------------------------------------------------------

// The first `initialize` carries the version as the text "0.1.0"; agents whose schema wants
// the protocol's number refuse it and are asked once more with the integer 1.
enum class InitializeForm { text, numbered };
Json initialize_params(InitializeForm form = InitializeForm::text);
// `AgentInitInfo` from the agent's `initialize` result.
Json agent_init_info(const Json& result);

bool is_invalid_params_error(std::string_view message);
bool is_method_not_found_error(std::string_view message);

struct SessionAnswer {
  std::optional<std::string> session_id;  // none: the agent returned no string id
  std::vector<std::string> modes;
  std::vector<std::string> models;
};
SessionAnswer read_session_answer(const Json& result);

// The text of the first prompt of a session in a notebook.
std::string session_context_preamble(const std::string& project_dir,
                                     const std::string& notebook_dir);
// The last named component of `notebook_dir`, or ".tamsork".
std::string notebook_folder_name(const std::string& notebook_dir);
// Prompt items as the page sends them ({type:"text",text} / {type:"image_url",url}) turned
// into the agent's content blocks: an image given as a data: address becomes
// {type:"image",data,mimeType}, any other address a {type:"resource_link",uri,name}.
Json prompt_blocks(const Json& items);
// The items in the page's own form, with keys in their fixed order.
Json prompt_items(const Json& items);
std::string stop_reason(const Json& result);

}  // namespace tamsork::core
