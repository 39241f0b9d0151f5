// The notebook's files and folders as one keyboard-driven list. Folders open with Right or
// Enter; files open in the document view. Rows can be dragged onto folders to move them.
import type { JSX } from "preact";
import { useMemo, useRef, useState } from "preact/hooks";
import { mayLeave } from "../../app/leaving";
import type { NotebookRef } from "../../app/store";
import { ErrorText, ToolButton } from "../../ui/bits";
import { focusOutsideDialogs } from "../../ui/Dialog";
import { useAction, useLoad } from "../../ui/hooks";
import { VirtualList } from "../../ui/VirtualList";
import { getMarkers } from "../lists/api";
import * as actions from "./actions";
import { documentFrontMatter, type TreeNode } from "./api";
import { dirName, isWithin } from "./paths";
import { rereadAfterOwnWrite, settleEditsBefore } from "./openDocument";
import { findNode, flattenTree, type TreeRow } from "./tree";

export interface FileTreeProps {
  notebook: NotebookRef;
  /** The notebook folder; null while it is not known. */
  root: string | null;
  nodes: readonly TreeNode[];
  expanded: ReadonlySet<string>;
  onExpandedChange: (expanded: Set<string>) => void;
  selected: string | null;
  onSelect: (path: string | null) => void;
  openPath: string | null;
  onOpen: (path: string) => void;
  /** After a change on disk the tree is read again. */
  onChanged: () => void;
  onMoved: (change: actions.PathChange) => void;
  onDeleted: (path: string) => void;
  /** The loader's error, shown with the action's. */
  error: string | null;
  /** True once the tree has been read. */
  loaded: boolean;
}

const ROW_HEIGHT = 28;

export function FileTree(props: FileTreeProps): JSX.Element {
  const { nodes, expanded, selected } = props;
  const rows = useMemo(() => flattenTree(nodes, expanded), [nodes, expanded]);
  // The notebook's markers come with absolute paths; a row shows the colour of its own.
  const markers = useLoad(() => getMarkers(props.notebook.id), [props.notebook.id]);
  const markerOf = useMemo(() => new Map((markers.data ?? []).map((m) => [m.entityPath, m])), [markers.data]);
  const activeIndex = selected ? rows.findIndex((r) => r.node.path === selected) : -1;
  const active: TreeRow | undefined = rows[activeIndex];
  const action = useAction();
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);

  const setOpen = (path: string, open: boolean) => {
    const next = new Set(expanded);
    if (open) next.add(path);
    else next.delete(path);
    props.onExpandedChange(next);
  };

  /** Where new things go: the selected folder, the selected file's folder, or the top. */
  const targetFolder = (): string | null => {
    if (active?.node.isFolder) return active.node.path;
    if (active) return dirName(active.node.path);
    return props.root;
  };

  const run = (work: () => Promise<void>) => {
    setNotice(null);
    void action.run(work);
  };

  const create = (kind: "file" | "folder") =>
    run(async () => {
      const folder = targetFolder();
      if (!folder) throw new Error("The notebook folder is not known yet.");
      const path = kind === "file" ? await actions.newFile(folder) : await actions.newFolder(folder);
      if (!path) return;
      if (folder !== props.root) setOpen(folder, true);
      props.onSelect(path);
      props.onChanged();
      if (kind === "file") props.onOpen(path);
    });

  const list = useRef<HTMLDivElement>(null);
  const followChange = (change: actions.PathChange | null) => {
    if (!change) return;
    props.onMoved(change);
    props.onSelect(change.newPath);
    props.onChanged();
    if (change.warning) setNotice(change.warning);
    // The list has the focus, on the row under its new name (not the page, when the button or
    // row that had it went away or was turned off meanwhile).
    requestAnimationFrame(() => focusOutsideDialogs(list.current?.querySelector<HTMLElement>("[data-testid=file-tree]")));
  };

  // Renaming, moving or deleting the open document (or a folder holding it) takes it out of the
  // editor: its unsaved edits are saved or given up first.
  const mayChange = (path: string) => {
    const open = props.openPath;
    return open && isWithin(open, path) ? mayLeave() : Promise.resolve(true);
  };

  const renameSelected = () =>
    run(async () => {
      if (!active || !(await mayChange(active.node.path))) return;
      followChange(await actions.rename(props.notebook, { path: active.node.path, isFolder: active.node.isFolder }));
    });

  const moveSelected = () =>
    run(async () => {
      if (!active) return;
      if (!props.root) throw new Error("The notebook folder is not known yet.");
      if (!(await mayChange(active.node.path))) return;
      followChange(await actions.move(props.notebook, props.root, { path: active.node.path, isFolder: active.node.isFolder }));
    });

  const deleteSelected = () =>
    run(async () => {
      if (!active) return;
      const path = active.node.path;
      if (!(await mayChange(path))) return;
      if (!(await actions.remove(props.notebook, { path, isFolder: active.node.isFolder }))) return;
      // The selection moves to the neighbour so the keyboard user keeps a place.
      const neighbour = rows[activeIndex + 1]?.depth === active.depth ? rows[activeIndex + 1] : rows[activeIndex - 1];
      props.onSelect(neighbour && !neighbour.node.path.startsWith(path + "/") ? neighbour.node.path : null);
      props.onDeleted(path);
      props.onChanged();
    });

  const markSelected = () =>
    run(async () => {
      if (!active) return;
      const target = { path: active.node.path, isFolder: active.node.isFolder };
      if (await actions.mark(props.notebook, target, markerOf.get(active.node.path) ?? null)) markers.reload();
    });

  // A document's details are written into the file itself: the open document's unsaved edits
  // are saved or given up first, and its editor then reads what was written.
  const editDetails = () =>
    run(async () => {
      if (!active) return;
      const path = active.node.path;
      if (active.node.isFolder) {
        if (await actions.editFolderSettings(path)) props.onChanged();
        return;
      }
      if (!(await settleEditsBefore(path, "Details are written into"))) return;
      if (!(await actions.editMetadata(path, await documentFrontMatter(props.notebook.path, path)))) return;
      await rereadAfterOwnWrite(path);
      props.onChanged();
    });

  const activate = (row: TreeRow) => {
    if (row.node.isFolder) setOpen(row.node.path, !row.expanded);
    else props.onOpen(row.node.path);
  };

  const onKeyDown = (event: KeyboardEvent, index: number) => {
    const row = rows[index];
    const plain = !event.ctrlKey && !event.metaKey && !event.altKey;
    const handled = (() => {
      if (event.key === "n" && plain) return create("file"), true;
      if (event.key === "N" && plain) return create("folder"), true;
      if (!row) return false;
      switch (event.key) {
        case "Enter":
          activate(row);
          return true;
        case "ArrowRight":
          if (row.node.isFolder && !row.expanded) setOpen(row.node.path, true);
          else if (row.expanded && rows[index + 1]) props.onSelect(rows[index + 1]!.node.path);
          return true;
        case "ArrowLeft":
          if (row.expanded) setOpen(row.node.path, false);
          else {
            const parent = dirName(row.node.path);
            if (findNode(nodes, parent)) props.onSelect(parent);
          }
          return true;
        case "F2":
          renameSelected();
          return true;
        case "Delete":
          deleteSelected();
          return true;
        case "m":
          if (!plain) return false;
          moveSelected();
          return true;
        case "i":
          if (!plain) return false;
          editDetails();
          return true;
        case "k":
          if (!plain) return false;
          markSelected();
          return true;
        default:
          return false;
      }
    })();
    if (handled) event.preventDefault();
  };

  const drop = (event: DragEvent, folder: string | null) => {
    event.preventDefault();
    event.stopPropagation();
    setDropTarget(null);
    const source = event.dataTransfer?.getData("application/x-tamsork-path");
    if (!source || !folder) return;
    const node = findNode(nodes, source);
    if (!node) return;
    run(async () => followChange(await actions.moveInto(props.notebook, { path: node.path, isFolder: node.isFolder }, folder)));
  };

  const renderRow = (row: TreeRow) => {
    const { node } = row;
    const dropInto = node.isFolder ? node.path : dirName(node.path);
    return (
      <div
        class={`file-row${node.path === props.openPath ? " open" : ""}${dropTarget === node.path ? " drop-inside" : ""}`}
        data-testid="file-item"
        data-path={node.path}
        data-folder={node.isFolder ? "true" : undefined}
        style={{ paddingLeft: `${4 + row.depth * 16}px` }}
        draggable
        title={node.path}
        onDragStart={(e) => {
          e.dataTransfer?.setData("application/x-tamsork-path", node.path);
          if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
        }}
        onDragOver={(e) => {
          if (!e.dataTransfer?.types.includes("application/x-tamsork-path")) return;
          e.preventDefault();
          e.stopPropagation();
          setDropTarget(node.isFolder ? node.path : null);
        }}
        onDragLeave={() => setDropTarget((t) => (t === node.path ? null : t))}
        onDrop={(e) => drop(e, dropInto)}
        onClick={() => {
          // A click opens a document; a folder opens by its arrow, a double click or Enter.
          props.onSelect(node.path);
          if (!node.isFolder) props.onOpen(node.path);
        }}
        onDblClick={() => node.isFolder && activate(row)}
      >
        <span class="twisty" aria-hidden="true" onClick={(e) => { if (node.isFolder) { e.stopPropagation(); setOpen(node.path, !row.expanded); } }}>
          {node.isFolder ? (row.expanded ? "▾" : "▸") : ""}
        </span>
        <span class={node.isFolder ? "file-name folder" : "file-name"}>{node.name}</span>
        {markerOf.has(node.path) ? (
          <span
            class={`file-marker marker-${markerOf.get(node.path)!.color}`}
            data-testid="file-marker"
            title={markerOf.get(node.path)!.label ?? "Marked"}
            aria-label={`Marked ${markerOf.get(node.path)!.color}${markerOf.get(node.path)!.label ? `: ${markerOf.get(node.path)!.label}` : ""}`}
          />
        ) : null}
        {node.artifactType === "map" ? <span class="badge">map</span> : null}
      </div>
    );
  };

  const busy = action.busy;
  return (
    <div class="file-tree-pane">
      <div class="toolbar" role="toolbar" aria-label="Files">
        <ToolButton label="New document" shortcut="N" onClick={() => create("file")} disabled={busy} testId="file-new">New</ToolButton>
        <ToolButton label="New folder" shortcut="Shift+N" onClick={() => create("folder")} disabled={busy} testId="folder-new">Folder</ToolButton>
        <ToolButton label="Rename" shortcut="F2" onClick={renameSelected} disabled={busy || !active} testId="file-rename" />
        <ToolButton label="Move" shortcut="M" onClick={moveSelected} disabled={busy || !active} testId="file-move" />
        <ToolButton label={active?.node.isFolder ? "Folder settings" : "Details"} shortcut="I" onClick={editDetails} disabled={busy || !active} testId="file-details" />
        <ToolButton label="Mark" shortcut="K" onClick={markSelected} disabled={busy || !active} testId="file-mark" />
        <ToolButton label="Delete" shortcut="Delete" kind="danger" onClick={deleteSelected} disabled={busy || !active} testId="file-delete" />
      </div>
      <ErrorText error={props.error ?? action.error} />
      {notice ? <p class="muted" role="status">{notice}</p> : null}
      <div
        ref={list}
        class="file-tree-drop"
        onDragOver={(e) => {
          if (e.dataTransfer?.types.includes("application/x-tamsork-path")) e.preventDefault();
        }}
        onDrop={(e) => drop(e, props.root)}
      >
        {props.loaded && rows.length === 0 ? (
          <p class="muted empty">No files yet. Press N to create a document.</p>
        ) : null}
        <VirtualList
          items={rows}
          rowHeight={ROW_HEIGHT}
          rowKey={(row) => row.node.path}
          renderRow={renderRow}
          activeIndex={activeIndex}
          onActiveChange={(index) => props.onSelect(rows[index]?.node.path ?? null)}
          onKeyDown={onKeyDown}
          label="Notebook files"
          testId="file-tree"
        />
      </div>
    </div>
  );
}
