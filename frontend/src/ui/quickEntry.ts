// A field that adds what is typed into it and stays open for the next one: "New task", "New
// note", a new group's name. People type title, Enter, title, Enter without waiting, so the
// field keeps the focus and takes the next text at once, while the adds run one after another
// in the order they were typed.
import type { RefObject } from "preact";
import { useCallback, useRef, useState } from "preact/hooks";
import { errorText } from "../bridge";

export interface QuickEntryOptions<T> {
  /**
   * Adds the trimmed text; a failure is thrown. The functions given at the time of Enter are
   * the ones that run, so they see the screen as it was then (where the new row goes, what
   * else the form held).
   */
  add: (text: string) => Promise<T>;
  /** Shows what was added; the focus stays in the field. */
  added?: (result: T) => void;
  /** An add failed after its text went back into the field. */
  failed?: (text: string) => void;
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
  /** Why the last add failed; cleared when the next one starts. */
  error: string | null;
}

export function useQuickEntry<T>(options: QuickEntryOptions<T>): QuickEntry {
  const field = useRef<HTMLInputElement>(null);
  const [error, setError] = useState<string | null>(null);
  const queue = useRef<Promise<void>>(Promise.resolve());
  const latest = useRef(options);
  latest.current = options;

  const submit = useCallback(() => {
    const element = field.current;
    if (!element) return;
    const typed = element.value;
    const text = typed.trim();
    if (!text) return;
    element.value = "";
    const { add, added, failed } = latest.current;
    queue.current = queue.current.then(async () => {
      try {
        setError(null);
        const result = await add(text);
        added?.(result);
      } catch (failure) {
        // The text goes back where it was typed, unless the next one is being typed there: then
        // the message names it, so nothing typed is lost without a word.
        const now = field.current;
        if (now && !now.value) {
          now.value = typed;
          setError(errorText(failure));
        } else {
          setError(`“${text}” was not added: ${errorText(failure)}`);
        }
        failed?.(text);
      }
    });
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

  return { field, submit, onKeyDown, error };
}
