// The frame of every window: main windows show the notebooks beside the screen in view; a
// notebook window is fixed to its notebook; a preview window shows one resource.
import type { JSX } from "preact";
import { useEffect } from "preact/hooks";
import { appStore, useApp, type ViewName } from "./store";
import { navigate } from "./leaving";
import type { WindowRoute } from "./route";
import { Tabs } from "../ui/bits";
import { useShortcuts } from "../ui/hooks";
import { holdClosingWhileTitlesWait } from "../ui/waitingTitles";
import { NotebookSidebar } from "../screens/notebooks/NotebookSidebar";
import { NotebookHome } from "../screens/contexts/NotebookHome";
import { FilesView } from "../screens/files/FilesView";
import { PreviewWindow } from "../screens/files/PreviewWindow";
import { SearchView } from "../screens/search/SearchView";
import { GitView } from "../screens/git/GitView";
import { AgentView } from "../screens/agent/AgentView";
import { SettingsView } from "../screens/settings/SettingsView";
import { ImportReportNotice } from "../screens/settings/ImportReportNotice";

const views: readonly { id: ViewName; title: string; needsNotebook: boolean }[] = [
  { id: "contexts", title: "Contexts", needsNotebook: true },
  { id: "files", title: "Files", needsNotebook: true },
  { id: "search", title: "Search", needsNotebook: false },
  { id: "git", title: "Git", needsNotebook: true },
  { id: "agent", title: "Agent", needsNotebook: false },
  { id: "settings", title: "Settings", needsNotebook: false },
];

function Screen(): JSX.Element {
  const view = useApp((s) => s.view);
  const notebook = useApp((s) => s.notebook);
  const needsNotebook = views.find((v) => v.id === view)?.needsNotebook ?? false;
  if (needsNotebook && !notebook) {
    return (
      <section class="screen welcome" data-testid="no-notebook">
        <h2>No notebook selected</h2>
        <p>Register a project folder as a notebook, or choose one in the list.</p>
        <p>
          <button
            type="button"
            class="primary"
            data-testid="welcome-register"
            title="Register a project folder (Ctrl+Shift+O)"
            onClick={() => appStore.set({ registerRequest: appStore.get().registerRequest + 1 })}
          >
            Register a project folder…
          </button>
        </p>
      </section>
    );
  }
  switch (view) {
    case "contexts":
      return <NotebookHome notebook={notebook!} />;
    case "files":
      return <FilesView notebook={notebook!} />;
    case "search":
      return <SearchView notebook={notebook} />;
    case "git":
      return <GitView notebook={notebook!} />;
    case "agent":
      return <AgentView notebook={notebook} />;
    case "settings":
      return <SettingsView />;
  }
}

function Workspace(props: { sidebar: boolean }): JSX.Element {
  const view = useApp((s) => s.view);
  const notebook = useApp((s) => s.notebook);
  // Titles typed here outlive every screen, not the window: closing waits for them.
  useEffect(() => holdClosingWhileTitlesWait(), []);
  useShortcuts(
    [
      ...views.map((v, i) => ({
        keys: `Alt+${i + 1}`,
        description: `Show ${v.title}`,
        run: () => void navigate({ view: v.id }),
      })),
      // The search screen focuses its field when it appears (and on Ctrl+K while shown).
      { keys: "Ctrl+K", description: "Search", run: () => void navigate({ view: "search" }) },
    ],
    [],
  );
  return (
    <div class={`layout${props.sidebar ? "" : " no-sidebar"}`}>
      {props.sidebar ? (
        <aside class="sidebar" aria-label="Notebooks">
          <NotebookSidebar />
        </aside>
      ) : null}
      <div class="workspace">
        <header class="topbar">
          <h1 class="notebook-title" data-testid="notebook-title">
            {notebook?.name ?? "Tamsork"}
          </h1>
          <Tabs
            label="Screens"
            tabs={views.map((v) => ({ id: v.id, title: v.title }))}
            selected={view}
            onSelect={(id) => void navigate({ view: id })}
            testId="screen-tabs"
          />
        </header>
        <main class="main" id="main">
          {props.sidebar ? <ImportReportNotice /> : null}
          <Screen />
        </main>
      </div>
    </div>
  );
}

export function App(props: { route: WindowRoute }): JSX.Element {
  const route = props.route;
  useEffect(() => {
    document.documentElement.dataset.role = route.role;
    if (route.role === "notebook") {
      appStore.set({
        notebook: { id: route.projectId, name: route.projectName, path: route.projectPath },
        contextId: route.contextId,
        view: "contexts",
      });
      document.title = route.projectName || "Tamsork";
    }
  }, [route]);

  switch (route.role) {
    case "main":
      return <Workspace sidebar={true} />;
    case "notebook":
      return <Workspace sidebar={false} />;
    case "preview":
      return <PreviewWindow resourceId={route.resourceId} resourceType={route.resourceType} />;
    case "unknown":
      return (
        <p class="error" role="alert" data-testid="error">
          Unknown window route: {route.path}
        </p>
      );
  }
}
