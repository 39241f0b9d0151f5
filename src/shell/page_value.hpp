#pragma once

// What the shell reads of the value a page posts to the bridge, before any of it is judged
// (page_message.hpp): its key, its id and, for a message with this launch's key, the call's
// JSON text the bridge made in the page.

#include <jsc/jsc.h>

#include <string_view>

#include "shell/page_message.hpp"

namespace tamsork::shell {

// Reads `value`, a message a page posted: {key, id, json}. Only a message with `bridge_key` has
// its text copied out, and not one longer than kMaxPageMessageBytes: it is marked `oversized`
// instead, so that a page cannot make the application copy a text of any size.
PageMessage read_page_value(JSCValue* value, std::string_view bridge_key);

}  // namespace tamsork::shell
