// Records of notebook folders.

/** "keep": rename in the current parent folder; "move": move into another parent folder. */
export type NotebookUpdateMode = "keep" | "move";
