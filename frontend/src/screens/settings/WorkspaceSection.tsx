// Workspace: export the whole workspace to a file, keep backups, import a workspace file (the
// application restarts to do it), and point notebooks whose folders moved to their new place.
import type { JSX } from "preact";
import { useState } from "preact/hooks";
import { errorText } from "../../bridge";
import { ErrorText, Loading, ToolButton } from "../../ui/bits";
import { confirmAction, promptAndApply } from "../../ui/Dialog";
import { useAction, useLoad } from "../../ui/hooks";
import {
  backupWorkspace,
  exportWorkspace,
  inspectWorkspaceFile,
  isWorkspaceEmpty,
  listProjectLocations,
  listWorkspaceBackups,
  relaunchForWorkspaceImport,
  relocateProject,
  stageWorkspaceImport,
  type ExportResult,
  type ProjectLocation,
  type StageResult,
  type WorkspaceCounts,
  type WorkspaceFileInfo,
} from "./api";
import { formatBytes, formatTime } from "./format";

function countsText(counts: WorkspaceCounts): string {
  const part = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
  return [
    part(counts.projects, "notebook", "notebooks"),
    part(counts.contexts, "context", "contexts"),
    part(counts.notes, "note", "notes"),
    part(counts.tasks, "task", "tasks"),
  ].join(", ");
}

function ExportPanel(): JSX.Element {
  const [path, setPath] = useState("");
  const [includeSecrets, setIncludeSecrets] = useState(false);
  const [result, setResult] = useState<ExportResult | null>(null);
  const action = useAction();

  const run = async (event: Event) => {
    event.preventDefault();
    const destination = path.trim();
    if (!destination) return;
    setResult(null);
    const done = await action.run(() => exportWorkspace(destination, includeSecrets));
    if (done) setResult(done);
  };

  return (
    <form class="panel" onSubmit={run} aria-labelledby="export-title">
      <h3 id="export-title">Export</h3>
      <label>
        Save the workspace to (full path of the new file)
        <input
          data-testid="export-path"
          value={path}
          placeholder="/home/you/tamsork-workspace.db"
          onInput={(e) => setPath((e.currentTarget as HTMLInputElement).value)}
        />
      </label>
      <label class="check">
        <input
          type="checkbox"
          data-testid="export-secrets"
          checked={includeSecrets}
          onChange={(e) => setIncludeSecrets((e.currentTarget as HTMLInputElement).checked)}
        />
        Include stored API keys
      </label>
      {includeSecrets ? (
        <p class="warning" role="alert" data-testid="export-secrets-warning">
          The file will hold your agents' API keys in readable form. Anyone who gets the file can
          use them; keep it private.
        </p>
      ) : (
        <p class="muted">API keys are left out; you enter them again after importing.</p>
      )}
      <div class="toolbar">
        <button type="submit" class="primary" data-testid="export-run" disabled={!path.trim() || action.busy}>
          {action.busy ? "Exporting…" : "Export"}
        </button>
      </div>
      <ErrorText error={action.error} testId="export-error" />
      {result ? (
        <p data-testid="export-result" class="ok">
          Exported {countsText(result.counts)} to <code>{result.path}</code> (
          {formatBytes(result.bytes)}){result.secretsExcluded ? ", without API keys" : ""}.
        </p>
      ) : null}
    </form>
  );
}

function BackupPanel(): JSX.Element {
  const backups = useLoad(listWorkspaceBackups, [], []);
  const [made, setMade] = useState<string | null>(null);
  const action = useAction();

  const run = async () => {
    setMade(null);
    const path = await action.run(backupWorkspace);
    if (path !== undefined) {
      setMade(path);
      backups.reload();
    }
  };

  return (
    <section class="panel" aria-labelledby="backup-title">
      <h3 id="backup-title">Backups</h3>
      <div class="toolbar">
        <ToolButton label="Back up now" testId="backup-run" disabled={action.busy} onClick={() => void run()} />
      </div>
      <ErrorText error={action.error} testId="backup-error" />
      {made ? (
        <p class="ok" data-testid="backup-result">
          Backed up to <code>{made}</code>.
        </p>
      ) : null}
      <Loading when={backups.loading && !backups.data} />
      <ErrorText error={backups.error} />
      {backups.data && backups.data.length === 0 ? <p class="muted">No backups yet.</p> : null}
      {backups.data && backups.data.length > 0 ? (
        <ul class="backup-list" aria-label="Backups, newest first">
          {backups.data.map((entry) => (
            <li key={entry.path} data-testid="backup-item" tabIndex={0}>
              <span>{formatTime(entry.createdAt)}</span>
              <span class="muted">{formatBytes(entry.bytes)}</span>
              <code class="path">{entry.path}</code>
            </li>
          ))}
        </ul>
      ) : null}
      <p class="muted">A backup file can be imported below like any exported workspace.</p>
    </section>
  );
}

function sameCounts(a: WorkspaceCounts, b: WorkspaceCounts): boolean {
  return a.projects === b.projects && a.contexts === b.contexts && a.notes === b.notes && a.tasks === b.tasks;
}

function ImportPanel(): JSX.Element {
  const [path, setPath] = useState("");
  const [info, setInfo] = useState<WorkspaceFileInfo | null>(null);
  const inspecting = useAction();
  const importing = useAction();
  const [staged, setStaged] = useState<StageResult | null>(null);
  // Why the file shown now differs from the one the person confirmed, until they look again.
  const [changed, setChanged] = useState<string | null>(null);

  const inspect = async (event: Event) => {
    event.preventDefault();
    const file = path.trim();
    if (!file) return;
    setInfo(null);
    setStaged(null);
    setChanged(null);
    const found = await inspecting.run(() => inspectWorkspaceFile(file));
    if (found) setInfo(found);
  };

  const runImport = async (file: WorkspaceFileInfo, refusal: string | null = null) => {
    const empty = await importing.run(isWorkspaceEmpty);
    if (empty === undefined) return;
    const replacing =
      empty || !file.targetIsPopulated
        ? ""
        : " Everything in the current workspace is replaced; a backup of it is made first.";
    const ok = await confirmAction(
      "Import workspace",
      `${refusal ? "The file has changed since you looked inside it. " : ""}Import ${countsText(file.counts)} from ${file.path}?${replacing} Tamsork restarts to finish the import.`,
      "Import and restart",
      !empty,
    );
    if (!ok) return;
    setChanged(null);
    // Only what the person confirmed is staged; a file that changed since is refused.
    let refused = "";
    const result = await importing.run(() =>
      stageWorkspaceImport(file.path, file.counts).catch((failure: unknown) => {
        refused = errorText(failure);
        throw failure;
      }),
    );
    if (!result) {
      // What the file holds now is shown, and the person asked again.
      const now = await inspectWorkspaceFile(file.path).catch(() => null);
      if (now && !sameCounts(now.counts, file.counts)) {
        setInfo(now);
        setChanged(refused);
        await runImport(now, refused);
      }
      return;
    }
    setStaged(result);
    await importing.run(relaunchForWorkspaceImport);
  };

  return (
    <section class="panel" aria-labelledby="import-title">
      <h3 id="import-title">Import</h3>
      <form onSubmit={inspect}>
        <label>
          Workspace file to import (full path)
          <input
            data-testid="import-path"
            value={path}
            onInput={(e) => {
              setPath((e.currentTarget as HTMLInputElement).value);
              setInfo(null);
              setChanged(null);
            }}
          />
        </label>
        <div class="toolbar">
          <button type="submit" data-testid="import-inspect" disabled={!path.trim() || inspecting.busy}>
            Look inside
          </button>
        </div>
      </form>
      <ErrorText error={inspecting.error} testId="import-inspect-error" />
      {info ? (
        <div data-testid="import-info">
          <dl class="facts">
            <dt>Holds</dt>
            <dd data-testid="import-counts">{countsText(info.counts)}</dd>
            <dt>Size</dt>
            <dd>{formatBytes(info.bytes)}</dd>
            <dt>Exported</dt>
            <dd>{info.exportedAt !== null ? formatTime(info.exportedAt) : "unknown"}</dd>
            <dt>From</dt>
            <dd>
              {info.sourceMachine ?? "unknown computer"}
              {info.appVersion ? `, Tamsork ${info.appVersion}` : ""}
            </dd>
            <dt>Format version</dt>
            <dd>{info.schemaVersion ?? "unknown"}</dd>
          </dl>
          {!info.hasMeta ? (
            <p class="muted">This file carries no export details (it may be a backup).</p>
          ) : null}
          {changed ? (
            <p class="warning" role="alert" data-testid="import-changed">
              {changed}
            </p>
          ) : null}
          {info.targetIsPopulated ? (
            <p class="warning" data-testid="import-replaces">
              This workspace already holds data; importing replaces it (after a backup).
            </p>
          ) : null}
          <div class="toolbar">
            <ToolButton
              label="Import and restart"
              kind={info.targetIsPopulated ? "danger" : "primary"}
              testId="import-run"
              disabled={importing.busy}
              onClick={() => void runImport(info)}
            />
          </div>
        </div>
      ) : null}
      {staged ? (
        <p data-testid="import-staged" aria-live="polite">
          Import of {countsText(staged.counts)} prepared; the current workspace was backed up to{" "}
          <code>{staged.backupPath}</code>. Restarting…
        </p>
      ) : null}
      <ErrorText error={importing.error} testId="import-error" />
    </section>
  );
}

function LocationsPanel(): JSX.Element {
  const locations = useLoad(listProjectLocations, []);
  const action = useAction();
  const missing = (locations.data ?? []).filter((l) => !l.folderExists);

  const relocate = async (location: ProjectLocation) => {
    const moved = await promptAndApply(
      `Find ${location.name}`,
      "The notebook's project folder is now at (full path)",
      location.path,
      "Use this folder",
      async (next) => {
        if (!next.trim()) throw new Error("Give the folder's full path.");
        if (next.trim() === location.path) return false;
        await relocateProject(location.id, next.trim());
        return true;
      },
    );
    if (moved) {
      action.clear();
      locations.reload();
    }
  };

  return (
    <section class="panel" aria-labelledby="locations-title">
      <h3 id="locations-title">Notebook folders</h3>
      <Loading when={locations.loading && !locations.data} />
      <ErrorText error={locations.error} />
      {locations.data ? (
        missing.length === 0 ? (
          <p class="muted" data-testid="locations-ok">
            All {locations.data.length} notebook folder{locations.data.length === 1 ? " is" : "s are"} where
            Tamsork expects {locations.data.length === 1 ? "it" : "them"}.
          </p>
        ) : (
          <>
            <p>
              {missing.length} notebook folder{missing.length === 1 ? " is" : "s are"} missing, for
              example after moving to another computer. Tell Tamsork where each one is now.
            </p>
            <ul class="location-list">
              {missing.map((location) => (
                <li key={location.id} data-testid="location-missing">
                  <strong>{location.name}</strong>
                  <code class="path">{location.path}</code>
                  {location.gitUrl ? <span class="muted">{location.gitUrl}</span> : null}
                  <ToolButton
                    label={`Locate ${location.name}…`}
                    testId="location-relocate"
                    disabled={action.busy}
                    onClick={() => void relocate(location)}
                  >
                    Locate…
                  </ToolButton>
                </li>
              ))}
            </ul>
          </>
        )
      ) : null}
      <ErrorText error={action.error} testId="relocate-error" />
    </section>
  );
}

export function WorkspaceSection(): JSX.Element {
  return (
    <div class="settings-section" data-testid="workspace-section">
      <h2>Workspace</h2>
      <ExportPanel />
      <BackupPanel />
      <ImportPanel />
      <LocationsPanel />
    </div>
  );
}
