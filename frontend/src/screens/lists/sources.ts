// The four kinds of nested lists (a context's tasks and notes, the notebook's general tasks and
// notes) behind one interface, so one component shows and edits them all.
import type { MoveScope } from "../../api/records";
import * as api from "./api";
import { diffArrangement, flatOrder, itemOrder, type Arrangement, type TreeItem, type TreeList } from "./tree";

export type ItemKind = "task" | "note";

export interface ListData {
  lists: TreeList[];
  items: TreeItem[];
}

export interface ListSource {
  itemKind: ItemKind;
  scope: MoveScope;
  /** The context id (scope "context") or the notebook id (scope "project"). */
  ownerId: string;
  load(): Promise<ListData>;
  // The writes of one item answer with the item as stored (null when the reply carries none),
  // so the list changes that one row instead of being read again.
  createItem(title: string, listId: string | null): Promise<TreeItem | null>;
  createList(title: string, parentListId: string | null): Promise<void>;
  renameItem(item: TreeItem, title: string): Promise<TreeItem | null>;
  /** Writes the description (Markdown; null or "" clears it), keeping the title. */
  describeItem(item: TreeItem, description: string | null): Promise<TreeItem | null>;
  renameList(list: TreeList, title: string): Promise<void>;
  deleteItem(id: string): Promise<void>;
  deleteList(id: string): Promise<void>;
  setCollapsed(id: string, collapsed: boolean): Promise<void>;
  /** Tasks only. */
  setStatus?(id: string, status: string): Promise<TreeItem | null>;
  /** Stores a rearrangement of the tree. */
  store(before: Arrangement, after: Arrangement, lists: readonly TreeList[]): Promise<void>;
  moveItems(ids: string[], target: api.MoveTarget): Promise<void>;
  moveList(id: string, target: api.MoveTarget): Promise<void>;
}

function toTreeList(list: api.ListRecord): TreeList {
  return {
    id: list.id,
    title: list.title,
    parentListId: list.parentListId ?? null,
    isCollapsed: !!list.isCollapsed,
    orderIndex: list.orderIndex ?? null,
  };
}

function isRecord(reply: unknown): reply is { id: string } {
  return typeof reply === "object" && reply !== null && typeof (reply as { id?: unknown }).id === "string";
}

/** The item of a task command's reply, when it carries the task. */
function replyTask(reply: unknown): TreeItem | null {
  return isRecord(reply) ? taskItem(reply as api.Task) : null;
}

/** The item of a note command's reply, when it carries the note. */
function replyNote(reply: unknown): TreeItem | null {
  return isRecord(reply) ? noteItem(reply as api.Note) : null;
}

const noteTypeOf = (item: TreeItem) => (item as NoteItem).noteType ?? null;

// Records are never changed in place (a write replaces the record), so the item made from one
// is kept with it: a large list read once and then edited keeps its other items as they were.
const itemsOfRecords = new WeakMap<object, TreeItem>();

function kept<R extends object, I extends TreeItem>(record: R, make: (record: R) => I): I {
  let item = itemsOfRecords.get(record) as I | undefined;
  if (!item) {
    item = make(record);
    itemsOfRecords.set(record, item);
  }
  return item;
}

export function taskItem(task: api.Task): TreeItem {
  return kept(task, (t) => ({
    id: t.id,
    title: t.title,
    listId: t.listId ?? null,
    orderIndex: t.orderIndex ?? null,
    status: t.status,
    description: t.description ?? null,
  }));
}

interface NoteItem extends TreeItem {
  noteType?: string;
}

export function noteItem(note: api.Note): NoteItem {
  return kept(note, (n) => ({
    id: n.id,
    title: n.title,
    listId: n.listId ?? null,
    orderIndex: n.orderIndex ?? null,
    description: n.description ?? null,
    noteType: n.noteType,
  }));
}

export function listData(lists: api.ListRecord[], items: TreeItem[]): ListData {
  return { lists: lists.map(toTreeList), items };
}

/** Parent changes first (by the list update, which needs the title repeated), then order. */
async function storeListParents(
  change: ReturnType<typeof diffArrangement>,
  lists: readonly TreeList[],
  update: (listId: string, title: string, parentListId: string | null) => Promise<unknown>,
): Promise<void> {
  const titles = new Map(lists.map((l) => [l.id, l.title]));
  for (const moved of change.movedLists) {
    await update(moved.id, titles.get(moved.id) ?? "", moved.parentListId);
  }
}

function flatWith<K extends string>(after: Arrangement, itemKind: K): { id: string; kind: K | "list" }[] {
  return flatOrder(after).map((entry) => ({ id: entry.id, kind: entry.kind === "list" ? "list" : itemKind }));
}

export function contextTaskSource(contextId: string): ListSource {
  return {
    itemKind: "task",
    scope: "context",
    ownerId: contextId,
    async load() {
      const [tasks, lists] = await Promise.all([api.listContextTasks(contextId), api.listContextTaskLists(contextId)]);
      return listData(lists, tasks.map(taskItem));
    },
    async createItem(title, listId) {
      return replyTask(await api.createContextTask(contextId, title, listId));
    },
    async createList(title, parentListId) {
      await api.createContextTaskList(contextId, title, parentListId);
    },
    async renameItem(item, title) {
      return replyTask(await api.updateContextTask(item.id, title, item.description ?? null));
    },
    async describeItem(item, description) {
      return replyTask(await api.updateContextTask(item.id, item.title, description || null));
    },
    async renameList(list, title) {
      // Without the parent the update would lift a nested list to the top.
      await api.updateContextTaskList(list.id, title, list.parentListId);
    },
    async deleteItem(id) {
      await api.deleteContextTask(id);
    },
    async deleteList(id) {
      await api.deleteContextTaskList(id);
    },
    async setCollapsed(id, collapsed) {
      await api.toggleContextTaskListCollapsed(id, collapsed);
    },
    async setStatus(id, status) {
      return replyTask(await api.setContextTaskStatus(id, status));
    },
    async store(before, after, lists) {
      // A context's tasks have no mixed flat order: lists by sibling order, tasks by their own.
      const change = diffArrangement(before, after);
      await storeListParents(change, lists, api.updateContextTaskList);
      for (const moved of change.movedItems) await api.moveContextTaskToList(moved.id, moved.listId);
      for (const level of change.reorderedListLevels) await api.reorderContextTaskLists(contextId, level.ids);
      if (change.itemsReordered) await api.reorderContextTasks(contextId, itemOrder(after));
    },
    async moveItems(ids, target) {
      await api.moveTasks(ids, "context", target);
    },
    async moveList(id, target) {
      await api.moveTaskList(id, "context", target);
    },
  };
}

/**
 * A context's notes. Their lists come with the context's details, which the view loads anyway;
 * `load` reads them the same way when used alone.
 */
export function contextNoteSource(contextId: string): ListSource {
  return {
    itemKind: "note",
    scope: "context",
    ownerId: contextId,
    async load() {
      const details = await api.getContextDetails(contextId);
      return listData(details.lists, details.notes.map(noteItem));
    },
    async createItem(title, listId) {
      const note = await api.createContextNote(contextId, title);
      return replyNote(listId ? await api.moveContextNoteToList(note.id, listId) : note);
    },
    async createList(title, parentListId) {
      await api.createContextNoteList(contextId, title, parentListId);
    },
    async renameItem(item, title) {
      return replyNote(await api.updateContextNote(item.id, title, item.description ?? null, noteTypeOf(item)));
    },
    async describeItem(item, description) {
      return replyNote(await api.updateContextNote(item.id, item.title, description || null, noteTypeOf(item)));
    },
    async renameList(list, title) {
      await api.updateContextNoteList(list.id, title, list.parentListId);
    },
    async deleteItem(id) {
      await api.deleteContextNote(id);
    },
    async deleteList(id) {
      await api.deleteContextNoteList(id);
    },
    async setCollapsed(id, collapsed) {
      await api.toggleContextNoteListCollapsed(id, collapsed);
    },
    async store(before, after, lists) {
      await storeListParents(diffArrangement(before, after), lists, api.updateContextNoteList);
      await api.reorderContextNotesAndLists(contextId, flatWith(after, "note"));
    },
    async moveItems(ids, target) {
      await api.moveNotes(ids, "context", target);
    },
    async moveList(id, target) {
      await api.moveNoteList(id, "context", target);
    },
  };
}

export function projectTaskSource(projectId: string): ListSource {
  return {
    itemKind: "task",
    scope: "project",
    ownerId: projectId,
    async load() {
      const [tasks, lists] = await Promise.all([api.getProjectTasks(projectId), api.listProjectTaskLists(projectId)]);
      return listData(lists, tasks.map(taskItem));
    },
    async createItem(title, listId) {
      return replyTask(await api.createProjectTask(projectId, title, listId));
    },
    async createList(title, parentListId) {
      await api.createProjectTaskList(projectId, title, parentListId);
    },
    async renameItem(item, title) {
      return replyTask(await api.updateProjectTask(item.id, title, item.description ?? null));
    },
    async describeItem(item, description) {
      return replyTask(await api.updateProjectTask(item.id, item.title, description || null));
    },
    async renameList(list, title) {
      await api.updateProjectTaskList(list.id, title, list.parentListId);
    },
    async deleteItem(id) {
      await api.deleteProjectTask(id);
    },
    async deleteList(id) {
      await api.deleteProjectTaskList(id);
    },
    async setCollapsed(id, collapsed) {
      await api.toggleProjectTaskListCollapsed(id, collapsed);
    },
    async setStatus(id, status) {
      return replyTask(await api.setProjectTaskStatus(id, status));
    },
    async store(before, after, lists) {
      await storeListParents(diffArrangement(before, after), lists, api.updateProjectTaskList);
      await api.reorderProjectTasksAndLists(projectId, flatWith(after, "task"));
    },
    async moveItems(ids, target) {
      await api.moveTasks(ids, "project", target);
    },
    async moveList(id, target) {
      await api.moveTaskList(id, "project", target);
    },
  };
}

export function projectNoteSource(projectId: string): ListSource {
  return {
    itemKind: "note",
    scope: "project",
    ownerId: projectId,
    async load() {
      const [notes, lists] = await Promise.all([api.getProjectNotes(projectId), api.listProjectNoteLists(projectId)]);
      return listData(lists, notes.map(noteItem));
    },
    async createItem(title, listId) {
      const note = await api.createProjectNote(projectId, title);
      return replyNote(listId ? await api.moveProjectNoteToList(note.id, listId) : note);
    },
    async createList(title, parentListId) {
      await api.createProjectNoteList(projectId, title, parentListId);
    },
    async renameItem(item, title) {
      return replyNote(await api.updateProjectNote(item.id, title, item.description ?? null, noteTypeOf(item)));
    },
    async describeItem(item, description) {
      return replyNote(await api.updateProjectNote(item.id, item.title, description || null, noteTypeOf(item)));
    },
    async renameList(list, title) {
      await api.updateProjectNoteList(list.id, title, list.parentListId);
    },
    async deleteItem(id) {
      await api.deleteProjectNote(id);
    },
    async deleteList(id) {
      await api.deleteProjectNoteList(id);
    },
    async setCollapsed(id, collapsed) {
      await api.toggleProjectNoteListCollapsed(id, collapsed);
    },
    async store(before, after, lists) {
      await storeListParents(diffArrangement(before, after), lists, api.updateProjectNoteList);
      await api.reorderProjectNotesAndLists(projectId, flatWith(after, "note"));
    },
    async moveItems(ids, target) {
      await api.moveNotes(ids, "project", target);
    },
    async moveList(id, target) {
      await api.moveNoteList(id, "project", target);
    },
  };
}

/** The lists of a move target that rows of this kind can go into. */
export async function targetLists(itemKind: ItemKind, target: api.MoveTarget): Promise<api.ListRecord[]> {
  if (target.scope === "project") {
    const projectId = target.projectId!;
    return itemKind === "task" ? api.listProjectTaskLists(projectId) : api.listProjectNoteLists(projectId);
  }
  const contextId = target.contextId!;
  return itemKind === "task" ? api.listContextTaskLists(contextId) : (await api.getContextDetails(contextId)).lists;
}

/** Lists in tree order (parents before their children, siblings by their order), with their depth. */
export function listsInTreeOrder(lists: readonly api.ListRecord[]): { list: api.ListRecord; depth: number }[] {
  const known = new Set(lists.map((l) => l.id));
  const children = new Map<string | null, api.ListRecord[]>();
  for (const list of lists) {
    // A parent that is not among the lists puts the list at the top level rather than losing it.
    const parent = list.parentListId && known.has(list.parentListId) ? list.parentListId : null;
    children.set(parent, [...(children.get(parent) ?? []), list]);
  }
  const out: { list: api.ListRecord; depth: number }[] = [];
  const walk = (parent: string | null, depth: number) => {
    for (const list of [...(children.get(parent) ?? [])].sort((a, b) => a.orderIndex - b.orderIndex)) {
      out.push({ list, depth });
      walk(list.id, depth + 1);
    }
  };
  walk(null, 0);
  return out;
}
