// The editor's edits, followed without reading its text on each key. Reading a text area's value
// copies the whole text and comparing it with the saved one walks it, so a key that did either
// would cost in proportion to the document. A key only counts itself here; the text is read
// when it is needed (a save, the guard's question, a read from disk) and once when typing rests,
// so that a text typed back to what was saved loses the mark of unsaved changes.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

/** How long typing rests before the editor's text is compared with the saved one. */
export const restMs = 400;

export interface EditTracker {
  /** Whether the editor may hold text other than the last read or saved: the mark shown. */
  edited: boolean;
  /** A change by the person (a key, a paste, an image put in): counted; renders only the first. */
  input(): void;
  /** The editor holds the text last read or saved: the mark goes. */
  clear(): void;
  /** The changes counted so far; a save tells by it whether keys came while it wrote. */
  inputs(): number;
}

/**
 * Follows the edits of one editor. `unchanged` reads the editor and answers whether it holds the
 * text last read or saved; it runs only after typing has rested for `restMs`.
 */
export function useEditTracker(unchanged: () => boolean): EditTracker {
  const [edited, setEdited] = useState(false);
  const check = useRef(unchanged);
  check.current = unchanged;
  const state = useRef({ inputs: 0, edited: false, armedAt: 0, timer: undefined as ReturnType<typeof setTimeout> | undefined });
  const actions = useMemo(() => {
    const s = state.current;
    const clear = () => {
      if (!s.edited) return;
      s.edited = false;
      setEdited(false);
    };
    // The rest is timed from the last key without a timer per key: when it ends early, it is
    // started again from the keys that came meanwhile.
    const rested = () => {
      if (s.inputs !== s.armedAt) {
        s.armedAt = s.inputs;
        s.timer = setTimeout(rested, restMs);
        return;
      }
      s.timer = undefined;
      if (s.edited && check.current()) clear();
    };
    const input = () => {
      s.inputs++;
      if (!s.edited) {
        s.edited = true;
        setEdited(true);
      }
      if (s.timer === undefined) {
        s.armedAt = s.inputs;
        s.timer = setTimeout(rested, restMs);
      }
    };
    return { input, clear, inputs: () => s.inputs };
  }, []);
  useEffect(() => () => clearTimeout(state.current.timer), []);
  return { edited, ...actions };
}
