// Every way away from a document with unsaved edits passes the one guard: the screen tabs and
// their shortcuts, the files screen's sub-tab, another notebook in the sidebar, another
// document, deleting the notebook in view. So does every way away from a task description being
// typed, and closing the window while titles wait for the database. Tried on the whole window
// as a person uses it.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { App } from "./App";
import { events } from "../bridge";
import { resetEntries } from "../ui/quickEntry";
import { appStore } from "./store";
import { installShortcutHandler } from "../ui/keys";
import { installFakeBridge, settle, type FakeBridge } from "../testing/fakeBridge";
import { forgetPlaces } from "../screens/files/FilesView";
import type { Notebook } from "../screens/notebooks/api";

type Args = Record<string, unknown>;

// The whole window is rendered for each way away, several times over: on a loaded machine one
// case takes seconds. The limit only ends a case that hangs; every wait inside waits on events.
const wholeWindow = { timeout: 60_000 };

function notebook(id: string, name: string): Notebook {
  return {
    id, name, path: `/home/u/${id}`, notebookRootName: ".tamsork", description: null, tags: null,
    gitConnected: false, gitUrl: null, gitBranch: null, gitRemote: null, lastCommitSha: null,
    lastSyncedAt: null, createdAt: 1, updatedAt: 1, lastOpenedAt: null, isPinned: false,
    selectedRepoId: null, openInApp: null, contextView: null,
  };
}

const atlas = notebook("atlas", "Atlas");
const beacon = notebook("beacon", "Beacon");
const root = `${atlas.path}/.tamsork`;
const plan = `${root}/plan.md`;
const other = `${root}/other.md`;

let host: HTMLElement;
let bridge: FakeBridge;
let disk: Record<string, string>;
let stopShortcuts: () => void;

const q = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const editor = () => q("document-text") as HTMLTextAreaElement | null;

// Waits for what the page does next, however long the machine takes.
async function until(done: () => boolean): Promise<void> {
  while (!done()) await act(() => new Promise((r) => setTimeout(r, 5)));
}

// Lets the page act, then waits while a document is read or saved unless a question is open.
async function flush(): Promise<void> {
  await act(() => settle(8));
  await until(() => document.querySelector("[aria-busy=true]") === null || document.querySelector("[role=dialog]") !== null);
}

async function click(element: HTMLElement | null | undefined): Promise<void> {
  expect(element).toBeTruthy();
  await act(() => element!.click());
  await flush();
}

async function key(keyName: string, init: KeyboardEventInit): Promise<void> {
  await act(() => {
    (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key: keyName, bubbles: true, ...init }));
  });
  await flush();
}

const fileRow = (path: string) => document.querySelector<HTMLElement>(`[data-testid="file-item"][data-path="${path}"]`);
const notebookRow = (name: string) =>
  [...document.querySelectorAll<HTMLElement>("[data-testid=notebook-item]")].find((e) => e.textContent?.includes(name));

// The window on Atlas's files with the plan open in the editor and "# Mine" typed.
async function editThePlan(): Promise<void> {
  appStore.set({ notebook: { id: atlas.id, name: atlas.name, path: atlas.path }, contextId: null, view: "files", openDocumentPath: null });
  await act(() => render(<App route={{ role: "main" }} />, host));
  await flush();
  await click(fileRow(plan));
  await until(() => !(q("document-edit") as HTMLButtonElement | null)?.disabled);
  await click(q("document-edit"));
  const area = editor()!;
  area.focus();
  await act(() => {
    area.value = "# Mine\n";
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await flush();
}

// The ways away from the plan, and where each leads once the person lets it go.
const routes: { name: string; go: () => Promise<void>; arrived: () => boolean }[] = [
  { name: "the Contexts tab", go: () => click(q("tab-contexts")), arrived: () => appStore.get().view === "contexts" },
  { name: "Alt+4 (the Git screen)", go: () => key("4", { altKey: true }), arrived: () => appStore.get().view === "git" },
  { name: "Ctrl+K (search)", go: () => key("k", { ctrlKey: true }), arrived: () => appStore.get().view === "search" },
  { name: "the Front-matter index sub-tab", go: () => click(q("tab-index")), arrived: () => q("document-view") === null && q("files-view") !== null },
  { name: "another notebook in the sidebar", go: () => click(notebookRow("Beacon")), arrived: () => appStore.get().notebook?.id === beacon.id },
  { name: "another document", go: () => click(fileRow(other)), arrived: () => q("document-view")?.dataset.path === other },
  { name: "deleting the notebook in view", go: deleteAtlas, arrived: () => appStore.get().notebook === null && q("document-view") === null },
];

// Deletes Atlas, the notebook in view, through its menu in the sidebar and the dialog.
async function deleteAtlas(): Promise<void> {
  await act(() => {
    notebookRow("Atlas")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
  });
  await click([...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find((b) => b.textContent?.startsWith("Delete")));
  await click(q("delete-notebook-ok"));
}

beforeEach(() => {
  localStorage.clear();
  forgetPlaces();
  host = document.createElement("div");
  document.body.appendChild(host);
  disk = { [plan]: "# Plan\n", [other]: "# Other\n" };
  bridge = installFakeBridge()
    .on("db_get_projects", () => [atlas, beacon])
    .on("set_window_active_project", null)
    .on("db_get_notebooks_sharing_folder", [])
    .on("db_delete_project", null)
    .on("get_tamsork_file_tree", (args: Args) =>
      args.projectPath === atlas.path
        ? [
            { name: "other.md", path: other, isFolder: false },
            { name: "plan.md", path: plan, isFolder: false },
          ]
        : [])
    .on("sync_project_asset_scope", (args: Args) => `${String(args.projectPath)}/.tamsork`)
    .on("watch_project_artifacts", null)
    .on("stop_watcher", null)
    .on("get_project_artifacts", [])
    .on("get_changed_artifacts", [])
    .on("db_get_markers_for_project", [])
    .on("path_exists", (args: Args) => String(args.path) in disk)
    .on("read_file", (args: Args) => {
      const text = disk[String(args.filePath)];
      if (text === undefined) throw `File does not exist: ${String(args.filePath)}`;
      return text;
    })
    .on("write_file", (args: Args) => {
      disk[String(args.filePath)] = String(args.content);
      return null;
    });
  stopShortcuts = installShortcutHandler();
});

afterEach(() => {
  stopShortcuts();
  render(null, host);
  host.remove();
  forgetPlaces();
});

describe("leaving a document with unsaved edits", wholeWindow, () => {
  it.each(routes)("by $name asks first: keep editing stays with the text, discard leaves, save writes and leaves", async (route) => {
    for (const choice of ["stay", "discard", "save"] as const) {
      disk[plan] = "# Plan\n";
      await editThePlan();
      await route.go();
      expect(q("choice-dialog")?.getAttribute("aria-label"), choice).toBe("Unsaved changes");
      expect(q("choice-dialog")?.textContent, choice).toContain("Save your changes to plan.md before leaving it?");
      await click(q(`choice-${choice}`));
      expect(q("choice-dialog"), choice).toBeNull();
      if (choice === "stay") {
        expect(route.arrived(), choice).toBe(false);
        expect(appStore.get().view, choice).toBe("files");
        expect(editor()?.value, choice).toBe("# Mine\n");
      } else {
        await until(route.arrived);
        expect(route.arrived(), choice).toBe(true);
      }
      expect(disk[plan], choice).toBe(choice === "save" ? "# Mine\n" : "# Plan\n");
      await act(() => render(null, host));
      forgetPlaces();
    }
  });

  it("by renaming or deleting the open document in the tree asks first; keeping the edits keeps the file", async () => {
    bridge
      .on("rename_notebook_resource_with_context_rewrite", (args: Args) => `${root}/${String(args.newName)}`)
      .on("update_wikilinks_for_rename", { updatedFiles: [], failedFiles: [] })
      .on("db_get_context_path_impact", [])
      .on("delete_notebook_resource_with_context_cleanup", null);
    await editThePlan();
    const onThePlan = async (keyName: string) => {
      await act(() => {
        fileRow(plan)!.closest(".vlist-row")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      });
      await act(() => {
        q("file-tree")!.dispatchEvent(new KeyboardEvent("keydown", { key: keyName, bubbles: true }));
      });
      await flush();
    };
    for (const keyName of ["F2", "m", "Delete"]) {
      await onThePlan(keyName);
      expect(q("choice-dialog")?.getAttribute("aria-label"), keyName).toBe("Unsaved changes");
      await click(q("choice-stay"));
      expect(document.querySelector("[role=dialog]"), keyName).toBeNull();
      expect(editor()?.value, keyName).toBe("# Mine\n");
    }
    expect(bridge.callsTo("rename_notebook_resource_with_context_rewrite")).toEqual([]);
    expect(bridge.callsTo("db_get_context_path_impact")).toEqual([]);

    await onThePlan("F2");
    await click(q("choice-save"));
    expect(disk[plan]).toBe("# Mine\n");
    const input = q("prompt-input") as HTMLInputElement;
    await act(() => {
      input.value = "renamed.md";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click(q("prompt-ok"));
    expect(bridge.callsTo("rename_notebook_resource_with_context_rewrite")).toEqual([
      { projectId: atlas.id, path: plan, newName: "renamed.md", pathKind: "file" },
    ]);
    expect(q("document-view")?.dataset.path).toBe(`${root}/renamed.md`);
  });

  it.each(routes)("by $name asks nothing while the text is as read", async (route) => {
    await editThePlan();
    await act(() => {
      editor()!.value = "# Plan\n";
      editor()!.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await route.go();
    expect(q("choice-dialog")).toBeNull();
    await until(route.arrived);
    expect(bridge.callsTo("write_file")).toEqual([]);
  });
});

describe("leaving a task description being typed", wholeWindow, () => {
  type Task = { id: string; title: string; description: string | null; status: string; listId: null; orderIndex: number };
  const task = (id: string, orderIndex: number): Task => ({ id, title: `Task ${id}`, description: null, status: "open", listId: null, orderIndex });
  const contextOf = (id: string, name: string, tabOrder: number) => ({
    id, projectId: atlas.id, name, description: null, createdAt: 1, updatedAt: 1, completedAt: null, retro: null,
    linkedPaths: [], status: "active", tabOrder, isWelcome: false, kind: null,
  });
  let tasks: Task[];
  let contexts: ReturnType<typeof contextOf>[];

  beforeEach(() => {
    tasks = [task("t1", 0), task("t2", 1)];
    contexts = [contextOf("launch", "Launch", 0), contextOf("other", "Other", 1)];
    bridge
      .on("db_get_project_contexts", (args: Args) => (args.projectId === atlas.id ? contexts : []))
      .on("db_get_project_task_counts", [])
      .on("db_list_project_groups", [])
      .on("db_get_project_context_view", null)
      .on("db_set_project_context_view", null)
      .on("db_get_context_details", (args: Args) => ({
        id: String(args.contextId), projectId: atlas.id, name: "Launch", description: null, completedAt: null, retro: null,
        status: "active", view: null, lastOpenDocPath: null, documents: [], notes: [], lists: [], linkedFolderPaths: [],
        linkedFolders: [], tasks: args.contextId === "launch" ? tasks : [],
      }))
      .on("db_list_context_task_lists", [])
      .on("db_get_project_tasks", [])
      .on("db_get_project_notes", [])
      .on("db_list_project_task_lists", [])
      .on("db_list_project_note_lists", [])
      .on("db_get_clips_for_project", [])
      .on("db_get_project_context_path_claims", [])
      .on("db_update_context_view_state", {})
      .on("db_update_context_task", (args: Args) => {
        tasks = tasks.map((t) => (t.id === args.taskId ? { ...t, description: (args.description as string | null) ?? null } : t));
        return tasks.find((t) => t.id === args.taskId)!;
      })
      .on("db_create_context_task", (args: Args) => {
        const made = { ...task("made", tasks.length), title: String(args.title) };
        tasks = [...tasks, made];
        return made;
      });
  });

  afterEach(() => resetEntries());

  const taskRow = (id: string) => document.querySelector<HTMLElement>(`[data-testid=task-row][data-task-id="${id}"]`);
  const descriptionField = () => q("description-input") as HTMLTextAreaElement | null;
  const contextTab = (id: string) => document.querySelector<HTMLElement>(`[data-testid=context-tab][data-context-id="${id}"]`);

  async function chooseRow(id: string): Promise<void> {
    await act(() => {
      taskRow(id)!.closest(".vlist-row")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    await flush();
  }

  // The window on Launch's tasks, with "My words" typed as Task t1's description.
  async function describeFirstTask(): Promise<void> {
    appStore.set({ notebook: { id: atlas.id, name: atlas.name, path: atlas.path }, contextId: "launch", view: "contexts", openDocumentPath: null });
    await act(() => render(<App route={{ role: "main" }} />, host));
    await flush();
    await until(() => taskRow("t1") !== null);
    await chooseRow("t1");
    await click(q("edit-description"));
    const area = descriptionField()!;
    await act(() => {
      area.value = "My words";
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await flush();
  }

  const detailsTitle = () => document.querySelector(".nl-details-title")?.textContent;
  const ways: { name: string; go: () => Promise<void>; arrived: () => boolean }[] = [
    { name: "a screen tab", go: () => click(q("tab-git")), arrived: () => appStore.get().view === "git" },
    { name: "another context", go: () => click(contextTab("other")), arrived: () => appStore.get().contextId === "other" },
    { name: "another notebook", go: () => click(notebookRow("Beacon")), arrived: () => appStore.get().notebook?.id === beacon.id },
    { name: "the Notes pane", go: () => click(q("tab-notes")), arrived: () => q("new-note-input") !== null },
    { name: "another view of the contexts", go: () => click(q("tab-next")), arrived: () => contextTab("launch") === null },
    { name: "another task", go: () => chooseRow("t2"), arrived: () => detailsTitle() === "Task t2" },
  ];

  it.each(ways)("by $name asks first: keep editing stays with the text, discard leaves, save stores it and leaves", async (way) => {
    for (const choice of ["stay", "discard", "save"] as const) {
      tasks = [task("t1", 0), task("t2", 1)];
      await describeFirstTask();
      await way.go();
      expect(q("choice-dialog")?.getAttribute("aria-label"), choice).toBe("Unsaved changes");
      expect(q("choice-dialog")?.textContent, choice).toContain("Save your description of the task “Task t1” before leaving it?");
      await click(q(`choice-${choice}`));
      expect(q("choice-dialog"), choice).toBeNull();
      if (choice === "stay") {
        expect(way.arrived(), choice).toBe(false);
        expect(descriptionField()?.value, choice).toBe("My words");
        expect(document.activeElement, choice).toBe(descriptionField());
      } else {
        await until(way.arrived);
      }
      expect(bridge.callsTo("db_update_context_task").map((c) => c.description), choice).toEqual(choice === "save" ? ["My words"] : []);
      // Nothing kept as lost: the person chose.
      expect(q("kept-description"), choice).toBeNull();
      await act(() => render(null, host));
      bridge.calls.length = 0;
    }
  });

  it("keeps the text of a task deleted by another program, says so, and adds it as a new task", async () => {
    await describeFirstTask();
    tasks = tasks.filter((t) => t.id !== "t1");
    await act(() => bridge.emit(events.databaseChanged));
    await flush();
    expect(taskRow("t1")).toBeNull();
    expect(q("kept-description-text")?.textContent).toBe(
      "The task “Task t1” was deleted or moved elsewhere while you typed its description. Your text is kept here.",
    );
    expect((q("kept-description-input") as HTMLTextAreaElement).value).toBe("My words");
    // Still held: leaving asks before the text goes.
    await click(q("tab-git"));
    expect(q("choice-dialog")?.getAttribute("aria-label")).toBe("Description not saved");
    await click(q("choice-stay"));
    expect(appStore.get().view).toBe("contexts");
    await click(q("kept-description-add"));
    expect(bridge.callsTo("db_create_context_task")).toEqual([{ contextId: "launch", title: "Task t1", listId: null }]);
    expect(bridge.callsTo("db_update_context_task")).toEqual([{ taskId: "made", title: "Task t1", description: "My words" }]);
    expect(q("kept-description")).toBeNull();
    await click(q("tab-git"));
    expect(q("choice-dialog")).toBeNull();
    expect(appStore.get().view).toBe("git");
  });

  it("keeps the text of a task whose context another program deleted, says so, and holds it until let go", async () => {
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void copied.push(t) } });
    await describeFirstTask();
    contexts = contexts.filter((c) => c.id !== "launch");
    await act(() => bridge.emit(events.databaseChanged));
    await flush();
    expect(q("context-gone-text")?.textContent).toBe("“Launch” was deleted elsewhere.");
    expect(q("kept-description-text")?.textContent).toBe(
      "The context “Launch” was deleted or moved elsewhere while you typed the description of its task “Task t1”. Your text is kept here.",
    );
    expect((q("kept-description-input") as HTMLTextAreaElement).value).toBe("My words");
    // Nowhere to add it: it can be copied, and leaving asks before it goes.
    expect(q("kept-description-add")).toBeNull();
    await click(q("kept-description-copy"));
    expect(copied).toEqual(["My words"]);
    await click(q("tab-git"));
    expect(q("choice-dialog")?.getAttribute("aria-label")).toBe("Description not saved");
    expect(q("choice-dialog")?.textContent).toContain("Your description of the task “Task t1” of the context “Launch” is stored nowhere.");
    await click(q("choice-stay"));
    expect(appStore.get().view).toBe("contexts");
    expect(document.activeElement).toBe(q("kept-description-input"));
    // Let go on the way to another notebook: it goes, and is not shown there.
    await click(notebookRow("Beacon"));
    expect(q("choice-dialog")?.getAttribute("aria-label")).toBe("Description not saved");
    await click(q("choice-discard"));
    await until(() => appStore.get().notebook?.id === beacon.id);
    await flush();
    expect(q("kept-description")).toBeNull();
    await click(q("tab-git"));
    expect(q("choice-dialog")).toBeNull();
    expect(appStore.get().view).toBe("git");
  });
});

describe("closing the window while titles wait for the database", wholeWindow, () => {
  it("waits for them and closes once they are added, or keeps the window, or closes without them as chosen", async () => {
    const { holdClosingWhileTitlesWait } = await import("../ui/waitingTitles");
    const { queueAdd } = await import("../ui/quickEntry");
    for (const choice of ["wait", "stay", "discard"] as const) {
      const stop = holdClosingWhileTitlesWait();
      const answers: (() => void)[] = [];
      for (const title of ["Lq A", "Lq B"]) {
        queueAdd("context:c:task", title, () => new Promise<void>((resolve) => answers.push(resolve)));
      }
      expect([...bridge.closeGuards].some((g) => g.unsaved()), choice).toBe(true);
      const asked = [...bridge.closeGuards].find((g) => g.unsaved())!.confirm();
      await act(() => settle());
      expect(q("choice-dialog")?.getAttribute("aria-label"), choice).toBe("Titles not yet added");
      expect(q("waiting-titles-text")?.textContent, choice).toBe("“Lq A” and “Lq B” are not yet added. Closing waits until they are added.");
      let answer: boolean | undefined;
      void asked.then((a) => (answer = a));
      if (choice === "wait") {
        answers[0]!();
        await act(() => settle());
        expect(answer, choice).toBeUndefined();
        expect(q("waiting-titles-text")?.textContent, choice).toBe("“Lq B” is not yet added. Closing waits until it is added.");
        answers[1]!();
        await act(() => settle());
        expect(answer, choice).toBe(true);
        expect(q("choice-dialog"), choice).toBeNull();
        expect([...bridge.closeGuards].some((g) => g.unsaved()), choice).toBe(false);
      } else {
        await click(q(`choice-${choice}`));
        expect(answer, choice).toBe(choice === "discard");
      }
      stop();
      resetEntries();
    }
  });

  it("says that another program holds the database as soon as the waiting rows do, the question already open", async () => {
    const { holdClosingWhileTitlesWait } = await import("../ui/waitingTitles");
    const { queueAdd, useEntryAdds } = await import("../ui/quickEntry");
    const { EntryAdds } = await import("../ui/EntryAdds");
    function Rows() {
      return <EntryAdds adds={useEntryAdds("")} />;
    }
    await act(() => render(<Rows />, host));
    const stop = holdClosingWhileTitlesWait();
    const tries: { title: string; reject: (e: unknown) => void; resolve: () => void }[] = [];
    for (const title of ["Lq A", "Lq B"]) {
      queueAdd("context:c:task", title, () => new Promise<void>((resolve, reject) => tries.push({ title, resolve, reject })));
    }
    const rows = () => [...document.querySelectorAll<HTMLElement>("[data-testid=add-waiting]")].map((e) => e.textContent);
    const asked = [...bridge.closeGuards].find((g) => g.unsaved())!.confirm();
    await act(() => settle());
    // The first try has not come back: nothing yet says why they wait.
    expect(rows()).toEqual(["Adding “Lq A”…", "Adding “Lq B”…"]);
    expect(q("waiting-titles-text")?.textContent).toBe("“Lq A” and “Lq B” are not yet added. Closing waits until they are added.");
    tries[0]!.reject("Failed to create context task: database is locked");
    await act(() => settle());
    const held = " Another program holds the database; it is tried again when freed.";
    expect(rows()).toEqual([`Adding “Lq A”…${held}`, `Adding “Lq B”…${held}`]);
    expect(q("waiting-titles-text")?.textContent).toBe(
      "“Lq A” and “Lq B” are not yet added: another program holds the database. Closing waits until they are added.",
    );
    // Freed: tried again at the next change of the database, both land and the window closes.
    let answer: boolean | undefined;
    void asked.then((a) => (answer = a));
    await act(() => bridge.emit(events.databaseChanged));
    await until(() => tries.length === 2);
    await act(() => tries[1]!.resolve());
    await until(() => tries.length === 3);
    await act(() => tries[2]!.resolve());
    await until(() => answer !== undefined);
    expect(answer).toBe(true);
    expect(q("choice-dialog")).toBeNull();
    expect(rows()).toEqual([]);
    await act(() => {
      stop();
      resetEntries();
      render(null, host);
    });
  });
});
