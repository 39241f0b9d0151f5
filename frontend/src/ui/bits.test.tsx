// A button whose click replaces what is under it shows its hint as the page's own, which the
// click puts away: the web view's tooltip of a title would stay over what replaced it.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToolButton } from "./bits";

let host: HTMLElement;
const button = () => host.querySelector("button")!;

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
});

afterEach(() => {
  render(null, host);
  host.remove();
});

describe("a tool button's hint", () => {
  it("is a title on a plain button", async () => {
    await act(() => render(<ToolButton label="Save" shortcut="Ctrl+S" onClick={() => undefined} />, host));
    expect(button().getAttribute("title")).toBe("Save (Ctrl+S)");
    expect(button().hasAttribute("data-hint")).toBe(false);
  });

  it("is the page's own on a button whose click replaces what is under it, gone with the click until the pointer or focus leaves", async () => {
    const onClick = vi.fn();
    await act(() => render(<ToolButton label="Edit" shortcut="Ctrl+E" onClick={onClick} ownHint />, host));
    expect(button().hasAttribute("title")).toBe(false);
    expect(button().dataset.hint).toBe("Edit (Ctrl+E)");
    expect(button().getAttribute("aria-label")).toBe("Edit");
    expect(button().getAttribute("aria-keyshortcuts")).toBe("Ctrl+E");
    expect(button().classList.contains("hint-gone")).toBe(false);
    await act(() => button().click());
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(button().classList.contains("hint-gone")).toBe(true);
    for (const leave of ["mouseleave", "blur"]) {
      await act(() => button().click());
      expect(button().classList.contains("hint-gone"), leave).toBe(true);
      await act(() => {
        button().dispatchEvent(new Event(leave));
      });
      expect(button().classList.contains("hint-gone"), leave).toBe(false);
    }
  });
});
