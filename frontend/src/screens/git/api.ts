// Typed wrappers of the repository and git commands.
import { call } from "../../bridge";
import type { GitLocalChange } from "../../generated/replies";
export type {
  GitCommitResult,
  GitCommitSummary,
  GitLocalChange,
  GitRemoteStatus,
  GitSyncResult,
  ProjectRepo,
  ProjectRepoState,
  RepoPathCheck,
} from "../../generated/replies";

/** The kinds of change git reports for a file. */
export type ChangeStatus = "untracked" | "conflicted" | "renamed" | "deleted" | "added" | "modified";

/** What the remote status says of the branch against its remote. */
export type SyncState = "no_remote" | "error" | "pull_required" | "updated" | "up_to_date";

export const listRepos = (projectId: string) => call("db_list_project_repos", { projectId });
export const getRepoState = (projectId: string) => call("db_get_project_repo_state", { projectId });
export const selectRepo = (projectId: string, repoId: string | null) =>
  call("db_select_project_repo", { projectId, repoId });
export const createRepo = (projectId: string, name: string, path: string, description: string | null) =>
  call("db_create_project_repo", { projectId, name, path, description });
export const updateRepo = (repoId: string, name: string, path: string, description: string | null) =>
  call("db_update_project_repo", { repoId, name, path, description });
/** Answers the notebook's selected repository id that remains. */
export const deleteRepo = (repoId: string) => call("db_delete_project_repo", { repoId });
export const setOpenInApp = (projectId: string, app: string | null) =>
  call("db_set_project_open_in_app", { projectId, app });
export const checkRepoPaths = (paths: string[]) => call("check_repo_paths", { paths });
export const findEnclosingRepo = (path: string) => call("find_enclosing_git_repo", { path });
export const isGitRepo = (projectPath: string) => call("is_git_repo", { projectPath });
export const initGitRepo = (projectPath: string) => call("init_git_repo", { projectPath });

export const localChanges = (projectPath: string) => call("git_local_changes", { projectPath });
export const fileDiff = (projectPath: string, filePath: string) => call("git_file_diff", { projectPath, filePath });
/** Commits exactly `shown`, the changes the page listed; refused when they are no longer so. */
export const commitListed = (projectPath: string, message: string, shown: readonly GitLocalChange[]) =>
  call("git_local_commit", { projectPath, message, shown: shown.map((c): [string, string] => [c.path, c.status]) });
/** A text that changes when the repository's status, branch or commit changes. */
export const statusStamp = (projectPath: string) => call("git_status_stamp", { projectPath });
export const remoteStatus = (projectPath: string) => call("git_remote_status", { projectPath });
export const pushBranch = (projectPath: string) => call("git_push_current_branch", { projectPath });
export const pullBranch = (projectPath: string) => call("git_pull_current_branch", { projectPath });
export const addRemote = (projectPath: string, remoteName: string, remoteUrl: string) =>
  call("git_add_remote", { projectPath, remoteName, remoteUrl });
export const commitHistory = (projectPath: string, limit = 100) =>
  call("git_commit_history", { projectPath, limit });
export const excludePath = (projectPath: string, relativePath: string) =>
  call("exclude_path_from_git", { projectPath, relativePath });
