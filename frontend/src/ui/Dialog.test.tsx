// A dialog that comes while the person types (the late answer of a save or a check) takes no key
// meant for the field: the focus moves to it once the typing pauses, or when the person reaches
// for it (Tab); a dialog that answers a command takes the focus at once.
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chooseAction, promptText, typingPauseMs } from "./Dialog";

let field: HTMLTextAreaElement | HTMLInputElement;

function press(target: Element, key: string, init: KeyboardEventInit = {}): void {
  target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
}

const dialogHasFocus = () => document.querySelector("[role=dialog]")?.contains(document.activeElement) ?? false;

// Opens the question; its answer comes wrapped, as an awaited promise would wait for it.
async function ask(): Promise<{ answer: Promise<string | null> }> {
  let answer!: Promise<string | null>;
  await act(() => {
    answer = chooseAction("The file changed on disk", "Overwrite it?", [
      { value: "keep", label: "Keep editing" },
      { value: "overwrite", label: "Overwrite", kind: "danger" },
    ]);
  });
  return { answer };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
});

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("a dialog that comes while the person types", () => {
  it.each([
    { last: "a letter in a text area", tag: "textarea", key: "L", init: {}, waits: true },
    { last: "Enter in a text area", tag: "textarea", key: "Enter", init: {}, waits: true },
    { last: "Backspace in a line", tag: "input", key: "Backspace", init: {}, waits: true },
    { last: "Ctrl+S in a text area", tag: "textarea", key: "s", init: { ctrlKey: true }, waits: false },
    { last: "Enter in a line", tag: "input", key: "Enter", init: {}, waits: false },
    { last: "Escape in a text area", tag: "textarea", key: "Escape", init: {}, waits: false },
  ])("after $last, waits for a pause: $waits", async ({ tag, key, init, waits }) => {
    field = document.body.appendChild(document.createElement(tag)) as HTMLTextAreaElement;
    field.focus();
    press(field, key, init);
    await ask();
    expect(document.activeElement === field).toBe(waits);
    if (!waits) return;
    // Keys typed on keep the focus in the field, each putting the handoff off.
    vi.advanceTimersByTime(typingPauseMs - 100);
    press(field, "O");
    vi.advanceTimersByTime(typingPauseMs - 100);
    expect(document.activeElement).toBe(field);
    vi.advanceTimersByTime(100);
    expect(dialogHasFocus()).toBe(true);
  });

  it("takes the focus at Tab and closes at Escape while it waits, and gives the focus back", async () => {
    field = document.body.appendChild(document.createElement("textarea"));
    field.focus();
    press(field, "x");
    await ask();
    press(field, "Tab");
    expect(dialogHasFocus()).toBe(true);
    await act(() => (document.activeElement as HTMLElement).click());
    expect(document.activeElement).toBe(field);

    press(field, "y");
    const { answer } = await ask();
    expect(document.activeElement).toBe(field);
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    let reachedWindow = false;
    const onWindow = () => (reachedWindow = true);
    window.addEventListener("keydown", onWindow);
    await act(() => void field.dispatchEvent(escape));
    window.removeEventListener("keydown", onWindow);
    expect(await answer).toBeNull();
    // The editor's own Escape (close the editor) is not run as well.
    expect(reachedWindow).toBe(false);
    expect(document.querySelector("[role=dialog]")).toBeNull();
    expect(document.activeElement).toBe(field);
  });

  it("counts keys the page took longer than the pause to lay out as typing", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let now = 0;
    const clock = vi.spyOn(performance, "now").mockImplementation(() => now);
    vi.stubGlobal("requestAnimationFrame", (paint: FrameRequestCallback) => setTimeout(() => paint(now), 16));
    field = document.body.appendChild(document.createElement("textarea"));
    field.focus();
    // A key in a text of megabytes: the page lays it all out again before it is free.
    const slowKey = (key: string) => {
      press(field, key);
      now += typingPauseMs + 400;
      vi.advanceTimersByTime(20);
    };
    slowKey("L");
    await ask();
    expect(document.activeElement).toBe(field);
    slowKey("O");
    expect(document.activeElement).toBe(field);
    // The typing pauses: the question takes the focus.
    now += typingPauseMs;
    vi.advanceTimersByTime(typingPauseMs);
    expect(dialogHasFocus()).toBe(true);
    clock.mockRestore();
    vi.unstubAllGlobals();
  });

  it("types into the field the keys typed before it took the keyboard that the page hears only after", async () => {
    field = document.body.appendChild(document.createElement("textarea"));
    field.value = "ab";
    field.focus();
    field.setSelectionRange(2, 2);
    const inputs: (string | null)[] = [];
    field.addEventListener("input", (e) => inputs.push((e as InputEvent).inputType));
    const typedAt = performance.now();
    vi.advanceTimersByTime(typingPauseMs * 2);
    // The question comes once the typing has paused, as the page saw it: it takes the keyboard.
    const { answer } = await ask();
    expect(dialogHasFocus()).toBe(true);
    const heard = (key: string, at: number) => {
      const event = new KeyboardEvent("keydown", { key, code: `Key${key}`, bubbles: true, cancelable: true });
      Object.defineProperty(event, "timeStamp", { value: at });
      document.activeElement!.dispatchEvent(event);
      return event;
    };
    // Typed before it came, heard now (the page was busy): the field's, the dialog stays.
    for (const key of ["c", "Backspace", "d", "Enter"]) expect(heard(key, typedAt + 1).defaultPrevented).toBe(true);
    expect(field.value).toBe("abd\n");
    expect(inputs).toEqual(["insertText", "deleteContentBackward", "insertText", "insertLineBreak"]);
    expect(dialogHasFocus()).toBe(true);
    // Typed after it took the keyboard: the dialog's.
    vi.advanceTimersByTime(100);
    expect(heard("x", performance.now()).defaultPrevented).toBe(false);
    expect(field.value).toBe("abd\n");
    await act(() => (document.activeElement as HTMLElement).click());
    expect(await answer).toBe("keep");
  });

  it("keeps the keys typed ahead into a dialog with a field of its own (a shortcut, then the name)", async () => {
    field = document.body.appendChild(document.createElement("textarea"));
    field.focus();
    const typedAt = performance.now();
    vi.advanceTimersByTime(typingPauseMs * 2);
    await act(() => void promptText("Rename", "Name"));
    const input = document.querySelector<HTMLInputElement>("[data-testid=prompt-input]")!;
    expect(document.activeElement).toBe(input);
    const event = new KeyboardEvent("keydown", { key: "n", bubbles: true, cancelable: true });
    Object.defineProperty(event, "timeStamp", { value: typedAt + 1 });
    input.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    expect(field.value).toBe("");
  });

  it("takes the focus at once after a click, whatever was typed before", async () => {
    field = document.body.appendChild(document.createElement("textarea"));
    field.focus();
    press(field, "x");
    document.body.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }));
    await ask();
    expect(dialogHasFocus()).toBe(true);
  });
});

describe("the focus after a dialog", () => {
  it.each([
    ["removed", (button: HTMLButtonElement) => button.remove()],
    ["turned off", (button: HTMLButtonElement) => (button.disabled = true)],
  ])("goes to the list that held the element it came from when that was %s", async (_how, change) => {
    const list = document.body.appendChild(document.createElement("div"));
    list.tabIndex = 0;
    const row = list.appendChild(document.createElement("div"));
    const button = row.appendChild(document.createElement("button"));
    button.focus();
    const { answer } = await ask();
    expect(dialogHasFocus()).toBe(true);
    change(button);
    await act(() => (document.querySelector("[data-testid=choice-keep]") as HTMLElement).click());
    expect(await answer).toBe("keep");
    expect(document.activeElement).toBe(list);
  });
});
