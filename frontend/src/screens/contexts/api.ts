// Typed wrappers of the commands behind the notebook home: contexts and their status, tabs,
// task counts, the remembered view, context search and groups.
import { call } from "../../bridge";
import type {
  ContextGroupMember,
  ContextGroupWithMembers,
  ContextWithFolder as GeneratedContextWithFolder,
  SessionContext,
  StartingFoldersResult,
} from "../../generated/replies";

export type ContextStatus = "active" | "next" | "archived" | "completed";
export const statuses: readonly ContextStatus[] = ["active", "next", "archived", "completed"];

export const contextKinds: readonly { id: string; title: string }[] = [
  { id: "build", title: "Build" },
  { id: "investigate", title: "Investigate" },
  { id: "series", title: "Series" },
  { id: "custom", title: "Custom" },
];

/** A context as the notebook home reads it; its status is one of the four. */
export type Context = Omit<
  Pick<
    SessionContext,
    | "id"
    | "projectId"
    | "name"
    | "description"
    | "createdAt"
    | "updatedAt"
    | "completedAt"
    | "retro"
    | "linkedPaths"
    | "status"
    | "tabOrder"
    | "isWelcome"
    | "kind"
  >,
  "status"
> & { status: ContextStatus };

/** A context reply as the page reads it: the native side writes only the four statuses. */
const asContext = <T extends SessionContext | SessionContext[]>(reply: Promise<T>) =>
  reply as unknown as Promise<T extends SessionContext[] ? Context[] : Context>;

/** A context's place in a group, as far as the page reads it. */
export type GroupMember = Pick<
  ContextGroupMember,
  "id" | "groupId" | "contextId" | "position" | "contextName" | "contextStatus"
>;

/** A group with its members, as far as the page reads it. */
export type Group = Pick<ContextGroupWithMembers, "id" | "projectId" | "name" | "description" | "position"> & {
  members: GroupMember[];
};

export type StartingFolders = StartingFoldersResult;

/** A new context with its folder, its context as the notebook home reads it. */
export type ContextWithFolder = Omit<GeneratedContextWithFolder, "context"> & { context: Context };

export const getContexts = (projectId: string) => asContext(call("db_get_project_contexts", { projectId }));

export const getTaskCounts = (projectId: string) => call("db_get_project_task_counts", { projectId });

export const getContextView = (projectId: string) => call("db_get_project_context_view", { projectId });
export const setContextView = (projectId: string, view: string) =>
  call("db_set_project_context_view", { projectId, view });

export const createContext = (projectId: string, name: string, description?: string | null, kind?: string | null) =>
  asContext(call("db_create_context", { projectId, name, description: description ?? null, kind: kind ?? null }));

export const createContextWithFolder = (
  projectId: string,
  name: string,
  description: string | null,
  kind: string | null,
  folderRelPath: string,
) =>
  call("db_create_context_with_folder", { projectId, name, description, kind, folderRelPath }) as Promise<ContextWithFolder>;

export const scaffoldStartingFolders = (folderPath: string, kind: string) =>
  call("db_scaffold_starting_folders", { folderPath, kind });

export const updateContext = (contextId: string, name: string, description: string, kind: string | null) =>
  asContext(call("db_update_context", {
    contextId,
    name,
    description: description || null,
    clearDescription: description ? null : true,
    kind,
  }));

export const updateRetro = (contextId: string, retro: string) => asContext(call("db_update_context_retro", { contextId, retro }));
export const deleteContext = (contextId: string) => call("db_delete_context", { contextId });
export const markWelcome = (contextId: string) => call("db_mark_context_as_welcome", { contextId });
export const setNext = (contextId: string, next: boolean) => asContext(call("db_set_context_next", { contextId, next }));
export const setArchived = (contextId: string, archived: boolean) =>
  asContext(call("db_set_context_archived", { contextId, archived }));
export const setCompleted = (contextId: string, completed: boolean, retro: string | null) =>
  asContext(call("db_set_context_completed", { contextId, completed, retro }));
export const setTabVisible = (contextId: string, visible: boolean) =>
  asContext(call("db_set_context_tab_visible", { contextId, visible }));
export const reorderTabs = (projectId: string, orderedContextIds: string[], status: "active" | "next") =>
  call("db_reorder_active_context_tabs", { projectId, orderedContextIds, status });

export const searchContexts = (projectId: string, query: string) =>
  call("db_search_project_contexts", { projectId, query, excludeIds: [], limit: 20 });

export const listGroups = (projectId: string) => call("db_list_project_groups", { projectId });
export const listContextGroups = (contextId: string) => call("db_list_context_groups", { contextId });
export const createGroup = (projectId: string, name: string, description: string | null, contextIds: string[]) =>
  contextIds.length > 0
    ? call("db_create_group_with_members", { projectId, name, description, contextIds })
    : call("db_create_group", { projectId, name, description });
export const updateGroup = (id: string, name: string, description: string | null) =>
  call("db_update_group", { id, name, description });
export const deleteGroup = (id: string) => call("db_delete_group", { id });
export const addToGroup = (groupId: string, contextId: string) => call("db_add_context_to_group", { groupId, contextId });
export const removeFromGroup = (groupId: string, contextId: string) =>
  call("db_remove_context_from_group", { groupId, contextId });
export const reorderGroup = (groupId: string, orderedContextIds: string[]) =>
  call("db_reorder_group_members", { groupId, orderedContextIds });

/** Moves the item at `from` one place left (-1) or right (+1); null when it cannot move. */
export function moveBy<T>(list: readonly T[], from: number, by: -1 | 1): T[] | null {
  const to = from + by;
  if (from < 0 || from >= list.length || to < 0 || to >= list.length) return null;
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item!);
  return next;
}

/** Moves `id` to stand before `beforeId` (or last when null). */
export function moveBefore(ids: readonly string[], id: string, beforeId: string | null): string[] {
  const rest = ids.filter((x) => x !== id);
  const at = beforeId === null ? rest.length : rest.indexOf(beforeId);
  rest.splice(at < 0 ? rest.length : at, 0, id);
  return rest;
}
