import { render } from "preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { appStore } from "../../app/store";
import { artifactsChangedEvent } from "../../bridge";
import { installShortcutHandler } from "../../ui/keys";
import { resetEntries } from "../../ui/quickEntry";
import { installFakeBridge, settle, type DeepPartial, type FakeBridge } from "../../testing/fakeBridge";
import type { ContextDetails, ListRecord, Task } from "./api";

/** The details as a fake answers them: the fields the lists read. */
type Details = DeepPartial<ContextDetails>;
import { ContextView } from "./ContextView";

const notebook = { id: "p1", name: "Book", path: "/home/u/book" };

function task(id: string, listId: string | null, orderIndex: number, status = "open"): Task {
  return { id, title: `Task ${id}`, description: `about ${id}`, status, listId, orderIndex };
}
function list(id: string, parentListId: string | null, orderIndex: number, isCollapsed = false): ListRecord {
  return { id, title: `List ${id}`, parentListId, isCollapsed, orderIndex };
}
function details(patch: Details = {}): Details {
  return {
    id: "c1",
    projectId: "p1",
    name: "Launch",
    description: null,
    completedAt: null,
    retro: null,
    status: "active",
    view: null,
    lastOpenDocPath: null,
    documents: [],
    notes: [],
    lists: [],
    linkedFolderPaths: [],
    linkedFolders: [],
    // The fake database's tasks, as the details carry them.
    tasks,
    ...patch,
  };
}

let fake: FakeBridge;
let host: HTMLElement;
// The context's tasks as the fake database holds them; tests change them between loads.
let tasks: Task[];
let lists: ListRecord[];

beforeEach(() => {
  fake = installFakeBridge();
  host = document.createElement("div");
  document.body.appendChild(host);
  // Top: list L (holding l1) and tasks t1, t2.
  lists = [list("L", null, 0)];
  tasks = [task("t1", null, 0), task("t2", null, 1), task("l1", "L", 0)];
  fake
    .on("db_get_context_details", () => details())
    .on("db_list_context_tasks", () => tasks)
    .on("db_list_context_task_lists", () => lists)
    // The notebook's general task lists, out of order: G holding G2, then H.
    .on("db_list_project_task_lists", [list("H", null, 1), list("G2", "G", 0), list("G", null, 0)])
    .on("db_get_markers_for_project", [])
    .on("db_get_clips_for_project", [])
    .on("db_get_project_context_path_claims", [])
    .on("db_get_project_context_names", [
      { id: "c1", name: "Launch" },
      { id: "c2", name: "Other" },
    ]);
  // Writes whose answers the view does not read: what each command answers, at its least.
  for (const name of [
    "db_create_context_task",
    "db_set_context_task_status",
    "db_move_context_task_to_list",
    "db_update_context_task",
    "db_update_context_task_list",
    "db_move_task_list",
    "db_update_context_view_state",
    "db_update_context_retro",
  ] as const) {
    fake.on(name, {});
  }
  fake
    .on("db_reorder_context_tasks", [])
    .on("db_reorder_context_task_lists", [])
    .on("db_move_tasks", { movedCount: 1 })
    .on("db_delete_context_task", null)
    .on("db_reorder_context_notes_and_lists", null);
});

afterEach(() => {
  render(null, host);
  resetEntries();
  document.body.innerHTML = "";
  appStore.set({ view: "contexts", openDocumentPath: null });
});

async function mount(): Promise<void> {
  render(<ContextView notebook={notebook} contextId="c1" />, host);
  await settle();
}

const q = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T & HTMLElement>(selector)!;
const taskRow = (id: string) => q(`[data-testid=task-row][data-task-id="${id}"]`);
const listBox = () => q(".nl-vlist");

/** Makes a row the active one, as a click does. */
async function select(row: HTMLElement): Promise<void> {
  row.closest(".vlist-row")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
  await settle();
}

async function press(key: string, init: KeyboardEventInit = {}, target: Element = listBox()): Promise<void> {
  target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
  await settle();
}

async function type(input: HTMLInputElement, text: string): Promise<void> {
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  await settle(1);
}

function drag(type: string, target: Element, clientY = 0): void {
  const event = new DragEvent(type, { bubbles: true, cancelable: true });
  // The test DOM's DragEvent drops the pointer position; rows lie at 0 there.
  Object.defineProperty(event, "clientY", { value: clientY });
  target.dispatchEvent(event);
}

describe("context tasks", () => {
  it("shows lists and tasks as nested rows with their list and depth", async () => {
    await mount();
    const rows = [...document.querySelectorAll<HTMLElement>("[data-testid=task-row], [data-testid=list-row]")];
    expect(rows.map((r) => [r.dataset.testid, r.dataset.taskId ?? r.dataset.listId, r.dataset.depth])).toEqual([
      ["list-row", "L", "0"],
      ["task-row", "l1", "1"],
      ["task-row", "t1", "0"],
      ["task-row", "t2", "0"],
    ]);
    expect(taskRow("l1").dataset.listId).toBe("L");
    expect(taskRow("t1").hasAttribute("data-list-id")).toBe(false);
    expect(taskRow("t1").textContent).toContain("Task t1");
  });

  it.each([
    ["at the top level with nothing selected", null, null],
    ["in the selected list", "list", "L"],
    ["in the list of the selected task", "task", "L"],
  ])("creates a task from the input %s", async (_name, selected, listId) => {
    await mount();
    if (selected === "list") await select(q("[data-testid=list-row]"));
    if (selected === "task") await select(taskRow("l1"));
    const input = q<HTMLInputElement>("[data-testid=new-task-input]");
    await type(input, "  Write plan ");
    await press("Enter", {}, input);
    expect(fake.callsTo("db_create_context_task")).toEqual([{ contextId: "c1", title: "Write plan", listId }]);
    expect(input.value).toBe("");
  });

  it.each([
    ["Retry sends it again and it is added", "add-retry", ["x", "x"], ["x"]],
    ["Dismiss lets it go", "add-dismiss", ["x"], []],
  ])("keeps a refused title with its reason, out of the field, until the person acts: %s", async (_name, button, sent, rows) => {
    let refuse = true;
    fake.on("db_create_context_task", (a) => {
      if (refuse) throw "Failed to create context task: Custom Error: Task title cannot be empty";
      return { ...task("x1", null, 5), title: a.title, description: null };
    });
    tasks = [];
    await mount();
    const input = q<HTMLInputElement>("[data-testid=new-task-input]");
    await type(input, "x");
    await press("Enter", {}, input);
    expect(q("[data-testid=add-failed] [role=alert]").textContent).toBe(
      "“x” was not added: Failed to create context task: Task title cannot be empty",
    );
    // The field is free for the next title: the refused one is not written back into it.
    expect(input.value).toBe("");
    // Another title added meanwhile does not clear it.
    refuse = false;
    fake.on("db_create_context_task", (a) => ({ ...task(a.title === "y" ? "y1" : "x1", null, 5), title: a.title, description: null }));
    await type(input, "y");
    await press("Enter", {}, input);
    expect(document.querySelectorAll("[data-testid=add-failed]")).toHaveLength(1);
    q(`[data-testid=${button}]`).click();
    await settle();
    expect(fake.callsTo("db_create_context_task").map((a) => a.title)).toEqual([...sent.slice(0, 1), "y", ...sent.slice(1)]);
    expect(document.querySelector("[data-testid=add-failed]")).toBeNull();
    const shown = [...document.querySelectorAll("[data-testid=task-row] .nl-title")].map((t) => t.textContent);
    expect(shown.sort()).toEqual([...rows, "y"].sort());
  });

  it("toggles done with the status box and with Space", async () => {
    tasks[1] = task("t2", null, 1, "completed");
    await mount();
    taskRow("t1").querySelector<HTMLElement>("[data-testid=task-status]")!.click();
    await settle();
    await select(taskRow("t2"));
    await press(" ");
    expect(fake.callsTo("db_set_context_task_status")).toEqual([
      { taskId: "t1", status: "completed" },
      { taskId: "t2", status: "open" },
    ]);
  });

  it.each([
    ["Tab nests a top task into the list above", "t1", false, { taskId: "t1", listId: "L" }],
    ["Shift+Tab takes a task out of its list", "l1", true, { taskId: "l1", listId: null }],
  ])("%s", async (_name, id, shiftKey, moved) => {
    await mount();
    await select(taskRow(id));
    await press("Tab", { shiftKey });
    expect(fake.callsTo("db_move_context_task_to_list")).toEqual([moved]);
    // The new order of all tasks is stored after the move.
    expect(fake.callsTo("db_reorder_context_tasks")).toHaveLength(1);
  });

  it("reorders with Alt+Down and renames inline with Enter, keeping the description", async () => {
    await mount();
    await select(taskRow("t1"));
    await press("ArrowDown", { altKey: true });
    expect(fake.callsTo("db_reorder_context_tasks")).toEqual([{ contextId: "c1", taskIdsInOrder: ["t2", "t1", "l1"] }]);

    await press("Enter");
    const editor = q<HTMLInputElement>("[data-testid=title-editor]");
    await type(editor, "Renamed");
    await press("Enter", {}, editor);
    expect(fake.callsTo("db_update_context_task")).toEqual([{ taskId: "t1", title: "Renamed", description: "about t1" }]);
  });

  it("deletes only after confirmation", async () => {
    await mount();
    await select(taskRow("t2"));
    await press("Delete");
    expect(q("[data-testid=confirm-dialog]").textContent).toContain("Task t2");
    expect(fake.callsTo("db_delete_context_task")).toEqual([]);
    q("[data-testid=confirm-ok]").click();
    await settle();
    expect(fake.callsTo("db_delete_context_task")).toEqual([{ taskId: "t2" }]);
  });

  it("moves the marked tasks to the notebook with X and M", async () => {
    await mount();
    await select(taskRow("t1"));
    await press("x");
    await select(taskRow("t2"));
    await press("x");
    await press("m");
    expect(q<HTMLSelectElement>("[data-testid=move-target]").value).toBe("project");
    q("[data-testid=move-ok]").click();
    await settle();
    expect(fake.callsTo("db_move_tasks")).toEqual([
      {
        taskIds: ["t1", "t2"],
        sourceScope: "context",
        targetScope: "project",
        targetContextId: null,
        targetProjectId: "p1",
        targetListId: null,
      },
    ]);
  });

  it.each([
    ["that a list needs a title", "  ", null, "A list needs a title."],
    ["the command's refusal", "Later", "Failed to create context task list: database is locked", "Failed to create context task list: database is locked"],
  ])("shows %s inside the new list's dialog, keeping the title typed", async (_case, title, refusal, shown) => {
    fake.on("db_create_context_task_list", () => {
      throw refusal;
    });
    await mount();
    await select(taskRow("t1"));
    await press("N", { shiftKey: true });
    await type(q<HTMLInputElement>("[data-testid=prompt-input]"), title);
    q("[data-testid=prompt-ok]").click();
    await settle();
    expect(q("[data-testid=prompt-dialog] [role=alert]").textContent).toBe(shown);
    expect(q<HTMLInputElement>("[data-testid=prompt-input]").value).toBe(title);
  });

  it("keeps the move dialog and the chosen destination when the move is refused", async () => {
    fake.on("db_move_tasks", () => {
      throw "Failed to move tasks: database is locked";
    });
    await mount();
    await select(taskRow("t1"));
    await press("m");
    await settle();
    q("[data-testid=move-ok]").click();
    await settle();
    const dialog = q("[data-testid=move-dialog]");
    expect(dialog.querySelector("[role=alert]")!.textContent).toBe("Failed to move tasks: database is locked");
    expect(q<HTMLSelectElement>("[data-testid=move-target]").value).toBe("project");
  });

  it.each([
    ["a task goes into the chosen sublist", "task", "t2", "db_move_tasks", { taskIds: ["t2"], targetListId: "G2" }],
    ["a list becomes a child of the chosen sublist", "list", "L", "db_move_task_list", { listId: "L", targetParentListId: "G2" }],
  ])("moving to the notebook: %s", async (_case, kind, id, command, args) => {
    await mount();
    await select(kind === "task" ? taskRow(id) : q(`[data-testid=list-row][data-list-id="${id}"]`));
    await press("m");
    await settle();
    const into = q<HTMLSelectElement>("[data-testid=move-target-list]");
    // The target's lists in tree order, nested ones indented, after the top level.
    expect([...into.options].map((o) => [o.value, o.textContent])).toEqual([
      ["", "Top level"],
      ["G", "\u00a0\u00a0List G"],
      ["G2", "\u00a0\u00a0\u00a0\u00a0List G2"],
      ["H", "\u00a0\u00a0List H"],
    ]);
    into.value = "G2";
    into.dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
    q("[data-testid=move-ok]").click();
    await settle();
    expect(fake.callsTo("db_list_project_task_lists")).toEqual([{ projectId: "p1" }]);
    expect(fake.callsTo(command)).toEqual([
      { ...args, sourceScope: "context", targetScope: "project", targetContextId: null, targetProjectId: "p1" },
    ]);
  });

  it.each([
    ["before a task of the list: into the list, ahead of it", "task", "l1", 2, "L", ["t2", "t1", "l1"]],
    ["inside the list: into the list, last", "list", "L", 15, "L", ["t2", "l1", "t1"]],
    ["after a task of its own level: only a new order", "task", "t2", 25, null, ["t2", "t1", "l1"]],
  ] as const)("a drop %s", async (_name, kind, targetId, clientY, listId, order) => {
    await mount();
    drag("dragstart", taskRow("t1"));
    const target = kind === "task" ? taskRow(targetId) : q(`[data-testid=list-row][data-list-id="${targetId}"]`);
    drag("dragover", target, clientY);
    drag("drop", target, clientY);
    await settle();
    expect(fake.callsTo("db_move_context_task_to_list")).toEqual(listId ? [{ taskId: "t1", listId }] : []);
    expect(fake.callsTo("db_reorder_context_tasks")).toEqual([{ contextId: "c1", taskIdsInOrder: order }]);
  });

  it("moves a dragged task to the context whose tab it is dropped on", async () => {
    await mount();
    const tab = document.createElement("button");
    tab.dataset.contextId = "c2";
    document.body.appendChild(tab);
    drag("dragstart", taskRow("t2"));
    const over = new DragEvent("dragover", { bubbles: true, cancelable: true });
    tab.dispatchEvent(over);
    expect(over.defaultPrevented).toBe(true);
    drag("drop", tab);
    await settle();
    expect(fake.callsTo("db_move_tasks")).toMatchObject([{ taskIds: ["t2"], targetScope: "context", targetContextId: "c2" }]);
  });

  it("keeps the active task by id when a database change brings new rows", async () => {
    await mount();
    await select(taskRow("t2"));
    // The command-line tool adds two tasks at the top.
    tasks = [task("n1", null, 0), task("n2", null, 0), ...tasks];
    fake.emit("tamsork-database-changed");
    await settle();
    expect(taskRow("n1")).toBeTruthy();
    expect(q(".vlist-row.active [data-testid=task-row]").dataset.taskId).toBe("t2");
  });

  it("renders only a window of 5,000 tasks", async () => {
    lists = [];
    tasks = Array.from({ length: 5000 }, (_, i) => task(`k${i}`, null, i));
    await mount();
    const shown = document.querySelectorAll("[data-testid=task-row]").length;
    expect(shown).toBeGreaterThan(10);
    expect(shown).toBeLessThan(100);
    expect(q(".nl-vlist .vlist-spacer").style.height).toBe(`${5000 * 30}px`);
  });
});

describe("context header, notes and documents", () => {
  it("counts tasks and opens the retro once every task is done", async () => {
    tasks = [task("a", null, 0, "completed"), task("b", null, 1, "urgent")];
    await mount();
    expect(q("[data-testid=task-counts]").textContent).toContain("1 to do");
    expect(q("[data-testid=task-counts]").textContent).toContain("1 urgent");
    expect(document.querySelector("[data-testid=retro-input]")).toBeNull();

    tasks = [task("a", null, 0, "completed"), task("b", null, 1, "completed")];
    fake.emit("tamsork-database-changed");
    await settle();
    const retro = q<HTMLTextAreaElement>("[data-testid=retro-input]");
    retro.value = "Went well";
    retro.dispatchEvent(new Event("input", { bubbles: true }));
    await settle(1);
    q("[data-testid=retro-save]").click();
    await settle();
    expect(fake.callsTo("db_update_context_retro")).toEqual([{ contextId: "c1", retro: "Went well" }]);
  });

  it("restores the remembered pane and remembers a new choice", async () => {
    fake.on("db_get_context_details", () =>
      details({
        view: "notes",
        lists: [list("NL", null, 0)],
        notes: [{ id: "n1", title: "Idea", description: null, noteType: "note", listId: "NL", orderIndex: 0 }],
      }),
    );
    await mount();
    expect(q("[data-testid=tab-notes]").getAttribute("aria-selected")).toBe("true");
    expect(q("[data-testid=note-row]").dataset).toMatchObject({ noteId: "n1", listId: "NL", depth: "1" });
    q("[data-testid=tab-tasks]").click();
    await settle();
    expect(fake.callsTo("db_update_context_view_state")).toEqual([{ contextId: "c1", view: "tasks" }]);
  });

  it("stores a dragged note's new place as one flat order of notes and lists", async () => {
    fake.on("db_get_context_details", () =>
      details({
        view: "notes",
        lists: [list("NL", null, 0)],
        notes: [
          { id: "n1", title: "One", description: null, noteType: "note", listId: null, orderIndex: 0 },
          { id: "n2", title: "Two", description: null, noteType: "note", listId: "NL", orderIndex: 0 },
        ],
      }),
    );
    await mount();
    const target = q("[data-testid=note-row][data-note-id=n2]");
    drag("dragstart", q("[data-testid=note-row][data-note-id=n1]"));
    drag("dragover", target, 25);
    drag("drop", target, 25);
    await settle();
    expect(fake.callsTo("db_reorder_context_notes_and_lists")).toEqual([
      {
        contextId: "c1",
        flatOrder: [
          { id: "NL", kind: "list" },
          { id: "n2", kind: "note" },
          { id: "n1", kind: "note" },
        ],
      },
    ]);
  });

  it("opens a linked document in the files view by its full path", async () => {
    fake.on("db_get_context_details", () =>
      details({
        documents: [
          { id: "d1", contextId: "c1", filePath: "docs/plan.md", fileName: "plan.md", linkType: "file", sourcePath: null, relativeFolder: "docs", orderIndex: 0 },
        ],
      }),
    );
    await mount();
    const row = q("[data-testid=documents-panel] [data-testid=doc-row]");
    expect(row.textContent).toContain("plan.md");
    row.querySelector<HTMLElement>(".doc-name")!.click();
    await settle();
    expect(appStore.get()).toMatchObject({ view: "files", openDocumentPath: "/home/u/book/docs/plan.md" });
  });

  describe("linked documents", () => {
    const doc = (id: string, linkType = "file") => ({
      id,
      contextId: "c1",
      filePath: `/elsewhere/${id}.md`,
      fileName: `${id}.md`,
      linkType,
      sourcePath: linkType === "file" ? null : "/home/u/book/shared",
      relativeFolder: "",
      orderIndex: 0,
    });
    beforeEach(() => {
      fake
        .on("db_get_context_details", () =>
          details({
            documents: [doc("d1"), doc("d2"), doc("d3", "folder_member")],
            linkedFolders: [{ id: "f1", folderPath: "/home/u/book/shared", createdAt: 0 }],
          }),
        )
        .on("db_reorder_context_documents", null)
        .on("db_unlink_file_from_context", null)
        .on("watch_context_linked_folder", null)
        .on("db_refresh_context_folder_links", []);
    });
    const docList = () => q("[data-testid=documents-panel] .vlist");
    const docRow = (id: string) => q(`[data-testid=doc-row][data-document-id=${id}]`);

    it("reorders with Alt+Down and unlinks a file only after confirmation", async () => {
      await mount();
      await select(docRow("d1"));
      await press("ArrowDown", { altKey: true }, docList());
      expect(fake.callsTo("db_reorder_context_documents")).toEqual([{ contextId: "c1", documentIdsInOrder: ["d2", "d1", "d3"] }]);
      await press("Delete", {}, docList());
      q("[data-testid=confirm-ok]").click();
      await settle();
      expect(fake.callsTo("db_unlink_file_from_context")).toEqual([{ contextId: "c1", documentId: "d1" }]);
    });

    it("refuses to unlink a document of a linked folder on its own", async () => {
      await mount();
      await select(docRow("d3"));
      await press("Delete", {}, docList());
      expect(document.querySelector("[data-testid=confirm-dialog]")).toBeNull();
      expect(q("[data-testid=documents-panel] [role=alert]").textContent).toContain("unlink the folder");
    });

    it("marks a linked document deleted on disk for repair while the context is shown, as the file tree follows it", async () => {
      let gone = false;
      const plan = { ...doc("plan"), filePath: "docs/plan.md", fileName: "plan.md" };
      fake
        .on("db_get_context_details", () => details({ documents: [gone ? { ...plan, issue: { status: "missing", message: "This linked document is not at its saved path." } } : plan] }))
        .on("watch_project_artifacts", null)
        .on("stop_watcher", null);
      await mount();
      expect(fake.callsTo("watch_project_artifacts")).toEqual([{ projectPath: "/home/u/book" }]);
      expect(document.querySelector("[data-testid=doc-row] .issue")).toBeNull();
      const reads = () => fake.callsTo("db_get_context_details").length;
      const before = reads();
      // A change elsewhere in the notebook folder reads nothing again.
      fake.emit(artifactsChangedEvent("/home/u/book"), ["/home/u/book/notes/other.md"]);
      await settle();
      expect(reads()).toBe(before);
      gone = true;
      fake.emit(artifactsChangedEvent("/home/u/book"), ["/home/u/book/docs/plan.md"]);
      await settle();
      expect(q("[data-testid=doc-row] .issue").getAttribute("title")).toBe("This linked document is not at its saved path. (R: repair)");
      // The watcher is let go with the panel.
      render(null, host);
      await settle();
      expect(fake.callsTo("stop_watcher")).toEqual([{ eventName: artifactsChangedEvent("/home/u/book") }]);
    });

    it("reads the links again once the watcher runs: a document deleted before it started has no event", async () => {
      let gone = false;
      let start = () => {};
      const plan = { ...doc("plan"), filePath: "docs/plan.md", fileName: "plan.md" };
      fake
        .on("db_get_context_details", () => details({ documents: [gone ? { ...plan, issue: { status: "missing", message: "This linked document is not at its saved path." } } : plan] }))
        .on("watch_project_artifacts", () => new Promise<null>((resolve) => { start = () => resolve(null); }))
        .on("stop_watcher", null);
      await mount();
      expect(document.querySelector("[data-testid=doc-row]")).not.toBeNull();
      expect(document.querySelector("[data-testid=doc-row] .issue")).toBeNull();
      gone = true;
      start();
      await settle();
      expect(q("[data-testid=doc-row] .issue").getAttribute("title")).toBe("This linked document is not at its saved path. (R: repair)");
    });

    it("keeps a check's report until the links change or another action answers", async () => {
      let missing = false;
      fake
        .on("db_get_context_details", () =>
          details({ documents: [missing ? { ...doc("d1"), issue: { status: "missing" } } : doc("d1"), doc("d2")] }),
        )
        .on("db_reconcile_context_links", { repairedFiles: 0, missingFiles: 0, missingFolders: 0 });
      await mount();
      const report = () => document.querySelector("[data-testid=links-report]")?.textContent ?? null;
      const check = async () => {
        [...document.querySelectorAll<HTMLElement>("[data-testid=documents-panel] button")].find((b) => b.textContent?.includes("Check links"))!.click();
        await settle();
      };
      await check();
      expect(report()).toBe("Repaired 0 link(s); 0 document(s) and 0 folder(s) missing.");
      // Read again, unchanged: it still speaks of what is shown.
      fake.emit("tamsork-database-changed");
      await settle();
      expect(report()).toBe("Repaired 0 link(s); 0 document(s) and 0 folder(s) missing.");
      // A document went missing meanwhile: the report no longer holds.
      missing = true;
      fake.emit("tamsork-database-changed");
      await settle();
      expect(report()).toBeNull();
      // Another action answers in its place.
      await check();
      expect(report()).not.toBeNull();
      await select(docRow("d2"));
      await press("ArrowUp", { altKey: true }, docList());
      expect(fake.callsTo("db_reorder_context_documents")).toHaveLength(1);
      expect(report()).toBeNull();
    });

    it("watches linked folders and refreshes their documents when one changes", async () => {
      await mount();
      expect(fake.callsTo("watch_context_linked_folder")).toEqual([{ contextId: "c1", folderPath: "/home/u/book/shared" }]);
      fake.emit("map-folder-changed-c1--home-u-book-shared", ["/home/u/book/shared/new.md"]);
      await settle();
      expect(fake.callsTo("db_refresh_context_folder_links")).toEqual([{ contextId: "c1", sourcePath: "/home/u/book/shared" }]);
    });
  });
});

describe("one item's writes", () => {
  // The fake database answers each write with the task as stored, as the commands do.
  const stored = (id: string, change: Partial<Task>): Task => ({ ...tasks.find((t) => t.id === id)!, ...change });

  it.each([
    [
      "a rename",
      async () => {
        fake.on("db_update_context_task", (a) => stored(a.taskId as string, { title: a.title as string }));
        await select(taskRow("t2"));
        await press("Enter");
        const editor = q<HTMLInputElement>("[data-testid=title-editor]");
        editor.value = "Renamed";
        await press("Enter", {}, editor);
      },
      () => expect(taskRow("t2").textContent).toContain("Renamed"),
    ],
    [
      "a status change",
      async () => {
        fake.on("db_set_context_task_status", (a) => stored(a.taskId as string, { status: a.status as string }));
        await select(taskRow("t2"));
        await press(" ");
      },
      () => {
        expect(taskRow("t2").classList.contains("done")).toBe(true);
        expect(q("[data-testid=task-counts]").textContent).toContain("1 / 3 done");
      },
    ],
  ])("%s changes that row without reading the context again", async (_name, act, check) => {
    await mount();
    const reads = fake.callsTo("db_get_context_details").length;
    await act();
    check();
    expect(fake.callsTo("db_get_context_details").length).toBe(reads);
  });

  it("tells its unfinished tasks when loaded and again after its own add, without a reload", async () => {
    tasks = [task("t1", null, 0), { ...task("t2", null, 1), status: "completed" }];
    fake.on("db_create_context_task", (a) => ({ ...task("new", null, -1), title: a.title as string, description: null }));
    const told: [string, number][] = [];
    render(<ContextView notebook={notebook} contextId="c1" onOpenTasks={(id, n) => told.push([id, n])} />, host);
    await settle();
    expect(told.at(-1)).toEqual(["c1", 1]);
    const input = q<HTMLInputElement>("[data-testid=new-task-input]");
    await type(input, "One more");
    await press("Enter", {}, input);
    expect(told.at(-1)).toEqual(["c1", 2]);
  });

  it("an added task becomes the active row, scrolled to far down a long list, and the field keeps the focus", async () => {
    tasks = Array.from({ length: 400 }, (_, i) => task(`t${i}`, null, i));
    fake.on("db_create_context_task", (a) => ({ ...task("new", null, 400), title: a.title as string, description: null }));
    await mount();
    const reads = fake.callsTo("db_get_context_details").length;
    const input = q<HTMLInputElement>("[data-testid=new-task-input]");
    input.focus();
    await type(input, "Ship it");
    await press("Enter", {}, input);
    const row = taskRow("new");
    expect(row.textContent).toContain("Ship it");
    expect(row.closest(".vlist-row")!.classList.contains("active")).toBe(true);
    expect(document.activeElement).toBe(input);
    // The list scrolled to the row: it is drawn although 400 rows lie above it.
    expect(listBox().scrollTop).toBeGreaterThan(0);
    expect(fake.callsTo("db_get_context_details").length).toBe(reads);
  });

  it("a reply without the record reads the context again", async () => {
    await mount();
    const reads = fake.callsTo("db_get_context_details").length;
    await select(taskRow("t1"));
    await press(" ");
    expect(fake.callsTo("db_get_context_details").length).toBe(reads + 1);
  });
});

describe("titles typed in a row", () => {
  /**
   * Types as a keyboard does: each key goes to whatever has the focus then, and the window's
   * shortcuts see it too; a character lands in a field unless a handler took the key. Answers
   * to earlier commands arrive between the keys.
   */
  async function typeAtFocus(text: string): Promise<void> {
    for (const c of text) {
      const key = c === "\n" ? "Enter" : c;
      const target = document.activeElement ?? document.body;
      const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      if (!event.defaultPrevented && key !== "Enter" && target instanceof HTMLInputElement) {
        target.value += c;
        target.dispatchEvent(new Event("input", { bubbles: true }));
      }
      await settle(1);
    }
    await settle();
  }

  let stopShortcuts: () => void = () => {};
  beforeEach(() => {
    stopShortcuts = installShortcutHandler();
  });
  afterEach(() => stopShortcuts());

  // Each answer comes a few turns after its call, as from the native side, while typing goes on.
  const later = <T,>(value: T) => new Promise<T>((resolve) => setTimeout(() => resolve(value), 3));

  it.each([
    ["tasks", "db_create_context_task", "task"],
    ["notes", "db_create_context_note", "note"],
  ] as const)("adds three %s typed title, Enter, title, Enter into the field that keeps the focus", async (view, command, noun) => {
    tasks = [];
    let made = 0;
    fake
      .on("db_get_context_details", () => details({ view, notes: [] }))
      .on("db_create_context_task", (a) => later({ ...task(`new${++made}`, null, made), title: a.title, description: null }))
      .on("db_create_context_note", (a) =>
        later({ id: `new${++made}`, title: a.title, description: null, noteType: "note", listId: null, orderIndex: made }),
      )
      .on("db_update_context_note", {})
      .on("db_update_context_note_list", {});
    await mount();
    const input = q<HTMLInputElement>(`[data-testid=new-${noun}-input]`);
    input.focus();
    await typeAtFocus("Draft the plan\nDone. Send it\nReview notes\n");

    expect(fake.callsTo(command).map((a) => a.title)).toEqual(["Draft the plan", "Done. Send it", "Review notes"]);
    // Nothing else was written: no status, no rename, no description.
    const writes = fake.calls.map((c) => c.name).filter((name) => !/^(db_get|db_list|sync|watch)_/.test(name));
    expect(writes).toEqual([command, command, command]);
    const rows = [...document.querySelectorAll<HTMLElement>(`[data-testid=${noun}-row]`)];
    expect(rows.map((r) => r.querySelector(".nl-title")!.textContent)).toEqual(["Draft the plan", "Done. Send it", "Review notes"]);
    expect(document.querySelector("[data-testid=description-input]")).toBeNull();
    expect(document.activeElement).toBe(input);
    expect(input.value).toBe("");
    // The last one added is the active row.
    expect(rows[2]!.closest(".vlist-row")!.classList.contains("active")).toBe(true);
  });

  it("keeps the next title being typed when an earlier add fails, and names the one not added until dismissed", async () => {
    fake.on("db_create_context_task", (a) =>
      a.title === "Broken" ? later(null).then(() => Promise.reject("Failed to create context task: disk full")) : later({ ...task("ok", null, 9), title: a.title, description: null }),
    );
    await mount();
    const input = q<HTMLInputElement>("[data-testid=new-task-input]");
    input.focus();
    await typeAtFocus("Broken\nNext");
    expect(input.value).toBe("Next");
    expect(q("[role=alert]").textContent).toBe("“Broken” was not added: Failed to create context task: disk full");
    await typeAtFocus("\n");
    expect(fake.callsTo("db_create_context_task").map((a) => a.title)).toEqual(["Broken", "Next"]);
    expect(input.value).toBe("");
    // The next add does not take the refused one's notice away.
    expect(q("[role=alert]").textContent).toBe("“Broken” was not added: Failed to create context task: disk full");
    q("[data-testid=add-dismiss]").click();
    await settle();
    expect(document.querySelector("[role=alert]")).toBeNull();
  });

  /** Answers held until the test lets them go, as while another program holds the database. */
  function held() {
    const answers: { title: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
    fake.on("db_create_context_task", (a) => new Promise<never>((resolve, reject) => answers.push({ title: a.title, resolve: resolve as (v: unknown) => void, reject })));
    return answers;
  }
  const shownAdds = () =>
    [...document.querySelectorAll<HTMLElement>("[data-testid=add-waiting], [data-testid=add-failed]")].map((e) => [e.dataset.testid, (e.querySelector("[role=alert]") ?? e).textContent]);

  it("lists each of three titles refused at once (a read-only database) with its reason, none in the field", async () => {
    tasks = [];
    await mount();
    const input = q<HTMLInputElement>("[data-testid=new-task-input]");
    input.focus();
    fake.on("db_create_context_task", () => Promise.reject("Failed to create context task: attempt to write a readonly database"));
    await typeAtFocus("RO first\nRO second\nRO third\n");
    expect(shownAdds()).toEqual(
      ["first", "second", "third"].map((n) => [
        "add-failed",
        `“RO ${n}” was not added: Failed to create context task: attempt to write a readonly database`,
      ]),
    );
    expect(document.querySelectorAll("[data-testid=add-retry]")).toHaveLength(3);
    // Nothing ran together in the field, and nothing typed is gone.
    expect(input.value).toBe("");
    expect(document.activeElement).toBe(input);
  });

  it("keeps titles refused because another program holds the database waiting, and sends them again by themselves in the order typed", async () => {
    tasks = [];
    const answers = held();
    await mount();
    const input = q<HTMLInputElement>("[data-testid=new-task-input]");
    input.focus();
    await typeAtFocus("Lq A\nLq B\nLq C\n");
    expect(input.value).toBe("");
    // One at a time: the first is sent, the others wait their turn.
    expect(answers.map((a) => a.title)).toEqual(["Lq A"]);
    expect(shownAdds()).toEqual([
      ["add-waiting", "Adding “Lq A”…"],
      ["add-waiting", "Adding “Lq B”…"],
      ["add-waiting", "Adding “Lq C”…"],
    ]);
    answers[0]!.reject("Failed to create context task: database is locked");
    await settle();
    // Not refused: it says why it waits, asks nothing, and the later ones wait behind it on the
    // same database, saying so too.
    expect(shownAdds()).toEqual([
      ["add-waiting", "Adding “Lq A”… Another program holds the database; it is tried again when freed."],
      ["add-waiting", "Adding “Lq B”… Another program holds the database; it is tried again when freed."],
      ["add-waiting", "Adding “Lq C”… Another program holds the database; it is tried again when freed."],
    ]);
    expect(document.querySelector("[data-testid=add-retry]")).toBeNull();
    expect(answers.map((a) => a.title)).toEqual(["Lq A"]);
    // The database changes (another program let it go): the first is sent again, then the rest.
    fake.emit("tamsork-database-changed");
    await settle();
    expect(answers.map((a) => a.title)).toEqual(["Lq A", "Lq A"]);
    answers[1]!.reject("Failed to create context task: database is locked");
    await settle();
    fake.emit("tamsork-database-changed");
    await settle();
    for (const [i, title] of ["Lq A", "Lq B", "Lq C"].entries()) {
      expect(answers[i + 2]?.title).toBe(title);
      const stored = { ...task(`n${i}`, null, i), title, description: null };
      tasks = [...tasks, stored];
      answers[i + 2]!.resolve(stored);
      await settle();
    }
    expect(fake.callsTo("db_create_context_task").map((a) => a.title)).toEqual(["Lq A", "Lq A", "Lq A", "Lq B", "Lq C"]);
    expect(shownAdds()).toEqual([]);
    expect([...document.querySelectorAll("[data-testid=task-row] .nl-title")].map((t) => t.textContent)).toEqual(["Lq A", "Lq B", "Lq C"]);
    expect(document.activeElement).toBe(input);
  });

  it("an answer that comes after switching to Notes lands in Tasks and says so on their tab", async () => {
    tasks = [];
    const answers = held();
    fake.on("db_create_context_note", {});
    await mount();
    const input = q<HTMLInputElement>("[data-testid=new-task-input]");
    input.focus();
    await typeAtFocus("Kept\nRefused\n");
    q("[data-testid=tab-notes]").click();
    await settle();
    expect(document.querySelector("[data-testid=new-task-input]")).toBeNull();
    expect(q("[data-testid=tab-tasks-flag]").textContent).toBe("2 adding");
    answers[0]!.resolve({ ...task("k1", null, 0), title: "Kept", description: null });
    await settle();
    answers[1]!.reject("Failed to create context task: disk I/O error");
    await settle();
    // Nothing of it in the notes shown now.
    expect(document.querySelectorAll("[data-testid=note-row]")).toHaveLength(0);
    expect(document.querySelector("[data-testid=add-failed]")).toBeNull();
    expect(q("[data-testid=tab-tasks-flag]").textContent).toBe("1 not added");
    q("[data-testid=tab-tasks]").click();
    await settle();
    expect([...document.querySelectorAll("[data-testid=task-row] .nl-title")].map((t) => t.textContent)).toEqual(["Kept"]);
    expect(shownAdds()).toEqual([["add-failed", "“Refused” was not added: Failed to create context task: disk I/O error"]]);
  });

  it("an answer that comes after switching context lands in the context it was typed into, not the one shown", async () => {
    tasks = [];
    const answers = held();
    await mount();
    const input = q<HTMLInputElement>("[data-testid=new-task-input]");
    input.focus();
    await typeAtFocus("Lq L\n");
    // The same view now shows another context, as the contexts screen does.
    fake.on("db_get_context_details", (a) => details({ id: a.contextId, name: "Other", tasks: [] }));
    render(<ContextView notebook={notebook} contextId="c2" />, host);
    await settle();
    answers[0]!.resolve({ ...task("l1", null, 0), title: "Lq L", description: null });
    await settle();
    expect(fake.callsTo("db_create_context_task")).toEqual([{ contextId: "c1", title: "Lq L", listId: null }]);
    expect(q("[data-testid=context-view]").dataset.contextId).toBe("c2");
    expect(document.querySelectorAll("[data-testid=task-row]")).toHaveLength(0);
  });

  it("N goes to the field and Shift+N asks for a new list, from anywhere in the window", async () => {
    await mount();
    document.body.focus();
    await typeAtFocus("N");
    expect(document.activeElement).toBe(q("[data-testid=new-task-input]"));
    (document.activeElement as HTMLElement).blur();
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "N", shiftKey: true, bubbles: true, cancelable: true }));
    await settle();
    expect(q("[data-testid=prompt-input]")).not.toBeNull();
  });
});

describe("descriptions", () => {
  it("shows the active task's description as Markdown and its text, without the syntax, in the row", async () => {
    tasks[1] = { ...task("t2", null, 1), description: "Check **bold** and\n\n- [docs](https://example.com)\n<b>raw</b>" };
    await mount();
    expect(taskRow("t2").querySelector("[data-testid=row-description]")!.textContent).toBe("Check bold and docs <b>raw</b>");
    await select(taskRow("t2"));
    const shown = q("[data-testid=item-description]");
    expect(shown.querySelector("strong")!.textContent).toBe("bold");
    expect(shown.querySelector("a")!.getAttribute("href")).toBe("https://example.com");
    // Raw HTML in a description is text, never markup.
    expect(shown.querySelector("b")).toBeNull();
    expect(shown.textContent).toContain("<b>raw</b>");
  });

  it("shows the context's own description rendered, never its syntax or raw markup", async () => {
    fake.on("db_get_context_details", () => details({ description: "Ship **fast**\n<b>raw</b>" }));
    await mount();
    const shown = q("[data-testid=context-description]");
    expect(shown.querySelector("strong")!.textContent).toBe("fast");
    expect(shown.querySelector("b")).toBeNull();
    expect(shown.textContent).not.toContain("**");
  });

  it.each([
    ["writes the new text", "New *text*", "New *text*"],
    ["clears it when emptied", "   ", null],
  ])("editing with D %s, keeping the title", async (_name, typed, sent) => {
    fake.on("db_update_context_task", (a) => ({ ...task("t1", null, 0), title: a.title, description: a.description }));
    await mount();
    await select(taskRow("t1"));
    await press("d");
    const field = q<HTMLTextAreaElement>("[data-testid=description-input]");
    expect(field.value).toBe("about t1");
    expect(document.activeElement).toBe(field);
    field.value = typed;
    await press("Enter", { ctrlKey: true }, field);
    expect(fake.callsTo("db_update_context_task")).toEqual([{ taskId: "t1", title: "Task t1", description: sent }]);
    expect(document.querySelector("[data-testid=description-input]")).toBeNull();
    if (sent) expect(q("[data-testid=item-description] em").textContent).toBe("text");
    else expect(q("[data-testid=item-description]").textContent).toBe("No description.");
  });

  it("a refused description stays in the editor with the reason", async () => {
    fake.on("db_update_context_task", () => {
      throw "Failed to update context task: Custom Error: Task not found";
    });
    await mount();
    await select(taskRow("t1"));
    q("[data-testid=edit-description]").click();
    await settle();
    const field = q<HTMLTextAreaElement>("[data-testid=description-input]");
    field.value = "kept";
    q("[data-testid=description-save]").click();
    await settle();
    expect(q<HTMLTextAreaElement>("[data-testid=description-input]").value).toBe("kept");
    expect(q("[data-testid=item-details] [role=alert]").textContent).toBe("Failed to update context task: Task not found");
  });

  it("shows and edits a note's description", async () => {
    fake
      .on("db_get_context_details", () =>
        details({ view: "notes", notes: [{ id: "n1", title: "Idea", description: "Long *thought*", noteType: "note", listId: null, orderIndex: 0 }] }),
      )
      .on("db_update_context_note", (a) => ({ id: "n1", title: a.title, description: a.description, noteType: a.noteType ?? "note", listId: null, orderIndex: 0 }));
    await mount();
    await select(q("[data-testid=note-row]"));
    expect(q("[data-testid=item-description] em").textContent).toBe("thought");
    await press("d");
    const field = q<HTMLTextAreaElement>("[data-testid=description-input]");
    field.value = "Shorter";
    await press("Enter", { ctrlKey: true }, field);
    expect(fake.callsTo("db_update_context_note")).toEqual([{ noteId: "n1", title: "Idea", description: "Shorter", noteType: "note" }]);
    expect(q("[data-testid=item-description]").textContent!.trim()).toBe("Shorter");
  });
});

describe("linking documents and folders", () => {
  const dir = "/home/u/book/.tamsork";
  const entries: Record<string, { name: string; path: string; is_dir: boolean }[]> = {
    [dir]: [
      { name: "plan.md", path: `${dir}/plan.md`, is_dir: false },
      { name: "notes", path: `${dir}/notes`, is_dir: true },
    ],
    [`${dir}/notes`]: [{ name: "a.md", path: `${dir}/notes/a.md`, is_dir: false }],
  };

  beforeEach(() => {
    fake
      .on("sync_project_asset_scope", dir)
      .on("list_directory", (a) => entries[a.path as string] ?? [])
      .on("db_link_file_to_context", (a) => ({ id: "d9", contextId: a.contextId, filePath: a.filePath, linkType: "file" }))
      .on("db_link_folder_to_context", [])
      .on("watch_context_linked_folder", null);
  });

  const button = (text: string) => [...document.querySelectorAll<HTMLElement>("button")].find((b) => b.textContent === text)!;
  const entry = (path: string) => q(`[data-testid=browser-entry][data-path="${path}"]`);
  async function typePath(text: string): Promise<void> {
    const input = q<HTMLInputElement>("[data-testid=link-path]");
    await type(input, text);
    q("[data-testid=link-ok]").click();
    await settle();
  }

  it.each([
    ["a relative path", "notes/a.md", `${dir}/notes/a.md`],
    ["a path with ..", "notes/../plan.md", `${dir}/plan.md`],
    ["an absolute path", "/srv/shared/x.md", "/srv/shared/x.md"],
  ])("links a document by %s, read from the notebook folder", async (_name, typed, linked) => {
    await mount();
    button("Link file").click();
    await settle();
    // The browser starts at the notebook folder and lists its documents as well as folders.
    expect(entry(`${dir}/plan.md`).textContent).toBe("plan.md");
    await typePath(typed);
    expect(fake.callsTo("db_link_file_to_context")).toEqual([{ contextId: "c1", filePath: linked }]);
    expect(document.querySelector("[data-testid=link-dialog]")).toBeNull();
  });

  it("links the file chosen in the browser, and a folder by the place shown", async () => {
    await mount();
    button("Link file").click();
    await settle();
    entry(`${dir}/notes`).dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    await settle();
    entry(`${dir}/notes/a.md`).dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    await settle();
    expect(fake.callsTo("db_link_file_to_context")).toEqual([{ contextId: "c1", filePath: `${dir}/notes/a.md` }]);

    button("Link folder").click();
    await settle();
    // Folders only, where a folder is chosen.
    expect(document.querySelector(`[data-path="${dir}/plan.md"]`)).toBeNull();
    q("[data-testid=browser-choose]").click();
    await settle();
    expect(fake.callsTo("db_link_folder_to_context")).toEqual([{ contextId: "c1", folderPath: dir }]);
  });

  it("keeps the dialog open with the refusal as a person reads it", async () => {
    fake.on("db_link_file_to_context", (a) => {
      throw `Failed to link file to context: Custom Error: File does not exist: ${a.filePath as string}`;
    });
    await mount();
    button("Link file").click();
    await settle();
    await typePath("gone.md");
    expect(q("[data-testid=link-dialog] [role=alert]").textContent).toBe(`Failed to link file to context: File does not exist: ${dir}/gone.md`);
  });
});

describe("repairing a document link", () => {
  it("keeps the path typed and shows a refused repair inside its dialog", async () => {
    fake.on("db_get_context_details", () =>
      details({
        documents: [
          { id: "d1", contextId: "c1", filePath: "a.md", fileName: "a.md", linkType: "file", sourcePath: null, relativeFolder: "", orderIndex: 0, issue: { status: "missing" } },
        ],
      }),
    );
    fake.on("db_repair_context_file_link", () => {
      throw "Failed to repair file link: File does not exist: b.md";
    });
    await mount();
    q<HTMLElement>("[data-testid=doc-row] .issue").click();
    await settle();
    await type(q<HTMLInputElement>("[data-testid=prompt-input]"), "b.md");
    q("[data-testid=prompt-ok]").click();
    await settle();
    expect(q("[data-testid=prompt-dialog] [role=alert]").textContent).toBe("Failed to repair file link: File does not exist: b.md");
    expect(q<HTMLInputElement>("[data-testid=prompt-input]").value).toBe("b.md");
  });
});

describe("marker labels", () => {
  it("keep the label typed and show a refused write inside the dialog", async () => {
    fake.on("db_get_markers_for_project", [
      { id: "m1", projectId: "p1", entityPath: "a.md", entityType: "file", color: "blue", label: "Old", description: null, createdAt: 1 },
    ]);
    fake.on("db_upsert_marker", () => {
      throw "Failed to save marker: database is locked";
    });
    await mount();
    q("[data-testid=marker-row] [aria-label='Edit label']").click();
    await settle();
    await type(q<HTMLInputElement>("[data-testid=prompt-input]"), "Review");
    q("[data-testid=prompt-ok]").click();
    await settle();
    expect(q("[data-testid=prompt-dialog] [role=alert]").textContent).toBe("Failed to save marker: database is locked");
    expect(q<HTMLInputElement>("[data-testid=prompt-input]").value).toBe("Review");
  });
});

describe("list rows for assistive technology", () => {
  it("hold nothing that takes the focus, and say a task's state in words", async () => {
    tasks[1] = task("t2", null, 1, "completed");
    fake.on("db_get_context_details", () =>
      details({
        documents: [
          { id: "d1", contextId: "c1", filePath: "a.md", fileName: "a.md", linkType: "file", sourcePath: null, relativeFolder: "", orderIndex: 0, issue: { status: "missing" } },
        ],
      }),
    );
    await mount();
    const rows = [...document.querySelectorAll(".vlist-row")];
    expect(rows.length).toBeGreaterThan(3);
    for (const row of rows) {
      expect(row.querySelector("button, input, select, textarea, a[href], [tabindex]")).toBeNull();
    }
    expect(taskRow("t2").textContent).toContain("Done: Task t2");
    expect(taskRow("t1").textContent).toContain("Open: Task t1");
  });
});

describe("clips", () => {
  it("take their text as several lines, saved with Ctrl+Enter exactly as typed", async () => {
    fake.on("db_upsert_clip", (a) => ({ ...a, createdAt: 1, updatedAt: 1 }));
    await mount();
    q("[aria-label='New clip']").click();
    await settle();
    const name = q<HTMLInputElement>("[data-testid=prompt-input]");
    await type(name, "Snippet");
    q("[data-testid=prompt-ok]").click();
    await settle();
    const text = q<HTMLTextAreaElement>("[data-testid=prompt-input]");
    expect(text.tagName).toBe("TEXTAREA");
    text.value = "line one\n  line two\n";
    text.dispatchEvent(new Event("input", { bubbles: true }));
    await press("Enter", {}, text);
    expect(fake.callsTo("db_upsert_clip")).toEqual([]);
    await press("Enter", { ctrlKey: true }, text);
    expect(fake.callsTo("db_upsert_clip")).toMatchObject([{ projectId: "p1", name: "Snippet", content: "line one\n  line two\n" }]);
  });

  it("keep a refused clip's text in its dialog, with the refusal inside", async () => {
    fake.on("db_upsert_clip", () => {
      throw "Failed to save clip: database is locked";
    });
    await mount();
    q("[aria-label='New clip']").click();
    await settle();
    await type(q<HTMLInputElement>("[data-testid=prompt-input]"), "Snippet");
    q("[data-testid=prompt-ok]").click();
    await settle();
    const text = q<HTMLTextAreaElement>("[data-testid=prompt-input]");
    text.value = "a long text";
    text.dispatchEvent(new Event("input", { bubbles: true }));
    await press("Enter", { ctrlKey: true }, text);
    expect(q("[data-testid=prompt-dialog] [role=alert]").textContent).toBe("Failed to save clip: database is locked");
    expect(q<HTMLTextAreaElement>("[data-testid=prompt-input]").value).toBe("a long text");
  });
});
