// One notebook document: Markdown rendered (front matter as a table), HTML in a sandboxed
// frame that can never reach the app, images shown, and a plain-text editor with image
// attachments by paste or drop.
import type { JSX } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { NotebookRef } from "../../app/store";
import { holdUnsavedWork } from "../../app/leaving";
import { assetUrl, errorText, events } from "../../bridge";
import { ErrorText, Loading, ToolButton } from "../../ui/bits";
import { chooseAction, confirmAction, focusOutsideDialogs } from "../../ui/Dialog";
import { useAction, useEvents, useShortcuts } from "../../ui/hooks";
import * as api from "./api";
import { useEditTracker } from "./editorText";
import { frontMatterEntries, splitFrontMatter } from "./frontMatter";
import { holdOpenDocument } from "./openDocument";
import { serialSaves } from "./serialSaves";
import { textHash } from "./textHash";
import { isLocalTarget, isSafeLink, localTargetPath, renderMarkdown } from "./markdown";
import type { WikilinkResolver } from "./wikilinks";
import { baseName, dirName, extensionOf, isHtmlPath, isImagePath, isMarkdownPath, relativePath, resolvePath } from "./paths";

export const editors = [
  { id: "vscode", name: "VS Code" },
  { id: "cursor", name: "Cursor" },
  { id: "antigravity", name: "Antigravity" },
  { id: "codex", name: "Codex" },
  { id: "claude", name: "Claude" },
] as const;

const editorKey = "tamsork.files.editor";

function storedEditor(): string {
  try {
    return localStorage.getItem(editorKey) ?? "vscode";
  } catch {
    return "vscode";
  }
}

export interface DocumentViewProps {
  path: string;
  /** The notebook the document belongs to; attachments need it. */
  notebook: NotebookRef | null;
  /** Opens another document (a relative link to it was followed). */
  onOpenDocument: (path: string) => void;
  /** Changes when the file changed on disk, so it is read again. */
  changeToken?: number;
  /** Changes when the person asks to read the file again (unsaved edits are asked about). */
  reloadRequest?: number;
  /** In a preview window there is no "open in window". */
  inWindow?: boolean;
  /** Finds the document a wiki link names; without it wiki links show as text. */
  resolveWikilink?: WikilinkResolver;
}

/** The bytes of a blob as base64, in chunks so large images do not overflow the stack. */
export async function blobToBase64(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

/** The Markdown that shows an image saved at `imagePath` from a document in `docFolder`. */
export function imageMarkdown(docFolder: string, imagePath: string): string {
  const target = relativePath(docFolder, imagePath).replace(/[ ()<>%]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
  const alt = baseName(imagePath).replace(/^\d+-/, "").replace(/\.[^.]+$/, "").replace(/[[\]]/g, "");
  return `![${alt}](${target})`;
}

// Files that are not text: they open in their own application, never read here.
const binaryExtensions = new Set(["pdf", "zip", "gz", "docx", "xlsx", "pptx", "odt", "mp3", "mp4", "mov", "wav", "m4a", "webm"]);

const imageExtensionByType: Record<string, string> = {
  "image/png": "png",
  "image/jpeg": "jpg",
  "image/gif": "gif",
  "image/webp": "webp",
  "image/svg+xml": "svg",
};

function FrontMatterTable(props: { lines: string[] }): JSX.Element | null {
  const entries = frontMatterEntries(props.lines);
  if (entries.length === 0) return null;
  return (
    <table class="frontmatter" data-testid="frontmatter-table">
      <tbody>
        {entries.map((entry, i) => (
          <tr key={i}>
            <th scope="row">{entry.key}</th>
            <td>{entry.value}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

/** What the page knows of the disk under unsaved edits: the file changed, or is gone. */
type DiskNews = "changed" | "gone" | null;

export function DocumentView(props: DocumentViewProps): JSX.Element {
  const { path, notebook } = props;
  const [text, setTextState] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState("");
  const [onDisk, setOnDisk] = useState<DiskNews>(null);
  const [editor, setEditor] = useState(storedEditor);
  const action = useAction();
  const textarea = useRef<HTMLTextAreaElement>(null);
  const article = useRef<HTMLElement>(null);
  const generation = useRef(0);
  // The hash of the text last read or saved: a save writes only while the disk still holds it.
  const base = useRef<string | undefined>(undefined);
  // The file's modification time when the text last read or saved was on disk: a change notice
  // for a file that still has it is the page's own save coming back (or nothing new), and the
  // file of megabytes is not read again for it.
  const seenMtime = useRef<number | undefined>(undefined);
  // Settles once the last save is over and its file's time noted: a change notice waits for it,
  // so a notice that comes while the page is busy is never judged against the time before.
  const noted = useRef<Promise<unknown>>(Promise.resolve());
  const timeAsked = useRef<Promise<unknown>>(Promise.resolve());
  const diskMtime = (): Promise<number | undefined> => api.getFileMtime(path).catch(() => undefined);

  const image = isImagePath(path);
  const binary = binaryExtensions.has(extensionOf(path));
  const html = isHtmlPath(path);
  const markdown = isMarkdownPath(path);
  const edits = useEditTracker(() => !hasEdits());
  const dirty = editing && text !== null && edits.edited;
  // The text last read or saved, for the checks that run between renders.
  const textRef = useRef<string | null>(null);
  const setText = (value: string | null) => {
    textRef.current = value;
    setTextState(value);
  };
  // The editor is the person's: a render never writes into it (a render between a key and its
  // input event would put the older text back). Only these do, each replacing the text whole.
  const replaceEditorText = (value: string) => {
    setDraft(value);
    const area = textarea.current;
    if (!area) return;
    // The caret and the view stay where the person was (the text may have grown elsewhere).
    const { selectionStart, selectionEnd, scrollTop } = area;
    area.value = value;
    if (document.activeElement === area) area.setSelectionRange(Math.min(selectionStart, value.length), Math.min(selectionEnd, value.length));
    area.scrollTop = scrollTop;
  };
  // Whether the editor holds text other than the last read or saved, as it is this moment:
  // keys typed since the last render count.
  const hasEdits = () => {
    const area = textarea.current;
    return area !== null && textRef.current !== null && area.value !== textRef.current;
  };

  // The file is gone when it cannot be found; a failed look counts as there.
  const noteGone = async (): Promise<boolean> => {
    const gone = !(await api.pathExists(path).catch(() => true));
    if (gone) setOnDisk("gone");
    return gone;
  };

  // Reads the file; answers whether its text is now shown. `replaceEdits`: the person chose the
  // disk's text over their edits, so the editor closes on it; when the file cannot be read the
  // editor and its text stay.
  const load = (replaceEdits = false): Promise<boolean> => {
    if (image || binary) return Promise.resolve(false);
    const mine = ++generation.current;
    setLoading(true);
    // Asked before the read: a change after it brings a notice with another time, and is read.
    return diskMtime().then((mtime) => api.readFile(path).then(
      async (content) => {
        // Without a hash the save cannot tell a change on disk; it still saves.
        const hash = await textHash(content).catch(() => undefined);
        if (mine !== generation.current) return false;
        setLoading(false);
        // Edits begun while it was read stay on the text they began from; a save then asks.
        if (!replaceEdits && hasEdits()) {
          setOnDisk("changed");
          return false;
        }
        base.current = hash;
        seenMtime.current = mtime;
        setText(content);
        // An open editor without edits follows the disk, so a later save never writes an
        // older text over it.
        if (replaceEdits) setEditing(false);
        replaceEditorText(content);
        edits.clear();
        setLoadError(null);
        setOnDisk(null);
        return true;
      },
      (failure) => {
        if (mine !== generation.current) return false;
        setLoadError(errorText(failure));
        setLoading(false);
        if (textarea.current) void noteGone();
        // Shown without an editor, the text read before would be a stale preview.
        else setText(null);
        return false;
      },
    ));
  };

  useEffect(() => {
    setText(null);
    setEditing(false);
    setLoadError(null);
    setOnDisk(null);
    void load();
  }, [path]);

  // A change on disk: read it again, unless the person has unsaved edits.
  const firstToken = useRef(props.changeToken);
  useEffect(() => {
    if (props.changeToken === firstToken.current) return;
    firstToken.current = props.changeToken;
    void (async () => {
      await noted.current;
      const seen = seenMtime.current;
      if (seen !== undefined && (await diskMtime()) === seen) return;
      if (!hasEdits()) {
        void load();
        return;
      }
      setOnDisk("changed");
      void noteGone();
    })();
  }, [props.changeToken]);

  const name = baseName(path);

  // Saves the editor's text; answers whether it was written. When the file changed on disk
  // since it was read, the person chooses: overwrite it, reload it, or keep editing.
  const saveNow = async (): Promise<boolean> => {
    const content = textarea.current?.value ?? draft;
    const inputsBefore = edits.inputs();
    // A read begun before this save would show what the save replaces; one begun after it
    // shows the newer disk. Whichever comes last decides the text and the base of the next save.
    const mine = ++generation.current;
    const written = await action.run(async () => {
      const savedHash = await textHash(content).catch(() => undefined);
      try {
        await api.writeFile(path, content, base.current);
      } catch (failure) {
        if (!api.isChangedOnDisk(failure)) throw failure;
        if (await noteGone()) {
          // Nothing on disk to reload: the text is written again, kept, or given up.
          const choice = await chooseAction(
            "The file was deleted",
            `${name} is no longer on disk: it was deleted or moved away. Save your text to write it again, keep editing, or discard your changes?`,
            [
              { value: "keep", label: "Keep editing" },
              { value: "discard", label: "Discard", kind: "danger" },
              { value: "save", label: "Save again", kind: "primary" },
            ],
          );
          if (choice === "discard") {
            setEditing(false);
            void load();
            // The editor goes: the document keeps the focus.
            requestAnimationFrame(() => focusOutsideDialogs(article.current));
          }
          if (choice !== "save") return false;
        } else {
          setOnDisk("changed");
          const choice = await chooseAction(
            "The file changed on disk",
            `${name} changed on disk after it was read. Overwrite it with your text, reload it from disk, or keep editing?`,
            [
              { value: "keep", label: "Keep editing" },
              { value: "reload", label: "Reload from disk", kind: "danger" },
              { value: "overwrite", label: "Overwrite", kind: "danger" },
            ],
          );
          if (choice === "reload") void load(true);
          if (choice !== "overwrite") return false;
        }
        await api.writeFile(path, content);
      }
      if (generation.current === mine) {
        base.current = savedHash;
        seenMtime.current = undefined;
        setText(content);
        // Keys typed while it was written stay in the editor, unsaved.
        if (edits.inputs() === inputsBefore || !hasEdits()) edits.clear();
        setLoading(false);
      }
      setOnDisk(null);
      // Asked once the save is taken in (closing waits for the save, then for nothing more): its
      // own change notice comes some hundred milliseconds later.
      timeAsked.current = diskMtime().then((mtime) => {
        if (generation.current === mine) seenMtime.current = mtime;
      });
      return true;
    });
    return written === true;
  };
  // One save at a time: a second waits for the first and starts from what it wrote, so the page
  // never takes its own write for a change on disk.
  const queue = useRef(serialSaves());
  const save = () => {
    const done = queue.current(saveNow);
    noted.current = done.then(
      () => timeAsked.current,
      () => timeAsked.current,
    );
    return done;
  };

  // Every way away from the edits (another screen, document or notebook, closing the window,
  // quitting) asks first.
  const saveRef = useRef(save);
  saveRef.current = save;
  useEffect(
    () =>
      holdUnsavedWork({
        unsaved: hasEdits,
        confirm: async (closing) => {
          const choice = await chooseAction(
            "Unsaved changes",
            `Save your changes to ${baseName(path)} before ${closing ? "closing" : "leaving it"}?`,
            [
              { value: "stay", label: "Keep editing" },
              { value: "discard", label: "Discard", kind: "danger" },
              { value: "save", label: "Save", kind: "primary" },
            ],
          );
          if (choice === "discard") return true;
          if (choice === "save" && (await saveRef.current())) return true;
          // Kept, or not written: back to the editor, unless a dialog still open holds the keys.
          focusOutsideDialogs(textarea.current);
          return false;
        },
      }),
    [path],
  );

  // Details and a moved notebook folder write or move the file through this editor.
  const loadRef = useRef(load);
  loadRef.current = load;
  useEffect(
    () =>
      holdOpenDocument({
        path,
        hasEdits,
        save: () => saveRef.current(),
        discard: () => loadRef.current(true),
        reread: () => loadRef.current(),
        focus: () => focusOutsideDialogs(textarea.current),
      }),
    [path],
  );

  const startEditing = () => {
    if (text === null) return;
    setDraft(text);
    edits.clear();
    setEditing(true);
    requestAnimationFrame(() => textarea.current?.focus());
  };
  // The editor starts from the text read; from then on only the person and the replacements
  // above write into it.
  useLayoutEffect(() => {
    if (editing && textarea.current) textarea.current.value = textRef.current ?? "";
  }, [editing]);

  const stopEditing = async () => {
    if (hasEdits() && !(await confirmAction("Discard changes", "Close the editor without saving your changes?", "Discard", true))) return;
    setEditing(false);
  };

  const reloadFromDisk = async () => {
    if (hasEdits() && !(await confirmAction("Reload from disk", "Replace your unsaved changes with the file on disk?", "Reload", true))) return;
    void load(true);
  };

  // The person's own "read it again" is no news from the disk: unsaved edits are asked about.
  const firstReload = useRef(props.reloadRequest);
  useEffect(() => {
    if (props.reloadRequest === firstReload.current) return;
    firstReload.current = props.reloadRequest;
    void reloadFromDisk();
  }, [props.reloadRequest]);

  useShortcuts(
    editing
      ? [
          { keys: "Ctrl+S", description: "Save the document", run: () => void save() },
          { keys: "Escape", description: "Close the editor", run: () => void stopEditing() },
        ]
      : text !== null
        ? [{ keys: "Ctrl+E", description: "Edit the document", run: startEditing }]
        : [],
    [editing, text, path, image],
  );

  const insertAtCursor = (snippet: string) => {
    const area = textarea.current;
    const current = area?.value ?? draft;
    const start = area?.selectionStart ?? current.length;
    const end = area?.selectionEnd ?? current.length;
    const before = current.slice(0, start);
    const glue = before && !before.endsWith("\n") ? "\n" : "";
    const next = `${before}${glue}${snippet}\n${current.slice(end)}`;
    replaceEditorText(next);
    edits.input();
    if (area) {
      const caret = before.length + glue.length + snippet.length + 1;
      area.setSelectionRange(caret, caret);
    }
  };

  const attachBlobs = (files: File[]) => {
    if (!notebook) return;
    void action.run(async () => {
      for (const file of files) {
        const extension = imageExtensionByType[file.type] ?? "png";
        const name = file.name || `pasted-image.${extension}`;
        const saved = await api.saveImageAttachment(notebook.path, name, await blobToBase64(file));
        insertAtCursor(imageMarkdown(dirName(path), saved));
      }
    });
  };

  const imagesOf = (list: DataTransfer | null): File[] =>
    [...(list?.files ?? [])].filter((f) => f.type.startsWith("image/"));

  // Files dropped on the window arrive as paths from the shell.
  useEvents([events.dragDrop], (payload) => {
    if (!editing || !notebook) return;
    const paths = (payload as { paths?: unknown } | null)?.paths;
    if (!Array.isArray(paths) || paths.length === 0) return;
    void action.run(async () => {
      for (const source of paths) {
        if (typeof source !== "string") continue;
        const saved = await api.copyImageToProject(notebook.path, source);
        insertAtCursor(imageMarkdown(dirName(path), saved));
      }
    });
  });

  // Shown only with the editor closed: a save must not render the whole text again behind it.
  const split = useMemo(() => (markdown && text !== null && !editing ? splitFrontMatter(text) : null), [markdown, text, editing]);
  const rendered = useMemo(
    () => (split ? renderMarkdown(split.body, { baseDir: dirName(path), resolveWikilink: props.resolveWikilink }) : ""),
    [split, path, props.resolveWikilink],
  );

  const onBodyClick = (event: MouseEvent) => {
    const link = (event.target as HTMLElement | null)?.closest?.("a");
    if (!link) return;
    const wikilinkPath = link.getAttribute("data-wikilink-path");
    if (wikilinkPath) {
      event.preventDefault();
      props.onOpenDocument(wikilinkPath);
      return;
    }
    const href = link.getAttribute("href") ?? "";
    if (!isLocalTarget(href)) {
      // An http(s) or mailto address is left to the window, which hands it to the system's
      // default application and stays on this page; nothing else may navigate.
      if (href.startsWith("#") || !isSafeLink(href)) event.preventDefault();
      return;
    }
    event.preventDefault();
    const target = resolvePath(dirName(path), localTargetPath(href));
    if (isMarkdownPath(target) || isHtmlPath(target)) props.onOpenDocument(target);
    else void action.run(() => api.openWithDefaultApp(target));
  };

  const chooseEditor = (id: string) => {
    setEditor(id);
    try {
      localStorage.setItem(editorKey, id);
    } catch {
      // Not kept across starts; the choice still holds now.
    }
  };

  return (
    <article ref={article} tabIndex={-1} class="document" data-testid="document-view" data-path={path} aria-label={name} aria-busy={loading || action.busy}>
      <header class="document-head">
        <div class="document-title">
          <h2>{name}{dirty ? <span class="muted" title="Unsaved changes"> •</span> : null}</h2>
          <span class="muted mono document-path">{path}</span>
        </div>
        <div class="toolbar" role="toolbar" aria-label="Document">
          {editing ? (
            <>
              <ToolButton label="Save" shortcut="Ctrl+S" kind="primary" onClick={() => void save()} disabled={action.busy} testId="document-save" />
              <ToolButton label="Close editor" shortcut="Escape" onClick={() => void stopEditing()} testId="document-edit-close" />
            </>
          ) : !image && !binary ? (
            <ToolButton label="Edit" shortcut="Ctrl+E" onClick={startEditing} disabled={text === null} testId="document-edit" ownHint />
          ) : null}
          {html && text !== null ? (
            <ToolButton label="Open in browser" onClick={() => void action.run(() => api.openHtmlInBrowser(text, name))} testId="document-browser" />
          ) : null}
          {props.inWindow ? null : (
            <ToolButton
              label="Open in window"
              onClick={() => void action.run(() => api.openResourceInWindow(`doc-${Date.now().toString(36)}`, path, name))}
              testId="document-window"
            />
          )}
          <ToolButton label="Open with default app" onClick={() => void action.run(() => api.openWithDefaultApp(path))} testId="document-default-app">Open</ToolButton>
          <ToolButton label="Reveal in file manager" onClick={() => void action.run(() => api.revealInFileManager(path))} testId="document-reveal">Reveal</ToolButton>
          <span class="editor-choice">
            <select aria-label="Editor" value={editor} onChange={(e) => chooseEditor((e.currentTarget as HTMLSelectElement).value)} data-testid="document-editor-choice">
              {editors.map((e) => <option key={e.id} value={e.id}>{e.name}</option>)}
            </select>
            <ToolButton label="Open in editor" onClick={() => void action.run(() => api.openInEditor(path, editor))} testId="document-open-editor" />
          </span>
        </div>
      </header>
      <ErrorText error={loadError ?? action.error} />
      {onDisk === "gone" ? (
        <p class="notice" role="status" data-testid="document-gone">
          The file is no longer on disk: it was deleted or moved away.
          {editing ? " Your text stays here until you save it again or discard it." : null}
        </p>
      ) : onDisk === "changed" ? (
        <p class="notice" role="status">
          The file changed on disk.{" "}
          <button type="button" onClick={() => void reloadFromDisk()} data-testid="document-reload">Reload from disk</button>
        </p>
      ) : null}
      <Loading when={loading && text === null} />
      <div class="document-body">
        {image ? (
          <img class="document-image" src={assetUrl(path)} alt={name} />
        ) : binary ? (
          <p class="muted">This file is not text. “Open” shows it in its own application.</p>
        ) : editing ? (
          <textarea
            ref={textarea}
            class="document-editor mono"
            data-testid="document-text"
            aria-label={`Text of ${name}`}
            spellcheck={false}
            onInput={edits.input}
            onPaste={(e) => {
              const images = imagesOf(e.clipboardData);
              if (images.length === 0 || !notebook) return;
              e.preventDefault();
              attachBlobs(images);
            }}
            onDragOver={(e) => {
              if (notebook && e.dataTransfer?.types.includes("Files")) e.preventDefault();
            }}
            onDrop={(e) => {
              const images = imagesOf(e.dataTransfer);
              if (images.length === 0 || !notebook) return;
              e.preventDefault();
              attachBlobs(images);
            }}
          />
        ) : text === null ? null : html ? (
          <iframe class="html-preview" sandbox="" srcdoc={text} title={name} data-testid="html-preview" />
        ) : split ? (
          <>
            {split.lines ? <FrontMatterTable lines={split.lines} /> : null}
            <div class="markdown" data-testid="markdown-body" onClick={onBodyClick} dangerouslySetInnerHTML={{ __html: rendered }} />
          </>
        ) : (
          <pre class="document-plain" data-testid="document-plain">{text}</pre>
        )}
      </div>
    </article>
  );
}
