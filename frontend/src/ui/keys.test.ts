import { afterEach, describe, expect, it, vi } from "vitest";
import { handleShortcut, registerShortcuts, shortcutOf } from "./keys";

const key = (init: KeyboardEventInit, target?: EventTarget) => {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  if (target) Object.defineProperty(event, "target", { value: target });
  return event;
};

describe("shortcuts", () => {
  let stops: (() => void)[] = [];
  afterEach(() => {
    stops.forEach((stop) => stop());
    stops = [];
  });

  it.each([
    [{ key: "k", ctrlKey: true }, "Ctrl+K"],
    [{ key: "1", altKey: true }, "Alt+1"],
    [{ key: "ArrowUp", altKey: true, shiftKey: true }, "Alt+Shift+ArrowUp"],
    [{ key: "?", shiftKey: true }, "?"],
    [{ key: " " }, "Space"],
  ])("names %j as %s", (init, expected) => {
    expect(shortcutOf(key(init))).toBe(expected);
  });

  it("runs the latest registration and ignores plain keys typed into fields", () => {
    const outer = vi.fn();
    const inner = vi.fn();
    stops.push(registerShortcuts([{ keys: "N", description: "outer", run: outer }]));
    stops.push(registerShortcuts([{ keys: "N", description: "inner", run: inner }]));
    expect(handleShortcut(key({ key: "n" }))).toBe(true);
    expect(inner).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();

    const input = document.createElement("input");
    expect(handleShortcut(key({ key: "n" }, input))).toBe(false);
    const save = vi.fn();
    stops.push(registerShortcuts([{ keys: "Ctrl+S", description: "save", run: save }]));
    expect(handleShortcut(key({ key: "s", ctrlKey: true }, input))).toBe(true);
    expect(save).toHaveBeenCalledTimes(1);
  });

  it("forgets shortcuts whose screen is gone", () => {
    const run = vi.fn();
    registerShortcuts([{ keys: "G", description: "go", run }])();
    expect(handleShortcut(key({ key: "g" }))).toBe(false);
    expect(run).not.toHaveBeenCalled();
  });
});
