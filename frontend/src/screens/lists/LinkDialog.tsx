// Linking a document or a folder to a context: a path typed relative to the notebook folder
// (or absolute), or chosen in the in-page browser, which starts at the notebook folder.
import type { JSX } from "preact";
import { useState } from "preact/hooks";
import { Dialog } from "../../ui/Dialog";
import { ErrorText } from "../../ui/bits";
import { inputValue, useSubmit } from "../../ui/hooks";
import { resolvePath } from "../files/paths";
import { FolderBrowser } from "../notebooks/FolderBrowser";

/** The absolute path a typed path names: as it is when absolute, else below the notebook folder. */
export function linkTargetPath(notebookDir: string, typed: string): string {
  const text = typed.trim();
  return text.startsWith("/") ? resolvePath("/", text) : resolvePath(notebookDir, text);
}

export function LinkDialog(props: {
  kind: "file" | "folder";
  notebookDir: string;
  onLink: (path: string) => Promise<unknown>;
  onClose: () => void;
}): JSX.Element {
  const [typed, setTyped] = useState("");
  const submit = useSubmit();
  const file = props.kind === "file";
  const link = (path: string) =>
    submit.submit(async () => {
      await props.onLink(path);
      props.onClose();
    });
  return (
    <Dialog title={file ? "Link a document" : "Link a folder"} onClose={props.onClose} testId="link-dialog">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (typed.trim()) void link(linkTargetPath(props.notebookDir, typed));
        }}
      >
        <label>
          Path, relative to the notebook folder or absolute
          <input
            data-testid="link-path"
            value={typed}
            placeholder={file ? "notes/plan.md" : "notes"}
            onInput={(e) => setTyped(inputValue(e))}
          />
        </label>
        <FolderBrowser
          start={props.notebookDir}
          chooseLabel={file ? "" : "Link this folder"}
          onChoose={(path) => void link(path)}
          onFile={file ? (path) => void link(path) : undefined}
        />
        <ErrorText error={submit.error} />
        <div class="dialog-buttons">
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="submit" class="primary" data-testid="link-ok" disabled={!typed.trim() || submit.busy}>
            Link
          </button>
        </div>
      </form>
    </Dialog>
  );
}
