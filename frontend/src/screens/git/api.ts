// Typed wrappers of the repository and git commands.
import { call } from "../../bridge";
import type { ProjectRepo, ProjectRepoState } from "../../generated/replies";

export type { ProjectRepo, ProjectRepoState };

export interface RepoPathCheck {
  path: string;
  exists: boolean;
  isGit: boolean;
}

export type ChangeStatus = "untracked" | "conflicted" | "renamed" | "deleted" | "added" | "modified";

export interface GitLocalChange {
  path: string;
  status: ChangeStatus;
  addedLines: number;
  deletedLines: number;
}

export interface GitCommitResult {
  commitSha: string;
  summary: string;
}

export type SyncState = "no_remote" | "error" | "pull_required" | "updated" | "up_to_date";

export interface GitRemoteStatus {
  isGitRepo: boolean;
  hasRemote: boolean;
  remoteName: string | null;
  remoteUrl: string | null;
  currentBranch: string | null;
  ahead: number;
  behind: number;
  syncState: SyncState;
  lastError: string | null;
}

export interface GitSyncResult {
  remoteName: string;
  branch: string;
  summary: string;
}

export interface GitCommitSummary {
  commitSha: string;
  shortSha: string;
  message: string;
  author: string;
  /** Unix seconds. */
  timestamp: number;
}

export const listRepos = (projectId: string) => call("db_list_project_repos", { projectId });
export const getRepoState = (projectId: string) => call("db_get_project_repo_state", { projectId });
export const selectRepo = (projectId: string, repoId: string | null) =>
  call("db_select_project_repo", { projectId, repoId });
export const createRepo = (projectId: string, name: string, path: string, description: string | null) =>
  call("db_create_project_repo", { projectId, name, path, description });
export const updateRepo = (repoId: string, name: string, path: string, description: string | null) =>
  call("db_update_project_repo", { repoId, name, path, description });
/** Answers the notebook's selected repository id that remains. */
export const deleteRepo = (repoId: string) => call<string | null>("db_delete_project_repo", { repoId });
export const setOpenInApp = (projectId: string, app: string | null) =>
  call("db_set_project_open_in_app", { projectId, app });
export const checkRepoPaths = (paths: string[]) => call<RepoPathCheck[]>("check_repo_paths", { paths });
export const findEnclosingRepo = (path: string) => call<string | null>("find_enclosing_git_repo", { path });
export const isGitRepo = (projectPath: string) => call<boolean>("is_git_repo", { projectPath });
export const initGitRepo = (projectPath: string) => call<boolean>("init_git_repo", { projectPath });

export const localChanges = (projectPath: string) => call<GitLocalChange[]>("git_local_changes", { projectPath });
export const fileDiff = (projectPath: string, filePath: string) => call<string>("git_file_diff", { projectPath, filePath });
export const commitAll = (projectPath: string, message: string) =>
  call<GitCommitResult>("git_local_commit", { projectPath, message });
export const remoteStatus = (projectPath: string) => call<GitRemoteStatus>("git_remote_status", { projectPath });
export const pushBranch = (projectPath: string) => call<GitSyncResult>("git_push_current_branch", { projectPath });
export const pullBranch = (projectPath: string) => call<GitSyncResult>("git_pull_current_branch", { projectPath });
export const addRemote = (projectPath: string, remoteName: string, remoteUrl: string) =>
  call<true>("git_add_remote", { projectPath, remoteName, remoteUrl });
export const commitHistory = (projectPath: string, limit = 100) =>
  call<GitCommitSummary[]>("git_commit_history", { projectPath, limit });
export const excludePath = (projectPath: string, relativePath: string) =>
  call<null>("exclude_path_from_git", { projectPath, relativePath });
