import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { nextActiveIndex, visibleRange, VirtualList } from "./VirtualList";
import { settle } from "../testing/fakeBridge";

describe("visibleRange", () => {
  it.each([
    // scrollTop, viewport, rowHeight, count, overscan → [first, last)
    [0, 300, 30, 5000, 0, [0, 10]],
    [0, 300, 30, 5000, 5, [0, 15]],
    [3000, 300, 30, 5000, 5, [95, 115]],
    [149_700, 300, 30, 5000, 5, [4985, 5000]],
    [0, 300, 30, 3, 8, [0, 3]],
    [0, 300, 30, 0, 8, [0, 0]],
  ])("scrollTop %d viewport %d", (top, viewport, row, count, overscan, expected) => {
    expect(visibleRange(top, viewport, row, count, overscan)).toEqual(expected);
  });
});

describe("nextActiveIndex", () => {
  it.each([
    ["ArrowDown", 0, 10, 5, 1],
    ["ArrowDown", 9, 10, 5, 9],
    ["ArrowUp", 0, 10, 5, 0],
    ["Home", 7, 10, 5, 0],
    ["End", 2, 10, 5, 9],
    ["PageDown", 2, 10, 5, 7],
    ["PageUp", 2, 10, 5, 0],
    ["Enter", 2, 10, 5, null],
    ["ArrowDown", 0, 0, 5, null],
  ])("%s from %d of %d", (key, index, count, page, expected) => {
    expect(nextActiveIndex(key, index, count, page)).toBe(expected);
  });
});

describe("VirtualList", () => {
  afterEach(() => render(null, document.body));

  it("renders only a window of a 5,000-row list and moves the active row by keyboard", async () => {
    const items = Array.from({ length: 5000 }, (_, i) => ({ id: `t${i}`, title: `Task ${i}` }));
    let active = 0;
    const draw = () =>
      render(
        <VirtualList
          items={items}
          rowHeight={30}
          initialHeight={300}
          label="Tasks"
          rowKey={(item) => item.id}
          renderRow={(item) => <span class="title">{item.title}</span>}
          activeIndex={active}
          onActiveChange={(index) => {
            active = index;
            draw();
          }}
        />,
        document.body,
      );
    draw();
    await settle();
    const rows = document.querySelectorAll(".vlist-row");
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(60);
    expect(document.querySelector(".vlist-spacer")!.getAttribute("style")).toContain("150000px");

    const list = document.querySelector<HTMLElement>(".vlist")!;
    list.dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true }));
    await settle();
    expect(active).toBe(4999);
    list.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp", bubbles: true }));
    await settle();
    expect(active).toBe(4998);
    expect(document.querySelector(".vlist-row.active")?.getAttribute("aria-posinset")).toBe("4999");
  });

  it("leaves keys typed into an editor inside a row alone", async () => {
    let active = 3;
    render(
      <VirtualList
        items={["a", "b", "c", "d"]}
        rowHeight={30}
        label="Items"
        rowKey={(item) => item}
        renderRow={(item) => <input value={item} />}
        activeIndex={active}
        onActiveChange={(index) => (active = index)}
      />,
      document.body,
    );
    await settle();
    document.querySelector("input")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Home", bubbles: true }));
    expect(active).toBe(3);
  });
});

describe("VirtualList without an active row", () => {
  afterEach(() => render(null, document.body));

  it("makes the first row active on the first move", async () => {
    let active = -1;
    render(
      <VirtualList
        items={["a", "b", "c"]}
        rowHeight={30}
        label="Items"
        rowKey={(item) => item}
        renderRow={(item) => <span>{item}</span>}
        activeIndex={active}
        onActiveChange={(index) => (active = index)}
      />,
      document.body,
    );
    await settle();
    document.querySelector(".vlist")!.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true }));
    expect(active).toBe(0);
  });
});
