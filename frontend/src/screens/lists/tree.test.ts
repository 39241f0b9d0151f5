import { describe, expect, it } from "vitest";
import {
  applyDrop,
  arrange,
  diffArrangement,
  dropPosition,
  flatOrder,
  flatten,
  itemOrder,
  nestIntoListAbove,
  shift,
  unnest,
  type Arrangement,
  type TreeItem,
  type TreeList,
} from "./tree";

// Lists A (with sublist A1) and B; items t1, t2 at the top, a1/a2 in A, x in A1, b1 in B.
// Order indexes are deliberately not the input order.
const lists: TreeList[] = [
  { id: "B", title: "B", parentListId: null, isCollapsed: false, orderIndex: 1 },
  { id: "A1", title: "A1", parentListId: "A", isCollapsed: false, orderIndex: 0 },
  { id: "A", title: "A", parentListId: null, isCollapsed: false, orderIndex: 0 },
];
const items: TreeItem[] = [
  { id: "t2", title: "t2", listId: null, orderIndex: 1 },
  { id: "a2", title: "a2", listId: "A", orderIndex: 1 },
  { id: "x", title: "x", listId: "A1", orderIndex: 0 },
  { id: "t1", title: "t1", listId: null, orderIndex: 0 },
  { id: "a1", title: "a1", listId: "A", orderIndex: 0 },
  { id: "b1", title: "b1", listId: "B", orderIndex: 0 },
];

const shape = (rows: ReturnType<typeof flatten>) => rows.map((r) => `${"  ".repeat(r.depth)}${r.id}`);
const levels = (a: Arrangement | null) =>
  a && {
    lists: Object.fromEntries([...a.lists].map(([k, v]) => [k ?? "top", v.join(",")])),
    items: Object.fromEntries([...a.items].map(([k, v]) => [k ?? "top", v.join(",")])),
  };

describe("flatten", () => {
  it("nests lists with their sublists first, then their items, each level by order index", () => {
    expect(shape(flatten(lists, items))).toEqual(["A", "  A1", "    x", "  a1", "  a2", "B", "  b1", "t1", "t2"]);
    const row = flatten(lists, items).find((r) => r.id === "a1")!;
    expect(row).toMatchObject({ kind: "item", level: "A", depth: 1 });
  });

  it.each([
    ["a collapsed list hides everything inside it", ["A"], ["A", "B", "  b1", "t1", "t2"]],
    ["a collapsed sublist hides only its own rows", ["A1"], ["A", "  A1", "  a1", "  a2", "B", "  b1", "t1", "t2"]],
  ])("%s", (_name, collapsed, expected) => {
    const folded = lists.map((l) => ({ ...l, isCollapsed: collapsed.includes(l.id) }));
    const rows = flatten(folded, items);
    expect(shape(rows)).toEqual(expected);
    expect(rows.find((r) => r.id === collapsed[0])).toMatchObject({ collapsed: true, hasChildren: true });
  });

  it("shows rows of a missing list or a parent loop at the top level instead of losing them", () => {
    const broken: TreeList[] = [
      { id: "P", title: "P", parentListId: "Q", isCollapsed: false, orderIndex: 0 },
      { id: "Q", title: "Q", parentListId: "P", isCollapsed: false, orderIndex: 1 },
    ];
    const orphan: TreeItem[] = [{ id: "o", title: "o", listId: "gone", orderIndex: 0 }];
    const ids = flatten(broken, orphan).map((r) => r.id);
    expect(ids.sort()).toEqual(["P", "Q", "o"]);
  });
});

describe("flatten shown again after edits", () => {
  const ordered: TreeItem[] = [
    { id: "p", title: "p", listId: null, orderIndex: 0, status: "open" },
    { id: "q", title: "q", listId: null, orderIndex: 1, status: "open" },
    { id: "r", title: "r", listId: "B", orderIndex: 0, status: "open" },
  ];
  const edit = (id: string, change: Partial<TreeItem>) => ordered.map((i) => (i.id === id ? { ...i, ...change } : i));
  // Each edit: the item changed, what its row shows after it, and where.
  it.each([
    ["a new title", "q", { title: "q2" }, { title: "q2", depth: 0 }],
    ["a new status", "q", { status: "completed" }, { status: "completed", depth: 0 }],
    ["a new description", "p", { description: "about p" }, { description: "about p", depth: 0 }],
    ["moved into a list", "q", { listId: "B" }, { level: "B", depth: 1 }],
  ] as [string, string, Partial<TreeItem>, Partial<ReturnType<typeof flatten>[number]>][])(
    "%s shows in that item's row; the other rows are the same",
    (_name, id, change, expected) => {
      const before = flatten(lists, ordered);
      const after = flatten(lists, edit(id, change));
      expect(after.find((r) => r.id === id)).toMatchObject(expected);
      for (const row of after.filter((r) => r.id !== id && r.kind === "item")) {
        expect(row).toBe(before.find((r) => r.id === row.id));
      }
    },
  );

  it("an item unchanged whose list moves shows at its list's new depth", () => {
    expect(flatten(lists, ordered).find((r) => r.id === "r")).toMatchObject({ depth: 1, level: "B" });
    const moved = lists.map((l) => (l.id === "B" ? { ...l, parentListId: "A1" } : l));
    expect(flatten(moved, ordered).find((r) => r.id === "r")).toMatchObject({ depth: 3, level: "B" });
  });

  it.each([
    ["in order, missing indexes last", [0, 1, 1, null], ["i0", "i1", "i2", "i3"]],
    ["out of order", [2, null, 0, 1], ["i2", "i3", "i0", "i1"]],
    ["a missing index amid others", [0, null, 1], ["i0", "i2", "i1"]],
  ] as [string, (number | null)[], string[]][])("orders a level's items %s", (_name, indexes, expected) => {
    const level = indexes.map((orderIndex, n) => ({ id: `i${n}`, title: `i${n}`, listId: null, orderIndex }));
    expect(flatten([], level).map((r) => r.id)).toEqual(expected);
  });
});

describe("flat order", () => {
  it("puts each item right after its own list, whatever is collapsed", () => {
    const folded = lists.map((l) => ({ ...l, isCollapsed: true }));
    expect(flatOrder(arrange(folded, items)).map((e) => e.id)).toEqual(["t1", "t2", "A", "a1", "a2", "A1", "x", "B", "b1"]);
    expect(itemOrder(arrange(lists, items))).toEqual(["t1", "t2", "a1", "a2", "x", "b1"]);
  });
});

describe("drops", () => {
  const base = arrange(lists, items);
  it.each([
    ["item before an item of another list", { kind: "item", id: "t1" }, { kind: "item", id: "a2" }, "before", { items: { top: "t2", A: "a1,t1,a2" } }],
    ["item after an item of its own level", { kind: "item", id: "t1" }, { kind: "item", id: "t2" }, "after", { items: { top: "t2,t1" } }],
    ["item inside a list goes last", { kind: "item", id: "t1" }, { kind: "list", id: "A" }, "inside", { items: { top: "t2", A: "a1,a2,t1" } }],
    ["item after a list row goes first in it", { kind: "item", id: "t1" }, { kind: "list", id: "B" }, "after", { items: { top: "t2", B: "t1,b1" } }],
    ["item before a list row stays in the list's level", { kind: "item", id: "x" }, { kind: "list", id: "A1" }, "before", { items: { A: "x,a1,a2", A1: "" } }],
    ["list before a list", { kind: "list", id: "B" }, { kind: "list", id: "A" }, "before", { lists: { top: "B,A" } }],
    ["list inside a list", { kind: "list", id: "B" }, { kind: "list", id: "A" }, "inside", { lists: { top: "A", A: "A1,B" } }],
    ["list after a nested list moves out to its level", { kind: "list", id: "B" }, { kind: "list", id: "A1" }, "after", { lists: { top: "A", A: "A1,B" } }],
  ] as const)("%s", (_name, dragged, target, position, expected) => {
    const result = levels(applyDrop(base, dragged, target, position));
    expect(result).toMatchObject(expected);
  });

  it.each([
    ["a list into its own sublist", { kind: "list", id: "A" }, { kind: "list", id: "A1" }, "inside"],
    ["a row onto itself", { kind: "item", id: "t1" }, { kind: "item", id: "t1" }, "after"],
    ["an item to where it already is", { kind: "item", id: "t1" }, { kind: "item", id: "t2" }, "before"],
  ] as const)("refuses %s", (_name, dragged, target, position) => {
    expect(applyDrop(base, dragged, target, position)).toBeNull();
  });

  it.each([
    ["item", 5, 30, "before"],
    ["item", 20, 30, "after"],
    ["list", 5, 30, "before"],
    ["list", 15, 30, "inside"],
    ["list", 28, 30, "after"],
  ] as const)("a %s row at offset %i of %i is a drop %s", (kind, offset, height, expected) => {
    expect(dropPosition(kind, offset, height)).toBe(expected);
  });
});

describe("keyboard rearrangements", () => {
  const base = arrange(lists, items);
  it.each([
    ["Tab nests a top item into the last list above it", () => nestIntoListAbove(base, "item", "t1"), { items: { top: "t2", B: "b1,t1" } }],
    ["Tab nests a list into the sibling list above it", () => nestIntoListAbove(base, "list", "B"), { lists: { top: "A", A: "A1,B" } }],
    ["Shift+Tab lifts an item to the level around its list", () => unnest(base, "item", "x"), { items: { A: "x,a1,a2", A1: "" } }],
    ["Shift+Tab lifts a list right after its former parent", () => unnest(base, "list", "A1"), { lists: { top: "A,A1,B", A: "" } }],
    ["Alt+Down swaps with the next sibling", () => shift(base, "item", "a1", 1), { items: { A: "a2,a1" } }],
    ["Alt+Up swaps lists", () => shift(base, "list", "B", -1), { lists: { top: "B,A" } }],
  ] as const)("%s", (_name, make, expected) => {
    expect(levels(make())).toMatchObject(expected);
  });

  it.each([
    ["Tab without a list above", () => nestIntoListAbove(base, "list", "A")],
    ["Shift+Tab at the top level", () => unnest(base, "item", "t1")],
    ["Alt+Up on the first row of a level", () => shift(base, "item", "a1", -1)],
  ] as const)("does nothing for %s", (_name, make) => {
    expect(make()).toBeNull();
  });

  it("reports exactly what changed for the commands", () => {
    const after = unnest(base, "list", "A1")!;
    const moved = applyDrop(after, { kind: "item", id: "t1" }, { kind: "list", id: "B" }, "inside")!;
    expect(diffArrangement(base, moved)).toEqual({
      movedItems: [{ id: "t1", listId: "B" }],
      movedLists: [{ id: "A1", parentListId: null }],
      reorderedListLevels: [{ level: null, ids: ["A", "A1", "B"] }],
      itemsReordered: true,
    });
  });
});
