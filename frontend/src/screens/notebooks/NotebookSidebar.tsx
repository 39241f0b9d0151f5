// The main window's list of notebooks: pinned ones first, the selected one marked. Selecting a
// notebook shows it in this window and is remembered for the next start. Each notebook has its
// actions in a menu ("…" button, right click, or Shift+F10 / the Menu key on the list).
import type { JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, events } from "../../bridge";
import { appStore, useApp } from "../../app/store";
import { hasUnsavedWork, navigate } from "../../app/leaving";
import { useAction, useLoad, useShortcuts } from "../../ui/hooks";
import { VirtualList } from "../../ui/VirtualList";
import { Empty, ErrorText, Loading, ToolButton } from "../../ui/bits";
import { ActionMenu, type MenuItem } from "./ActionMenu";
import {
  folderEditors,
  getNotebooks,
  homeDirectory,
  openInEditor,
  openInFileManager,
  openInOwnWindow,
  openInTerminal,
  parentOf,
  setNotebookPinned,
  setWindowNotebook,
  type Notebook,
} from "./api";
import {
  CloneDialog,
  DeleteNotebookDialog,
  EditNotebookDialog,
  LocationsDialog,
  MoveFolderDialog,
  NewNotebookDialog,
  RegisterDialog,
} from "./NotebookDialogs";
import "./notebooks.css";

export const lastNotebookKey = "tamsork.lastNotebookId";

type DialogState =
  | { kind: "register" | "new" | "clone" | "locations" }
  | { kind: "edit" | "move" | "delete"; notebook: Notebook }
  | null;

/** Pinned notebooks first; the command already orders by recent use within each part. */
export function sortNotebooks(list: readonly Notebook[]): Notebook[] {
  return [...list.filter((n) => n.isPinned), ...list.filter((n) => !n.isPinned)];
}

function rememberedId(): string | null {
  try {
    return localStorage.getItem(lastNotebookKey);
  } catch {
    return null;
  }
}

function remember(id: string | null): void {
  try {
    if (id) localStorage.setItem(lastNotebookKey, id);
    else localStorage.removeItem(lastNotebookKey);
  } catch {
    // Storage may be unavailable; the choice is then simply not kept.
  }
}

export function NotebookSidebar(_props: { collapsed?: boolean }): JSX.Element {
  const loaded = useLoad(getNotebooks, [], [events.databaseChanged, events.projectsDatabaseChanged]);
  const notebooks = sortNotebooks(loaded.data ?? []);
  const selected = useApp((s) => s.notebook);
  const [active, setActive] = useState(0);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [dialog, setDialog] = useState<DialogState>(null);
  // The welcome screen's button asks for the register dialog through the store.
  const registerRequest = useApp((s) => s.registerRequest);
  const seenRegisterRequest = useRef(registerRequest);
  useEffect(() => {
    if (registerRequest === seenRegisterRequest.current) return;
    seenRegisterRequest.current = registerRequest;
    setDialog({ kind: "register" });
  }, [registerRequest]);
  const [notice, setNotice] = useState<string | null>(null);
  const action = useAction();
  const restored = useRef(false);
  // The notebook removed elsewhere that is kept in view for the text typed in it.
  const keptRemoved = useRef<string | null>(null);
  const pendingPath = useRef<string | null>(null);

  const select = (n: Notebook) => {
    // Choosing the notebook already shown keeps its selected context.
    if (appStore.get().notebook?.id === n.id) return;
    // Unsaved edits of a document in view are saved or given up first; kept, they keep the
    // notebook too.
    void navigate({ notebook: { id: n.id, name: n.name, path: n.path }, contextId: null }).then((shown) => {
      if (!shown) return;
      remember(n.id);
      void action.run(() => setWindowNotebook(n.id));
    });
  };

  // After each load: restore the remembered notebook once, pick up a notebook just created by
  // path, keep the selected one's name and path current, and let go of a deleted one.
  useEffect(() => {
    if (!loaded.data) return;
    const list = loaded.data;
    if (pendingPath.current) {
      const made = list.find((n) => n.path === pendingPath.current);
      if (made) {
        pendingPath.current = null;
        select(made);
        return;
      }
    }
    const current = appStore.get().notebook;
    if (!restored.current) {
      restored.current = true;
      if (!current) {
        const id = rememberedId();
        const found = id ? list.find((n) => n.id === id) : undefined;
        if (found) select(found);
        return;
      }
    }
    if (current) {
      const row = list.find((n) => n.id === current.id);
      if (!row) {
        // Removed by another program: what is typed in it and not yet stored keeps it in view
        // (its files are still on disk), and once kept it stays until the person moves on (closes
        // it or chooses another): a save does not take the editor away from the keys that
        // follow it. The screen in view says so, beside the text it keeps.
        if (keptRemoved.current === current.id || hasUnsavedWork()) {
          keptRemoved.current = current.id;
          return;
        }
        appStore.set({ notebook: null, contextId: null });
        remember(null);
      } else if (row.name !== current.name || row.path !== current.path) {
        appStore.set({ notebook: { id: row.id, name: row.name, path: row.path } });
      }
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded.data]);

  // Keep the highlighted row on the selected notebook when the list changes.
  useEffect(() => {
    const at = notebooks.findIndex((n) => n.id === selected?.id);
    if (at >= 0) setActive(at);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selected?.id, loaded.data]);

  useShortcuts(
    [
      { keys: "Ctrl+Shift+O", description: "Register a project folder", run: () => setDialog({ kind: "register" }) },
    ],
    [],
  );

  // Pickers start beside the existing notebooks, else in the home folder; "/" only while the
  // home folder is not known (or cannot be found).
  const [home, setHome] = useState("/");
  useEffect(() => {
    let current = true;
    homeDirectory().then(
      (found) => current && found && setHome(found),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, []);
  const startFolder = notebooks[0] ? parentOf(notebooks[0].path) : home;

  const itemsFor = (n: Notebook): MenuItem[] => [
    { label: "Open", run: () => select(n), shortcut: "Enter" },
    { label: "Open in own window", run: () => void action.run(() => openInOwnWindow(n)) },
    { label: n.isPinned ? "Unpin" : "Pin to top", run: () => void action.run(() => setNotebookPinned(n.id, !n.isPinned)), shortcut: "P" },
    { label: "Rename / describe…", run: () => setDialog({ kind: "edit", notebook: n }), shortcut: "F2" },
    { label: "Rename or move notebook folder…", run: () => setDialog({ kind: "move", notebook: n }) },
    { label: "Open in file manager", run: () => void action.run(() => openInFileManager(n.path)) },
    { label: "Open in terminal", run: () => void action.run(() => openInTerminal(n.path)) },
    ...editorsFor(n).map((e) => ({
      label: `Open in ${e.title}`,
      run: () => void action.run(() => openInEditor(n.path, e.id)),
    })),
    { label: "Locations…", run: () => setDialog({ kind: "locations" }) },
    { label: "Delete…", run: () => setDialog({ kind: "delete", notebook: n }), danger: true, shortcut: "Delete", testId: "notebook-delete" },
  ];

  const onListKey = (event: KeyboardEvent, index: number) => {
    const n = notebooks[index];
    if (!n) return;
    if (event.key === "Enter") select(n);
    else if (event.key === "F2") setDialog({ kind: "edit", notebook: n });
    else if (event.key === "Delete") setDialog({ kind: "delete", notebook: n });
    else if (event.key.toLowerCase() === "p" && !event.ctrlKey && !event.altKey) {
      void action.run(() => setNotebookPinned(n.id, !n.isPinned));
    } else if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) setMenuFor(n.id);
    else return;
    event.preventDefault();
  };

  const closeDialog = () => setDialog(null);
  // The menu item that deleted a notebook is gone with it: once the dialog has closed (and put
  // the focus back where it was, now nowhere), the list of notebooks takes it.
  const sidebar = useRef<HTMLElement>(null);
  const focusListAfterDialog = useRef(false);
  useEffect(() => {
    if (dialog || !focusListAfterDialog.current) return;
    focusListAfterDialog.current = false;
    const box = sidebar.current?.querySelector<HTMLElement>("[data-testid=notebook-list]");
    if (box && !box.contains(document.activeElement)) box.focus();
  }, [dialog]);
  const created = (path: string) => {
    pendingPath.current = path;
    setDialog(null);
    loaded.reload();
  };

  return (
    <section ref={sidebar} class="notebook-sidebar" aria-label="Notebooks">
      <div class="toolbar sidebar-head">
        <h2>Notebooks</h2>
        <span class="spacer" />
        <ToolButton label="Register a project folder" shortcut="Ctrl+Shift+O" testId="register-notebook" onClick={() => setDialog({ kind: "register" })}>
          +
        </ToolButton>
        <ActionMenu
          label="More ways to add a notebook"
          testId="add-notebook-menu"
          buttonText="▾"
          items={[
            { label: "Register a project folder…", run: () => setDialog({ kind: "register" }), shortcut: "Ctrl+Shift+O" },
            { label: "New notebook folder…", run: () => setDialog({ kind: "new" }), testId: "new-notebook" },
            { label: "Clone…", run: () => setDialog({ kind: "clone" }), testId: "clone-notebook" },
            { label: "Locations…", run: () => setDialog({ kind: "locations" }) },
          ]}
        />
      </div>
      <ErrorText error={loaded.error} />
      <Loading when={loaded.loading && !loaded.data} />
      {/* A notebook kept in view after it was removed elsewhere is no empty start. */}
      {loaded.data && notebooks.length === 0 && !selected ? <Empty>No notebooks yet. Register a project folder to start.</Empty> : null}
      {notebooks.length > 0 ? (
        <VirtualList
          items={notebooks}
          rowHeight={32}
          label="Notebooks"
          class="notebook-list"
          testId="notebook-list"
          rowKey={(n) => n.id}
          activeIndex={active}
          onActiveChange={setActive}
          onKeyDown={onListKey}
          renderRow={(n) => (
            <div
              class={`notebook-item${n.id === selected?.id ? " selected" : ""}`}
              data-testid="notebook-item"
              data-notebook-id={n.id}
              aria-current={n.id === selected?.id ? "true" : undefined}
              title={n.description ? `${n.path}\n${n.description}` : n.path}
              onClick={() => select(n)}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenuFor(n.id);
              }}
            >
              {n.isPinned ? <span class="pin badge" aria-label="Pinned" title="Pinned">pinned</span> : null}
              <span class="notebook-name">{n.name}</span>
              <ActionMenu
                label={`Actions for ${n.name}`}
                testId="notebook-actions"
                inRow
                items={itemsFor(n)}
                open={menuFor === n.id}
                onOpenChange={(open) => setMenuFor(open ? n.id : null)}
              />
            </div>
          )}
        />
      ) : null}
      <ErrorText error={action.error} testId="notebook-action-error" />
      {notice ? (
        <p class="warning" role="status">
          {notice} <button type="button" class="link" onClick={() => setNotice(null)}>Dismiss</button>
        </p>
      ) : null}

      {dialog?.kind === "register" ? (
        <RegisterDialog
          startFolder={startFolder}
          onClose={closeDialog}
          onRegistered={(n) => {
            setDialog(null);
            select(n);
            loaded.reload();
          }}
        />
      ) : null}
      {dialog?.kind === "new" ? <NewNotebookDialog startFolder={startFolder} onClose={closeDialog} onCreated={created} /> : null}
      {dialog?.kind === "clone" ? (
        <CloneDialog
          startFolder={startFolder}
          source={selected ? { name: selected.name, path: selected.path } : null}
          onClose={closeDialog}
          onCloned={created}
        />
      ) : null}
      {dialog?.kind === "edit" ? (
        <EditNotebookDialog notebook={dialog.notebook} onClose={closeDialog} onSaved={() => { setDialog(null); loaded.reload(); }} />
      ) : null}
      {dialog?.kind === "move" ? (
        <MoveFolderDialog notebook={dialog.notebook} onClose={closeDialog} onMoved={loaded.reload} />
      ) : null}
      {dialog?.kind === "delete" ? (
        <DeleteNotebookDialog
          notebook={dialog.notebook}
          onClose={closeDialog}
          onDeleted={(warning) => {
            const gone = dialog.notebook.id;
            focusListAfterDialog.current = true;
            setDialog(null);
            setNotice(warning);
            if (appStore.get().notebook?.id === gone) {
              appStore.set({ notebook: null, contextId: null });
              remember(null);
              setWindowNotebook(null).catch((f) => setNotice(errorText(f)));
            }
            loaded.reload();
          }}
        />
      ) : null}
      {dialog?.kind === "locations" ? <LocationsDialog onClose={closeDialog} /> : null}
    </section>
  );
}

/** The notebook's own editor first, then the others. */
function editorsFor(n: Notebook): readonly { id: string; title: string }[] {
  const own = folderEditors.find((e) => e.id === n.openInApp);
  return own ? [own, ...folderEditors.filter((e) => e !== own)] : folderEditors;
}
