import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NotebookRef } from "../../app/store";
import { installFakeBridge, settle, type FakeBridge } from "../../testing/fakeBridge";
import { FrontmatterPanel, indexedTime, parseKeyPaths, valueText } from "./FrontmatterPanel";

type Args = Record<string, unknown>;

const notebook: NotebookRef = { id: "nb1", name: "Plans", path: "/home/u/plans" };

let host: HTMLElement;
let bridge: FakeBridge;
let opened: ReturnType<typeof vi.fn>;

const q = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const all = (id: string) => [...document.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const flush = () => act(() => settle(8));

async function click(element: HTMLElement | null | undefined): Promise<void> {
  expect(element).toBeTruthy();
  await act(() => element!.click());
  await flush();
}

async function groupBy(text: string): Promise<void> {
  const input = q("pivot-group-by") as HTMLInputElement;
  await act(() => {
    input.value = text;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(() => {
    input.form!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  });
  await flush();
}

const lastRequest = (command: string) => bridge.callsTo(command).at(-1)?.request as Record<string, unknown> | undefined;

beforeEach(async () => {
  host = document.createElement("div");
  document.body.appendChild(host);
  opened = vi.fn();
  bridge = installFakeBridge()
    .on("get_frontmatter_index_health", { projectId: "nb1", lastIndexedAt: 1796119200000, docCount: 12, propertyCount: 40, staleDocCount: 2, warningCount: 0 })
    .on("get_frontmatter_facets", {
      buckets: [
        { keyPath: "status", values: [{ value: "open", count: 7 }, { value: "done", count: 5 }] },
        { keyPath: "owner", values: [{ value: "ann", count: 3 }] },
      ],
    })
    .on("query_frontmatter_pivot", {
      rows: [
        { dimensions: { status: "open", owner: null }, count: 4 },
        { dimensions: { status: "done", owner: "ann" }, count: 2 },
      ],
      totalRows: 2,
    })
    .on("query_frontmatter_drilldown", (args) => ({
      total: 1,
      hits: [
        {
          docId: "d1", projectId: "nb1", projectPath: notebook.path, resourcePath: "/home/u/plans/.tamsork/plan.md",
          resourceName: "plan", resourceType: "file", frontmatter: { status: "open" },
          matchedProperties: [{ keyPath: "status", value: args.request.bucket?.status ?? null, matchType: "bucket" }],
        },
      ],
    }));
  await act(() => render(<FrontmatterPanel notebook={notebook} onOpenDocument={opened} />, host));
  await flush();
});

afterEach(() => {
  render(null, host);
  host.remove();
  document.body.innerHTML = "";
});

describe("front-matter pivot", () => {
  it("groups by the typed key paths and shows one row per bucket", async () => {
    expect(bridge.callsTo("query_frontmatter_pivot")).toEqual([]);
    await groupBy(" status, owner ,status ");
    expect(lastRequest("query_frontmatter_pivot")).toEqual({ projectId: "nb1", groupBy: ["status", "owner"], filters: null, limit: 500 });
    expect(all("pivot-row").map((r) => r.textContent)).toEqual(["open(none)4", "doneann2"]);
  });

  it("drills into a bucket with its dimensions, null for the missing value, and opens a document", async () => {
    await groupBy("status, owner");
    await click(all("pivot-row")[0]);
    expect(lastRequest("query_frontmatter_drilldown")).toEqual({
      projectId: "nb1", filters: null, bucket: { status: "open", owner: null }, sort: null, limit: 500,
    });
    const hit = all("drilldown-row")[0]!;
    expect(hit.dataset.path).toBe("/home/u/plans/.tamsork/plan.md");
    expect(hit.textContent).toContain("status: open");

    await act(() => {
      hit.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    });
    expect(opened).toHaveBeenCalledWith("/home/u/plans/.tamsork/plan.md");
  });

  it("sends the chosen sort with the bucket", async () => {
    await groupBy("status");
    await click(all("pivot-row")[1]);
    const sort = q("drilldown-sort") as HTMLInputElement;
    await act(() => {
      sort.value = "due";
      sort.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await flush();
    expect(lastRequest("query_frontmatter_drilldown")).toMatchObject({ bucket: { status: "done" }, sort: { keyPath: "due", direction: "asc" } });
  });

  it("turns facet chips into equality filters for the pivot and the facets, and back off again", async () => {
    await groupBy("owner");
    const chip = all("facet-chip").find((c) => c.dataset.key === "status" && c.textContent?.startsWith("open"))!;
    await click(chip);
    const filters = [{ keyPath: "status", op: "eq", value: "open" }];
    expect(lastRequest("query_frontmatter_pivot")).toMatchObject({ groupBy: ["owner"], filters });
    expect(lastRequest("get_frontmatter_facets")).toMatchObject({ projectId: "nb1", filters });

    await click(q("filter-chip"));
    expect(lastRequest("query_frontmatter_pivot")).toMatchObject({ filters: null });
  });

  it("shows a whole number as the document writes it and filters by the index's own text", async () => {
    bridge.on("get_frontmatter_facets", { buckets: [{ keyPath: "priority", values: [{ value: "3.0", count: 2 }, { value: "2.5", count: 1 }] }] });
    await act(() => render(null, host));
    await act(() => render(<FrontmatterPanel notebook={notebook} onOpenDocument={opened} />, host));
    await flush();
    await groupBy("owner");
    const chips = all("facet-chip");
    expect(chips.map((c) => c.firstChild?.textContent?.trim())).toEqual(["3", "2.5"]);
    await click(chips[0]!);
    expect(lastRequest("query_frontmatter_pivot")).toMatchObject({ filters: [{ keyPath: "priority", op: "eq", value: "3.0" }] });
    expect(q("filter-chip")!.textContent).toBe("priority = 3 ✕");
  });

  it("adds a facet's key to the grouping", async () => {
    await groupBy("status");
    await click(all("facet-key").find((k) => k.textContent === "owner"));
    expect((q("pivot-group-by") as HTMLInputElement).value).toBe("status, owner");
    expect(lastRequest("query_frontmatter_pivot")).toMatchObject({ groupBy: ["status", "owner"] });
  });

  it("shows the command's error text for a bad key path", async () => {
    bridge.on("query_frontmatter_pivot", () => {
      throw "Frontmatter pivot query failed: malformed JSON path";
    });
    await groupBy("a[");
    expect(document.body.textContent).toContain("Frontmatter pivot query failed: malformed JSON path");
  });
});

describe("index health", () => {
  it("shows the figures and rebuilds the notebook's index on request", async () => {
    expect(q("index-health")?.textContent).toContain("12 documents");
    expect(q("index-health")?.textContent).toContain("2 out of date");
    bridge.on("reindex_frontmatter", { projectId: "nb1", docsIndexed: 12, propertiesIndexed: 41, durationMs: 8, warnings: ["bad.md: tab in YAML"] });
    await click(q("reindex"));
    expect(bridge.callsTo("reindex_frontmatter")).toEqual([{ projectPath: notebook.path, mode: "project" }]);
    expect(document.body.textContent).toContain("Indexed 12 documents in 8 ms; 1 warning: bad.md: tab in YAML");
    expect(bridge.callsTo("get_frontmatter_index_health").length).toBe(2);
  });
});

describe("parseKeyPaths", () => {
  it.each([
    ["status", ["status"]],
    [" a.b , c ,, a.b", ["a.b", "c"]],
    ["", []],
  ])("%j", (text, keys) => expect(parseKeyPaths(text)).toEqual(keys));
});

describe("indexedTime", () => {
  it.each([
    [1797456865582, new Date(1797456865582).toLocaleString()],
    [1797456865, new Date(1797456865000).toLocaleString()],
    ["yesterday", "yesterday"],
  ])("shows %s as a time", (value, expected) => {
    expect(indexedTime(value)).toBe(expected);
  });
});

describe("valueText", () => {
  it.each([
    ["3.0", "3"],
    ["-12.0", "-12"],
    ["1.0e+20", "100000000000000000000"],
    ["2.5", "2.5"],
    ["3", "3"],
    ["v3.0", "v3.0"],
    ["3.00", "3.00"],
    ["1.0.0", "1.0.0"],
    ["", ""],
    [null, "(none)"],
  ])("%j shows as %j", (value, shown) => {
    expect(valueText(value)).toBe(shown);
  });
});
