// The document shown in this page's editor, for the screen's other actions that write its file
// or move it (Details, the notebook folder renamed or moved): they go through the editor, never
// behind it, so the page never takes its own write for another program's.
import { chooseAction } from "../../ui/Dialog";
import { baseName, isWithin } from "./paths";

export interface OpenDocument {
  path: string;
  /** Whether the editor holds text other than the file's, as it is this moment. */
  hasEdits(): boolean;
  /** Saves the editor's text; answers whether it was written. */
  save(): Promise<boolean>;
  /** Gives up the edits: the editor closes on the file's text. */
  discard(): Promise<unknown>;
  /** The page itself wrote the file: the editor takes what is on disk now as its own. */
  reread(): Promise<unknown>;
  /** Puts the focus back into the editor. */
  focus(): void;
}

let shown: OpenDocument | null = null;

/** Makes `document` the one shown until the function returned is called. */
export function holdOpenDocument(document: OpenDocument): () => void {
  shown = document;
  return () => {
    if (shown === document) shown = null;
  };
}

/** The document shown, when it is `path` or lies inside the folder `path`. */
export function openDocumentWithin(path: string): OpenDocument | null {
  return shown && isWithin(shown.path, path) ? shown : null;
}

/**
 * Before the page writes the file of the document shown (`what` says what is written), its
 * unsaved edits are saved or given up: answers whether the write may go ahead.
 */
export async function settleEditsBefore(path: string, what: string): Promise<boolean> {
  const document = openDocumentWithin(path);
  if (!document || !document.hasEdits()) return true;
  const choice = await chooseAction(
    "Unsaved changes",
    `${what} ${baseName(document.path)} itself. Save your changes first, or discard them?`,
    [
      { value: "stay", label: "Keep editing" },
      { value: "discard", label: "Discard", kind: "danger" },
      { value: "save", label: "Save", kind: "primary" },
    ],
  );
  if (choice === "discard") {
    await document.discard();
    return true;
  }
  if (choice === "save" && (await document.save())) return true;
  document.focus();
  return false;
}

/** After the page wrote the file shown, the editor reads it (nothing asks: it is the page's). */
export async function rereadAfterOwnWrite(path: string): Promise<void> {
  await openDocumentWithin(path)?.reread();
}
