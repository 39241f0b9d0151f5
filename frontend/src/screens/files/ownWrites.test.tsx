// The page's own ways to the file of the document in its editor — Details, the notebook folder
// renamed or moved, a second save, the notebook deleted by another program, a reload asked for —
// never take the page's own write for another program's, and never lose the text or the focus.
import { render, type JSX } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mayLeave } from "../../app/leaving";
import { appStore, useApp, type NotebookRef } from "../../app/store";
import { events } from "../../bridge";
import { installShortcutHandler } from "../../ui/keys";
import { confirmAction } from "../../ui/Dialog";
import { installFakeBridge, settle, type FakeBridge } from "../../testing/fakeBridge";
import type { Notebook } from "../notebooks/api";
import { MoveFolderDialog } from "../notebooks/NotebookDialogs";
import { NotebookSidebar } from "../notebooks/NotebookSidebar";
import type { TreeNode } from "./api";
import { FilesView, forgetPlaces } from "./FilesView";
import { PreviewWindow } from "./PreviewWindow";
import { artifactsEventName } from "./paths";

type Args = Record<string, unknown>;

const notebook: NotebookRef = { id: "nb1", name: "Plans", path: "/home/u/plans" };
const row: Notebook = {
  id: "nb1", name: "Plans", path: "/home/u/plans", notebookRootName: ".tamsork", description: null, tags: null,
  gitConnected: false, gitUrl: null, gitBranch: null, gitRemote: null, lastCommitSha: null, lastSyncedAt: null,
  createdAt: 1, updatedAt: 1, lastOpenedAt: null, isPinned: false, selectedRepoId: null, openInApp: null, contextView: null,
};
const root = "/home/u/plans/.tamsork";
const readme = `${root}/readme.md`;

let host: HTMLElement;
let bridge: FakeBridge;
let disk: Record<string, string>;
let registered: Notebook[];
let stopShortcuts: () => void;

async function sha256(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

const q = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const fileRow = (path: string) => document.querySelector<HTMLElement>(`[data-testid="file-item"][data-path="${path}"]`);
const editor = () => q("document-text") as HTMLTextAreaElement | null;
const dialogTitle = () => q("choice-dialog")?.getAttribute("aria-label") ?? null;
const selectedPath = () => document.querySelector<HTMLElement>('[aria-selected="true"] [data-testid="file-item"]')?.dataset.path ?? null;

async function until(done: () => boolean): Promise<void> {
  while (!done()) await act(() => new Promise((r) => setTimeout(r, 5)));
}

async function flush(): Promise<void> {
  await act(() => settle(8));
  await until(() => document.querySelector("[aria-busy=true]") === null || document.querySelector("[role=dialog]") !== null);
}

async function click(element: HTMLElement | null): Promise<void> {
  expect(element).not.toBeNull();
  await act(() => element!.click());
  await flush();
}

async function key(target: HTMLElement | Window, name: string, init: KeyboardEventInit = {}): Promise<void> {
  await act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, ...init })));
  await flush();
}

async function typeInto(area: HTMLTextAreaElement | HTMLInputElement, value: string): Promise<void> {
  await act(() => {
    area.value = value;
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await flush();
}

// What the main window shows of it: the sidebar beside the files screen of the notebook in view.
function Window(): JSX.Element {
  const shown = useApp((s) => s.notebook);
  return (
    <>
      <NotebookSidebar />
      {shown ? <FilesView notebook={shown} /> : <p data-testid="no-notebook">No notebook selected</p>}
    </>
  );
}

async function mount(view = <FilesView notebook={notebook} />): Promise<void> {
  await act(() => render(view, host));
  await flush();
}

// The readme open in the editor holding `text`, not saved.
async function editReadme(text: string, view?: JSX.Element): Promise<HTMLTextAreaElement> {
  await mount(view);
  await click(fileRow(readme));
  await click(q("document-edit"));
  await typeInto(editor()!, text);
  return editor()!;
}

async function selectRow(path: string): Promise<void> {
  await act(() => void fileRow(path)!.closest(".vlist-row")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
  await flush();
}

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  forgetPlaces();
  localStorage.clear();
  appStore.set({ notebook, contextId: null, openDocumentPath: null, view: "files" });
  disk = { [readme]: "# Read\n", [`${root}/page.md`]: "# Page\n" };
  registered = [row];
  const treeOf = (top: string): TreeNode[] =>
    Object.keys(disk)
      .filter((p) => p.startsWith(`${top}/`))
      .map((p) => ({ name: p.slice(top.length + 1), path: p, isFolder: false }));
  let top = root;
  bridge = installFakeBridge()
    .on("get_tamsork_file_tree", () => treeOf(top))
    .on("sync_project_asset_scope", () => top)
    .on("watch_project_artifacts", null)
    .on("get_project_artifacts", [])
    .on("db_get_markers_for_project", [])
    .on("stop_watcher", null)
    .on("get_changed_artifacts", (args: Args) => [{ name: "readme", path: (args.changedPaths as string[])[0], frontMatter: {} }])
    .on("db_update_context_view_state", {})
    .on("db_get_projects", () => registered)
    .on("set_window_active_project", null)
    .on("path_exists", (args: Args) => String(args.path) in disk)
    .on("read_file", (args: Args) => {
      const text = disk[String(args.filePath)];
      if (text === undefined) throw `File does not exist: ${String(args.filePath)}`;
      return text;
    })
    .on("write_file", async (args: Args) => {
      const path = String(args.filePath);
      if (args.baseHash !== undefined && (disk[path] === undefined || (await sha256(disk[path])) !== args.baseHash)) {
        throw `The file changed on disk since it was read: ${path}`;
      }
      disk[path] = String(args.content);
      return null;
    })
    // Details: the front matter goes into the file itself, as the native command writes it.
    .on("update_resource_metadata", (args: Args) => {
      const path = String(args.filePath);
      disk[path] = `---\nalias: ${String(args.alias)}\n---\n${disk[path]}`;
      return null;
    })
    .on("inspect_notebook_update", {
      folderPath: root, folderName: ".tamsork", parentPath: "/home/u/plans", repoPath: null, repoName: null,
      trackedFiles: 0, excludedLocally: false, gitignoreMentions: false, agentDocMentions: [],
    })
    // The folder renamed: every file under it is found under the new name only.
    .on("update_notebook_folder", (args: Args) => {
      const to = `/home/u/plans/${String(args.folderName)}`;
      for (const [path, text] of Object.entries(disk)) {
        if (!path.startsWith(`${root}/`)) continue;
        delete disk[path];
        disk[to + path.slice(root.length)] = text;
      }
      top = to;
      return { from: root, to, backupPath: "/home/u/.tamsork/backup.db", linkedRepo: null, warnings: [] };
    });
  stopShortcuts = installShortcutHandler();
});

afterEach(() => {
  stopShortcuts();
  render(null, host);
  host.remove();
  document.body.innerHTML = "";
});

describe("the editor's file written by the page itself", () => {
  it.each([
    { choice: "stay", details: false, after: "# Read\n", editor: "# Mine\n" },
    { choice: "discard", details: true, after: "---\nalias: intro\n---\n# Read\n", editor: null },
    { choice: "save", details: true, after: "---\nalias: intro\n---\n# Mine\n", editor: "---\nalias: intro\n---\n# Mine\n" },
  ])("has Details over unsaved edits ask first ($choice), then write through the editor with no conflict", async (c) => {
    await editReadme("# Mine\n");
    await click(q("file-details"));
    expect(dialogTitle(), c.choice).toBe("Unsaved changes");
    expect(q("choice-dialog")?.textContent, c.choice).toContain("Details are written into readme.md itself.");
    await click(q(`choice-${c.choice}`));
    expect(q("metadata-dialog") !== null, c.choice).toBe(c.details);
    if (c.details) {
      const alias = q("metadata-alias") as HTMLInputElement;
      await typeInto(alias, "intro");
      await click(q("dialog-ok"));
      // The page's own write reaches the editor as the file's text, and the watcher's news of
      // it changes nothing.
      await act(() => bridge.emit(artifactsEventName(notebook.path), [readme]));
      await flush();
    }
    expect(disk[readme], c.choice).toBe(c.after);
    expect(editor()?.value ?? null, c.choice).toBe(c.editor);
    expect(q("document-reload"), c.choice).toBeNull();
    if (c.choice === "save") {
      // Saving on from there writes over nothing of another program's.
      await typeInto(editor()!, `${c.after}More.\n`);
      await key(editor()!, "s", { ctrlKey: true });
      await until(() => dialogTitle() !== null || disk[readme]!.endsWith("More.\n"));
      expect(dialogTitle()).toBeNull();
      expect(disk[readme]).toBe(`${c.after}More.\n`);
    }
    if (c.choice === "stay") expect(document.activeElement).toBe(editor());
  });

  it("runs a second save after the first, from what the first wrote", async () => {
    const area = await editReadme("# One\n");
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    const write = bridge.handlers.get("write_file")!;
    let first = true;
    bridge.on("write_file", async (args: Args) => {
      if (first) {
        first = false;
        await held;
      }
      await write(args);
      return null;
    });
    await act(() => void area.dispatchEvent(new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true })));
    await act(() => settle(8));
    // Typed while the first is written (the page is busy: no waiting for it here).
    await act(() => {
      area.value = "# One\nTwo\n";
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => void area.dispatchEvent(new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true })));
    await act(() => settle(8));
    release();
    await until(() => dialogTitle() !== null || disk[readme] === "# One\nTwo\n");
    await flush();
    expect(dialogTitle()).toBeNull();
    expect(disk[readme]).toBe("# One\nTwo\n");
    expect(bridge.callsTo("write_file").map((c) => c.content)).toEqual(["# One\n", "# One\nTwo\n"]);
    expect(bridge.callsTo("write_file")[1]!.baseHash).toBe(await sha256("# One\n"));
  });

  it("takes its own save's change notice for no change: the file is not read again and no conflict shows", async () => {
    // Each write gives the file a new modification time, as the disk does.
    const mtimes: Record<string, number> = {};
    const write = bridge.handlers.get("write_file")!;
    bridge
      .on("write_file", async (args: Args) => {
        await write(args);
        mtimes[String(args.filePath)] = (mtimes[String(args.filePath)] ?? 1000) + 1;
        return null;
      })
      .on("get_file_mtime", (args: Args) => mtimes[String(args.filePath)] ?? 1000);
    const area = await editReadme("# Mine\n");
    await click(q("document-save"));
    expect(disk[readme]).toBe("# Mine\n");
    const reads = bridge.callsTo("read_file").length;
    const notice = async () => {
      await act(() => bridge.emit(artifactsEventName(notebook.path), [readme]));
      await flush();
    };

    // Typed after the save, then the watcher tells of that save.
    await typeInto(area, "# Mine\nMore\n");
    await notice();
    expect(bridge.callsTo("read_file").length).toBe(reads);
    expect(q("document-reload")).toBeNull();
    expect(editor()!.value).toBe("# Mine\nMore\n");

    // Another program's write has another time: with edits it is told, without them it is read.
    disk[readme] = "# Theirs\n";
    mtimes[readme] = 5000;
    await notice();
    expect(q("document-reload")).not.toBeNull();
    expect(editor()!.value).toBe("# Mine\nMore\n");
    await typeInto(area, "# Mine\n");
    disk[readme] = "# Theirs again\n";
    mtimes[readme] = 6000;
    await notice();
    await until(() => editor()!.value === "# Theirs again\n");
    expect(bridge.callsTo("read_file").length).toBe(reads + 1);
  });

  it("judges a change notice that comes before its save's file time is known by that time, and keeps the caret when it reads another program's change", async () => {
    const mtimes: Record<string, number> = {};
    const write = bridge.handlers.get("write_file")!;
    let holdTime: Promise<void> | null = null;
    bridge
      .on("write_file", async (args: Args) => {
        await write(args);
        mtimes[String(args.filePath)] = (mtimes[String(args.filePath)] ?? 1000) + 1;
        return null;
      })
      .on("get_file_mtime", async (args: Args) => {
        if (holdTime) await holdTime;
        return mtimes[String(args.filePath)] ?? 1000;
      });
    const area = await editReadme("# Mine\n");
    // The page is busy after the save: its question of the file's time is answered late, after
    // the save's own change notice and keys typed on.
    let release = () => {};
    holdTime = new Promise<void>((r) => (release = r));
    await click(q("document-save"));
    await typeInto(area, "# Mine\nMore\n");
    await act(() => bridge.emit(artifactsEventName(notebook.path), [readme]));
    await act(() => settle(8));
    holdTime = null;
    release();
    await flush();
    expect(q("document-reload")).toBeNull();
    expect(editor()!.value).toBe("# Mine\nMore\n");

    // Back to the saved text, the caret in the first line; another program adds a line at the end.
    await typeInto(area, "# Mine\n");
    area.focus();
    area.setSelectionRange(3, 3);
    disk[readme] = "# Mine\nTheirs\n";
    mtimes[readme] = 9000;
    await act(() => bridge.emit(artifactsEventName(notebook.path), [readme]));
    await until(() => editor()!.value === "# Mine\nTheirs\n");
    expect([area.selectionStart, area.selectionEnd]).toEqual([3, 3]);
  });

  it("reads the file again on F5 in its own window, asking before unsaved edits go", async () => {
    await mount(<PreviewWindow resourceId={readme} resourceType="file" />);
    await click(q("document-edit"));
    await typeInto(editor()!, "# Mine\n");
    await key(window, "F5");
    expect(q("document-reload")).toBeNull();
    expect(q("confirm-dialog")?.getAttribute("aria-label")).toBe("Reload from disk");
    await click(q("confirm-ok"));
    expect(editor()).toBeNull();
    expect(q("markdown-body")?.textContent).toContain("Read");
  });
});

describe("a file deleted under the editor", () => {
  it("no longer promises the text after Discard, and the document keeps the focus", async () => {
    const area = await editReadme("# Mine\n");
    delete disk[readme];
    await act(() => bridge.emit(artifactsEventName(notebook.path), [readme]));
    await flush();
    expect(q("document-gone")?.textContent).toContain("Your text stays here until you save it again or discard it.");
    await key(area, "s", { ctrlKey: true });
    expect(dialogTitle()).toBe("The file was deleted");
    await click(q("choice-discard"));
    expect(editor()).toBeNull();
    expect(q("document-gone")?.textContent).toContain("The file is no longer on disk");
    expect(q("document-gone")?.textContent).not.toContain("Your text stays here");
    await until(() => document.activeElement !== document.body);
    expect(document.activeElement).toBe(q("document-view"));
  });
});

describe("the notebook of the edited document changed elsewhere", () => {
  it("keeps the editor and its text when another program deletes the notebook, and Save still writes", async () => {
    const area = await editReadme("# Mine\n", <Window />);
    registered = [];
    await act(() => bridge.emit(events.databaseChanged));
    await flush();
    expect(q("no-notebook")).toBeNull();
    expect(editor()?.value).toBe("# Mine\n");
    expect(q("notebook-deleted")?.textContent).toContain("The notebook “Plans” was deleted by another program.");
    // One notice says it, and the list beside it does not call the window empty.
    const notices = [...document.querySelectorAll("[role=status]")].filter((e) => e.textContent?.includes("Plans"));
    expect(notices).toEqual([q("notebook-deleted")]);
    expect(document.body.textContent).not.toContain("No notebooks yet");
    await key(area, "s", { ctrlKey: true });
    expect(disk[readme]).toBe("# Mine\n");
    // Saved, it stays in view while the person works on: the next change elsewhere (an agent's
    // write) reloads the list, and the editor and the keys typed after the save are still there.
    await typeInto(area, "# Mine\nMore\n");
    await act(() => bridge.emit(events.databaseChanged));
    await flush();
    expect(q("no-notebook")).toBeNull();
    expect(editor()?.value).toBe("# Mine\nMore\n");
    await key(area, "s", { ctrlKey: true });
    await act(() => bridge.emit(events.databaseChanged));
    await flush();
    expect(q("no-notebook")).toBeNull();
    expect(disk[readme]).toBe("# Mine\nMore\n");
    // Saved, the notebook may go: the person closes it, and nothing is asked.
    await click(q("notebook-deleted-close"));
    expect(dialogTitle()).toBeNull();
    expect(q("no-notebook")).not.toBeNull();
    expect(document.body.textContent).toContain("No notebooks yet");
  });

  it.each([
    { choice: "stay", moved: false, at: readme, disk: "# Read\n" },
    { choice: "save", moved: true, at: "/home/u/plans/notes/readme.md", disk: "# Mine\n" },
  ])("asks before the notebook folder is renamed under unsaved edits ($choice), and the editor follows the file", async (c) => {
    await editReadme("# Mine\n");
    const dialogHost = document.body.appendChild(document.createElement("div"));
    await act(() => render(<MoveFolderDialog notebook={row} onClose={() => undefined} onMoved={() => undefined} />, dialogHost));
    await flush();
    const name = q("move-folder-dialog")!.querySelector<HTMLInputElement>("input.mono")!;
    await typeInto(name, "notes");
    await act(() => void q("move-folder-dialog")!.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
    await flush();
    expect(dialogTitle(), c.choice).toBe("Unsaved changes");
    await click(q(`choice-${c.choice}`));
    // The folder's own dialog stays open throughout: the rename is waited for by its call.
    if (c.moved) await until(() => q("move-folder-dialog")?.textContent?.includes("Notebook folder updated") ?? false);
    expect(bridge.callsTo("update_notebook_folder").length, c.choice).toBe(c.moved ? 1 : 0);
    expect(disk[c.at], c.choice).toBe(c.disk);
    await until(() => q("document-view")?.dataset.path === c.at);
    expect(q("error"), c.choice).toBeNull();
    if (c.moved) {
      await until(() => q("markdown-body") !== null || q("error") !== null);
      expect(q("markdown-body")?.textContent, c.choice).toContain("Mine");
    }
    else expect(editor()?.value, c.choice).toBe("# Mine\n");
    await act(() => render(null, dialogHost));
  });
});

describe("the tree's highlight and the focus", () => {
  it("keeps the highlight on the document shown after Keep editing and after it is asked for again", async () => {
    await editReadme("# Mine\n");
    await click(fileRow(`${root}/page.md`));
    await click(q("choice-stay"));
    expect(q("document-view")?.dataset.path).toBe(readme);
    expect(selectedPath()).toBe(readme);
    // A search result naming the document shown.
    await selectRow(`${root}/page.md`);
    await act(() => appStore.set({ openDocumentPath: readme }));
    await flush();
    expect(selectedPath()).toBe(readme);
  });

  it("gives the focus to the tree after a rename, and to the document a search result opened", async () => {
    bridge
      .on("rename_notebook_resource_with_context_rewrite", `${root}/intro.md`)
      .on("update_wikilinks_for_rename", { updatedFiles: [], failedFiles: [] });
    await mount();
    await selectRow(readme);
    q("file-rename")!.focus();
    await click(q("file-rename"));
    const input = q("prompt-input") as HTMLInputElement;
    await typeInto(input, "intro.md");
    await click(q("prompt-ok"));
    disk[`${root}/intro.md`] = disk[readme]!;
    delete disk[readme];
    await until(() => document.activeElement !== document.body);
    expect(document.activeElement).toBe(q("file-tree"));

    (document.activeElement as HTMLElement).blur();
    await act(() => appStore.set({ openDocumentPath: `${root}/page.md` }));
    await flush();
    await until(() => document.activeElement !== document.body);
    expect(document.activeElement).toBe(q("document-view"));
    expect(q("document-view")?.dataset.path).toBe(`${root}/page.md`);
  });

  it("leaves the focus in the dialog still open when the question over it is answered", async () => {
    await editReadme("# Mine\n");
    void confirmAction("Delete Plans?", "Delete it?", "Delete", true);
    await flush();
    let left: Promise<boolean> | undefined;
    await act(() => void (left = mayLeave()));
    await flush();
    await click(q("choice-stay"));
    expect(await left).toBe(false);
    expect(q("confirm-dialog")?.contains(document.activeElement)).toBe(true);
  });

  it.each([
    { answer: "Escape", keepsFirst: false },
    { answer: "Cancel", keepsFirst: false },
    { answer: "Escape", keepsFirst: true },
  ])("puts the focus back into the editor when the notebook folder's dialog is left by $answer (Keep editing first: $keepsFirst)", async (c) => {
    const area = await editReadme("# Mine\n", <Window />);
    area.focus();
    await click(document.querySelector<HTMLElement>('[data-testid="notebook-item"][data-notebook-id="nb1"] [data-testid="notebook-actions"]'));
    await click([...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find((b) => b.textContent?.startsWith("Rename or move notebook folder")) ?? null);
    const dialog = q("move-folder-dialog")!;
    const name = dialog.querySelector<HTMLInputElement>("input.mono")!;
    expect(dialog.contains(document.activeElement)).toBe(true);
    if (c.keepsFirst) {
      await typeInto(name, "notes");
      await act(() => void dialog.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
      await flush();
      expect(dialogTitle()).toBe("Unsaved changes");
      await click(q("choice-stay"));
      // The folder's dialog is still open: it has the keys until it goes.
      expect(dialog.contains(document.activeElement)).toBe(true);
    }
    if (c.answer === "Escape") await key(document.activeElement as HTMLElement, "Escape");
    else await click([...dialog.querySelectorAll<HTMLElement>("button")].find((b) => b.textContent === "Cancel") ?? null);
    expect(q("move-folder-dialog")).toBeNull();
    expect(bridge.callsTo("update_notebook_folder")).toEqual([]);
    expect(document.activeElement).toBe(editor());
    expect(editor()?.value).toBe("# Mine\n");
  });

  it("puts the focus back into the editor when the guard's Save fails", async () => {
    await editReadme("# Mine\n");
    bridge.on("write_file", () => {
      throw "Failed to write: disk full";
    });
    q("file-tree")!.focus();
    let left: Promise<boolean> | undefined;
    await act(() => void (left = mayLeave()));
    await flush();
    await click(q("choice-save"));
    expect(await left).toBe(false);
    expect(document.activeElement).toBe(editor());
  });
});
