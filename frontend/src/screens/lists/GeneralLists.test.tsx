import { render } from "preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, settle, type FakeBridge } from "../../testing/fakeBridge";
import { GeneralLists } from "./GeneralLists";

const notebook = { id: "p1", name: "Book", path: "/home/u/book" };
let fake: FakeBridge;
let host: HTMLElement;

beforeEach(() => {
  fake = installFakeBridge();
  host = document.createElement("div");
  document.body.appendChild(host);
  // Top-level list G with a nested list H; task g1 in G, task top at the top.
  fake
    .on("db_get_project_tasks", [
      { id: "top", title: "Top", description: null, status: "open", listId: null, orderIndex: 0 },
      { id: "g1", title: "In G", description: "keep", status: "urgent", listId: "G", orderIndex: 0 },
    ])
    .on("db_list_project_task_lists", [
      { id: "G", title: "Groceries", parentListId: null, isCollapsed: false, orderIndex: 0 },
      { id: "H", title: "Hardware", parentListId: "G", isCollapsed: false, orderIndex: 1 },
    ])
    .on("db_get_project_notes", [])
    .on("db_list_project_note_lists", [{ id: "NL", title: "Ideas", parentListId: null, isCollapsed: false, orderIndex: 0 }])
    .on("db_get_project_context_names", [{ id: "c9", name: "Trip" }])
    .on("db_create_project_note", { id: "new-note", title: "x", description: null, noteType: "note", listId: null, orderIndex: 0 });
  // Writes whose answers the lists do not read: what each command answers, at its least.
  fake
    .on("db_reorder_project_tasks_and_lists", null)
    .on("db_update_project_task_list", {})
    .on("db_move_project_note_to_list", {})
    .on("db_move_tasks", { movedCount: 1 })
    .on("db_toggle_project_task_list_collapsed", {});
});

afterEach(() => {
  render(null, host);
  document.body.innerHTML = "";
});

async function mount(): Promise<void> {
  render(<GeneralLists notebook={notebook} />, host);
  await settle();
}
const q = (selector: string) => document.querySelector<HTMLElement>(selector)!;
const listBox = () => q(".nl-vlist");
async function select(element: HTMLElement): Promise<void> {
  element.closest(".vlist-row")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
  await settle();
}
async function press(key: string, init: KeyboardEventInit = {}, target: Element = listBox()): Promise<void> {
  target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
  await settle();
}

describe("general lists", () => {
  it("stores Shift+Tab on a nested list as a parent change plus one flat order of tasks and lists", async () => {
    await mount();
    await select(q("[data-testid=list-row][data-list-id=H]"));
    await press("Tab", { shiftKey: true });
    expect(fake.callsTo("db_update_project_task_list")).toEqual([{ listId: "H", title: "Hardware", parentListId: null }]);
    expect(fake.callsTo("db_reorder_project_tasks_and_lists")).toEqual([
      {
        projectId: "p1",
        flatOrder: [
          { id: "top", kind: "task" },
          { id: "G", kind: "list" },
          { id: "g1", kind: "task" },
          { id: "H", kind: "list" },
        ],
      },
    ]);
  });

  it("renames a nested list without lifting it out of its parent", async () => {
    await mount();
    await select(q("[data-testid=list-row][data-list-id=H]"));
    await press("Enter");
    const editor = document.querySelector<HTMLInputElement>("[data-testid=title-editor]")!;
    editor.value = "Tools";
    editor.dispatchEvent(new Event("input", { bubbles: true }));
    await press("Enter", {}, editor);
    expect(fake.callsTo("db_update_project_task_list")).toEqual([{ listId: "H", title: "Tools", parentListId: "G" }]);
  });

  it("collapses a list with Left and offers only contexts as move targets", async () => {
    await mount();
    await select(q("[data-testid=list-row][data-list-id=G]"));
    await press("ArrowLeft");
    expect(fake.callsTo("db_toggle_project_task_list_collapsed")).toEqual([{ listId: "G", isCollapsed: true }]);
    await select(q("[data-testid=task-row][data-task-id=top]"));
    await press("m");
    const options = [...document.querySelectorAll("[data-testid=move-target] option")].map((o) => o.textContent);
    expect(options).toEqual(["Trip"]);
    q("[data-testid=move-ok]").click();
    await settle();
    expect(fake.callsTo("db_move_tasks")).toEqual([
      { taskIds: ["top"], sourceScope: "project", targetScope: "context", targetContextId: "c9", targetProjectId: null, targetListId: null },
    ]);
  });

  it("creates a note inside the selected list by creating it and moving it there", async () => {
    await mount();
    q("[data-testid=tab-notes]").click();
    await settle();
    await select(q("[data-testid=list-row][data-list-id=NL]"));
    const input = document.querySelector<HTMLInputElement>("[data-testid=new-note-input]")!;
    input.value = "Sketch";
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await press("Enter", {}, input);
    expect(fake.callsTo("db_create_project_note")).toEqual([{ projectId: "p1", title: "Sketch" }]);
    expect(fake.callsTo("db_move_project_note_to_list")).toEqual([{ noteId: "new-note", listId: "NL" }]);
  });
});
