// The files screen of a notebook: its file tree beside the open document, and the
// front-matter index. The tree follows changes on disk through the notebook's watcher.
import type { JSX } from "preact";
import { useEffect, useMemo, useState } from "preact/hooks";
import { mayLeave, navigate } from "../../app/leaving";
import { appStore, useApp, type NotebookRef } from "../../app/store";
import { errorText, events } from "../../bridge";
import { Empty, Tabs } from "../../ui/bits";
import { focusOutsideDialogs } from "../../ui/Dialog";
import { useEvents, useLoad } from "../../ui/hooks";
import { holdNotebookWatcher } from "../../ui/notebookWatcher";
import { getNotebooks } from "../notebooks/api";
import * as api from "./api";
import type { PathChange } from "./actions";
import { DocumentView } from "./DocumentView";
import { FileTree } from "./FileTree";
import { FrontmatterPanel } from "./FrontmatterPanel";
import { artifactsEventName, dirName, isWithin } from "./paths";
import { treeDocuments, wikilinkResolver } from "./wikilinks";
import { ancestorFolders } from "./tree";
import { followedFolders, placeOf } from "./places";
import "./files.css";

export { forgetPlaces } from "./places";

type Tab = "documents" | "index";

/** The watcher's payload: a list of paths (sent as JSON text by some shells). */
export function changedPaths(payload: unknown): string[] {
  let value = payload;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return [value as string];
    }
  }
  return Array.isArray(value) ? value.filter((p): p is string => typeof p === "string") : [];
}

export function FilesView(props: { notebook: NotebookRef }): JSX.Element {
  const { notebook } = props;
  const place = placeOf(notebook.id);
  const [tab, setTab] = useState<Tab>("documents");
  const [expanded, setExpandedState] = useState<Set<string>>(place.expanded);
  const [selected, setSelectedState] = useState<string | null>(place.selected);
  const [openPath, setOpenPathState] = useState<string | null>(place.openPath);
  const [changeToken, setChangeToken] = useState(0);
  const [watchError, setWatchError] = useState<string | null>(null);
  const contextId = useApp((s) => s.contextId);
  // Whether the notebook is still registered: deleted by another program while a document has
  // unsaved edits, it stays in view with them (see the sidebar), and says so.
  const registered = useLoad(getNotebooks, [], [events.databaseChanged, events.projectsDatabaseChanged]);
  const deleted = registered.data !== undefined && !registered.data.some((n) => n.id === notebook.id);
  const requested = useApp((s) => s.openDocumentPath);

  // A new notebook brings its own place.
  useEffect(() => {
    const p = placeOf(notebook.id);
    setExpandedState(p.expanded);
    setSelectedState(p.selected);
    setOpenPathState(p.openPath);
  }, [notebook.id]);

  const setExpanded = (next: Set<string>) => {
    placeOf(notebook.id).expanded = next;
    setExpandedState(next);
  };
  const setSelected = (path: string | null) => {
    placeOf(notebook.id).selected = path;
    setSelectedState(path);
  };
  const setOpenPath = (path: string | null) => {
    placeOf(notebook.id).openPath = path;
    setOpenPathState(path);
  };

  const tree = useLoad(() => api.getFileTree(notebook.path), [notebook.path], []);
  // The notebook folder (for things made at the top), and images there allowed to load.
  const root = useLoad(() => api.syncAssetScope(notebook.path), [notebook.path], []);
  const nodes = tree.data ?? [];
  const notebookDir = root.data ?? (nodes[0] ? dirName(nodes[0].path) : null);
  const resolveWikilink = useMemo(
    () => (notebookDir && tree.data ? wikilinkResolver(notebookDir, treeDocuments(tree.data)) : undefined),
    [notebookDir, tree.data],
  );

  // A document opened from elsewhere gets its folders opened once the tree shows it.
  const [reveal, setReveal] = useState<string | null>(null);
  useEffect(() => {
    if (!reveal || !tree.data) return;
    const folders = ancestorFolders(tree.data, reveal);
    const current = placeOf(notebook.id).expanded;
    if (folders.some((f) => !current.has(f))) setExpanded(new Set([...current, ...folders]));
    setReveal(null);
  }, [reveal, tree.data]);

  // The watcher runs while the screen is shown.
  const eventName = artifactsEventName(notebook.path);
  useEffect(() => {
    let stopped = false;
    setWatchError(null);
    const watcher = holdNotebookWatcher(notebook.path);
    watcher.started.catch((failure) => {
      if (!stopped) setWatchError(`Changes on disk are not followed: ${errorText(failure)}`);
    });
    // One full listing when the notebook is shown indexes what changed while nothing watched;
    // the watcher's events keep the index in step from then on.
    api.getProjectArtifacts(notebook.path).catch((failure) => {
      if (!stopped) setWatchError(`The front-matter index was not brought up to date: ${errorText(failure)}`);
    });
    return () => {
      stopped = true;
      watcher.release();
    };
  }, [notebook.path]);

  useEvents([eventName], (payload) => {
    const paths = changedPaths(payload);
    if (paths.length) {
      // Re-reading the changed documents keeps the front-matter index in step.
      api.getChangedArtifacts(notebook.path, paths).catch((failure) => setWatchError(errorText(failure)));
    }
    tree.reload();
    const open = placeOf(notebook.id).openPath;
    // A folder in the list (the root after lost changes) may hold the open document.
    if (open && (paths.length === 0 || paths.some((p) => isWithin(open, p)))) setChangeToken((t) => t + 1);
  });

  // A folder renamed or moved: the place has followed it; the screen shows it there.
  useEffect(() => {
    const follow = (id: string) => {
      if (id !== notebook.id) return;
      const p = placeOf(id);
      setExpandedState(p.expanded);
      setSelectedState(p.selected);
      setOpenPathState(p.openPath);
      tree.reload();
      root.reload();
    };
    return followedFolders(follow);
  }, [notebook.id]);

  const openDocument = async (path: string, remember = true) => {
    // The highlight in the tree stays on the document shown, whether it changes or not.
    if (path === placeOf(notebook.id).openPath) return setSelected(path);
    if (!(await mayLeave())) return setSelected(placeOf(notebook.id).openPath);
    setOpenPath(path);
    setSelected(path);
    setTab("documents");
    setReveal(path);
    const context = appStore.get().contextId;
    if (remember && context) {
      api.rememberOpenDocument(context, path).catch((failure) => setWatchError(errorText(failure)));
    }
  };

  // Another screen asked for a document (a search result): the document gets the focus that
  // the screen asking took with it.
  useEffect(() => {
    if (!requested) return;
    appStore.set({ openDocumentPath: null });
    void openDocument(requested).then(() =>
      requestAnimationFrame(() => {
        if (!document.activeElement || document.activeElement === document.body) {
          focusOutsideDialogs(document.querySelector<HTMLElement>("[data-testid=document-view]"));
        }
      }),
    );
  }, [requested]);

  // The context's last document comes back when nothing else is open.
  useEffect(() => {
    if (!contextId || placeOf(notebook.id).openPath || appStore.get().openDocumentPath) return;
    let cancelled = false;
    (async () => {
      const last = await api.getContextLastOpenDocument(contextId);
      if (!last || cancelled || placeOf(notebook.id).openPath) return;
      if (await api.pathExists(last)) void openDocument(last, false);
    })().catch(() => {
      // Nothing to restore; the screen works as usual.
    });
    return () => {
      cancelled = true;
    };
  }, [contextId, notebook.id]);

  const onMoved = (change: PathChange) => {
    const open = placeOf(notebook.id).openPath;
    if (open && isWithin(open, change.oldPath)) setOpenPath(change.newPath + open.slice(change.oldPath.length));
    if ([...expanded].some((f) => isWithin(f, change.oldPath))) {
      setExpanded(new Set([...expanded].map((f) => (isWithin(f, change.oldPath) ? change.newPath + f.slice(change.oldPath.length) : f))));
    }
  };

  const onDeleted = (path: string) => {
    const open = placeOf(notebook.id).openPath;
    if (open && isWithin(open, path)) setOpenPath(null);
  };

  return (
    <section class="screen files-view" data-testid="files-view" aria-label="Files">
      <Tabs
        label="Files"
        tabs={[
          { id: "documents", title: "Documents" },
          { id: "index", title: "Front-matter index" },
        ]}
        selected={tab}
        onSelect={(next) => void mayLeave().then((leave) => leave && setTab(next))}
        testId="files-tabs"
      />
      {watchError ? <p class="muted" role="status">{watchError}</p> : null}
      {deleted ? (
        <p class="notice" role="status" data-testid="notebook-deleted">
          The notebook “{notebook.name}” was deleted by another program. {openPath ? "The open document and its text stay here: Save still writes its file. " : ""}
          <button type="button" onClick={() => void navigate({ notebook: null, contextId: null })} data-testid="notebook-deleted-close">
            Close the notebook
          </button>
        </p>
      ) : null}
      {tab === "documents" ? (
        <div class="split files-split">
          <FileTree
            notebook={notebook}
            root={root.data ?? (nodes[0] ? dirName(nodes[0].path) : null)}
            nodes={nodes}
            expanded={expanded}
            onExpandedChange={setExpanded}
            selected={selected}
            onSelect={setSelected}
            openPath={openPath}
            onOpen={(path) => void openDocument(path)}
            onChanged={tree.reload}
            onMoved={onMoved}
            onDeleted={onDeleted}
            error={tree.error ?? (tree.data === undefined ? root.error : null)}
            loaded={tree.data !== undefined}
          />
          <div class="pane document-pane">
            {openPath ? (
              <DocumentView
                key={openPath}
                path={openPath}
                notebook={notebook}
                resolveWikilink={resolveWikilink}
                onOpenDocument={(path) => void openDocument(path)}
                changeToken={changeToken}
              />
            ) : (
              <Empty>Choose a document in the list (Enter opens it).</Empty>
            )}
          </div>
        </div>
      ) : (
        <FrontmatterPanel notebook={notebook} onOpenDocument={(path) => void openDocument(path)} />
      )}
    </section>
  );
}
