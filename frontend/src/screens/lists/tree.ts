// The nested lists as a tree, its rows as shown, and the rearrangements the user makes.
//
// A level is the top level (null) or a list; it shows its sublists first, then its items. The
// stored order is per level (items among items, lists among siblings), so the tree is rebuilt
// from the records by their order indexes on every load.

export interface TreeList {
  id: string;
  title: string;
  parentListId: string | null;
  isCollapsed: boolean;
  orderIndex: number | null;
}

export interface TreeItem {
  id: string;
  title: string;
  listId: string | null;
  orderIndex: number | null;
  status?: string;
  description?: string | null;
}

/** A level: the top (null) or a list id. */
export type Level = string | null;

/** Per level, the ordered ids of its sublists and of its items. */
export interface Arrangement {
  lists: Map<Level, string[]>;
  items: Map<Level, string[]>;
}

export type RowKind = "list" | "item";

export interface Row {
  kind: RowKind;
  id: string;
  depth: number;
  /** The level the row sits in: its list (items) or parent list (lists). */
  level: Level;
  title: string;
  /** Lists: whether they hold anything, for the collapse arrow. */
  hasChildren: boolean;
  collapsed: boolean;
  status?: string;
  description?: string | null;
}

export function rowKey(kind: RowKind, id: string): string {
  return `${kind}:${id}`;
}

function byOrder<T extends { orderIndex: number | null }>(records: readonly T[]): readonly T[] {
  // Records usually come in order (the commands sort them): those are taken as they are.
  let ordered = true;
  for (let i = 1; i < records.length && ordered; i++) {
    ordered = (records[i - 1]!.orderIndex ?? Number.MAX_SAFE_INTEGER) <= (records[i]!.orderIndex ?? Number.MAX_SAFE_INTEGER);
  }
  if (ordered) return records;
  // Stable: records of equal index keep the order the command gave them in.
  return records
    .map((record, index) => ({ record, index }))
    .sort((a, b) => {
      const x = a.record.orderIndex ?? Number.MAX_SAFE_INTEGER;
      const y = b.record.orderIndex ?? Number.MAX_SAFE_INTEGER;
      return x - y || a.index - b.index;
    })
    .map((entry) => entry.record);
}

/**
 * Groups the records by level. An item or list whose list is missing (deleted meanwhile, or a
 * parent loop) is shown at the top level rather than lost.
 */
export function arrange(lists: readonly TreeList[], items: readonly TreeItem[]): Arrangement {
  const known = new Set(lists.map((l) => l.id));
  const parentOf = new Map(lists.map((l) => [l.id, l.parentListId && known.has(l.parentListId) ? l.parentListId : null]));
  // A list whose ancestors loop back to it cannot be reached from the top: lift it there.
  for (const list of lists) {
    const seen = new Set<string>([list.id]);
    let current = parentOf.get(list.id) ?? null;
    while (current !== null) {
      if (seen.has(current)) {
        parentOf.set(list.id, null);
        break;
      }
      seen.add(current);
      current = parentOf.get(current) ?? null;
    }
  }
  const arrangement: Arrangement = { lists: new Map(), items: new Map() };
  for (const list of byOrder(lists)) {
    const level = parentOf.get(list.id) ?? null;
    push(arrangement.lists, level, list.id);
  }
  for (const item of byOrder(items)) {
    const level = item.listId && known.has(item.listId) ? item.listId : null;
    push(arrangement.items, level, item.id);
  }
  return arrangement;
}

function push(map: Map<Level, string[]>, level: Level, id: string): void {
  const ids = map.get(level);
  if (ids) ids.push(id);
  else map.set(level, [id]);
}

const indexes = new WeakMap<readonly { id: string }[], Map<string, unknown>>();

/** Records by id; built once per array of records, which is never changed in place. */
export function byId<R extends { id: string }>(records: readonly R[]): ReadonlyMap<string, R> {
  let index = indexes.get(records) as Map<string, R> | undefined;
  if (!index) {
    index = new Map();
    for (const record of records) index.set(record.id, record);
    indexes.set(records, index);
  }
  return index;
}

// The row of an item is kept while the item and its place are the same, so that a list shown
// again after one edit makes new rows only for what changed.
const itemRows = new WeakMap<TreeItem, Row>();

function itemRow(item: TreeItem, depth: number, level: Level): Row {
  const description = item.description ?? null;
  const kept = itemRows.get(item);
  if (kept && kept.depth === depth && kept.level === level && kept.title === item.title && kept.status === item.status && kept.description === description) {
    return kept;
  }
  const row: Row = { kind: "item", id: item.id, depth, level, title: item.title, hasChildren: false, collapsed: false, status: item.status, description };
  itemRows.set(item, row);
  return row;
}

/** The rows shown: depth-first, sublists before items, children of collapsed lists hidden. */
export function flatten(
  lists: readonly TreeList[],
  items: readonly TreeItem[],
  arrangement: Arrangement = arrange(lists, items),
): Row[] {
  const listById = byId(lists);
  const itemById = byId(items);
  const rows: Row[] = [];
  const walk = (level: Level, depth: number) => {
    for (const id of arrangement.lists.get(level) ?? []) {
      const list = listById.get(id)!;
      const hasChildren =
        (arrangement.lists.get(id)?.length ?? 0) + (arrangement.items.get(id)?.length ?? 0) > 0;
      rows.push({ kind: "list", id, depth, level, title: list.title, hasChildren, collapsed: list.isCollapsed });
      if (!list.isCollapsed) walk(id, depth + 1);
    }
    for (const id of arrangement.items.get(level) ?? []) rows.push(itemRow(itemById.get(id)!, depth, level));
  };
  walk(null, 0);
  return rows;
}

/**
 * The whole tree as one sequence for the commands that store a flat order: each item directly
 * follows its own list (items of a level first, then its sublists), so the command puts every
 * item back into the list that precedes it most closely.
 */
export function flatOrder(arrangement: Arrangement): { id: string; kind: "list" | "item" }[] {
  const out: { id: string; kind: "list" | "item" }[] = [];
  const walk = (level: Level) => {
    for (const id of arrangement.items.get(level) ?? []) out.push({ id, kind: "item" });
    for (const id of arrangement.lists.get(level) ?? []) {
      out.push({ id, kind: "list" });
      walk(id);
    }
  };
  walk(null);
  return out;
}

/** Every item id in tree order (for the commands that take all ids of a kind in one order). */
export function itemOrder(arrangement: Arrangement): string[] {
  return flatOrder(arrangement)
    .filter((entry) => entry.kind === "item")
    .map((entry) => entry.id);
}

export function cloneArrangement(a: Arrangement): Arrangement {
  return {
    lists: new Map([...a.lists].map(([k, v]) => [k, [...v]])),
    items: new Map([...a.items].map(([k, v]) => [k, [...v]])),
  };
}

export function levelOf(a: Arrangement, kind: RowKind, id: string): Level | undefined {
  const map = kind === "list" ? a.lists : a.items;
  for (const [level, ids] of map) if (ids.includes(id)) return level;
  return undefined;
}

/** Whether `candidate` is `listId` or lies inside it. */
export function isWithin(a: Arrangement, candidate: Level, listId: string): boolean {
  let current = candidate;
  const seen = new Set<string>();
  while (current !== null && !seen.has(current)) {
    if (current === listId) return true;
    seen.add(current);
    current = levelOf(a, "list", current) ?? null;
  }
  return false;
}

/**
 * Moves an item or a list to a level at an index among the level's rows of its kind. Returns
 * the new arrangement, or null when the move is impossible (a list into itself) or changes
 * nothing.
 */
export function moveTo(a: Arrangement, kind: RowKind, id: string, target: Level, index: number): Arrangement | null {
  const from = levelOf(a, kind, id);
  if (from === undefined) return null;
  if (kind === "list" && isWithin(a, target, id)) return null;
  const next = cloneArrangement(a);
  const map = kind === "list" ? next.lists : next.items;
  const source = map.get(from)!;
  const oldIndex = source.indexOf(id);
  source.splice(oldIndex, 1);
  const destination = map.get(target) ?? [];
  map.set(target, destination);
  // Taking the row out shifts the later ones of its own level up by one.
  let at = from === target && oldIndex < index ? index - 1 : index;
  at = Math.max(0, Math.min(destination.length, at));
  destination.splice(at, 0, id);
  if (from === target && at === oldIndex) return null;
  return next;
}

export type DropPosition = "before" | "inside" | "after";

/** Where a drop at a vertical offset of a row lands: lists have a middle band for "inside". */
export function dropPosition(kind: RowKind, offsetY: number, height: number): DropPosition {
  const ratio = height > 0 && Number.isFinite(offsetY) ? offsetY / height : 0.5;
  if (kind === "list") {
    if (ratio < 0.25) return "before";
    if (ratio > 0.75) return "after";
    return "inside";
  }
  return ratio < 0.5 ? "before" : "after";
}

/** The arrangement after dropping the row `dragged` at `position` of the row `target`. */
export function applyDrop(
  a: Arrangement,
  dragged: { kind: RowKind; id: string },
  target: { kind: RowKind; id: string },
  position: DropPosition,
): Arrangement | null {
  if (dragged.kind === target.kind && dragged.id === target.id) return null;
  const targetLevel = levelOf(a, target.kind, target.id);
  if (targetLevel === undefined) return null;
  const siblings = (kind: RowKind, level: Level) => (kind === "list" ? a.lists : a.items).get(level) ?? [];

  if (dragged.kind === "item") {
    if (target.kind === "item") {
      const index = siblings("item", targetLevel).indexOf(target.id) + (position === "after" ? 1 : 0);
      return moveTo(a, "item", dragged.id, targetLevel, index);
    }
    // Onto a list row: before it leaves the item in the list's own level (its items follow
    // the sublists); inside appends to the list; after is the list's first row.
    if (position === "before") return moveTo(a, "item", dragged.id, targetLevel, 0);
    if (position === "inside") return moveTo(a, "item", dragged.id, target.id, siblings("item", target.id).length);
    return moveTo(a, "item", dragged.id, target.id, 0);
  }

  if (target.kind === "list") {
    if (position === "inside") {
      return moveTo(a, "list", dragged.id, target.id, siblings("list", target.id).length);
    }
    const index = siblings("list", targetLevel).indexOf(target.id) + (position === "after" ? 1 : 0);
    return moveTo(a, "list", dragged.id, targetLevel, index);
  }
  // A list dropped at an item joins that item's level after its sublists.
  return moveTo(a, "list", dragged.id, targetLevel, siblings("list", targetLevel).length);
}

/** Tab: into the sibling list shown above the row (as its last row of that kind). */
export function nestIntoListAbove(a: Arrangement, kind: RowKind, id: string): Arrangement | null {
  const level = levelOf(a, kind, id);
  if (level === undefined) return null;
  const lists = a.lists.get(level) ?? [];
  let above: string | undefined;
  if (kind === "list") {
    const index = lists.indexOf(id);
    above = index > 0 ? lists[index - 1] : undefined;
  } else {
    // Items follow the sublists of their level, so the list above is the last sublist.
    above = lists[lists.length - 1];
  }
  if (above === undefined) return null;
  const into = (kind === "list" ? a.lists : a.items).get(above) ?? [];
  return moveTo(a, kind, id, above, into.length);
}

/** Shift+Tab: out of the row's list into the level around it, right after that list. */
export function unnest(a: Arrangement, kind: RowKind, id: string): Arrangement | null {
  const level = levelOf(a, kind, id);
  if (level === undefined || level === null) return null;
  const outer = levelOf(a, "list", level) ?? null;
  if (kind === "list") {
    const index = (a.lists.get(outer) ?? []).indexOf(level) + 1;
    return moveTo(a, "list", id, outer, index);
  }
  return moveTo(a, "item", id, outer, 0);
}

/** Alt+Up / Alt+Down: swaps the row with its neighbour of the same kind in its level. */
export function shift(a: Arrangement, kind: RowKind, id: string, by: -1 | 1): Arrangement | null {
  const level = levelOf(a, kind, id);
  if (level === undefined) return null;
  const ids = (kind === "list" ? a.lists : a.items).get(level) ?? [];
  const index = ids.indexOf(id);
  const to = index + by;
  if (to < 0 || to >= ids.length) return null;
  return moveTo(a, kind, id, level, by > 0 ? to + 1 : to);
}

/** The ids of a list and all lists inside it. */
export function subtreeLists(a: Arrangement, listId: string): string[] {
  const out = [listId];
  for (let i = 0; i < out.length; i++) out.push(...(a.lists.get(out[i]!) ?? []));
  return out;
}

/** What a rearrangement changed, for the commands that store it. */
export interface ArrangementChange {
  /** Items whose list changed, with the new list. */
  movedItems: { id: string; listId: Level }[];
  /** Lists whose parent changed, with the new parent. */
  movedLists: { id: string; parentListId: Level }[];
  /** Levels whose order of sublists changed, with the new order. */
  reorderedListLevels: { level: Level; ids: string[] }[];
  /** Whether any level's order of items changed. */
  itemsReordered: boolean;
}

export function diffArrangement(before: Arrangement, after: Arrangement): ArrangementChange {
  const levelMap = (map: Map<Level, string[]>) => {
    const out = new Map<string, Level>();
    for (const [level, ids] of map) for (const id of ids) out.set(id, level);
    return out;
  };
  const itemsBefore = levelMap(before.items);
  const listsBefore = levelMap(before.lists);
  const change: ArrangementChange = { movedItems: [], movedLists: [], reorderedListLevels: [], itemsReordered: false };
  for (const [id, level] of levelMap(after.items)) {
    if (itemsBefore.get(id) !== level) change.movedItems.push({ id, listId: level });
  }
  for (const [id, level] of levelMap(after.lists)) {
    if (listsBefore.get(id) !== level) change.movedLists.push({ id, parentListId: level });
  }
  const same = (x: string[] | undefined, y: string[] | undefined) =>
    (x ?? []).length === (y ?? []).length && (x ?? []).every((v, i) => v === (y ?? [])[i]);
  for (const [level, ids] of after.lists) {
    // A level left empty has nothing to order.
    if (ids.length > 0 && !same(ids, before.lists.get(level))) change.reorderedListLevels.push({ level, ids });
  }
  for (const [level, ids] of after.items) {
    if (!same(ids, before.items.get(level))) change.itemsReordered = true;
  }
  return change;
}

/**
 * The records with `item` written into them: the record of its id takes its fields, or it is
 * added at the end (its order index places it). One record changes; the others are kept as they
 * are, so a large list is not rebuilt from a new read.
 */
export function upsertItem<R extends { id: string }>(records: readonly R[], item: TreeItem): R[] {
  const at = records.findIndex((r) => r.id === item.id);
  if (at < 0) return [...records, item as unknown as R];
  const next = records.slice();
  next[at] = { ...records[at]!, ...item };
  return next;
}
