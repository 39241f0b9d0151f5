// A "…" button with a menu of actions. Up/Down/Home/End move between the items, Enter runs
// one, Escape closes and gives focus back to the button. The menu can also be opened from
// outside (a context-menu click or the Menu key on a row) through `open`/`onOpenChange`.
import type { JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

export interface MenuItem {
  label: string;
  run: () => void;
  disabled?: boolean;
  danger?: boolean;
  shortcut?: string;
  testId?: string;
}

export function ActionMenu(props: {
  label: string;
  items: readonly (MenuItem | null | false)[];
  testId?: string;
  buttonText?: string;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  /**
   * The menu belongs to a row of a list: its "…" is for the mouse only, since a row may hold
   * nothing that takes the focus; the keyboard opens the menu from the row (Shift+F10).
   */
  inRow?: boolean;
}): JSX.Element {
  const [ownOpen, setOwnOpen] = useState(false);
  const open = props.open ?? ownOpen;
  const setOpen = (value: boolean) => {
    setOwnOpen(value);
    props.onOpenChange?.(value);
  };
  const items = props.items.filter((i): i is MenuItem => !!i);
  const toggle = (e: MouseEvent) => {
    e.stopPropagation();
    setOpen(!open);
  };
  const triggerTitle = `${props.label} (Shift+F10)`;
  const triggerText = props.buttonText ?? "…";
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ top: number; left: number } | null>(null);

  useEffect(() => {
    if (!open) return;
    // Fixed placement, so a list row that clips its content does not cut the menu off.
    const rect = button.current?.getBoundingClientRect();
    if (rect) {
      const left = Math.max(4, Math.min(rect.left, window.innerWidth - 240));
      setPlace({ top: rect.bottom + 2, left });
    }
    menu.current?.querySelector<HTMLElement>("[role=menuitem]:not([disabled])")?.focus();
    const closeOutside = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!menu.current?.contains(target) && !button.current?.contains(target)) setOpen(false);
    };
    document.addEventListener("mousedown", closeOutside);
    return () => document.removeEventListener("mousedown", closeOutside);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const close = () => {
    setOpen(false);
    button.current?.focus();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const entries = [...(menu.current?.querySelectorAll<HTMLElement>("[role=menuitem]:not([disabled])") ?? [])];
    const at = entries.indexOf(document.activeElement as HTMLElement);
    let next = -1;
    if (event.key === "ArrowDown") next = (at + 1) % entries.length;
    else if (event.key === "ArrowUp") next = (at - 1 + entries.length) % entries.length;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = entries.length - 1;
    else if (event.key === "Escape" || event.key === "Tab") {
      event.preventDefault();
      event.stopPropagation();
      close();
      return;
    } else return;
    event.preventDefault();
    event.stopPropagation();
    entries[next]?.focus();
  };

  return (
    <span
      class="action-menu"
      onKeyDown={(e) => {
        if (e.target === button.current && (e.key === "Enter" || e.key === " ")) e.stopPropagation();
      }}
    >
      {props.inRow ? (
        <span class="menu-button" aria-hidden="true" title={triggerTitle} data-testid={props.testId} onClick={toggle}>
          {triggerText}
        </span>
      ) : (
        <button
          ref={button}
          type="button"
          class="menu-button"
          aria-haspopup="menu"
          aria-expanded={open}
          aria-label={props.label}
          title={triggerTitle}
          data-testid={props.testId}
          onClick={toggle}
        >
          {triggerText}
        </button>
      )}
      {open ? (
        <div
          ref={menu}
          class="menu"
          role="menu"
          aria-label={props.label}
          style={place ? { top: `${place.top}px`, left: `${place.left}px` } : undefined}
          onKeyDown={onKeyDown}
        >
          {items.map((item) => (
            <button
              key={item.label}
              type="button"
              role="menuitem"
              class={item.danger ? "danger" : ""}
              disabled={item.disabled}
              data-testid={item.testId}
              title={item.shortcut ? `${item.label} (${item.shortcut})` : undefined}
              onClick={(e) => {
                e.stopPropagation();
                setOpen(false);
                item.run();
              }}
            >
              <span>{item.label}</span>
              {item.shortcut ? <kbd>{item.shortcut}</kbd> : null}
            </button>
          ))}
        </div>
      ) : null}
    </span>
  );
}
