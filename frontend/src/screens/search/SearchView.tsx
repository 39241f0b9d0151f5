// Search across the notebook: its text, its contexts, its files and folders, and the general
// tasks of every notebook. One input; the answer of the latest query wins.
import type { JSX } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { errorText, events } from "../../bridge";
import type { NotebookRef } from "../../app/store";
import { navigate } from "../../app/leaving";
import { Empty, ErrorText, Tabs } from "../../ui/bits";
import { useEvents, useShortcuts } from "../../ui/hooks";
import { VirtualList } from "../../ui/VirtualList";
import {
  listNotebooks,
  searchContexts,
  searchNotebookText,
  searchResources,
  searchTasks,
  type ContextHit,
  type ResourceHit,
  type ResourceMode,
  type TaskHit,
  type TextSubmatch,
} from "./api";
import "./search.css";

export type SearchMode = "text" | "tasks" | "contexts" | "resources";

export const DEBOUNCE_MS = 200;
const ROW_HEIGHT = 30;
/** The native search stops at this many matches when no limit is given. */
const TEXT_MATCH_LIMIT = 400;

const modes: readonly { id: SearchMode; title: string }[] = [
  { id: "text", title: "Text" },
  { id: "tasks", title: "Tasks" },
  { id: "contexts", title: "Contexts" },
  { id: "resources", title: "Files & folders" },
];

export type ResultRow =
  | { kind: "file"; key: string; path: string; relativePath: string; count: number }
  | { kind: "match"; key: string; path: string; line: number; preview: string; submatches: TextSubmatch[] }
  | { kind: "task"; key: string; hit: TaskHit }
  | { kind: "context"; key: string; hit: ContextHit }
  | { kind: "resource"; key: string; hit: ResourceHit };

interface Answer {
  rows: ResultRow[];
  summary: string;
}

/** What the view shows: an answer or an error, and the request they answer. */
interface Shown extends Answer {
  request: string;
  error: string | null;
}

const nothingShown: Shown = { request: "", rows: [], summary: "", error: null };

export interface TextToggles {
  isRegex: boolean;
  isCaseSensitive: boolean;
  isWholeWord: boolean;
  includePattern: string;
  excludePattern: string;
}

/**
 * Splits a line into plain and matched pieces. The offsets count UTF-8 bytes, so the line is
 * cut as bytes; offsets past the end or overlapping an earlier match are clamped.
 */
export function highlightSegments(text: string, submatches: readonly TextSubmatch[]): { text: string; hit: boolean }[] {
  const bytes = new TextEncoder().encode(text);
  const decode = (from: number, to: number) => new TextDecoder().decode(bytes.subarray(from, to));
  const segments: { text: string; hit: boolean }[] = [];
  let position = 0;
  for (const match of [...submatches].sort((a, b) => a.start - b.start)) {
    const start = Math.min(Math.max(match.start, position), bytes.length);
    const end = Math.min(Math.max(match.end, start), bytes.length);
    if (start > position) segments.push({ text: decode(position, start), hit: false });
    if (end > start) segments.push({ text: decode(start, end), hit: true });
    position = end;
  }
  if (position < bytes.length) segments.push({ text: decode(position, bytes.length), hit: false });
  return segments;
}

/** Characters of a line kept before its first match; the rest before it is cut to "…". */
export const LEADING_CONTEXT = 30;

/**
 * The pieces of a long line as shown: a line whose first match lies far in is shown from a
 * little before that match, so the match is in view however narrow the row.
 */
export function previewSegments(text: string, submatches: readonly TextSubmatch[]): { text: string; hit: boolean }[] {
  const segments = highlightSegments(text, submatches);
  const first = segments.findIndex((s) => s.hit);
  if (first < 0) return segments;
  const before = segments.slice(0, first).map((s) => s.text).join("");
  const chars = [...before];  // by code point, so no character is split
  if (chars.length <= LEADING_CONTEXT) return segments;
  const kept = chars.slice(chars.length - LEADING_CONTEXT).join("").replace(/^\s+/, "");
  return [{ text: `…${kept}`, hit: false }, ...segments.slice(first)];
}

function samePath(a: string, b: string): boolean {
  const trim = (p: string) => (p.length > 1 ? p.replace(/\/+$/, "") : p);
  return trim(a) === trim(b);
}

function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}

async function runSearch(
  mode: SearchMode,
  query: string,
  notebook: NotebookRef | null,
  toggles: TextToggles,
  resourceMode: ResourceMode,
): Promise<Answer> {
  if (mode === "tasks") {
    const hits = await searchTasks(query);
    return {
      rows: hits.map((hit) => ({ kind: "task", key: `task:${hit.id}`, hit })),
      // The command searches the general tasks of every notebook; tasks inside contexts are
      // searched with the contexts.
      summary: `${
        hits.length >= 100 ? "The first 100 general tasks; refine the query for others" : plural(hits.length, "general task")
      } in all notebooks. Tasks inside contexts are not searched here.`,
    };
  }
  if (!notebook) return { rows: [], summary: "" };
  if (mode === "contexts") {
    const page = await searchContexts(notebook.id, query);
    return {
      rows: page.contexts.map((hit) => ({ kind: "context", key: `context:${hit.id}`, hit })),
      summary: page.hasMore
        ? `The first ${plural(page.contexts.length, "context")}; refine the query for others.`
        : plural(page.contexts.length, "context"),
    };
  }
  if (mode === "resources") {
    const hits = await searchResources(notebook.path, query, resourceMode);
    return {
      rows: hits.map((hit) => ({ kind: "resource", key: `resource:${hit.id}`, hit })),
      summary: plural(hits.length, "item"),
    };
  }
  const answer = await searchNotebookText(notebook.path, query, toggles);
  const rows: ResultRow[] = [];
  for (const file of answer.results) {
    rows.push({ kind: "file", key: `file:${file.filePath}`, path: file.filePath, relativePath: file.relativePath, count: file.matchCount });
    file.matches.forEach((match, index) => {
      rows.push({
        kind: "match",
        key: `match:${file.filePath}:${match.lineNumber}:${index}`,
        path: file.filePath,
        line: match.lineNumber,
        preview: match.preview,
        submatches: match.submatches,
      });
    });
  }
  const matches = `${answer.totalMatches} ${answer.totalMatches === 1 ? "match" : "matches"}`;
  const capped = answer.totalMatches >= TEXT_MATCH_LIMIT ? " (the first ones only; refine the query for more)" : "";
  return { rows, summary: `${matches} in ${plural(answer.totalFiles, "file")}${capped}` };
}

export function SearchView(props: { notebook: NotebookRef | null }): JSX.Element {
  const { notebook } = props;
  const [query, setQuery] = useState("");
  const [mode, setMode] = useState<SearchMode>(notebook ? "text" : "tasks");
  const [toggles, setToggles] = useState<TextToggles>({
    isRegex: false,
    isCaseSensitive: false,
    isWholeWord: false,
    includePattern: "",
    excludePattern: "",
  });
  const [resourceMode, setResourceMode] = useState<ResourceMode>("all");
  const [shown, setShown] = useState<Shown>(nothingShown);
  // Set while the request on screen is asked again (a change elsewhere): its answer stays.
  const [refreshing, setRefreshing] = useState(false);
  const [activeKey, setActiveKey] = useState<string | null>(null);
  const [refresh, setRefresh] = useState(0);
  const generation = useRef(0);
  const input = useRef<HTMLInputElement>(null);
  const view = useRef<HTMLElement>(null);

  useEffect(() => input.current?.focus(), []);

  useShortcuts(
    [
      { keys: "Ctrl+K", description: "Focus the search field", run: () => { input.current?.focus(); input.current?.select(); } },
      { keys: "Alt+R", description: "Toggle regular expression", run: () => setToggles((t) => ({ ...t, isRegex: !t.isRegex })) },
      { keys: "Alt+C", description: "Toggle match case", run: () => setToggles((t) => ({ ...t, isCaseSensitive: !t.isCaseSensitive })) },
      { keys: "Alt+W", description: "Toggle whole word", run: () => setToggles((t) => ({ ...t, isWholeWord: !t.isWholeWord })) },
    ],
    [],
  );

  // Results follow changes made elsewhere: database writes for tasks and contexts, file
  // changes for text and resources.
  const refreshOn = notebook ? [events.databaseChanged, events.artifactsChanged(notebook.path)] : [events.databaseChanged];
  useEvents(refreshOn, () => {
    if (query.trim()) setRefresh((n) => n + 1);
  });

  const needsNotebook = mode !== "tasks" && !notebook;
  const trimmed = query.trim();
  // Everything an answer depends on: results are shown only for the request they answer, so
  // the previous query's results never pass for the new one's while it runs.
  const request = !trimmed || needsNotebook ? "" : JSON.stringify([mode, trimmed, notebook?.id, notebook?.path, toggles, resourceMode]);
  const current = shown.request === request ? shown : nothingShown;
  const busy = request !== "" && (shown.request !== request || refreshing);
  const error = current.error;

  useEffect(() => {
    const mine = ++generation.current;
    setRefreshing(false);
    if (!request) {
      setShown(nothingShown);
      return;
    }
    if (shown.request === request) setRefreshing(true);
    const timer = setTimeout(() => {
      const settle = (next: Omit<Shown, "request">) => {
        // A reply to a request superseded meanwhile is dropped.
        if (mine !== generation.current) return;
        setShown({ request, ...next });
        setRefreshing(false);
      };
      runSearch(mode, trimmed, notebook, toggles, resourceMode).then(
        (found) => settle({ ...found, error: null }),
        (failure) => settle({ rows: [], summary: "", error: errorText(failure) }),
      );
    }, DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [request, refresh]);

  const rows = current.rows;
  const activeIndex = useMemo(() => {
    const found = activeKey === null ? -1 : rows.findIndex((r) => r.key === activeKey);
    return found >= 0 ? found : rows.length > 0 ? 0 : -1;
  }, [rows, activeKey]);

  // A failure to open a result is shown beside the results it came from.
  const showError = (text: string) => setShown((now) => ({ ...now, error: text }));

  const open = async (row: ResultRow | undefined) => {
    if (!row) return;
    switch (row.kind) {
      case "file":
      case "match":
        void navigate({ view: "files", openDocumentPath: row.path });
        return;
      case "resource":
        void navigate({ view: "files", openDocumentPath: row.hit.path });
        return;
      case "context":
        void navigate({ view: "contexts", contextId: row.hit.id });
        return;
      case "task": {
        // General tasks live in the notebook's own lists, which show with no context chosen.
        if (notebook && samePath(notebook.path, row.hit.project_path)) {
          void navigate({ view: "contexts", contextId: null });
          return;
        }
        try {
          const all = await listNotebooks();
          const owner = all.find((p) => samePath(p.path, row.hit.project_path));
          if (!owner) {
            showError(`The notebook of this task (${row.hit.project_name}) is no longer registered.`);
            return;
          }
          void navigate({ notebook: { id: owner.id, name: owner.name, path: owner.path }, contextId: null, view: "contexts" });
        } catch (failure) {
          showError(errorText(failure));
        }
        return;
      }
    }
  };

  const onInputKey = (event: KeyboardEvent) => {
    if (event.key === "Enter") {
      event.preventDefault();
      void open(rows[activeIndex]);
    } else if (event.key === "ArrowDown" && rows.length > 0) {
      event.preventDefault();
      view.current?.querySelector<HTMLElement>(".search-results")?.focus();
    } else if (event.key === "Escape" && query) {
      event.preventDefault();
      event.stopPropagation();
      setQuery("");
    }
  };

  const toggle = (key: "isRegex" | "isCaseSensitive" | "isWholeWord", label: string, shortcut: string, text: string) => (
    <button
      type="button"
      class={`search-toggle${toggles[key] ? " on" : ""}`}
      aria-pressed={toggles[key]}
      title={`${label} (${shortcut})`}
      aria-label={label}
      aria-keyshortcuts={shortcut}
      data-testid={`search-${key}`}
      onClick={() => setToggles((t) => ({ ...t, [key]: !t[key] }))}
    >
      {text}
    </button>
  );

  return (
    <section class="screen search-view" data-testid="search-view" ref={view} aria-label="Search">
      <div class="search-bar">
        <input
          ref={input}
          type="search"
          class="search-input"
          data-testid="search-input"
          placeholder={mode === "tasks" ? "Search the general tasks of every notebook" : "Search"}
          aria-label="Search"
          aria-keyshortcuts="Control+K"
          title="Search (Ctrl+K)"
          value={query}
          onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={onInputKey}
        />
        {mode === "text" ? (
          <span class="search-toggles">
            {toggle("isRegex", "Regular expression", "Alt+R", ".*")}
            {toggle("isCaseSensitive", "Match case", "Alt+C", "Aa")}
            {toggle("isWholeWord", "Whole word", "Alt+W", "W")}
          </span>
        ) : null}
        {mode === "resources" ? (
          <select
            aria-label="Kind of item"
            data-testid="search-resource-mode"
            value={resourceMode}
            onChange={(e) => setResourceMode((e.currentTarget as HTMLSelectElement).value as ResourceMode)}
          >
            <option value="all">Files and folders</option>
            <option value="file">Files only</option>
            <option value="folder">Folders only</option>
          </select>
        ) : null}
      </div>
      <Tabs label="Search in" tabs={modes} selected={mode} onSelect={setMode} testId="search-mode" />
      {mode === "text" ? (
        <div class="search-patterns">
          <label>
            Files to include
            <input
              data-testid="search-include"
              placeholder="**/*.md, **/*.markdown"
              value={toggles.includePattern}
              onInput={(e) => {
                const value = (e.currentTarget as HTMLInputElement).value;
                setToggles((t) => ({ ...t, includePattern: value }));
              }}
            />
          </label>
          <label>
            Files to exclude
            <input
              data-testid="search-exclude"
              placeholder="e.g. archive/**"
              value={toggles.excludePattern}
              onInput={(e) => {
                const value = (e.currentTarget as HTMLInputElement).value;
                setToggles((t) => ({ ...t, excludePattern: value }));
              }}
            />
          </label>
        </div>
      ) : null}
      <p class="muted search-summary" aria-live="polite" data-testid="search-summary">
        {busy ? "Searching…" : current.summary}
      </p>
      <ErrorText error={error} testId="search-error" />
      {needsNotebook ? (
        <Empty>Choose a notebook to search its text, contexts, files and folders.</Empty>
      ) : !query.trim() ? (
        <Empty>Type to search. Enter opens the highlighted result.</Empty>
      ) : !busy && !error && rows.length === 0 ? (
        <Empty>Nothing found.</Empty>
      ) : (
        <VirtualList
          items={rows}
          rowHeight={ROW_HEIGHT}
          rowKey={(row) => row.key}
          label="Search results"
          class="search-results"
          activeIndex={activeIndex}
          onActiveChange={(index) => setActiveKey(rows[index]?.key ?? null)}
          onKeyDown={(event, index) => {
            if (event.key === "Enter") {
              event.preventDefault();
              void open(rows[index]);
            } else if (event.key === "Escape") {
              input.current?.focus();
            }
          }}
          renderRow={(row) => <ResultLine row={row} onOpen={() => void open(row)} />}
        />
      )}
    </section>
  );
}

function ResultLine(props: { row: ResultRow; onOpen: () => void }): JSX.Element {
  const { row } = props;
  const common = { "data-testid": "search-result", "data-kind": row.kind, class: `search-result ${row.kind}`, onClick: props.onOpen };
  switch (row.kind) {
    case "file":
      return (
        <div {...common} data-path={row.path} title={row.path}>
          <span class="search-file">{row.relativePath}</span>
          <span class="badge">{row.count}</span>
        </div>
      );
    case "match":
      return (
        <div {...common} data-path={row.path} data-line={row.line}>
          <span class="search-line muted">{row.line}</span>
          <span class="search-preview mono">
            {previewSegments(row.preview, row.submatches).map((part, i) =>
              part.hit ? <mark key={i}>{part.text}</mark> : <span key={i}>{part.text}</span>,
            )}
          </span>
        </div>
      );
    case "task":
      return (
        <div {...common} data-id={row.hit.id} title={row.hit.description ?? row.hit.title}>
          <span class="badge">{row.hit.status}</span>
          <span class="search-title">{row.hit.title}</span>
          <span class="muted search-where">{row.hit.project_name}</span>
        </div>
      );
    case "context":
      return (
        <div {...common} data-id={row.hit.id}>
          <span class="search-title">{row.hit.name}</span>
          <span class="badge">{row.hit.status}</span>
        </div>
      );
    case "resource":
      return (
        <div {...common} data-path={row.hit.path} data-id={row.hit.id} title={row.hit.path}>
          <span aria-hidden="true">{row.hit.isFolder ? "▸" : "·"}</span>
          <span class="search-title">{row.hit.name}</span>
          <span class="muted search-where">{row.hit.displayPath}</span>
        </div>
      );
  }
}
