// Loading what a screen shows, and keeping it current as the workspace changes.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { errorText, events, listen } from "../bridge";
import { registerShortcuts, type Shortcut } from "./keys";

export interface Loaded<T> {
  data: T | undefined;
  error: string | null;
  loading: boolean;
  /** Loads again; the data shown stays until the new answer arrives. */
  reload: () => void;
  /** Changes the data shown in place (one record written), without reading it all again. */
  update: (change: (data: T) => T) => void;
}

/**
 * Runs `load` when `deps` change and again on every event in `refreshOn` (by default the
 * database-changed event, so a write by the `tamsork` tool shows without a reload). Keeps the
 * last data while reloading so the user's place and selection are kept; answers that arrive
 * out of order are dropped.
 */
export function useLoad<T>(
  load: () => Promise<T>,
  deps: unknown[],
  refreshOn: string[] = [events.databaseChanged],
): Loaded<T> {
  const [data, setData] = useState<T | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const generation = useRef(0);
  const loadRef = useRef(load);
  loadRef.current = load;

  const reload = useCallback(() => {
    const mine = ++generation.current;
    setLoading(true);
    loadRef.current().then(
      (value) => {
        if (mine !== generation.current) return;
        setData(value);
        setError(null);
        setLoading(false);
      },
      (failure) => {
        if (mine !== generation.current) return;
        setError(errorText(failure));
        setLoading(false);
      },
    );
  }, []);

  useEffect(() => {
    setData(undefined);
    reload();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);

  useEvents(refreshOn, reload);

  const update = useCallback((change: (data: T) => T) => {
    setData((current) => (current === undefined ? current : change(current)));
  }, []);

  return { data, error, loading, reload, update };
}

/** Listens to native events while the component is shown; events burst, so calls coalesce. */
export function useEvents(names: string[], handler: (payload: unknown) => void): void {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  const key = names.join("\u0000");
  useEffect(() => {
    const stops: (() => void)[] = [];
    for (const name of names) {
      try {
        stops.push(listen(name, (payload) => handlerRef.current(payload)));
      } catch {
        // Without a bridge there is nothing to listen to; the screen shows the error itself.
      }
    }
    return () => stops.forEach((stop) => stop());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
}

/** Runs an action, keeping its error text for the screen to show. */
export function useAction(): {
  busy: boolean;
  error: string | null;
  run: <T>(action: () => Promise<T>) => Promise<T | undefined>;
  clear: () => void;
} {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = useCallback(async <T,>(action: () => Promise<T>) => {
    setBusy(true);
    setError(null);
    try {
      return await action();
    } catch (failure) {
      setError(errorText(failure));
      return undefined;
    } finally {
      setBusy(false);
    }
  }, []);
  return { busy, error, run, clear: () => setError(null) };
}

/** Registers window-wide shortcuts while the component is shown. */
export function useShortcuts(shortcuts: Shortcut[], deps: unknown[]): void {
  useEffect(() => {
    return registerShortcuts(shortcuts);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

/**
 * A form's submission: one at a time (a second submit while one runs is ignored), with the
 * error text kept for the form to show.
 */
export function useSubmit(): {
  busy: boolean;
  error: string | null;
  setError: (e: string | null) => void;
  submit: (work: () => Promise<void>) => Promise<void>;
} {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, submit };
}

/** The text of the field an input event came from. */
export function inputValue(event: Event): string {
  return (event.currentTarget as HTMLInputElement).value;
}
