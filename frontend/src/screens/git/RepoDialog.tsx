// The form that links a repository folder to the notebook, or changes a linked one. The folder
// is typed, chosen in the folder browser or, in one click, the notebook's project folder. The
// native side validates the fields; its message is shown as given.
import type { JSX } from "preact";
import { useEffect, useState } from "preact/hooks";
import { errorText } from "../../bridge";
import { Dialog } from "../../ui/Dialog";
import { ErrorText } from "../../ui/bits";
import { FolderBrowser } from "../notebooks/FolderBrowser";
import { checkRepoPaths, type ProjectRepo, type RepoPathCheck } from "./api";

export interface RepoFields {
  name: string;
  path: string;
  description: string | null;
}

export function folderName(path: string): string {
  const parts = path.replace(/[/\\]+$/, "").split(/[/\\]/);
  return parts[parts.length - 1] || path;
}

export function RepoDialog(props: {
  title: string;
  initial?: Partial<ProjectRepo>;
  /** The notebook's project folder, offered as the folder to link. */
  projectFolder?: string;
  onSave: (fields: RepoFields) => Promise<void>;
  onClose: () => void;
}): JSX.Element {
  const [name, setName] = useState(props.initial?.name ?? "");
  const [path, setPath] = useState(props.initial?.path ?? "");
  const [description, setDescription] = useState(props.initial?.description ?? "");
  const [check, setCheck] = useState<RepoPathCheck | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [browsing, setBrowsing] = useState(false);

  const takeFolder = (chosen: string) => {
    setPath(chosen);
    setBrowsing(false);
    setError(null);
  };

  // Tell early whether the folder is there and holds a repository.
  useEffect(() => {
    const trimmed = path.trim();
    setCheck(null);
    if (!trimmed.startsWith("/")) return;
    let current = true;
    const timer = setTimeout(() => {
      checkRepoPaths([trimmed]).then(
        (found) => current && setCheck(found[0] ?? null),
        () => undefined,
      );
    }, 250);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [path]);

  const submit = async (event: Event) => {
    event.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await props.onSave({
        name: name.trim() || folderName(path.trim()),
        path,
        description: description.trim() ? description : null,
      });
      props.onClose();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog title={props.title} onClose={props.onClose} testId="repo-dialog">
      <form class="git-form" onSubmit={submit}>
        <label>
          Folder (absolute path)
          <span class="row">
            <input
              data-testid="repo-path"
              value={path}
              placeholder="/home/me/code/project"
              onInput={(e) => setPath((e.currentTarget as HTMLInputElement).value)}
            />
            <button
              type="button"
              data-testid="repo-browse"
              onClick={() => setBrowsing(!browsing)}
              aria-expanded={browsing}
            >
              Browse…
            </button>
          </span>
        </label>
        {props.projectFolder && path.trim() !== props.projectFolder ? (
          <button
            type="button"
            class="link repo-project-folder"
            data-testid="repo-use-project-folder"
            onClick={() => takeFolder(props.projectFolder!)}
          >
            Use the notebook's project folder {props.projectFolder}
          </button>
        ) : null}
        {browsing ? (
          <FolderBrowser start={path.trim() || props.projectFolder || ""} onChoose={takeFolder} />
        ) : null}
        {check && !check.exists ? <p class="warn-text">No folder exists at this path.</p> : null}
        {check && check.exists && !check.isGit ? (
          <p class="warn-text">This folder is not a git repository yet; it can be initialised after linking.</p>
        ) : null}
        <label>
          Name
          <input
            data-testid="repo-name"
            value={name}
            placeholder={path.trim() ? folderName(path.trim()) : "Name"}
            onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
          />
        </label>
        <label>
          Description
          <input
            data-testid="repo-description"
            value={description}
            onInput={(e) => setDescription((e.currentTarget as HTMLInputElement).value)}
          />
        </label>
        <ErrorText error={error} testId="repo-dialog-error" />
        <div class="dialog-buttons">
          <button type="button" onClick={props.onClose}>Cancel</button>
          <button type="submit" class="primary" data-testid="repo-save" disabled={busy}>Save</button>
        </div>
      </form>
    </Dialog>
  );
}
