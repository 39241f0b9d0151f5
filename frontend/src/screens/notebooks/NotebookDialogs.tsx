// The dialogs of the notebooks list: register a folder, make a new one, clone, edit, move the
// notebook folder, delete, and the locations overview. Each shows the command's error text and
// stays open until the work is done, so nothing typed is lost on a failure.
import type { JSX } from "preact";
import { inputValue, useSubmit } from "../../ui/hooks";
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../../bridge";
import { Dialog } from "../../ui/Dialog";
import { ErrorText, Loading } from "../../ui/bits";
import { FolderBrowser } from "./FolderBrowser";
import { mayLeave } from "../../app/leaving";
import { appStore } from "../../app/store";
import { followMovedFolder } from "../files/places";
import {
  baseName,
  cloneFromGithub,
  createFromClone,
  createNotebookFolder,
  deleteNotebook,
  expandHome,
  freeNotebookName,
  getClones,
  getNotebooks,
  homeDirectory,
  inspectNotebookUpdate,
  joinPath,
  listLocations,
  notebooksSharingFolder,
  parentOf,
  pathExists,
  quotedNames,
  registerNotebook,
  notebookNamed,
  relocateNotebook,
  renameNotebookRoot,
  scanFolders,
  startsAtHome,
  updateNotebook,
  updateNotebookFolder,
  type CloneRecord,
  type FolderCandidate,
  type Notebook,
  type NotebookLocation,
  type NotebookUpdateInspection,
  type NotebookUpdateResult,
} from "./api";

// Register an existing folder -------------------------------------------------------------------

// The registration's refusals that name the notebook folder, said of the field this dialog has.
const projectFolderWording: [string, string][] = [["Notebook folder is not a directory: ", "Project folder is not a directory: "]];

/** A registration's error text in the words of the register dialog. */
export function registerErrorText(text: string): string {
  for (const [said, shown] of projectFolderWording) {
    if (text.startsWith(said)) return shown + text.slice(said.length);
  }
  return text;
}

export function RegisterDialog(props: {
  startFolder: string;
  onClose: () => void;
  onRegistered: (notebook: Notebook) => void;
}): JSX.Element {
  const [path, setPath] = useState("");
  // The name typed; until then the folder's name, or the first like it that no notebook has.
  const [typedName, setTypedName] = useState<string | null>(null);
  const [others, setOthers] = useState<readonly Notebook[]>([]);
  const [browsing, setBrowsing] = useState(false);
  const [candidates, setCandidates] = useState<FolderCandidate[] | null>(null);
  // The notebooks already over the folder last submitted: told once, then Register goes on.
  const [shared, setShared] = useState<{ path: string; notebooks: Notebook[] } | null>(null);
  const { busy, error, setError, submit } = useSubmit();
  // Register is disabled while it works, which takes the focus off it and out of the dialog;
  // once the answer is in, a focus the dialog had comes back to the button, so Escape still
  // closes the dialog and Enter tries again.
  const form = useRef<HTMLFormElement>(null);
  const submitButton = useRef<HTMLButtonElement>(null);
  const focusWasInside = useRef(false);
  const inside = (element: Element | null) => !!form.current && element?.closest("form") === form.current;
  useEffect(() => {
    if (busy || !focusWasInside.current) return;
    focusWasInside.current = false;
    if (!inside(document.activeElement)) submitButton.current?.focus();
  }, [busy]);
  // The tool picks a notebook by its name in any letter case, so a name another notebook has in
  // some case would make `--notebook <name>` name two.
  useEffect(() => {
    getNotebooks().then(setOthers, () => setOthers([]));
  }, []);
  const name = typedName ?? freeNotebookName(baseName(path), others);
  const taken = name.trim() ? notebookNamed(name, others) : undefined;
  const proposal = taken ? freeNotebookName(name.trim(), others) : null;

  const takePath = (chosen: string) => {
    setPath(chosen);
    setError(null);
    setShared(null);
    setBrowsing(false);
    scanFolders(chosen).then(setCandidates, () => setCandidates(null));
  };

  const onSubmit = (event: Event) => {
    event.preventDefault();
    const folder = path.trim();
    const title = name.trim();
    if (!folder) return setError("Choose the project folder.");
    if (!title) return setError("Give the notebook a name.");
    if (taken) return setError("Choose a name no other notebook has.");
    focusWasInside.current = inside(document.activeElement);
    void submit(async () => {
      // "~" is read as the tool reads it; the notebook keeps the folder's full path.
      const full = startsAtHome(folder) ? expandHome(folder, await homeDirectory()) : folder;
      if (!(await pathExists(full))) throw new Error(`Project folder does not exist: ${full}`);
      if (shared?.path !== full) {
        const sharing = await notebooksSharingFolder(full, null, null);
        if (sharing.length > 0) return setShared({ path: full, notebooks: sharing });
      }
      try {
        props.onRegistered(await registerNotebook(title, full));
      } catch (failure) {
        throw new Error(registerErrorText(errorText(failure)));
      }
    });
  };

  return (
    <Dialog title="Register a project folder" onClose={props.onClose} testId="register-dialog">
      <form ref={form} onSubmit={onSubmit}>
        <label>
          Project folder
          <span class="row">
            <input
              data-testid="register-path"
              value={path}
              placeholder="/home/me/projects/atlas"
              onInput={(e) => {
                setPath(inputValue(e));
                setError(null);
                setShared(null);
              }}
            />
            <button type="button" onClick={() => setBrowsing(!browsing)} aria-expanded={browsing}>
              Browse…
            </button>
          </span>
        </label>
        {browsing ? (
          <FolderBrowser start={path.trim() || props.startFolder} onChoose={takePath} />
        ) : null}
        {candidates && candidates.length > 0 ? (
          <div class="candidates">
            <p class="muted">What this folder holds:</p>
            <ul>
              {candidates.slice(0, 30).map((c) => (
                <li key={c.path}>
                  <button type="button" class="link" onClick={() => takePath(c.path)}>
                    {c.isRoot ? "(this folder)" : c.name}
                  </button>{" "}
                  {c.markers.map((m) => (
                    <span key={m} class="badge">{m}</span>
                  ))}
                </li>
              ))}
            </ul>
          </div>
        ) : null}
        <label>
          Name
          <input
            data-testid="register-name"
            value={name}
            onInput={(e) => {
              setTypedName(inputValue(e));
              setError(null);
            }}
          />
        </label>
        {taken && proposal ? (
          <p class="warning" data-testid="register-name-taken">
            A notebook is already named “{taken.name}”, and the tool cannot tell names apart by letter case.{" "}
            <button
              type="button"
              class="link"
              data-testid="register-name-proposal"
              onClick={() => {
                setTypedName(proposal);
                setError(null);
              }}
            >
              Name it “{proposal}”
            </button>
          </p>
        ) : null}
        {shared ? (
          <p class="warning" data-testid="register-shared">
            {shared.notebooks.length === 1 ? "The notebook " : "The notebooks "}
            {quotedNames(shared.notebooks)} already {shared.notebooks.length === 1 ? "uses" : "use"} this folder (
            {shared.notebooks.map((n) => n.path).join(", ")}). Register it again only to have a second notebook over
            the same documents.
          </p>
        ) : null}
        {/* The refusal and the buttons stay in view however much the dialog holds above them. */}
        <div class="dialog-foot">
          <ErrorText error={error} testId="register-error" />
          <div class="dialog-buttons">
            <button type="button" onClick={props.onClose}>Cancel</button>
            <button ref={submitButton} type="submit" class="primary" data-testid="register-ok" disabled={busy}>
              {shared ? "Register anyway" : "Register"}
            </button>
          </div>
        </div>
      </form>
    </Dialog>
  );
}

// New notebook folder --------------------------------------------------------------------------

export function NewNotebookDialog(props: {
  startFolder: string;
  onClose: () => void;
  onCreated: (path: string) => void;
}): JSX.Element {
  const [parent, setParent] = useState(props.startFolder);
  const [folder, setFolder] = useState("");
  const [title, setTitle] = useState("");
  const [browsing, setBrowsing] = useState(false);
  const { busy, error, setError, submit } = useSubmit();
  const target = folder.trim() ? joinPath(parent.trim() || "/", folder.trim()) : "";

  const onSubmit = (event: Event) => {
    event.preventDefault();
    if (!folder.trim() || folder.includes("/")) return setError("Give the new folder a plain name.");
    if (!title.trim()) return setError("Give the notebook a title.");
    void submit(async () => {
      if (await pathExists(target)) throw new Error(`Something already exists at ${target}`);
      props.onCreated(await createNotebookFolder(target, title.trim()));
    });
  };

  return (
    <Dialog title="New notebook folder" onClose={props.onClose} testId="new-notebook-dialog">
      <form onSubmit={onSubmit}>
        <label>
          Title
          <input
            data-testid="new-notebook-title"
            value={title}
            onInput={(e) => {
              const typed = inputValue(e);
              if (!folder || folder === slug(title)) setFolder(slug(typed));
              setTitle(typed);
            }}
          />
        </label>
        <label>
          Inside the folder
          <span class="row">
            <input value={parent} onInput={(e) => setParent(inputValue(e))} data-testid="new-notebook-parent" />
            <button type="button" onClick={() => setBrowsing(!browsing)} aria-expanded={browsing}>Browse…</button>
          </span>
        </label>
        {browsing ? (
          <FolderBrowser start={parent} onChoose={(p) => { setParent(p); setBrowsing(false); }} />
        ) : null}
        <label>
          New folder name
          <input value={folder} onInput={(e) => setFolder(inputValue(e))} data-testid="new-notebook-folder" />
        </label>
        {target ? <p class="muted mono">{target}</p> : null}
        <ErrorText error={error} />
        <div class="dialog-buttons">
          <button type="button" onClick={props.onClose}>Cancel</button>
          <button type="submit" class="primary" disabled={busy} data-testid="new-notebook-ok">Create</button>
        </div>
      </form>
    </Dialog>
  );
}

/** A folder name made from a title: lower case words joined by "-". */
export function slug(title: string): string {
  return title
    .toLowerCase()
    .replace(/['’]/g, "")
    .replace(/[^\p{L}\p{N}]+/gu, "-")
    .replace(/^-+|-+$/g, "");
}

// Clone ----------------------------------------------------------------------------------------

export function CloneDialog(props: {
  startFolder: string;
  /** The notebook whose recorded clones can be made into notebooks, if one is selected. */
  source: { name: string; path: string } | null;
  onClose: () => void;
  onCloned: (path: string) => void;
}): JSX.Element {
  const [mode, setMode] = useState<"github" | "recorded">("github");
  const [ownerRepo, setOwnerRepo] = useState("");
  const [parent, setParent] = useState(props.startFolder);
  const [folder, setFolder] = useState("");
  const [title, setTitle] = useState("");
  const [clones, setClones] = useState<CloneRecord[] | null>(null);
  const [cloneId, setCloneId] = useState<string | null>(null);
  const [browsing, setBrowsing] = useState(false);
  const { busy, error, setError, submit } = useSubmit();

  useEffect(() => {
    if (mode !== "recorded" || !props.source || clones) return;
    getClones(props.source.path).then(setClones, (f) => setError(errorText(f)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mode]);

  const target = folder.trim() ? joinPath(parent.trim() || "/", folder.trim()) : "";
  const onSubmit = (event: Event) => {
    event.preventDefault();
    if (mode === "github" && !/^[\w.-]+\/[\w.-]+$/.test(ownerRepo.trim())) {
      return setError('Write the repository as "owner/repo".');
    }
    if (mode === "recorded" && !cloneId) return setError("Choose a recorded clone.");
    if (!target) return setError("Give the target folder a name.");
    void submit(async () => {
      const titleOrNull = title.trim() || null;
      if (mode === "github") await cloneFromGithub(ownerRepo.trim(), target, titleOrNull);
      else await createFromClone(cloneId!, target, titleOrNull);
      props.onCloned(target);
    });
  };

  return (
    <Dialog title="Clone a notebook" onClose={props.onClose} testId="clone-dialog">
      <form onSubmit={onSubmit}>
        <div class="row" role="radiogroup" aria-label="Source">
          <label class="inline">
            <input type="radio" checked={mode === "github"} onChange={() => setMode("github")} />
            From GitHub
          </label>
          <label class="inline">
            <input
              type="radio"
              checked={mode === "recorded"}
              disabled={!props.source}
              onChange={() => setMode("recorded")}
            />
            From a clone recorded in {props.source?.name ?? "the selected notebook"}
          </label>
        </div>
        {mode === "github" ? (
          <label>
            Repository (owner/repo)
            <input
              data-testid="clone-repo"
              value={ownerRepo}
              placeholder="owner/repo"
              onInput={(e) => {
                const typed = inputValue(e);
                if (!folder || folder === baseName(ownerRepo)) setFolder(baseName(typed));
                setOwnerRepo(typed);
              }}
            />
          </label>
        ) : (
          <fieldset>
            <legend>Recorded clones</legend>
            {clones === null ? <Loading when={true} /> : null}
            {clones?.length === 0 ? <p class="muted">This notebook records no clones.</p> : null}
            {clones?.map((c) => (
              <label class="inline" key={c.id}>
                <input
                  type="radio"
                  name="clone"
                  checked={cloneId === c.id}
                  onChange={() => {
                    setCloneId(c.id);
                    if (!folder) setFolder(slug(c.name));
                  }}
                />
                {c.name} <span class="muted">{c.description}</span>
              </label>
            ))}
          </fieldset>
        )}
        <label>
          Inside the folder
          <span class="row">
            <input value={parent} onInput={(e) => setParent(inputValue(e))} />
            <button type="button" onClick={() => setBrowsing(!browsing)} aria-expanded={browsing}>Browse…</button>
          </span>
        </label>
        {browsing ? (
          <FolderBrowser start={parent} onChoose={(p) => { setParent(p); setBrowsing(false); }} />
        ) : null}
        <label>
          New folder name
          <input value={folder} onInput={(e) => setFolder(inputValue(e))} data-testid="clone-folder" />
        </label>
        <label>
          Title (optional)
          <input value={title} onInput={(e) => setTitle(inputValue(e))} />
        </label>
        {target ? <p class="muted mono">{target}</p> : null}
        <ErrorText error={error} />
        <div class="dialog-buttons">
          <button type="button" onClick={props.onClose}>Cancel</button>
          <button type="submit" class="primary" disabled={busy} data-testid="clone-ok">
            {busy ? "Cloning…" : "Clone"}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

// Edit name, description and notebook folder name ---------------------------------------------

export function EditNotebookDialog(props: {
  notebook: Notebook;
  onClose: () => void;
  onSaved: () => void;
}): JSX.Element {
  const n = props.notebook;
  const [name, setName] = useState(n.name);
  const [description, setDescription] = useState(n.description ?? "");
  const [root, setRoot] = useState(n.notebookRootName);
  const { busy, error, setError, submit } = useSubmit();

  const onSubmit = (event: Event) => {
    event.preventDefault();
    if (!name.trim()) return setError("The name cannot be empty.");
    void submit(async () => {
      if (name.trim() !== n.name || description !== (n.description ?? "")) {
        await updateNotebook(n.id, name.trim(), description);
      }
      if (root.trim() && root.trim() !== n.notebookRootName) await renameNotebookRoot(n.id, root.trim());
      props.onSaved();
    });
  };

  return (
    <Dialog title={`Edit ${n.name}`} onClose={props.onClose} testId="edit-notebook-dialog">
      <form onSubmit={onSubmit}>
        <label>
          Name
          <input value={name} onInput={(e) => setName(inputValue(e))} data-testid="edit-notebook-name" />
        </label>
        <label>
          Description
          <textarea rows={3} value={description} onInput={(e) => setDescription(inputValue(e))} />
        </label>
        <label>
          Notebook folder name (inside {n.path})
          <input value={root} onInput={(e) => setRoot(inputValue(e))} class="mono" />
        </label>
        <ErrorText error={error} />
        <div class="dialog-buttons">
          <button type="button" onClick={props.onClose}>Cancel</button>
          <button type="submit" class="primary" disabled={busy} data-testid="edit-notebook-ok">Save</button>
        </div>
      </form>
    </Dialog>
  );
}

// Rename or move the notebook folder ----------------------------------------------------------

export function MoveFolderDialog(props: {
  notebook: Notebook;
  onClose: () => void;
  onMoved: () => void;
}): JSX.Element {
  const [inspection, setInspection] = useState<NotebookUpdateInspection | null>(null);
  const [mode, setMode] = useState<"keep" | "move">("keep");
  const [folderName, setFolderName] = useState("");
  const [targetParent, setTargetParent] = useState("");
  const [linkRepo, setLinkRepo] = useState(true);
  const [browsing, setBrowsing] = useState(false);
  const [result, setResult] = useState<NotebookUpdateResult | null>(null);
  const { busy, error, setError, submit } = useSubmit();

  useEffect(() => {
    inspectNotebookUpdate(props.notebook.id).then(
      (found) => {
        setInspection(found);
        setFolderName(found.folderName);
        setTargetParent(found.parentPath);
      },
      (failure) => setError(errorText(failure)),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.notebook.id]);

  const onSubmit = (event: Event) => {
    event.preventDefault();
    if (!inspection) return;
    if (!folderName.trim()) return setError("The folder needs a name.");
    void submit(async () => {
      // The notebook in view takes its open document along: unsaved edits are asked about first.
      if (appStore.get().notebook?.id === props.notebook.id && !(await mayLeave())) return;
      const done = await updateNotebookFolder(
        props.notebook.id,
        mode,
        folderName.trim(),
        mode === "move" ? targetParent.trim() : null,
        mode === "move" && linkRepo && !!inspection.repoPath,
      );
      setResult(done);
      followMovedFolder(props.notebook.id, done.from, done.to);
      props.onMoved();
    });
  };

  if (result) {
    return (
      <Dialog title="Notebook folder updated" onClose={props.onClose} testId="move-folder-dialog">
        <p>
          Moved <span class="mono">{result.from}</span> to <span class="mono">{result.to}</span>.
        </p>
        <p class="muted">A backup was written to <span class="mono">{result.backupPath}</span>.</p>
        {result.linkedRepo ? <p>Linked repository: <span class="mono">{result.linkedRepo}</span></p> : null}
        {result.warnings.map((w) => <p class="warning" key={w}>{w}</p>)}
        <div class="dialog-buttons">
          <button type="button" class="primary" onClick={props.onClose}>Close</button>
        </div>
      </Dialog>
    );
  }

  return (
    <Dialog title="Rename or move the notebook folder" onClose={props.onClose} testId="move-folder-dialog">
      <form onSubmit={onSubmit}>
        <Loading when={!inspection && !error} />
        {inspection ? (
          <div class="inspection">
            <p>
              Folder: <span class="mono">{inspection.folderPath}</span>
            </p>
            {inspection.repoPath ? (
              <p>
                Inside the git repository <b>{inspection.repoName ?? inspection.repoPath}</b>, which
                tracks {inspection.trackedFiles} of its files
                {inspection.excludedLocally ? "; it is excluded locally" : ""}
                {inspection.gitignoreMentions ? "; .gitignore mentions it" : ""}.
              </p>
            ) : (
              <p class="muted">Not inside a git repository.</p>
            )}
            {inspection.agentDocMentions.length > 0 ? (
              <p class="warning">
                Mentioned in: {inspection.agentDocMentions.map((m) => `${m.file} (${m.count}×)`).join(", ")}
                {" "}— those mentions are not rewritten.
              </p>
            ) : null}
          </div>
        ) : null}
        <div class="row" role="radiogroup" aria-label="How">
          <label class="inline">
            <input type="radio" checked={mode === "keep"} onChange={() => setMode("keep")} />
            Rename where it is
          </label>
          <label class="inline">
            <input type="radio" checked={mode === "move"} onChange={() => setMode("move")} />
            Move into another folder
          </label>
        </div>
        {mode === "move" ? (
          <>
            <label>
              Into the folder
              <span class="row">
                <input value={targetParent} onInput={(e) => setTargetParent(inputValue(e))} />
                <button type="button" onClick={() => setBrowsing(!browsing)} aria-expanded={browsing}>Browse…</button>
              </span>
            </label>
            {browsing ? (
              <FolderBrowser start={targetParent} onChoose={(p) => { setTargetParent(p); setBrowsing(false); }} />
            ) : null}
            {inspection?.repoPath ? (
              <label class="inline">
                <input type="checkbox" checked={linkRepo} onChange={() => setLinkRepo(!linkRepo)} />
                Keep the repository linked to the notebook
              </label>
            ) : null}
          </>
        ) : null}
        <label>
          Folder name
          <input value={folderName} onInput={(e) => setFolderName(inputValue(e))} class="mono" />
        </label>
        <ErrorText error={error} />
        <div class="dialog-buttons">
          <button type="button" onClick={props.onClose}>Cancel</button>
          <button type="submit" class="primary" disabled={busy || !inspection}>
            {mode === "keep" ? "Rename" : "Move"}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

// Delete ---------------------------------------------------------------------------------------

export function DeleteNotebookDialog(props: {
  notebook: Notebook;
  onClose: () => void;
  onDeleted: (warning: string | null) => void;
}): JSX.Element {
  const n = props.notebook;
  const [trash, setTrash] = useState(false);
  // Other notebooks over this folder: named, and the folder goes only when that is confirmed.
  const [sharers, setSharers] = useState<Notebook[]>([]);
  const [sharingConfirmed, setSharingConfirmed] = useState(false);
  const { busy, error, setError, submit } = useSubmit();
  const folder = n.notebookRootName === "." || !n.notebookRootName.trim() ? n.path : joinPath(n.path, n.notebookRootName);
  useEffect(() => {
    // Without the answer the command itself still refuses a shared folder, naming the other.
    notebooksSharingFolder(folder, ".", n.id).then(setSharers, () => setSharers([]));
  }, [folder, n.id]);
  const names = quotedNames(sharers);
  const onDelete = async () => {
    if (trash && sharers.length > 0 && !sharingConfirmed) {
      return setError(`Confirm that ${names} ${sharers.length === 1 ? "loses" : "lose"} the folder too, or leave it where it is.`);
    }
    // The notebook in view takes its open document with it: unsaved edits are asked about first,
    // and kept editing, nothing is deleted.
    if (appStore.get().notebook?.id === n.id && !(await mayLeave())) return;
    const confirmed = trash ? sharers.map((s) => s.id) : [];
    void submit(async () => props.onDeleted(await deleteNotebook(n.id, trash, confirmed)));
  };
  return (
    <Dialog title={`Delete ${n.name}?`} onClose={props.onClose} testId="delete-notebook-dialog">
      <p>
        The notebook's contexts, notes and tasks are removed from Tamsork. This cannot be undone.
      </p>
      {sharers.length > 0 ? (
        <p class="warning" data-testid="delete-notebook-shared">
          {sharers.length === 1 ? "The notebook " : "The notebooks "}
          {names} {sharers.length === 1 ? "uses" : "use"} this folder too ({sharers.map((s) => s.path).join(", ")}).
          Deleting {n.name} alone leaves the folder to {sharers.length === 1 ? "it" : "them"}.
        </p>
      ) : null}
      <label class="inline">
        <input type="checkbox" data-testid="delete-notebook-trash" checked={trash} onChange={() => { setTrash(!trash); setError(null); }} />
        Also move the notebook folder <span class="mono">{folder}</span> to the Trash
      </label>
      {trash && sharers.length > 0 ? (
        <label class="inline">
          <input
            type="checkbox"
            data-testid="delete-notebook-confirm-shared"
            checked={sharingConfirmed}
            onChange={() => { setSharingConfirmed(!sharingConfirmed); setError(null); }}
          />
          Yes, move it although {names} {sharers.length === 1 ? "loses" : "lose"} it too
        </label>
      ) : null}
      <ErrorText error={error} />
      <div class="dialog-buttons">
        <button type="button" onClick={props.onClose}>Cancel</button>
        <button
          type="button"
          class="danger"
          disabled={busy}
          data-testid="delete-notebook-ok"
          onClick={() => void onDelete()}
        >
          Delete
        </button>
      </div>
    </Dialog>
  );
}

// Locations ------------------------------------------------------------------------------------

export function LocationsDialog(props: { focusId?: string; onClose: () => void }): JSX.Element {
  const [locations, setLocations] = useState<NotebookLocation[] | null>(null);
  const [relocating, setRelocating] = useState<NotebookLocation | null>(null);
  const { busy, error, setError, submit } = useSubmit();

  const load = () => listLocations().then(setLocations, (f) => setError(errorText(f)));
  useEffect(() => {
    void load();
  }, []);

  return (
    <Dialog title="Notebook locations" onClose={props.onClose} testId="locations-dialog">
      <Loading when={locations === null && !error} />
      {locations ? (
        <table class="locations">
          <thead>
            <tr>
              <th>Notebook</th>
              <th>Folder</th>
              <th>State</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {locations.map((l) => (
              <tr key={l.id} class={l.id === props.focusId ? "focus" : ""} data-testid="location-row">
                <td>{l.name}</td>
                <td class="mono">{l.path}</td>
                <td>
                  {!l.folderExists ? (
                    <span class="badge bad">folder missing</span>
                  ) : !l.notebookExists ? (
                    <span class="badge bad">notebook folder missing</span>
                  ) : (
                    <span class="muted">
                      {l.docCount ?? 0} documents{l.gitRepo ? " · git" : ""}
                    </span>
                  )}
                </td>
                <td>
                  <button type="button" onClick={() => setRelocating(l)} disabled={busy}>
                    Relocate…
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      {relocating ? (
        <div class="relocate">
          <p>
            Choose the folder that now holds <b>{relocating.name}</b>:
          </p>
          <FolderBrowser
            start={relocating.folderExists ? relocating.path : parentOf(relocating.path)}
            chooseLabel="Relocate here"
            onChoose={(path) =>
              void submit(async () => {
                await relocateNotebook(relocating.id, path);
                setRelocating(null);
                await load();
              })
            }
          />
        </div>
      ) : null}
      <ErrorText error={error} />
      <div class="dialog-buttons">
        <button type="button" class="primary" onClick={props.onClose}>Close</button>
      </div>
    </Dialog>
  );
}
