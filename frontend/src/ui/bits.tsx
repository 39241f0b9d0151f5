// Small pieces every screen uses.
import type { ComponentChildren, JSX } from "preact";
import { useEffect, useState } from "preact/hooks";

/** A line the user can act on, for failures whose cause they can mend themselves. */
export interface ErrorHint {
  text: string;
  /** Commands to run, one a line. */
  commands?: string[];
}

/** What to do about a failure, recognised from its text; null when there is nothing to add. */
export function errorHint(error: string): ErrorHint | null {
  if (/Please tell me who you are|(Author|Committer) identity unknown/i.test(error)) {
    return {
      text:
        "Git does not know who you are, so it cannot record the commit. Set user.name and user.email, " +
        "then try again (leave out --global to set them for this repository only):",
      commands: ['git config --global user.name "Your Name"', 'git config --global user.email "you@example.com"'],
    };
  }
  if (error.startsWith("Agent program not found: ")) {
    return {
      text:
        "Check the agent's Program (Edit…): give the program's full path, or install it where your " +
        "login shell finds programs.",
    };
  }
  return null;
}

/** Longer first lines are cut here while the details are folded. */
const summaryLength = 240;

/** Where a failure's text is folded: after its first line, or inside an over-long one. */
export function foldError(error: string): { summary: string; details: string } {
  const newline = error.indexOf("\n");
  let cut = newline < 0 ? error.length : newline;
  if (cut > summaryLength) cut = summaryLength;
  return { summary: error.slice(0, cut), details: error.slice(cut) };
}

/**
 * A failure's text. Only its first line shows until "Show details" unfolds the rest, a hint
 * follows when the user can mend the cause, and "Dismiss" puts it away (through `onDismiss`
 * when the screen keeps the error, else until another error comes). The element named by
 * `testId` holds the whole text.
 */
export function ErrorText(props: {
  error: string | null | undefined;
  testId?: string;
  id?: string;
  onDismiss?: () => void;
}): JSX.Element | null {
  const [dismissed, setDismissed] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [detailsId] = useState(() => `error-details-${++errorCount}`);
  const error = props.error;
  useEffect(() => {
    setOpen(false);
    if (!error) setDismissed(null);
  }, [error]);
  if (!error || error === dismissed) return null;
  const { summary, details } = foldError(error);
  const hint = errorHint(error);
  const testId = props.testId ?? "error";
  return (
    <div class={`error-box${details && !open ? " folded" : ""}`}>
      <p class="error" role="alert" id={props.id} data-testid={testId}>
        <span class="error-summary">{summary}</span>
        {details ? (
          <span id={detailsId} class="error-details" hidden={!open}>
            {details}
          </span>
        ) : null}
      </p>
      {hint ? (
        <div class="error-hint" data-testid={`${testId}-hint`}>
          <p>{hint.text}</p>
          {hint.commands ? <pre class="mono">{hint.commands.join("\n")}</pre> : null}
        </div>
      ) : null}
      <div class="error-actions">
        {details ? (
          <button type="button" class="link" aria-expanded={open} aria-controls={detailsId} onClick={() => setOpen(!open)}>
            {open ? "Hide details" : "Show details"}
          </button>
        ) : null}
        <button
          type="button"
          class="link"
          data-testid={`${testId}-dismiss`}
          onClick={() => (props.onDismiss ? props.onDismiss() : setDismissed(error))}
        >
          Dismiss
        </button>
      </div>
    </div>
  );
}

let errorCount = 0;

export function Loading(props: { when: boolean }): JSX.Element | null {
  return props.when ? <p class="muted" aria-busy="true">Loading…</p> : null;
}

export function Empty(props: { children: ComponentChildren }): JSX.Element {
  return <p class="muted empty">{props.children}</p>;
}

/** A toolbar button with a keyboard shortcut shown in its title. */
export function ToolButton(props: {
  label: string;
  onClick: () => void;
  shortcut?: string;
  disabled?: boolean;
  testId?: string;
  kind?: "primary" | "danger";
  /**
   * The click replaces what is under the button (an editor opens there): its hint is the page's
   * own, which goes with the click, as the web view's tooltip of a title would stay over it.
   */
  ownHint?: boolean;
  children?: ComponentChildren;
}): JSX.Element {
  const hint = props.shortcut ? `${props.label} (${props.shortcut})` : props.label;
  // Hidden from the click until the pointer or the focus leaves the button.
  const [hintGone, setHintGone] = useState(false);
  const kind = props.kind ?? "";
  return (
    <button
      type="button"
      class={props.ownHint ? `${kind} own-hint${hintGone ? " hint-gone" : ""}`.trim() : kind}
      title={props.ownHint ? undefined : hint}
      data-hint={props.ownHint ? hint : undefined}
      aria-label={props.label}
      aria-keyshortcuts={props.shortcut}
      disabled={props.disabled}
      data-testid={props.testId}
      onClick={() => {
        if (props.ownHint) setHintGone(true);
        props.onClick();
      }}
      onMouseLeave={props.ownHint ? () => setHintGone(false) : undefined}
      onBlur={props.ownHint ? () => setHintGone(false) : undefined}
    >
      {props.children ?? props.label}
    </button>
  );
}

/** Tabs with roving focus: Left/Right move between tabs, the panel follows. */
export function Tabs<T extends string>(props: {
  label: string;
  /** `flag`: a word on what waits in the tab's panel (titles not yet added). */
  tabs: readonly { id: T; title: string; count?: number; flag?: string }[];
  selected: T;
  onSelect: (id: T) => void;
  testId?: string;
  /** Vertical tabs move with Up/Down as well. */
  orientation?: "horizontal" | "vertical";
}): JSX.Element {
  const vertical = props.orientation === "vertical";
  const index = Math.max(0, props.tabs.findIndex((t) => t.id === props.selected));
  const onKeyDown = (event: KeyboardEvent) => {
    let next = -1;
    const forward = event.key === "ArrowRight" || (vertical && event.key === "ArrowDown");
    const back = event.key === "ArrowLeft" || (vertical && event.key === "ArrowUp");
    if (forward) next = (index + 1) % props.tabs.length;
    if (back) next = (index - 1 + props.tabs.length) % props.tabs.length;
    if (event.key === "Home") next = 0;
    if (event.key === "End") next = props.tabs.length - 1;
    if (next < 0) return;
    event.preventDefault();
    props.onSelect(props.tabs[next]!.id);
    const list = event.currentTarget as HTMLElement;
    requestAnimationFrame(() => list.querySelectorAll<HTMLElement>("[role=tab]")[next]?.focus());
  };
  return (
    <div
      class={`tabs${vertical ? " vertical" : ""}`}
      role="tablist"
      aria-label={props.label}
      aria-orientation={vertical ? "vertical" : "horizontal"}
      onKeyDown={onKeyDown}
      data-testid={props.testId}
    >
      {props.tabs.map((tab) => (
        <button
          key={tab.id}
          type="button"
          role="tab"
          aria-selected={tab.id === props.selected}
          tabIndex={tab.id === props.selected ? 0 : -1}
          data-testid={`tab-${tab.id}`}
          onClick={() => props.onSelect(tab.id)}
        >
          {tab.title}
          {tab.count !== undefined ? <span class="count">{tab.count}</span> : null}
          {tab.flag ? (
            <span class="badge tab-flag" data-testid={`tab-${tab.id}-flag`}>
              {tab.flag}
            </span>
          ) : null}
        </button>
      ))}
    </div>
  );
}
