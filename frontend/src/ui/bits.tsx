// Small pieces every screen uses.
import type { ComponentChildren, JSX } from "preact";

export function ErrorText(props: { error: string | null | undefined; testId?: string }): JSX.Element | null {
  if (!props.error) return null;
  return (
    <p class="error" role="alert" data-testid={props.testId ?? "error"}>
      {props.error}
    </p>
  );
}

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
  children?: ComponentChildren;
}): JSX.Element {
  return (
    <button
      type="button"
      class={props.kind ?? ""}
      title={props.shortcut ? `${props.label} (${props.shortcut})` : props.label}
      aria-label={props.label}
      aria-keyshortcuts={props.shortcut}
      disabled={props.disabled}
      data-testid={props.testId}
      onClick={props.onClick}
    >
      {props.children ?? props.label}
    </button>
  );
}

/** Tabs with roving focus: Left/Right move between tabs, the panel follows. */
export function Tabs<T extends string>(props: {
  label: string;
  tabs: readonly { id: T; title: string; count?: number }[];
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
        </button>
      ))}
    </div>
  );
}
