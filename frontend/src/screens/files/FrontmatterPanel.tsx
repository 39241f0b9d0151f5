// The front-matter index of a notebook: documents grouped by the values of some keys (the
// pivot), the documents behind one group (the drill-down), the common values as filter chips
// (the facets), and the index's health with a way to rebuild it.
import type { JSX } from "preact";
import { useState } from "preact/hooks";
import type { FrontmatterFilterClause, FrontmatterSort } from "../../api/records";
import type { NotebookRef } from "../../app/store";
import { Empty, ErrorText, Loading, ToolButton } from "../../ui/bits";
import { useAction, useLoad } from "../../ui/hooks";
import { VirtualList } from "../../ui/VirtualList";
import * as api from "./api";

const PAGE = 500;
const ROW_HEIGHT = 30;

/** Key paths typed as "status, meta.owner" or one per space-less word. */
/** The index stores milliseconds since 1970; a number in seconds or a text is shown as it reads. */
export function indexedTime(value: string | number): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return String(value);
  return new Date(value < 1e12 ? value * 1000 : value).toLocaleString();
}

export function parseKeyPaths(text: string): string[] {
  const keys = text.split(",").map((k) => k.trim()).filter(Boolean);
  return [...new Set(keys)];
}

// The index answers a whole number as the database writes a real: "3.0", "1.0e+20". Other
// reals it writes in their shortest form, as the document shows them already.
const indexedNumber = /^-?\d+\.0(e[+-]\d+)?$/;

/**
 * A front-matter value as the document shows it: "(none)" for a missing one, and a number the
 * index wrote as a real ("3.0" for `priority: 3`) in the document's own form ("3"). The value
 * sent back in a filter stays the index's.
 */
export function valueText(value: string | null | undefined): string {
  if (value === null || value === undefined) return "(none)";
  return indexedNumber.test(value) && Number.isFinite(Number(value)) ? String(Number(value)) : value;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

function sameFilter(a: FrontmatterFilterClause, b: FrontmatterFilterClause): boolean {
  return a.keyPath === b.keyPath && a.op === b.op && a.value === b.value;
}

function shortValue(value: unknown): string {
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}

export function FrontmatterPanel(props: { notebook: NotebookRef; onOpenDocument: (path: string) => void }): JSX.Element {
  const { notebook } = props;
  const [groupByText, setGroupByText] = useState("");
  const [groupBy, setGroupBy] = useState<string[]>([]);
  const [filters, setFilters] = useState<FrontmatterFilterClause[]>([]);
  const [selectedBucket, setSelectedBucket] = useState<string | null>(null);
  const [sortKey, setSortKey] = useState("");
  const [sortDirection, setSortDirection] = useState<"asc" | "desc">("asc");
  const [activeHit, setActiveHit] = useState(-1);
  const reindex = useAction();
  const [reindexed, setReindexed] = useState<api.ReindexResult | null>(null);
  const filtersKey = JSON.stringify(filters);

  const health = useLoad(() => api.getIndexHealth(notebook.id), [notebook.id]);
  const facets = useLoad(
    () => api.getFacets({ projectId: notebook.id, filters: filters.length ? filters : null, limitPerKey: 8 }),
    [notebook.id, filtersKey],
  );
  const pivot = useLoad(
    () =>
      groupBy.length === 0
        ? Promise.resolve(null)
        : api.queryPivot({ projectId: notebook.id, groupBy, filters: filters.length ? filters : null, limit: PAGE }),
    [notebook.id, groupBy.join("\u0000"), filtersKey],
  );

  const rows = pivot.data?.rows ?? [];
  const bucketKey = (row: api.PivotRow) => JSON.stringify(groupBy.map((k) => row.dimensions[k] ?? null));
  const selectedIndex = selectedBucket === null ? -1 : rows.findIndex((r) => bucketKey(r) === selectedBucket);
  const selectedRow = rows[selectedIndex];

  const sort: FrontmatterSort | null = sortKey.trim() ? { keyPath: sortKey.trim(), direction: sortDirection } : null;
  const drill = useLoad(
    () => {
      if (!selectedRow) return Promise.resolve(null);
      // The bucket names every grouped key, the missing ones as null, just as the pivot counted.
      const bucket: api.Bucket = {};
      for (const key of groupBy) bucket[key] = selectedRow.dimensions[key] ?? null;
      return api.queryDrilldown({
        projectId: notebook.id,
        filters: filters.length ? filters : null,
        bucket,
        sort,
        limit: PAGE,
      });
    },
    [notebook.id, selectedBucket, selectedRow ? "" : "none", filtersKey, sort?.keyPath, sort?.direction],
  );

  const runPivot = () => {
    setGroupBy(parseKeyPaths(groupByText));
    setSelectedBucket(null);
  };

  const addGroupKey = (key: string) => {
    const keys = parseKeyPaths(groupByText);
    if (!keys.includes(key)) keys.push(key);
    setGroupByText(keys.join(", "));
    setGroupBy(keys);
    setSelectedBucket(null);
  };

  const toggleFilter = (clause: FrontmatterFilterClause) => {
    setFilters((old) => (old.some((f) => sameFilter(f, clause)) ? old.filter((f) => !sameFilter(f, clause)) : [...old, clause]));
    setSelectedBucket(null);
  };

  const rebuild = () =>
    void reindex.run(async () => {
      setReindexed(await api.reindexNotebook(notebook.path));
      health.reload();
      facets.reload();
      pivot.reload();
    });

  const hits = drill.data?.hits ?? [];
  const h = health.data;

  return (
    <div class="fm-panel" data-testid="pivot">
      <section class="fm-health" aria-label="Index health">
        {h ? (
          <span data-testid="index-health">
            {h.docCount} documents, {h.propertyCount} values indexed
            {h.staleDocCount ? <span class="warn">, {h.staleDocCount} out of date</span> : null}
            {h.warningCount ? <span class="warn">, {plural(h.warningCount, "warning")}</span> : null}
            {h.lastIndexedAt !== null ? <span class="muted"> · last indexed {indexedTime(h.lastIndexedAt)}</span> : null}
          </span>
        ) : null}
        <ErrorText error={health.error} />
        <ToolButton label="Rebuild index" onClick={rebuild} disabled={reindex.busy} testId="reindex">
          {reindex.busy ? "Rebuilding…" : "Rebuild index"}
        </ToolButton>
        {reindexed ? (
          <span class="muted" role="status">
            Indexed {reindexed.docsIndexed} documents in {reindexed.durationMs} ms
            {reindexed.warnings.length ? `; ${plural(reindexed.warnings.length, "warning")}: ${reindexed.warnings.join("; ")}` : ""}
          </span>
        ) : null}
        <ErrorText error={reindex.error} />
      </section>

      <form
        class="toolbar"
        onSubmit={(e) => {
          e.preventDefault();
          runPivot();
        }}
      >
        <label class="fm-groupby">
          Group by
          <input
            data-testid="pivot-group-by"
            placeholder="key paths, e.g. status, meta.owner"
            value={groupByText}
            onInput={(e) => setGroupByText((e.currentTarget as HTMLInputElement).value)}
          />
        </label>
        <button type="submit" title="Group (Enter)">Group</button>
      </form>

      {filters.length ? (
        <div class="chips" aria-label="Filters">
          {filters.map((f) => (
            <button key={`${f.keyPath}=${String(f.value)}`} type="button" class="chip active" data-testid="filter-chip" title="Remove this filter" onClick={() => toggleFilter(f)}>
              {f.keyPath} = {valueText(f.value as string | null)} ✕
            </button>
          ))}
        </div>
      ) : null}

      <details class="fm-facets" open>
        <summary>Common values</summary>
        <ErrorText error={facets.error} />
        {facets.data?.buckets.length === 0 ? <Empty>No front matter indexed yet.</Empty> : null}
        {facets.data?.buckets.map((bucket) => (
          <div class="facet" key={bucket.keyPath}>
            <button type="button" class="facet-key" title={`Group by ${bucket.keyPath}`} data-testid="facet-key" onClick={() => addGroupKey(bucket.keyPath)}>
              {bucket.keyPath}
            </button>
            {bucket.values.map((v) => {
              const clause: FrontmatterFilterClause = { keyPath: bucket.keyPath, op: "eq", value: v.value };
              const on = filters.some((f) => sameFilter(f, clause));
              return (
                <button
                  key={v.value}
                  type="button"
                  class={`chip${on ? " active" : ""}`}
                  aria-pressed={on}
                  data-testid="facet-chip"
                  data-key={bucket.keyPath}
                  title={on ? "Remove this filter" : `Only documents whose ${bucket.keyPath} is ${valueText(v.value)}`}
                  onClick={() => toggleFilter(clause)}
                >
                  {valueText(v.value)} <span class="count">{v.count}</span>
                </button>
              );
            })}
          </div>
        ))}
      </details>

      <div class="fm-results">
        <section class="fm-pivot" aria-label="Groups">
          <ErrorText error={pivot.error} />
          <Loading when={pivot.loading && !pivot.data && groupBy.length > 0} />
          {groupBy.length === 0 ? (
            <Empty>Type key paths and press Enter, or pick a key above.</Empty>
          ) : pivot.data ? (
            <>
              <div class="fm-head" aria-hidden="true">
                {groupBy.map((k) => <span key={k} class="fm-cell">{k}</span>)}
                <span class="fm-count">documents</span>
              </div>
              <VirtualList
                items={rows}
                rowHeight={ROW_HEIGHT}
                rowKey={bucketKey}
                activeIndex={selectedIndex}
                onActiveChange={(i) => rows[i] && setSelectedBucket(bucketKey(rows[i]!))}
                label="Groups"
                testId="pivot-rows"
                renderRow={(row) => (
                  <div class="fm-row" data-testid="pivot-row" onClick={() => setSelectedBucket(bucketKey(row))}>
                    {groupBy.map((k) => (
                      <span key={k} class={`fm-cell${row.dimensions[k] == null ? " muted" : ""}`}>{valueText(row.dimensions[k])}</span>
                    ))}
                    <span class="fm-count">{row.count}</span>
                  </div>
                )}
              />
              <p class="muted">
                {rows.length < pivot.data.totalRows ? `The first ${rows.length} of ${pivot.data.totalRows} groups` : `${pivot.data.totalRows} groups`}
              </p>
            </>
          ) : null}
        </section>

        <section class="fm-drill" aria-label="Documents of the group">
          {selectedRow ? (
            <>
              <div class="toolbar">
                <strong>{groupBy.map((k) => `${k} = ${valueText(selectedRow.dimensions[k])}`).join(", ")}</strong>
                <span class="spacer" />
                <label>
                  Sort by{" "}
                  <input
                    data-testid="drilldown-sort"
                    placeholder="latest change"
                    size={12}
                    value={sortKey}
                    onChange={(e) => setSortKey((e.currentTarget as HTMLInputElement).value)}
                  />
                </label>
                <select aria-label="Sort direction" value={sortDirection} onChange={(e) => setSortDirection((e.currentTarget as HTMLSelectElement).value as "asc" | "desc")}>
                  <option value="asc">ascending</option>
                  <option value="desc">descending</option>
                </select>
              </div>
              <ErrorText error={drill.error} />
              <Loading when={drill.loading && !drill.data} />
              <VirtualList
                items={hits}
                rowHeight={ROW_HEIGHT}
                rowKey={(hit) => hit.docId}
                activeIndex={activeHit}
                onActiveChange={setActiveHit}
                onKeyDown={(event, index) => {
                  if (event.key === "Enter" && hits[index]) {
                    event.preventDefault();
                    props.onOpenDocument(hits[index]!.resourcePath);
                  }
                }}
                label="Documents"
                testId="drilldown-rows"
                renderRow={(hit) => (
                  <div class="fm-row" data-testid="drilldown-row" data-path={hit.resourcePath} title={`${hit.resourcePath} (Enter opens)`} onDblClick={() => props.onOpenDocument(hit.resourcePath)}>
                    <span class="fm-name">{hit.resourceName}</span>
                    {hit.matchedProperties.map((p) => (
                      <span key={p.keyPath} class="badge">{p.keyPath}: {shortValue(p.value)}</span>
                    ))}
                  </div>
                )}
              />
              {drill.data ? <p class="muted">{hits.length < drill.data.total ? `The first ${hits.length} of ${drill.data.total} documents` : `${drill.data.total} documents`}</p> : null}
            </>
          ) : groupBy.length ? (
            <Empty>Choose a group to see its documents.</Empty>
          ) : null}
        </section>
      </div>
    </div>
  );
}
