// The drag in progress. Kept in a module variable as well as in the drag data: the drag data
// cannot be read during dragover, and synthetic drag events may carry none.
import type { ListSource } from "./sources";
import type { RowKind } from "./tree";

export const dragMime = "application/x-tamsork-item";

export interface DragState {
  source: ListSource;
  /** The row under the pointer when the drag began. */
  kind: RowKind;
  id: string;
  /** Every row carried: the marked rows when the dragged one is marked, else just it. */
  rows: { kind: RowKind; id: string }[];
}

let current: DragState | null = null;

export function startDrag(state: DragState, event?: DragEvent): void {
  current = state;
  try {
    event?.dataTransfer?.setData(dragMime, JSON.stringify({ kind: state.kind, id: state.id }));
    if (event?.dataTransfer) event.dataTransfer.effectAllowed = "move";
  } catch {
    // Some synthetic events carry a read-only transfer; the module variable is enough.
  }
}

export function currentDrag(): DragState | null {
  return current;
}

export function endDrag(): void {
  current = null;
}
