import { describe, expect, it } from "vitest";
import { loadConfigs, maskKey, parseArgs, parseEnv, saveConfigs, STORAGE_KEY } from "./configs";
import { bytesToDataUrl, imageMime } from "./images";
import { addChunk, addError, addPermission, addToolCall, answerPermission, cancelPermissions, type TranscriptItem } from "./transcript";

const s = "s1";

describe("transcript", () => {
  it("merges consecutive chunks of one kind and keeps arrival order across kinds", () => {
    let items: TranscriptItem[] = [];
    items = addChunk(items, "thought", { session_id: s, text: "Look" });
    items = addChunk(items, "thought", { session_id: s, text: "ing" });
    items = addChunk(items, "message", { session_id: s, text: "Hel" });
    items = addChunk(items, "message", { session_id: s, text: "lo" });
    items = addToolCall(items, { session_id: s, tool_call_id: "t1", title: "Read a.md", status: "running", content: null }, false);
    items = addChunk(items, "message", { session_id: s, text: "Done" });
    expect(items.map((i) => [i.kind, "text" in i ? i.text : i.kind === "tool" ? i.title : ""])).toEqual([
      ["thought", "Looking"],
      ["message", "Hello"],
      ["tool", "Read a.md"],
      ["message", "Done"],
    ]);
  });

  it("updates a tool call in place, keeping its title and earlier content", () => {
    const content = [{ type: "text", text: "42 lines", url: null }];
    let items = addToolCall([], { session_id: s, tool_call_id: "t1", title: "Read a.md", status: "running", content }, false);
    items = addToolCall(items, { session_id: s, tool_call_id: "t1", title: "Tool Update", status: "done", content: null }, true);
    items = addToolCall(items, { session_id: s, tool_call_id: "t2", title: "Tool Update", status: "error", content: null }, true);
    expect(items).toMatchObject([
      { kind: "tool", toolCallId: "t1", title: "Read a.md", status: "done", content },
      { kind: "tool", toolCallId: "t2", title: "Tool Update", status: "error" },
    ]);
  });

  it("marks only the answered permission request", () => {
    const request = (id: string) => ({ session_id: s, request_id: id, tool_call_id: "", title: "Run?", options: [{ id: "allow_once", label: "Allow once", isDefault: true }] });
    let items = addPermission(addPermission([], request("r1")), request("r2"));
    items = answerPermission(items, "r2", "Allow once");
    expect(items.map((i) => (i.kind === "permission" ? [i.requestId, i.answer] : null))).toEqual([["r1", null], ["r2", "Allow once"]]);
  });

  it("a cancel closes only the waiting questions of its session", () => {
    const request = (id: string, session: string) => ({ session_id: session, request_id: id, tool_call_id: "", title: "Run?", options: [] });
    let items = addPermission(addPermission(addPermission([], request("r1", s)), request("r2", s)), request("r3", "other"));
    items = answerPermission(items, "r1", "Allow once");
    items = cancelPermissions(items, s);
    expect(items.map((i) => (i.kind === "permission" ? [i.requestId, i.answer] : null))).toEqual([
      ["r1", "Allow once"],
      ["r2", "Cancelled"],
      ["r3", null],
    ]);
  });

  it("words errors with their kind when given", () => {
    expect(addError([], { session_id: s, error_type: "spawn_failed", message: "Failed to spawn agent process: x" })).toMatchObject([
      { kind: "error", text: "Failed to spawn agent process: x (spawn failed)" },
    ]);
  });
});

describe("agent configurations", () => {
  it.each([
    ["A=1\nB_2= two words \n\n", { env: { A: "1", B_2: " two words " } }],
    ["URL=http://x?a=b", { env: { URL: "http://x?a=b" } }],
    ["A=1\nnot a pair", { error: "Line 2 is not of the form NAME=value." }],
    ["=value", { error: "Line 1 is not of the form NAME=value." }],
    ["", { env: {} }],
  ])("parseEnv(%j)", (text, expected) => {
    expect(parseEnv(text)).toEqual(expected);
  });

  it("takes arguments one per line, dropping blank lines only", () => {
    expect(parseArgs("--acp\n\n  --model x \r\n")).toEqual(["--acp", "  --model x "]);
  });

  it("survives damaged storage and fills missing fields", () => {
    const storage = new Map<string, string>();
    const fake = { getItem: (k: string) => storage.get(k) ?? null, setItem: (k: string, v: string) => storage.set(k, v) } as unknown as Storage;
    storage.set(STORAGE_KEY, "{broken");
    expect(loadConfigs(fake)).toEqual([]);
    storage.set(STORAGE_KEY, JSON.stringify([{ id: "a", name: "A", command: "run" }, { name: "no id" }, 7]));
    expect(loadConfigs(fake)).toEqual([{ id: "a", name: "A", command: "run", args: [], env: {}, apiKeyEnv: "", workingDirectory: "" }]);
    const config = { id: "b", name: "B", command: "go", args: ["x"], env: { K: "v" }, apiKeyEnv: "KEY", workingDirectory: "/w" };
    saveConfigs([config], fake);
    expect(loadConfigs(fake)).toEqual([config]);
  });

  it.each([
    ["sk-secret-1234", "••••••••1234"],
    ["abc", "•••"],
    ["", "•"],
  ])("maskKey hides %j", (key, masked) => {
    expect(maskKey(key)).toBe(masked);
  });
});

describe("images", () => {
  it.each([
    ["/a/b.PNG", "image/png"],
    ["/a/b.jpeg", "image/jpeg"],
    ["/a/b.txt", null],
    ["/a.png/readme", null],
    ["/a/noext", null],
  ])("imageMime(%s)", (path, mime) => {
    expect(imageMime(path)).toBe(mime);
  });

  it("encodes bytes as a base64 data URL, also past one chunk", () => {
    expect(bytesToDataUrl(new Uint8Array([1, 2, 3]), "image/png")).toBe("data:image/png;base64,AQID");
    const big = new Uint8Array(0x8000 * 2 + 5).fill(255);
    const url = bytesToDataUrl(big, "image/gif");
    expect(atob(url.slice("data:image/gif;base64,".length)).length).toBe(big.length);
  });
});
