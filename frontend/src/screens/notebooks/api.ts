// Typed wrappers of the notebook commands: registering, creating, cloning, renaming, moving
// and deleting notebooks, and the folder look-ups their dialogs need.
import { call } from "../../bridge";
import type {
  CloneRecord,
  DirectoryEntry,
  FolderCandidate,
  NotebookLocation,
  NotebookUpdateInspection,
  NotebookUpdateResult,
  Project,
} from "../../generated/replies";

/** A registered notebook, as the notebook commands answer it. */
export type Notebook = Project;

export type { CloneRecord, DirectoryEntry, FolderCandidate, NotebookLocation, NotebookUpdateInspection, NotebookUpdateResult };

/** Editors a notebook folder can be opened in. */
export const folderEditors: readonly { id: string; title: string }[] = [
  { id: "vscode", title: "VS Code" },
  { id: "cursor", title: "Cursor" },
  { id: "antigravity", title: "Antigravity" },
  { id: "codex", title: "Codex" },
];

export const getNotebooks = () => call("db_get_projects", {});

export const registerNotebook = (name: string, path: string, description?: string) =>
  call("db_create_project", { name, path, description: description || null });

export const updateNotebook = (projectId: string, name: string, description: string) =>
  call("db_update_project", { projectId, name, description });

export const renameNotebookRoot = (projectId: string, newName: string) =>
  call("rename_notebook_root", { projectId, newName });

/**
 * Answers a warning when the rows went but the folder could not go to the Trash. A folder that
 * other notebooks use too goes only with their ids in `confirmSharedWith`.
 */
export const deleteNotebook = (projectId: string, deleteFiles: boolean, confirmSharedWith: string[] = []) =>
  call("db_delete_project", { projectId, deleteFiles, ...(confirmSharedWith.length > 0 ? { confirmSharedWith } : {}) });

/**
 * The notebooks, but `exceptProjectId`, that use the notebook folder registering `path` would
 * give (`notebookRootName` "." for `path` itself): the same folder, one holding the other, links
 * resolved.
 */
export const notebooksSharingFolder = (path: string, notebookRootName: string | null, exceptProjectId: string | null) =>
  call("db_get_notebooks_sharing_folder", { path, notebookRootName, exceptProjectId });

/** Names are the same to the tool when they are equal trimmed and in lower case. */
const nameKey = (name: string) => name.trim().toLowerCase();

/** The notebook whose name is `name` to the tool, in any letter case. */
export function notebookNamed<T extends { name: string }>(name: string, notebooks: readonly T[]): T | undefined {
  const key = nameKey(name);
  return notebooks.find((n) => nameKey(n.name) === key);
}

/** `name`, or the first of "name 2", "name 3", … that no notebook has in any letter case. */
export function freeNotebookName(name: string, notebooks: readonly { name: string }[]): string {
  if (!name.trim() || !notebookNamed(name, notebooks)) return name;
  for (let n = 2; ; n++) {
    const next = `${name.trim()} ${n}`;
    if (!notebookNamed(next, notebooks)) return next;
  }
}

/** “A”, “A” and “B”, “A”, “B” and “C”: the notebooks' names as a sentence says them. */
export function quotedNames(notebooks: readonly { name: string }[]): string {
  const names = notebooks.map((n) => `“${n.name}”`);
  return names.length < 2 ? (names[0] ?? "") : `${names.slice(0, -1).join(", ")} and ${names.at(-1)}`;
}

export const setNotebookPinned = (projectId: string, pinned: boolean) =>
  call("db_toggle_project_pin", { projectId, pinned });

export const setWindowNotebook = (projectId: string | null) =>
  call("set_window_active_project", { projectId });

export const createNotebookFolder = (targetPath: string, projectTitle: string) =>
  call("create_new_project", { targetPath, projectTitle, sourceFiles: [] });

export const cloneFromGithub = (ownerRepo: string, targetPath: string, projectTitle: string | null) =>
  call("clone_from_github", { ownerRepo, targetPath, projectTitle, registerProject: true });

export const getClones = (projectPath: string) =>
  call("get_project_clones", { projectPath });

export const createFromClone = (cloneId: string, targetPath: string, projectTitle: string | null) =>
  call("create_project_from_clone", { cloneId, targetPath, projectTitle, registerProject: true });

export const inspectNotebookUpdate = (projectId: string) =>
  call("inspect_notebook_update", { projectId });

export const updateNotebookFolder = (
  projectId: string,
  mode: "keep" | "move",
  folderName: string,
  targetParent: string | null,
  linkRepo: boolean,
) => call("update_notebook_folder", { projectId, mode, folderName, targetParent, linkRepo });

export const listLocations = () => call("list_project_locations", {});

export const relocateNotebook = (projectId: string, newPath: string) =>
  call("relocate_project", { projectId, newPath });

export const openInOwnWindow = (n: { id: string; name: string; path: string }, contextId?: string | null) =>
  call("open_project_in_window", {
    projectId: n.id,
    projectName: n.name,
    projectPath: n.path,
    contextId: contextId ?? null,
  });

export const openInFileManager = (path: string) => call("open_in_finder", { path });
export const openInTerminal = (path: string) => call("open_in_terminal", { path });
export const openInEditor = (projectPath: string, editor: string) =>
  call("open_project_in_editor", { projectPath, editor });

export const listDirectory = (path: string) => call("list_directory", { path });
export const pathExists = (path: string) => call("path_exists", { path });
export const homeDirectory = () => call("get_home_directory", {});
export const scanFolders = (path: string) => call("scan_project_folders", { path });

/**
 * A typed path with its leading "~" read as the home folder, by the rule of the `tamsork` tool:
 * "~/" and what follows is that path inside `home` (the slashes after "~" dropped), "~" alone is
 * `home` itself; every other text, "~name" included, stays as typed.
 */
export function expandHome(path: string, home: string): string {
  if (path === "~") return home;
  if (!path.startsWith("~/")) return path;
  const rest = path.slice(1).replace(/^\/+/, "");
  return !home || home.endsWith("/") ? home + rest : `${home}/${rest}`;
}

/** Whether `path` needs the home folder to be read. */
export const startsAtHome = (path: string) => path === "~" || path.startsWith("~/");

/** Joins a parent folder and a name with one "/". */
export function joinPath(parent: string, name: string): string {
  const base = parent.replace(/\/+$/, "");
  return `${base}/${name.replace(/^\/+/, "")}`;
}

/** The folder above `path` ("/" above a top-level folder). */
export function parentOf(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const cut = trimmed.lastIndexOf("/");
  return cut <= 0 ? "/" : trimmed.slice(0, cut);
}

/** The last name of `path`. */
export function baseName(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}
