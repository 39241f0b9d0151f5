// The documents and folders linked to a context: open, reorder, link, unlink and repair them.
// The rows follow the disk as the file tree does: a change in the notebook folder that concerns
// a linked document (its file, a folder holding it, a file of its name) reads the links again.
import type { JSX } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { NotebookRef } from "../../app/store";
import { navigate } from "../../app/leaving";
import { events } from "../../bridge";
import { confirmAction, promptAndApply } from "../../ui/Dialog";
import { Empty, ErrorText, ToolButton } from "../../ui/bits";
import { useAction, useEvents, useLoad } from "../../ui/hooks";
import { VirtualList } from "../../ui/VirtualList";
import { holdNotebookWatcher } from "../../ui/notebookWatcher";
import { syncAssetScope } from "../files/api";
import { changedPaths } from "../files/FilesView";
import { baseName, isWithin } from "../files/paths";
import * as api from "./api";
import type { ContextDocument, LinkedFolder } from "./api";
import { LinkDialog } from "./LinkDialog";

/** A stored path is notebook-relative when the file lies in the notebook. */
export function absolutePath(notebook: NotebookRef, path: string): string {
  if (path.startsWith("/")) return path;
  return `${notebook.path.replace(/\/+$/, "")}/${path.replace(/^\.\//, "")}`;
}

/** Whether a change at these paths (none: anything may have changed) may change a document's row. */
export function concernsDocuments(notebook: NotebookRef, documents: readonly ContextDocument[], paths: readonly string[]): boolean {
  if (paths.length === 0) return true;
  return paths.some((changed) =>
    documents.some((d) => isWithin(absolutePath(notebook, d.filePath), changed) || (!!d.fileName && baseName(changed) === d.fileName)),
  );
}

/** What the links' rows say, for telling whether a check's report still speaks of them. */
function linksState(documents: readonly ContextDocument[], folders: readonly LinkedFolder[]): string {
  return JSON.stringify([
    documents.map((d) => [d.id, d.filePath, d.issue?.status ?? null]),
    folders.map((f) => [f.id, f.folderPath, f.issue?.status ?? null]),
  ]);
}

export function DocumentsPanel(props: {
  notebook: NotebookRef;
  contextId: string;
  documents: ContextDocument[];
  folders: LinkedFolder[];
  reload: () => void;
}): JSX.Element {
  const { notebook, contextId, documents, folders } = props;
  const [activeId, setActiveId] = useState<string | null>(null);
  // The last check's report, with the state of the links it speaks of (null until the reading
  // after the check shows it): it goes once they change or another action answers.
  const [report, setReport] = useState<{ text: string; about: string | null } | null>(null);
  const action = useAction();
  const claims = useLoad(() => api.getPathClaims(notebook.id), [notebook.id]);
  // The notebook folder, where the link dialog's browser starts and relative paths begin.
  const notebookDir = useLoad(() => syncAssetScope(notebook.path), [notebook.path], []);
  const [linking, setLinking] = useState<"file" | "folder" | null>(null);

  const run = async (work: () => Promise<unknown>) => {
    setReport(null);
    await action.run(work);
    props.reload();
  };

  const shownState = linksState(documents, folders);
  useEffect(() => {
    if (!report) return;
    if (report.about === null) setReport({ ...report, about: shownState });
    else if (report.about !== shownState) setReport(null);
    // Each reading of the links (new arrays) is looked at, also one that changed nothing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [documents, folders]);

  // The notebook folder's watcher, held while the panel is up. A change between the first
  // reading and the watcher's start brings no event, so the links are read once more then.
  const reload = useRef(props.reload);
  reload.current = props.reload;
  useEffect(() => {
    const watcher = holdNotebookWatcher(notebook.path);
    let held = true;
    watcher.started.then(
      () => {
        if (held) reload.current();
      },
      () => {
        // Unwatched, the rows still follow every reading; the file tree says why.
      },
    );
    return () => {
      held = false;
      watcher.release();
    };
  }, [notebook.path]);
  const shown = useRef({ documents, notebook });
  shown.current = { documents, notebook };
  useEvents([events.artifactsChanged(notebook.path)], (payload) => {
    const { documents: now, notebook: book } = shown.current;
    if (concernsDocuments(book, now, changedPaths(payload))) props.reload();
  });

  // Other contexts that link the same path.
  const sharedWith = useMemo(() => {
    const byPath = new Map<string, string[]>();
    for (const claim of claims.data ?? []) {
      if (claim.contextId === contextId) continue;
      const names = byPath.get(claim.path) ?? [];
      names.push(claim.contextName);
      byPath.set(claim.path, names);
    }
    return byPath;
  }, [claims.data, contextId]);

  // Watch every linked folder; a change there refreshes the folder's documents.
  const folderKey = folders.map((f) => f.folderPath).join("\u0000");
  useEffect(() => {
    for (const folder of folders) {
      api.watchLinkedFolder(contextId, folder.folderPath).catch(() => {
        // A folder that cannot be watched still lists; its issue shows on the folder row.
      });
    }
  }, [contextId, folderKey]);
  useEvents(
    folders.map((f) => events.mapFolderChanged(contextId, f.folderPath)),
    () => {
      // Not the person's action: a report stays unless the rows change.
      void action.run(async () => {
        for (const folder of folders) await api.refreshFolderLinks(contextId, folder.folderPath);
      }).then(props.reload);
    },
  );

  const open = (doc: ContextDocument) => {
    const path = absolutePath(notebook, doc.filePath);
    // Remembered so the context reopens on it; failing to remember must not block opening.
    void api.updateViewState(contextId, { lastOpenDocPath: doc.filePath }).catch(() => undefined);
    void navigate({ view: "files", openDocumentPath: path });
  };

  const index = Math.max(-1, documents.findIndex((d) => d.id === activeId));

  const reorder = (doc: ContextDocument, by: -1 | 1) => {
    const at = documents.indexOf(doc);
    const to = at + by;
    if (to < 0 || to >= documents.length) return;
    const ids = documents.map((d) => d.id);
    [ids[at], ids[to]] = [ids[to]!, ids[at]!];
    void run(() => api.reorderDocuments(contextId, ids));
  };

  const unlink = async (doc: ContextDocument) => {
    if (doc.linkType !== "file") {
      action.run(() => Promise.reject(new Error("This document comes from a linked folder: unlink the folder instead.")));
      return;
    }
    if (!(await confirmAction("Unlink document", `Unlink “${doc.fileName}” from this context? The file stays.`, "Unlink", true))) return;
    await run(() => api.unlinkFile(contextId, doc.id));
  };

  const repair = async (doc: ContextDocument) => {
    setReport(null);
    const suggestion = doc.issue?.candidatePath ?? doc.filePath;
    const repaired = await promptAndApply("Repair link", "The document's new path", suggestion, "Repair", async (path) => {
      if (!path.trim()) throw new Error("Give the document's new path.");
      await api.repairFileLink(contextId, doc.id, path.trim());
      return true;
    });
    if (repaired) props.reload();
  };

  const repairFolder = async (folder: LinkedFolder) => {
    setReport(null);
    const start = folder.issue?.candidatePath ?? folder.folderPath;
    const repaired = await promptAndApply("Repair folder link", "The folder's new path", start, "Repair", async (path) => {
      if (!path.trim()) throw new Error("Give the folder's new path.");
      await api.repairFolderLink(contextId, folder.folderPath, path.trim());
      return true;
    });
    if (repaired) props.reload();
  };

  const link = (kind: "file" | "folder") => setLinking(kind);
  const linkPath = async (kind: "file" | "folder", path: string) => {
    setReport(null);
    // A refusal throws into the dialog, which shows it and stays open.
    await (kind === "file" ? api.linkFile(contextId, path) : api.linkFolder(contextId, path));
    props.reload();
  };

  const check = () =>
    run(async () => {
      const result = await api.reconcileLinks(contextId, true);
      setReport({
        text: `Repaired ${result.repairedFiles} link(s); ${result.missingFiles} document(s) and ${result.missingFolders} folder(s) missing.`,
        about: null,
      });
    });

  const onKeyDown = (event: KeyboardEvent, at: number) => {
    const doc = documents[at];
    if (!doc) return;
    if (event.altKey && (event.key === "ArrowUp" || event.key === "ArrowDown")) {
      event.preventDefault();
      reorder(doc, event.key === "ArrowUp" ? -1 : 1);
    } else if (event.key === "Enter") {
      event.preventDefault();
      open(doc);
    } else if (event.key === "Delete") {
      event.preventDefault();
      void unlink(doc);
    } else if ((event.key === "r" || event.key === "R") && doc.issue && !event.ctrlKey && !event.altKey && !event.metaKey) {
      event.preventDefault();
      void repair(doc);
    }
  };

  return (
    <section class="side-panel" data-testid="documents-panel" aria-label="Linked documents">
      <h3>Documents</h3>
      <div class="toolbar">
        <ToolButton label="Link file" onClick={() => void link("file")} />
        <ToolButton label="Link folder" onClick={() => void link("folder")} />
        <ToolButton label="Check links" onClick={() => void check()} />
      </div>
      <ErrorText error={action.error} />
      {report ? (
        <p class="muted" role="status" data-testid="links-report">
          {report.text}
        </p>
      ) : null}
      {documents.length === 0 ? (
        <Empty>No linked documents.</Empty>
      ) : (
        <VirtualList
          items={documents}
          rowHeight={28}
          initialHeight={200}
          rowKey={(d) => d.id}
          activeIndex={index}
          onActiveChange={(i) => setActiveId(documents[i]?.id ?? null)}
          onKeyDown={onKeyDown}
          label="Linked documents (Enter: open, Alt+↑↓: reorder, Delete: unlink, R: repair)"
          class="docs-vlist"
          renderRow={(doc) => {
            const shared = sharedWith.get(doc.filePath);
            return (
              <div class="doc-row" data-testid="doc-row" data-document-id={doc.id} title={doc.filePath} onDblClick={() => open(doc)}>
                <span class="link doc-name" onClick={() => open(doc)}>
                  {doc.fileName || doc.filePath}
                </span>
                {doc.linkType !== "file" ? <span class="badge" title={doc.sourcePath ?? ""}>folder</span> : null}
                {shared ? <span class="badge" title={`Also in: ${shared.join(", ")}`}>+{shared.length}</span> : null}
                {doc.issue ? (
                  <span class="issue" title={`${doc.issue.message ?? doc.issue.status} (R: repair)`} onClick={() => void repair(doc)}>
                    ⚠ Repair
                  </span>
                ) : null}
              </div>
            );
          }}
        />
      )}
      {folders.length > 0 ? (
        <>
          <h3>Linked folders</h3>
          <ul>
            {folders.map((folder) => (
              <li key={folder.id} data-testid="folder-row">
                <span class="grow" title={folder.folderPath}>{folder.folderPath}</span>
                {folder.issue ? (
                  <button type="button" title={folder.issue.message ?? folder.issue.status} onClick={() => void repairFolder(folder)}>
                    ⚠ Repair
                  </button>
                ) : null}
                <button
                  type="button"
                  onClick={async () => {
                    if (await confirmAction("Unlink folder", `Unlink the folder “${folder.folderPath}” and its documents from this context?`, "Unlink", true)) {
                      await run(() => api.unlinkFolder(contextId, folder.folderPath));
                    }
                  }}
                >
                  Unlink
                </button>
              </li>
            ))}
          </ul>
        </>
      ) : null}
      {linking ? (
        <LinkDialog
          kind={linking}
          notebookDir={notebookDir.data ?? notebook.path}
          onLink={(path) => linkPath(linking, path)}
          onClose={() => setLinking(null)}
        />
      ) : null}
    </section>
  );
}
