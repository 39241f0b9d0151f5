// Typed wrappers of the search commands.
import { call } from "../../bridge";
import type { Project } from "../../generated/replies";

export interface TextSubmatch {
  /** Byte offsets (UTF-8) inside the line's text; end is exclusive. */
  start: number;
  end: number;
}

export interface TextMatch {
  lineNumber: number;
  preview: string;
  submatches: TextSubmatch[];
}

export interface TextSearchFile {
  filePath: string;
  relativePath: string;
  fileName: string;
  matchCount: number;
  matches: TextMatch[];
}

export interface TextSearchResult {
  totalMatches: number;
  totalFiles: number;
  results: TextSearchFile[];
}

export interface TextSearchOptions {
  includePattern?: string;
  excludePattern?: string;
  isRegex?: boolean;
  isCaseSensitive?: boolean;
  isWholeWord?: boolean;
}

/** A general task of any notebook; this command answers snake_case keys. */
export interface TaskHit {
  id: string;
  title: string;
  description: string | null;
  status: string;
  project_name: string;
  project_path: string;
}

export interface ContextHit {
  id: string;
  name: string;
  status: string;
}

export interface ContextSearchPage {
  contexts: ContextHit[];
  hasMore: boolean;
}

export type ResourceMode = "all" | "file" | "folder";

export interface ResourceHit {
  id: string;
  name: string;
  path: string;
  isFolder: boolean;
  displayPath: string;
}

/** The part of a notebook the search shows. */
export type ProjectRow = Pick<Project, "id" | "name" | "path">;

export function searchNotebookText(
  projectPath: string,
  query: string,
  options: TextSearchOptions,
): Promise<TextSearchResult> {
  return call<TextSearchResult>("search_notebook_text", {
    projectPath,
    query,
    includePattern: options.includePattern?.trim() || null,
    excludePattern: options.excludePattern?.trim() || null,
    isRegex: options.isRegex ?? false,
    isCaseSensitive: options.isCaseSensitive ?? false,
    isWholeWord: options.isWholeWord ?? false,
  });
}

export function searchTasks(query: string): Promise<TaskHit[]> {
  return call<TaskHit[]>("search_tasks", { query });
}

export function searchContexts(projectId: string, query: string, limit = 100): Promise<ContextSearchPage> {
  return call<ContextSearchPage>("db_search_project_contexts", { projectId, query, excludeIds: [], limit });
}

export function searchResources(projectPath: string, query: string, mode: ResourceMode): Promise<ResourceHit[]> {
  return call<ResourceHit[]>("search_tamsork_resources", { projectPath, query, mode });
}

export function listNotebooks(): Promise<ProjectRow[]> {
  return call("db_get_projects", {});
}
