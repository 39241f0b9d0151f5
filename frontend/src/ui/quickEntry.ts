// A field that adds what is typed into it and stays open for the next one: "New task", "New
// note", a new group's name. People type title, Enter, title, Enter without waiting, so the
// field keeps the focus and takes the next text at once, while the adds run one after another
// in the order they were typed.
//
// What is typed belongs to the list it was typed into, not to the screen that shows it: the adds
// of a list, waiting or refused, and the text left in its field live here, by the list's key,
// while the screen comes and goes. A refused title is never written back into the field (the
// next one may be being typed there); it stays listed with its reason until the person retries
// or dismisses it. A title refused only because another program holds the database is not
// refused: it waits, and is sent again by itself once the database frees, before the titles
// typed after it.
import type { RefObject } from "preact";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { errorText, events, listen } from "../bridge";

/** One title sent or refused, in the order typed. */
export interface EntryAdd {
  id: number;
  /** The list it was typed into. */
  key: string;
  text: string;
  state: "waiting" | "failed";
  /** Why it was not added (when failed). */
  reason: string | null;
  /** While waiting: the database was held when last tried; it is tried again when it frees. */
  held?: boolean;
  /** When failed: sending it again cannot help, so only Dismiss is offered. */
  final?: boolean;
}

/** A title that was added, kept while the place it went to may need telling about. */
export interface LandedAdd {
  id: number;
  key: string;
  text: string;
  /** Its place in the order of answers (see `entryMark`). */
  seq: number;
}

/** Text left in a field whose screen went away, kept for the list it was typed into. */
export interface EntryDraft {
  key: string;
  text: string;
  /** The field had the focus as it went: the person was typing there. */
  focused: boolean;
}

interface EntryState {
  adds: readonly EntryAdd[];
  drafts: Readonly<Record<string, EntryDraft>>;
  landed: readonly LandedAdd[];
}

interface Pending {
  send: () => Promise<unknown>;
  /** How the screen the title was typed on shows the result, if no screen of its list is up. */
  shown?: (result: unknown) => void;
}

let state: EntryState = { adds: [], drafts: {}, landed: [] };
const listeners = new Set<() => void>();
const pending = new Map<number, Pending>();
const chains = new Map<string, Promise<void>>();
/** The screens of each list that are up, by key: a result shows in them. */
const shownBy = new Map<string, Set<{ current: (result: unknown) => void }>>();
let lastId = 0;
let lastSeq = 0;
/** The most titles remembered as added: older ones were seen long ago. */
const landedKept = 200;
/** The longest pause before a held title is tried again when no change of the database is heard. */
const heldPause = 1000;

/** Whether a refusal passes by itself once another program lets the database go. */
export function passesByWaiting(reason: string): boolean {
  return /\bdatabase (table )?is locked\b|\bSQLITE_BUSY\b/i.test(reason);
}

/**
 * Settles at the next change of the database or after a short pause, whichever comes first: a
 * program that lets the database go without writing is not heard.
 */
function databaseMayBeFree(): Promise<void> {
  return new Promise((resolve) => {
    let stop = () => {};
    const done = () => {
      clearTimeout(timer);
      stop();
      resolve();
    };
    const timer = setTimeout(done, heldPause);
    try {
      stop = listen(events.databaseChanged, done);
    } catch {
      // Without a bridge only the pause is left.
    }
  });
}

function setState(next: Partial<EntryState>): void {
  state = { ...state, ...next };
  for (const listener of [...listeners]) listener();
}

function changeAdd(id: number, change: Partial<EntryAdd> | null): void {
  setState({
    adds: change === null ? state.adds.filter((a) => a.id !== id) : state.adds.map((a) => (a.id === id ? { ...a, ...change } : a)),
  });
}

/** Runs one add after the list's earlier ones. */
function run(key: string, id: number): void {
  const previous = chains.get(key) ?? Promise.resolve();
  const next = previous.then(async () => {
    const work = pending.get(id);
    if (!work) return;
    changeAdd(id, { state: "waiting", reason: null });
    for (;;) {
      let result: unknown;
      try {
        result = await work.send();
      } catch (failure) {
        const reason = errorText(failure);
        if (!passesByWaiting(reason)) {
          changeAdd(id, { state: "failed", reason, held: false });
          return;
        }
        // The titles typed after it into the same list wait on the same database.
        setState({ adds: state.adds.map((a) => (a.key === key && a.state === "waiting" ? { ...a, held: true } : a)) });
        await databaseMayBeFree();
        // Forgotten meanwhile (the entries were reset): nothing is sent again.
        if (!pending.has(id)) return;
        continue;
      }
      pending.delete(id);
      const add = state.adds.find((a) => a.id === id);
      const landed = [...state.landed, { id, key, text: add?.text ?? "", seq: ++lastSeq }];
      setState({ adds: state.adds.filter((a) => a.id !== id), landed: landed.slice(-landedKept) });
      const screens = [...(shownBy.get(key) ?? [])];
      if (screens.length > 0) screens.forEach((s) => s.current(result));
      else work.shown?.(result);
      return;
    }
  });
  chains.set(key, next);
}

/** Sends a refused title again, after the list's other adds. */
export function retryAdd(id: number): void {
  const add = state.adds.find((a) => a.id === id);
  if (!add || add.state !== "failed" || add.final) return;
  changeAdd(id, { state: "waiting", reason: null });
  run(add.key, id);
}

/** Lets a refused title go, as the person chose. */
export function dismissAdd(id: number): void {
  const add = state.adds.find((a) => a.id === id);
  if (!add || add.state !== "failed") return;
  pending.delete(id);
  changeAdd(id, null);
}

/**
 * Adds `text` to the list `key` after the list's earlier adds, as Enter in its field does;
 * `send` writes it and throws a refusal.
 */
export function queueAdd<T>(key: string, text: string, send: () => Promise<T>, shown?: (result: T) => void): void {
  const id = ++lastId;
  pending.set(id, { send, shown: shown as ((result: unknown) => void) | undefined });
  setState({ adds: [...state.adds, { id, key, text, state: "waiting", reason: null }] });
  run(key, id);
}

/** Lists `text` as not added to the list `key`, for a reason that sending cannot mend. */
export function refuseAdd(key: string, text: string, reason: string): void {
  setState({ adds: [...state.adds, { id: ++lastId, key, text, state: "failed", reason, final: true }] });
}

/** The place of the latest answer: titles that land from now on come after it. */
export function entryMark(): number {
  return lastSeq;
}

/** Forgets the titles added, up to `mark`, to the lists whose keys `lists` picks. */
export function forgetLanded(lists: (key: string) => boolean, mark = Number.MAX_SAFE_INTEGER): void {
  const kept = state.landed.filter((l) => !(l.seq <= mark && lists(l.key)));
  if (kept.length !== state.landed.length) setState({ landed: kept });
}

/** Changes (or, for an empty text, forgets) the text kept for a list whose field is gone. */
export function setDraft(key: string, text: string): void {
  const drafts = { ...state.drafts };
  const before = drafts[key];
  if (text) drafts[key] = { key, text, focused: before?.focused ?? false };
  else delete drafts[key];
  setState({ drafts });
}

/** The kept text was taken up: its field no longer calls for the focus. */
export function draftFocusTaken(key: string): void {
  const draft = state.drafts[key];
  if (draft?.focused) setState({ drafts: { ...state.drafts, [key]: { ...draft, focused: false } } });
}

/** The keys of lists: a key starts with the owner, so one owner's lists share a prefix. */
export function listKey(scope: string, ownerId: string, kind: string): string {
  return `${scope}:${ownerId}:${kind}`;
}

/** The prefix of the keys of one owner's lists. */
export function ownerPrefix(scope: string, ownerId: string): string {
  return `${scope}:${ownerId}:`;
}

/** Renders again on every change of the adds and kept texts; `select` picks what is shown. */
function useEntryState<T>(select: (state: EntryState) => T): T {
  const [, setTick] = useState(0);
  const seen = state;
  useLayoutEffect(() => {
    const listener = () => setTick((n) => n + 1);
    listeners.add(listener);
    // A change between this render and now is shown too.
    if (state !== seen) listener();
    return () => void listeners.delete(listener);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return select(state);
}

/** The waiting and refused adds of the lists whose keys start with `prefix`, oldest first. */
export function useEntryAdds(prefix: string): readonly EntryAdd[] {
  return useEntryState((s) => s.adds.filter((a) => a.key.startsWith(prefix)));
}

/** The titles added to the lists whose keys start with `prefix` after `mark`, oldest first. */
export function useLanded(prefix: string, mark: number): readonly LandedAdd[] {
  return useEntryState((s) => s.landed.filter((l) => l.key.startsWith(prefix) && l.seq > mark));
}

/** The text kept for the lists whose keys start with `prefix`. */
export function useEntryDrafts(prefix: string): readonly EntryDraft[] {
  return useEntryState((s) => Object.values(s.drafts).filter((d) => d.key.startsWith(prefix)));
}

/** Every add that waits for its answer or was refused, oldest first. */
export function entryAdds(): readonly EntryAdd[] {
  return state.adds;
}

/** Calls `listener` on every change of the adds and kept texts; returns how to stop. */
export function watchEntries(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** For tests: forgets every add and kept text. */
export function resetEntries(): void {
  pending.clear();
  chains.clear();
  setState({ adds: [], drafts: {}, landed: [] });
}

export interface QuickEntryOptions<T> {
  /** The list the titles go to: its adds and text outlive the screen. */
  key: string;
  /**
   * Adds the trimmed text; a failure is thrown. The functions given at the time of Enter are
   * the ones that run, so they see the screen as it was then (where the new row goes, what
   * else the form held), and a retry sends the same.
   */
  add: (text: string) => Promise<T>;
  /** Shows what was added, in the screen of its list that is up. */
  added?: (result: T) => void;
}

export interface QuickEntry {
  /**
   * The field. It is not controlled by state: a render for an earlier add must never write
   * over what is being typed.
   */
  field: RefObject<HTMLInputElement>;
  /** Adds the field's text, if any, and empties the field for the next one. */
  submit: () => void;
  /** Enter submits; other keys are left to the field. */
  onKeyDown: (event: KeyboardEvent) => void;
  /** This list's adds that wait for their answer or were refused. */
  adds: readonly EntryAdd[];
}

export function useQuickEntry<T>(options: QuickEntryOptions<T>): QuickEntry {
  const field = useRef<HTMLInputElement>(null);
  const latest = useRef(options);
  latest.current = options;
  const key = options.key;
  const adds = useEntryState((s) => s.adds.filter((a) => a.key === key));

  // While up, this screen shows its list's results, also those of titles typed before it came.
  useEffect(() => {
    const screen = { current: (result: unknown) => latest.current.added?.(result as T) };
    const screens = shownBy.get(key) ?? new Set();
    screens.add(screen);
    shownBy.set(key, screens);
    return () => {
      screens.delete(screen);
      if (screens.size === 0) shownBy.delete(key);
    };
  }, [key]);

  // Text left in the field when it goes is kept for its list, and comes back with it.
  useLayoutEffect(() => {
    const element = field.current;
    const kept = state.drafts[key];
    if (element && kept && !element.value) {
      element.value = kept.text;
      const drafts = { ...state.drafts };
      delete drafts[key];
      setState({ drafts });
    }
    return () => {
      const text = element?.value ?? "";
      if (!text) return;
      const focused = !!element && document.activeElement === element;
      setState({ drafts: { ...state.drafts, [key]: { key, text, focused } } });
    };
  }, [key]);

  const submit = useCallback(() => {
    const element = field.current;
    if (!element) return;
    const text = element.value.trim();
    if (!text) return;
    element.value = "";
    const { add, added, key: target } = latest.current;
    queueAdd(target, text, () => add(text), added);
  }, []);

  const onKeyDown = useCallback(
    (event: KeyboardEvent) => {
      // An Enter that ends a composition (an input method) belongs to the composition.
      if (event.key !== "Enter" || event.isComposing) return;
      event.preventDefault();
      submit();
    },
    [submit],
  );

  return { field, submit, onKeyDown, adds };
}
