// Records of the note and task lists.

/** The side of a note, task or list in a move. */
export type MoveScope = "context" | "project";

/** One row of a context's notes-and-lists order, top to bottom. */
export interface FlatOrderItem {
  id: string;
  kind: "note" | "list";
}

/** One row of a notebook's general notes-and-lists order. */
export interface ProjectNotesFlatOrderItem {
  id: string;
  kind: "note" | "list";
}

/** One row of a notebook's general tasks-and-lists order. */
export interface ProjectTasksFlatOrderItem {
  id: string;
  kind: "task" | "list";
}
