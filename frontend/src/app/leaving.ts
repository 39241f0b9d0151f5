// The one guard over a person's unsaved work (a document's edits, a description being typed,
// titles waiting for the database): every way the page leaves it — another screen, a sub-tab,
// another notebook, context or document, a context opened from search or a link, closing the
// window or quitting — asks the same question first.
import { guardClose } from "../bridge";
import { appStore, type AppState } from "./store";

export interface UnsavedWork {
  unsaved(): boolean;
  /**
   * Asks the person whether to save, discard or keep editing; answers whether the work may go
   * (it was saved or given up). `closing`: the window closes or the application quits.
   */
  confirm(closing: boolean): Promise<boolean>;
  /**
   * The work outlives the screen that shows it (titles on their way to the database): only
   * closing the window or quitting would lose it, so only they ask.
   */
  onlyClosing?: boolean;
}

const held = new Set<UnsavedWork>();
let asking = false;

/** Puts `work` under the guard until the function returned is called. */
export function holdUnsavedWork(work: UnsavedWork): () => void {
  if (!work.onlyClosing) held.add(work);
  const releaseClose = guardClose({ unsaved: () => work.unsaved(), confirm: () => work.confirm(true) });
  return () => {
    held.delete(work);
    releaseClose();
  };
}

/** Whether some work under the guard is unsaved now. */
export function hasUnsavedWork(): boolean {
  return [...held].some((work) => work.unsaved());
}

/**
 * Does `go` once the unsaved work under the guard is saved or given up: at once when there is
 * none, so that a plain change stays as immediate as it was.
 */
export function whenMayLeave(go: () => void): void {
  if (!hasUnsavedWork()) return go();
  void mayLeave().then((leave) => leave && go());
}

/**
 * Asks about each unsaved work in turn; answers whether the page may leave them all. A way away
 * taken while the question is open (a shortcut behind the dialog) waits for no second question:
 * it is refused, and the person's answer to the open one stands.
 */
export async function mayLeave(): Promise<boolean> {
  if (!hasUnsavedWork()) return true;
  if (asking) return false;
  asking = true;
  try {
    for (const work of [...held]) {
      if (work.unsaved() && !(await work.confirm(false))) return false;
    }
    return true;
  } finally {
    asking = false;
  }
}

/** Whether showing `patch` takes the screen in view away (another screen, notebook or context). */
function leavesTheScreen(patch: Partial<AppState>): boolean {
  const now = appStore.get();
  return (
    (patch.view !== undefined && patch.view !== now.view) ||
    ("notebook" in patch && (patch.notebook?.id ?? null) !== (now.notebook?.id ?? null)) ||
    (patch.contextId !== undefined && patch.contextId !== now.contextId)
  );
}

/**
 * Shows what `patch` names (a screen, a notebook, a context, a document) once the unsaved work
 * the screen in view would take with it is saved or given up. Answers whether it was shown;
 * what a caller does after the move waits for that answer.
 */
export function navigate(patch: Partial<AppState>): Promise<boolean> {
  // Nothing to ask: shown at once, as a plain change of the store.
  if (!leavesTheScreen(patch) || !hasUnsavedWork()) {
    appStore.set(patch);
    return Promise.resolve(true);
  }
  return mayLeave().then((leave) => {
    if (leave) appStore.set(patch);
    return leave;
  });
}
