import { afterEach, describe, expect, it, vi } from "vitest";
import { handleShortcut, installShortcutHandler, registerShortcuts, shortcutOf } from "./keys";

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
    [{ key: "Tab", shiftKey: true }, "Shift+Tab"],
    // Shift with a letter is part of the shortcut: the key alone reads the same either way.
    [{ key: "O", ctrlKey: true, shiftKey: true }, "Ctrl+Shift+O"],
    [{ key: "o", ctrlKey: true }, "Ctrl+O"],
    [{ key: "O", ctrlKey: true }, "Ctrl+O"],
    [{ key: "K", ctrlKey: true, shiftKey: true }, "Ctrl+Shift+K"],
    [{ key: "N", shiftKey: true }, "Shift+N"],
    [{ key: "n" }, "N"],
    [{ key: "É", altKey: true, shiftKey: true }, "Alt+Shift+É"],
    [{ key: "!", ctrlKey: true, shiftKey: true }, "Ctrl+!"],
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

  it("acts on nothing behind an open modal dialog, and keeps Select all off the page behind it", () => {
    const save = vi.fn();
    stops.push(registerShortcuts([{ keys: "Ctrl+S", description: "save", run: save }]));
    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    dialog.setAttribute("aria-modal", "true");
    const button = document.createElement("button");
    const field = document.createElement("input");
    dialog.append(button, field);
    document.body.appendChild(dialog);
    try {
      // A second save while the question about the first is open: none.
      expect(handleShortcut(key({ key: "s", ctrlKey: true }, button))).toBe(false);
      expect(save).not.toHaveBeenCalled();
      const onButton = key({ key: "a", ctrlKey: true }, button);
      handleShortcut(onButton);
      expect(onButton.defaultPrevented).toBe(true);
      // In a field of the dialog, Select all selects its text as always.
      const inField = key({ key: "a", ctrlKey: true }, field);
      handleShortcut(inField);
      expect(inField.defaultPrevented).toBe(false);
    } finally {
      dialog.remove();
    }
    expect(handleShortcut(key({ key: "s", ctrlKey: true }))).toBe(true);
    expect(save).toHaveBeenCalledTimes(1);
  });

  it("tells a shortcut with Shift from the same one without", () => {
    const register = vi.fn();
    const open = vi.fn();
    const search = vi.fn();
    stops.push(
      registerShortcuts([
        { keys: "Ctrl+Shift+O", description: "register", run: register },
        { keys: "Ctrl+O", description: "open", run: open },
        { keys: "Ctrl+K", description: "search", run: search },
      ]),
    );
    expect(handleShortcut(key({ key: "O", ctrlKey: true, shiftKey: true }))).toBe(true);
    expect(register).toHaveBeenCalledTimes(1);
    expect(open).not.toHaveBeenCalled();
    expect(handleShortcut(key({ key: "o", ctrlKey: true }))).toBe(true);
    expect(open).toHaveBeenCalledTimes(1);
    // Inside a field as well, since it holds Ctrl.
    expect(handleShortcut(key({ key: "O", ctrlKey: true, shiftKey: true }, document.createElement("input")))).toBe(true);
    expect(register).toHaveBeenCalledTimes(2);
    // A shortcut nobody registered does nothing, not its Shift-less namesake.
    expect(handleShortcut(key({ key: "K", ctrlKey: true, shiftKey: true }))).toBe(false);
    expect(search).not.toHaveBeenCalled();
  });

  describe("letters typed on after their field went away", () => {
    // A key as a keyboard sends it: to what has the focus, up to the window.
    const press = (init: KeyboardEventInit) =>
      (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));

    it.each([
      ["a click", () => document.body.dispatchEvent(new Event("pointerdown", { bubbles: true }))],
      ["the focus moving to another element", (other: HTMLElement) => other.focus()],
      ["Escape", () => press({ key: "Escape" })],
    ])("are not shortcuts until the person moves on with %s", (_name, moveOn) => {
      const run = vi.fn();
      stops.push(installShortcutHandler());
      stops.push(registerShortcuts([{ keys: "N", description: "new", run }, { keys: "Space", description: "done", run }]));
      const field = document.createElement("input");
      const other = document.createElement("button");
      document.body.append(field, other);
      field.focus();
      press({ key: "a" });
      // The field's screen is replaced: the focus falls to the page, the person types on.
      field.remove();
      for (const k of ["n", " ", "N"]) press({ key: k, shiftKey: k === "N" });
      expect(run).not.toHaveBeenCalled();
      // Keys that type nothing still work.
      const back = vi.fn();
      stops.push(registerShortcuts([{ keys: "ArrowUp", description: "up", run: back }]));
      press({ key: "ArrowUp" });
      expect(back).toHaveBeenCalledTimes(1);

      moveOn(other);
      other.blur();
      press({ key: "n" });
      expect(run).toHaveBeenCalledTimes(1);
      other.remove();
    });

    it.each([
      ["a field still in the page", (field: HTMLInputElement) => field.blur()],
      [
        "a field the person closed with Enter",
        (field: HTMLInputElement) => {
          press({ key: "Enter" });
          field.remove();
        },
      ],
    ])("%s leaves the letters typed after it to the shortcuts", (_name, leave) => {
      const run = vi.fn();
      stops.push(installShortcutHandler());
      stops.push(registerShortcuts([{ keys: "N", description: "new", run }]));
      const field = document.createElement("input");
      document.body.append(field);
      field.focus();
      press({ key: "a" });
      leave(field);
      press({ key: "n" });
      expect(run).toHaveBeenCalledTimes(1);
      field.remove();
    });
  });

  it("forgets shortcuts whose screen is gone", () => {
    const run = vi.fn();
    registerShortcuts([{ keys: "G", description: "go", run }])();
    expect(handleShortcut(key({ key: "g" }))).toBe(false);
    expect(run).not.toHaveBeenCalled();
  });
});
