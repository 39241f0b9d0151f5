// About: the application's name and version, the system it runs on, its feature flags and
// the health of the file watchers.
import type { JSX } from "preact";
import { ErrorText, Loading } from "../../ui/bits";
import { useLoad } from "../../ui/hooks";
import { getAppIdentity, getAppInfo, getFeatureFlags, getSystemInfo, getWatcherHealth } from "./api";

export function AboutSection(): JSX.Element {
  const identity = useLoad(getAppIdentity, [], []);
  const app = useLoad(getAppInfo, [], []);
  const system = useLoad(getSystemInfo, [], []);
  const flags = useLoad(getFeatureFlags, [], []);
  const watchers = useLoad(getWatcherHealth, [], []);
  const watcherEntries = Object.entries(watchers.data ?? {});

  return (
    <div class="settings-section" data-testid="about-section">
      <h2>About</h2>
      <Loading when={(identity.loading && !identity.data) || (app.loading && !app.data)} />
      <ErrorText error={identity.error ?? app.error} />
      {identity.data || app.data ? (
        <dl class="facts">
          {identity.data ? (
            <>
              <dt>Name</dt>
              <dd data-testid="about-name">{identity.data.name}</dd>
              <dt>Version</dt>
              <dd data-testid="about-version">{identity.data.version}</dd>
            </>
          ) : null}
          {app.data ? (
            <>
              <dt>Platform</dt>
              <dd data-testid="about-platform">{app.data.platform}</dd>
            </>
          ) : null}
        </dl>
      ) : null}

      <h3>System</h3>
      <ErrorText error={system.error} />
      {system.data ? (
        <dl class="facts" data-testid="about-system">
          <dt>Operating system</dt>
          <dd>
            {system.data.os}
            {system.data.osVersion ? ` ${system.data.osVersion}` : ""}
          </dd>
          <dt>Processor</dt>
          <dd>
            {system.data.chip}
            {system.data.translated ? " (running translated)" : ""}
          </dd>
        </dl>
      ) : null}

      <h3>Feature flags</h3>
      <ErrorText error={flags.error} />
      {flags.data ? (
        <pre class="flags" data-testid="about-flags">
          {JSON.stringify(flags.data, null, 2)}
        </pre>
      ) : null}

      <h3>File watchers</h3>
      <ErrorText error={watchers.error} />
      {watchers.data && watcherEntries.length === 0 ? (
        <p class="muted">No folders are being watched.</p>
      ) : null}
      {watcherEntries.length > 0 ? (
        <ul class="watcher-list" data-testid="about-watchers">
          {watcherEntries.map(([name, healthy]) => (
            <li key={name}>
              <span class={healthy ? "ok" : "error"}>{healthy ? "working" : "stopped"}</span>{" "}
              <code class="path">{name}</code>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
