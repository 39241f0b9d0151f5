// The watcher of a notebook's folder, shared by the screens that follow its changes. The native
// side keeps one watcher per notebook, started and stopped by its event name; here each screen
// holds it while shown, and the commands for one notebook go out one after another, so a screen
// that takes over from another never has the watcher stopped under it by the other's late stop.
import { artifactsChangedEvent, call } from "../bridge";

interface Watcher {
  /** Screens holding the watcher now. */
  holders: number;
  /** Whether the native watcher was started and not stopped since. */
  running: boolean;
  /** The last command sent for this notebook; the next one waits for it. */
  queue: Promise<void>;
}

const watchers = new Map<string, Watcher>();

function then(watcher: Watcher, step: () => Promise<void>): Promise<void> {
  const next = watcher.queue.then(step);
  watcher.queue = next.catch(() => undefined);
  return next;
}

export interface HeldWatcher {
  /** Settles once the watcher runs; fails with the start's error text. */
  started: Promise<void>;
  /** Lets go of the watcher; the last holder's release stops it. */
  release: () => void;
}

/** Holds the watcher of the notebook at `projectPath`, starting it for the first holder. */
export function holdNotebookWatcher(projectPath: string): HeldWatcher {
  const name = artifactsChangedEvent(projectPath);
  let watcher = watchers.get(name);
  if (!watcher) {
    watcher = { holders: 0, running: false, queue: Promise.resolve() };
    watchers.set(name, watcher);
  }
  const held = watcher;
  held.holders += 1;
  const started = then(held, async () => {
    if (held.holders === 0 || held.running) return;
    await call("watch_project_artifacts", { projectPath });
    held.running = true;
  });
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    held.holders -= 1;
    then(held, async () => {
      if (held.holders > 0 || !held.running) return;
      held.running = false;
      await call("stop_watcher", { eventName: name });
    }).catch(() => {
      // The watcher may already be gone; nothing is left to stop.
    });
  };
  return { started, release };
}
