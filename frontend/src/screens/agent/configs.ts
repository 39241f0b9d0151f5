// Agent program configurations, kept in this browser profile's local storage.

export interface StoredAgentConfig {
  id: string;
  name: string;
  command: string;
  args: string[];
  env: Record<string, string>;
  /** Environment variable that receives the stored API key when the agent starts; empty for none. */
  apiKeyEnv: string;
  /** Folder to work in when no notebook is open. */
  workingDirectory: string;
}

export const STORAGE_KEY = "tamsork.agent.configs";

function isConfig(value: unknown): value is StoredAgentConfig {
  const c = value as StoredAgentConfig;
  return !!c && typeof c.id === "string" && typeof c.name === "string" && typeof c.command === "string";
}

export function loadConfigs(storage: Storage = localStorage): StoredAgentConfig[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(STORAGE_KEY) ?? "[]");
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(isConfig).map((c) => ({
      id: c.id,
      name: c.name,
      command: c.command,
      args: Array.isArray(c.args) ? c.args.filter((a) => typeof a === "string") : [],
      env: c.env && typeof c.env === "object" ? Object.fromEntries(Object.entries(c.env).filter(([, v]) => typeof v === "string")) : {},
      apiKeyEnv: typeof c.apiKeyEnv === "string" ? c.apiKeyEnv : "",
      workingDirectory: typeof c.workingDirectory === "string" ? c.workingDirectory : "",
    }));
  } catch {
    return [];
  }
}

export function saveConfigs(configs: StoredAgentConfig[], storage: Storage = localStorage): void {
  storage.setItem(STORAGE_KEY, JSON.stringify(configs));
}

export function newConfigId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `agent-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

/** One argument per line; blank lines are dropped, other text is kept as typed. */
export function parseArgs(text: string): string[] {
  return text.split("\n").map((line) => line.replace(/\r$/, "")).filter((line) => line.trim() !== "");
}

/** NAME=value lines. Answers the entries, or the first line that is not of that form. */
export function parseEnv(text: string): { env: Record<string, string> } | { error: string } {
  const env: Record<string, string> = {};
  const lines = text.split("\n");
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!.replace(/\r$/, "");
    if (!line.trim()) continue;
    const eq = line.indexOf("=");
    const name = eq > 0 ? line.slice(0, eq).trim() : "";
    if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(name)) {
      return { error: `Line ${i + 1} is not of the form NAME=value.` };
    }
    env[name] = line.slice(eq + 1);
  }
  return { env };
}

export function formatEnv(env: Record<string, string>): string {
  return Object.entries(env).map(([k, v]) => `${k}=${v}`).join("\n");
}

/** Shows the end of a key only, so a glance cannot leak it. */
export function maskKey(key: string): string {
  if (key.length <= 4) return "•".repeat(key.length || 1);
  return `${"•".repeat(8)}${key.slice(-4)}`;
}
