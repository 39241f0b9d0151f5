// A small observable store for what the screens share: the notebook and context in view, the
// screen shown, and requests to open a document. Screens read it with useStore.
import { useEffect, useState } from "preact/hooks";

export interface NotebookRef {
  id: string;
  name: string;
  path: string;
}

export type ViewName = "contexts" | "files" | "search" | "git" | "agent" | "settings";

export interface AppState {
  notebook: NotebookRef | null;
  /** The context open in the contexts view; null shows the notebook's general notes and tasks. */
  contextId: string | null;
  view: ViewName;
  /** A notebook file the files view should open (absolute path), set by other screens. */
  openDocumentPath: string | null;
  /** Raised by other screens to open the sidebar's dialog that registers a project folder. */
  registerRequest: number;
}

type Listener = (state: AppState) => void;

export class Store<S extends object> {
  private listeners = new Set<(state: S) => void>();
  constructor(private state: S) {}

  get(): S {
    return this.state;
  }

  set(patch: Partial<S>): void {
    const next = { ...this.state, ...patch };
    if (Object.keys(patch).every((k) => Object.is(next[k as keyof S], this.state[k as keyof S]))) {
      return;
    }
    this.state = next;
    for (const listener of [...this.listeners]) listener(next);
  }

  subscribe(listener: (state: S) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

export const appStore = new Store<AppState>({
  notebook: null,
  contextId: null,
  view: "contexts",
  openDocumentPath: null,
  registerRequest: 0,
});

/**
 * What a person typed and has not yet used, kept while the app runs so that leaving a screen
 * loses nothing: the commit message per notebook and repository folder.
 */
export const draftStore = new Store<{ commitMessages: Readonly<Record<string, string>> }>({ commitMessages: {} });

/** The key of a commit message draft. */
export function commitDraftKey(notebookId: string, repositoryPath: string): string {
  return `${notebookId}\u0000${repositoryPath}`;
}

/** Keeps (or, for an empty text, forgets) the commit message typed for a repository. */
export function setCommitDraft(key: string, message: string): void {
  const messages: Record<string, string> = { ...draftStore.get().commitMessages };
  if (message) messages[key] = message;
  else delete messages[key];
  draftStore.set({ commitMessages: messages });
}

/** The part of a store a component shows; re-renders only when that part changes. */
export function useStore<S extends object, T>(store: Store<S>, select: (state: S) => T): T {
  const [value, setValue] = useState(() => select(store.get()));
  useEffect(() => {
    setValue(select(store.get()));
    return store.subscribe((state) => setValue(() => select(state)));
    // The selector is taken as given at mount: screens pass inline arrow functions.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store]);
  return value;
}

export function useApp<T>(select: (state: AppState) => T): T {
  return useStore(appStore, select);
}

export type { Listener };
