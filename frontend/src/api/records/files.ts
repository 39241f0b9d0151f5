// Records of notebook files: folder settings, front-matter queries and preview windows.

export interface FolderGroup {
  id: string;
  order: number;
  name: string;
  resourcePaths: string[];
}

/** A folder's settings file, config.json; keys it does not show are kept as read. */
export interface FolderConfig {
  id: string;
  name: string;
  description?: string | null;
  tags?: string[];
  color?: string | null;
  icon?: string | null;
  groups?: FolderGroup[] | null;
  metadata?: Record<string, unknown> | null;
  createdAt: string;
  updatedAt: string;
}

export interface FrontmatterFilterClause {
  keyPath: string;
  op: "eq" | "neq" | "in" | "gt" | "gte" | "lt" | "lte" | "exists" | "contains";
  value?: unknown;
}

export interface FrontmatterSort {
  keyPath: string;
  direction: "asc" | "desc";
}

export interface FrontmatterPivotRequest {
  projectId?: string | null;
  projectPath?: string | null;
  filters?: FrontmatterFilterClause[] | null;
  groupBy: string[];
  metrics?: string[] | null;
  limit?: number | null;
  offset?: number | null;
}

export interface FrontmatterDrilldownRequest {
  projectId?: string | null;
  projectPath?: string | null;
  filters?: FrontmatterFilterClause[] | null;
  /** A pivot row's dimensions: key path to value text, null for the missing bucket. */
  bucket?: Record<string, string | null> | null;
  sort?: FrontmatterSort | null;
  limit?: number | null;
  offset?: number | null;
}

export interface FrontmatterFacetRequest {
  projectId?: string | null;
  projectPath?: string | null;
  filters?: FrontmatterFilterClause[] | null;
  keys?: string[] | null;
  limitPerKey?: number | null;
}

export interface PreviewWindowConfig {
  windowId: string;
  resourceId: string;
  resourceType: string;
  title: string;
  width?: number | null;
  height?: number | null;
}
