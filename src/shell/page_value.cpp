#include "shell/page_value.hpp"

#include <glib.h>

#include <optional>
#include <string>

namespace tamsork::shell {
namespace {

// The text of a string member of an object value, or none.
std::optional<std::string> string_member(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    if (text != nullptr) out = text;
    g_free(text);
  }
  g_object_unref(value);
  return out;
}

// The number under `name` of an object value, or none.
std::optional<double> number_member(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<double> out;
  if (jsc_value_is_number(value)) out = jsc_value_to_double(value);
  g_object_unref(value);
  return out;
}

// A floor under the length of the value's JSON text, counted without building it: each string
// with its quotes, each other value that is written a byte, each element of a typed array
// five ("0":0 at the least); keys are left out (a member whose value has no text goes with its
// key). Each object is counted once and the walk needs no recursion, so a cycle or a deep
// nesting ends it; it stops as soon as the count passes `limit`.
constexpr char kTextFloorScript[] = R"js((function (value, limit) {
  let total = 0;
  const seen = new Set();
  const stack = [value];
  while (stack.length > 0 && total <= limit) {
    const v = stack.pop();
    if (typeof v === "string") {
      total += v.length + 2;
    } else if (typeof v === "number" || typeof v === "boolean" || v === null) {
      total += 1;
    } else if (typeof v === "object" && !seen.has(v)) {
      seen.add(v);
      total += 2;
      if (ArrayBuffer.isView(v)) {
        total += 5 * (v.length || 0);
      } else if (Array.isArray(v)) {
        for (let i = v.length - 1; i >= 0; i--) stack.push(v[i]);
      } else {
        for (const key of Object.keys(v)) stack.push(v[key]);
      }
    }
  }
  return total;
}))js";

// True when the value's text is known to be longer than kMaxPageMessageBytes. False also when
// the count fails (the engine out of memory): the text is then built and measured as before.
bool known_oversized(JSCValue* value) {
  JSCContext* context = jsc_value_get_context(value);
  JSCValue* floor_of = jsc_context_evaluate(context, kTextFloorScript, -1);
  JSCValue* counted = jsc_value_function_call(floor_of, JSC_TYPE_VALUE, value, G_TYPE_DOUBLE,
                                              static_cast<double>(kMaxPageMessageBytes),
                                              G_TYPE_NONE);
  const bool oversized = jsc_value_is_number(counted) &&
                         jsc_value_to_double(counted) > static_cast<double>(kMaxPageMessageBytes);
  g_object_unref(counted);
  g_object_unref(floor_of);
  jsc_context_clear_exception(context);
  return oversized;
}

}  // namespace

PageMessage read_page_value(JSCValue* value, std::string_view bridge_key) {
  PageMessage message{string_member(value, "key"), number_member(value, "id"), std::nullopt};
  // Only a message with this launch's key is ever turned into text, and only one that may
  // fit: turning a larger one into text would take the main thread seconds (minutes for a
  // typed array, whose every element becomes a member) and the memory of several copies.
  if (message.key == bridge_key) {
    message.oversized = known_oversized(value);
    if (!message.oversized) {
      gchar* json = jsc_value_to_json(value, 0);
      if (json != nullptr) message.json = json;
      g_free(json);
    }
  }
  return message;
}

}  // namespace tamsork::shell
