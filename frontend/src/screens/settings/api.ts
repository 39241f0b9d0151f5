// Typed wrappers of the native commands the settings screen uses: account and sign-in,
// integrations, updates, agent skills, workspace transfer and the application's own facts.
import { call } from "../../bridge";

// ---- Account and profile ----

export type OnboardingAccountStep = "pending" | "skipped" | "completed";

export interface AccountState {
  installId: string;
  supabaseUserId: string | null;
  email: string | null;
  onboardingAccountStep: OnboardingAccountStep | string;
  accountPromptCount: number;
  accountPromptNextAt: number | null;
  lastActivityPing: string | null;
  usagePingEnabled: boolean;
  platform: string;
}

export interface UserProfile {
  id: string;
  displayName: string | null;
  avatarPath: string | null;
  createdAt: number;
  updatedAt: number;
}

export interface UsageCounts {
  contextsCount: number;
}

export interface AccountIdentity {
  userId: string | null;
  email: string | null;
  displayName: string | null;
}

export const getAccountState = () => call<AccountState>("get_account_state", {});
export const getUserProfile = () => call<UserProfile>("get_user_profile", {});
export const updateUserProfile = (displayName: string | null, avatarPath: string | null) =>
  call<UserProfile>("update_user_profile", { displayName, avatarPath });
export const setAccountIdentity = (identity: AccountIdentity) =>
  call<AccountState>("set_account_identity", {
    supabaseUserId: identity.userId,
    email: identity.email,
    displayName: identity.displayName,
  });
export const setOnboardingAccountStep = (step: OnboardingAccountStep) =>
  call<AccountState>("set_onboarding_account_step", { step });
export const setAccountPrompt = (count: number, nextAt: number | null) =>
  call<AccountState>("set_account_prompt", { count, nextAt });
export const getUsageCounts = () => call<UsageCounts>("get_usage_counts", {});
export const setUsagePingEnabled = (enabled: boolean) =>
  call<AccountState>("set_usage_ping_enabled", { enabled });
/** `day` is the local date as YYYY-MM-DD. */
export const setLastActivityPing = (day: string) =>
  call<AccountState>("set_last_activity_ping", { day });
/** Starts the loopback server that receives the browser's sign-in redirect; answers its port. */
export const startAuthCallbackServer = () => call<number>("start_auth_callback_server", {});
export const stopAuthCallbackServer = () => call<null>("stop_auth_callback_server", {});

// ---- Integrations ----

export interface IntegrationPreference {
  id: string;
  label: string;
  enabled: boolean;
  sortOrder: number;
  isDefault: boolean;
  updatedAt: number;
}

export const getIntegrationPreferences = () =>
  call<IntegrationPreference[]>("get_integration_preferences", {});
export const updateIntegrationPreference = (id: string, enabled: boolean, sortOrder: number) =>
  call<IntegrationPreference>("update_integration_preference", { id, enabled, sortOrder });
export const setDefaultIntegration = (id: string) =>
  call<IntegrationPreference[]>("set_default_integration", { id });
export const resetIntegrationPreferences = () =>
  call<IntegrationPreference[]>("reset_integration_preferences", {});

// ---- Updates ----

export interface UpdateInfo {
  version: string;
  /** The release notes, when the release has any. */
  body: string | null;
}

/** Null when no newer version exists. */
export const checkForUpdate = () => call<UpdateInfo | null>("check_for_update", {});
/** Downloads and installs; the application restarts when it succeeds. */
export const installUpdate = () => call<null>("install_update", {});
export const readMinimumVersion = () => call<string | null>("read_minimum_version", {});

export interface UpdateProgressEvent {
  chunkLength: number;
  contentLength: number | null;
}

export interface UpdateStatusEvent {
  status: string;
}

// ---- Agent skills (these answers use snake_case keys) ----

export type SkillState = "managed" | "missing" | "broken" | "custom";

export interface SkillTarget {
  agent: string;
  dir: string;
  state: SkillState;
  up_to_date: boolean;
}

export interface SkillStatus {
  bundle_version: number;
  opted_in: boolean;
  targets: SkillTarget[];
  can_restore: boolean;
}

export const getSkillStatus = () => call<SkillStatus>("get_skill_status", {});
export const getSkillReadme = () => call<string>("get_skill_readme", {});
export const installSkillForAll = () => call<SkillStatus>("install_tamsork_skill", {});
export const installSkillFor = (agent: string) =>
  call<SkillStatus>("install_tamsork_skill_for", { agent });
export const removeSkillForAll = () => call<SkillStatus>("remove_tamsork_skill", {});
export const removeSkillFor = (agent: string) =>
  call<SkillStatus>("remove_tamsork_skill_for", { agent });
export const replaceSkillFor = (agent: string) =>
  call<SkillStatus>("replace_tamsork_skill_for", { agent });
export const restoreSkillForAll = () => call<SkillStatus>("restore_tamsork_skill", {});
export const restoreSkillFor = (agent: string) =>
  call<SkillStatus>("restore_tamsork_skill_for", { agent });

// ---- Workspace transfer ----

export interface WorkspaceCounts {
  projects: number;
  contexts: number;
  notes: number;
  tasks: number;
}

export interface ExportResult {
  path: string;
  bytes: number;
  counts: WorkspaceCounts;
  exportedAt: number;
  secretsExcluded: boolean;
}

export interface WorkspaceFileInfo {
  path: string;
  bytes: number;
  counts: WorkspaceCounts;
  schemaVersion: number | null;
  appVersion: string | null;
  exportedAt: number | null;
  sourceMachine: string | null;
  hasMeta: boolean;
  targetIsPopulated: boolean;
}

export interface BackupEntry {
  path: string;
  bytes: number;
  createdAt: number;
}

export interface StageResult {
  backupPath: string;
  counts: WorkspaceCounts;
}

export interface ImportReport {
  importedAt: number;
  backupPath: string;
}

// A notebook's recorded folder: the notebooks screen owns these wrappers.
export type { NotebookLocation as ProjectLocation } from "../notebooks/api";
export { listLocations as listProjectLocations, relocateNotebook as relocateProject } from "../notebooks/api";

export const exportWorkspace = (destPath: string, includeSecrets: boolean) =>
  call<ExportResult>("export_workspace", { destPath, includeSecrets });
/** Answers the path of the new backup file. */
export const backupWorkspace = () => call<string>("backup_workspace", {});
export const listWorkspaceBackups = () => call<BackupEntry[]>("list_workspace_backups", {});
export const inspectWorkspaceFile = (path: string) =>
  call<WorkspaceFileInfo>("inspect_workspace_file", { path });
export const stageWorkspaceImport = (path: string) =>
  call<StageResult>("stage_workspace_import", { path });
/** Closes the windows and starts the application anew, which then performs the staged import. */
export const relaunchForWorkspaceImport = () => call<null>("relaunch_for_workspace_import", {});
/** The report of the import done at this start, once; null afterwards and when none was done. */
export const takeLastImportReport = () => call<ImportReport | null>("take_last_import_report", {});
export const isWorkspaceEmpty = () => call<boolean>("is_workspace_empty", {});

// ---- About ----

export interface AppInfo {
  name: string;
  version: string;
  platform: string;
}

export interface SystemInfo {
  os: string;
  osVersion: string | null;
  chip: string;
  translated: boolean;
}

export const getAppInfo = () => call<AppInfo>("get_app_info", {});
export const getSystemInfo = () => call<SystemInfo>("get_system_info", {});
export const getFeatureFlags = () => call<Record<string, unknown>>("get_feature_flags", {});
/** Watcher name → whether it is healthy. */
export const getWatcherHealth = () => call<Record<string, boolean>>("get_watcher_health", {});
