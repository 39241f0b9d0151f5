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

// The length of a string value in UTF-16 units, asked of the engine: no copy is made.
double string_length(JSCValue* text) {
  JSCContext* context = jsc_value_get_context(text);
  JSCValue* length_of = jsc_context_evaluate(context, "(s) => s.length", -1);
  JSCValue* length =
      jsc_value_function_call(length_of, JSC_TYPE_VALUE, text, G_TYPE_NONE);
  const double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0.0;
  g_object_unref(length);
  g_object_unref(length_of);
  jsc_context_clear_exception(context);
  return units;
}

}  // namespace

PageMessage read_page_value(JSCValue* value, std::string_view bridge_key) {
  PageMessage message{string_member(value, "key"), number_member(value, "id"), std::nullopt};
  // Only a message with this launch's key is ever copied out, and only one that may fit: its
  // text, the string under "json" that the bridge made in the page, has at least as many UTF-8
  // bytes as UTF-16 units, so a longer one is refused uncopied.
  if (message.key == bridge_key && jsc_value_is_object(value)) {
    JSCValue* text = jsc_value_object_get_property(value, "json");
    if (jsc_value_is_string(text)) {
      message.oversized = string_length(text) > static_cast<double>(kMaxPageMessageBytes);
      if (!message.oversized) {
        gchar* json = jsc_value_to_string(text);
        if (json != nullptr) message.json = json;
        g_free(json);
      }
    }
    g_object_unref(text);
  }
  return message;
}

}  // namespace tamsork::shell
