// What the user does to notebook files and folders. Each action asks what it needs, runs the
// commands, and answers what changed so the screen can follow (null when cancelled).
// Renames, moves and deletes go through the commands that keep context links right.
import type { NotebookRef } from "../../app/store";
import { errorText } from "../../bridge";
import { confirmAction, promptAndApply } from "../../ui/Dialog";
import * as api from "./api";
import { askFolderSettings, askMarker, askMetadata, parseTags } from "./dialogs";
import { upsertMarker, type Marker } from "../lists/api";
import { baseName, dirName, isMarkdownPath, joinPath, relativePath, resolvePath } from "./paths";

export interface Target {
  path: string;
  isFolder: boolean;
}

const kindOf = (t: Target): api.PathKind => (t.isFolder ? "folder" : "file");

function validName(name: string): string {
  const trimmed = name.trim();
  if (!trimmed) throw new Error("A name is needed.");
  if (trimmed.includes("/") || trimmed === "." || trimmed === "..") {
    throw new Error(`'${trimmed}' is not a single name.`);
  }
  return trimmed;
}

/** Links to a Markdown document follow it; a failure to rewrite some files is reported. */
async function followWikilinks(notebook: NotebookRef, oldPath: string, newPath: string): Promise<string | null> {
  if (!isMarkdownPath(oldPath)) return null;
  const rewrite = await api.updateWikilinksForRename(notebook.path, oldPath, newPath);
  if (rewrite.failedFiles.length === 0) return null;
  return `Links could not be updated in: ${rewrite.failedFiles.join(", ")}`;
}

export interface PathChange {
  oldPath: string;
  newPath: string;
  /** Something that went wrong after the change itself succeeded. */
  warning: string | null;
}

/** Creates a document in `folder`; ".md" is added to a name without an extension. */
export async function newFile(folder: string): Promise<string | null> {
  return promptAndApply("New document", "Name", "", "Create", async (entered) => {
    let name = validName(entered);
    if (!/\.[^./]+$/.test(name)) name += ".md";
    const path = joinPath(folder, name);
    if (await api.pathExists(path)) throw new Error(`A file or folder named '${name}' already exists`);
    await api.writeFile(path, "");
    return path;
  });
}

export async function newFolder(folder: string): Promise<string | null> {
  return promptAndApply("New folder", "Name", "", "Create", async (entered) => {
    const path = joinPath(folder, validName(entered));
    await api.createFolder(path);
    return path;
  });
}

export async function rename(notebook: NotebookRef, target: Target): Promise<PathChange | null> {
  const oldName = baseName(target.path);
  const title = `Rename ${target.isFolder ? "folder" : "file"}`;
  const newPath = await promptAndApply(title, "New name", oldName, "Rename", async (entered) => {
    if (entered.trim() === oldName) return null;
    return api.renameResource(notebook.id, target.path, validName(entered), kindOf(target));
  });
  if (newPath === null) return null;
  return { oldPath: target.path, newPath, warning: await followWikilinks(notebook, target.path, newPath) };
}

/** Moves into `folder` (a drop on a folder). */
export async function moveInto(notebook: NotebookRef, target: Target, folder: string): Promise<PathChange | null> {
  if (folder === dirName(target.path)) return null;
  if (target.isFolder && (folder === target.path || folder.startsWith(target.path + "/"))) {
    throw new Error("A folder cannot be moved into itself.");
  }
  const newPath = joinPath(folder, baseName(target.path));
  const moved = await api.moveResource(notebook.id, target.path, newPath, kindOf(target));
  return { oldPath: target.path, newPath: moved, warning: await followWikilinks(notebook, target.path, moved) };
}

/** Asks for the destination folder, relative to the notebook folder. */
export async function move(notebook: NotebookRef, root: string, target: Target): Promise<PathChange | null> {
  const current = relativePath(root, dirName(target.path));
  return promptAndApply(
    `Move ${baseName(target.path)}`,
    "Into folder (relative to the notebook folder; empty for the top)",
    current === "." ? "" : current,
    "Move",
    (entered) => {
      const folder = resolvePath(root, entered.trim().replace(/^\/+/, ""));
      if (folder !== root && !folder.startsWith(root + "/")) throw new Error("The destination must lie inside the notebook.");
      return moveInto(notebook, target, folder);
    },
  );
}

/** Describes how contexts use a path, for the confirmation before it goes. */
export function impactText(impacts: api.ContextPathImpact[]): string {
  if (impacts.length === 0) return "No context links to it.";
  const lines = impacts.map((i) => {
    const parts: string[] = [];
    if (i.explicitFileCount) parts.push(`${i.explicitFileCount} linked file${i.explicitFileCount === 1 ? "" : "s"}`);
    if (i.linkedFolderCount) parts.push(`${i.linkedFolderCount} linked folder${i.linkedFolderCount === 1 ? "" : "s"}`);
    if (i.lastOpenDocCount) parts.push("its open document");
    return `• ${i.contextName}${parts.length ? `: ${parts.join(", ")}` : ""}`;
  });
  return `These contexts lose their links to it:\n${lines.join("\n")}`;
}

export async function remove(notebook: NotebookRef, target: Target): Promise<boolean> {
  const kind = kindOf(target);
  const impacts = await api.getContextPathImpact(notebook.id, target.path, kind);
  const what = target.isFolder ? `the folder '${baseName(target.path)}' and everything in it` : `'${baseName(target.path)}'`;
  const ok = await confirmAction(`Delete ${kind}`, `Delete ${what}? This cannot be undone.\n\n${impactText(impacts)}`, "Delete", true);
  if (!ok) return false;
  await api.deleteResource(notebook.id, target.path, kind);
  return true;
}

function frontMatterObject(value: unknown): Record<string, unknown> {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

const textOf = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));

/** Edits alias, description and tags; only the fields that changed are written. */
export async function editMetadata(path: string, frontMatter: unknown): Promise<boolean> {
  const fm = frontMatterObject(frontMatter);
  const tags = Array.isArray(fm.tags) ? fm.tags.map(textOf) : typeof fm.tags === "string" ? parseTags(fm.tags) : [];
  const initial = { alias: textOf(fm.alias), description: textOf(fm.description), tags: tags.join(", ") };
  return askMetadata(baseName(path), initial, async (values) => {
    const changes: { alias?: string; description?: string; tags?: string[] } = {};
    if (values.alias !== initial.alias) changes.alias = values.alias;
    if (values.description !== initial.description) changes.description = values.description;
    if (values.tags !== initial.tags) changes.tags = parseTags(values.tags);
    if (Object.keys(changes).length === 0) return false;
    await api.updateResourceMetadata(path, changes);
    return true;
  });
}

/** The folder's config.json as it is, or null when there is none yet. */
async function readFolderConfig(folder: string): Promise<Record<string, unknown> | null> {
  const file = joinPath(folder, "config.json");
  if (!(await api.pathExists(file))) return null;
  const text = await api.readFile(file);
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) return parsed as Record<string, unknown>;
  } catch (error) {
    throw new Error(`The folder's config.json cannot be read: ${errorText(error)}`);
  }
  throw new Error("The folder's config.json does not hold settings.");
}

function newId(): string {
  return typeof crypto !== "undefined" && "randomUUID" in crypto
    ? crypto.randomUUID()
    : `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

/** Edits the folder's settings, keeping whatever else the file holds (groups, metadata). */
export async function editFolderSettings(folder: string, now = () => new Date().toISOString()): Promise<boolean> {
  const existing = (await readFolderConfig(folder)) ?? {};
  const tags = Array.isArray(existing.tags) ? existing.tags.map(textOf) : [];
  const initial = {
    name: textOf(existing.name) || baseName(folder),
    description: textOf(existing.description),
    tags: tags.join(", "),
    color: textOf(existing.color),
    icon: textOf(existing.icon),
  };
  return askFolderSettings(initial, async (values) => {
    const optional = (v: string) => (v.trim() ? v.trim() : null);
    const stamp = now();
    const config: api.FolderSettings = {
      ...(existing as Partial<api.FolderSettings>),
      id: textOf(existing.id) || newId(),
      name: values.name.trim() || baseName(folder),
      description: optional(values.description),
      tags: parseTags(values.tags),
      color: optional(values.color),
      icon: optional(values.icon),
      createdAt: textOf(existing.createdAt) || stamp,
      updatedAt: stamp,
    };
    await api.updateFolderConfig(folder, config);
    return true;
  });
}

/**
 * Marks a file or folder of the notebook (or changes its marker): one marker per path, so the
 * notebook and path decide which one is written.
 */
export async function mark(notebook: NotebookRef, target: Target, existing: Marker | null): Promise<boolean> {
  const initial = {
    color: existing?.color ?? "blue",
    label: existing?.label ?? "",
    description: existing?.description ?? "",
  };
  return askMarker(baseName(target.path), initial, async (values) => {
    await upsertMarker({
      id: existing?.id ?? "",
      projectId: notebook.id,
      entityPath: target.path,
      entityType: target.isFolder ? "folder" : "file",
      color: values.color,
      label: values.label.trim() || null,
      description: values.description.trim() || null,
    });
    return true;
  });
}
