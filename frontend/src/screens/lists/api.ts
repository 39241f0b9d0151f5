// Typed wrappers of the commands behind notes, tasks, their lists, a context's details and
// linked documents, markers and clips.
import { call } from "../../bridge";
import type { MoveScope } from "../../api/records";
import type {
  Clip,
  ContextLinkReconcileReport,
  ContextNote,
  ContextNoteList,
  ContextDetails,
  ContextDocument,
  ContextName,
  ContextPathClaim,
  ContextTask,
  ContextTaskList,
  LinkedFolderDetail,
  LinkIssue,
  Marker,
  MovedCount,
  ProjectNote,
  ProjectNoteList,
  ProjectTask,
  ProjectTaskList,
} from "../../generated/replies";

export type TaskStatus = "open" | "urgent" | "in_progress" | "completed";
export const taskStatuses: readonly TaskStatus[] = ["open", "in_progress", "urgent", "completed"];

/** The fields the lists read, which the records of both families carry alike. */
type Shared<A, B, K extends keyof A & keyof B> = Pick<A, K> & Pick<B, K>;

/** A task of a context or of the notebook. */
export type Task = Shared<ContextTask, ProjectTask, "id" | "title" | "description" | "status" | "listId" | "orderIndex"> & {
  contextId?: string;
  projectId?: string;
};

/** A note of a context or of the notebook. */
export type Note = Shared<ContextNote, ProjectNote, "id" | "title" | "description" | "noteType" | "listId" | "orderIndex"> & {
  contextId?: string;
  projectId?: string;
};

/** A note list or task list, of a context or of the notebook. */
export type ListRecord = Shared<
  ContextNoteList | ContextTaskList,
  ProjectNoteList | ProjectTaskList,
  "id" | "title" | "parentListId" | "isCollapsed" | "orderIndex"
>;

export type DocumentIssue = LinkIssue;
export type LinkedFolder = LinkedFolderDetail;
export type { ContextDetails, ContextDocument, ContextName };

export type PathClaim = ContextPathClaim;

export type ReconcileReport = ContextLinkReconcileReport;

export type { Clip, Marker };

export type MoveResult = MovedCount;

export type FlatKind = "list" | "task" | "note";

// Context ----------------------------------------------------------------------------------

export const getContextDetails = (contextId: string) =>
  call("db_get_context_details", { contextId });
export const getContextNames = (projectId: string) =>
  call("db_get_project_context_names", { projectId });
export const updateRetro = (contextId: string, retro: string) =>
  call("db_update_context_retro", { contextId, retro });
export const updateViewState = (contextId: string, state: { view?: string; lastOpenDocPath?: string }) =>
  call("db_update_context_view_state", { contextId, ...state });

// Context tasks ----------------------------------------------------------------------------

export const listContextTasks = (contextId: string) => call("db_list_context_tasks", { contextId });
export const listContextTaskLists = (contextId: string) =>
  call("db_list_context_task_lists", { contextId });
export const createContextTask = (contextId: string, title: string, listId: string | null) =>
  call("db_create_context_task", { contextId, title, listId });
export const createContextTaskList = (contextId: string, title: string, parentListId: string | null) =>
  call("db_create_context_task_list", { contextId, title, parentListId });
export const updateContextTask = (taskId: string, title: string, description: string | null) =>
  call("db_update_context_task", { taskId, title, description });
export const updateContextTaskList = (listId: string, title: string, parentListId: string | null) =>
  call("db_update_context_task_list", { listId, title, parentListId });
export const deleteContextTask = (taskId: string) => call("db_delete_context_task", { taskId });
export const deleteContextTaskList = (listId: string) => call("db_delete_context_task_list", { listId });
export const setContextTaskStatus = (taskId: string, status: string) =>
  call("db_set_context_task_status", { taskId, status });
export const toggleContextTaskListCollapsed = (listId: string, isCollapsed: boolean) =>
  call("db_toggle_context_task_list_collapsed", { listId, isCollapsed });
export const reorderContextTasks = (contextId: string, taskIdsInOrder: string[]) =>
  call("db_reorder_context_tasks", { contextId, taskIdsInOrder });
export const reorderContextTaskLists = (contextId: string, listIdsInOrder: string[]) =>
  call("db_reorder_context_task_lists", { contextId, listIdsInOrder });
export const moveContextTaskToList = (taskId: string, listId: string | null) =>
  call("db_move_context_task_to_list", { taskId, listId });

// Context notes ----------------------------------------------------------------------------

export const getContextNotes = (contextId: string) => call("db_get_context_notes", { contextId });
export const createContextNote = (contextId: string, title: string) =>
  call("db_create_context_note", { contextId, title });
export const createContextNoteList = (contextId: string, title: string, parentListId: string | null) =>
  call("db_create_context_note_list", { contextId, title, parentListId });
export const updateContextNote = (noteId: string, title: string, description: string | null, noteType: string | null) =>
  call("db_update_context_note", { noteId, title, description, noteType });
export const updateContextNoteList = (listId: string, title: string, parentListId: string | null) =>
  call("db_update_context_note_list", { listId, title, parentListId });
export const deleteContextNote = (noteId: string) => call("db_delete_context_note", { noteId });
export const deleteContextNoteList = (listId: string) => call("db_delete_context_note_list", { listId });
export const toggleContextNoteListCollapsed = (listId: string, isCollapsed: boolean) =>
  call("db_toggle_context_note_list_collapsed", { listId, isCollapsed });
export const reorderContextNotesAndLists = (contextId: string, flatOrder: { id: string; kind: "note" | "list" }[]) =>
  call("db_reorder_context_notes_and_lists", { contextId, flatOrder });
export const moveContextNoteToList = (noteId: string, listId: string | null) =>
  call("db_move_context_note_to_list", { noteId, listId });

// The notebook's general lists ---------------------------------------------------------------

export const getProjectTasks = (projectId: string) => call("db_get_project_tasks", { projectId });
export const listProjectTaskLists = (projectId: string) =>
  call("db_list_project_task_lists", { projectId });
export const createProjectTask = (projectId: string, title: string, listId: string | null) =>
  call("db_create_project_task", { projectId, title, listId });
export const createProjectTaskList = (projectId: string, title: string, parentListId: string | null) =>
  call("db_create_project_task_list", { projectId, title, parentListId });
export const updateProjectTask = (taskId: string, title: string, description: string | null) =>
  call("db_update_project_task", { taskId, title, description });
export const updateProjectTaskList = (listId: string, title: string, parentListId: string | null) =>
  call("db_update_project_task_list", { listId, title, parentListId });
export const deleteProjectTask = (taskId: string) => call("db_delete_project_task", { taskId });
export const deleteProjectTaskList = (listId: string) => call("db_delete_project_task_list", { listId });
export const setProjectTaskStatus = (taskId: string, status: string) =>
  call("db_set_project_task_status", { taskId, status });
export const toggleProjectTaskListCollapsed = (listId: string, isCollapsed: boolean) =>
  call("db_toggle_project_task_list_collapsed", { listId, isCollapsed });
export const reorderProjectTasksAndLists = (projectId: string, flatOrder: { id: string; kind: "task" | "list" }[]) =>
  call("db_reorder_project_tasks_and_lists", { projectId, flatOrder });

export const getProjectNotes = (projectId: string) => call("db_get_project_notes", { projectId });
export const listProjectNoteLists = (projectId: string) =>
  call("db_list_project_note_lists", { projectId });
export const createProjectNote = (projectId: string, title: string) =>
  call("db_create_project_note", { projectId, title });
export const createProjectNoteList = (projectId: string, title: string, parentListId: string | null) =>
  call("db_create_project_note_list", { projectId, title, parentListId });
export const updateProjectNote = (noteId: string, title: string, description: string | null, noteType: string | null) =>
  call("db_update_project_note", { noteId, title, description, noteType });
export const updateProjectNoteList = (listId: string, title: string, parentListId: string | null) =>
  call("db_update_project_note_list", { listId, title, parentListId });
export const deleteProjectNote = (noteId: string) => call("db_delete_project_note", { noteId });
export const deleteProjectNoteList = (listId: string) => call("db_delete_project_note_list", { listId });
export const toggleProjectNoteListCollapsed = (listId: string, isCollapsed: boolean) =>
  call("db_toggle_project_note_list_collapsed", { listId, isCollapsed });
export const reorderProjectNotesAndLists = (projectId: string, flatOrder: { id: string; kind: "note" | "list" }[]) =>
  call("db_reorder_project_notes_and_lists", { projectId, flatOrder });
export const moveProjectNoteToList = (noteId: string, listId: string | null) =>
  call("db_move_project_note_to_list", { noteId, listId });

// Moves between contexts and the notebook ----------------------------------------------------

export interface MoveTarget {
  scope: MoveScope;
  contextId?: string;
  projectId?: string;
  /** The list of the target the rows go into (lists: their new parent); none means the top level. */
  listId?: string;
}

function targetArgs(target: MoveTarget) {
  return {
    targetScope: target.scope,
    targetContextId: target.scope === "context" ? target.contextId ?? null : null,
    targetProjectId: target.scope === "project" ? target.projectId ?? null : null,
  };
}

export const moveTasks = (taskIds: string[], sourceScope: MoveScope, target: MoveTarget) =>
  call("db_move_tasks", { taskIds, sourceScope, ...targetArgs(target), targetListId: target.listId ?? null });
export const moveTaskList = (listId: string, sourceScope: MoveScope, target: MoveTarget) =>
  call("db_move_task_list", { listId, sourceScope, ...targetArgs(target), targetParentListId: target.listId ?? null });
export const moveNotes = (noteIds: string[], sourceScope: MoveScope, target: MoveTarget) =>
  call("db_move_notes", { noteIds, sourceScope, ...targetArgs(target), targetListId: target.listId ?? null });
export const moveNoteList = (listId: string, sourceScope: MoveScope, target: MoveTarget) =>
  call("db_move_note_list", { listId, sourceScope, ...targetArgs(target), targetParentListId: target.listId ?? null });

// Linked documents and folders -------------------------------------------------------------

export const getContextDocuments = (contextId: string) =>
  call("db_get_context_documents", { contextId });
export const linkFile = (contextId: string, filePath: string) =>
  call("db_link_file_to_context", { contextId, filePath });
export const linkFolder = (contextId: string, folderPath: string) =>
  call("db_link_folder_to_context", { contextId, folderPath });
export const unlinkFile = (contextId: string, documentId: string) =>
  call("db_unlink_file_from_context", { contextId, documentId });
export const unlinkFolder = (contextId: string, sourcePath: string) =>
  call("db_unlink_folder_from_context", { contextId, sourcePath });
export const reorderDocuments = (contextId: string, documentIdsInOrder: string[]) =>
  call("db_reorder_context_documents", { contextId, documentIdsInOrder });
export const getPathClaims = (projectId: string) =>
  call("db_get_project_context_path_claims", { projectId });
export const repairFileLink = (contextId: string, documentId: string, newPath: string) =>
  call("db_repair_context_file_link", { contextId, documentId, newPath });
export const repairFolderLink = (contextId: string, oldFolderPath: string, newFolderPath: string) =>
  call("db_repair_context_folder_link", { contextId, oldFolderPath, newFolderPath });
export const reconcileLinks = (contextId: string, applySafeRepairs: boolean) =>
  call("db_reconcile_context_links", { contextId, applySafeRepairs });
export const refreshFolderLinks = (contextId: string, sourcePath: string) =>
  call("db_refresh_context_folder_links", { contextId, sourcePath });
export const watchLinkedFolder = (contextId: string, folderPath: string) =>
  call("watch_context_linked_folder", { contextId, folderPath });

// Markers and clips ------------------------------------------------------------------------

export const getMarkers = (projectId: string) => call("db_get_markers_for_project", { projectId });
export const upsertMarker = (marker: Omit<Marker, "createdAt">) =>
  call("db_upsert_marker", {
    id: marker.id,
    projectId: marker.projectId,
    entityPath: marker.entityPath,
    entityType: marker.entityType,
    color: marker.color,
    label: marker.label,
    description: marker.description,
  });
export const deleteMarker = (id: string) => call("db_delete_marker", { id });
export const deleteMarkerByPath = (projectId: string, entityPath: string) =>
  call("db_delete_marker_by_path", { projectId, entityPath });
export const getClips = (projectId: string) => call("db_get_clips_for_project", { projectId });
export const upsertClip = (clip: { id: string; projectId: string; name: string; description: string | null; content: string }) =>
  call("db_upsert_clip", clip);
export const deleteClip = (id: string) => call("db_delete_clip", { id });
