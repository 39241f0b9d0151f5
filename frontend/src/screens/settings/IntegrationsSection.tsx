// Integrations: the outside programs a notebook can be opened in, switched on or off, put in
// order (Alt+Up/Down or dragging) and one chosen as the default.
import type { JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { ErrorText, Loading, ToolButton } from "../../ui/bits";
import { confirmAction } from "../../ui/Dialog";
import { useAction, useLoad } from "../../ui/hooks";
import {
  getIntegrationPreferences,
  resetIntegrationPreferences,
  setDefaultIntegration,
  updateIntegrationPreference,
  type IntegrationPreference,
} from "./api";

/** The list with the entry at `from` moved to position `to`. */
export function moveEntry<T>(list: readonly T[], from: number, to: number): T[] {
  const next = [...list];
  if (from < 0 || from >= next.length) return next;
  const [entry] = next.splice(from, 1);
  next.splice(Math.max(0, Math.min(to, next.length)), 0, entry!);
  return next;
}

/** The updates that give every entry its position as sort order; unchanged entries are left. */
export function orderUpdates(list: readonly IntegrationPreference[]): IntegrationPreference[] {
  return list
    .map((entry, index) => ({ ...entry, sortOrder: index }))
    .filter((entry, index) => list[index]!.sortOrder !== entry.sortOrder);
}

export function IntegrationsSection(): JSX.Element {
  const loaded = useLoad(getIntegrationPreferences, []);
  // The order the user just made, shown until the stored order is read back.
  const [local, setLocal] = useState<IntegrationPreference[] | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const [dropAt, setDropAt] = useState<{ id: string; after: boolean } | null>(null);
  const focusId = useRef<string | null>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const action = useAction();

  useEffect(() => setLocal(null), [loaded.data]);
  const list = local ?? loaded.data ?? [];

  // Focus follows the entry the keyboard moved, found again by id after the list re-renders.
  useEffect(() => {
    if (!focusId.current) return;
    const row = listRef.current?.querySelector<HTMLElement>(
      `[data-id="${CSS.escape(focusId.current)}"]`,
    );
    row?.focus();
    focusId.current = null;
  });

  const saveOrder = async (next: IntegrationPreference[]) => {
    setLocal(next.map((entry, index) => ({ ...entry, sortOrder: index })));
    await action.run(async () => {
      for (const entry of orderUpdates(next)) {
        await updateIntegrationPreference(entry.id, entry.enabled, entry.sortOrder);
      }
    });
    loaded.reload();
  };

  const move = (index: number, to: number) => {
    if (to < 0 || to >= list.length || to === index) return;
    focusId.current = list[index]!.id;
    void saveOrder(moveEntry(list, index, to));
  };

  const toggle = async (entry: IntegrationPreference) => {
    setLocal(list.map((e) => (e.id === entry.id ? { ...e, enabled: !e.enabled } : e)));
    await action.run(() => updateIntegrationPreference(entry.id, !entry.enabled, entry.sortOrder));
    loaded.reload();
  };

  const makeDefault = async (entry: IntegrationPreference) => {
    const next = await action.run(() => setDefaultIntegration(entry.id));
    if (next) setLocal(next);
  };

  const reset = async () => {
    const ok = await confirmAction(
      "Reset integrations",
      "Put the programs back in their original order and switch them all on? The default program stays as it is.",
      "Reset",
      true,
    );
    if (!ok) return;
    const next = await action.run(resetIntegrationPreferences);
    if (next) setLocal(next);
  };

  const onRowKey = (event: KeyboardEvent, index: number) => {
    // Alt+Up/Down move the entry from anywhere in its row; the plain keys act on the row only.
    if (event.altKey && (event.key === "ArrowUp" || event.key === "ArrowDown")) {
      event.preventDefault();
      move(index, event.key === "ArrowUp" ? index - 1 : index + 1);
      return;
    }
    if (event.target !== event.currentTarget) return;
    const rows = listRef.current?.querySelectorAll<HTMLElement>("li[data-id]");
    if (event.key === "ArrowUp") rows?.[Math.max(0, index - 1)]?.focus();
    else if (event.key === "ArrowDown") rows?.[Math.min(list.length - 1, index + 1)]?.focus();
    else if (event.key === " ") void toggle(list[index]!);
    else return;
    event.preventDefault();
  };

  const onDrop = (event: DragEvent, index: number) => {
    event.preventDefault();
    const from = list.findIndex((e) => e.id === dragging);
    setDragging(null);
    setDropAt(null);
    if (from < 0) return;
    const after = dropAt?.after ?? false;
    let to = after ? index + 1 : index;
    if (from < to) to -= 1;
    if (to !== from) void saveOrder(moveEntry(list, from, to));
  };

  return (
    <div class="settings-section" data-testid="integrations-section">
      <h2>Integrations</h2>
      <p class="muted">
        The programs a notebook can be opened in. Move a focused entry with Alt+Up and Alt+Down,
        or drag it; Space switches it on or off.
      </p>
      <Loading when={loaded.loading && !loaded.data} />
      <ErrorText error={loaded.error} />
      <ul class="integration-list" ref={listRef} aria-label="Integrations">
        {list.map((entry, index) => (
          <li
            key={entry.id}
            data-id={entry.id}
            data-testid="integration-row"
            tabIndex={0}
            draggable
            aria-label={`${entry.label}${entry.enabled ? "" : " (off)"}${entry.isDefault ? " (default)" : ""}`}
            class={[
              "integration-row",
              dragging === entry.id ? "dragging" : "",
              dropAt?.id === entry.id ? (dropAt.after ? "drop-after" : "drop-before") : "",
            ].join(" ")}
            onKeyDown={(e) => onRowKey(e, index)}
            onDragStart={(e) => {
              setDragging(entry.id);
              e.dataTransfer?.setData("text/plain", entry.id);
            }}
            onDragEnd={() => {
              setDragging(null);
              setDropAt(null);
            }}
            onDragOver={(e) => {
              if (!dragging) return;
              e.preventDefault();
              const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
              setDropAt({ id: entry.id, after: e.clientY > box.top + box.height / 2 });
            }}
            onDrop={(e) => onDrop(e, index)}
          >
            <span class="grip" aria-hidden="true">⠿</span>
            <label class="check">
              <input
                type="checkbox"
                checked={entry.enabled}
                data-testid="integration-enabled"
                disabled={action.busy}
                onChange={() => void toggle(entry)}
              />
              {entry.label}
            </label>
            <span class="spacer" />
            {entry.isDefault ? (
              <span class="badge" data-testid="integration-default">
                Default
              </span>
            ) : (
              <ToolButton
                label={`Make ${entry.label} the default`}
                testId="integration-make-default"
                disabled={action.busy}
                onClick={() => void makeDefault(entry)}
              >
                Make default
              </ToolButton>
            )}
            <ToolButton
              label={`Move ${entry.label} up`}
              shortcut="Alt+Up"
              disabled={index === 0 || action.busy}
              onClick={() => move(index, index - 1)}
            >
              ↑
            </ToolButton>
            <ToolButton
              label={`Move ${entry.label} down`}
              shortcut="Alt+Down"
              disabled={index === list.length - 1 || action.busy}
              onClick={() => move(index, index + 1)}
            >
              ↓
            </ToolButton>
          </li>
        ))}
      </ul>
      <div class="toolbar">
        <ToolButton
          label="Reset to the original list"
          testId="integrations-reset"
          disabled={action.busy}
          onClick={() => void reset()}
        />
      </div>
      <ErrorText error={action.error} testId="integrations-error" />
    </div>
  );
}
