// The notebook's git repositories: which one is worked on (the selected linked repository, or
// the notebook folder itself when it is one), linking and unlinking folders, and the panel of
// the repository in use.
import type { JSX } from "preact";
import { useState } from "preact/hooks";
import type { NotebookRef } from "../../app/store";
import { confirmAction } from "../../ui/Dialog";
import { Empty, ErrorText, Loading } from "../../ui/bits";
import { useAction, useLoad } from "../../ui/hooks";
import {
  checkRepoPaths,
  createRepo,
  deleteRepo,
  findEnclosingRepo,
  getRepoState,
  initGitRepo,
  isGitRepo,
  selectRepo,
  setOpenInApp,
  updateRepo,
  type ProjectRepo,
  type RepoPathCheck,
} from "./api";
import { RepoDialog, folderName, type RepoFields } from "./RepoDialog";
import { RepoPanel } from "./RepoPanel";
import "./git.css";

const NOTEBOOK_FOLDER = "__notebook__";

/** Programs a notebook can be opened in, by the identifiers the shell knows. */
export const openInApps: readonly { id: string; label: string }[] = [
  { id: "terminal", label: "Terminal" },
  { id: "cursor", label: "Cursor" },
  { id: "vscode", label: "VS Code" },
  { id: "antigravity", label: "Antigravity" },
  { id: "codex", label: "Codex" },
];

interface RepoSituation {
  repos: ProjectRepo[];
  selected: ProjectRepo | null;
  openInApp: string | null;
  notebookIsRepo: boolean;
  checks: Map<string, RepoPathCheck>;
  /** The enclosing repository of the notebook folder, asked only when nothing else applies. */
  enclosing: string | null;
}

async function loadSituation(notebook: NotebookRef): Promise<RepoSituation> {
  const [state, notebookIsRepo] = await Promise.all([
    getRepoState(notebook.id),
    // A notebook folder that is missing is simply no repository.
    isGitRepo(notebook.path).catch(() => false),
  ]);
  const selected = state.repos.find((r) => r.id === state.selectedRepoId) ?? null;
  const found = state.repos.length > 0 ? await checkRepoPaths(state.repos.map((r) => r.path)) : [];
  const checks = new Map(found.map((c) => [c.path, c]));
  const enclosing = !selected && !notebookIsRepo ? await findEnclosingRepo(notebook.path) : null;
  return { repos: state.repos, selected, openInApp: state.openInApp, notebookIsRepo, checks, enclosing };
}

export function GitView(props: { notebook: NotebookRef }): JSX.Element {
  const { notebook } = props;
  const situation = useLoad(() => loadSituation(notebook), [notebook.id, notebook.path]);
  const action = useAction();
  const [dialog, setDialog] = useState<null | { kind: "add"; path?: string } | { kind: "edit"; repo: ProjectRepo }>(null);

  const data = situation.data;
  const selected = data?.selected ?? null;
  const projectPath = selected ? selected.path : data?.notebookIsRepo ? notebook.path : null;
  const check = selected ? data?.checks.get(selected.path) : undefined;
  const usable = projectPath !== null && (!selected || (check?.exists ?? true) && (check?.isGit ?? true));

  const choose = async (value: string) => {
    await action.run(() => selectRepo(notebook.id, value === NOTEBOOK_FOLDER ? null : value));
    situation.reload();
  };

  const save = async (fields: RepoFields, repo?: ProjectRepo) => {
    if (repo) {
      await updateRepo(repo.id, fields.name, fields.path, fields.description);
    } else {
      const created = await createRepo(notebook.id, fields.name, fields.path, fields.description);
      await selectRepo(notebook.id, created.id);
    }
    situation.reload();
  };

  const unlink = async (repo: ProjectRepo) => {
    const ok = await confirmAction(
      "Unlink repository",
      `Unlink ${repo.name} (${repo.path}) from this notebook? The folder and its git history stay on disk.`,
      "Unlink",
      true,
    );
    if (!ok) return;
    await action.run(() => deleteRepo(repo.id));
    situation.reload();
  };

  const init = async (path: string) => {
    const ok = await confirmAction("Initialise repository", `Start a new git repository in ${path}?`, "Initialise");
    if (!ok) return;
    await action.run(async () => {
      if (!(await initGitRepo(path))) throw new Error(`${path} is still not a git repository after initialising.`);
    });
    situation.reload();
  };

  const chooseOpenIn = async (value: string) => {
    await action.run(() => setOpenInApp(notebook.id, value || null));
    situation.reload();
  };

  return (
    <section class="screen git-view" data-testid="git-view" aria-label="Git">
      <div class="toolbar git-repos">
        <label>
          Repository{" "}
          <select
            data-testid="git-repo-select"
            value={selected?.id ?? (data?.notebookIsRepo ? NOTEBOOK_FOLDER : "")}
            disabled={!data || action.busy}
            onChange={(e) => void choose((e.currentTarget as HTMLSelectElement).value)}
          >
            {!selected && !data?.notebookIsRepo ? <option value="">Choose a repository</option> : null}
            {data?.notebookIsRepo ? <option value={NOTEBOOK_FOLDER}>Notebook folder</option> : null}
            {(data?.repos ?? []).map((repo) => {
              const c = data?.checks.get(repo.path);
              const note = c && !c.exists ? " (missing)" : c && !c.isGit ? " (not a repository)" : "";
              return (
                <option key={repo.id} value={repo.id}>
                  {repo.name}
                  {note}
                </option>
              );
            })}
          </select>
        </label>
        <span class="muted git-path" title={projectPath ?? ""}>{projectPath ?? ""}</span>
        <button type="button" data-testid="git-link-repo" onClick={() => setDialog({ kind: "add" })}>
          Link repository…
        </button>
        {selected ? (
          <>
            <button type="button" data-testid="git-edit-repo" onClick={() => setDialog({ kind: "edit", repo: selected })}>
              Edit…
            </button>
            <button type="button" class="danger" data-testid="git-unlink-repo" onClick={() => void unlink(selected)}>
              Unlink
            </button>
          </>
        ) : null}
        <label class="git-open-in">
          Open in{" "}
          <select
            data-testid="git-open-in"
            value={data?.openInApp ?? ""}
            disabled={!data || action.busy}
            onChange={(e) => void chooseOpenIn((e.currentTarget as HTMLSelectElement).value)}
          >
            <option value="">Default</option>
            {openInApps.map((app) => (
              <option key={app.id} value={app.id}>{app.label}</option>
            ))}
            {data?.openInApp && !openInApps.some((a) => a.id === data.openInApp) ? (
              <option value={data.openInApp}>{data.openInApp}</option>
            ) : null}
          </select>
        </label>
      </div>
      <ErrorText error={situation.error} testId="git-error" />
      <ErrorText error={action.error} testId="git-error" onDismiss={action.clear} />
      {!data ? (
        <Loading when={situation.loading} />
      ) : usable && projectPath ? (
        <RepoPanel projectPath={projectPath} notebookId={notebook.id} notebookPath={notebook.path} />
      ) : selected && check && !check.exists ? (
        <Empty>
          The folder {selected.path} of {selected.name} does not exist. Edit the link or unlink it.
        </Empty>
      ) : selected ? (
        <div class="git-empty">
          <p>{selected.path} is not a git repository.</p>
          <button type="button" data-testid="git-init" onClick={() => void init(selected.path)}>
            Initialise a repository there
          </button>
        </div>
      ) : (
        <div class="git-empty">
          <p>
            {data.repos.length > 0
              ? "Choose which linked repository to work on."
              : "The notebook folder is not a git repository and no repository is linked."}
          </p>
          {data.enclosing ? (
            <button type="button" data-testid="git-link-enclosing" onClick={() => setDialog({ kind: "add", path: data.enclosing! })}>
              Link the enclosing repository {data.enclosing}
            </button>
          ) : null}
          <button type="button" data-testid="git-init" onClick={() => void init(notebook.path)}>
            Initialise a repository in the notebook folder
          </button>
        </div>
      )}
      {dialog ? (
        <RepoDialog
          title={dialog.kind === "edit" ? "Edit repository link" : "Link a repository"}
          projectFolder={notebook.path}
          initial={
            dialog.kind === "edit"
              ? dialog.repo
              : dialog.path
                ? { path: dialog.path, name: folderName(dialog.path) }
                : undefined
          }
          onSave={(fields) => save(fields, dialog.kind === "edit" ? dialog.repo : undefined)}
          onClose={() => setDialog(null)}
        />
      ) : null}
    </section>
  );
}
