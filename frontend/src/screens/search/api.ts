// Typed wrappers of the search commands.
import { call } from "../../bridge";
import type {
  ContextHit,
  ContextSearchPage,
  Project,
  ResourceHit,
  TaskHit,
  TextMatch,
  TextSearchFile,
  TextSearchResult,
  TextSubmatch,
} from "../../generated/replies";

export type { TextMatch, TextSearchFile, TextSearchResult, TextSubmatch };

export interface TextSearchOptions {
  includePattern?: string;
  excludePattern?: string;
  isRegex?: boolean;
  isCaseSensitive?: boolean;
  isWholeWord?: boolean;
}

/** A general task of any notebook; this command answers snake_case keys. */
export type { ContextHit, ContextSearchPage, TaskHit };

export type ResourceMode = "all" | "file" | "folder";

export type { ResourceHit };

/** The part of a notebook the search shows. */
export type ProjectRow = Pick<Project, "id" | "name" | "path">;

export function searchNotebookText(
  projectPath: string,
  query: string,
  options: TextSearchOptions,
): Promise<TextSearchResult> {
  return call("search_notebook_text", {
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
  return call("search_tasks", { query });
}

export function searchContexts(projectId: string, query: string, limit = 100): Promise<ContextSearchPage> {
  return call("db_search_project_contexts", { projectId, query, excludeIds: [], limit });
}

export function searchResources(projectPath: string, query: string, mode: ResourceMode): Promise<ResourceHit[]> {
  return call("search_tamsork_resources", { projectPath, query, mode });
}

export function listNotebooks(): Promise<ProjectRow[]> {
  return call("db_get_projects", {});
}
