// Typed wrappers of the native commands the settings screen uses: account and sign-in,
// integrations, updates, agent skills, workspace transfer and the application's own facts.
import { appIdentity, call } from "../../bridge";
import type {
  AccountState,
  AppInfo,
  IntegrationPreference,
  SkillStatus,
  SkillTarget,
  SystemInfo,
  UpdateInfo,
  UsageCounts,
  UserProfile,
  WorkspaceBackup,
  WorkspaceCounts,
  WorkspaceExportResult,
  WorkspaceFileInfo,
  WorkspaceImportReport,
  WorkspaceStageResult,
} from "../../generated/replies";

// ---- Account and profile ----

export type OnboardingAccountStep = "pending" | "skipped" | "completed";

export type { AccountState, UsageCounts, UserProfile };

export interface AccountIdentity {
  userId: string | null;
  email: string | null;
  displayName: string | null;
}

export const getAccountState = () => call("get_account_state", {});
export const getUserProfile = () => call("get_user_profile", {});
export const updateUserProfile = (displayName: string | null, avatarPath: string | null) =>
  call("update_user_profile", { displayName, avatarPath });
export const setAccountIdentity = (identity: AccountIdentity) =>
  call("set_account_identity", {
    supabaseUserId: identity.userId,
    email: identity.email,
    displayName: identity.displayName,
  });
export const setOnboardingAccountStep = (step: OnboardingAccountStep) =>
  call("set_onboarding_account_step", { step });
export const setAccountPrompt = (count: number, nextAt: number | null) =>
  call("set_account_prompt", { count, nextAt });
export const getUsageCounts = () => call("get_usage_counts", {});
export const setUsagePingEnabled = (enabled: boolean) =>
  call("set_usage_ping_enabled", { enabled });
/** `day` is the local date as YYYY-MM-DD. */
export const setLastActivityPing = (day: string) =>
  call("set_last_activity_ping", { day });
/** Starts the loopback server that receives the browser's sign-in redirect; answers its port. */
export const startAuthCallbackServer = () => call("start_auth_callback_server", {});
export const stopAuthCallbackServer = () => call("stop_auth_callback_server", {});

// ---- Integrations ----

export type { IntegrationPreference };

export const getIntegrationPreferences = () =>
  call("get_integration_preferences", {});
export const updateIntegrationPreference = (id: string, enabled: boolean, sortOrder: number) =>
  call("update_integration_preference", { id, enabled, sortOrder });
export const setDefaultIntegration = (id: string) =>
  call("set_default_integration", { id });
export const resetIntegrationPreferences = () =>
  call("reset_integration_preferences", {});

// ---- Updates ----

export type { UpdateInfo };

/** Null when no newer version exists. */
export const checkForUpdate = () => call("check_for_update", {});
/** Downloads and installs; the application restarts when it succeeds. */
export const installUpdate = () => call("install_update", {});
export const readMinimumVersion = () => call("read_minimum_version", {});

export interface UpdateProgressEvent {
  chunkLength: number;
  contentLength: number | null;
}

export interface UpdateStatusEvent {
  status: string;
}

// ---- Agent skills (these answers use snake_case keys) ----

export type SkillState = "managed" | "missing" | "broken" | "custom";
export type { SkillStatus, SkillTarget };

export const getSkillStatus = () => call("get_skill_status", {});
export const getSkillReadme = () => call("get_skill_readme", {});
export const installSkillForAll = () => call("install_tamsork_skill", {});
export const installSkillFor = (agent: string) =>
  call("install_tamsork_skill_for", { agent });
export const removeSkillForAll = () => call("remove_tamsork_skill", {});
export const removeSkillFor = (agent: string) =>
  call("remove_tamsork_skill_for", { agent });
export const replaceSkillFor = (agent: string) =>
  call("replace_tamsork_skill_for", { agent });
export const restoreSkillForAll = () => call("restore_tamsork_skill", {});
export const restoreSkillFor = (agent: string) =>
  call("restore_tamsork_skill_for", { agent });

// ---- Workspace transfer ----

export type ExportResult = WorkspaceExportResult;
export type BackupEntry = WorkspaceBackup;
export type StageResult = WorkspaceStageResult;
export type ImportReport = WorkspaceImportReport;
export type { WorkspaceCounts, WorkspaceFileInfo };

// A notebook's recorded folder: the notebooks screen owns these wrappers.
export type { NotebookLocation as ProjectLocation } from "../notebooks/api";
export { listLocations as listProjectLocations, relocateNotebook as relocateProject } from "../notebooks/api";

export const exportWorkspace = (destPath: string, includeSecrets: boolean) =>
  call("export_workspace", { destPath, includeSecrets });
/** Answers the path of the new backup file. */
export const backupWorkspace = () => call("backup_workspace", {});
export const listWorkspaceBackups = () => call("list_workspace_backups", {});
export const inspectWorkspaceFile = (path: string) =>
  call("inspect_workspace_file", { path });
/**
 * Stages the file only while it holds `confirmedCounts`, the counts the person was shown;
 * otherwise it fails with a text that names what the file holds now.
 */
export const stageWorkspaceImport = (path: string, confirmedCounts: WorkspaceCounts) =>
  call("stage_workspace_import", { path, confirmedCounts });
/** Closes the windows and starts the application anew, which then performs the staged import. */
export const relaunchForWorkspaceImport = () => call("relaunch_for_workspace_import", {});
/** The report of the import done at this start, once; null afterwards and when none was done. */
export const takeLastImportReport = () => call("take_last_import_report", {});
export const isWorkspaceEmpty = () => call("is_workspace_empty", {});

// ---- About ----

export type { AppInfo, SystemInfo };

export const getAppInfo = () => call("get_app_info", {});
/** The name and release version of the application (not get_app_info's fixed ones). */
export const getAppIdentity = async () => appIdentity();
export const getSystemInfo = () => call("get_system_info", {});
export const getFeatureFlags = () => call("get_feature_flags", {});
/** Watcher name → whether it is healthy. */
export const getWatcherHealth = () => call("get_watcher_health", {});
