// Updates: look for a newer release, download and install it (the application then restarts),
// and warn when this version is older than the lowest one still supported.
import type { JSX } from "preact";
import { useState } from "preact/hooks";
import { errorText, events, listen } from "../../bridge";
import { Store, useStore } from "../../app/store";
import { ErrorText, ToolButton } from "../../ui/bits";
import { confirmAction } from "../../ui/Dialog";
import { useAction, useLoad } from "../../ui/hooks";
import {
  checkForUpdate,
  getAppIdentity,
  installUpdate,
  readMinimumVersion,
  type UpdateInfo,
  type UpdateProgressEvent,
  type UpdateStatusEvent,
} from "./api";
import { compareVersions, formatBytes, payloadObject } from "./format";

export interface InstallState {
  phase: "idle" | "installing" | "downloaded" | "failed";
  received: number;
  total: number | null;
  error: string | null;
}

const idle: InstallState = { phase: "idle", received: 0, total: null, error: null };

// Kept outside the section so that the progress survives switching to another tab.
export const installStore = new Store<InstallState>(idle);

/** Downloads and installs the update, following its progress events. */
export async function runInstall(): Promise<void> {
  if (installStore.get().phase === "installing") return;
  installStore.set({ ...idle, phase: "installing" });
  const stops: (() => void)[] = [];
  try {
    stops.push(
      listen(events.updateProgress, (payload) => {
        const progress = payloadObject<UpdateProgressEvent>(payload);
        const state = installStore.get();
        installStore.set({
          received: state.received + (Number(progress.chunkLength) || 0),
          total: typeof progress.contentLength === "number" ? progress.contentLength : state.total,
        });
      }),
      listen(events.updateStatus, (payload) => {
        if (payloadObject<UpdateStatusEvent>(payload).status === "DOWNLOADED") {
          installStore.set({ phase: "downloaded" });
        }
      }),
    );
    await installUpdate();
    // Success restarts the application; until the window closes the page says so.
    installStore.set({ phase: "downloaded" });
  } catch (failure) {
    installStore.set({ phase: "failed", error: errorText(failure) });
  } finally {
    stops.forEach((stop) => stop());
  }
}

function statusText(state: InstallState): string {
  switch (state.phase) {
    case "installing":
      if (state.total) {
        const percent = Math.min(100, Math.floor((state.received / state.total) * 100));
        return `Downloading… ${percent}% (${formatBytes(state.received)} of ${formatBytes(state.total)})`;
      }
      return state.received > 0 ? `Downloading… ${formatBytes(state.received)}` : "Starting the download…";
    case "downloaded":
      return "Downloaded. Installing; Tamsork restarts in a moment.";
    case "failed":
      return "The update was not installed.";
    case "idle":
      return "";
  }
}

type CheckResult = { kind: "none" } | { kind: "available"; info: UpdateInfo };

export function UpdatesSection(): JSX.Element {
  const install = useStore(installStore, (s) => s);
  const [check, setCheck] = useState<CheckResult | null>(null);
  const checking = useAction();
  const app = useLoad(getAppIdentity, [], []);
  // Read without being asked: a failure here is no answer the person waited for, so it shows
  // nothing; an unreachable server is told when they press Check for updates.
  const minimum = useLoad(readMinimumVersion, [], []);

  const onCheck = async () => {
    setCheck(null);
    const found = await checking.run(checkForUpdate);
    if (found === undefined) return;
    setCheck(found ? { kind: "available", info: found } : { kind: "none" });
  };

  const onInstall = async (info: UpdateInfo) => {
    const ok = await confirmAction(
      "Install update",
      `Download and install Tamsork ${info.version}? Tamsork restarts when it is installed; save your work first.`,
      "Install and restart",
    );
    if (ok) await runInstall();
  };

  const tooOld =
    app.data && minimum.data ? compareVersions(app.data.version, minimum.data) < 0 : false;
  const installing = install.phase === "installing" || install.phase === "downloaded";
  let status = "";
  if (install.phase !== "idle") status = statusText(install);
  else if (checking.busy) status = "Checking for updates…";
  else if (check?.kind === "none") status = "Tamsork is up to date.";
  else if (check?.kind === "available") status = `Tamsork ${check.info.version} is available.`;

  return (
    <div class="settings-section" data-testid="updates-section">
      <h2>Updates</h2>
      {app.data ? (
        <p>
          This is Tamsork <strong data-testid="updates-current">{app.data.version}</strong>.
        </p>
      ) : null}
      {tooOld ? (
        <p class="warning" role="alert" data-testid="update-required">
          This version is no longer supported; the oldest supported version is {minimum.data}.
          Please update.
        </p>
      ) : null}
      <ErrorText error={app.error} />
      <div class="toolbar">
        <ToolButton
          label="Check for updates"
          kind={check?.kind === "available" ? undefined : "primary"}
          testId="update-check"
          disabled={checking.busy || installing}
          onClick={() => void onCheck()}
        />
        {check?.kind === "available" ? (
          <ToolButton
            label={`Install ${check.info.version}`}
            kind="primary"
            testId="update-install"
            disabled={installing}
            onClick={() => void onInstall(check.info)}
          />
        ) : null}
      </div>
      <p data-testid="update-status" aria-live="polite">
        {status}
      </p>
      {install.phase === "installing" ? (
        <progress
          data-testid="update-progress"
          max={install.total ?? undefined}
          value={install.total ? Math.min(install.received, install.total) : undefined}
        />
      ) : null}
      <ErrorText error={checking.error} testId="update-error" />
      <ErrorText error={install.error} testId="update-install-error" />
      {check?.kind === "available" && check.info.body ? (
        <>
          <h3>What's new</h3>
          <pre class="release-notes" data-testid="update-notes">
            {check.info.body}
          </pre>
        </>
      ) : null}
    </div>
  );
}
