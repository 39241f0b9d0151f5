// The only way to the native side: named commands with JSON arguments, and named events back.
// The shell puts the raw bridge at window.tamsork before any page script runs; tests install a
// fake one with setBridge.
import type { CommandArgs, CommandName } from "./generated/commands";
import type { CommandReplies, TypedCommand } from "./generated/replies";

export interface NativeFs {
  readFile(path: string): Promise<Uint8Array>;
  readTextFile(path: string): Promise<string>;
  exists(path: string): Promise<boolean>;
}

/** The application's package identity: its product name and the release version of the build. */
export interface AppIdentity {
  name: string;
  version: string;
}

/**
 * Unsaved work the shell asks about before its window closes or the application quits:
 * `unsaved()` says whether there is any now, `confirm()` asks the person and answers whether
 * the window may close (after saving, or discarding).
 */
export interface CloseGuard {
  unsaved(): boolean;
  confirm(): Promise<boolean>;
}

export interface RawBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  guardClose?(guard: CloseGuard): () => void;
  fs?: NativeFs;
  app?: AppIdentity;
}

declare global {
  interface Window {
    tamsork?: RawBridge;
  }
}

let installed: RawBridge | null = null;

export function setBridge(bridge: RawBridge | null): void {
  installed = bridge;
}

export function bridge(): RawBridge {
  const found = installed ?? (typeof window !== "undefined" ? window.tamsork : undefined);
  if (!found || typeof found.invoke !== "function" || typeof found.listen !== "function") {
    throw new BridgeMissingError();
  }
  return found;
}

export class BridgeMissingError extends Error {
  constructor() {
    super("The Tamsork app is not connected: this page only works inside its window.");
  }
}

// The kinds the database library puts before its messages. Replies keep them (the tool and
// tests read them); a person needs the message alone.
const errorKindPrefix = /(?<=^|: )(?:Custom|Connection|Type|Query|Execution|RecordNotFound) Error: /g;

/** A command's error text as a person reads it: the same text without the wire's kind labels. */
export function personText(wireText: string): string {
  return wireText.replace(errorKindPrefix, "");
}

/** The error of a failed command: the native side's error text, as a person reads it. */
export class CommandError extends Error {
  /** The reply's text exactly as the command sent it. */
  readonly wireText: string;
  constructor(
    readonly command: string,
    message: string,
  ) {
    super(personText(message));
    this.wireText = message;
  }
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

/**
 * Calls a native command. The argument object is checked against the command table at build
 * time, and the reply against the serialisers' key lists: the page calls only commands whose
 * reply is listed.
 */
export function call<K extends TypedCommand>(name: K, args: CommandArgs[K]): Promise<CommandReplies[K]>;
export async function call(name: CommandName, args: CommandArgs[CommandName]): Promise<unknown> {
  try {
    return await bridge().invoke(name, args as Record<string, unknown>);
  } catch (error) {
    if (error instanceof BridgeMissingError) throw error;
    throw new CommandError(name, errorText(error));
  }
}

// Event names carry only what the shell allows in one; the watchers replace every other
// character, one replacement per UTF-16 code unit, and the page must form the same name.
function replaceRefused(text: string, replacement: string, keep: (c: string) => boolean): string {
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    out += keep(c) ? c : replacement;
  }
  return out;
}
const asciiAlphanumeric = (c: string) => /^[A-Za-z0-9]$/.test(c);

/** The event of a notebook's file watcher (also the name stop_watcher takes). */
export function artifactsChangedEvent(notebookPath: string): string {
  // " ", ".", "/", ":" and "\" become "_" and so does every other character the shell refuses.
  return `project-artifacts-changed-${replaceRefused(notebookPath, "_", (c) => /^[A-Za-z0-9_-]$/.test(c))}`;
}

/** The event of a context's linked-folder watcher (also the name stop_watcher takes). */
export function mapFolderChangedEvent(contextId: string, folder: string): string {
  return `map-folder-changed-${contextId}-${replaceRefused(folder, "-", asciiAlphanumeric)}`;
}

// Event names the native side sends.
export const events = {
  databaseChanged: "tamsork-database-changed",
  projectsDatabaseChanged: "projects-database-changed",
  artifactsChanged: artifactsChangedEvent,
  mapFolderChanged: mapFolderChangedEvent,
  authCallback: "auth-callback",
  updateProgress: "update-download-progress",
  updateStatus: "update-status",
  dragEnter: "tamsork-drag-enter",
  dragOver: "tamsork-drag-over",
  dragDrop: "tamsork-drag-drop",
  dragLeave: "tamsork-drag-leave",
} as const;

/** Listens to a native event; returns the function that stops listening. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  return bridge().listen(event, handler as (payload: unknown) => void);
}

/**
 * Has the shell ask `guard` before this window closes or the application quits; returns the
 * function that stops it. A window without the shell's guard (a test's fake bridge without
 * one) closes unasked.
 */
export function guardClose(guard: CloseGuard): () => void {
  const found = bridge();
  return found.guardClose ? found.guardClose(guard) : () => undefined;
}

/**
 * The application's name and release version as the shell carries them: the version the tool
 * and the package report. (`get_app_info` answers a fixed text of its own instead.)
 */
export function appIdentity(): AppIdentity {
  const app = bridge().app;
  if (!app) throw new Error("This window does not know the application's version.");
  return app;
}

/** The page's scoped file facility ($APPDATA and $HOME), when the shell offers it. */
export function nativeFs(): NativeFs {
  const fs = bridge().fs;
  if (!fs) throw new Error("This window cannot read local files.");
  return fs;
}

/**
 * The address under which the page loads a local file inside the asset scope: the absolute path
 * percent-encoded whole, its slashes included, after "asset://localhost/" (the shell takes no
 * other form).
 */
export function assetUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}
