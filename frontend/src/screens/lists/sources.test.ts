import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import type { ListRecord, MoveTarget } from "./api";
import { listsInTreeOrder, noteItem, targetLists, taskItem, type ItemKind } from "./sources";

function list(id: string, parentListId: string | null, orderIndex: number): ListRecord {
  return { id, title: id, parentListId, isCollapsed: false, orderIndex };
}

describe("lists of a move target", () => {
  let fake: FakeBridge;
  const found = [list("A", null, 0)];
  beforeEach(() => {
    fake = installFakeBridge();
    fake
      .on("db_list_context_task_lists", found)
      .on("db_list_project_task_lists", found)
      .on("db_list_project_note_lists", found)
      // A context's note lists come only with its details.
      .on("db_get_context_details", { lists: found, notes: [] });
  });

  it.each<[ItemKind, MoveTarget, string, Record<string, unknown>]>([
    ["task", { scope: "context", contextId: "c2" }, "db_list_context_task_lists", { contextId: "c2" }],
    ["task", { scope: "project", projectId: "p1" }, "db_list_project_task_lists", { projectId: "p1" }],
    ["note", { scope: "context", contextId: "c2" }, "db_get_context_details", { contextId: "c2" }],
    ["note", { scope: "project", projectId: "p1" }, "db_list_project_note_lists", { projectId: "p1" }],
  ])("%s rows to %o read %s", async (kind, target, command, args) => {
    expect(await targetLists(kind, target)).toEqual(found);
    expect(fake.callsTo(command)).toEqual([args]);
  });
});

describe("lists in tree order", () => {
  it.each<[string, ListRecord[], [string, number][]]>([
    ["children follow their parent, siblings by order", [list("B", null, 1), list("A2", "A", 1), list("A1", "A", 0), list("A", null, 0)], [["A", 0], ["A1", 1], ["A2", 1], ["B", 0]]],
    ["three levels deep", [list("C", "B", 0), list("B", "A", 0), list("A", null, 0)], [["A", 0], ["B", 1], ["C", 2]]],
    ["a list whose parent is unknown stays, at the top level", [list("X", "gone", 0)], [["X", 0]]],
  ])("%s", (_case, lists, expected) => {
    expect(listsInTreeOrder(lists).map(({ list: l, depth }) => [l.id, depth])).toEqual(expected);
  });
});

describe("items made from records", () => {
  const task = { id: "t1", title: "Ship", status: "open", description: null, listId: null, orderIndex: 0 } as unknown as Parameters<typeof taskItem>[0];
  const note = { id: "n1", title: "Why", noteType: "decision", description: "d", listId: "L", orderIndex: 2 } as unknown as Parameters<typeof noteItem>[0];
  it.each([
    ["a task", () => taskItem(task), () => taskItem({ ...task, title: "Shipped" }), { title: "Shipped", status: "open" }],
    ["a note", () => noteItem(note), () => noteItem({ ...note, title: "Why not" }), { title: "Why not", noteType: "decision" }],
  ] as [string, () => object, () => object, object][])("%s: the same record gives the same item, a new record its own", (_name, make, remade, expected) => {
    expect(make()).toBe(make());
    const other = remade();
    expect(other).not.toBe(make());
    expect(other).toMatchObject(expected);
  });
});
