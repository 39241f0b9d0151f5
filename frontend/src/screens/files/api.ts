// Typed wrappers for the commands the files screen uses: one function per command, with the
// shape of what it answers.
import { call } from "../../bridge";
import type {
  FolderConfig,
  FrontmatterDrilldownRequest,
  FrontmatterFacetRequest,
  FrontmatterFilterClause,
  FrontmatterPivotRequest,
  FrontmatterSort,
} from "../../api/records";

// ----- The file tree -----

export interface TreeNode {
  id: string;
  name: string;
  path: string;
  isFolder: boolean;
  /** Left out for a file and for an empty folder. */
  children?: TreeNode[];
  artifactType?: "map" | "file";
  isEssential: boolean;
  frontMatter?: unknown;
}

export interface NamedFile {
  name: string;
  path: string;
  content?: string;
  frontMatter?: unknown;
}

export const getFileTree = (projectPath: string) =>
  call<TreeNode[]>("get_tamsork_file_tree", { projectPath });

/** Lists the notebook's documents, which brings its front-matter index in step with them. */
export const getProjectArtifacts = (projectPath: string) =>
  call<NamedFile[]>("get_project_artifacts", { projectPath });

/** Re-reads the changed documents (keeping the front-matter index in step). */
export const getChangedArtifacts = (projectPath: string, changedPaths: string[]) =>
  call<NamedFile[]>("get_changed_artifacts", { projectPath, changedPaths });

export const watchProjectArtifacts = (projectPath: string) =>
  call<null>("watch_project_artifacts", { projectPath });

export const stopWatcher = (eventName: string) => call<null>("stop_watcher", { eventName });

/** Allows the notebook folder for images; answers the notebook folder's path. */
export const syncAssetScope = (projectPath: string) =>
  call<string>("sync_project_asset_scope", { projectPath });

// ----- Files -----

export const readFile = (filePath: string) => call<string>("read_file", { filePath });
export const writeFile = (filePath: string, content: string) =>
  call<null>("write_file", { filePath, content });
export const pathExists = (path: string) => call<boolean>("path_exists", { path });
export const createFolder = (path: string) => call<null>("create_folder", { path, exclusive: true });

export type PathKind = "file" | "folder";

/** Renames in place; answers the new path. Context links follow. */
export const renameResource = (projectId: string, path: string, newName: string, pathKind: PathKind) =>
  call<string>("rename_notebook_resource_with_context_rewrite", { projectId, path, newName, pathKind });

/** Moves to a new path; answers it. Context links follow. */
export const moveResource = (projectId: string, oldPath: string, newPath: string, pathKind: PathKind) =>
  call<string>("move_notebook_resource_with_context_rewrite", { projectId, oldPath, newPath, pathKind });

export const deleteResource = (projectId: string, path: string, pathKind: PathKind) =>
  call<null>("delete_notebook_resource_with_context_cleanup", { projectId, path, pathKind });

export interface ContextPathImpact {
  contextId: string;
  contextName: string;
  explicitFileCount: number;
  linkedFolderCount: number;
  lastOpenDocCount: number;
}

export const getContextPathImpact = (projectId: string, path: string, pathKind: PathKind) =>
  call<ContextPathImpact[]>("db_get_context_path_impact", { projectId, path, pathKind });

export interface WikilinkRewrite {
  updatedFiles: string[];
  failedFiles: string[];
}

export const updateWikilinksForRename = (projectPath: string, oldPath: string, newPath: string) =>
  call<WikilinkRewrite>("update_wikilinks_for_rename", { projectPath, oldPath, newPath });

export const updateResourceMetadata = (
  filePath: string,
  changes: { alias?: string; description?: string; tags?: string[] },
) => call<null>("update_resource_metadata", { filePath, ...changes });

/** What a folder's config.json holds. */
export type FolderSettings = FolderConfig;

export const updateFolderConfig = (folderPath: string, config: FolderSettings) =>
  call<null>("update_folder_config", { folderPath, config });

// ----- Opening elsewhere -----

export const openWithDefaultApp = (filePath: string) =>
  call<null>("open_path_with_default_app", { filePath });
export const openInEditor = (filePath: string, editor: string) =>
  call<null>("open_file_in_editor", { filePath, editor });
export const revealInFileManager = (path: string) => call<null>("open_in_finder", { path });
export const openHtmlInBrowser = (htmlContent: string, title: string) =>
  call<null>("open_html_in_browser", { htmlContent, title });

export const openResourceInWindow = (windowId: string, path: string, title: string) =>
  call<null>("open_resource_in_window", {
    config: { windowId, resourceId: path, resourceType: "file", title },
  });

// ----- Attachments -----

/** Saves image bytes (base64) into the notebook's attachments; answers the image's path. */
export const saveImageAttachment = (projectPath: string, filename: string, data: string) =>
  call<string>("save_image_attachment", { projectPath, filename, data });

/** Copies an image file into the notebook's attachments; answers the copy's path. */
export const copyImageToProject = (projectPath: string, sourcePath: string) =>
  call<string>("copy_image_to_project", { projectPath, sourcePath });

// ----- Context view state -----

export const rememberOpenDocument = (contextId: string, lastOpenDocPath: string) =>
  call("db_update_context_view_state", { contextId, lastOpenDocPath });

export const getContextLastOpenDocument = async (contextId: string): Promise<string | null> => {
  const details = await call<{ lastOpenDocPath?: string | null }>("db_get_context_details", { contextId });
  return details.lastOpenDocPath ?? null;
};

// ----- Front-matter index -----

/** A pivot row's dimensions: key path to the value as text, null for the missing bucket. */
export type Bucket = Record<string, string | null>;

export interface PivotRow {
  dimensions: Bucket;
  count: number;
}

export interface PivotResult {
  rows: PivotRow[];
  totalRows: number;
}

export interface DrilldownHit {
  docId: string;
  projectId: string;
  projectPath: string;
  resourcePath: string;
  resourceName: string;
  resourceType: string;
  frontmatter: unknown;
  matchedProperties: { keyPath: string; value: unknown; matchType: "filter" | "bucket" }[];
}

export interface DrilldownResult {
  total: number;
  hits: DrilldownHit[];
}

export interface FacetsResult {
  buckets: { keyPath: string; values: { value: string; count: number }[] }[];
}

export interface IndexHealth {
  projectId: string;
  lastIndexedAt: string | number | null;
  docCount: number;
  propertyCount: number;
  staleDocCount: number;
  warningCount: number;
}

export interface ReindexResult {
  projectId: string;
  docsIndexed: number;
  propertiesIndexed: number;
  durationMs: number;
  warnings: string[];
}

export const queryPivot = (request: FrontmatterPivotRequest) =>
  call<PivotResult>("query_frontmatter_pivot", { request });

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
  call<DrilldownResult>("query_frontmatter_drilldown", {
    request,
  });

export const getFacets = (request: FrontmatterFacetRequest) =>
  call<FacetsResult>("get_frontmatter_facets", { request });

export const getIndexHealth = (projectId: string) =>
  call<IndexHealth>("get_frontmatter_index_health", { projectId });

export const reindexNotebook = (projectPath: string) =>
  call<ReindexResult>("reindex_frontmatter", { projectPath, mode: "project" });
