import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, settle, type CommandName, type FakeBridge } from "../../testing/fakeBridge";
import { appStore, type NotebookRef } from "../../app/store";
import { DEBOUNCE_MS, LEADING_CONTEXT, SearchView, highlightSegments, previewSegments } from "./SearchView";
import type { TaskHit } from "./api";

const notebook: NotebookRef = { id: "nb1", name: "Plans", path: "/home/u/plans" };
let host: HTMLElement;
let bridge: FakeBridge;

const wait = (ms: number) => act(() => new Promise<void>((resolve) => setTimeout(resolve, ms)));

async function mount(nb: NotebookRef | null = notebook): Promise<void> {
  await act(() => render(<SearchView notebook={nb} />, host));
}

const $ = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`)!;
const results = () => [...host.querySelectorAll<HTMLElement>('[data-testid="search-result"]')];

async function type(text: string): Promise<void> {
  const input = $("search-input") as HTMLInputElement;
  await act(() => {
    input.value = text;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function press(element: HTMLElement, key: string): Promise<void> {
  await act(() => {
    element.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  });
}

async function chooseMode(id: string): Promise<void> {
  await act(() => $(`tab-${id}`).click());
}

const textAnswer = {
  totalMatches: 2,
  totalFiles: 1,
  results: [
    {
      filePath: "/home/u/plans/.tamsork/q3.md",
      relativePath: "q3.md",
      fileName: "q3.md",
      matchCount: 2,
      matches: [
        { lineNumber: 3, preview: "launch plan", submatches: [{ start: 7, end: 11 }] },
        { lineNumber: 9, preview: "plan b", submatches: [{ start: 0, end: 4 }] },
      ],
    },
  ],
};

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  bridge = installFakeBridge();
  appStore.set({ notebook, contextId: "c0", view: "search", openDocumentPath: null });
});

afterEach(() => {
  render(null, host);
  host.remove();
});

describe("highlightSegments", () => {
  it.each([
    ["plain line, one match", "launch plan", [{ start: 7, end: 11 }], [["launch ", false], ["plan", true]]],
    ["offsets count UTF-8 bytes", "café plan", [{ start: 6, end: 10 }], [["café ", false], ["plan", true]]],
    ["two matches, unsorted", "a b a", [{ start: 4, end: 5 }, { start: 0, end: 1 }], [["a", true], [" b ", false], ["a", true]]],
    ["offsets past the end are clamped", "ab", [{ start: 1, end: 40 }], [["a", false], ["b", true]]],
    ["no matches", "ab", [], [["ab", false]]],
  ])("%s", (_name, text, submatches, expected) => {
    expect(highlightSegments(text, submatches).map((s) => [s.text, s.hit])).toEqual(expected);
  });
});

describe("SearchView querying", () => {
  it("waits for typing to pause and sends only the last query, with the text options", async () => {
    bridge.on("search_notebook_text", textAnswer);
    await mount();
    await type("p");
    await type("pl");
    await type("plan");
    await wait(DEBOUNCE_MS / 2);
    expect(bridge.callsTo("search_notebook_text")).toHaveLength(0);
    await act(() => $("search-isRegex").click());
    await wait(DEBOUNCE_MS + 50);
    expect(bridge.callsTo("search_notebook_text")).toEqual([
      {
        projectPath: notebook.path,
        query: "plan",
        includePattern: null,
        excludePattern: null,
        isRegex: true,
        isCaseSensitive: false,
        isWholeWord: false,
      },
    ]);
    const rows = results();
    expect(rows.map((r) => [r.dataset.kind, r.dataset.line ?? null])).toEqual([
      ["file", null],
      ["match", "3"],
      ["match", "9"],
    ]);
    expect(rows[1]!.querySelector("mark")!.textContent).toBe("plan");
    expect($("search-summary").textContent).toBe("2 matches in 1 file");
  });

  it.each([
    ["tasks", "search_tasks", { query: "plan" }, [{ id: "t1", title: "Plan", description: null, status: "todo", project_name: "Plans", project_path: notebook.path }], "t1"],
    ["contexts", "db_search_project_contexts", { projectId: "nb1", query: "plan", excludeIds: [], limit: 100 }, { contexts: [{ id: "c1", name: "Plan", status: "active" }], hasMore: false }, "c1"],
    ["resources", "search_tamsork_resources", { projectPath: notebook.path, query: "plan", mode: "all" }, [{ id: "plan.md", name: "plan.md", path: "/home/u/plans/.tamsork/plan.md", isFolder: false, displayPath: "" }], "plan.md"],
  ])("mode %s asks %s and lists its hits", async (mode, command, args, answer, id) => {
    bridge.on(command as CommandName, answer);
    await mount();
    await chooseMode(mode);
    await type("  plan ");
    await wait(DEBOUNCE_MS + 50);
    expect(bridge.callsTo(command)).toEqual([args]);
    expect(results().map((r) => [r.dataset.kind, r.dataset.id])).toEqual([[mode.replace(/s$/, ""), id]]);
  });

  it.each([
    [[], "0 general tasks in all notebooks. Tasks inside contexts are not searched here."],
    [[{ id: "t1", title: "Plan", description: null, status: "todo", project_name: "Plans", project_path: notebook.path }],
      "1 general task in all notebooks. Tasks inside contexts are not searched here."],
  ])("the task search says what it searched (%#)", async (answer, summary) => {
    bridge.on("search_tasks", answer);
    await mount();
    await chooseMode("tasks");
    await type("plan");
    await wait(DEBOUNCE_MS + 50);
    expect($("search-summary").textContent).toBe(summary);
  });

  describe("answers that arrive out of order", () => {
    const hit = (id: string): TaskHit => ({ id, title: id, description: null, status: "todo", project_name: "Plans", project_path: notebook.path });
    let pending: Map<string, { resolve: (value: TaskHit[]) => void; reject: (error: unknown) => void }>;
    beforeEach(() => {
      pending = new Map();
      bridge.on("search_tasks", (args) => new Promise<TaskHit[]>((resolve, reject) => pending.set(args.query, { resolve, reject })));
    });
    async function answer(query: string, ids: string[]): Promise<void> {
      await act(() => pending.get(query)!.resolve(ids.map(hit)));
      await wait(0);
    }
    const shown = () => results().map((r) => r.dataset.id);

    async function search(query: string): Promise<void> {
      await type(query);
      await wait(DEBOUNCE_MS + 30);
    }

    // Each step: the query that answers, and the results shown after it.
    it.each([
      ["the newer first", [["new", ["new-hit"]], ["old", ["new-hit"]]]],
      ["the older first", [["old", []], ["new", ["new-hit"]]]],
    ] as [string, [string, string[]][]][])("show only the newest query's answer, %s", async (_name, steps) => {
      await mount();
      await chooseMode("tasks");
      await search("old");
      await search("new");
      expect(bridge.callsTo("search_tasks").map((c) => c.query)).toEqual(["old", "new"]);
      for (const [query, expected] of steps) {
        await answer(query, [`${query}-hit`]);
        expect(shown()).toEqual(expected);
      }
      expect($("search-summary").textContent).toBe("1 general task in all notebooks. Tasks inside contexts are not searched here.");
    });

    it("never show the previous query's results or error while a new query runs", async () => {
      await mount();
      await chooseMode("tasks");
      await search("old");
      await answer("old", ["old-hit"]);
      expect(shown()).toEqual(["old-hit"]);
      // At the first keystroke of the new query, before it is even sent.
      await type("older");
      expect(shown()).toEqual([]);
      expect($("search-summary").textContent).toBe("Searching…");
      await wait(DEBOUNCE_MS + 30);
      await act(() => pending.get("older")!.reject("search failed"));
      await wait(0);
      expect($("search-error").textContent).toBe("search failed");
      await type("oldest");
      expect(host.querySelector('[data-testid="search-error"]')).toBeNull();
      expect($("search-summary").textContent).toBe("Searching…");
      // Back to a query answered before: it is asked again, not shown from the old answer.
      await type("old");
      expect(shown()).toEqual([]);
      await wait(DEBOUNCE_MS + 30);
      expect(bridge.callsTo("search_tasks").map((c) => c.query)).toEqual(["old", "older", "old"]);
    });

    it("keep the same query's results while it is asked again after a change elsewhere", async () => {
      await mount();
      await chooseMode("tasks");
      await search("old");
      await answer("old", ["old-hit"]);
      pending.clear();
      await act(() => bridge.emit("tamsork-database-changed"));
      await wait(DEBOUNCE_MS + 30);
      expect(pending.has("old")).toBe(true);
      expect(shown()).toEqual(["old-hit"]);
      expect($("search-summary").textContent).toBe("Searching…");
      await answer("old", ["old-hit", "added"]);
      expect(shown()).toEqual(["old-hit", "added"]);
    });
  });

  it("shows the command's error text and clears results when the query is emptied", async () => {
    bridge.on("search_notebook_text", () => {
      throw "regex parse error: unclosed group";
    });
    await mount();
    await type("(a");
    await wait(DEBOUNCE_MS + 50);
    expect($("search-error").textContent).toBe("regex parse error: unclosed group");
    await type("");
    await wait(0);
    expect(host.querySelector('[data-testid="search-error"]')).toBeNull();
    expect(results()).toHaveLength(0);
  });

  it("without a notebook searches only tasks and asks nothing else", async () => {
    await mount(null);
    expect($("tab-tasks").getAttribute("aria-selected")).toBe("true");
    await chooseMode("text");
    await type("plan");
    await wait(DEBOUNCE_MS + 50);
    expect(bridge.calls).toHaveLength(0);
    expect(host.textContent).toContain("Choose a notebook");
  });
});

describe("SearchView opening a result with Enter", () => {
  const otherTask = { id: "t9", title: "Ship", description: null, status: "todo", project_name: "Other", project_path: "/home/u/other/" };
  it.each([
    ["a text match opens its file", "text", "search_notebook_text", textAnswer, 1, { view: "files", openDocumentPath: "/home/u/plans/.tamsork/q3.md", contextId: "c0" }],
    ["a context opens the context", "contexts", "db_search_project_contexts", { contexts: [{ id: "c1", name: "Plan", status: "active" }], hasMore: true }, 0, { view: "contexts", contextId: "c1" }],
    ["a task of this notebook opens its general lists", "tasks", "search_tasks", [{ ...otherTask, project_path: notebook.path }], 0, { view: "contexts", contextId: null, notebook }],
    ["a task of another notebook switches notebook", "tasks", "search_tasks", [otherTask], 0, { view: "contexts", contextId: null, notebook: { id: "nb2", name: "Other", path: "/home/u/other" } }],
  ])("%s", async (_name, mode, command, answer, row, expected) => {
    bridge.on(command as CommandName, answer);
    bridge.on("db_get_projects", [
      { id: "nb1", name: "Plans", path: notebook.path },
      { id: "nb2", name: "Other", path: "/home/u/other" },
    ]);
    await mount();
    await chooseMode(mode);
    await type("plan");
    await wait(DEBOUNCE_MS + 50);
    const list = host.querySelector<HTMLElement>(".search-results")!;
    for (let i = 0; i < row; i++) await press(list, "ArrowDown");
    await press(list, "Enter");
    await settle();
    expect(appStore.get()).toMatchObject(expected);
  });

  it("Enter in the field opens the first result", async () => {
    bridge.on("search_tamsork_resources", [{ id: "a/b.md", name: "b.md", path: "/home/u/plans/.tamsork/a/b.md", isFolder: false, displayPath: "a" }]);
    await mount();
    await chooseMode("resources");
    await type("b");
    await wait(DEBOUNCE_MS + 50);
    await press($("search-input"), "Enter");
    expect(appStore.get()).toMatchObject({ view: "files", openDocumentPath: "/home/u/plans/.tamsork/a/b.md" });
  });

  it("reports a task whose notebook is gone", async () => {
    bridge.on("search_tasks", [otherTask]);
    bridge.on("db_get_projects", []);
    await mount();
    await chooseMode("tasks");
    await type("ship");
    await wait(DEBOUNCE_MS + 50);
    await press($("search-input"), "Enter");
    await settle();
    expect($("search-error").textContent).toContain("no longer registered");
    expect(appStore.get().view).toBe("search");
  });
});

describe("previewSegments", () => {
  const far = "x".repeat(200);
  it.each([
    // A match near the start: the line as it is.
    ["short lead", "see the plan here", [{ start: 8, end: 12 }], [["see the ", false], ["plan", true], [" here", false]]],
    // A match far into a long line: shown from a little before it.
    ["long lead", `${far} the plan`, [{ start: 205, end: 209 }], [[`…${"x".repeat(LEADING_CONTEXT - 5)} the `, false], ["plan", true]]],
    // Offsets count bytes: a lead of many-byte characters is cut by characters, never inside one.
    ["multi-byte lead", `${"ü".repeat(100)}plan`, [{ start: 200, end: 204 }], [[`…${"ü".repeat(LEADING_CONTEXT)}`, false], ["plan", true]]],
    ["no match", far, [], [[far, false]]],
  ])("%s", (_name, text, submatches, expected) => {
    expect(previewSegments(text, submatches).map((s) => [s.text, s.hit])).toEqual(expected);
  });
});
