import { describe, expect, it } from "vitest";
import { artifactsChangedEvent, assetUrl, call, CommandError, mapFolderChangedEvent, personText } from "./bridge";
import { installFakeBridge } from "./testing/fakeBridge";

describe("event names", () => {
  // The same cases as the watcher's own tests on the native side.
  it.each([
    ["ctx-1", "/data/Notes 2", "map-folder-changed-ctx-1--data-Notes-2"],
    ["ctx-1", "/tmp/Über", "map-folder-changed-ctx-1--tmp--ber"],
    ["c", "/a_b.c:d\\e", "map-folder-changed-c--a-b-c-d-e"],
    ["c", "/x/\u{1F4DD}", "map-folder-changed-c--x---"],
  ])("linked folder %s %s", (context, folder, expected) => {
    expect(mapFolderChangedEvent(context, folder)).toBe(expected);
  });

  it.each([
    ["/home/ann/My Notes.v2", "project-artifacts-changed-_home_ann_My_Notes_v2"],
    ["C:\\work\\x", "project-artifacts-changed-C__work_x"],
    ["/tmp/é-\u{1F4DD}", "project-artifacts-changed-_tmp__-__"],
  ])("notebook %s", (path, expected) => {
    expect(artifactsChangedEvent(path)).toBe(expected);
  });
});

describe("call", () => {
  it("passes the arguments and turns a failure into the command's error text", async () => {
    const bridge = installFakeBridge();
    bridge.on("ping", "pong");
    await expect(call("ping", {})).resolves.toBe("pong");
    bridge.on("db_delete_context", () => Promise.reject("Failed to delete context: busy"));
    const failure = await call("db_delete_context", { contextId: "c1" }).catch((e) => e);
    expect(failure).toBeInstanceOf(CommandError);
    expect((failure as CommandError).message).toBe("Failed to delete context: busy");
    expect(bridge.callsTo("db_delete_context")).toEqual([{ contextId: "c1" }]);
  });
});

describe("error texts shown to people", () => {
  // The command keeps the library's kind labels; the page drops them wherever they start a part.
  it.each([
    [
      "Failed to link file to context: Custom Error: File does not exist: /n/a.md",
      "Failed to link file to context: File does not exist: /n/a.md",
    ],
    ["RecordNotFound Error: Context not found", "Context not found"],
    ["Failed to save: Query Error: database is locked", "Failed to save: database is locked"],
    ["Failed to open: Connection Error: Execution Error: disk I/O error", "Failed to open: disk I/O error"],
    // A label inside a message's own words is the user's text and stays.
    ["Task title \"Type Error: x\" is taken", "Task title \"Type Error: x\" is taken"],
    ["Failed to delete context: busy", "Failed to delete context: busy"],
  ])("%s", (wire, shown) => {
    expect(personText(wire)).toBe(shown);
  });

  it("a failed call shows the person's text and keeps the reply's", async () => {
    const bridge = installFakeBridge();
    bridge.on("db_delete_context", () => Promise.reject("Failed to delete context: RecordNotFound Error: Context not found"));
    const failure = (await call("db_delete_context", { contextId: "c1" }).catch((e) => e)) as CommandError;
    expect(failure.message).toBe("Failed to delete context: Context not found");
    expect(failure.wireText).toBe("Failed to delete context: RecordNotFound Error: Context not found");
  });
});

describe("assetUrl", () => {
  // The shell reads the path back from the whole rest of the address and refuses any other form.
  it.each([
    ["/home/ann/a b/#1.png", "asset://localhost/%2Fhome%2Fann%2Fa%20b%2F%231.png"],
    ["/n/.tamsork/ü%?.png", "asset://localhost/%2Fn%2F.tamsork%2F%C3%BC%25%3F.png"],
  ])("percent-encodes the whole path of %s", (path, address) => {
    expect(assetUrl(path)).toBe(address);
    expect(decodeURIComponent(assetUrl(path).slice("asset://localhost/".length))).toBe(path);
  });
});
