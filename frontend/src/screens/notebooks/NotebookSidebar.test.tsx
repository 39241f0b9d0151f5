import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { events } from "../../bridge";
import { appStore } from "../../app/store";
import { holdUnsavedWork } from "../../app/leaving";
import { installFakeBridge, settle, type FakeBridge } from "../../testing/fakeBridge";

type Args = Record<string, unknown>;
import { NotebookSidebar, lastNotebookKey, sortNotebooks } from "./NotebookSidebar";
import type { Notebook } from "./api";

function notebook(id: string, name: string, isPinned = false): Notebook {
  return {
    id, name, path: `/home/u/${id}`, notebookRootName: ".tamsork", description: null, tags: null,
    gitConnected: false, gitUrl: null, gitBranch: null, gitRemote: null, lastCommitSha: null,
    lastSyncedAt: null, createdAt: 1, updatedAt: 1, lastOpenedAt: null, isPinned,
    selectedRepoId: null, openInApp: null, contextView: null,
  };
}

let host: HTMLElement;
let bridge: FakeBridge;
let stored: Notebook[];

const $ = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const rows = () => [...host.querySelectorAll<HTMLElement>('[data-testid="notebook-item"]')];
const rowIds = () => rows().map((r) => r.dataset.notebookId);

async function mount(): Promise<void> {
  await act(() => render(<NotebookSidebar />, host));
  await act(() => settle());
}

async function typeInto(element: HTMLElement, text: string): Promise<void> {
  await act(() => {
    (element as HTMLInputElement).value = text;
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function click(element: HTMLElement | null): Promise<void> {
  expect(element).not.toBeNull();
  await act(() => element!.click());
  await act(() => settle());
}

beforeEach(() => {
  localStorage.clear();
  host = document.createElement("div");
  document.body.appendChild(host);
  appStore.set({ notebook: null, contextId: null, view: "contexts", openDocumentPath: null });
  stored = [notebook("a", "Atlas"), notebook("b", "Beacon", true), notebook("c", "Cedar")];
  bridge = installFakeBridge();
  bridge
    .on("db_get_projects", () => stored)
    .on("set_window_active_project", null)
    .on("list_directory", [])
    .on("scan_project_folders", [])
    .on("db_get_notebooks_sharing_folder", []);
});

afterEach(() => {
  render(null, host);
  host.remove();
  document.body.innerHTML = "";
});

describe("notebook list", () => {
  it("puts pinned notebooks first and keeps the rest in the given order", () => {
    const order = sortNotebooks([notebook("x", "X"), notebook("y", "Y", true), notebook("z", "Z"), notebook("w", "W", true)]);
    expect(order.map((n) => n.id)).toEqual(["y", "w", "x", "z"]);
  });

  it("shows the notebooks with the pinned one on top and the pin action toggling it", async () => {
    await mount();
    expect(rowIds()).toEqual(["b", "a", "c"]);
    expect(rows()[0]!.textContent).toContain("Beacon");

    bridge.on("db_toggle_project_pin", (args: Args) => {
      stored = stored.map((n) => (n.id === args.projectId ? { ...n, isPinned: args.pinned as boolean } : n));
      return stored.find((n) => n.id === args.projectId)!;
    });
    await click(rows()[2]!.querySelector<HTMLElement>('[data-testid="notebook-actions"]'));
    const pin = [...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find((b) => b.textContent?.startsWith("Pin"));
    await click(pin ?? null);
    expect(bridge.callsTo("db_toggle_project_pin")).toEqual([{ projectId: "c", pinned: true }]);

    await act(() => bridge.emit(events.databaseChanged));
    await act(() => settle());
    expect(rowIds()).toEqual(["b", "c", "a"]);
  });

  it("selecting a notebook sets it in the window, tells the native side and remembers it", async () => {
    appStore.set({ contextId: "old-context" });
    await mount();
    await click(rows()[1]!);
    expect(appStore.get().notebook).toEqual({ id: "a", name: "Atlas", path: "/home/u/a" });
    expect(appStore.get().contextId).toBeNull();
    expect(bridge.callsTo("set_window_active_project")).toEqual([{ projectId: "a" }]);
    expect(localStorage.getItem(lastNotebookKey)).toBe("a");
    expect(rows()[1]!.classList.contains("selected")).toBe(true);
  });

  it.each([
    ["a remembered notebook that still exists", "c", { id: "c", name: "Cedar", path: "/home/u/c" }],
    ["a remembered notebook that is gone", "gone", null],
    ["nothing remembered", null, null],
  ])("at start restores %s", async (_case, remembered, expected) => {
    if (remembered) localStorage.setItem(lastNotebookKey, remembered);
    await mount();
    expect(appStore.get().notebook).toEqual(expected);
  });

  it("follows a rename of the selected notebook and lets go of it when it is deleted elsewhere", async () => {
    localStorage.setItem(lastNotebookKey, "a");
    await mount();
    stored = stored.map((n) => (n.id === "a" ? { ...n, name: "Atlas 2" } : n));
    await act(() => bridge.emit(events.databaseChanged));
    await act(() => settle());
    expect(appStore.get().notebook?.name).toBe("Atlas 2");

    stored = stored.filter((n) => n.id !== "a");
    await act(() => bridge.emit(events.databaseChanged));
    await act(() => settle());
    expect(appStore.get().notebook).toBeNull();
    expect(localStorage.getItem(lastNotebookKey)).toBeNull();
  });

  it.each([
    ["others are left", ["b", "c"]],
    ["it was the only one", []],
  ])("keeps a notebook deleted elsewhere in view while what is typed in it is not yet stored, when %s", async (_case, left) => {
    localStorage.setItem(lastNotebookKey, "a");
    // Each look answers afresh, as the native side does.
    bridge.on("db_get_projects", () => [...stored]);
    await mount();
    let unsaved = true;
    const release = holdUnsavedWork({ unsaved: () => unsaved, confirm: async () => true });
    try {
      stored = stored.filter((n) => left.includes(n.id));
      await act(() => bridge.emit(events.databaseChanged));
      await act(() => settle());
      expect(appStore.get().notebook?.id).toBe("a");
      // The screen in view says what happened beside the text it keeps; the list says nothing
      // of its own, and does not call itself empty beside the notebook in view.
      expect(host.querySelector("[role=status]")).toBeNull();
      expect(host.textContent).not.toContain("No notebooks yet");
      // Saved, it stays while the person works on (the next keys go into it); they move on.
      unsaved = false;
      await act(() => bridge.emit(events.databaseChanged));
      await act(() => settle());
      expect(appStore.get().notebook?.id).toBe("a");
      await act(() => appStore.set({ notebook: null, contextId: null }));
      await act(() => bridge.emit(events.databaseChanged));
      await act(() => settle());
      expect(appStore.get().notebook).toBeNull();
      expect(host.textContent?.includes("No notebooks yet")).toBe(left.length === 0);
    } finally {
      release();
    }
  });

  it("deletes only after the dialog, passing the Trash choice and showing the warning", async () => {
    localStorage.setItem(lastNotebookKey, "a");
    await mount();
    bridge.on("db_delete_project", "Couldn't move it to the Trash: it holds a repository");
    await act(() => {
      rows()[1]!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    });
    const del = [...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find((b) => b.textContent?.startsWith("Delete"));
    await click(del ?? null);
    expect(bridge.callsTo("db_delete_project")).toEqual([]);
    await click($("delete-notebook-trash"));
    await click($("delete-notebook-ok"));
    expect(bridge.callsTo("db_delete_project")).toEqual([{ projectId: "a", deleteFiles: true }]);
    expect(appStore.get().notebook).toBeNull();
    expect(bridge.callsTo("set_window_active_project").at(-1)).toEqual({ projectId: null });
    expect(host.textContent).toContain("Couldn't move it to the Trash");
    // The menu item that had the focus went with the notebook: the list has it, not the page.
    expect(document.activeElement).toBe($("notebook-list"));
  });

  describe("of a notebook whose folder another notebook uses", () => {
    async function openDelete(): Promise<void> {
      await mount();
      await act(() => {
        rows()[1]!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
      });
      await click([...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find((b) => b.textContent?.startsWith("Delete")) ?? null);
    }

    beforeEach(() => {
      bridge
        .on("db_get_notebooks_sharing_folder", (args: Args) =>
          args.exceptProjectId === "a" ? [{ ...notebook("twin", "Atlas twin"), path: "/home/u/a/" }] : [],
        )
        .on("db_delete_project", null);
    });

    it("names the other notebook and leaves the folder alone by default", async () => {
      await openDelete();
      expect(bridge.callsTo("db_get_notebooks_sharing_folder")).toEqual([
        { path: "/home/u/a/.tamsork", notebookRootName: ".", exceptProjectId: "a" },
      ]);
      expect($("delete-notebook-shared")?.textContent).toContain("“Atlas twin” uses this folder too (/home/u/a/)");
      await click($("delete-notebook-ok"));
      expect(bridge.callsTo("db_delete_project")).toEqual([{ projectId: "a", deleteFiles: false }]);
    });

    it("moves the folder to the Trash only once the person confirms with that notebook named", async () => {
      await openDelete();
      await click($("delete-notebook-trash"));
      expect($("delete-notebook-dialog")!.textContent).toContain("Yes, move it although “Atlas twin” loses it too");
      await click($("delete-notebook-ok"));
      expect(bridge.callsTo("db_delete_project")).toEqual([]);
      expect($("delete-notebook-dialog")!.textContent).toContain("Confirm that “Atlas twin” loses the folder too");

      await click($("delete-notebook-confirm-shared"));
      await click($("delete-notebook-ok"));
      expect(bridge.callsTo("db_delete_project")).toEqual([
        { projectId: "a", deleteFiles: true, confirmSharedWith: ["twin"] },
      ]);
      expect($("delete-notebook-dialog")).toBeNull();
    });
  });
});

describe("new notebook folder", () => {
  it("creates the folder under the chosen parent and selects the notebook once it is listed", async () => {
    bridge.on("path_exists", false).on("create_new_project", (args) => {
      stored = [...stored, { ...notebook("made", args.projectTitle), path: args.targetPath }];
      return args.targetPath;
    });
    await mount();
    await click($("add-notebook-menu"));
    await click($("new-notebook"));
    await typeInto($("new-notebook-title")!, "Field Notes");
    expect(($("new-notebook-folder") as HTMLInputElement).value).toBe("field-notes");
    expect(($("new-notebook-parent") as HTMLInputElement).value).toBe("/home/u");
    await click($("new-notebook-ok"));
    expect(bridge.callsTo("create_new_project")).toEqual([
      { targetPath: "/home/u/field-notes", projectTitle: "Field Notes", sourceFiles: [] },
    ]);
    expect(appStore.get().notebook).toEqual({ id: "made", name: "Field Notes", path: "/home/u/field-notes" });
  });

  it("refuses a folder that already exists", async () => {
    bridge.on("path_exists", true).on("create_new_project", "/x");
    await mount();
    await click($("add-notebook-menu"));
    await click($("new-notebook"));
    await typeInto($("new-notebook-title")!, "Atlas");
    await click($("new-notebook-ok"));
    expect(bridge.callsTo("create_new_project")).toEqual([]);
    expect($("new-notebook-dialog")!.textContent).toContain("already exists at /home/u/atlas");
  });
});

describe("register dialog", () => {
  it("opens on a request from another screen, and not for one made before the sidebar showed", async () => {
    appStore.set({ registerRequest: appStore.get().registerRequest + 1 });
    await mount();
    expect($("register-dialog")).toBeNull();
    await act(() => appStore.set({ registerRequest: appStore.get().registerRequest + 1 }));
    await settle();
    expect($("register-dialog")).not.toBeNull();
  });

  async function openRegister(): Promise<void> {
    await mount();
    await click($("register-notebook"));
    expect($("register-dialog")).not.toBeNull();
  }

  it("registers the typed folder under the typed name and selects it", async () => {
    bridge.on("path_exists", true).on("db_create_project", (args: Args) => {
      const made = { ...notebook("new", args.name as string), path: args.path as string };
      stored = [...stored, made];
      return made;
    });
    await openRegister();
    await typeInto($("register-path")!, "/home/u/projects/orion");
    expect(($("register-name") as HTMLInputElement).value).toBe("orion");
    await typeInto($("register-name")!, "Orion notes");
    await click($("register-ok"));

    expect(bridge.callsTo("path_exists")).toEqual([{ path: "/home/u/projects/orion" }]);
    expect(bridge.callsTo("db_create_project")).toEqual([
      { name: "Orion notes", path: "/home/u/projects/orion", description: null },
    ]);
    expect($("register-dialog")).toBeNull();
    expect(appStore.get().notebook).toEqual({ id: "new", name: "Orion notes", path: "/home/u/projects/orion" });
  });

  it.each([
    ["the command's error text", true, "Notebook already registered: /home/u/x", "Notebook already registered: /home/u/x"],
    ["a missing folder", false, null, "Project folder does not exist: /home/u/x"],
    // The command names its own field; the dialog's field is the project folder.
    ["a file refused, in the dialog's words", true, "Notebook folder is not a directory: /home/u/x", "Project folder is not a directory: /home/u/x"],
  ])("keeps the dialog open and shows %s", async (_case, exists, failure, shown) => {
    bridge.on("path_exists", exists).on("db_create_project", () => {
      throw failure;
    });
    await openRegister();
    await typeInto($("register-path")!, "/home/u/x");
    // As in the web view: a focused button that is disabled leaves the focus on the page.
    const fixup = new MutationObserver(() => {
      const focused = document.activeElement as HTMLButtonElement | null;
      if (focused?.disabled) focused.blur();
    });
    fixup.observe($("register-dialog")!, { attributes: true, subtree: true, attributeFilter: ["disabled"] });
    $("register-ok")!.focus();
    await click($("register-ok"));
    expect($("register-error")?.textContent).toBe(shown);
    expect($("register-dialog")).not.toBeNull();
    // The focus stays in the dialog, so Escape still closes it.
    fixup.disconnect();
    expect($("register-dialog")!.contains(document.activeElement)).toBe(true);
    expect(($("register-path") as HTMLInputElement).value).toBe("/home/u/x");
    expect(appStore.get().notebook).toBeNull();
  });

  it.each([
    ["~/projects/vega", "/home/me/projects/vega", "vega"],
    ["~//projects/vega/", "/home/me/projects/vega/", "vega"],
    ["~", "/home/me", "~"],
    // Only "~" alone or before "/" is the home folder, as in the tool.
    ["~atlas/x", "~atlas/x", "x"],
  ])("reads %s in the home folder as the tool does, and registers %s", async (typed, full, name) => {
    bridge
      .on("get_home_directory", "/home/me")
      .on("path_exists", (args: Args) => args.path === full)
      .on("db_create_project", (args: Args) => ({ ...notebook("new", args.name as string), path: args.path as string }));
    await openRegister();
    await typeInto($("register-path")!, typed);
    expect(($("register-name") as HTMLInputElement).value).toBe(name);
    await click($("register-ok"));
    expect($("register-error")).toBeNull();
    expect(bridge.callsTo("path_exists")).toEqual([{ path: full }]);
    expect(bridge.callsTo("db_create_project")).toEqual([{ name, path: full, description: null }]);
    expect($("register-dialog")).toBeNull();
  });

  it("proposes a name no notebook has in any letter case, and tells when the name typed is taken", async () => {
    stored = [...stored, notebook("a2", "ATLAS 2")];
    bridge
      .on("path_exists", true)
      .on("db_create_project", (args: Args) => ({ ...notebook("new", args.name as string), path: args.path as string }));
    await openRegister();
    // The folder's name is taken as "Atlas" and "ATLAS 2": the first free one is proposed.
    await typeInto($("register-path")!, "/home/u/projects/atlas");
    expect(($("register-name") as HTMLInputElement).value).toBe("atlas 3");
    expect($("register-name-taken")).toBeNull();
    // Typed over in another letter case: told, with a name that is free, and not registered.
    await typeInto($("register-name")!, " cedar ");
    expect($("register-name-taken")?.textContent).toBe(
      "A notebook is already named “Cedar”, and the tool cannot tell names apart by letter case. Name it “cedar 2”",
    );
    await click($("register-ok"));
    expect($("register-error")?.textContent).toBe("Choose a name no other notebook has.");
    expect(bridge.callsTo("db_create_project")).toEqual([]);
    await click($("register-name-proposal"));
    expect(($("register-name") as HTMLInputElement).value).toBe("cedar 2");
    expect($("register-name-taken")).toBeNull();
    expect($("register-error")).toBeNull();
    await click($("register-ok"));
    expect(bridge.callsTo("db_create_project")).toEqual([{ name: "cedar 2", path: "/home/u/projects/atlas", description: null }]);
    expect($("register-dialog")).toBeNull();
  });

  it("names the notebook that already uses the folder and registers only when asked again", async () => {
    const twin = { ...notebook("a", "Atlas"), path: "/home/u/projects/atlas" };
    bridge
      .on("path_exists", true)
      .on("db_get_notebooks_sharing_folder", (args: Args) => (String(args.path).includes("atlas") ? [twin] : []))
      .on("db_create_project", (args: Args) => ({ ...notebook("new", args.name as string), path: args.path as string }));
    await openRegister();
    await typeInto($("register-path")!, "/home/u/projects/atlas/");
    await typeInto($("register-name")!, "Atlas 2");
    await click($("register-ok"));
    expect(bridge.callsTo("db_get_notebooks_sharing_folder")).toEqual([
      { path: "/home/u/projects/atlas/", notebookRootName: null, exceptProjectId: null },
    ]);
    expect(bridge.callsTo("db_create_project")).toEqual([]);
    expect($("register-shared")?.textContent).toContain("The notebook “Atlas” already uses this folder (/home/u/projects/atlas)");
    expect($("register-ok")?.textContent).toBe("Register anyway");

    // Another folder typed is asked about anew; the same one again goes on.
    await typeInto($("register-path")!, "/home/u/projects/atlas//");
    expect($("register-shared")).toBeNull();
    await click($("register-ok"));
    expect(bridge.callsTo("db_create_project")).toEqual([]);
    await click($("register-ok"));
    expect(bridge.callsTo("db_create_project")).toEqual([
      { name: "Atlas 2", path: "/home/u/projects/atlas//", description: null },
    ]);
    expect($("register-dialog")).toBeNull();
  });

  it("puts its error away once another folder is typed or chosen", async () => {
    bridge.on("path_exists", false).on("list_directory", (args: Args) => (args.path === "/home/u" ? [{ name: "work", path: "/home/u/work", is_dir: true }] : []));
    await openRegister();
    await typeInto($("register-path")!, "/home/u/nothing");
    await click($("register-ok"));
    expect($("register-error")?.textContent).toBe("Project folder does not exist: /home/u/nothing");
    await typeInto($("register-path")!, "/home/u/work");
    expect($("register-error")).toBeNull();

    await click($("register-ok"));
    expect($("register-error")).not.toBeNull();
    await typeInto($("register-path")!, "");
    await click([...document.querySelectorAll<HTMLElement>("button")].find((b) => b.textContent === "Browse…")!);
    await click($("browser-choose"));
    expect(($("register-path") as HTMLInputElement).value).toBe("/home/u");
    expect($("register-error")).toBeNull();
  });

  it.each([
    ["the nearest folder above a missing one, without an error", "/home/u/gone/deeper", "/home/u"],
    ["the nearest folder above a file", "/home/u/notes.txt", "/home/u"],
    ["a path in the home folder", "~/work", "/home/me/work"],
    ["the home folder for a relative path", "work", "/home/me"],
  ])("browsing from a typed path opens %s", async (_case, typed, place) => {
    const folders = new Set(["/", "/home", "/home/u", "/home/me", "/home/me/work"]);
    bridge.on("get_home_directory", "/home/me").on("list_directory", (args: Args) => {
      if (!folders.has(args.path as string)) throw "No such file or directory (os error 2)";
      return [];
    });
    await openRegister();
    await typeInto($("register-path")!, typed);
    await click([...document.querySelectorAll<HTMLElement>("button")].find((b) => b.textContent === "Browse…")!);
    await act(() => settle());
    const browser = $("folder-browser")!;
    expect(browser.querySelector(".folder-place")?.textContent).toBe(place);
    expect(browser.querySelector("[role=alert]")).toBeNull();
  });

  it.each([
    ["nothing", [], "No folders here."],
    ["only files", [{ name: "notes.txt", path: "/home/u/notes.txt", is_dir: false }], "No folders here."],
    [
      "only hidden folders",
      [{ name: ".git", path: "/home/u/.git", is_dir: true }],
      "Only hidden folders here: tick Hidden to see them.",
    ],
  ])("a listing of %s says why the browser shows no folder", async (_case, entries, text) => {
    bridge.on("list_directory", (args: Args) => (args.path === "/home/u" ? entries : []));
    await openRegister();
    await typeInto($("register-path")!, "/home/u");
    await click([...document.querySelectorAll<HTMLElement>("button")].find((b) => b.textContent === "Browse…")!);
    await act(() => settle());
    const browser = $("folder-browser")!;
    expect(browser.querySelector(".vlist-empty")?.textContent).toBe(text);
    expect(browser.querySelector(".folder-place")?.textContent).toBe("/home/u");
  });

  it("refuses an empty path without calling anything", async () => {
    await openRegister();
    await click($("register-ok"));
    expect($("register-error")?.textContent).toMatch(/folder/i);
    expect(bridge.callsTo("db_create_project")).toEqual([]);
  });

  it.each([
    ["the home folder", () => "/home/me", "/home/me"],
    [
      "the root when no home folder is found",
      () => {
        throw "Could not determine home directory";
      },
      "/",
    ],
  ])("with no notebook yet, the browser starts in %s", async (_case, home, start) => {
    stored = [];
    bridge.on("get_home_directory", home);
    await openRegister();
    await click([...document.querySelectorAll<HTMLElement>("button")].find((b) => b.textContent === "Browse…")!);
    expect(bridge.callsTo("list_directory")[0]).toEqual({ path: start });
    expect($("folder-browser")!.querySelector(".folder-place")?.textContent).toBe(start);
  });

  it("takes a folder chosen in the browser and shows what it holds", async () => {
    bridge
      .on("list_directory", (args: Args) =>
        args.path === "/home/u"
          ? [
              { name: "work", path: "/home/u/work", is_dir: true },
              { name: "notes.txt", path: "/home/u/notes.txt", is_dir: false },
            ]
          : [],
      )
      .on("scan_project_folders", [{ name: "work", path: "/home/u/work", markers: ["Git", "Node"], isRoot: true }]);
    await openRegister();
    await click([...document.querySelectorAll<HTMLElement>("button")].find((b) => b.textContent === "Browse…")!);
    // The browser starts beside the existing notebooks and lists folders only.
    expect(bridge.callsTo("list_directory")[0]).toEqual({ path: "/home/u" });
    const browser = $("folder-browser")!;
    expect(browser.textContent).toContain("work");
    expect(browser.textContent).not.toContain("notes.txt");
    await act(() => {
      browser.querySelector<HTMLElement>(".vlist")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    await act(() => settle());
    await click($("browser-choose"));
    expect(($("register-path") as HTMLInputElement).value).toBe("/home/u/work");
    expect(($("register-name") as HTMLInputElement).value).toBe("work");
    expect(document.querySelector(".candidates")?.textContent).toContain("Git");
  });
});
