// One nested list of tasks or notes: lists and items flattened into rows of a virtual list,
// edited by keyboard and by drag and drop.
import type { JSX } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { NotebookRef } from "../../app/store";
import { errorText } from "../../bridge";
import { confirmAction, Dialog, promptAndApply } from "../../ui/Dialog";
import { Empty, ErrorText, Loading, ToolButton } from "../../ui/bits";
import { useAction, useShortcuts, useSubmit } from "../../ui/hooks";
import { listKey, useQuickEntry } from "../../ui/quickEntry";
import { EntryAdds } from "../../ui/EntryAdds";
import { VirtualList } from "../../ui/VirtualList";
import { getContextNames, type ContextName, type ListRecord, type MoveTarget } from "./api";
import { markdownPreview } from "../files/markdown";
import { ItemDetails } from "./ItemDetails";
import { KeptDescription, type LostDescription } from "./KeptDescription";
import { hasUnsavedWork, whenMayLeave } from "../../app/leaving";
import { currentDrag, endDrag, startDrag } from "./drag";
import { listsInTreeOrder, targetLists, type ItemKind, type ListData, type ListSource } from "./sources";
import {
  applyDrop,
  arrange,
  byId,
  dropPosition,
  flatten,
  nestIntoListAbove,
  rowKey,
  shift,
  subtreeLists,
  unnest,
  type Arrangement,
  type DropPosition,
  type Level,
  type Row,
  type RowKind,
  type TreeItem,
} from "./tree";
import "./lists.css";

export const rowHeight = 30;

const statusLabels: Record<string, string> = {
  open: "Open",
  in_progress: "In progress",
  urgent: "Urgent",
  completed: "Done",
};
/** S walks through the unfinished states; Space marks done and back. */
const statusCycle = ["open", "in_progress", "urgent"];

export interface NestedListProps {
  source: ListSource;
  data: ListData | undefined;
  loading: boolean;
  error: string | null;
  reload: () => void;
  /** Writes one item as stored into the data shown; without it the list is read again. */
  patch?: (item: TreeItem) => void;
  notebook: NotebookRef;
  /** The context shown, left out of the move targets. */
  contextId: string | null;
  label: string;
  /**
   * Given a description whose editor went with the whole list (its context went away under
   * it): the list can no longer show it, so an owner that stays keeps it.
   */
  onLostWithList?: (lost: { noun: "task" | "note"; title: string; text: string }) => void;
}

function parseKey(key: string): { kind: RowKind; id: string } {
  const at = key.indexOf(":");
  return { kind: key.slice(0, at) as RowKind, id: key.slice(at + 1) };
}

/** The index of the row with this key, -1 when none; without making a key per row. */
function findRow(rows: readonly Row[], key: string): number {
  const { kind, id } = parseKey(key);
  return rows.findIndex((r) => r.id === id && r.kind === kind);
}

export function NestedList(props: NestedListProps): JSX.Element {
  const { source, data } = props;
  const tasks = source.itemKind === "task";
  const noun = tasks ? "task" : "note";
  const lists = data?.lists ?? [];
  const items = data?.items ?? [];
  const arrangement = useMemo(() => arrange(lists, items), [data]);
  const rows = useMemo(() => flatten(lists, items, arrangement), [data, arrangement]);

  const [activeKey, setActiveKey] = useState<string | null>(null);
  const [editingKey, setEditingKey] = useState<string | null>(null);
  const [marked, setMarked] = useState<ReadonlySet<string>>(new Set());
  const [dropHint, setDropHint] = useState<{ key: string; position: DropPosition } | null>(null);
  const [moving, setMoving] = useState<{ kind: RowKind; id: string }[] | null>(null);
  const [descriptionRequest, setDescriptionRequest] = useState(0);
  // Descriptions whose item went away while they were typed, kept until the person lets go.
  const [lost, setLost] = useState<readonly LostDescription[]>([]);
  const lostId = useRef(0);
  // Gone from the page: a description lost now goes to the owner that stays.
  const shown = useRef(true);
  useEffect(
    () => () => {
      shown.current = false;
    },
    [],
  );
  const action = useAction();
  const box = useRef<HTMLDivElement>(null);
  const lastIndex = useRef(0);

  // The active row is kept by id; when it disappears the row now at its place takes over.
  let activeIndex = activeKey ? findRow(rows, activeKey) : -1;
  if (activeIndex < 0 && activeKey && rows.length > 0) activeIndex = Math.min(lastIndex.current, rows.length - 1);
  if (activeIndex >= 0) lastIndex.current = activeIndex;
  const activeRow: Row | undefined = rows[activeIndex];

  // Marks of rows that are gone are dropped.
  useEffect(() => {
    if (marked.size === 0) return;
    const present = new Set(rows.map((r) => rowKey(r.kind, r.id)));
    const kept = [...marked].filter((k) => present.has(k));
    if (kept.length !== marked.size) setMarked(new Set(kept));
  }, [rows]);

  const listById = byId(lists);
  const itemById = byId(items);

  const focusList = () => box.current?.querySelector<HTMLElement>(".vlist")?.focus();

  const run = async (work: () => Promise<unknown>) => {
    await action.run(work);
    props.reload();
  };

  /** A write of one item: the row changes to what was stored, the rest stays as shown. */
  const runOnItem = async (work: () => Promise<TreeItem | null>): Promise<TreeItem | null> => {
    const stored = await action.run(work);
    if (stored && props.patch) props.patch(stored);
    else props.reload();
    return stored ?? null;
  };

  /** Where a new row goes: into the active list, or the active item's list. */
  const targetLevel = (): Level => {
    if (!activeRow) return null;
    return activeRow.kind === "list" ? activeRow.id : activeRow.level;
  };

  const store = (next: Arrangement | null) => {
    if (!next) return;
    const before = arrangement;
    void run(() => source.store(before, next, lists));
  };

  // The field keeps the focus after an add, ready for the next title: keys typed meanwhile
  // must not reach the list's shortcuts. The added item becomes the active row, which the list
  // scrolls into view however far down its list it lands.
  // The answer shows in the list the title was typed into: in this screen while it shows that
  // list, else in the one it was typed on (its owner may still be up, showing another pane).
  const entry = useQuickEntry<TreeItem | null>({
    key: listKey(source.scope, source.ownerId, source.itemKind),
    add: (title) => {
      action.clear();
      return source.createItem(title, targetLevel());
    },
    added: (stored) => {
      if (stored && props.patch) props.patch(stored);
      else props.reload();
      // A description being typed keeps its row: the new one waits to be chosen.
      if (stored && !hasUnsavedWork()) setActiveKey(rowKey("item", stored.id));
    },
  });
  const input = entry.field;

  const createList = async () => {
    const level = targetLevel();
    const made = await promptAndApply(`New ${noun} list`, "Title", "", "Create", async (title) => {
      if (!title.trim()) throw new Error("A list needs a title.");
      await source.createList(title.trim(), level);
      return true;
    });
    if (made) {
      action.clear();
      props.reload();
    }
    focusList();
  };

  const saveTitle = async (row: Row, title: string) => {
    setEditingKey(null);
    const trimmed = title.trim();
    if (trimmed === row.title || !trimmed) {
      focusList();
      return;
    }
    if (row.kind === "list") {
      const list = listById.get(row.id);
      if (list) await run(() => source.renameList(list, trimmed));
    } else {
      const item = itemById.get(row.id);
      if (item) await runOnItem(() => source.renameItem(item, trimmed));
    }
    focusList();
  };

  const setStatus = (row: Row, status: string) => {
    if (!source.setStatus || row.kind !== "item") return;
    void runOnItem(() => source.setStatus!(row.id, status));
  };

  const toggleDone = (row: Row) => setStatus(row, row.status === "completed" ? "open" : "completed");

  const toggleCollapsed = (row: Row, collapsed = !row.collapsed) => {
    if (row.kind !== "list" || row.collapsed === collapsed) return;
    void run(() => source.setCollapsed(row.id, collapsed));
  };

  /** The rows an action on the active row applies to: the marked ones when it is marked. */
  const selection = (): { kind: RowKind; id: string }[] => {
    if (!activeRow) return [];
    const key = rowKey(activeRow.kind, activeRow.id);
    if (marked.has(key)) return [...marked].map(parseKey);
    return [{ kind: activeRow.kind, id: activeRow.id }];
  };

  const remove = async () => {
    const chosen = selection();
    if (chosen.length === 0) return;
    const listIds = chosen.filter((c) => c.kind === "list").map((c) => c.id);
    const itemIds = chosen.filter((c) => c.kind === "item").map((c) => c.id);
    let message: string;
    if (chosen.length === 1 && itemIds.length === 1) {
      message = `Delete the ${noun} “${itemById.get(itemIds[0]!)?.title ?? ""}”?`;
    } else if (chosen.length === 1) {
      const inside = subtreeLists(arrangement, listIds[0]!);
      const count = inside.reduce((n, id) => n + (arrangement.items.get(id)?.length ?? 0), 0);
      message =
        `Delete the list “${listById.get(listIds[0]!)?.title ?? ""}”` +
        (inside.length > 1 ? `, its ${inside.length - 1} sublist(s)` : "") +
        ` and the ${count} ${noun}(s) in it?` +
        (tasks ? " Completed tasks are kept at the top level." : "");
    } else {
      message = `Delete ${chosen.length} marked rows? Lists go with everything inside them.`;
    }
    if (!(await confirmAction("Delete", message, "Delete", true))) return focusList();
    await run(async () => {
      for (const id of itemIds) await source.deleteItem(id);
      for (const id of listIds) {
        // A list inside another deleted list is already gone with it.
        if (listIds.some((other) => other !== id && subtreeLists(arrangement, other).includes(id))) continue;
        await source.deleteList(id);
      }
    });
    setMarked(new Set());
    focusList();
  };

  const toggleMark = (row: Row) => {
    const key = rowKey(row.kind, row.id);
    const next = new Set(marked);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setMarked(next);
  };

  /** Moves the rows; a failure is thrown, after what moved before it shows moved. */
  const moveRows = async (chosen: { kind: RowKind; id: string }[], target: MoveTarget) => {
    try {
      const itemIds = chosen.filter((c) => c.kind === "item").map((c) => c.id);
      if (itemIds.length > 0) await source.moveItems(itemIds, target);
      for (const c of chosen) if (c.kind === "list") await source.moveList(c.id, target);
    } finally {
      props.reload();
    }
    setMarked(new Set());
  };
  const moveOut = async (chosen: { kind: RowKind; id: string }[], target: MoveTarget) => {
    await action.run(() => moveRows(chosen, target));
  };

  const onKeyDown = (event: KeyboardEvent, index: number) => {
    const row = rows[index];
    const key = event.key;
    const plain = !event.ctrlKey && !event.metaKey && !event.altKey;
    const handled = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    if (plain && (key === "n" || key === "N")) {
      handled();
      if (event.shiftKey) void createList();
      else input.current?.focus();
      return;
    }
    if (!row) return;
    if (event.altKey && (key === "ArrowUp" || key === "ArrowDown")) {
      handled();
      store(shift(arrangement, row.kind, row.id, key === "ArrowUp" ? -1 : 1));
      return;
    }
    if (!plain) return;
    switch (key) {
      case "Enter":
      case "F2":
        handled();
        setEditingKey(rowKey(row.kind, row.id));
        return;
      case " ":
        handled();
        if (row.kind === "item") toggleDone(row);
        else toggleCollapsed(row);
        return;
      case "Tab":
        handled();
        store(event.shiftKey ? unnest(arrangement, row.kind, row.id) : nestIntoListAbove(arrangement, row.kind, row.id));
        return;
      case "Delete":
        handled();
        void remove();
        return;
      case "ArrowLeft":
        handled();
        if (row.kind === "list" && !row.collapsed) toggleCollapsed(row, true);
        else if (row.level !== null) setActiveKey(rowKey("list", row.level));
        return;
      case "ArrowRight":
        handled();
        if (row.kind === "list" && row.collapsed) toggleCollapsed(row, false);
        return;
      case "x":
      case "X":
        handled();
        toggleMark(row);
        return;
      case "m":
      case "M":
        handled();
        setMoving(selection());
        return;
      case "d":
      case "D":
        if (row.kind === "item") {
          handled();
          setDescriptionRequest((n) => n + 1);
        }
        return;
      case "s":
      case "S":
        if (row.kind === "item" && tasks) {
          handled();
          const at = statusCycle.indexOf(row.status ?? "open");
          setStatus(row, statusCycle[(at + 1) % statusCycle.length]!);
        }
        return;
    }
  };

  // N and Shift+N also work while focus is elsewhere in the window.
  useShortcuts(
    [
      { keys: "N", description: `New ${noun}`, run: () => input.current?.focus() },
      { keys: "Shift+N", description: `New ${noun} list`, run: () => void createList() },
    ],
    [source, activeKey, data],
  );

  // Drag and drop --------------------------------------------------------------------------

  const sameSource = () => {
    const drag = currentDrag();
    return !!drag && drag.source.itemKind === source.itemKind && drag.source.scope === source.scope && drag.source.ownerId === source.ownerId;
  };

  const positionOf = (event: DragEvent, row: Row): DropPosition => {
    const element = event.currentTarget as HTMLElement;
    const rect = element.getBoundingClientRect();
    const height = rect.height || rowHeight;
    return dropPosition(row.kind, event.clientY - rect.top, height);
  };

  const onDragStart = (event: DragEvent, row: Row) => {
    const key = rowKey(row.kind, row.id);
    const carried = marked.has(key) ? [...marked].map(parseKey) : [{ kind: row.kind, id: row.id }];
    startDrag({ source, kind: row.kind, id: row.id, rows: carried }, event);
    setActiveKey(key);
  };

  const onDragOver = (event: DragEvent, row: Row) => {
    if (!sameSource()) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "move";
    const position = positionOf(event, row);
    const key = rowKey(row.kind, row.id);
    if (dropHint?.key !== key || dropHint.position !== position) setDropHint({ key, position });
  };

  const onDrop = (event: DragEvent, row: Row) => {
    const drag = currentDrag();
    setDropHint(null);
    if (!drag || !sameSource()) return;
    event.preventDefault();
    event.stopPropagation();
    endDrag();
    store(applyDrop(arrangement, { kind: drag.kind, id: drag.id }, { kind: row.kind, id: row.id }, positionOf(event, row)));
  };

  // A drop on a context tab (rendered elsewhere) moves the dragged rows to that context.
  useEffect(() => {
    const tabOf = (event: Event): HTMLElement | null => {
      const element = (event.target as Element | null)?.closest?.<HTMLElement>("[data-context-id]");
      if (!element || element.closest("[data-testid=context-view]")) return null;
      if (box.current?.contains(element)) return null;
      if (element.dataset.contextId === props.contextId) return null;
      return element;
    };
    const over = (event: DragEvent) => {
      if (sameSource() && tabOf(event)) event.preventDefault();
    };
    const drop = (event: DragEvent) => {
      const tab = tabOf(event);
      const drag = currentDrag();
      if (!tab || !drag || !sameSource()) return;
      event.preventDefault();
      endDrag();
      void moveOut(drag.rows, { scope: "context", contextId: tab.dataset.contextId! });
    };
    document.addEventListener("dragover", over);
    document.addEventListener("drop", drop);
    return () => {
      document.removeEventListener("dragover", over);
      document.removeEventListener("drop", drop);
    };
  });

  // Rows -------------------------------------------------------------------------------------

  const renderRow = (row: Row, _index: number, active: boolean) => {
    const key = rowKey(row.kind, row.id);
    const hint = dropHint?.key === key ? ` drop-${dropHint.position}` : "";
    const common = {
      class: `nl-row${marked.has(key) ? " marked" : ""}${hint}${row.status === "completed" ? " done" : ""}`,
      draggable: editingKey !== key,
      "data-depth": String(row.depth),
      style: { paddingLeft: `${row.depth * 18}px` },
      drag: {
        dragstart: (e: DragEvent) => onDragStart(e, row),
        dragover: (e: DragEvent) => onDragOver(e, row),
        dragleave: () => dropHint?.key === key && setDropHint(null),
        drop: (e: DragEvent) => onDrop(e, row),
        dragend: () => {
          endDrag();
          setDropHint(null);
        },
      },
      onDblClick: () => setEditingKey(key),
    };
    const title =
      editingKey === key ? (
        <TitleEditor
          initial={row.title}
          onSave={(value) => void saveTitle(row, value)}
          onCancel={() => {
            setEditingKey(null);
            focusList();
          }}
        />
      ) : (
        <span class="nl-title">{row.title}</span>
      );
    const mark = marked.has(key) ? <span class="nl-mark" aria-label="Marked">●</span> : null;
    if (row.kind === "list") {
      return (
        <DragRow {...common} data-testid="list-row" data-list-id={row.id} data-collapsed={row.collapsed ? "true" : "false"}>
          {/* A row is one option of the list: its controls are for the mouse, their keys act
              on the row (Left, Right, Space), so nothing inside it takes the focus. */}
          <span
            class="nl-arrow"
            aria-hidden="true"
            title={row.collapsed ? "Expand (Right)" : "Collapse (Left)"}
            onClick={() => toggleCollapsed(row)}
          >
            {row.collapsed ? "▸" : "▾"}
          </span>
          {mark}
          <span class="visually-hidden">{row.collapsed ? "Collapsed list: " : "List: "}</span>
          <span class="nl-list-title">{title}</span>
          {!row.hasChildren ? <span class="muted nl-empty">empty</span> : null}
        </DragRow>
      );
    }
    const itemAttrs = tasks
      ? { "data-testid": "task-row", "data-task-id": row.id }
      : { "data-testid": "note-row", "data-note-id": row.id };
    return (
      <DragRow {...common} {...itemAttrs} data-list-id={row.level ?? undefined} aria-current={active ? "true" : undefined}>
        <span class="nl-arrow-space" />
        {mark}
        {tasks ? (
          <>
            <span
              class={`nl-status status-${row.status ?? "open"}`}
              aria-hidden="true"
              title={`${statusLabels[row.status ?? "open"] ?? row.status} — Space: done / not done, S: next state`}
              data-testid="task-status"
              onClick={() => toggleDone(row)}
            >
              {row.status === "completed" ? "✓" : ""}
            </span>
            <span class="visually-hidden">{statusLabels[row.status ?? "open"] ?? row.status}: </span>
          </>
        ) : (
          <span class="nl-note-icon" aria-hidden="true">¶</span>
        )}
        {title}
        {row.description && editingKey !== key ? (
          <span class="nl-desc muted" data-testid="row-description">
            {markdownPreview(row.description)}
          </span>
        ) : null}
        {tasks && row.status && row.status !== "open" && row.status !== "completed" ? (
          <span class={`badge status-badge-${row.status}`}>{statusLabels[row.status] ?? row.status}</span>
        ) : null}
      </DragRow>
    );
  };

  const inputId = tasks ? "new-task-input" : "new-note-input";
  const levelName = (() => {
    const level = targetLevel();
    return level ? listById.get(level)?.title ?? "" : "";
  })();

  return (
    <div
      class="nested-list"
      ref={box}
      onFocusIn={(e) => {
        // Focus arriving at the list with nothing active starts on its first row.
        if ((e.target as HTMLElement).classList?.contains("vlist") && activeIndex < 0 && rows[0]) {
          setActiveKey(rowKey(rows[0].kind, rows[0].id));
        }
      }}
    >
      <div class="toolbar">
        <input
          ref={input}
          class="nl-new"
          data-testid={inputId}
          placeholder={levelName ? `New ${noun} in “${levelName}” (N)` : `New ${noun} (N)`}
          aria-label={`New ${noun}`}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              e.currentTarget.value = "";
              focusList();
            } else {
              entry.onKeyDown(e);
            }
          }}
        />
        <ToolButton label="New list" shortcut="Shift+N" testId="new-list" onClick={() => void createList()} />
        <ToolButton
          label="Move to…"
          shortcut="M"
          disabled={!activeRow}
          onClick={() => setMoving(selection())}
        />
        {marked.size > 0 ? (
          <span class="badge" title="Marked rows (X to mark or unmark)">
            {marked.size} marked
          </span>
        ) : null}
      </div>
      <EntryAdds adds={entry.adds} />
      <ErrorText error={props.error ?? action.error} />
      <Loading when={props.loading && !data} />
      {data && rows.length === 0 ? <Empty>No {noun}s yet. Type above and press Enter.</Empty> : null}
      {data && rows.length > 0 ? (
        <VirtualList
          items={rows}
          rowHeight={rowHeight}
          rowKey={(row) => rowKey(row.kind, row.id)}
          renderRow={renderRow}
          activeIndex={activeIndex}
          onActiveChange={(index) => {
            const row = rows[index];
            // Another row takes the description being typed away with its details.
            if (row) whenMayLeave(() => setActiveKey(rowKey(row.kind, row.id)));
          }}
          onKeyDown={onKeyDown}
          label={props.label}
          class="nl-vlist"
          testId={`${noun}-list`}
        />
      ) : null}
      {activeRow?.kind === "item" && itemById.has(activeRow.id) ? (
        <ItemDetails
          key={activeRow.id}
          noun={noun}
          title={activeRow.title}
          description={activeRow.description ?? null}
          editRequest={descriptionRequest}
          onSave={async (description) => {
            // A refusal throws into the editor, which keeps the text and shows why.
            const stored = await source.describeItem(itemById.get(activeRow.id)!, description);
            if (stored && props.patch) props.patch(stored);
            else props.reload();
          }}
          onDone={focusList}
          onLost={(text) => {
            if (shown.current) setLost((kept) => [...kept, { id: ++lostId.current, title: activeRow.title, text }]);
            else props.onLostWithList?.({ noun, title: activeRow.title, text });
          }}
        />
      ) : null}
      {lost.map((kept) => (
        <KeptDescription
          key={kept.id}
          noun={noun}
          kept={kept}
          onAdd={async (title, text) => {
            const made = await source.createItem(title, null);
            if (!made) return props.reload();
            const stored = await source.describeItem(made, text.trim() ? text : null);
            if (stored && props.patch) props.patch(stored);
            else props.reload();
            setActiveKey(rowKey("item", made.id));
          }}
          onDismiss={() => setLost((all) => all.filter((k) => k.id !== kept.id))}
        />
      ))}
      <p class="muted nl-help">
        Enter: rename · D: description · Space: done · Tab / Shift+Tab: into list above / out · Alt+↑↓: reorder · Del:
        delete · X: mark · M: move
      </p>
      {moving && moving.length > 0 ? (
        <MoveDialog
          notebook={props.notebook}
          scope={source.scope}
          itemKind={source.itemKind}
          contextId={props.contextId}
          count={moving.length}
          onClose={() => {
            setMoving(null);
            focusList();
          }}
          onMove={async (target) => {
            // A refusal stays in the dialog, with the destination still chosen.
            await moveRows(moving, target);
            action.clear();
            setMoving(null);
            focusList();
          }}
        />
      ) : null}
    </div>
  );
}

type DragHandlers = Record<"dragstart" | "dragover" | "dragleave" | "drop" | "dragend", (event: DragEvent) => unknown>;

/**
 * A row element with its drag listeners added directly: they then fire for every drag event
 * dispatched on it, also where the element has no on… property for the event.
 */
function DragRow(props: JSX.HTMLAttributes<HTMLDivElement> & { drag: DragHandlers; [data: `data-${string}`]: unknown }): JSX.Element {
  const { drag, ...rest } = props;
  const element = useRef<HTMLDivElement>(null);
  const handlers = useRef(drag);
  handlers.current = drag;
  // Added as the row enters the page, so no drag can reach a row that has none yet.
  useLayoutEffect(() => {
    const node = element.current;
    if (!node) return;
    const names = Object.keys(handlers.current) as (keyof DragHandlers)[];
    const listeners = names.map((name) => [name, (event: Event) => handlers.current[name](event as DragEvent)] as const);
    for (const [name, listener] of listeners) node.addEventListener(name, listener);
    return () => {
      for (const [name, listener] of listeners) node.removeEventListener(name, listener);
    };
  }, []);
  return <div ref={element} {...rest} />;
}

function TitleEditor(props: { initial: string; onSave: (value: string) => void; onCancel: () => void }): JSX.Element {
  const [value, setValue] = useState(props.initial);
  const done = useRef(false);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (save: boolean) => {
    if (done.current) return;
    done.current = true;
    if (save) props.onSave(ref.current?.value ?? value);
    else props.onCancel();
  };
  return (
    <input
      ref={ref}
      class="nl-edit"
      data-testid="title-editor"
      aria-label="Title"
      value={value}
      onInput={(e) => setValue((e.currentTarget as HTMLInputElement).value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          finish(true);
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          finish(false);
        }
        e.stopPropagation();
      }}
      onBlur={() => finish(true)}
      onMouseDown={(e) => e.stopPropagation()}
    />
  );
}

/**
 * Chooses where marked rows go: another context, or the notebook's general lists, and there
 * the top level or one of its lists.
 */
function MoveDialog(props: {
  notebook: NotebookRef;
  scope: "context" | "project";
  itemKind: ItemKind;
  contextId: string | null;
  count: number;
  onClose: () => void;
  onMove: (target: MoveTarget) => Promise<void>;
}): JSX.Element {
  const [names, setNames] = useState<ContextName[] | null>(null);
  const { busy, error, setError, submit } = useSubmit();
  const [choice, setChoice] = useState("");
  useEffect(() => {
    getContextNames(props.notebook.id).then(
      (found) => {
        const others = found.filter((c) => c.id !== props.contextId);
        setNames(others);
        setChoice((current) => current || (props.scope === "context" ? "project" : others[0]?.id ?? ""));
      },
      (failure) => setError(errorText(failure)),
    );
  }, [props.notebook.id]);
  const target = (): MoveTarget =>
    choice === "project" ? { scope: "project", projectId: props.notebook.id } : { scope: "context", contextId: choice };
  const [lists, setLists] = useState<{ list: ListRecord; depth: number }[]>([]);
  const [listChoice, setListChoice] = useState("");
  useEffect(() => {
    setLists([]);
    setListChoice("");
    if (!choice) return;
    let current = true;
    targetLists(props.itemKind, target()).then(
      (found) => current && setLists(listsInTreeOrder(found)),
      (failure) => current && setError(errorText(failure)),
    );
    return () => {
      current = false;
    };
  }, [choice]);
  return (
    <Dialog title={props.count === 1 ? "Move 1 row" : `Move ${props.count} rows`} onClose={props.onClose} testId="move-dialog">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!choice) return;
          void submit(() => props.onMove(listChoice ? { ...target(), listId: listChoice } : target()));
        }}
      >
        <ErrorText error={error} onDismiss={() => setError(null)} />
        <label>
          To
          <select
            data-testid="move-target"
            value={choice}
            onChange={(e) => setChoice((e.currentTarget as HTMLSelectElement).value)}
          >
            {props.scope === "context" ? <option value="project">{props.notebook.name} — general lists</option> : null}
            {(names ?? []).map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
        {lists.length > 0 ? (
          <label>
            Into
            <select
              data-testid="move-target-list"
              value={listChoice}
              onChange={(e) => setListChoice((e.currentTarget as HTMLSelectElement).value)}
            >
              <option value="">Top level</option>
              {lists.map(({ list, depth }) => (
                <option key={list.id} value={list.id}>
                  {"\u00a0\u00a0".repeat(depth + 1) + list.title}
                </option>
              ))}
            </select>
          </label>
        ) : null}
        {names && names.length === 0 && props.scope === "project" ? <p class="muted">This notebook has no contexts.</p> : null}
        <div class="dialog-buttons">
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="submit" class="primary" data-testid="move-ok" disabled={!choice || busy}>
            Move
          </button>
        </div>
      </form>
    </Dialog>
  );
}
