// Typed wrappers for the commands the files screen uses: one function per command, with the
// shape of what it answers.
import { call, errorText } from "../../bridge";
import type {
  FolderConfig,
  FrontmatterDrilldownRequest,
  FrontmatterFacetRequest,
  FrontmatterFilterClause,
  FrontmatterPivotRequest,
  FrontmatterSort,
} from "../../api/records";
import type {
  ContextPathImpact,
  FileTreeNode,
  FrontmatterDrilldownHit,
  FrontmatterDrilldownResult,
  FrontmatterFacetsResult,
  FrontmatterIndexHealth,
  FrontmatterPivotResult,
  FrontmatterPivotRow,
  FrontmatterReindexResult,
  NamedFile,
  WikilinkRewrite,
} from "../../generated/replies";

// ----- The file tree -----

/**
 * A node of the file tree; `children` is left out for a file and for an empty folder. The tree
 * carries no front matter: a document's is read when it is needed (documentFrontMatter).
 */
export type TreeNode = FileTreeNode;

export type { NamedFile };

export const getFileTree = (projectPath: string) =>
  call("get_tamsork_file_tree", { projectPath });

/** Lists the notebook's documents, which brings its front-matter index in step with them. */
export const getProjectArtifacts = (projectPath: string) =>
  call("get_project_artifacts", { projectPath });

/** Re-reads the changed documents (keeping the front-matter index in step). */
export const getChangedArtifacts = (projectPath: string, changedPaths: string[]) =>
  call("get_changed_artifacts", { projectPath, changedPaths });

/** One document's front matter as it is on disk now; undefined when it has none. */
export const documentFrontMatter = async (projectPath: string, path: string): Promise<unknown> => {
  const [document] = await getChangedArtifacts(projectPath, [path]);
  return document?.frontMatter;
};

/** Allows the notebook folder for images; answers the notebook folder's path. */
export const syncAssetScope = (projectPath: string) =>
  call("sync_project_asset_scope", { projectPath });

// ----- Files -----

export const readFile = (filePath: string) => call("read_file", { filePath });
/**
 * Saves a document. With `baseHash` (contentHash of the text that was read) the save is refused
 * when the file on disk no longer holds that text: isChangedOnDisk tells that refusal apart.
 */
export const writeFile = (filePath: string, content: string, baseHash?: string) =>
  call("write_file", baseHash === undefined ? { filePath, content } : { filePath, content, baseHash });

/** Whether a failed save was refused because the file changed on disk since it was read. */
export function isChangedOnDisk(failure: unknown): boolean {
  return errorText(failure).startsWith("The file changed on disk since it was read: ");
}

/** The SHA-256 of a text's UTF-8 bytes in lower-case hex: what the save compares with the disk. */
export async function contentHash(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}
/** The file's modification time in milliseconds, to tell whether it changed since a read or save. */
export const getFileMtime = (filePath: string) => call("get_file_mtime", { filePath });
export const pathExists = (path: string) => call("path_exists", { path });
export const createFolder = (path: string) => call("create_folder", { path, exclusive: true });

export type PathKind = "file" | "folder";

/** Renames in place; answers the new path. Context links follow. */
export const renameResource = (projectId: string, path: string, newName: string, pathKind: PathKind) =>
  call("rename_notebook_resource_with_context_rewrite", { projectId, path, newName, pathKind });

/** Moves to a new path; answers it. Context links follow. */
export const moveResource = (projectId: string, oldPath: string, newPath: string, pathKind: PathKind) =>
  call("move_notebook_resource_with_context_rewrite", { projectId, oldPath, newPath, pathKind });

export const deleteResource = (projectId: string, path: string, pathKind: PathKind) =>
  call("delete_notebook_resource_with_context_cleanup", { projectId, path, pathKind });

export type { ContextPathImpact };

export const getContextPathImpact = (projectId: string, path: string, pathKind: PathKind) =>
  call("db_get_context_path_impact", { projectId, path, pathKind });

export type { WikilinkRewrite };

export const updateWikilinksForRename = (projectPath: string, oldPath: string, newPath: string) =>
  call("update_wikilinks_for_rename", { projectPath, oldPath, newPath });

export const updateResourceMetadata = (
  filePath: string,
  changes: { alias?: string; description?: string; tags?: string[] },
) => call("update_resource_metadata", { filePath, ...changes });

/** What a folder's config.json holds. */
export type FolderSettings = FolderConfig;

export const updateFolderConfig = (folderPath: string, config: FolderSettings) =>
  call("update_folder_config", { folderPath, config });

// ----- Opening elsewhere -----

export const openWithDefaultApp = (filePath: string) =>
  call("open_path_with_default_app", { filePath });
export const openInEditor = (filePath: string, editor: string) =>
  call("open_file_in_editor", { filePath, editor });
export const revealInFileManager = (path: string) => call("open_in_finder", { path });
export const openHtmlInBrowser = (htmlContent: string, title: string) =>
  call("open_html_in_browser", { htmlContent, title });

export const openResourceInWindow = (windowId: string, path: string, title: string) =>
  call("open_resource_in_window", {
    config: { windowId, resourceId: path, resourceType: "file", title },
  });

// ----- Attachments -----

/** Saves image bytes (base64) into the notebook's attachments; answers the image's path. */
export const saveImageAttachment = (projectPath: string, filename: string, data: string) =>
  call("save_image_attachment", { projectPath, filename, data });

/** Copies an image file into the notebook's attachments; answers the copy's path. */
export const copyImageToProject = (projectPath: string, sourcePath: string) =>
  call("copy_image_to_project", { projectPath, sourcePath });

// ----- Context view state -----

export const rememberOpenDocument = (contextId: string, lastOpenDocPath: string) =>
  call("db_update_context_view_state", { contextId, lastOpenDocPath });

export const getContextLastOpenDocument = async (contextId: string): Promise<string | null> => {
  const details = await call("db_get_context_details", { contextId });
  return details.lastOpenDocPath;
};

// ----- Front-matter index -----

/** A pivot row's dimensions: key path to the value as text, null for the missing bucket. */
export type Bucket = Record<string, string | null>;

export type PivotRow = FrontmatterPivotRow;
export type PivotResult = FrontmatterPivotResult;
export type DrilldownHit = FrontmatterDrilldownHit;
export type DrilldownResult = FrontmatterDrilldownResult;
export type FacetsResult = FrontmatterFacetsResult;
export type IndexHealth = FrontmatterIndexHealth;
export type ReindexResult = FrontmatterReindexResult;

export const queryPivot = (request: FrontmatterPivotRequest) =>
  call("query_frontmatter_pivot", { request });

/**
 * The drill-down's bucket is a map of key path to value (as the pivot answered it); the
 * shared record type has it as a list of pairs, which the command refuses.
 */
export interface DrilldownRequest {
  projectId?: string | null;
  filters?: FrontmatterFilterClause[] | null;
  bucket?: Bucket | null;
  sort?: FrontmatterSort | null;
  limit?: number | null;
  offset?: number | null;
}

export const queryDrilldown = (request: DrilldownRequest) =>
  call("query_frontmatter_drilldown", {
    request,
  });

export const getFacets = (request: FrontmatterFacetRequest) =>
  call("get_frontmatter_facets", { request });

export const getIndexHealth = (projectId: string) =>
  call("get_frontmatter_index_health", { projectId });

export const reindexNotebook = (projectPath: string) =>
  call("reindex_frontmatter", { projectPath, mode: "project" });
