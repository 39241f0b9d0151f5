import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { events } from "../../bridge";
import { appStore, type NotebookRef } from "../../app/store";
import { installFakeBridge, settle, type FakeBridge } from "../../testing/fakeBridge";
import { installShortcutHandler, registerShortcuts } from "../../ui/keys";
import { resetEntries } from "../../ui/quickEntry";
import { NotebookHome, contextsOfView } from "./NotebookHome";
import type { Context, ContextStatus, Group } from "./api";

// The lists below the tabs belong to another screen; here only which one is shown matters, and
// that a context's view has a field titles are typed into.
vi.mock("../lists/ContextView", async () => {
  const { listKey, useQuickEntry } = await import("../../ui/quickEntry");
  const { call } = await import("../../bridge");
  return {
    ContextView: (p: { contextId: string }) => {
      const entry = useQuickEntry({
        key: listKey("context", p.contextId, "task"),
        add: (title: string) => call("db_create_context_task", { contextId: p.contextId, title, listId: null }),
      });
      return (
        <div data-testid="context-view" data-context-id={p.contextId}>
          <input data-testid="new-task-input" ref={entry.field} onKeyDown={entry.onKeyDown} />
        </div>
      );
    },
  };
});
vi.mock("../lists/GeneralLists", () => ({
  GeneralLists: () => <div data-testid="general-lists" />,
}));

type Args = Record<string, unknown>;
const notebook: NotebookRef = { id: "nb", name: "Atlas", path: "/home/u/atlas" };

function context(id: string, status: ContextStatus, tabOrder: number | null, extra: Partial<Context> = {}): Context {
  return {
    id, projectId: "nb", name: id.toUpperCase(), description: null, createdAt: 1, updatedAt: 1,
    completedAt: status === "completed" ? 5 : null, retro: null, linkedPaths: [], status, tabOrder,
    isWelcome: false, kind: null, ...extra,
  };
}

let host: HTMLElement;
let bridge: FakeBridge;
let stored: Context[];
let groups: Group[];
let savedView: string | null;

const $ = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const tabs = () => [...host.querySelectorAll<HTMLElement>('[data-testid="context-tab"]')];
const tabNames = () => tabs().map((t) => t.textContent);
const tabOf = (id: string) => host.querySelector<HTMLElement>(`[data-testid="context-tab"][data-context-id="${id}"]`)!;

async function mount(): Promise<void> {
  await act(() => render(<NotebookHome notebook={notebook} />, host));
  await act(() => settle());
}

async function click(element: HTMLElement | null | undefined): Promise<void> {
  expect(element).toBeTruthy();
  await act(() => element!.click());
  await act(() => settle());
}

async function press(element: HTMLElement, key: string, init: KeyboardEventInit = {}): Promise<void> {
  await act(() => {
    element.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
  });
  await act(() => settle());
}

async function typeInto(element: HTMLElement, text: string): Promise<void> {
  await act(() => {
    (element as HTMLInputElement).value = text;
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const menuItem = (label: string) =>
  [...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find((b) => b.textContent?.startsWith(label));

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  appStore.set({ notebook, contextId: null, view: "contexts", openDocumentPath: null });
  stored = [
    context("b", "active", 1),
    context("a", "active", 0, { isWelcome: true }),
    context("c", "active", 2),
    context("n1", "next", 0),
    context("old", "archived", null),
    context("done", "completed", null, { retro: "went fine" }),
    context("shown", "completed", 7),
  ];
  groups = [];
  savedView = null;
  bridge = installFakeBridge();
  bridge
    .on("db_get_project_contexts", () => stored)
    .on("db_get_project_task_counts", [{ contextId: "b", count: 3 }])
    .on("db_list_project_groups", () => groups)
    .on("db_get_project_context_view", () => savedView)
    .on("db_set_project_context_view", null)
    .on("db_reorder_active_context_tabs", (args: Args) => {
      const ids = args.orderedContextIds as string[];
      stored = stored.map((c) => (ids.includes(c.id) ? { ...c, tabOrder: ids.indexOf(c.id) } : c));
      return null;
    })
    .on("db_reorder_group_members", null)
    .on("db_create_context_task", (args: Args) => ({ id: `t-${String(args.title)}`, title: String(args.title), status: "open", listId: null, orderIndex: 0 }));
});

afterEach(() => {
  render(null, host);
  resetEntries();
  host.remove();
  document.body.innerHTML = "";
});

describe("tabs by status", () => {
  it.each([
    // Active tabs follow their tab order; a completed context with a shown tab comes after them.
    ["active", ["A", "B", "C", "SHOWN"], true],
    ["next", ["N1"], true],
    ["archived", ["OLD"], false],
    ["completed", ["DONE", "SHOWN"], false],
  ])("the %s view lists its contexts", async (status, names, saved) => {
    await mount();
    await click($(`tab-${status}`));
    expect(tabNames()).toEqual(names);
    expect(bridge.callsTo("db_set_project_context_view")).toEqual(saved ? [{ projectId: "nb", view: status }] : []);
  });

  it("opens on the remembered view, counts contexts per status and marks tasks and Welcome", async () => {
    savedView = "next";
    await mount();
    expect(tabNames()).toEqual(["N1"]);
    expect($("tab-next")!.getAttribute("aria-selected")).toBe("true");
    expect($("tab-active")!.textContent).toBe("Active3");
    expect($("tab-completed")!.textContent).toBe("Completed2");
    await click($("tab-active"));
    expect(tabOf("b").dataset.count).toBe("3");
    expect(tabOf("a").classList.contains("welcome")).toBe(true);
    expect(tabOf("a").dataset.count).toBeUndefined();
  });

  it("shows the general lists with no context selected and the context's view when one is", async () => {
    await mount();
    expect($("general-tab")!.getAttribute("aria-selected")).toBe("true");
    expect($("general-lists")).not.toBeNull();
    await click(tabOf("c"));
    expect(appStore.get().contextId).toBe("c");
    expect($("context-view")!.dataset.contextId).toBe("c");
    await click($("general-tab"));
    expect(appStore.get().contextId).toBeNull();
  });

  it("switches to the view of a context given by the window route", async () => {
    appStore.set({ contextId: "old" });
    await mount();
    expect($("tab-archived")!.getAttribute("aria-selected")).toBe("true");
    expect(appStore.get().contextId).toBe("old");
    expect($("context-view")!.dataset.contextId).toBe("old");
    // A visit to archived is not remembered as the notebook's view.
    expect(bridge.callsTo("db_set_project_context_view")).toEqual([]);
  });

  it("a completed context shows its kind, and its retro only once (in the context's view)", async () => {
    stored = stored.map((c) => (c.id === "done" ? { ...c, kind: "research" } : c));
    appStore.set({ contextId: "done" });
    await mount();
    expect($("context-view")!.dataset.contextId).toBe("done");
    expect($("context-kind")!.textContent).toBe("research");
    expect(host.textContent).not.toContain("went fine");
  });

  it("shows a group's members in the group's order", () => {
    const members = [
      { id: "m1", groupId: "g", contextId: "c", position: 1, contextName: "C", contextStatus: "active" },
      { id: "m2", groupId: "g", contextId: "old", position: 0, contextName: "OLD", contextStatus: "archived" },
      { id: "m3", groupId: "g", contextId: "gone", position: 2, contextName: "GONE", contextStatus: "active" },
    ];
    const group: Group = { id: "g", projectId: "nb", name: "Launch", description: null, position: 0, members };
    expect(contextsOfView("group:g", stored, [group]).map((c) => c.id)).toEqual(["old", "c"]);
    expect(contextsOfView("group:other", stored, [group])).toEqual([]);
  });
});

describe("creating a context", () => {
  it("asks for the name, creates it and selects its tab", async () => {
    bridge.on("db_create_context", (args: Args) => {
      const made = context("fresh", "active", 3, { name: args.name as string });
      stored = [...stored, made];
      return made;
    });
    savedView = "next";
    await mount();
    await click($("new-context"));
    await typeInto($("prompt-input")!, "  Launch plan ");
    await click($("prompt-ok"));

    expect(bridge.callsTo("db_create_context")).toEqual([{ projectId: "nb", name: "Launch plan", description: null, kind: null }]);
    expect(appStore.get().contextId).toBe("fresh");
    expect($("tab-active")!.getAttribute("aria-selected")).toBe("true");
    expect(tabOf("fresh").textContent).toBe("Launch plan");
    expect(tabOf("fresh").getAttribute("aria-selected")).toBe("true");
  });

  it.each([
    ["the command's error text", "A", "Failed to create context: A context named 'A' already exists"],
    ["that an empty name is no name", "   ", "A context needs a name."],
  ])("keeps the dialog open with the name typed and shows %s inside it", async (_case, typed, shown) => {
    bridge.on("db_create_context", () => {
      throw "Failed to create context: A context named 'A' already exists";
    });
    await mount();
    await click($("new-context"));
    await typeInto($("prompt-input")!, typed);
    await click($("prompt-ok"));
    const dialog = $("prompt-dialog")!;
    expect(dialog).toBeTruthy();
    expect(dialog.querySelector('[data-testid="prompt-error"]')!.textContent).toBe(shown);
    expect(($("prompt-input") as HTMLInputElement).value).toBe(typed);
    expect(document.activeElement).toBe($("prompt-input"));
    expect($("context-action-error")).toBeNull();
    expect(appStore.get().contextId).toBeNull();

    // Mended and sent again, it goes through and the dialog closes.
    bridge.on("db_create_context", (args: Args) => {
      const made = context("fresh", "active", 3, { name: args.name as string });
      stored = [...stored, made];
      return made;
    });
    await typeInto($("prompt-input")!, "Fresh");
    await click($("prompt-ok"));
    expect($("prompt-dialog")).toBeNull();
    expect(appStore.get().contextId).toBe("fresh");
  });
});

describe("the groups dialog", () => {
  it("says a group needs a name when its new name is left empty, keeping the dialog", async () => {
    groups = [{ id: "g", projectId: "nb", name: "Launch", description: null, position: 0, members: [] }];
    bridge.on("db_update_group", {});
    await mount();
    await click($("groups"));
    const dialog = $("groups-dialog")!;
    await click([...dialog.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "Rename"));
    const field = dialog.querySelector<HTMLInputElement>("[aria-label='Group name']")!;
    await typeInto(field, "  ");
    await act(() => field.form!.requestSubmit());
    await act(() => settle());
    expect(dialog.querySelector("[role=alert]")?.textContent).toBe("The group needs a name.");
    expect(dialog.querySelector<HTMLInputElement>("[aria-label='Group name']")?.value).toBe("  ");
    expect(bridge.callsTo("db_update_group")).toEqual([]);
  });
});

describe("the groups dialog's new group", () => {
  // Answered a few turns after the call, as from the native side, while the next name is typed.
  const later = <T,>(value: T) => new Promise<T>((resolve) => setTimeout(() => resolve(value), 3));
  const made = (a: Args, n: number) => ({ id: `g${n}`, projectId: "nb", name: a.name as string, description: null, position: n });

  async function openForm(): Promise<HTMLInputElement> {
    await mount();
    await click($("groups"));
    const field = $("new-group-name") as HTMLInputElement;
    field.focus();
    return field;
  }
  // Types into the field and presses Enter, without waiting for the answer.
  async function enter(field: HTMLInputElement, name: string): Promise<void> {
    await typeInto(field, field.value + name);
    await act(() => field.form!.requestSubmit());
  }
  const memberBox = (name: string) =>
    [...$("groups-dialog")!.querySelectorAll<HTMLLabelElement>("fieldset label")].find((l) => l.textContent === name)!.querySelector("input")!;

  it("makes each group typed name, Enter, name, Enter, with the contexts chosen for it; a refused one stays until retried", async () => {
    let n = 0;
    bridge
      .on("db_create_group", (a: Args) => later(made(a, ++n)))
      .on("db_create_group_with_members", (a: Args) =>
        a.name === "Taken" ? later(null).then(() => Promise.reject("Failed to create group: taken")) : later(made(a, ++n)),
      );
    const field = await openForm();
    await click(memberBox("A"));
    await enter(field, "Alpha");
    expect(memberBox("A").checked).toBe(false);
    await enter(field, "Beta");
    await act(() => settle());
    expect(bridge.callsTo("db_create_group_with_members")).toEqual([{ projectId: "nb", name: "Alpha", description: null, contextIds: ["a"] }]);
    expect(bridge.callsTo("db_create_group")).toEqual([{ projectId: "nb", name: "Beta", description: null }]);
    expect(field.value).toBe("");
    expect(document.activeElement).toBe(field);

    await click(memberBox("B"));
    await enter(field, "Taken");
    await act(() => settle());
    expect(field.value).toBe("");
    expect($("groups-dialog")!.querySelector("[role=alert]")?.textContent).toBe("“Taken” was not added: Failed to create group: taken");
    // Sent again as it was typed: with the contexts chosen for it.
    await click($("add-retry"));
    expect(bridge.callsTo("db_create_group_with_members").slice(-2)).toEqual([
      { projectId: "nb", name: "Taken", description: null, contextIds: ["b"] },
      { projectId: "nb", name: "Taken", description: null, contextIds: ["b"] },
    ]);
    expect($("groups-dialog")!.querySelector("[role=alert]")?.textContent).toBe("“Taken” was not added: Failed to create group: taken");
  });
});

describe("reordering tabs by keyboard", () => {
  it.each([
    ["moves a tab left", "active", "b", "ArrowLeft", ["b", "a", "c"]],
    ["moves a tab right", "active", "a", "ArrowRight", ["b", "a", "c"]],
    ["keeps the first tab where it is", "active", "a", "ArrowLeft", null],
    // The completed tab shown after the active ones has no place in their order.
    ["keeps the last active tab from passing a shown completed one", "active", "c", "ArrowRight", null],
  ])("%s", async (_case, view, id, key, expected) => {
    await mount();
    await click($(`tab-${view}`));
    await click(tabOf(id));
    await press(tabOf(id), key, { altKey: true });
    const calls = bridge.callsTo("db_reorder_active_context_tabs");
    expect(calls).toEqual(expected ? [{ projectId: "nb", orderedContextIds: expected, status: view }] : []);
    if (expected) expect(tabs().map((t) => t.dataset.contextId).slice(0, 3)).toEqual(expected);
  });

  it("sends the next contexts' order with their status, and a group's order to the group", async () => {
    stored = [...stored, context("n2", "next", 1)];
    groups = [{
      id: "g", projectId: "nb", name: "Launch", description: null, position: 0,
      members: [
        { id: "m1", groupId: "g", contextId: "a", position: 0, contextName: "A", contextStatus: "active" },
        { id: "m2", groupId: "g", contextId: "old", position: 1, contextName: "OLD", contextStatus: "archived" },
      ],
    }];
    await mount();
    await click($("tab-next"));
    await press(tabOf("n2"), "ArrowLeft", { altKey: true });
    expect(bridge.callsTo("db_reorder_active_context_tabs")).toEqual([
      { projectId: "nb", orderedContextIds: ["n2", "n1"], status: "next" },
    ]);
    await click($("tab-group:g"));
    expect(tabNames()).toEqual(["A", "OLD"]);
    await press(tabOf("old"), "ArrowLeft", { altKey: true });
    expect(bridge.callsTo("db_reorder_group_members")).toEqual([{ groupId: "g", orderedContextIds: ["old", "a"] }]);
  });

  it("dropping a dragged tab before another sends the new order", async () => {
    await mount();
    await act(() => {
      tabOf("c").dispatchEvent(new Event("dragstart", { bubbles: true }));
      tabOf("a").dispatchEvent(new Event("drop", { bubbles: true, cancelable: true }));
    });
    await act(() => settle());
    expect(bridge.callsTo("db_reorder_active_context_tabs")).toEqual([
      { projectId: "nb", orderedContextIds: ["c", "a", "b"], status: "active" },
    ]);
    expect(tabNames()).toEqual(["C", "A", "B", "SHOWN"]);
  });

  it("plain arrows move the selection between tabs, General included", async () => {
    await mount();
    await press($("general-tab")!, "ArrowRight");
    expect(appStore.get().contextId).toBe("a");
    await press(tabOf("a"), "ArrowLeft");
    expect(appStore.get().contextId).toBeNull();
    expect(bridge.callsTo("db_reorder_active_context_tabs")).toEqual([]);
  });
});

describe("status changes", () => {
  async function openActionsOf(id: string): Promise<void> {
    await mount();
    await click(tabOf(id));
    await click($("context-actions"));
  }

  it("completing asks for a retro and sends it", async () => {
    bridge.on("db_set_context_completed", (args: Args) => context(args.contextId as string, "completed", null));
    await openActionsOf("b");
    await click(menuItem("Complete"));
    expect($("retro-dialog")).not.toBeNull();
    expect(bridge.callsTo("db_set_context_completed")).toEqual([]);
    await typeInto($("retro-input")!, "Shipped late; plan buffers.");
    await click($("retro-ok"));
    expect(bridge.callsTo("db_set_context_completed")).toEqual([
      { contextId: "b", completed: true, retro: "Shipped late; plan buffers." },
    ]);
  });

  it("keeps the retro typed and shows the failure inside its dialog", async () => {
    bridge.on("db_set_context_completed", () => {
      throw "Failed to complete context: database is locked";
    });
    await openActionsOf("b");
    await click(menuItem("Complete"));
    await typeInto($("retro-input")!, "Shipped late; plan buffers.");
    await click($("retro-ok"));
    expect($("retro-dialog")!.querySelector('[data-testid="retro-error"]')!.textContent).toBe(
      "Failed to complete context: database is locked",
    );
    expect(($("retro-input") as HTMLTextAreaElement).value).toBe("Shipped late; plan buffers.");
    expect($("context-action-error")).toBeNull();
  });

  it("cancelling the retro leaves the context as it was", async () => {
    bridge.on("db_set_context_completed", {});
    await openActionsOf("b");
    await click(menuItem("Complete"));
    await press($("retro-input")!, "Escape");
    expect($("retro-dialog")).toBeNull();
    expect(bridge.callsTo("db_set_context_completed")).toEqual([]);
  });

  it("offers the moves that fit the context's status", async () => {
    await openActionsOf("a");
    const labels = [...document.querySelectorAll<HTMLElement>("[role=menuitem]")].map((b) => b.textContent);
    // The Welcome context cannot go to Next and is already the Welcome one.
    expect(labels).not.toContain("Move to Next");
    expect(labels.some((l) => l?.startsWith("Mark as the Welcome"))).toBe(false);
    expect(labels).toContain("Archive");
    expect(labels.some((l) => l?.startsWith("Reopen"))).toBe(false);
  });

  it("deletes only after confirmation and falls back to General", async () => {
    bridge.on("db_delete_context", () => {
      stored = stored.filter((c) => c.id !== "c");
      return null;
    });
    await openActionsOf("c");
    await click(menuItem("Delete"));
    expect(bridge.callsTo("db_delete_context")).toEqual([]);
    await click($("confirm-ok"));
    expect(bridge.callsTo("db_delete_context")).toEqual([{ contextId: "c" }]);
    expect(appStore.get().contextId).toBeNull();
    await act(() => bridge.emit(events.databaseChanged));
    await act(() => settle());
    // Asked for here: nothing to tell.
    expect($("context-gone")).toBeNull();
  });
});

describe("live refresh", () => {
  it("reloads on a database change and keeps the selected tab", async () => {
    await mount();
    await click(tabOf("c"));
    const loads = bridge.callsTo("db_get_project_contexts").length;
    stored = [context("new", "active", 0), ...stored.map((c) => (c.id === "a" ? { ...c, tabOrder: 5 } : c))];
    await act(() => bridge.emit(events.databaseChanged));
    await act(() => settle());
    expect(bridge.callsTo("db_get_project_contexts").length).toBe(loads + 1);
    expect(tabNames()).toEqual(["NEW", "B", "C", "A", "SHOWN"]);
    expect(tabOf("c").getAttribute("aria-selected")).toBe("true");
    expect(appStore.get().contextId).toBe("c");
  });

  it.each([
    ["completed", (c: Context) => ({ ...c, status: "completed" as const, tabOrder: null }), "“C” was completed elsewhere, so it is no longer shown here."],
    ["archived", (c: Context) => ({ ...c, status: "archived" as const, tabOrder: null }), "“C” was archived elsewhere, so it is no longer shown here."],
    ["deleted", () => null, "“C” was deleted elsewhere."],
  ])("says a context being typed into was %s elsewhere, keeps the text in front of the person, and the letters after it stay text", async (_what, change, said) => {
    const stop = installShortcutHandler();
    const newInGeneral = vi.fn();
    const unregister = registerShortcuts([{ keys: "N", description: "New task", run: newInGeneral }]);
    try {
      await mount();
      await click(tabOf("c"));
      const field = $("new-task-input") as HTMLInputElement;
      field.focus();
      await typeInto(field, "g sec");
      stored = stored.flatMap((c) => (c.id === "c" ? (change(c) ?? []) : [c]));
      await act(() => bridge.emit(events.databaseChanged));
      await act(() => settle());
      expect($("general-lists")).not.toBeNull();
      expect($("context-gone-text")!.textContent).toBe(said);
      const kept = $("kept-text") as HTMLInputElement;
      expect(kept.value).toBe("g sec");
      expect(document.activeElement).toBe(kept);
      // The next keys go where the focus is: on into the kept text, not to the list's "N".
      for (const k of "ond n") {
        const target = document.activeElement ?? document.body;
        const event = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true });
        target.dispatchEvent(event);
        if (!event.defaultPrevented && target instanceof HTMLInputElement) await typeInto(target, target.value + k);
      }
      expect(kept.value).toBe("g second n");
      expect(newInGeneral).not.toHaveBeenCalled();
      // Kept until the person puts it away.
      await act(() => bridge.emit(events.databaseChanged));
      await act(() => settle());
      expect(($("kept-text") as HTMLInputElement).value).toBe("g second n");
      await click($("context-gone-dismiss"));
      expect($("context-gone")).toBeNull();
    } finally {
      unregister();
      stop();
    }
  });

  it.each([
    ["archived", "archived"],
    ["completed", "completed"],
    ["moved to Next", "next"],
  ])("Enter in the kept text of a context %s elsewhere says where the title went, and the next title starts afresh", async (what, status) => {
    await mount();
    await click(tabOf("c"));
    const field = $("new-task-input") as HTMLInputElement;
    field.focus();
    await typeInto(field, "g sec");
    stored = stored.map((c) => (c.id !== "c" ? c : { ...c, status: status as ContextStatus, tabOrder: null }));
    await act(() => bridge.emit(events.databaseChanged));
    await act(() => settle());
    const kept = $("kept-text") as HTMLInputElement;
    expect(document.activeElement).toBe(kept);
    expect($("kept-text-hint")!.textContent).toBe(`Enter adds it to “C” (${what}).`);
    await typeInto(kept, "g second");
    await press(kept, "Enter");
    // The field stays, empty and with the focus, for the next title.
    expect($("kept-text")).toBe(kept);
    expect(kept.value).toBe("");
    expect(document.activeElement).toBe(kept);
    await typeInto(kept, "third");
    await press(kept, "Enter");
    expect(bridge.callsTo("db_create_context_task")).toEqual([
      { contextId: "c", title: "g second", listId: null },
      { contextId: "c", title: "third", listId: null },
    ]);
    // Said until the person puts the notice away, also after the lists are read again.
    await act(() => bridge.emit(events.databaseChanged));
    await act(() => settle());
    const landed = [...document.querySelectorAll("[data-testid=landed]")].map((e) => e.textContent);
    expect(landed).toEqual([`Added “g second” to “C” (${what}).`, `Added “third” to “C” (${what}).`]);
    expect(document.querySelectorAll("[data-testid=add-failed]")).toHaveLength(0);
    await click($("context-gone-dismiss"));
    expect($("context-gone")).toBeNull();
  });

  it("lists each title typed into a context deleted elsewhere as not added, to copy, and keeps no empty field once the person moves on", async () => {
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void copied.push(t) } });
    try {
      await mount();
      await click(tabOf("c"));
      const field = $("new-task-input") as HTMLInputElement;
      field.focus();
      await typeInto(field, "g sec");
      stored = stored.filter((c) => c.id !== "c");
      await act(() => bridge.emit(events.databaseChanged));
      await act(() => settle());
      expect($("context-gone-text")!.textContent).toBe("“C” was deleted elsewhere.");
      const kept = $("kept-text") as HTMLInputElement;
      expect(document.activeElement).toBe(kept);
      expect(document.querySelectorAll("[data-testid=kept-text]")).toHaveLength(1);
      expect($("kept-text-hint")!.textContent).toBe("There is nowhere to add it: copy it to keep it.");
      await click($("kept-text-copy"));
      expect(copied).toEqual(["g sec"]);
      kept.focus();
      await typeInto(kept, "g second");
      await press(kept, "Enter");
      // The field is free for the next title, which runs into nothing before it.
      expect(kept.value).toBe("");
      expect(document.activeElement).toBe(kept);
      await typeInto(kept, "third");
      await press(kept, "Enter");
      expect(bridge.callsTo("db_create_context_task")).toEqual([]);
      const refused = [...document.querySelectorAll("[data-testid=add-failed] [role=alert]")].map((e) => e.textContent);
      expect(refused).toEqual(["“g second” was not added: “C” was deleted.", "“third” was not added: “C” was deleted."]);
      // Nothing can send it again; each can be copied to take elsewhere.
      expect($("add-retry")).toBeNull();
      await click(document.querySelectorAll<HTMLElement>("[data-testid=add-copy]")[1]!);
      expect(copied).toEqual(["g sec", "third"]);
      // Moved on, the empty field that can take nothing goes.
      await act(() => kept.blur());
      await act(() => settle());
      expect($("kept-text")).toBeNull();
    } finally {
      delete (navigator as { clipboard?: unknown }).clipboard;
    }
  });

  it.each([
    ["archived", "archived"],
    ["completed", "completed"],
    ["moved to Next", "next"],
  ])("lets the notice go once a context %s elsewhere is put back, and shows it again with the text kept", async (what, status) => {
    await mount();
    await click(tabOf("c"));
    const field = $("new-task-input") as HTMLInputElement;
    field.focus();
    await typeInto(field, "g sec");
    stored = stored.map((c) => (c.id !== "c" ? c : { ...c, status: status as ContextStatus, tabOrder: null }));
    await act(() => bridge.emit(events.databaseChanged));
    await act(() => settle());
    expect($("context-gone-text")!.textContent).toContain(`“C” was ${what} elsewhere`);
    stored = stored.map((c) => (c.id !== "c" ? c : { ...c, status: "active" as ContextStatus, tabOrder: 2 }));
    await act(() => bridge.emit(events.databaseChanged));
    await act(() => settle());
    expect($("context-gone")).toBeNull();
    expect(appStore.get().contextId).toBe("c");
    expect(($("new-task-input") as HTMLInputElement).value).toBe("g sec");
  });

  it("names a title whose add was answered after its context was archived elsewhere, and not one seen landing before", async () => {
    type Made = { id: string; title: string; status: string; listId: null; orderIndex: number };
    const answers: ((value: Made) => void)[] = [];
    await mount();
    await click(tabOf("c"));
    const field = $("new-task-input") as HTMLInputElement;
    field.focus();
    // Seen landing while the context was still active: nothing to say about it later.
    await typeInto(field, "early");
    await press(field, "Enter");
    await act(() => bridge.emit(events.databaseChanged));
    await act(() => settle());
    bridge.on("db_create_context_task", () => new Promise<Made>((resolve) => answers.push(resolve)));
    await typeInto(field, "late");
    await press(field, "Enter");
    expect(answers).toHaveLength(1);
    stored = stored.map((c) => (c.id === "c" ? { ...c, status: "archived" as const, tabOrder: null } : c));
    await act(() => bridge.emit(events.databaseChanged));
    await act(() => settle());
    expect($("context-gone-text")!.textContent).toBe("“C” was archived elsewhere, so it is no longer shown here.");
    expect($("add-waiting")!.textContent).toBe("Adding “late”…");
    expect($("context-gone-dismiss")!.hasAttribute("disabled")).toBe(true);
    await act(() => answers[0]!({ id: "t-late", title: "late", status: "open", listId: null, orderIndex: 1 }));
    await act(() => settle());
    expect([...document.querySelectorAll("[data-testid=landed]")].map((e) => e.textContent)).toEqual(["Added “late” to “C” (archived)."]);
    expect($("add-waiting")).toBeNull();
  });

  it("names a title that landed just before the load that found its context archived", async () => {
    await mount();
    await click(tabOf("c"));
    const field = $("new-task-input") as HTMLInputElement;
    field.focus();
    await typeInto(field, "racing");
    await press(field, "Enter");
    // Answered, but the next read of the contexts already finds it archived.
    stored = stored.map((c) => (c.id === "c" ? { ...c, status: "archived" as const, tabOrder: null } : c));
    await act(() => bridge.emit(events.databaseChanged));
    await act(() => settle());
    expect([...document.querySelectorAll("[data-testid=landed]")].map((e) => e.textContent)).toEqual(["Added “racing” to “C” (archived)."]);
    await click($("context-gone-dismiss"));
    expect($("context-gone")).toBeNull();
  });

  it("keeps the text typed in a context the person leaves, and gives it back on return", async () => {
    await mount();
    await click(tabOf("c"));
    await typeInto($("new-task-input")!, "half a ti");
    await click(tabOf("b"));
    expect(($("new-task-input") as HTMLInputElement).value).toBe("");
    expect($("context-gone")).toBeNull();
    await click(tabOf("c"));
    expect(($("new-task-input") as HTMLInputElement).value).toBe("half a ti");
  });

  it("lets go of a selected context deleted elsewhere", async () => {
    await mount();
    await click(tabOf("c"));
    stored = stored.filter((c) => c.id !== "c");
    await act(() => bridge.emit(events.databaseChanged));
    await act(() => settle());
    expect(appStore.get().contextId).toBeNull();
    expect($("general-lists")).not.toBeNull();
  });
});
