import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { appStore, type NotebookRef } from "../../app/store";
import { assetUrl } from "../../bridge";
import { installShortcutHandler } from "../../ui/keys";
import { installFakeBridge, settle, type FakeBridge } from "../../testing/fakeBridge";
import type { Marker } from "../lists/api";
import type { TreeNode } from "./api";
import { changedPaths, FilesView, forgetPlaces } from "./FilesView";
import { PreviewWindow } from "./PreviewWindow";
import { artifactsEventName } from "./paths";

type Args = Record<string, unknown>;

const notebook: NotebookRef = { id: "nb1", name: "Plans", path: "/home/u/plans" };
const root = "/home/u/plans/.tamsork";
const event = artifactsEventName(notebook.path);

const file = (rel: string): TreeNode => ({ name: rel.split("/").pop()!, path: `${root}/${rel}`, isFolder: false });
const folder = (rel: string, children: TreeNode[]): TreeNode => ({
  name: rel.split("/").pop()!, path: `${root}/${rel}`, isFolder: true, children,
});

let host: HTMLElement;
let bridge: FakeBridge;
let tree: TreeNode[];
let disk: Record<string, string>;
// The SHA-256 of a text's UTF-8 bytes in hex, as the native save compares it.
async function sha256(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}
let stopShortcuts: () => void;

// The notebook's markers as the fake database holds them.
let markers: Marker[] = [];
const q = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const all = (id: string) => [...document.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const row = (rel: string) => document.querySelector<HTMLElement>(`[data-testid="file-item"][data-path="${root}/${rel}"]`);
// Lets the page act on what was done, then waits while a document is read or saved (a hash of
// the text runs on a thread of its own) unless a question waits for the person.
async function flush(): Promise<void> {
  await act(() => settle(8));
  await until(() => document.querySelector("[aria-busy=true]") === null || document.querySelector("[role=dialog]") !== null);
}

async function mount(view = <FilesView notebook={notebook} />): Promise<void> {
  await act(() => render(view, host));
  await flush();
}

async function key(target: HTMLElement | Window, keyName: string, init: KeyboardEventInit = {}): Promise<void> {
  await act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: keyName, bubbles: true, ...init }));
  });
  await flush();
}

// Waits for what the page does next, however long the machine takes (the test's own time limit
// ends a wait for what never comes).
async function until(done: () => boolean): Promise<void> {
  while (!done()) await act(() => new Promise((r) => setTimeout(r, 5)));
}

async function click(element: HTMLElement | null): Promise<void> {
  expect(element).not.toBeNull();
  await act(() => element!.click());
  await flush();
}

// A click on a document's row opens it.
async function openRow(rel: string): Promise<void> {
  const element = row(rel);
  expect(element).not.toBeNull();
  await act(() => element!.click());
  await flush();
}

/** Selects a row the way the list does and sends a key to the list. */
async function keyOnRow(rel: string, keyName: string): Promise<void> {
  await act(() => {
    row(rel)!.closest(".vlist-row")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
  });
  await flush();
  await key(q("file-tree")!, keyName);
}

async function answerPrompt(value: string): Promise<void> {
  const input = q("prompt-input") as HTMLInputElement;
  expect(input).not.toBeNull();
  await act(() => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await click(q("prompt-ok"));
}

async function typeInto(area: HTMLTextAreaElement, value: string): Promise<void> {
  await act(() => {
    area.value = value;
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await flush();
}

// The files screen with the readme open in its editor; the editor's field.
async function editTheReadme(): Promise<HTMLTextAreaElement> {
  await mount();
  await openRow("readme.md");
  await click(q("document-edit"));
  const area = q("document-text") as HTMLTextAreaElement | null;
  expect(area).not.toBeNull();
  return area!;
}

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  forgetPlaces();
  appStore.set({ notebook, contextId: null, openDocumentPath: null, view: "files" });
  tree = [folder("docs", [file("docs/a.md")]), file("page.html"), file("readme.md")];
  disk = {
    [`${root}/readme.md`]: "---\ntitle: Read me\nstatus: open\n---\n# Hello\n\nSee [a](docs/a.md) and ![p](img/p.png)\n\n[site](https://example.com/x) [top](#top)\n",
    [`${root}/docs/a.md`]: "# A doc\n",
    [`${root}/page.html`]: "<h1>Page</h1><script>parent.tamsork.invoke('x')</script>",
  };
  bridge = installFakeBridge()
    .on("get_tamsork_file_tree", () => tree)
    .on("sync_project_asset_scope", root)
    .on("watch_project_artifacts", null)
    .on("get_project_artifacts", [])
    .on("db_get_markers_for_project", () => markers)
    .on("stop_watcher", null)
    .on("get_changed_artifacts", [])
    .on("db_update_context_view_state", {})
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
    });
  stopShortcuts = installShortcutHandler();
});

afterEach(() => {
  stopShortcuts();
  render(null, host);
  host.remove();
  document.body.innerHTML = "";
});

describe("file tree", () => {
  it("lists the notebook's files, opens folders, and follows changes on disk through the watcher", async () => {
    await mount();
    expect(bridge.callsTo("watch_project_artifacts")).toEqual([{ projectPath: notebook.path }]);
    // The full listing that brings the front-matter index in step runs once on showing.
    expect(bridge.callsTo("get_project_artifacts")).toEqual([{ projectPath: notebook.path }]);
    expect(all("file-item").map((e) => e.textContent)).toEqual(["▸docs", "page.html", "readme.md"]);
    expect(row("docs/a.md")).toBeNull();

    await keyOnRow("docs", "ArrowRight");
    expect(row("docs/a.md")?.textContent).toBe("a.md");

    // A document appears on disk: the changed paths are re-read and the tree reloaded.
    tree = [...tree, file("zeta.md")];
    await act(() => bridge.emit(event, [`${root}/zeta.md`]));
    await flush();
    expect(bridge.callsTo("get_changed_artifacts")).toEqual([{ projectPath: notebook.path, changedPaths: [`${root}/zeta.md`] }]);
    expect(row("zeta.md")).not.toBeNull();
    // The open folder stays open across the reload.
    expect(row("docs/a.md")).not.toBeNull();

    await act(() => render(null, host));
    await flush();
    expect(bridge.callsTo("stop_watcher")).toEqual([{ eventName: event }]);
    expect(bridge.listenerCount(event)).toBe(0);
  });

  it.each([
    [["/a.md", "/b"], ["/a.md", "/b"]],
    ['["/a.md"]', ["/a.md"]],
    [null, []],
    [[1, "/c.md"], ["/c.md"]],
  ])("reads the watcher payload %j", (payload, paths) => expect(changedPaths(payload)).toEqual(paths));

  it("shows the tree's error text when the tree cannot be read", async () => {
    bridge.on("get_tamsork_file_tree", () => {
      throw "Failed to read dir: Permission denied";
    });
    await mount();
    expect(q("error")?.textContent).toBe("Failed to read dir: Permission denied");
  });

  it("creates a document in the selected folder and opens it", async () => {
    await mount();
    await keyOnRow("docs", "n");
    await answerPrompt("Ideas");
    const path = `${root}/docs/Ideas.md`;
    expect(bridge.callsTo("write_file")).toEqual([{ filePath: path, content: "" }]);
    expect(q("document-view")?.dataset.path).toBe(path);
  });

  it.each([
    ["over an existing file", "readme.md", "A file or folder named 'readme.md' already exists"],
    ["with a name that is no single name", "a/b", "'a/b' is not a single name."],
    ["with an empty name", "  ", "A name is needed."],
  ])("refuses to create a document %s inside the dialog, keeping the name typed", async (_case, typed, shown) => {
    await mount();
    await keyOnRow("readme.md", "n");
    await answerPrompt(typed);
    expect(bridge.callsTo("write_file")).toEqual([]);
    expect(q("prompt-dialog")?.querySelector('[data-testid="prompt-error"]')?.textContent).toBe(shown);
    expect((q("prompt-input") as HTMLInputElement).value).toBe(typed);
    expect(q("error")).toBeNull();

    await answerPrompt("Fresh");
    expect(q("prompt-dialog")).toBeNull();
    expect(bridge.callsTo("write_file")).toEqual([{ filePath: `${root}/Fresh.md`, content: "" }]);
  });

  it("renames a Markdown file, rewrites links to it, and keeps it open under its new name", async () => {
    bridge
      .on("rename_notebook_resource_with_context_rewrite", (args: Args) => `${root}/${String(args.newName)}`)
      .on("update_wikilinks_for_rename", { updatedFiles: [`${root}/docs/a.md`], failedFiles: [`${root}/locked.md`] });
    await mount();
    await openRow("readme.md");
    await keyOnRow("readme.md", "F2");
    await answerPrompt("intro.md");
    expect(bridge.callsTo("rename_notebook_resource_with_context_rewrite")).toEqual([
      { projectId: "nb1", path: `${root}/readme.md`, newName: "intro.md", pathKind: "file" },
    ]);
    expect(bridge.callsTo("update_wikilinks_for_rename")).toEqual([
      { projectPath: notebook.path, oldPath: `${root}/readme.md`, newPath: `${root}/intro.md` },
    ]);
    expect(document.body.textContent).toContain(`Links could not be updated in: ${root}/locked.md`);
    expect(q("document-view")?.dataset.path).toBe(`${root}/intro.md`);
  });

  it("shows which contexts lose links before deleting, and deletes only when confirmed", async () => {
    bridge
      .on("db_get_context_path_impact", [
        { contextId: "c1", contextName: "Launch", explicitFileCount: 1, linkedFolderCount: 0, lastOpenDocCount: 1 },
      ])
      .on("delete_notebook_resource_with_context_cleanup", null);
    await mount();
    await openRow("readme.md");

    await keyOnRow("readme.md", "Delete");
    expect(bridge.callsTo("db_get_context_path_impact")).toEqual([{ projectId: "nb1", path: `${root}/readme.md`, pathKind: "file" }]);
    expect(q("confirm-dialog")?.textContent).toContain("Launch: 1 linked file, its open document");
    await click(q("confirm-dialog")!.querySelector("button:not([data-testid])") as HTMLElement);
    expect(bridge.callsTo("delete_notebook_resource_with_context_cleanup")).toEqual([]);

    await keyOnRow("readme.md", "Delete");
    await click(q("confirm-ok"));
    expect(bridge.callsTo("delete_notebook_resource_with_context_cleanup")).toEqual([
      { projectId: "nb1", path: `${root}/readme.md`, pathKind: "file" },
    ]);
    expect(q("document-view")).toBeNull();
  });

  it("moves a folder into another folder by path, refusing a move into itself", async () => {
    tree = [folder("docs", [folder("docs/sub", [])]), folder("archive", [])];
    bridge.on("move_notebook_resource_with_context_rewrite", (args) => args.newPath);
    await mount();
    await keyOnRow("docs", "m");
    await answerPrompt("docs/sub");
    expect(q("prompt-error")?.textContent).toBe("A folder cannot be moved into itself.");

    await answerPrompt("archive");
    expect(bridge.callsTo("move_notebook_resource_with_context_rewrite")).toEqual([
      { projectId: "nb1", oldPath: `${root}/docs`, newPath: `${root}/archive/docs`, pathKind: "folder" },
    ]);
  });
});

describe("details", () => {
  async function fill(values: Record<string, string>): Promise<void> {
    await act(() => {
      for (const [id, value] of Object.entries(values)) {
        const field = q(id) as HTMLInputElement;
        field.value = value;
        field.dispatchEvent(new Event("input", { bubbles: true }));
      }
    });
    await click(q("dialog-ok"));
  }

  it("writes only the document details that changed, starting from the document's front matter", async () => {
    tree = [file("readme.md")];
    const frontMatter = { alias: "rm", description: "Intro", tags: ["a", "b"] };
    bridge.on("get_changed_artifacts", (args: Args) => [{ name: "readme", path: (args.changedPaths as string[])[0], frontMatter }]);
    bridge.on("update_resource_metadata", null);
    await mount();
    await keyOnRow("readme.md", "i");
    expect(bridge.callsTo("get_changed_artifacts")).toEqual([{ projectPath: notebook.path, changedPaths: [`${root}/readme.md`] }]);
    expect((q("metadata-alias") as HTMLInputElement).value).toBe("rm");
    expect((q("metadata-tags") as HTMLInputElement).value).toBe("a, b");
    await fill({ "metadata-tags": "a, c ,", "metadata-alias": "rm" });
    expect(bridge.callsTo("update_resource_metadata")).toEqual([{ filePath: `${root}/readme.md`, tags: ["a", "c"] }]);
  });

  it.each([
    ["document details", "i", "update_resource_metadata", "metadata-dialog", { "metadata-alias": "intro" }],
    ["marker", "k", "db_upsert_marker", "marker-dialog", { "marker-label": "Review" }],
  ] as const)("keeps the %s typed and shows a refused write inside the form", async (_case, key, command, dialog, values) => {
    bridge.on(command, () => {
      throw "Failed to write: disk full";
    });
    await mount();
    await keyOnRow("readme.md", key);
    await fill(values);
    expect(q(dialog)?.querySelector('[data-testid="dialog-error"]')?.textContent).toBe("Failed to write: disk full");
    for (const [id, value] of Object.entries(values)) expect((q(id) as HTMLInputElement).value).toBe(value);
    expect(q("error")).toBeNull();
  });

  it("marks a file with a colour and label, and the row shows its marker", async () => {
    markers = [];
    bridge.on("db_upsert_marker", (args) => {
      const stored = { ...args, label: args.label ?? null, description: null, createdAt: 1 };
      markers = [{ ...stored, id: "m1" }];
      return stored;
    });
    await mount();
    expect(row("readme.md")!.querySelector("[data-testid=file-marker]")).toBeNull();
    await keyOnRow("readme.md", "k");
    await act(() => {
      const color = q("marker-color") as HTMLSelectElement;
      color.value = "green";
      color.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await fill({ "marker-label": "  Review  " });
    expect(bridge.callsTo("db_upsert_marker")).toEqual([
      {
        id: "", projectId: notebook.id, entityPath: `${root}/readme.md`, entityType: "file",
        color: "green", label: "Review", description: null,
      },
    ]);
    await flush();
    const marker = row("readme.md")!.querySelector<HTMLElement>("[data-testid=file-marker]");
    expect(marker?.className).toContain("marker-green");
    expect(marker?.getAttribute("aria-label")).toBe("Marked green: Review");
    markers = [];
  });

  it("saves folder settings, keeping what the dialog does not show", async () => {
    const existing = {
      id: "f1", name: "Docs", tags: ["x"], groups: [{ id: "g", order: 0, name: "G", resourcePaths: ["a.md"] }],
      createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z",
    };
    disk[`${root}/docs/config.json`] = JSON.stringify(existing);
    bridge.on("update_folder_config", null);
    await mount();
    await keyOnRow("docs", "i");
    expect((q("folder-name") as HTMLInputElement).value).toBe("Docs");
    await fill({ "folder-description": "All the docs", "folder-color": " " });
    const [args] = bridge.callsTo("update_folder_config") as { folderPath: string; config: Record<string, unknown> }[];
    expect(args!.folderPath).toBe(`${root}/docs`);
    expect(args!.config).toMatchObject({
      id: "f1", name: "Docs", description: "All the docs", tags: ["x"], color: null,
      groups: existing.groups, createdAt: existing.createdAt,
    });
    expect(args!.config.updatedAt).not.toBe(existing.updatedAt);
  });

  it("gives a new folder settings file an id and both times", async () => {
    bridge.on("update_folder_config", null);
    await mount();
    await keyOnRow("docs", "i");
    await fill({});
    const config = (bridge.callsTo("update_folder_config")[0] as { config: Record<string, unknown> }).config;
    expect(config).toMatchObject({ name: "docs", tags: [] });
    expect(config.id).toEqual(expect.any(String));
    expect(config.createdAt).toBe(config.updatedAt);
  });
});

describe("document view", () => {
  it("shows front matter as a table and the body rendered, with images through asset addresses", async () => {
    await mount();
    await openRow("readme.md");
    expect(q("document-view")?.dataset.path).toBe(`${root}/readme.md`);
    const cells = [...q("frontmatter-table")!.querySelectorAll("tr")].map((tr) => tr.textContent);
    expect(cells).toEqual(["titleRead me", "statusopen"]);
    const body = q("markdown-body")!;
    expect(body.querySelector("h1")?.textContent).toBe("Hello");
    expect(body.textContent).not.toContain("status: open");
    expect(body.querySelector("img")?.getAttribute("src")).toBe(assetUrl(`${root}/img/p.png`));
  });

  it("follows a relative link to another document and remembers it for the context", async () => {
    appStore.set({ contextId: "ctx1" });
    bridge.on("db_get_context_details", { lastOpenDocPath: null });
    await mount();
    await openRow("readme.md");
    await click(q("markdown-body")!.querySelector("a"));
    expect(q("document-view")?.dataset.path).toBe(`${root}/docs/a.md`);
    expect(bridge.callsTo("db_update_context_view_state")).toEqual([
      { contextId: "ctx1", lastOpenDocPath: `${root}/readme.md` },
      { contextId: "ctx1", lastOpenDocPath: `${root}/docs/a.md` },
    ]);
  });

  it("opens the document a wiki link names, even one in a folder not yet opened in the tree", async () => {
    disk[`${root}/readme.md`] = "Links: [[docs/A|the A doc]] and [[nowhere]]\n\n- [x] done\n";
    await mount();
    await openRow("readme.md");
    const body = q("markdown-body")!;
    expect(body.querySelector(".wikilink.missing")?.textContent).toBe("nowhere");
    expect(body.querySelector<HTMLInputElement>(".task-box")?.checked).toBe(true);
    const link = body.querySelector<HTMLElement>("a.wikilink")!;
    expect(link.textContent).toBe("the A doc");
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    await act(() => void link.dispatchEvent(click));
    await flush();
    expect(click.defaultPrevented).toBe(true);
    expect(q("document-view")?.dataset.path).toBe(`${root}/docs/a.md`);
  });

  it("leaves web addresses to the window and keeps the page from navigating elsewhere", async () => {
    await mount();
    await openRow("readme.md");
    const links = [...q("markdown-body")!.querySelectorAll("a")];
    const prevented = links.map((link) => {
      const event = new MouseEvent("click", { bubbles: true, cancelable: true });
      link.dispatchEvent(event);
      return [link.getAttribute("href"), event.defaultPrevented];
    });
    // The window hands http(s) and mailto addresses to the system and stays on this page.
    expect(prevented).toEqual([
      ["docs/a.md", true],
      ["https://example.com/x", false],
      ["#top", true],
    ]);
  });

  it("reopens the context's last document", async () => {
    appStore.set({ contextId: "ctx2" });
    bridge.on("db_get_context_details", { lastOpenDocPath: `${root}/docs/a.md` });
    await mount();
    expect(q("document-view")?.dataset.path).toBe(`${root}/docs/a.md`);
    expect(row("docs/a.md")).not.toBeNull();
  });

  it("opens the document another screen asks for, then clears the request", async () => {
    await mount();
    await act(() => appStore.set({ openDocumentPath: `${root}/docs/a.md` }));
    await flush();
    expect(q("document-view")?.dataset.path).toBe(`${root}/docs/a.md`);
    expect(appStore.get().openDocumentPath).toBeNull();
  });

  it("shows HTML only in a sandboxed frame that cannot reach the app", async () => {
    await mount();
    await openRow("page.html");
    const frame = q("html-preview") as HTMLIFrameElement;
    expect(frame.tagName).toBe("IFRAME");
    const sandbox = frame.getAttribute("sandbox");
    expect(sandbox).not.toBeNull();
    expect(sandbox).not.toContain("allow-same-origin");
    expect(frame.getAttribute("srcdoc")).toBe(disk[`${root}/page.html`]);
    expect(document.querySelector("script")).toBeNull();
  });

  it("edits and saves with Ctrl+S, and asks before leaving unsaved changes", async () => {
    const area = await editTheReadme();
    const readme = disk[`${root}/readme.md`]!;
    expect(area.value).toBe(readme);
    await typeInto(area, "# Changed\n");
    await key(area, "s", { ctrlKey: true });
    expect(bridge.callsTo("write_file")).toEqual([{ filePath: `${root}/readme.md`, content: "# Changed\n", baseHash: await sha256(readme) }]);

    await typeInto(area, "# Changed again\n");
    await openRow("page.html");
    expect(q("choice-dialog")?.getAttribute("aria-label")).toBe("Unsaved changes");
    await click(q("choice-stay"));
    expect(q("document-view")?.dataset.path).toBe(`${root}/readme.md`);
    expect((q("document-text") as HTMLTextAreaElement).value).toBe("# Changed again\n");
  });

  it("keeps unsaved edits when the file changes on disk, and re-reads an unedited one", async () => {
    await mount();
    await openRow("readme.md");
    disk[`${root}/readme.md`] = "# From disk\n";
    await act(() => bridge.emit(event, [`${root}/readme.md`]));
    await flush();
    expect(q("markdown-body")?.textContent).toContain("From disk");

    // Its hint is the page's own: a title's tooltip would stay over the editor after the click.
    expect(q("document-edit")!.hasAttribute("title")).toBe(false);
    expect(q("document-edit")!.dataset.hint).toBe("Edit (Ctrl+E)");
    await click(q("document-edit"));
    await typeInto(q("document-text") as HTMLTextAreaElement, "# Mine\n");
    disk[`${root}/readme.md`] = "# Theirs\n";
    await act(() => bridge.emit(event, [`${root}/readme.md`]));
    await flush();
    expect((q("document-text") as HTMLTextAreaElement).value).toBe("# Mine\n");
    expect(q("document-reload")).not.toBeNull();
  });

  // The person's text against the disk in an open editor: `gone` removes the file.
  async function editWhileTheFileGoes(): Promise<HTMLTextAreaElement> {
    disk[`${root}/readme.md`] = "# Read\n";
    const area = await editTheReadme();
    await typeInto(area, "# Mine\n");
    delete disk[`${root}/readme.md`];
    await act(() => bridge.emit(event, [`${root}/readme.md`]));
    await flush();
    return area;
  }

  it("says a file deleted under the editor is gone and offers to write it again, keep editing or discard", async () => {
    const cases = [
      { choice: "keep", disk: undefined, editing: true },
      { choice: "save", disk: "# Mine\n", editing: true },
      { choice: "discard", disk: undefined, editing: false },
    ];
    for (const c of cases) {
      const area = await editWhileTheFileGoes();
      expect(q("document-gone")?.textContent, c.choice).toContain("The file is no longer on disk: it was deleted or moved away.");
      expect(q("document-reload"), c.choice).toBeNull();
      await key(area, "s", { ctrlKey: true });
      expect(q("choice-dialog")?.getAttribute("aria-label"), c.choice).toBe("The file was deleted");
      expect(q("choice-dialog")?.textContent, c.choice).toContain("readme.md is no longer on disk: it was deleted or moved away.");
      await click(q(`choice-${c.choice}`));
      expect(disk[`${root}/readme.md`], c.choice).toBe(c.disk);
      if (c.editing) {
        expect((q("document-text") as HTMLTextAreaElement).value, c.choice).toBe("# Mine\n");
        expect(q("document-view")?.querySelector("[title='Unsaved changes']") === null, c.choice).toBe(c.choice === "save");
      } else {
        expect(q("document-text"), c.choice).toBeNull();
        expect(q("error")?.textContent, c.choice).toBe(`File does not exist: ${root}/readme.md`);
        // No stale preview of what was read before.
        expect(q("markdown-body"), c.choice).toBeNull();
      }
      await act(() => render(null, host));
      forgetPlaces();
    }
  });

  it("keeps the editor and its text when the file to reload from is gone", async () => {
    disk[`${root}/readme.md`] = "# Read\n";
    await typeInto(await editTheReadme(), "# Mine\n");
    disk[`${root}/readme.md`] = "# Theirs\n";
    await key(q("document-text")!, "s", { ctrlKey: true });
    expect(q("choice-dialog")?.getAttribute("aria-label")).toBe("The file changed on disk");
    // Deleted after the question came, before the person answered it.
    delete disk[`${root}/readme.md`];
    await click(q("choice-reload"));
    expect((q("document-text") as HTMLTextAreaElement).value).toBe("# Mine\n");
    expect(q("document-gone")).not.toBeNull();
    expect(disk[`${root}/readme.md`]).toBeUndefined();
  });

  it("never puts an older text back under keys the page has not yet heard of, and reloads the disk's text exactly", async () => {
    disk[`${root}/readme.md`] = "# Read\n";
    const area = await editTheReadme();
    // The person empties the editor; before its input event is handled, the page re-reads the
    // file (a change on disk) and renders.
    area.value = "";
    await act(() => bridge.emit(event, [`${root}/readme.md`]));
    await flush();
    await typeInto(area, `${area.value}# Second\n`);
    expect(area.value).toBe("# Second\n");

    disk[`${root}/readme.md`] = "# Theirs\n";
    await act(() => bridge.emit(event, [`${root}/readme.md`]));
    await flush();
    expect(area.value).toBe("# Second\n");
    await click(q("document-reload"));
    await click(q("confirm-ok"));
    expect(q("document-text")).toBeNull();
    expect(q("markdown-body")?.querySelector("h1")?.textContent).toBe("Theirs");
    await click(q("document-edit"));
    expect((q("document-text") as HTMLTextAreaElement).value).toBe("# Theirs\n");
  });

  it("asks before Ctrl+S writes over a change on disk: keep editing, reload or overwrite", async () => {
    // After "reload" the editor is closed and the disk's text shown.
    const cases = [
      { choice: "keep", disk: "# Theirs\n", editing: true, saved: false },
      { choice: "reload", disk: "# Theirs\n", editing: false, saved: false },
      { choice: "overwrite", disk: "# Mine\n", editing: true, saved: true },
    ];
    for (const c of cases) {
      disk[`${root}/readme.md`] = "# Read\n";
      await mount();
      await openRow("readme.md");
      await click(q("document-edit"));
      await typeInto(q("document-text") as HTMLTextAreaElement, "# Mine\n");
      // An agent writes while the person edits; the page has not heard of it yet.
      disk[`${root}/readme.md`] = "# Theirs\n";
      await key(q("document-text")!, "s", { ctrlKey: true });
      await until(() => q("choice-dialog") !== null);
      expect(q("choice-dialog"), c.choice).not.toBeNull();
      expect(disk[`${root}/readme.md`], c.choice).toBe("# Theirs\n");
      await click(q(`choice-${c.choice}`));
      expect(q("choice-dialog"), c.choice).toBeNull();
      expect(disk[`${root}/readme.md`], c.choice).toBe(c.disk);
      if (c.editing) {
        expect((q("document-text") as HTMLTextAreaElement).value, c.choice).toBe("# Mine\n");
        expect(q("document-view")?.querySelector("[title='Unsaved changes']") === null, c.choice).toBe(c.saved);
      } else {
        expect(q("document-text"), c.choice).toBeNull();
        expect(q("markdown-body")?.textContent, c.choice).toContain("Theirs");
      }
      await act(() => render(null, host));
      forgetPlaces();
    }
  });

  it("has an open editor without edits follow the disk, so a later save keeps the other program's text", async () => {
    disk[`${root}/readme.md`] = "# Read\n";
    const area = await editTheReadme();
    await typeInto(area, "# Mine\n");
    await key(area, "s", { ctrlKey: true });
    await until(() => disk[`${root}/readme.md`] === "# Mine\n" && !q("document-view")?.querySelector("[title='Unsaved changes']"));
    expect(disk[`${root}/readme.md`]).toBe("# Mine\n");

    disk[`${root}/readme.md`] = "# Mine\n\nAn agent's line.\n";
    await act(() => bridge.emit(event, [`${root}/readme.md`]));
    await flush();
    expect((q("document-text") as HTMLTextAreaElement).value).toBe("# Mine\n\nAn agent's line.\n");
    expect(q("document-reload")).toBeNull();
    await typeInto(q("document-text") as HTMLTextAreaElement, "# Mine\n\nAn agent's line.\nMore of mine.\n");
    await key(q("document-text")!, "s", { ctrlKey: true });
    await until(() => q("choice-dialog") !== null || (disk[`${root}/readme.md`] ?? "").endsWith("More of mine.\n"));
    expect(q("choice-dialog")).toBeNull();
    expect(disk[`${root}/readme.md`]).toBe("# Mine\n\nAn agent's line.\nMore of mine.\n");
  });

  it("asks before the window closes with unsaved edits: keep editing, discard or save", async () => {
    const unsaved = () => [...bridge.closeGuards].some((g) => g.unsaved());
    const cases = [
      { choice: "stay", closes: false, disk: "# Read\n" },
      { choice: "discard", closes: true, disk: "# Read\n" },
      { choice: "save", closes: true, disk: "# Mine\n" },
    ];
    for (const c of cases) {
      disk[`${root}/readme.md`] = "# Read\n";
      await mount();
      await openRow("readme.md");
      expect(unsaved(), c.choice).toBe(false);
      await click(q("document-edit"));
      expect(unsaved(), c.choice).toBe(false);
      await typeInto(q("document-text") as HTMLTextAreaElement, "# Mine\n");
      expect(unsaved(), c.choice).toBe(true);
      const guard = [...bridge.closeGuards].find((g) => g.unsaved())!;
      let pending: Promise<boolean> | undefined;
      await act(() => void (pending = guard.confirm()));
      await flush();
      expect(q("choice-dialog")?.getAttribute("aria-label"), c.choice).toBe("Unsaved changes");
      await click(q(`choice-${c.choice}`));
      let answer: boolean | undefined;
      await act(async () => {
        answer = await pending!;
      });
      expect(answer, c.choice).toBe(c.closes);
      await flush();
      expect(disk[`${root}/readme.md`], c.choice).toBe(c.disk);
      expect((q("document-text") as HTMLTextAreaElement).value, c.choice).toBe("# Mine\n");
      expect(unsaved(), c.choice).toBe(c.choice !== "save");
      await act(() => render(null, host));
      forgetPlaces();
    }
    expect(bridge.closeGuards.size).toBe(0);
  });

  it("copies an image dropped on the window into the notebook and links it from the text", async () => {
    bridge.on("copy_image_to_project", `${root}/.attachments/1700-shot.png`);
    await mount();
    await keyOnRow("docs", "ArrowRight");
    await openRow("docs/a.md");
    await click(q("document-edit"));
    const area = q("document-text") as HTMLTextAreaElement;
    area.setSelectionRange(area.value.length, area.value.length);
    await act(() => bridge.emit("tamsork-drag-drop", { paths: ["/home/u/Pictures/shot.png"], position: { x: 1, y: 1 } }));
    await flush();
    expect(bridge.callsTo("copy_image_to_project")).toEqual([{ projectPath: notebook.path, sourcePath: "/home/u/Pictures/shot.png" }]);
    expect(area.value).toBe("# A doc\n![shot](../.attachments/1700-shot.png)\n");
  });

  it("shows the command's error when a dropped file is not an image", async () => {
    bridge.on("copy_image_to_project", () => {
      throw "Not a supported image format: /home/u/a.txt";
    });
    await editTheReadme();
    await act(() => bridge.emit("tamsork-drag-drop", { paths: ["/home/u/a.txt"] }));
    await flush();
    expect(q("error")?.textContent).toBe("Not a supported image format: /home/u/a.txt");
  });
});

describe("preview window", () => {
  it("reads and shows the file it was opened for", async () => {
    await mount(<PreviewWindow resourceId={`${root}/docs/a.md`} resourceType="file" />);
    expect(q("document-view")?.dataset.path).toBe(`${root}/docs/a.md`);
    expect(q("markdown-body")?.querySelector("h1")?.textContent).toBe("A doc");
    expect(q("document-window")).toBeNull();
  });

  it("says so for a resource it cannot show", async () => {
    await mount(<PreviewWindow resourceId="x" resourceType="map" />);
    expect(q("error")?.textContent).toContain("map");
    expect(bridge.calls).toEqual([]);
  });
});
