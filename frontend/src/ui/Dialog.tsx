// Modal dialogs inside the page: a prompt for a text, a confirmation, a choice among several
// answers, and a free form. Focus moves into the dialog, Escape cancels, and focus returns where
// it was (or, when that is gone or lies behind another dialog still open, to the dialog on top;
// when it was nowhere, as after a menu item that went with its menu, to the field the person
// last worked in). A dialog that comes while the person is typing (the answer of a slow save or
// check) takes the focus once the typing pauses: the keys typed meanwhile, those the page hears
// late among them, reach the field they were typed for.
import type { ComponentChildren, JSX } from "preact";
import { render } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../bridge";
import { ErrorText } from "./bits";

/** How long the typing must pause before a dialog that came during it takes the focus. */
export const typingPauseMs = 800;

/** The text field the person last typed a character into, and when; null once they moved on. */
let lastTyped: { field: EventTarget | null; at: number } | null = null;

/** The text field outside dialogs and menus that last had the focus: where the person works. */
let lastField: HTMLElement | null = null;

function isTextField(element: Element | null): element is HTMLElement {
  if (!element || !(element instanceof HTMLElement)) return false;
  if (element.isContentEditable || element.tagName === "TEXTAREA") return true;
  return element.tagName === "INPUT" && !/^(button|checkbox|radio|submit|reset|file|color|range|image)$/i.test((element as HTMLInputElement).type);
}

/** A key that types into the field (as opposed to a command: a shortcut, Escape, Tab, Enter in a line). */
function typesText(event: KeyboardEvent): boolean {
  if (event.ctrlKey || event.metaKey || event.altKey) return false;
  if (event.key.length === 1 || event.key === "Backspace" || event.key === "Delete" || event.key === "Process") return true;
  return event.key === "Enter" && !(event.target instanceof HTMLInputElement);
}

/**
 * Runs `run` once the page is free after the task at hand: its frame laid out and painted. After
 * a key in a text of megabytes the web view lays the whole text out again, longer than the pause
 * itself, and keys typed meanwhile wait their turn: the typing counts from when the page is free.
 */
function afterFrame(run: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(run, 0));
  else setTimeout(run, 0);
}

if (typeof document !== "undefined") {
  document.addEventListener(
    "keydown",
    (event) => {
      const typed = typesText(event) && isTextField(event.target as Element);
      const mark = typed ? { field: event.target, at: performance.now() } : null;
      lastTyped = mark;
      if (mark) afterFrame(() => (mark.at = performance.now()));
    },
    true,
  );
  // A click or a focus elsewhere is the person moving on: a dialog that comes now answers it.
  document.addEventListener("pointerdown", () => (lastTyped = null), true);
  document.addEventListener(
    "focusin",
    (event) => {
      const target = event.target as Element;
      if (isTextField(target) && !target.closest("[role=dialog], [role=menu]")) lastField = target;
    },
    true,
  );
}

/** How long before a dialog took the keyboard a key may have been typed and still be the field's. */
const lateKeyWindowMs = 30_000;

/**
 * Types a key that was meant for `field` into it, as the web view would have: at the field's
 * selection, with the input event its listeners expect. False for a key it cannot replay.
 */
function typeLate(field: HTMLElement, event: KeyboardEvent): boolean {
  if (!(field instanceof HTMLTextAreaElement || field instanceof HTMLInputElement)) return false;
  if (field.disabled || field.readOnly || !typesText(event)) return false;
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  let inputType = "insertText";
  let data: string | null = event.key;
  if (event.key === "Backspace" || event.key === "Delete") {
    const backward = event.key === "Backspace";
    inputType = backward ? "deleteContentBackward" : "deleteContentForward";
    data = null;
    const from = start !== end || !backward ? start : Math.max(0, start - 1);
    const to = start !== end || backward ? end : Math.min(field.value.length, end + 1);
    field.setRangeText("", from, to, "end");
  } else if (event.key === "Enter") {
    if (!(field instanceof HTMLTextAreaElement)) return false;
    inputType = "insertLineBreak";
    data = null;
    field.setRangeText("\n", start, end, "end");
  } else if ([...event.key].length === 1) {
    field.setRangeText(event.key, start, end, "end");
  } else {
    return false; // a composition's keys are not the page's to replay
  }
  field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType, data }));
  return true;
}

/** Whether the person is typing into `element` now. */
function typingInto(element: Element | null): boolean {
  return lastTyped !== null && lastTyped.field === element && performance.now() - lastTyped.at < typingPauseMs;
}

const focusable = "input, textarea, select, button, [tabindex]:not([tabindex='-1'])";

/** The modal dialog on top, when one is open (`closing` is one on its way out). */
function topDialog(closing?: Element | null): HTMLElement | null {
  const open = [...document.querySelectorAll<HTMLElement>("[role=dialog][aria-modal=true]")].filter((d) => d !== closing);
  return open[open.length - 1] ?? null;
}

/**
 * Focuses `element`, unless a modal dialog is open that does not hold it: then the focus stays
 * in (or goes to) that dialog, which is what the keyboard works on until it closes.
 */
export function focusOutsideDialogs(element: HTMLElement | null | undefined, closing?: Element | null): void {
  const top = topDialog(closing);
  if (top && !(element && top.contains(element))) {
    if (!top.contains(document.activeElement)) top.querySelector<HTMLElement>(focusable)?.focus();
    return;
  }
  element?.focus();
}

export function Dialog(props: {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
  testId?: string;
}): JSX.Element {
  const box = useRef<HTMLDivElement>(null);
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    // Where the focus goes back when `previous` goes meanwhile (a row renamed or deleted): the
    // nearest focusable element that held it, such as its list.
    const holders: HTMLElement[] = [];
    for (let e = previous?.parentElement; e; e = e.parentElement) if (e.hasAttribute("tabindex")) holders.push(e);
    // Opened with the focus nowhere (the menu item that opened it went with its menu): the keys
    // typed after it belong where the person was working, not to the page body.
    if ((!previous || previous === document.body) && lastField) holders.push(lastField);
    // When the dialog took the keyboard. A key the person typed into the field before then that
    // the page hears only now (busy laying out a large text, it takes keys late) is the field's:
    // typed before the question was on screen, it cannot answer it. The key's time stamp is when
    // it was typed. A dialog with a field of its own is typed into ahead (a shortcut, then the
    // name): its keys stay its own.
    let handedAt: number | null = null;
    const takeFocus = () => {
      handedAt = performance.now();
      box.current?.querySelector<HTMLElement>(focusable)?.focus();
    };
    const replayed = new Set<string>();
    const onLateKey = (event: KeyboardEvent) => {
      if (event.type === "keyup") {
        // The key's release goes with it: a Space released on a button would press it.
        if (!replayed.delete(event.code)) return;
        event.preventDefault();
        event.stopPropagation();
        return;
      }
      if (handedAt === null || !previous?.isConnected || !box.current?.contains(event.target as Node)) return;
      if ([...box.current.querySelectorAll("input, textarea, [contenteditable]")].some(isTextField)) return;
      const typedBefore = handedAt - event.timeStamp;
      if (!(typedBefore > 0 && typedBefore < lateKeyWindowMs)) return;
      if (!typeLate(previous, event)) return;
      event.preventDefault();
      event.stopPropagation();
      replayed.add(event.code);
    };
    if (isTextField(previous)) {
      document.addEventListener("keydown", onLateKey, true);
      document.addEventListener("keyup", onLateKey, true);
    }
    let stopWaiting = () => {};
    if (typingInto(previous)) {
      // Each key into the field puts the handoff off; Tab reaches for the dialog at once, and
      // Escape closes it as it would with the focus inside.
      let armedAt = performance.now();
      let timer = setTimeout(() => handOff(), typingPauseMs);
      const rearm = () => {
        clearTimeout(timer);
        armedAt = performance.now();
        timer = setTimeout(() => handOff(), typingPauseMs);
      };
      let waiting = true;
      const onKey = (event: KeyboardEvent) => {
        if (event.target !== previous) return;
        if (event.key === "Tab" || event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          if (event.key === "Tab") handOff(true);
          else onClose.current();
          return;
        }
        rearm();
        afterFrame(() => waiting && rearm());
      };
      function handOff(reached = false) {
        // Late by far: the page was busy, and keys typed meanwhile may still be on their way to
        // it. They come first.
        if (!reached && performance.now() - armedAt > 2 * typingPauseMs) return rearm();
        stopWaiting();
        if (!box.current) return;
        if (!box.current.contains(document.activeElement)) takeFocus();
      }
      stopWaiting = () => {
        waiting = false;
        clearTimeout(timer);
        document.removeEventListener("keydown", onKey, true);
      };
      document.addEventListener("keydown", onKey, true);
    } else {
      takeFocus();
    }
    const self = box.current;
    return () => {
      stopWaiting();
      document.removeEventListener("keydown", onLateKey, true);
      document.removeEventListener("keyup", onLateKey, true);
      // Back where it was (or to what held it, when it is gone or turned off), unless that is
      // behind a dialog still open.
      const back = [previous, ...holders].find((e) => e?.isConnected && e !== document.body && !e.matches(":disabled"));
      focusOutsideDialogs(back, self);
    };
  }, []);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.stopPropagation();
      props.onClose();
    }
    if (event.key === "Tab" && box.current) {
      // Keep Tab inside the dialog.
      const focusable = [...box.current.querySelectorAll<HTMLElement>(
        "input, textarea, select, button, a[href], [tabindex]:not([tabindex='-1'])",
      )].filter((e) => !e.hasAttribute("disabled"));
      if (focusable.length === 0) return;
      const first = focusable[0]!;
      const last = focusable[focusable.length - 1]!;
      if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      }
    }
  };
  return (
    <div class="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div
        ref={box}
        class="dialog"
        role="dialog"
        aria-modal="true"
        aria-label={props.title}
        data-testid={props.testId}
        onKeyDown={onKeyDown}
      >
        <h2>{props.title}</h2>
        {props.children}
      </div>
    </div>
  );
}

function PromptDialog(props: {
  title: string;
  label: string;
  initial: string;
  confirmLabel: string;
  multiline: boolean;
  /** Does the work with the text; a failure keeps the dialog open with its text inside. */
  apply: (value: string) => unknown;
  done: (value: unknown) => void;
}): JSX.Element {
  const [value, setValue] = useState(props.initial);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  const onInput = (e: Event) => setValue((e.currentTarget as HTMLInputElement | HTMLTextAreaElement).value);
  const confirm = async (text: string) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      const result = await props.apply(text);
      props.done(result);
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
      // Back to the text, so it can be mended and sent again.
      field.current?.focus();
    }
  };
  const errorId = `${props.title.replace(/\W+/g, "-")}-prompt-error`;
  return (
    <Dialog title={props.title} onClose={() => props.done(null)} testId="prompt-dialog">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void confirm(value);
        }}
      >
        <label>
          {props.label}
          {props.multiline ? (
            <textarea
              ref={field}
              data-testid="prompt-input"
              rows={8}
              value={value}
              aria-invalid={error ? true : undefined}
              aria-describedby={error ? errorId : undefined}
              onInput={onInput}
              onKeyDown={(e) => {
                // Enter makes a new line; Ctrl+Enter confirms.
                if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                  e.preventDefault();
                  void confirm((e.currentTarget as HTMLTextAreaElement).value);
                }
              }}
            />
          ) : (
            <input
              ref={field}
              data-testid="prompt-input"
              value={value}
              aria-invalid={error ? true : undefined}
              aria-describedby={error ? errorId : undefined}
              onInput={onInput}
            />
          )}
        </label>
        <ErrorText error={error} testId="prompt-error" id={errorId} onDismiss={() => setError(null)} />
        <div class="dialog-buttons">
          <button type="button" onClick={() => props.done(null)}>Cancel</button>
          <button type="submit" class="primary" data-testid="prompt-ok" disabled={busy}>{props.confirmLabel}</button>
        </div>
      </form>
    </Dialog>
  );
}

function ConfirmDialog(props: {
  title: string;
  message: string;
  confirmLabel: string;
  danger: boolean;
  done: (ok: boolean) => void;
}): JSX.Element {
  return (
    <Dialog title={props.title} onClose={() => props.done(false)} testId="confirm-dialog">
      <p>{props.message}</p>
      <div class="dialog-buttons">
        <button type="button" onClick={() => props.done(false)}>Cancel</button>
        <button
          type="button"
          class={props.danger ? "danger" : "primary"}
          data-testid="confirm-ok"
          onClick={() => props.done(true)}
        >
          {props.confirmLabel}
        </button>
      </div>
    </Dialog>
  );
}

/** One answer of chooseAction: its button's text and the value it answers. */
export interface Choice<T extends string> {
  value: T;
  label: string;
  kind?: "primary" | "danger";
}

function ChoiceDialog<T extends string>(props: {
  title: string;
  message: string;
  choices: Choice<T>[];
  done: (value: T | null) => void;
}): JSX.Element {
  return (
    <Dialog title={props.title} onClose={() => props.done(null)} testId="choice-dialog">
      <p>{props.message}</p>
      <div class="dialog-buttons">
        {props.choices.map((choice) => (
          <button
            key={choice.value}
            type="button"
            class={choice.kind}
            data-testid={`choice-${choice.value}`}
            onClick={() => props.done(choice.value)}
          >
            {choice.label}
          </button>
        ))}
      </div>
    </Dialog>
  );
}

/**
 * Asks which of several things to do; null when the dialog is closed without a choice
 * (Escape). The first choice has the focus, so it should be the one that loses nothing.
 */
export function chooseAction<T extends string>(title: string, message: string, choices: Choice<T>[]): Promise<T | null> {
  return showDialog<T | null>((done) => <ChoiceDialog title={title} message={message} choices={choices} done={done} />);
}

/** Shows a dialog made by `make` until it calls `done`; resolves with what it passed. */
export function showDialog<T>(make: (done: (value: T) => void) => JSX.Element): Promise<T> {
  return new Promise((resolve) => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const done = (value: T) => {
      render(null, host);
      host.remove();
      resolve(value);
    };
    render(make(done), host);
  });
}

/** Asks for a text; null when cancelled. */
export function promptText(
  title: string,
  label: string,
  initial = "",
  confirmLabel = "OK",
  multiline = false,
): Promise<string | null> {
  return promptAndApply(title, label, initial, confirmLabel, (value) => value, multiline);
}

/**
 * Asks for a text and does the work with it while the dialog stays open: what `apply` gives
 * is the answer (null when cancelled). When `apply` fails, its error shows inside the dialog
 * and the text stays there to be mended, as in every other form.
 */
export function promptAndApply<T>(
  title: string,
  label: string,
  initial: string,
  confirmLabel: string,
  apply: (value: string) => T | Promise<T>,
  multiline = false,
): Promise<T | null> {
  return showDialog<T | null>((done) => (
    <PromptDialog
      title={title}
      label={label}
      initial={initial}
      confirmLabel={confirmLabel}
      multiline={multiline}
      apply={apply}
      done={(value) => done(value as T | null)}
    />
  ));
}

/** Asks for a confirmation. */
export function confirmAction(
  title: string,
  message: string,
  confirmLabel = "OK",
  danger = false,
): Promise<boolean> {
  return showDialog((done) => (
    <ConfirmDialog title={title} message={message} confirmLabel={confirmLabel} danger={danger} done={done} />
  ));
}
