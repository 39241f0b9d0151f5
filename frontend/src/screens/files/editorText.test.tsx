import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NotebookRef } from "../../app/store";
import { installFakeBridge, settle, type FakeBridge } from "../../testing/fakeBridge";
import { DocumentView } from "./DocumentView";
import { renderMarkdown } from "./markdown";

// Counts the renders of a document's Markdown, which walk its whole text.
vi.mock("./markdown", async (importOriginal) => {
  const real = await importOriginal<typeof import("./markdown")>();
  return { ...real, renderMarkdown: vi.fn(real.renderMarkdown) };
});

const notebook: NotebookRef = { id: "nb1", name: "Plans", path: "/home/u/plans" };
const path = "/home/u/plans/.tamsork/log.md";
// A log of some size: what a key costs must not depend on it.
const saved = "---\ntitle: Log\n---\n# Log\n\n" + "A line an agent wrote, see [[plan]].\n".repeat(500);

const valueOf = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!;

let host: HTMLElement;
let bridge: FakeBridge;
let disk: string;
// Holds the next save until the test lets it write.
let holdSave: Promise<void> | null;

const q = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const marked = () => document.querySelector('[title="Unsaved changes"]') !== null;

async function until(done: () => boolean): Promise<void> {
  while (!done()) await act(() => new Promise((r) => setTimeout(r, 5)));
}

async function flush(): Promise<void> {
  await act(() => settle(8));
  await until(() => document.querySelector("[aria-busy=true]") === null);
}

// The editor open on the log, its text area counting every read of its value.
async function openEditor(): Promise<{ area: HTMLTextAreaElement; reads: () => number }> {
  await act(() => render(<DocumentView path={path} notebook={notebook} onOpenDocument={() => {}} />, host));
  await flush();
  await act(() => q("document-edit")!.click());
  await flush();
  const area = q("document-text") as HTMLTextAreaElement;
  let reads = 0;
  Object.defineProperty(area, "value", {
    configurable: true,
    get() {
      reads++;
      return valueOf.get!.call(this);
    },
    set(value: string) {
      valueOf.set!.call(this, value);
    },
  });
  return { area, reads: () => reads };
}

// A key as the text area takes it: its text changed in place (unread by the page), then the
// input event.
async function typeKey(area: HTMLTextAreaElement, key: string): Promise<void> {
  await act(() => {
    valueOf.set!.call(area, valueOf.get!.call(area) + key);
    area.dispatchEvent(new InputEvent("input", { bubbles: true, data: key, inputType: "insertText" }));
  });
}

async function putBack(area: HTMLTextAreaElement, text: string): Promise<void> {
  await act(() => {
    valueOf.set!.call(area, text);
    area.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "deleteContentBackward" }));
  });
}

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  disk = saved;
  holdSave = null;
  vi.mocked(renderMarkdown).mockClear();
  bridge = installFakeBridge()
    .on("read_file", () => disk)
    .on("path_exists", true)
    .on("write_file", async (args) => {
      if (holdSave) await holdSave;
      disk = args.content;
      return null;
    });
});

afterEach(() => {
  render(null, host);
  host.remove();
});

describe("typing in a document", () => {
  it("costs a key the same at any size: a key reads none of the text, and the mark still follows it", async () => {
    const { area, reads } = await openEditor();
    for (const key of "typed on") await typeKey(area, key);
    // Nothing walked the text per key; the mark of unsaved changes shows from the first one.
    expect(reads()).toBe(0);
    expect(marked()).toBe(true);
    expect(bridge.closeGuards.size).toBe(1);
    expect([...bridge.closeGuards][0]!.unsaved()).toBe(true);

    // Typed back to what was saved: once typing rests, the mark goes.
    await putBack(area, saved);
    await until(() => !marked());
    expect([...bridge.closeGuards][0]!.unsaved()).toBe(false);
  });

  it("saves without rendering the text behind the editor, and keeps keys typed while it writes", async () => {
    const { area } = await openEditor();
    const rendersOnOpening = vi.mocked(renderMarkdown).mock.calls.length;
    expect(rendersOnOpening).toBe(1);
    await typeKey(area, "A");
    let write!: () => void;
    holdSave = new Promise((resolve) => (write = resolve));
    await act(() => q("document-save")!.click());
    await until(() => bridge.callsTo("write_file").length === 1);
    await typeKey(area, "B");
    write();
    await flush();
    expect(disk).toBe(`${saved}A`);
    expect(valueOf.get!.call(area)).toBe(`${saved}AB`);
    // The key typed during the save is unsaved still; the text was not rendered again.
    expect(marked()).toBe(true);
    expect([...bridge.closeGuards][0]!.unsaved()).toBe(true);
    expect(vi.mocked(renderMarkdown).mock.calls.length).toBe(rendersOnOpening);

    // Saved again with nothing typed meanwhile: no mark. Closing the editor shows the saved text.
    await act(() => q("document-save")!.click());
    await flush();
    expect(disk).toBe(`${saved}AB`);
    expect(marked()).toBe(false);
    await act(() => q("document-edit-close")!.click());
    await flush();
    expect(vi.mocked(renderMarkdown).mock.calls.length).toBe(rendersOnOpening + 1);
    expect(q("markdown-body")?.textContent).toContain("A line an agent wrote");
  });
});
