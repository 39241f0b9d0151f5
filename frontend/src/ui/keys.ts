// Window-wide keyboard shortcuts. A screen registers its shortcuts while it is shown; keys
// typed into a text field never trigger them, except Escape. Nor do the characters that follow
// when the field being typed into went away mid-word (its screen was replaced under the
// person's hands):
// they were meant for the field, until the person moves on (a click, a focus, Escape, a
// shortcut with Ctrl or Alt).

export interface Shortcut {
  /** e.g. "Ctrl+K", "Alt+1", "N", "Shift+N", "Ctrl+Shift+O", "?" */
  keys: string;
  description: string;
  run: (event: KeyboardEvent) => void;
}

const registered = new Set<Shortcut>();
/** The text field the last plain key was typed into, until the person moves on. */
let typedInto: Element | null = null;

export function shortcutOf(event: KeyboardEvent): string {
  const parts: string[] = [];
  if (event.ctrlKey || event.metaKey) parts.push("Ctrl");
  if (event.altKey) parts.push("Alt");
  // Shift is named with a named key ("Shift+Tab") and with a letter ("Ctrl+Shift+O", whose key
  // reads "O"); a symbol carries it already ("?" is typed with Shift), so it is not named again.
  if (event.shiftKey && (event.key.length > 1 || isLetter(event.key))) parts.push("Shift");
  const key = event.key.length === 1 ? event.key.toUpperCase() : event.key;
  parts.push(key === " " ? "Space" : key);
  return parts.join("+");
}

function isLetter(key: string): boolean {
  return key.toLowerCase() !== key.toUpperCase();
}

function typing(target: EventTarget | null): boolean {
  const element = target as HTMLElement | null;
  if (!element || !element.tagName) return false;
  return /^(INPUT|TEXTAREA|SELECT)$/.test(element.tagName) || element.isContentEditable;
}

export function registerShortcuts(shortcuts: Shortcut[]): () => void {
  for (const s of shortcuts) registered.add(s);
  return () => shortcuts.forEach((s) => registered.delete(s));
}

export function listShortcuts(): Shortcut[] {
  return [...registered];
}

/** The modal dialog open on top, if any: while it is up, the page behind it takes no keys. */
function openModal(): Element | null {
  const all = document.querySelectorAll('[role=dialog][aria-modal="true"]');
  return all.length > 0 ? all[all.length - 1]! : null;
}

export function handleShortcut(event: KeyboardEvent): boolean {
  const keys = shortcutOf(event);
  const modal = openModal();
  if (modal) {
    // Select all belongs to the field being typed into; elsewhere it would select the page
    // behind the dialog.
    if (keys === "Ctrl+A" && !typing(event.target)) event.preventDefault();
    // The screen behind the question is not acted on (a second save while the first is asked
    // about); the dialog's own keys are its own.
    return false;
  }
  const plain = !keys.includes("Ctrl") && !keys.includes("Alt");
  if (!plain || keys === "Escape") typedInto = null;
  if (typing(event.target) && plain && keys !== "Escape") {
    // A field closed by the person's own Enter (a dialog's) leaves nothing half typed.
    typedInto = event.key.length === 1 ? (event.target as Element) : null;
    return false;
  }
  if (plain && event.key.length === 1 && typedInto && !typedInto.isConnected) return false;
  // The latest registration wins, so a dialog or inner screen overrides the outer one.
  const found = [...registered].reverse().find((s) => s.keys === keys);
  if (!found) return false;
  event.preventDefault();
  found.run(event);
  return true;
}

export function installShortcutHandler(target: Window = window): () => void {
  const listener = (event: KeyboardEvent) => {
    if (!event.defaultPrevented) handleShortcut(event);
  };
  const movedOn = () => {
    typedInto = null;
  };
  movedOn();
  target.addEventListener("keydown", listener);
  target.addEventListener("pointerdown", movedOn, true);
  target.addEventListener("focusin", movedOn, true);
  return () => {
    target.removeEventListener("keydown", listener);
    target.removeEventListener("pointerdown", movedOn, true);
    target.removeEventListener("focusin", movedOn, true);
  };
}
