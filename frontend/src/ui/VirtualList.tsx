// A list that renders only the rows in view, so lists of thousands of rows stay smooth. Rows
// have one fixed height; trees are shown by flattening them into rows with a depth.
// Keyboard: Up/Down/Home/End/PageUp/PageDown move the active row, which stays in view.
import type { ComponentChildren, JSX } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

export interface VirtualListProps<T> {
  items: readonly T[];
  rowHeight: number;
  /** Key of a row, stable across reloads so focus and selection survive them. */
  rowKey: (item: T, index: number) => string;
  renderRow: (item: T, index: number, active: boolean) => ComponentChildren;
  activeIndex?: number;
  onActiveChange?: (index: number) => void;
  onKeyDown?: (event: KeyboardEvent, index: number) => void;
  /** Extra rows rendered above and below the visible ones. */
  overscan?: number;
  label: string;
  class?: string;
  /** Height used before the list is laid out (and in tests without layout). */
  initialHeight?: number;
  testId?: string;
  /** Shown inside the list when it has no rows, so an empty list says why it is empty. */
  empty?: ComponentChildren;
}

export function visibleRange(
  scrollTop: number,
  viewportHeight: number,
  rowHeight: number,
  count: number,
  overscan: number,
): [number, number] {
  if (count === 0 || rowHeight <= 0) return [0, 0];
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + viewportHeight) / rowHeight) + overscan);
  return [first, Math.max(first, last)];
}

export function nextActiveIndex(
  key: string,
  index: number,
  count: number,
  pageRows: number,
): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowDown":
      return Math.min(count - 1, index + 1);
    case "ArrowUp":
      return Math.max(0, index - 1);
    case "Home":
      return 0;
    case "End":
      return count - 1;
    case "PageDown":
      return Math.min(count - 1, index + Math.max(1, pageRows));
    case "PageUp":
      return Math.max(0, index - Math.max(1, pageRows));
    default:
      return null;
  }
}

export function VirtualList<T>(props: VirtualListProps<T>): JSX.Element {
  const { items, rowHeight, overscan = 8 } = props;
  const viewport = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(props.initialHeight ?? 600);
  const active = props.activeIndex ?? -1;

  useLayoutEffect(() => {
    const element = viewport.current;
    if (!element) return;
    const measure = () => {
      if (element.clientHeight > 0) setHeight(element.clientHeight);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // Keep the active row in view when it moves by keyboard or by a reload.
  useEffect(() => {
    const element = viewport.current;
    if (!element || active < 0) return;
    const top = active * rowHeight;
    let next = element.scrollTop;
    if (top < next) next = top;
    else if (top + rowHeight > next + height) next = top + rowHeight - height;
    if (next !== element.scrollTop) element.scrollTop = next;
    // The scroll event comes later (or never, when the list cannot scroll yet): the rows to
    // draw follow the wanted position now.
    setScrollTop(next);
  }, [active, rowHeight, height]);

  const [first, last] = visibleRange(scrollTop, height, rowHeight, items.length, overscan);
  const rows: ComponentChildren[] = [];
  for (let index = first; index < last; index++) {
    const item = items[index]!;
    rows.push(
      <div
        key={props.rowKey(item, index)}
        class={`vlist-row${index === active ? " active" : ""}`}
        role="option"
        aria-selected={index === active}
        aria-posinset={index + 1}
        aria-setsize={items.length}
        style={{ position: "absolute", top: `${index * rowHeight}px`, height: `${rowHeight}px`, left: 0, right: 0 }}
        onMouseDown={() => props.onActiveChange?.(index)}
      >
        {props.renderRow(item, index, index === active)}
      </div>,
    );
  }

  const onKeyDown = (event: KeyboardEvent) => {
    const target = event.target as HTMLElement | null;
    // Keys typed into an editor inside a row belong to the editor.
    if (target && target !== viewport.current && /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName)) {
      return;
    }
    // With no active row yet, the first move lands on the first row.
    const next =
      active < 0 && nextActiveIndex(event.key, 0, items.length, 1) !== null
        ? 0
        : nextActiveIndex(event.key, active, items.length, Math.floor(height / rowHeight));
    if (next !== null && !event.altKey && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      props.onActiveChange?.(next);
      return;
    }
    props.onKeyDown?.(event, active);
  };

  return (
    <div
      ref={viewport}
      class={`vlist ${props.class ?? ""}`}
      role="listbox"
      aria-label={props.label}
      aria-activedescendant={undefined}
      tabIndex={0}
      data-testid={props.testId}
      onScroll={(event) => setScrollTop((event.currentTarget as HTMLDivElement).scrollTop)}
      onKeyDown={onKeyDown}
    >
      {items.length === 0 && props.empty ? (
        <p class="muted vlist-empty">{props.empty}</p>
      ) : (
        <div class="vlist-spacer" style={{ height: `${items.length * rowHeight}px`, position: "relative" }}>
          {rows}
        </div>
      )}
    </div>
  );
}
