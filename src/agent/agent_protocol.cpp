/*
 * Translates between the JSON-RPC messages exchanged with an agent and the events, payloads and
 * records the application works with. classify_agent_message sorts an incoming message; session
 * updates then become named events, permission requests become a record whose rpc_id is needed for
 * the answer, and replies become an outcome. Outgoing messages are built as single lines ending in
 * a newline. Reading is lenient: lookups go through first_present and string_of, which give
 * nothing for missing or mistyped values, and the callers fill in defaults or drop the message.
 * The prompt functions are stricter and need items that were checked before.
 */
#include "agent/agent_protocol.hpp"

#include <sodium.h>

#include "tamsork_db/lib.hpp"
#include "tamsork_db/uuid.hpp"

namespace tamsork::core {
namespace {

// The value of `key` in `object` when both exist.
const Json* member(const Json* object, std::string_view key) {
  // A null or non-object `object` gives null, so lookups can be nested without a test at each
  // level, as in is_plan_update.
  return first_present(object, {key});
}

// Absent, null and mistyped values all come out as nothing, so a single value_or covers every one
// of them.
std::optional<std::string> string_of(const Json* value) {
  if (value != nullptr && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

// Changes only A to Z, so the bytes of UTF-8 text stay intact and the locale plays no part.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Items that are no strings are skipped; they do not spoil the rest of the list.
std::vector<std::string> string_items(const Json* value) {
  std::vector<std::string> items;
  if (value == nullptr || !value->is_array()) return items;
  for (const auto& item : *value) {
    if (item.is_string()) items.push_back(item.get<std::string>());
  }
  return items;
}

// The items of `value` that are strings, or objects with a string `key`, giving that string.
std::vector<std::string> names_or_ids(const Json* value, std::string_view key) {
  std::vector<std::string> items;
  if (value == nullptr || !value->is_array()) return items;
  for (const auto& item : *value) {
    // With the key "id", ["a", {"id":"b"}, 3] gives "a" and "b"; the number is dropped.
    if (auto text = item.is_string() ? item.get<std::string>() : string_of(member(&item, key))) {
      items.push_back(std::move(*text));
    }
  }
  return items;
}

std::string base64_of(std::string_view bytes) {
  // The length macro counts the terminating zero: 3 bytes need 5 characters here, 4 of them text.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // Cuts off the terminating zero, which would otherwise become part of the string.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// The bytes of a URL's %XX escapes; a malformed escape stays as it is.
std::string percent_decoded(std::string_view text) {
  // Gives -1 for anything but a hex digit; the escape test below relies on the sign.
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a final "%4" is copied as it stands. "%41" gives 4
    // * 16 + 1 = 65, which is "A".
    if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 && digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The image block of a data: address ({type, data, mimeType}); none for any other address.
std::optional<Json> data_url_image(std::string_view url) {
  constexpr std::string_view kScheme = "data:";
  // The scheme is compared without regard to case, so "DATA:" is accepted too.
  if (url.size() < kScheme.size() ||
      ascii_lower(url.substr(0, kScheme.size())) != kScheme) {
    return std::nullopt;
  }
  // The first comma ends the header; any later one belongs to the payload.
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // "data:image/png;base64,AAAA" gives the header "image/png;base64" and the payload "AAAA".
  std::string_view header = url.substr(kScheme.size(), comma - kScheme.size());
  const std::string_view payload = url.substr(comma + 1);
  bool base64 = false;
  constexpr std::string_view kBase64 = ";base64";
  // Only a ";base64" at the very end marks the encoding; anywhere else it is cut off below like
  // other parameters.
  if (header.size() >= kBase64.size() &&
      ascii_lower(header.substr(header.size() - kBase64.size())) == kBase64) {
    base64 = true;
    header.remove_suffix(kBase64.size());
  }
  // Parameters such as ";charset=…" are no part of the type.
  std::string mime(header.substr(0, header.find(';')));
  // text/plain is the type that the data URL standard assumes when none is given.
  if (mime.empty()) mime = "text/plain";
  Json block = Json::object();
  tamsork_db::json_field_string(block, "type", "image");
  // The block's data is base64 in both cases: an encoded payload passes through unchanged, a plain
  // one is unescaped and then encoded.
  tamsork_db::json_field_string(block, "data",
                                base64 ? std::string(payload) : base64_of(percent_decoded(payload)));
  tamsork_db::json_field_string(block, "mimeType", mime);
  return block;
}

// The last named step of an address's path, or the whole address when it has none.
std::string link_name(std::string_view uri) {
  // An address without a path of named steps ("data:…", "mailto:…") is its own name.
  const auto colon = uri.find(':');
  if (colon != std::string_view::npos && uri.substr(colon, 3) != "://") return std::string(uri);
  std::string_view path = uri.substr(0, uri.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name.find(':') != std::string_view::npos) return std::string(uri);
  return std::string(name);
}

// No list becomes JSON null, which stays distinct from an empty array.
Json content_items_json(const std::optional<std::vector<ContentItem>>& items) {
  if (!items) return nullptr;
  Json array = Json::array();
  for (const auto& item : *items) {
    Json object = Json::object();
    tamsork_db::json_field_string(object, "type", item.type);
    tamsork_db::json_field_opt_string(object, "text", item.text);
    tamsork_db::json_field_opt_string(object, "url", item.url);
    array.push_back(std::move(object));
  }
  return array;
}

// "text" on the update is read only when "content" is absent. A "content" without usable text
// drops the event.
std::optional<AgentEvent> text_chunk_event(const char* name, const Json& update,
                                           const std::string& session_id) {
  const Json* content = member(&update, "content");
  auto text = content_block_text(content != nullptr ? content : member(&update, "text"));
  if (!text) return std::nullopt;
  Json payload = Json::object();
  tamsork_db::json_field_string(payload, "session_id", session_id);
  tamsork_db::json_field_string(payload, "text", *text);
  return AgentEvent{name, std::move(payload)};
}

// The id links later updates to their call, so a message without a non-empty one gives no event.
// The update's own keys are tried before the id of the nested tool call.
std::optional<AgentEvent> tool_call_event(bool is_update, const Json& update,
                                          const std::string& session_id) {
  const Json* tool_call = member(&update, "toolCall");
  auto id = string_of(first_present(&update, {"toolCallId", "tool_call_id", "id"}));
  if (!id) id = string_of(member(tool_call, "id"));
  if (!id || id->empty()) return std::nullopt;

  // A "status" on the update itself hides the nested one even when it is null;
  // classify_tool_status then gives "running".
  const Json* status =
      update.contains("status") ? &update.at("status") : member(tool_call, "status");
  // An update always carries this fixed title; a title given by the agent is read only for the
  // first announcement of a call.
  std::string title = "Tool Update";
  if (!is_update) {
    const Json* given = update.contains("title") ? &update.at("title") : member(tool_call, "title");
    title = string_of(given).value_or("Tool Call");
  }
  Json payload = Json::object();
  tamsork_db::json_field_string(payload, "session_id", session_id);
  tamsork_db::json_field_string(payload, "tool_call_id", *id);
  tamsork_db::json_field_string(payload, "title", title);
  tamsork_db::json_field_string(payload, "status", classify_tool_status(status));
  // Becomes null when no block carried a text or an address.
  payload["content"] = content_items_json(parse_content_blocks(member(&update, "content")));
  return AgentEvent{is_update ? "agent:tool_call_update" : "agent:tool_call", std::move(payload)};
}

// The key that holds the commands for an update kind that lists them; none for other kinds.
std::optional<std::string_view> commands_key(const std::string& kind) {
  // The kind alone picks the key; a list stored under the other key is not looked for.
  if (kind == "commands" || kind == "slash_commands" || kind == "commands_update" ||
      kind == "available_commands" || kind == "available_slash_commands") {
    return "commands";
  }
  if (kind == "available_commands_update") return "availableCommands";
  return std::nullopt;
}

// Every element yields an option, even one that is no object: at index 1 it gets "option-1" as
// both id and label. The options therefore keep the number and order the agent sent.
Json permission_option(std::size_t index, const Json& element) {
  const Json* source = element.is_object() ? &element : nullptr;
  std::string id = string_of(first_present(source, {"id", "optionId"}))
                       .value_or("option-" + std::to_string(index));
  std::string label = string_of(first_present(source, {"label", "name"})).value_or(id);
  const Json* flag = first_present(source, {"isDefault", "default"});
  Json option = Json::object();
  tamsork_db::json_field_string(option, "id", id);
  tamsork_db::json_field_string(option, "label", label);
  // Only a JSON true marks the default; the text "true" or the number 1 does not.
  tamsork_db::json_field_bool(option, "isDefault",
                              flag != nullptr && flag->is_boolean() && flag->get<bool>());
  return option;
}

// Stands in when a request brings no options of its own, so that there is still something to
// choose from.
Json default_permission_options() {
  Json options = Json::array();
  for (auto [id, label, is_default] :
       {std::tuple{"allow_once", "Allow once", true}, std::tuple{"deny", "Deny", false}}) {
    Json option = Json::object();
    tamsork_db::json_field_string(option, "id", id);
    tamsork_db::json_field_string(option, "label", label);
    tamsork_db::json_field_bool(option, "isDefault", is_default);
    options.push_back(std::move(option));
  }
  return options;
}

}  // namespace

// Presence decides, not type: for {"id":null,"optionId":"a"} and these keys in order, the null is
// returned. The pointer leads into `object` and is valid only while that object lives unchanged.
const Json* first_present(const Json* object, std::initializer_list<std::string_view> keys) {
  if (object == nullptr || !object->is_object()) return nullptr;
  for (std::string_view key : keys) {
    auto it = object->find(std::string(key));
    if (it != object->end()) return &*it;
  }
  return nullptr;
}

// dump() without an indent escapes newlines inside strings, so the newline at the end is the only
// one and one line is one message. The id is what the reply is matched by.
std::string agent_request_line(std::uint64_t id, std::string_view method, const Json& params) {
  Json message = Json::object();
  tamsork_db::json_field_string(message, "jsonrpc", "2.0");
  tamsork_db::json_field_u64(message, "id", id);
  tamsork_db::json_field_string(message, "method", method);
  tamsork_db::json_field_value(message, "params", params);
  return message.dump() + "\n";
}

// Carries no id, which in JSON-RPC means that no reply will come.
std::string agent_notification_line(std::string_view method, const Json& params) {
  Json message = Json::object();
  tamsork_db::json_field_string(message, "jsonrpc", "2.0");
  tamsork_db::json_field_string(message, "method", method);
  tamsork_db::json_field_value(message, "params", params);
  return message.dump() + "\n";
}

// "error" is examined first, so a "result" beside it is ignored.
ReplyOutcome reply_outcome(const Json& reply) {
  ReplyOutcome outcome;
  if (const Json* error = member(&reply, "error")) {
    auto message = string_of(member(error, "message"));
    // Without a string message the whole error is kept as JSON text: {"code":5} becomes exactly
    // that text.
    outcome.error = message ? *message : error->dump();
    return outcome;
  }
  outcome.ok = true;
  const Json* result = member(&reply, "result");
  // A reply without "result" still counts as a success, with null as its value.
  outcome.result = result != nullptr ? *result : Json(nullptr);
  return outcome;
}

// Has the shape of an agent's own error reply, so reply_outcome turns it into a failure with this
// message and waiting code needs no special case.
Json disconnection_reply(std::string_view message) {
  Json error = Json::object();
  tamsork_db::json_field_string(error, "message", message);
  Json reply = Json::object();
  reply["error"] = std::move(error);
  return reply;
}

// Accepts a plain string, an object with "text", or an array of such objects, whose texts are
// joined without a separator: "a" and "b" give "ab".
std::optional<std::string> content_block_text(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_object()) return string_of(member(value, "text"));
  if (value->is_array()) {
    std::string joined;
    for (const auto& element : *value) {
      if (auto text = string_of(member(&element, "text"))) joined += *text;
    }
    // An array without any text counts as no text, whereas an empty string given directly is
    // returned as an empty text.
    if (joined.empty()) return std::nullopt;
    return joined;
  }
  return std::nullopt;
}

// Gives nothing unless the block ends up with a text or an address; a type alone is not enough.
std::optional<ContentItem> parse_content_block(const Json& given) {
  // Current agents wrap each block of a tool call's content: {"type":"content","content":…}.
  const Json* wrapped = member(&given, "content");
  // Both conditions are needed, since other blocks may have a "content" key of their own. Only one
  // layer is unwrapped.
  const bool is_wrapper = wrapped != nullptr && wrapped->is_object() &&
                          string_of(member(&given, "type")) == std::optional<std::string>("content");
  const Json& value = is_wrapper ? *wrapped : given;
  ContentItem item;
  item.type = string_of(member(&value, "type")).value_or("text");
  item.text = string_of(member(&value, "text"));
  item.url = string_of(first_present(&value, {"url", "imageUrl"}));
  // An explicit address wins. Otherwise data "AAAA" with the type "image/png" becomes
  // "data:image/png;base64,AAAA", and "uri" is used when either part is missing.
  if (!item.url && item.type == "image") {
    auto data = string_of(member(&value, "data"));
    auto mime = string_of(member(&value, "mimeType"));
    item.url = data && mime ? "data:" + *mime + ";base64," + *data : string_of(member(&value, "uri"));
  }
  if (!item.text && !item.url) return std::nullopt;
  return item;
}

// A single block is treated as a list of one. The result is either nothing or a list with at least
// one item, so callers need no test for an empty list.
std::optional<std::vector<ContentItem>> parse_content_blocks(const Json* value) {
  if (value == nullptr) return std::nullopt;
  std::vector<ContentItem> items;
  if (value->is_array()) {
    for (const auto& element : *value) {
      if (auto item = parse_content_block(element)) items.push_back(std::move(*item));
    }
  } else if (auto item = parse_content_block(*value)) {
    items.push_back(std::move(*item));
  }
  if (items.empty()) return std::nullopt;
  return items;
}

// Reduces the agent's wording to three states. Case is ignored, and a missing or unknown status
// counts as "running", so only the listed words end a call.
std::string classify_tool_status(const Json* value) {
  auto text = string_of(value);
  if (!text) return "running";
  const std::string status = ascii_lower(*text);
  if (status == "done" || status == "completed") return "done";
  if (status == "error" || status == "failed") return "error";
  return "running";
}

// An entry without a string name is skipped, and a missing description becomes the empty text. A
// value that is no array gives an empty array.
Json parse_available_commands(const Json& array) {
  Json commands = Json::array();
  if (!array.is_array()) return commands;
  for (const auto& element : array) {
    auto name = string_of(member(&element, "name"));
    if (!name) continue;
    Json command = Json::object();
    tamsork_db::json_field_string(command, "name", *name);
    tamsork_db::json_field_string(command, "description",
                                  string_of(member(&element, "description")).value_or(""));
    commands.push_back(std::move(command));
  }
  return commands;
}

// `params` may be null; the fallback then applies, as it does for an id that is no string.
std::string event_session_id(const Json* params, const std::string& fallback) {
  return string_of(first_present(params, {"sessionId", "session_id"})).value_or(fallback);
}

// The kind selects the builder. Nothing is returned when the update or its kind is missing, or
// when the builder finds too little to report, so nothing is an ordinary result here and not a
// failure.
std::optional<AgentEvent> session_update_event(const Json& message, const std::string& fallback) {
  const Json* params = member(&message, "params");
  const std::string session_id = event_session_id(params, fallback);
  const Json* update = member(params, "update");
  if (update == nullptr) return std::nullopt;
  auto kind = string_of(first_present(update, {"sessionUpdate", "session_update", "kind"}));
  if (!kind) return std::nullopt;
  if (*kind == "agent_message_chunk") {
    return text_chunk_event("agent:message_chunk", *update, session_id);
  }
  if (*kind == "agent_thought_chunk") {
    return text_chunk_event("agent:thought_chunk", *update, session_id);
  }
  if (*kind == "tool_call") return tool_call_event(false, *update, session_id);
  if (*kind == "tool_call_update") return tool_call_event(true, *update, session_id);
  if (auto key = commands_key(*kind)) {
    const Json* commands = member(update, *key);
    if (commands == nullptr || !commands->is_array()) return std::nullopt;
    Json parsed = parse_available_commands(*commands);
    // An empty list, or one whose entries all lack a name, produces no event.
    if (parsed.empty()) return std::nullopt;
    Json payload = Json::object();
    tamsork_db::json_field_string(payload, "session_id", session_id);
    payload["commands"] = std::move(parsed);
    return AgentEvent{"agent:commands_update", std::move(payload)};
  }
  // Other kinds give no event. Among them is "plan", which is_plan_update recognises separately.
  return std::nullopt;
}

// A missing update or kind passes through the nested lookups as nothing, which is not equal to
// "plan".
bool is_plan_update(const Json& message) {
  const Json* update = member(member(&message, "params"), "update");
  return string_of(first_present(update, {"sessionUpdate", "session_update", "kind"})) ==
         std::optional<std::string>("plan");
}

LineKind classify_agent_message(const Json& message) {
  // The method is tested before the id because a request from the agent carries both, and its id
  // must not be mistaken for one of a reply.
  if (auto method = string_of(member(&message, "method"))) {
    if (*method == "session/update") return LineKind::session_update;
    if (*method == "session/request_permission" || *method == "requestPermission") {
      return LineKind::permission_request;
    }
    return LineKind::dropped;
  }
  const Json* id = member(&message, "id");
  if (id == nullptr) return LineKind::dropped;
  // agent_request_line sends unsigned ids, so a negative, textual or null id cannot belong to a
  // reply. The signed test accepts non-negative numbers that the JSON value stores as signed.
  if (id->is_number_unsigned() || (id->is_number_integer() && id->get<std::int64_t>() >= 0)) {
    return LineKind::reply;
  }
  return LineKind::dropped;
}

// Keeps the id in two forms: request_id is text for the application, rpc_id is the JSON value
// exactly as it came. An id of 7 gives "7" and 7, and the answer has to carry the latter.
PermissionRequest parse_permission_request(const Json& message) {
  PermissionRequest request;
  const Json* params = member(&message, "params");
  const Json* id = member(&message, "id");
  // Without an id a fresh UUID fills both forms, so the request can still be told apart from
  // others.
  if (id == nullptr) {
    request.request_id = tamsork_db::new_uuid_v4();
    request.rpc_id = request.request_id;
  } else {
    request.rpc_id = *id;
    if (id->is_string()) {
      request.request_id = id->get<std::string>();
    } else if (id->is_number_unsigned()) {
      request.request_id = std::to_string(id->get<std::uint64_t>());
    } else if (id->is_number_integer()) {
      request.request_id = std::to_string(id->get<std::int64_t>());
    } else {
      // Null, fractions, arrays and the like get no text form, so request_id is made up while
      // rpc_id keeps the given value for the answer.
      request.request_id = tamsork_db::new_uuid_v4();
    }
  }
  // Stays empty when the request names no session; the payload function takes the session id as an
  // argument of its own.
  request.params_session_id = string_of(first_present(params, {"sessionId", "session_id"}));

  const Json* tool_call = member(params, "toolCall");
  const Json* tool_call_object =
      tool_call != nullptr && tool_call->is_object() ? tool_call : nullptr;
  // The keys on the request come first, then the nested "id", then the nested "toolCallId", which
  // is also tried when an earlier value was no string. The empty text remains when all fail.
  const Json* tool_call_id = first_present(params, {"toolCallId", "tool_call_id"});
  if (tool_call_id == nullptr) tool_call_id = member(tool_call_object, "id");
  auto id_text = string_of(tool_call_id);
  if (!id_text) id_text = string_of(member(tool_call_object, "toolCallId"));
  request.tool_call_id = id_text.value_or("");

  const Json* title = member(params, "title");
  // The nested title is read only when the request has no "title" key; one that is present but no
  // string leads to the default text.
  if (title == nullptr) title = member(tool_call_object, "title");
  request.title = string_of(title).value_or("Permission Request");

  const Json* options = member(params, "options");
  // A missing, mistyped or empty list is replaced by the default pair as a whole.
  if (options != nullptr && options->is_array() && !options->empty()) {
    request.options = Json::array();
    for (std::size_t i = 0; i < options->size(); ++i) {
      request.options.push_back(permission_option(i, (*options)[i]));
    }
  } else {
    request.options = default_permission_options();
  }
  return request;
}

// rpc_id is not part of the payload, so whoever answers later must have kept the request itself.
Json permission_request_payload(const PermissionRequest& request, const std::string& session_id) {
  Json payload = Json::object();
  tamsork_db::json_field_string(payload, "session_id", session_id);
  tamsork_db::json_field_string(payload, "request_id", request.request_id);
  tamsork_db::json_field_string(payload, "tool_call_id", request.tool_call_id);
  tamsork_db::json_field_string(payload, "title", request.title);
  payload["options"] = request.options;
  return payload;
}

namespace {
// Shared by both kinds of answer. rpc_id goes in as a JSON value, so a numeric id stays a number
// and the agent can match it.
std::string permission_outcome_line(const Json& rpc_id, Json outcome) {
  Json result = Json::object();
  result["outcome"] = std::move(outcome);
  Json answer = Json::object();
  tamsork_db::json_field_string(answer, "jsonrpc", "2.0");
  answer["id"] = rpc_id;
  answer["result"] = std::move(result);
  return answer.dump() + "\n";
}
}  // namespace

// For "deny" the result is {"outcome":{"outcome":"selected","optionId":"deny"}}; the outer key
// comes from permission_outcome_line.
std::string permission_answer_line(const Json& rpc_id, const std::string& option_id) {
  Json selected = Json::object();
  tamsork_db::json_field_string(selected, "outcome", "selected");
  tamsork_db::json_field_string(selected, "optionId", option_id);
  return permission_outcome_line(rpc_id, std::move(selected));
}

// A cancelled request is answered as well, because the sender of a JSON-RPC request waits for a
// response.
std::string permission_cancelled_line(const Json& rpc_id) {
  Json cancelled = Json::object();
  tamsork_db::json_field_string(cancelled, "outcome", "cancelled");
  return permission_outcome_line(rpc_id, std::move(cancelled));
}

// The two forms differ only in protocolVersion, the number 1 against the text "0.1.0"; everything
// else is the same for both.
Json initialize_params(InitializeForm form) {
  Json client = Json::object();
  tamsork_db::json_field_string(client, "name", "Tamsork");
  tamsork_db::json_field_string(client, "version", tamsork_db::kReleaseVersion);
  Json params = Json::object();
  if (form == InitializeForm::numbered) {
    tamsork_db::json_field_u64(params, "protocolVersion", 1);
  } else {
    tamsork_db::json_field_string(params, "protocolVersion", "0.1.0");
  }
  params["clientCapabilities"] = Json::object();
  params["clientInfo"] = std::move(client);
  return params;
}

// Both key spellings are accepted, and missing parts get fixed defaults, so the returned object
// has the same keys whatever the agent sent.
Json agent_init_info(const Json& result) {
  const Json* info = first_present(&result, {"agentInfo", "agent_info"});
  Json agent = Json::object();
  tamsork_db::json_field_string(agent, "name", string_of(member(info, "name")).value_or("Agent"));
  tamsork_db::json_field_string(agent, "version",
                                string_of(member(info, "version")).value_or("unknown"));
  const Json* version = first_present(&result, {"protocolVersion", "protocol_version"});
  std::optional<std::string> version_text = string_of(version);
  // The version always leaves as text: 1 becomes "1", a string stays as it is, and other values
  // end as "unknown".
  if (version != nullptr && version->is_number_unsigned()) {
    version_text = std::to_string(version->get<std::uint64_t>());
  }
  Json out = Json::object();
  tamsork_db::json_field_string(out, "protocolVersion", version_text.value_or("unknown"));
  out["agentInfo"] = std::move(agent);
  tamsork_db::json_field_strings(
      out, "authMethods", names_or_ids(first_present(&result, {"authMethods", "auth_methods"}), "id"));
  return out;
}

// Searches the wording because reply_outcome keeps just the message when there is one, and the
// error code is gone by then. Case is ignored and the phrase may stand anywhere in the text.
bool is_invalid_params_error(std::string_view message) {
  const std::string text = ascii_lower(message);
  return text.find("invalid params") != std::string::npos ||
         text.find("unexpected field") != std::string::npos ||
         text.find("unknown field") != std::string::npos;
}

// Works on the wording for the same reason as is_invalid_params_error; the phrases of the two do
// not overlap.
bool is_method_not_found_error(std::string_view message) {
  const std::string text = ascii_lower(message);
  return text.find("method not found") != std::string::npos ||
         text.find("unknown method") != std::string::npos;
}

// session_id stays empty when the result names none, so it has to be tested before use. Missing
// lists simply come out empty.
SessionAnswer read_session_answer(const Json& result) {
  SessionAnswer answer;
  answer.session_id = string_of(first_present(&result, {"sessionId", "session_id"}));
  const Json* modes = member(&result, "modes");
  // Current agents describe their modes as {currentModeId, availableModes: [{id, name}]}.
  if (modes != nullptr && modes->is_object()) modes = member(modes, "availableModes");
  // Takes plain strings as well as objects with an "id", so the older flat list and the described
  // modes end up in the same form.
  answer.modes = names_or_ids(modes, "id");
  answer.models = string_items(member(&result, "models"));
  return answer;
}

// "/p/notes/./" loses its slash, the dot and another slash in turn, and gives "notes".
std::string notebook_folder_name(const std::string& notebook_dir) {
  std::string_view path = notebook_dir;
  // Separators and "." steps at the end name no folder of their own.
  while (!path.empty()) {
    if (path.back() == '/') {
      path.remove_suffix(1);
    } else if (path == "." || path.ends_with("/.")) {
      // Removes only the dot; the slash before it goes in the next round. A name that merely ends
      // in a dot, such as "a.", is kept.
      path.remove_suffix(1);
    } else {
      break;
    }
  }
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Nothing left, or a final "..", names no folder, so the usual name is given instead.
  if (name.empty() || name == "..") return ".tamsork";
  return std::string(name);
}

// The folder is named by its last step only, since the full paths already stand in the lines above
// it.
std::string session_context_preamble(const std::string& project_dir,
                                     const std::string& notebook_dir) {
  return "Tamsork session context:\n- Project directory: " + project_dir +
         "\n- Notebook directory: " + notebook_dir +
         "\nUse the project directory as your primary workspace. `" +
         notebook_folder_name(notebook_dir) +
         "` is a notebook/docs subdirectory inside the project, not the whole workspace.\n"
         "If a command such as `rg` is unavailable, fall back to `find`, `ls`, and `grep` to "
         "inspect files.";
}

// Builds the form the agent receives. Each item must have passed check_prompt_content: at() throws
// on a missing key, and any type other than "text" is taken as an image address.
Json prompt_blocks(const Json& items) {
  Json blocks = Json::array();
  for (const auto& item : items) {
    Json block = Json::object();
    if (item.at("type") == "text") {
      tamsork_db::json_field_string(block, "type", "text");
      tamsork_db::json_field_string(block, "text", item.at("text").get<std::string>());
    } else {
      const std::string url = item.at("url").get<std::string>();
      // A data address carries its own bytes and becomes an image block. Any other address is sent
      // as a link, with its last path step as the name.
      if (auto image = data_url_image(url)) {
        block = std::move(*image);
      } else {
        tamsork_db::json_field_string(block, "type", "resource_link");
        tamsork_db::json_field_string(block, "uri", url);
        tamsork_db::json_field_string(block, "name", link_name(url));
      }
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// Keeps the application's own form of the items, with addresses unchanged, and copies only the
// type and its one matching key, so extra keys are dropped. It needs checked items just as
// prompt_blocks does.
Json prompt_items(const Json& items) {
  Json out = Json::array();
  for (const auto& item : items) {
    Json copy = Json::object();
    const bool text = item.at("type") == "text";
    tamsork_db::json_field_string(copy, "type", text ? "text" : "image_url");
    const char* key = text ? "text" : "url";
    tamsork_db::json_field_string(copy, key, item.at(key).get<std::string>());
    out.push_back(std::move(copy));
  }
  return out;
}

// A missing reason and one that is no string both give "unknown", so callers always get a text.
std::string stop_reason(const Json& result) {
  return string_of(first_present(&result, {"stopReason", "stop_reason"})).value_or("unknown");
}

}  // namespace tamsork::core
