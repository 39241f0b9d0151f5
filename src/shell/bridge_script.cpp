/*
 * Builds the JavaScript that the shell hands to a page: one script that sets up the page's side of
 * the bridge, and short ones that deliver replies and events to it. The set-up script numbers each
 * call, keeps its promise in a map under that number and posts the call with the key; a reply
 * script names the same number, which settles the promise and drops it from the map. JSON bound
 * for a reply or event script first passes through one of two escapers, so that it stands as a
 * JavaScript expression. The set-up script has to run first, since the delivery scripts do nothing
 * where its bridge object is absent.
 */
#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

#include "tamsork_db/json_depth.hpp"
#include "tamsork_db/lib.hpp"

namespace tamsork::shell {

// The package's version is the project's: the tool, its diagnostics and the package report it.
static_assert(tamsork_db::kReleaseVersion == TAMSORK_PROJECT_VERSION,
              "the release version of the database library is not the project's version");

// The nested braces make an object, because nlohmann's json reads a list of pairs that each start
// with a string as names and values. Its dump is also a JavaScript expression, which bridge_script
// pastes unchanged as the argument of Object.freeze.
std::string app_identity_json() {
  return nlohmann::json{{"name", kProductName},
                        {"version", std::string(tamsork_db::kReleaseVersion)}}
      .dump();
}

// A raw string literal cut open at four places: the key, the nesting limit, the depth error and
// the identity. The key and the error text go in as JSON strings, so a quote or backslash in them
// cannot end the JavaScript literal early. The maps and sets live inside the arrow function and
// are reached only through the two window properties at its end. Those are defined without
// `writable` or `configurable`, so page code cannot replace them, and running the script twice in
// one page throws at the first of them.
std::string bridge_script(const std::string& key) {
  return R"js((() => {
  const key = )js" +
         nlohmann::json(key).dump() + R"js(;
  const pending = new Map();
  const listeners = new Map();
  // What the page registered to be asked before its window closes: each holds unsaved work
  // (`unsaved()`) and asks the person about it (`confirm()`, a promise of whether to close).
  const closeGuards = new Set();
  // Saves of a document on their way: closing waits for them, then asks about what they left.
  const saves = new Set();
  let next = 1;
  const bridge = Object.freeze({
    unsavedWork() {
      if (saves.size > 0) return true;
      for (const guard of closeGuards) {
        try { if (guard.unsaved()) return true; } catch (error) { console.error(error); return true; }
      }
      return false;
    },
    async confirmClose() {
      while (saves.size > 0) {
        await Promise.allSettled([...saves]);
        // The page takes in what the save answered before it is asked what is left unsaved.
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      for (const guard of [...closeGuards]) {
        try {
          if (guard.unsaved() && !(await guard.confirm())) return false;
        } catch (error) {
          console.error(error);
          return false;
        }
      }
      return true;
    },
    reply(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
    },
    event(name, payload) {
      for (const handler of [...(listeners.get(name) || [])]) {
        try { handler(payload); } catch (error) { console.error(error); }
      }
    },
  });
  // Whether arrays and objects in `value` nest deeper than `limit` (the value itself is one
  // level), walked without recursion. A value met again on its own path is a cycle, left to
  // the shell to refuse; one met again elsewhere is not walked twice. Typed arrays and buffers
  // hold no nesting.
  const nestsBeyond = (value, limit) => {
    const nests = (v) => v !== null && typeof v === "object" && !ArrayBuffer.isView(v) &&
        !(v instanceof ArrayBuffer);
    const childrenOf = (node) => (Array.isArray(node) ? node : Object.values(node));
    if (!nests(value)) return false;
    const below = new Map();  // levels under each value walked already
    const path = new Set([value]);
    const frames = [{ node: value, children: childrenOf(value), next: 0, below: 0 }];
    while (frames.length > 0) {
      const top = frames[frames.length - 1];
      if (top.next === top.children.length) {
        frames.pop();
        path.delete(top.node);
        below.set(top.node, top.below);
        if (frames.length > 0) {
          const parent = frames[frames.length - 1];
          parent.below = Math.max(parent.below, top.below + 1);
        }
        continue;
      }
      const child = top.children[top.next++];
      if (!nests(child) || path.has(child)) continue;
      const known = below.get(child);
      if (known !== undefined) {
        if (frames.length + 1 + known > limit) return true;
        top.below = Math.max(top.below, known + 1);
        continue;
      }
      if (frames.length === limit) return true;
      const children = childrenOf(child);
      if (!children.some(nests)) {
        // Most values end here: no frame, nothing to remember.
        top.below = Math.max(top.below, 1);
        continue;
      }
      path.add(child);
      frames.push({ node: child, children, next: 0, below: 0 });
    }
    return false;
  };
  const call = (message) => new Promise((resolve, reject) => {
    const id = next++;
    const posted = { key, id, ...message };
    // The web view drops a message nested some thousands of levels deep without a word; the
    // shell refuses far less deep ones, so such a call is answered here as the shell would.
    if (nestsBeyond(posted, )js" +
         std::to_string(kPageNestingGuard) + R"js()) {
      reject()js" +
         nlohmann::json("Malformed command call: " + tamsork_db::json_too_deep_message()).dump() +
         R"js();
      return;
    }
    // The call travels as its JSON text, made here: the application's main thread then only
    // copies one string, however large the call (a document being saved), instead of turning
    // the page's value into text itself.
    let json;
    try {
      json = JSON.stringify(posted);
    } catch {
      json = undefined;
    }
    if (typeof json !== "string") {
      reject("Malformed command call: not JSON");
      return;
    }
    pending.set(id, { resolve, reject });
    window.webkit.messageHandlers.tamsork.postMessage({ key, id, json });
  });
  const bytesOf = (base64) => {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(base64);
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  };
  const fs = Object.freeze({
    readFile(path) { return call({ fs: "readFile", path: String(path) }).then(bytesOf); },
    readTextFile(path) { return call({ fs: "readTextFile", path: String(path) }); },
    exists(path) { return call({ fs: "exists", path: String(path) }); },
  });
  const app = Object.freeze()js" +
         app_identity_json() + R"js();
  const api = Object.freeze({
    invoke(name, args = {}) {
      const answer = call({ name, args });
      if (name === "write_file") {
        saves.add(answer);
        const over = () => saves.delete(answer);
        answer.then(over, over);
      }
      return answer;
    },
    listen(name, handler) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(handler);
      return () => listeners.get(name).delete(handler);
    },
    guardClose(guard) {
      closeGuards.add(guard);
      return () => closeGuards.delete(guard);
    },
    fs,
    app,
  });
  Object.defineProperty(window, "__tamsorkBridge", { value: bridge });
  Object.defineProperty(window, "tamsork", { value: api });
})();
)js";
}

namespace {

// U+2028 and U+2029 end a line in older JavaScript; JSON allows them raw.
bool line_separator_at(std::string_view text, std::size_t i) {
  // In UTF-8 the two characters are E2 80 A8 and E2 80 A9. The size test stands before the reads
  // at i + 1 and i + 2, so a text that ends inside such a sequence gives false. The caller keeps i
  // itself within the text.
  return text[i] == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
         (text[i + 2] == '\xA8' || text[i + 2] == '\xA9');
}

// `text` as a double-quoted JavaScript string literal, in one pass.
std::string js_string_literal(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Room for the two quotes and for escapes adding an eighth: 80,000 bytes reserve 90,002. A text
  // with more escapes still works, at the cost of a reallocation.
  out.reserve(text.size() + text.size() / 8 + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed; the bytes of a multi-byte character would then be negative and
    // fall into the control-character branch below.
    const auto c = static_cast<unsigned char>(text[i]);
    // Doubling the backslashes keeps the JSON's own escapes intact: the two characters \n inside a
    // JSON string become \\n here, and JSON.parse receives \n again.
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else if (line_separator_at(text, i)) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Passes the second and third byte of the sequence; the loop's own step passes the first.
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

// In valid JSON these two characters can stand only inside strings, where the six-character escape
// means the same, so the value does not change. Everything else is copied byte by byte, and the
// JSON itself is not checked.
std::string json_for_script(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (line_separator_at(json, i)) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(json[i]);
    }
  }
  return out;
}

// `value_json` has to be one complete JSON text, as it is pasted in without a check. The size
// limit is exclusive: 65,536 bytes still go as a literal, 65,537 go through JSON.parse. `ok`
// decides whether the page's promise resolves or rejects with the value.
std::string reply_script(long long id, bool ok, const std::string& value_json) {
  // A large value goes as the text of JSON.parse: the engine reads JSON much faster than it
  // compiles the same data written as a script's literal (a context of 5,000 tasks: ~30 ms).
  std::string value = value_json.size() > kParsedReplySize
                          ? "JSON.parse(" + js_string_literal(value_json) + ")"
                          : json_for_script(value_json);
  // The test before the call makes the script a quiet no-op in a page without the bridge. The
  // bridge in turn ignores a number that has no waiting call, so a second reply to the same call
  // has no effect.
  return "window.__tamsorkBridge && window.__tamsorkBridge.reply(" + std::to_string(id) + ", " +
         (ok ? "true" : "false") + ", " + value + ");";
}

// The payload goes as a literal whatever its size, unlike a reply. The bridge calls the handlers
// from a copy of their set, so a handler may remove itself meanwhile, and one that throws is
// logged without stopping the rest.
std::string event_script(const std::string& name, const std::string& payload_json) {
  return "window.__tamsorkBridge && window.__tamsorkBridge.event(" + nlohmann::json(name).dump() +
         ", " + json_for_script(payload_json) + ");";
}

}  // namespace tamsork::shell
